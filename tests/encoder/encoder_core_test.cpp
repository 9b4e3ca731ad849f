// The encoder core's tables and set-up: the mode-decision lambda, the
// slice-split rule, the parameter sets that CompNew derives, and frame
// ordering with frame_num.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/frame_ordering.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/encoder/picture_driver.h"
#include "codec/encoder/slice_jobs.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"

namespace {

TEST(ModeDecisionLambda, BaseAndNonReferenceFactor) {
  const double base12 = RoundTo1024ths(RoundTo1024ths(1.0) * double(0.68f));
  struct Case {
    int qp;
    uint32_t activity;
    bool nonReference;
    double factor;  // applied to the base of the same qp
  } cases[] = {
      {12, 0, false, 1.0}, {12, 5, true, 2.0},  // d / 6 = 0 is clamped up to 2
      {36, 5, true, 4.0},  {51, 5, true, 4.0},  // 6.5 clamped to 4
      {30, 0, true, 1.0},  {30, 5, false, 1.0},
      {30, 5, true, RoundTo1024ths(3.0)},  // d / 6 rounded, 2^-19 above 3
  };
  EXPECT_DOUBLE_EQ(ComputeModeDecisionLambda(12, 0, false), base12);
  for (const Case &c : cases) {
    const int d = c.qp - 12;
    const double base = RoundTo1024ths(std::pow(2.0, d / 3.0)) * double(0.68f);
    EXPECT_DOUBLE_EQ(ComputeModeDecisionLambda(int8_t(c.qp), c.activity, c.nonReference),
                     RoundTo1024ths(c.factor * base))
        << "qp " << c.qp;
  }
  // qp 0: 2^-4 before the factor.
  EXPECT_DOUBLE_EQ(ComputeModeDecisionLambda(0, 0, false), RoundTo1024ths(RoundTo1024ths(1.0 / 16) * double(0.68f)));
}

TEST(SliceSplit, EvenAndEightyPercentRules) {
  struct Case {
    uint32_t total;
    int count;
    bool split;
    std::vector<int> sizes;
  } cases[] = {
      {99, 1, false, {99}},
      {99, 4, false, {24, 25, 25, 25}},
      {396, 8, true, {79, 79, 79, 79, 20, 20, 20, 20}},
      {396, 5, true, {79, 79, 79, 79, 80}},
  };
  for (const Case &c : cases) {
    int32_t expectFirst = 0;
    for (int i = 0; i < c.count; ++i) {
      int32_t first = -1, n = -1;
      SliceRange(c.total, c.count, i, c.split, &first, &n);
      EXPECT_EQ(first, expectFirst) << c.total << "/" << c.count << " slice " << i;
      EXPECT_EQ(n, c.sizes[size_t(i)]) << c.total << "/" << c.count << " slice " << i;
      expectFirst += n;
    }
    EXPECT_EQ(uint32_t(expectFirst), c.total);
  }
}

jvtLibParams ParamsFor(int width, int height, const std::vector<std::string> &options) {
  jvtLibParams p{};
  JVTLibCompSetDefaultParams(&p);
  std::vector<std::string> args = options;
  args.push_back(std::to_string(width));
  args.push_back(std::to_string(height));
  std::vector<const char *> argv;
  for (auto &a : args) argv.push_back(a.c_str());
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &p), 0);
  return p;
}

