// The far end's slice lists (received, skipped and duplicate slices) as the
// frame options bring them to the encoder core and as the slice loop and the
// mode decisions act on them; the frame-size guard of the mode decisions;
// key frames asked for with a frame. Encodes go through the encoder's proof.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/api/frame_options.h"
#include "codec/core/frame.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/encoder/slice_feedback.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/mb/mb_context.h"
#include "jvtlib/options.h"
#include "jvtlib/status.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::EncodeResult;
using encodetest::FrameRequest;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

std::unique_ptr<EncoderCore> ZeroCore() { return std::make_unique<EncoderCore>(); }

// ---------------------------------------------------------------------------
// The frame options' lists into the core.

enum class ListKind { kReceived, kSkipped, kDuplicate };

SliceFeedbackList &ListOf(EncoderCore *core, ListKind k) {
  SliceFeedback &f = core->sliceFeedback;
  return k == ListKind::kReceived ? f.received : (k == ListKind::kSkipped ? f.skipped : f.duplicate);
}

void FillRecordList(FrameRateRecord *r, ListKind k, uint32_t count) {
  uint32_t *c = k == ListKind::kReceived ? &r->receivedSliceCount
                                         : (k == ListKind::kSkipped ? &r->skippedSliceCount : &r->duplicateSliceCount);
  uint16_t *e = k == ListKind::kReceived ? r->receivedSlices
                                         : (k == ListKind::kSkipped ? r->skippedSlices : r->duplicateSlices);
  *c = count;
  for (int i = 0; i < kMaxNumSlicesForVenku; ++i) e[i] = uint16_t(100 + 11 * i);
}

int SetUpRead(ListKind k, const FrameRateRecord *r, EncoderCore *core) {
  switch (k) {
    case ListKind::kReceived: return SetUpReadReceivedSlices(r, core);
    case ListKind::kSkipped: return SetUpReadSkippedSlices(r, core);
    default: return SetUpReadDuplicateSlices(r, core);
  }
}

struct ReadCase {
  ListKind kind;
  uint32_t count;
  int status;
  uint32_t coreCount;
};

TEST(SliceFeedbackOptions, ListsAreCopiedAndOverlongOnesRefused) {
  const ReadCase cases[] = {
      {ListKind::kReceived, 0, 0, 0},  {ListKind::kReceived, 8, 0, 8},  {ListKind::kReceived, 9, -8969, 0},
      {ListKind::kSkipped, 0, 0, 0},   {ListKind::kSkipped, 3, 0, 3},   {ListKind::kSkipped, 9, -8969, 0},
      {ListKind::kDuplicate, 0, 0, 0}, {ListKind::kDuplicate, 8, 0, 8}, {ListKind::kDuplicate, 9, -8969, 0},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "list " << int(c.kind) << " count " << c.count);
    auto core = ZeroCore();
    ListOf(core.get(), c.kind).count = 5;  // what the last frame left
    for (uint32_t &m : core->sliceFeedback.duplicateMarks) m = 1;
    FrameRateRecord r{};
    FillRecordList(&r, c.kind, c.count);
    EXPECT_EQ(SetUpRead(c.kind, &r, core.get()), c.status);
    const SliceFeedbackList &l = ListOf(core.get(), c.kind);
    EXPECT_EQ(l.count, c.coreCount);
    for (uint32_t i = 0; i < c.coreCount; ++i) EXPECT_EQ(l.entries[i], 100 + 11 * i);
    // The duplicate list clears the mark of every entry it takes, no more.
    for (uint32_t i = 0; i < uint32_t(kMaxNumSlicesForVenku); ++i) {
      const bool cleared = c.kind == ListKind::kDuplicate && c.status == 0 && i < c.count;
      EXPECT_EQ(core->sliceFeedback.duplicateMarks[i], cleared ? 0u : 1u) << "mark " << i;
    }
  }
  auto core = ZeroCore();
  EXPECT_EQ(SetUpReadReceivedSlices(nullptr, core.get()), 0);
}