TEST(EncoderCore, ParameterSetsFromTheRecord) {
  struct Case {
    const char *name;
    int width, height;
    int ref;  // the record's reference count, as a caller may fill it
    int cropBottom, cropRight;  // -1: no cropping
    int numRefFramesAtMost;
    int refStoredBack;
  } cases[] = {
      {"1080p crops 8 rows", 1920, 1080, 1, 4, 0, 16, 1},
      {"CIF needs no cropping", 352, 288, 1, -1, -1, 16, 1},
      {"odd macroblock size", 90, 70, 1, 5, 3, 16, 1},
      {"ref 40 is stored as 32, num_ref_frames within 16", 176, 144, 40, -1, -1, 16, 32},
      {"ref 0 is stored as 1", 176, 144, 0, -1, -1, 16, 1},
  };
  for (const Case &c : cases) {
    jvtLibParams p = ParamsFor(c.width, c.height, {});
    p.numBframes = 0;
    p.numberOfActiveRefIdx = uint8_t(c.ref);
    EncoderCore *core = nullptr;
    ASSERT_EQ(CompNew(&p, &core, 2), kNoErr) << c.name;
    const SeqParamSet &sps = core->sps;
    if (c.cropBottom < 0) {
      EXPECT_EQ(sps.frame_cropping_flag, 0) << c.name;
    } else {
      EXPECT_EQ(sps.frame_cropping_flag, 1) << c.name;
      EXPECT_EQ(sps.frame_crop_bottom_offset, c.cropBottom) << c.name;
      EXPECT_EQ(sps.frame_crop_right_offset, c.cropRight) << c.name;
    }
    EXPECT_LE(sps.num_ref_frames, c.numRefFramesAtMost) << c.name;
    EXPECT_GE(sps.num_ref_frames, 1) << c.name;
    // frame_num never meets a live reference.
    EXPECT_GT(sps.MaxFrameNum, sps.num_ref_frames) << c.name;
    EXPECT_EQ(p.numberOfActiveRefIdx, c.refStoredBack) << c.name;
    EXPECT_LE(core->pps.num_ref_idx_l0_active_minus1 + 1, sps.num_ref_frames) << c.name;
    uint8_t buffer[1024];
    uint32_t bytes = sizeof(buffer);
    EXPECT_EQ(CompWriteSPS(core, buffer, &bytes), kNoErr) << c.name;
    EXPECT_GT(bytes, 4u);
    EXPECT_EQ(buffer[0] & 0x1F, 7) << c.name;
    bytes = 2;
    EXPECT_EQ(CompWriteSPS(core, buffer, &bytes), kParamErr) << c.name << ": a buffer too small";
    bytes = sizeof(buffer);
    EXPECT_EQ(CompWritePPS(core, buffer, &bytes), kNoErr) << c.name;
    EXPECT_EQ(buffer[0] & 0x1F, 8) << c.name;
    CompDispose(core);
  }
}

TEST(EncoderCore, SliceCountIsSettledBeforeAnythingIsSized) {
  struct Case {
    int slices;
    uint32_t expected;
  } cases[] = {{0, 1}, {-3, 1}, {4, 4}, {1000, 99}};
  for (const Case &c : cases) {
    jvtLibParams p = ParamsFor(176, 144, {});
    p.slices = c.slices;
    EncoderCore *core = nullptr;
    ASSERT_EQ(CompNew(&p, &core, 1), kNoErr) << c.slices;
    EXPECT_EQ(core->numSlices, c.expected) << c.slices;
    CompDispose(core);
  }
}

TEST(EncoderCore, RefusesWhatItCannotCode) {
  jvtLibParams p = ParamsFor(176, 144, {});
  EXPECT_EQ(CompNew(&p, nullptr, 1), kParamErr);
  struct Size {
    int width, height;
  } refused[] = {{0, 144}, {176, 0}, {-16, 144}, {8704, 16}, {16, 8704}, {4096, 2304 + 16}};
  for (const Size &z : refused) {
    EncoderCore *core = reinterpret_cast<EncoderCore *>(1);
    p.width = int16_t(z.width);
    p.height = int16_t(z.height);
    EXPECT_EQ(CompNew(&p, &core, 1), kParamErr) << z.width << " x " << z.height;
    EXPECT_EQ(core, nullptr);
  }
}

// Hierarchical layers keep their anchors in the sliding window, and the
// level's picture store must hold those references (and, with
// non-reference P pictures in the top layer, the P pictures that wait for
// display): a smaller store is refused rather than coded with pictures lost.
TEST(EncoderCore, HierarchicalLayersNeedTheirPictureStore) {
  struct Case {
    int width, height, layers, field, nonRefP, levelIdc;
    int status, numRefFrames;
  } cases[] = {
      {1920, 1080, 5, 0, 0, 40, kParamErr, 0},  // 4 frames
      {1920, 1080, 5, 0, 0, 50, kNoErr, 8},     // 13 frames
      {1920, 1080, 4, 0, 0, 40, kNoErr, 4},
      {1280, 720, 5, 0, 0, 31, kParamErr, 0},   // 5 frames
      {1280, 720, 5, 0, 0, 40, kNoErr, 8},      // 9 frames
      {1280, 720, 5, 1, 0, 40, kNoErr, 8},      // 8 frames of 2 x 23 rows
      {1920, 1080, 5, 1, 0, 41, kParamErr, 0},  // 4 frames of 2 x 34 rows
      {352, 288, 5, 0, 0, 13, kParamErr, 0},    // 6 frames
      {352, 288, 5, 0, 0, 21, kNoErr, 8},
      {352, 288, 5, 0, 1, 21, kParamErr, 0},    // 7 references and 7 waiting P pictures in 12 frames
      {352, 288, 5, 0, 1, 22, kNoErr, 7},
      {352, 288, 1, 0, 0, 10, kNoErr, 1},       // 1 frame for one layer
  };
  for (const Case &c : cases) {
    jvtLibParams p = ParamsFor(c.width, c.height,
                               {"-118", std::to_string(c.layers), "-150", std::to_string(c.field), "-120",
                                std::to_string(c.nonRefP)});
    p.profileLevel.level_idc = uint8_t(c.levelIdc);
    EncoderCore *core = nullptr;
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                             std::to_string(c.layers) + " layers at " + std::to_string(c.levelIdc);
    EXPECT_EQ(CompNew(&p, &core, 1), c.status) << what;
    if (c.status != kNoErr) {
      EXPECT_EQ(core, nullptr);
      continue;
    }
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->sps.num_ref_frames, c.numRefFrames) << what;
    CompDispose(core);
  }
}