TEST(SliceFeedbackOptions, OnlyTheListsWhoseSwitchIsOnAreTaken) {
  auto core = ZeroCore();
  core->sliceFeedback.skipped.setting = 1;
  FrameRateRecord r{};
  FillRecordList(&r, ListKind::kReceived, 2);
  FillRecordList(&r, ListKind::kSkipped, 3);
  FillRecordList(&r, ListKind::kDuplicate, 4);
  r.coreValue = 0x1234;
  EXPECT_EQ(TakeFrameOptions(&r, core.get()), 0);
  EXPECT_EQ(core->sliceFeedback.received.count, 0u);
  EXPECT_EQ(core->sliceFeedback.skipped.count, 3u);
  EXPECT_EQ(core->sliceFeedback.duplicate.count, 0u);
  EXPECT_EQ(core->sliceFeedback.frameValue, 0x1234);
  // A refused list fails the call; the others are still taken.
  core->sliceFeedback.received.setting = core->sliceFeedback.duplicate.setting = 1;
  FillRecordList(&r, ListKind::kReceived, 12);
  EXPECT_EQ(TakeFrameOptions(&r, core.get()), -8969);
  EXPECT_EQ(core->sliceFeedback.received.count, 0u);
  EXPECT_EQ(core->sliceFeedback.duplicate.count, 4u);
}

// ---------------------------------------------------------------------------
// What a slice is told at its start, and the refresh cancel.

// A core of 176x144 (99 macroblocks) in four slices, or a composite of two
// 176x144 sub-pictures in four slices.
struct FakeCore {
  std::unique_ptr<EncoderCore> core = ZeroCore();
  std::vector<SliceJob> jobs;
  Frame pic{};
  explicit FakeCore(bool composite) {
    EncoderCore &c = *core;
    c.widthInMbs = 11;
    c.heightInMbs = composite ? 18 : 9;
    c.numSlices = 4;
    jobs.resize(4);
    const int32_t firsts[2][4] = {{0, 24, 49, 74}, {0, 49, 99, 148}};
    for (int i = 0; i < 4; ++i) jobs[size_t(i)].firstMb = firsts[composite ? 1 : 0][i];
    c.sliceJobs.capacity = 4;
    c.sliceJobs.jobs = jobs.data();
    if (composite) {
      c.composite = 1;
      c.mbsPerSubPicture = 99;
      c.numSubPictures = 2;
    }
    c.sliceFeedback.received.setting = c.sliceFeedback.skipped.setting = c.sliceFeedback.duplicate.setting = 1;
  }
  void Set(SliceFeedbackList *l, std::vector<uint16_t> entries) {
    l->count = uint32_t(entries.size());
    std::copy(entries.begin(), entries.end(), l->entries);
  }
};

constexpr uint32_t kP = 0, kB = 1, kI = 2;