// The alpha or mono mode: 1 codes monochrome (auxiliary) pictures, 2 and 0
// code chroma; another value is refused.
TEST(EncoderCore, AlphaOrMonoModeSetsChromaCoding) {
  struct Case {
    int mode, status, chromaPresent;
  } cases[] = {{0, kNoErr, 1}, {1, kNoErr, 0}, {2, kNoErr, 1}, {3, kParamErr, -1}};
  for (const Case &c : cases) {
    jvtLibParams p = ParamsFor(176, 144, {});
    p.alphaOrMonoEncode = uint8_t(c.mode);
    EncoderCore *core = nullptr;
    EXPECT_EQ(CompNew(&p, &core, 1), c.status) << c.mode;
    if (c.status != kNoErr) {
      EXPECT_EQ(core, nullptr) << c.mode;
      continue;
    }
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->chromaPresent, c.chromaPresent) << c.mode;
    CompDispose(core);
  }
}

// Field coding: pictures are fields of half the frame's rows in whole
// macroblocks; the crop counts 4-row units; both fields of every reference
// frame can be active.
TEST(EncoderCore, FieldCodingSetsUpFieldPictures) {
  struct Case {
    int width, height, fieldEncode, ref;
    uint32_t heightInMbs;
    int cropBottom, activeL0;
  } cases[] = {
      {176, 144, 1, 4, 5, 4, 4},   // 2 x 80 rows coded, 16 cropped
      {176, 120, 2, 4, 4, 2, 4},   // 2 x 64 rows coded, 8 cropped
      {1920, 1080, 1, 2, 34, 2, 4},
      {176, 128, 2, 1, 4, -1, 4},  // the parser raises the references to 4
  };
  for (const Case &c : cases) {
    jvtLibParams p = ParamsFor(c.width, c.height, {"-150", std::to_string(c.fieldEncode), "-32", std::to_string(c.ref)});
    EncoderCore *core = nullptr;
    ASSERT_EQ(CompNew(&p, &core, 1), kNoErr) << c.width << "x" << c.height;
    const SeqParamSet &sps = core->sps;
    EXPECT_EQ(core->fieldCoding, c.fieldEncode);
    EXPECT_EQ(sps.frame_mbs_only_flag, 0);
    EXPECT_EQ(sps.mb_adaptive_frame_field_flag, 0);
    EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
    EXPECT_EQ(core->heightInMbs, c.heightInMbs);
    EXPECT_EQ(uint32_t(sps.pic_height_in_map_units_minus1 + 1), c.heightInMbs);
    if (c.cropBottom < 0) {
      EXPECT_EQ(sps.frame_cropping_flag, 0);
    } else {
      EXPECT_EQ(sps.frame_cropping_flag, 1);
      EXPECT_EQ(sps.frame_crop_bottom_offset, c.cropBottom);
    }
    EXPECT_EQ(core->pps.num_ref_idx_l0_active_minus1 + 1, c.activeL0);
    EXPECT_LE(c.activeL0, 2 * sps.num_ref_frames);
    CompDispose(core);
  }
  // Only 1 and 2 name a field order.
  jvtLibParams p = ParamsFor(176, 144, {});
  p.fieldEncode = 3;
  EncoderCore *core = nullptr;
  EXPECT_EQ(CompNew(&p, &core, 1), kParamErr);
  EXPECT_EQ(core, nullptr);
}