TEST(SliceFeedbackFlags, LostSlicesRefreshAndSkippedSlicesCodeSkips) {
  struct Case {
    const char *name;
    bool composite;
    std::vector<uint16_t> received, skipped;
    uint32_t sliceType, firstMb;
    int refresh, skipOnly;
  };
  const Case cases[] = {
      {"all received", false, {0, 24, 49, 74}, {}, kP, 24, 0, 0},
      {"one lost refreshes every slice", false, {0, 24, 49}, {}, kP, 74, 1, 0},
      {"no report refreshes nothing", false, {}, {}, kP, 24, 0, 0},
      {"B slices too", false, {0, 24}, {}, kB, 49, 1, 0},
      {"I slices are told nothing", false, {0}, {0}, kI, 0, 0, 0},
      {"skipped slice", false, {}, {49}, kP, 49, 0, 1},
      {"another slice skipped", false, {}, {49}, kP, 24, 0, 0},
      {"composite: the sub-picture with the loss", true, {0, 49, 148}, {}, kP, 99, 1, 0},
      {"composite: the whole sub-picture", true, {0, 49, 148}, {}, kP, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCore f(c.composite);
    f.Set(&f.core->sliceFeedback.received, c.received);
    f.Set(&f.core->sliceFeedback.skipped, c.skipped);
    const SliceFeedbackFlags flags = TakeSliceFeedback(f.core.get(), &f.pic, c.sliceType, c.firstMb);
    EXPECT_EQ(flags.refresh, c.refresh);
    EXPECT_EQ(flags.skipOnly, c.skipOnly);
  }
  // The caller's frame flags refresh a P picture without any report.
  FakeCore f(false);
  f.pic.encoderByte0 = 1;
  EXPECT_EQ(TakeSliceFeedback(f.core.get(), &f.pic, kP, 0).refresh, 1);
}

TEST(SliceFeedbackFlags, ADuplicatedSliceIsNotRefreshed) {
  struct Case {
    const char *name;
    std::vector<uint16_t> duplicate;
    uint32_t firstMb;
    bool refreshed;
  };
  const Case cases[] = {
      {"no duplicates", {}, 24, true},
      {"this slice duplicated", {74, 24}, 24, false},
      {"another slice duplicated", {74}, 24, true},
      // A full list is not consulted.
      {"a full list", {24, 1, 2, 3, 4, 5, 6, 7}, 24, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCore f(false);
    EncoderCore &core = *f.core;
    core.intraRefresh = 2;
    uint32_t positions[4] = {3, 30, 50, 80};
    core.sliceRefreshPositions = positions;
    core.sliceRefreshCapacity = 4;
    f.Set(&core.sliceFeedback.duplicate, c.duplicate);
    // The slice marks its entries at its start.
    TakeSliceFeedback(&core, &f.pic, kP, c.firstMb);
    EXPECT_EQ(IsIntraRefreshMb(&core, kP, 30, c.firstMb), c.refreshed);
    EXPECT_FALSE(IsIntraRefreshMb(&core, kP, 31, c.firstMb));
    EXPECT_FALSE(IsIntraRefreshMb(&core, kB, 30, c.firstMb));
    core.sliceRefreshPositions = nullptr;
  }
}

// A slice's run as the macroblock loop makes it: the guard asked before
// each macroblock, the macroblock's bits added after it. The decisions
// (1 past the limit) in *past.
SliceSizeLimit RunSlice(const EncoderCore *core, uint64_t bitsBefore, const std::vector<uint32_t> &mbBits,
                        std::vector<int> *past = nullptr) {
  SliceSizeLimit limit{};
  limit.bitsBefore = bitsBefore;
  BeginSliceSizeLimit(&limit);
  for (uint32_t bits : mbBits) {
    CheckSliceSizeLimit(core, &limit);
    if (past) past->push_back(limit.past);
    AddSliceSizeLimitBits(&limit, bits);
  }
  return limit;
}

TEST(SliceFeedbackGuard, ThePictureLimitDoublesTheQp) {
  auto core = ZeroCore();
  core->rateControl.limitFrameSizeInBits = 2;
  core->rateControl.sizeLimitBits = 1000;
  struct Case {
    const char *name;
    uint64_t bitsBefore;
    std::vector<uint32_t> mbBits;
    std::vector<int> past;
  };
  const Case cases[] = {
      {"past once more than the limit is written", 0, {600, 400, 1, 5}, {0, 0, 0, 1}},
      {"the slices before count", 700, {300, 1, 5}, {0, 0, 1}},
      {"past from the first macroblock", 1001, {0, 0}, {1, 1}},
  };
  for (const Case &c : cases) {
    std::vector<int> past;
    RunSlice(core.get(), c.bitsBefore, c.mbBits, &past);
    EXPECT_EQ(past, c.past) << c.name;
  }
  // The mode decisions ask the slice's guard; a context without one is
  // never past.
  auto slice = std::make_unique<EncoderSliceContext>();
  EXPECT_FALSE(PictureExceedsSizeLimit(slice.get()));
  SliceSizeLimit limit = RunSlice(core.get(), 0, {1001});
  slice->sizeLimit = &limit;
  CheckSliceSizeLimit(core.get(), &limit);
  EXPECT_TRUE(PictureExceedsSizeLimit(slice.get()));
  // Without a limit for the picture (-1) nothing is exceeded.
  core->rateControl.sizeLimitBits = -1;
  std::vector<int> past;
  RunSlice(core.get(), 0xFFFFFFF0u, {0xFFFFFFF0u, 7}, &past);
  EXPECT_EQ(past, (std::vector<int>{0, 0}));
  const uint8_t qps[][2] = {{30, 51}, {20, 40}, {25, 50}, {26, 51}, {0, 0}, {51, 51}};
  for (const auto &q : qps) EXPECT_EQ(CoarserQp(q[0]), q[1]) << int(q[0]);
}

// A slice coded with some bits before it holds for other bits before it
// exactly when those give every macroblock the same decision, which the
// run with the other bits shows.
TEST(SliceFeedbackGuard, ASliceHoldsWhileTheBitsBeforeItKeepItsDecisions) {
  auto core = ZeroCore();
  core->rateControl.limitFrameSizeInBits = 2;
  core->rateControl.sizeLimitBits = 1000;
  const std::vector<std::vector<uint32_t>> slices = {{400, 400, 400}, {600, 600, 600}, {0, 2000, 3}, {1200}};
  for (const auto &mbBits : slices) {
    for (uint64_t coded : {0, 199, 400, 500, 1000, 1001}) {
      const SliceSizeLimit limit = RunSlice(core.get(), coded, mbBits);
      std::vector<int> codedPast;
      RunSlice(core.get(), coded, mbBits, &codedPast);
      for (uint64_t asked = 0; asked <= 1100; asked += 1) {
        std::vector<int> askedPast;
        RunSlice(core.get(), asked, mbBits, &askedPast);
        ASSERT_EQ(SliceSizeLimitHolds(core.get(), limit, asked), askedPast == codedPast)
            << "slice of " << mbBits.size() << " macroblocks from " << mbBits[0] << " bits, coded with " << coded
            << " bits before it, asked for " << asked;
      }
    }
  }
  // Without a limit every slice holds.
  core->rateControl.limitFrameSizeInBits = 0;
  EXPECT_TRUE(SliceSizeLimitHolds(core.get(), RunSlice(core.get(), 0, {5000, 5000}), 5000));
}

TEST(SliceFeedbackStatistics, EveryMacroblockCountsInOneWord) {
  struct Case {
    uint8_t table, type, t8;
    int word;
  };
  const Case cases[] = {
      {kMBType_P_Skip, 0, 0, kSliceStatPSkip},     {kMBType_B_Skip, 0, 0, kSliceStatBSkip},
      {kMBType_P_SP, 0, 1, kSliceStatInter8x8},       {kMBType_B, 0, 0, kSliceStatInter4x4},
      {kMBType_I, kMBTypeIndex_I_NxN, 0, kSliceStatIntra4x4},
      {kMBType_I, kMBTypeIndex_I_NxN, 1, kSliceStatIntra8x8},
      {kMBType_I, 3, 0, kSliceStatIntra16x16},
  };
  uint32_t words[9] = {};
  for (const Case &c : cases) {
    MbHeader h{};
    h.mb_type_table = c.table;
    h.mb_type = c.type;
    h.transform_size_8x8_flag = c.t8;
    uint32_t before = words[c.word];
    CountSliceMb(words, &h);
    EXPECT_EQ(words[c.word], before + 1) << int(c.table) << " " << int(c.type);
  }
  EXPECT_EQ(words[2] + words[3], 0u);
  EXPECT_EQ(words[kSliceStatPSkip] + words[kSliceStatBSkip], 2u);
  EXPECT_EQ(words[kSliceStatIntra4x4] + words[kSliceStatIntra8x8] + words[kSliceStatIntra16x16], 3u);
}

// ---------------------------------------------------------------------------
// Encodes with the lists.

// The video-chat switches of the parameter record on: the encoder takes all
// three lists.
jvtLibParams FeedbackParams(const Clip &clip, const std::vector<std::string> &options, int *status) {
  jvtLibParams params = encodetest::ParamsFor(clip, options, status);
  for (int32_t &s : params.rcRealTimeSettings) s = 1;
  return params;
}

// 176x144 in four slices (first macroblocks 0, 24, 49, 74) on one thread,
// so that every call codes the picture it submits and the lists of a call
// reach that picture.
constexpr int kFrames = 8;
const std::vector<std::string> kFourSlices = {"-06", "0", "-08", "28", "-34", "4", "-35", "1"};

std::vector<FrameRequest> RequestAt(int frame, const FrameRequest &q) {
  std::vector<FrameRequest> r(kFrames);
  r[size_t(frame)] = q;
  return r;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// P pictures (coding order) whose value meets the test.
int CountP(const EncodeResult &r, const std::vector<int> &values, const std::function<bool(int)> &test) {
  int n = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (r.sliceTypes[i] % 5 == 0 && test(values[i])) ++n;
  return n;
}

struct FeedbackCase {
  const char *name;
  std::vector<std::string> options;
  std::vector<FrameRequest> requests;
  std::function<void(const EncodeResult &)> check;
};

void PrintTo(const FeedbackCase &c, std::ostream *os) { *os << c.name; }

class EncodeCheckSliceFeedback : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(EncodeCheckSliceFeedback, DecodersGiveTheReconstructionAndTheListsTakeEffect) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const FeedbackCase &c = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, kFrames);
  int status = 0;
  const jvtLibParams params = FeedbackParams(clip, c.options, &status);
  ASSERT_EQ(status, 0);
  const EncodeResult r = encodetest::EncodeWithParams(clip, params, true, c.requests);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, std::string("slice_feedback_") + c.name);
  c.check(r);

}

// One picture whose slices the far end did not all receive is coded intra
// throughout; with every slice received nothing changes.
void OneRefreshedP(const EncodeResult &r) {
  EXPECT_EQ(CountP(r, r.percentIntra, [](int p) { return p == 100; }), 1);
}
void NoRefreshedP(const EncodeResult &r) {
  EXPECT_EQ(CountP(r, r.percentIntra, [](int p) { return p == 100; }), 0);
}
// The skipped slice (25 of 99 macroblocks) is all skips.
void OneSkippedSlice(const EncodeResult &r) {
  EXPECT_GE(CountP(r, r.percentSkipped, [](int p) { return p >= 25; }), 1);
}
// The same in a B picture, coded with temporal direct: its skipped slice
// is skips, or coded macroblocks where a skip's motion is not usable.
void OneSkippedBSlice(const EncodeResult &r) {
  int n = 0;
  for (size_t i = 0; i < r.percentSkipped.size(); ++i)
    if (r.sliceTypes[i] % 5 == 1 && r.percentSkipped[i] >= 20) ++n;
  EXPECT_GE(n, 1);
}
// Per-slice intra refresh with inter forced elsewhere: four intra
// macroblocks per P picture (4 percent), three where a slice was duplicated.
void RefreshCancelledOnce(const EncodeResult &r) {
  EXPECT_EQ(CountP(r, r.percentIntra, [](int p) { return p == 3; }), 1);
  EXPECT_EQ(CountP(r, r.percentIntra, [](int p) { return p == 4; }), kFrames - 2);
}
void RefreshNeverCancelled(const EncodeResult &r) {
  EXPECT_EQ(CountP(r, r.percentIntra, [](int p) { return p == 4; }), kFrames - 1);
}