// With the video-chat usage a picture that stacks 2, 3 or 4 pictures of a
// known size is coded as a composite of them.
TEST(EncoderCore, CompositePicturesOfTheVideoChatUsage) {
  struct Case {
    uint32_t width16, height16;
    uint32_t composite, subWidth, subHeight, mbs, count;
  } cases[] = {
      {176, 432, 1, 176, 144, 99, 3}, {176, 400, 0, 176, 400, 275, 1}, {80, 128, 1, 80, 64, 20, 2},
      {640, 1920, 1, 640, 480, 1200, 4}, {352, 288, 0, 352, 288, 396, 1}, {352, 1440, 0, 352, 1440, 1980, 1},
  };
  for (const Case &c : cases) {
    const CompositeLayout l = FindCompositeLayout(c.width16, c.height16);
    EXPECT_EQ(l.composite, c.composite) << c.width16 << "x" << c.height16;
    EXPECT_EQ(l.subPictureWidth, c.subWidth) << c.width16 << "x" << c.height16;
    EXPECT_EQ(l.subPictureHeight, c.subHeight) << c.width16 << "x" << c.height16;
    EXPECT_EQ(l.mbsPerSubPicture, c.mbs) << c.width16 << "x" << c.height16;
    EXPECT_EQ(l.numSubPictures, c.count) << c.width16 << "x" << c.height16;
  }
  struct Setting {
    std::vector<std::string> options;
    uint32_t composite;
  } settings[] = {{{"-101", "i"}, 1}, {{}, 0}, {{"-101", "i", "-150", "1"}, 0}};
  for (const Setting &set : settings) {
    jvtLibParams p = ParamsFor(176, 288, set.options);
    EncoderCore *core = nullptr;
    ASSERT_EQ(CompNew(&p, &core, 1), kNoErr);
    EXPECT_EQ(core->composite, set.composite);
    EXPECT_EQ(core->numSubPictures, set.composite ? 2u : 1u);
    if (set.composite) { EXPECT_EQ(core->pps.deblocking_filter_control_present_flag, 1); }
    CompDispose(core);
  }
}

// A skipped macroblock of a composite picture predicts from its own
// sub-picture: whole vectors up to its edge rows, fractional ones four rows
// inside the top and five inside the bottom.
TEST(EncoderCore, SkipStaysInItsSubPicture) {
  const MeSubPictureWindow none{};
  EXPECT_TRUE(SkipStaysInSubPicture(none, -4000, 9));
  struct Case {
    int32_t mvY, mbRow;
    bool fits;
  } cases[] = {
      {0, 9, true},     {-4, 9, false},   {1, 9, false},    {16, 9, true},   // top row of sub-picture 1 (rows 144..287)
      {-48, 10, true},  {-49, 10, false}, {-47, 10, true},  {-64, 10, true}, {-68, 10, false},
      {0, 17, true},    {4, 17, false},   {-3, 17, false},  {-19, 17, true}, {-17, 17, true},  // last row
      {-12, 17, true},  {-13, 17, false}, {-11, 17, false}, {-21, 17, true},
  };
  for (const Case &c : cases) {
    const MeSubPictureWindow w = SubPictureWindowOf(9, uint32_t(c.mbRow));
    EXPECT_EQ(SkipStaysInSubPicture(w, c.mvY, c.mbRow), c.fits) << c.mvY << " in row " << c.mbRow;
  }
  const MeSubPictureWindow w = SubPictureWindowOf(9, 17);
  EXPECT_EQ(w.plainTop, 144);
  EXPECT_EQ(w.plainBottom, 287);
  EXPECT_EQ(w.tightTop, 148);
  EXPECT_EQ(w.tightBottom, 282);
  EXPECT_EQ(w.subPictureEdge, 1u);
  EXPECT_EQ(SubPictureWindowOf(9, 13).subPictureEdge, 0u);
}

TEST(EncoderCore, PocLsbSpansTheLongestDistance) {
  // POC grows by 2 per frame; the lsb must hold twice the distance a picture
  // can lie from the references it uses.
  struct Case {
    uint32_t bFrames, layers, field, refs;
  } cases[] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {3, 0, 0, 4}, {40, 0, 0, 2}, {0, 5, 0, 5}, {2, 0, 1, 2}, {255, 0, 0, 16}};
  for (const Case &c : cases) {
    const int32_t bits = ChooseLog2MaxPocLsbMinus4(c.bFrames, c.layers, c.field, c.refs) + 4;
    EXPECT_GE(bits, 4);
    EXPECT_LE(bits, 16);
    uint64_t run = c.bFrames;
    if (c.layers) run = std::max<uint64_t>(run, (1u << c.layers) - 1);
    const uint64_t span = (run + 1) * (c.refs + 1) * 2 * (c.field ? 2 : 1);
    if (bits < 16) {
      EXPECT_GE(uint64_t(1) << bits, 2 * span) << c.bFrames << " B-frames";
    }
  }
}

// Frame ordering on the encoder's picture buffer.
class FrameOrdering : public ::testing::Test {
 protected:
  void SetUp() override {
    jvtLibParams p = ParamsFor(64, 64, {});
    p.numBframes = 0;
    ASSERT_EQ(CompNew(&p, &core_, 1), kNoErr);
  }
  void TearDown() override { CompDispose(core_); }

  Frame *Push(uint32_t input, uint8_t sliceType, bool idr, bool reference, uint8_t distance) {
    Frame *f = FramePoolGetFreeFrame(&core_->framePool, 0);
    EXPECT_NE(f, nullptr);
    f->displayIndex = input;
    f->sliceType = sliceType;
    f->isIdr = idr;
    f->isReference = reference;
    f->frameClass = distance;
    EXPECT_EQ(CompAddFrameForOrdering(core_, f), kNoErr);
    return f;
  }
  void Done(Frame *f) {
    f->isComplete = 1;
    f->isDisplayed = 1;
    EXPECT_EQ(BufMgtRecycleDisplayedFrames_Comp(&core_->bufMgt), kNoErr);
  }
  EncoderCore *core_ = nullptr;
};

TEST_F(FrameOrdering, ReferencesPrecedeThePicturesThatUseThem) {
  Frame *i0 = Push(0, 2, true, true, 0);
  Frame *b1 = Push(1, 1, false, false, 1);
  Frame *b2 = Push(2, 1, false, false, 1);
  EXPECT_EQ(i0->PicOrderCnt, 0);
  EXPECT_EQ(b2->PicOrderCnt, 4);
  Frame *next = GetNextFrameToEncode(&core_->bufMgt, &core_->framePool);
  ASSERT_EQ(next, i0);
  EXPECT_EQ(next->FrameNum, 0u);
  Done(next);
  // The B pictures wait for the P picture after them.
  EXPECT_EQ(GetNextFrameToEncode(&core_->bufMgt, &core_->framePool), nullptr);
  Frame *p3 = Push(3, 0, false, true, 0);
  next = GetNextFrameToEncode(&core_->bufMgt, &core_->framePool);
  ASSERT_EQ(next, p3);
  EXPECT_EQ(next->FrameNum, 1u);
  EXPECT_EQ(core_->bufMgt.bufMgtRefLists.numRefIdxL0, 1);
  EXPECT_EQ(core_->bufMgt.bufMgtRefLists.refFrameList0[0], i0);
  Done(next);
  for (Frame *expected : {b1, b2}) {
    next = GetNextFrameToEncode(&core_->bufMgt, &core_->framePool);
    ASSERT_EQ(next, expected);
    // A non-reference picture takes the next frame_num without keeping it.
    EXPECT_EQ(next->FrameNum, 2u);
    Done(next);
  }
}

TEST_F(FrameOrdering, FrameNumWrapsAtMaxFrameNum) {
  const uint32_t maxFrameNum = uint32_t(core_->sps.MaxFrameNum);
  Frame *f = Push(0, 2, true, true, 0);
  ASSERT_EQ(GetNextFrameToEncode(&core_->bufMgt, &core_->framePool), f);
  Done(f);
  for (uint32_t n = 1; n <= maxFrameNum; ++n) {
    f = Push(n, 0, false, true, 0);
    ASSERT_EQ(GetNextFrameToEncode(&core_->bufMgt, &core_->framePool), f) << n;
    EXPECT_EQ(f->FrameNum, n % maxFrameNum) << n;
    // The newest reference comes first in list 0.
    EXPECT_GE(core_->bufMgt.bufMgtRefLists.numRefIdxL0, 1) << n;
    EXPECT_EQ(core_->bufMgt.bufMgtRefLists.refFrameList0[0]->displayIndex, n - 1) << n;
    Done(f);
  }
}