const std::vector<std::string> kRefresh = {"-40", "2", "-49"};

INSTANTIATE_TEST_SUITE_P(
    Lists, EncodeCheckSliceFeedback,
    ::testing::Values(
        FeedbackCase{"lost_slice", kFourSlices, RequestAt(4, {0, 0, {0, 24, 49}}), OneRefreshedP},
        FeedbackCase{"lost_slice_faster", With(kFourSlices, {"-160"}), RequestAt(4, {0, 0, {0, 24, 49}}),
                     OneRefreshedP},
        FeedbackCase{"lost_slice_cabac", With(kFourSlices, {"-37", "1"}), RequestAt(4, {0, 0, {0, 24, 49}}),
                     OneRefreshedP},
        FeedbackCase{"all_received", kFourSlices, RequestAt(4, {0, 0, {0, 24, 49, 74}}), NoRefreshedP},
        FeedbackCase{"skipped_slice", kFourSlices, RequestAt(4, {0, 0, {}, {49}}), OneSkippedSlice},
        FeedbackCase{"skipped_slice_faster", With(kFourSlices, {"-160"}), RequestAt(4, {0, 0, {}, {49}}),
                     OneSkippedSlice},
        FeedbackCase{"skipped_slice_cabac", With(kFourSlices, {"-37", "1"}), RequestAt(4, {0, 0, {}, {49}}),
                     OneSkippedSlice},
        FeedbackCase{"skipped_b_slice_faster_temporal_direct",
                     With(kFourSlices, {"-160", "-06", "1", "-44", "0", "-32", "2"}), RequestAt(4, {0, 0, {}, {49}}),
                     OneSkippedBSlice},
        FeedbackCase{"skipped_b_slice_faster_temporal_direct_cabac",
                     With(kFourSlices, {"-160", "-06", "1", "-44", "0", "-32", "2", "-37", "1"}),
                     RequestAt(4, {0, 0, {}, {49}}), OneSkippedBSlice},
        FeedbackCase{"duplicate_cancels_refresh", With(kFourSlices, kRefresh), RequestAt(4, {0, 0, {}, {}, {0}}),
                     RefreshCancelledOnce},
        FeedbackCase{"duplicate_cancels_refresh_faster", With(With(kFourSlices, kRefresh), {"-160"}),
                     RequestAt(4, {0, 0, {}, {}, {0}}), RefreshCancelledOnce},
        FeedbackCase{"full_duplicate_list", With(kFourSlices, kRefresh),
                     RequestAt(4, {0, 0, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7}}), RefreshNeverCancelled}),
    [](const ::testing::TestParamInfo<FeedbackCase> &info) { return std::string(info.param.name); });