TEST_F(FrameOrdering, AnIdrPictureOpensANewGop) {
  Frame *a = Push(0, 2, true, true, 0);
  ASSERT_EQ(GetNextFrameToEncode(&core_->bufMgt, &core_->framePool), a);
  Done(a);
  Gop *first = core_->bufMgt.inputGop;
  Frame *b = Push(1, 2, true, true, 0);
  EXPECT_NE(core_->bufMgt.inputGop, first);
  ASSERT_EQ(GetNextFrameToEncode(&core_->bufMgt, &core_->framePool), b);
  EXPECT_EQ(b->FrameNum, 0u);
  EXPECT_EQ(core_->bufMgt.bufMgtRefLists.numRefIdxL0, 0);
  Done(b);
}

// The chain of future references: from a POC, the reference picture with
// the next greater POC (ties: the earlier in the list), again and again;
// pictures that are not references, and empty entries, are passed over.
TEST(FrameOrderingChain, TheDistanceThReferencePictureAfterAPoc) {
  struct Entry {
    int32_t poc;
    bool reference;
  };
  const Entry entries[] = {{8, true}, {2, false}, {-1, false}, {4, true}, {12, true}, {4, true}, {0, true}};
  constexpr int kCount = int(sizeof(entries) / sizeof(entries[0]));
  constexpr int kEmpty = 2;
  std::vector<Frame> records(kCount);
  Frame *frames[kCount];
  for (int i = 0; i < kCount; ++i) {
    records[size_t(i)].PicOrderCnt = entries[i].poc;
    records[size_t(i)].isReference = entries[i].reference ? 1 : 0;
    frames[i] = i == kEmpty ? nullptr : &records[size_t(i)];
  }
  struct Case {
    int distance, poc, count;
    int found;  // index into entries, -1 for none
  };
  const Case cases[] = {
      {0, 0, kCount, -1},  {-1, 0, kCount, -1},
      {1, 0, kCount, 3},   // POC 4, the earlier of two; the non-reference POC 2 passed over
      {1, -5, kCount, 6},  {1, 3, kCount, 3},
      {1, 4, kCount, 0},   // strictly after: POC 4 itself is not found
      {2, 0, kCount, 0},   // 4, then 8: the other POC 4 is not after 4
      {3, 0, kCount, 4},   {4, 0, kCount, -1},  // the chain ends
      {1, 12, kCount, -1},
      {1, 0, 3, 0},        // only the first three entries
      {1, 0, 0, -1},
  };
  for (const Case &c : cases) {
    const Frame *want = c.found < 0 ? nullptr : frames[c.found];
    EXPECT_EQ(GetRefPicSomeDistanceIntoTheFuture(c.distance, c.poc, c.count, frames), want)
        << "distance " << c.distance << " from POC " << c.poc << " over " << c.count;
  }
  EXPECT_EQ(GetRefPicSomeDistanceIntoTheFuture(1, 0, kCount, nullptr), nullptr);
}

// A multipass plan sets the picture QP only when no rate-control model is
// active; with one the model's QP stands, as it does without a plan.
TEST(EncoderCore, ThePassPlanGivesWayToAnActiveRateModel) {
  const struct {
    const char *name;
    std::vector<std::string> options;
    bool planned;
  } cases[] = {
      {"fixed QP", {"-06", "0", "-08", "30"}, true},
      {"single-pass model", {"-06", "0", "-08", "30", "-30", "2", "-20", "40000"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MultipassFrameRecord record{5, 0, 0, 0};
    MultiPassFrameTable table{};
    table.nFrames = 1;
    table.refLumaSad = -1;
    table.nominalQp = 5;
    table.records = &record;
    int qp[2] = {-1, -1};
    for (int withPlan = 0; withPlan < 2; ++withPlan) {
      jvtLibParams p = ParamsFor(176, 144, c.options);
      EncoderCore *core = nullptr;
      ASSERT_EQ(CompNew(&p, &core, 1), kNoErr);
      Frame pic{};
      pic.sliceType = 2;
      pic.pictureId = 0;
      core->currPic = &pic;
      ASSERT_EQ(CompPreparePicture(core, withPlan ? &table : nullptr), kNoErr);
      qp[withPlan] = core->pictureQp;
      core->currPic = nullptr;
      CompDispose(core);
    }
    EXPECT_EQ(qp[1], c.planned ? 5 : qp[0]);
    EXPECT_NE(qp[0], 5);
    EXPECT_EQ(record.qp, 5);
  }
}

}  // namespace