// A list the encoder refuses fails its call before the frame is taken:
// the frame can be submitted again and every picture comes out.
TEST(EncodeSliceFeedback, ARefusedListLosesNoFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeSyntheticClip(176, 144, 4);
  int status = 0;
  jvtLibParams params = FeedbackParams(clip, kFourSlices, &status);
  ASSERT_EQ(status, 0);
  JVTLibCompHandle *h = encodetest::NewEncoderWithParams(params, clip.frames, &status);
  ASSERT_NE(h, nullptr);
  FrameRateRecord bad{};
  JVTLibCompSetDefaultFrameRate(&bad);
  bad.skippedSliceCount = 9;
  PixelData pd = encodetest::SourcePicture(clip, 0);
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
  uint32_t bytes = uint32_t(out.size()), infoSize = 7, skipped = 0, pending = 0, idr = 0;
  uint8_t info[kJVTLibCompFrameInfoBytes];
  EXPECT_EQ(JVTLibCompEncodeFrame(h, &bad, &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode, &bytes, out.data(),
                                  &infoSize, info, &skipped, &pending, &idr, 0),
            -8969);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(infoSize, 0u);
  EXPECT_EQ(h->framesSubmitted, 0u);
  const EncodeResult r = encodetest::EncodeWith(h, clip);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, "slice_feedback_refused");
}

// ---------------------------------------------------------------------------
// The frame-size guard: a picture past its limit codes the rest of its
// macroblocks at twice their QP, so it comes out smaller than without the
// limit.

struct GuardCase {
  const char *name;
  std::vector<std::string> options;
};

void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class EncodeCheckFrameSizeGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(EncodeCheckFrameSizeGuard, APictureOverItsLimitIsCodedCoarser) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const GuardCase &c = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, 1);
  // Rate control at 96 kb/s and 30 pictures per second: a limit of one
  // picture's share, 3,200 bits, which the first picture passes early.
  const std::vector<std::string> rc = With({"-30", "1", "-20", "96000", "-21", "30"}, c.options);
  const EncodeResult guarded = encodetest::Encode(clip, With(rc, {"-103", "1"}));
  const EncodeResult free = encodetest::Encode(clip, With(rc, {"-103", "0"}));
  ASSERT_EQ(guarded.status, 0);
  ASSERT_EQ(free.status, 0);
  ASSERT_EQ(guarded.pictures, 1);
  CheckDecoders(clip, guarded, std::string("frame_size_guard_") + c.name);
  EXPECT_LT(guarded.stream.size() * 10, free.stream.size() * 9)
      << guarded.stream.size() << " bytes with the guard, " << free.stream.size() << " without";
}

INSTANTIATE_TEST_SUITE_P(Paths, EncodeCheckFrameSizeGuard,
                         ::testing::Values(GuardCase{"normal", {}}, GuardCase{"faster", {"-160"}},
                                           GuardCase{"four_slices_cabac", {"-34", "4", "-37", "1"}}),
                         [](const ::testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A key frame asked for with the frame options is an IDR picture.

TEST(EncodeSliceFeedback, AKeyFrameRequestGivesAnIdrPicture) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeSyntheticClip(176, 144, kFrames);
  FrameRequest key;
  key.forceKeyFrame = 1;
  const EncodeResult r = encodetest::Encode(clip, {"-06", "0", "-08", "28"}, true, RequestAt(5, key));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, "slice_feedback_key_frame");
  // Without B pictures coding order is display order.
  std::vector<int> idr;
  for (size_t i = 0; i < r.idr.size(); ++i)
    if (r.idr[i]) idr.push_back(int(i));
  EXPECT_EQ(idr, (std::vector<int>{0, 5}));
}

}  // namespace
