// The library's encoder handle on the calls that must fail: wrong pixel
// records, an output buffer too small (no partial picture is reported),
// parameter-set modes and capacities, and the information selectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"

namespace {

// A planar 64x48 source record.
PixelData PlanarPicture(uint8_t *base, uint32_t frameNumber) {
  PixelData pd{};
  pd.base = base;
  pd.rowBytes = 64;
  pd.width = 64;
  pd.height = pd.rows = 48;
  pd.planarSwitch = 1;
  pd.frameNumber = frameNumber;
  return pd;
}

class EncoderHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    jvtLibParams params{};
    JVTLibCompSetDefaultParams(&params);
    // A pipe of depth 1 and no look-ahead: every picture comes out in the
    // call that submits it.
    const char *argv[] = {"-06", "0", "-126", "1", "64", "48"};
    ASSERT_EQ(JVTLibCompParseArgs(0, 0, 0, 6, argv, &params), 0);
    ASSERT_EQ(JVTLibCompNew(0, &params, &handle_), 0);
    picture_.assign(64 * 48 * 3 / 2, 0);
    for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = static_cast<uint8_t>((i * 13) ^ (i >> 5));
  }
  void TearDown() override { JVTLibCompDispose(handle_); }

  PixelData Planar(uint32_t frameNumber) { return PlanarPicture(picture_.data(), frameNumber); }
  int Encode(const PixelData *pd, uint32_t capacity, uint32_t *bytes, uint8_t *info, uint32_t *infoSize) {
    out_.assign(capacity ? capacity : 1, 0);
    *bytes = capacity;
    uint32_t skipped = 9, pending = 9, idr = 0;
    return JVTLibCompEncodeFrame(handle_, nullptr, pd, kJVTLibCompressedDataFormat_NALU_Length4, bytes, out_.data(),
                                 infoSize, info, &skipped, &pending, &idr, 0);
  }

  JVTLibCompHandle *handle_ = nullptr;
  std::vector<uint8_t> picture_;
  std::vector<uint8_t> out_;
};

TEST_F(EncoderHandle, RefusedPicturesLeaveNothingBehind) {
  uint8_t info[kJVTLibCompFrameInfoBytes];
  uint32_t bytes = 0, infoSize = 7;
  // A packed record that is not '2vuy'.
  PixelData wrong = Planar(0);
  wrong.planarSwitch = 0;
  wrong.pixFormat = 0x41424344;
  EXPECT_EQ(Encode(&wrong, JVTLibCompGetOutputBufferSize(handle_), &bytes, info, &infoSize), -1);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(infoSize, 0u);
  // A second field without a first one.
  PixelData field = Planar(0);
  field.fieldFlag = 1;
  field.secondField = 1;
  EXPECT_EQ(Encode(&field, JVTLibCompGetOutputBufferSize(handle_), &bytes, info, &infoSize), kParamErr);
  EXPECT_EQ(bytes, 0u);
  // No pixels at all.
  PixelData empty = Planar(0);
  empty.base = nullptr;
  EXPECT_EQ(Encode(&empty, JVTLibCompGetOutputBufferSize(handle_), &bytes, info, &infoSize), -1);
  // The next good picture is the stream's first: an IDR picture.
  PixelData good = Planar(0);
  ASSERT_EQ(Encode(&good, JVTLibCompGetOutputBufferSize(handle_), &bytes, info, &infoSize), 0);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(infoSize, kJVTLibCompFrameInfoBytes);
  int32_t value = -1;
  EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(info, 1, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(info, 15, &value), 0);
  EXPECT_EQ(value % 5, 2);
}

TEST_F(EncoderHandle, AnOutputBufferTooSmallReportsNoPartialPicture) {
  uint8_t info[kJVTLibCompFrameInfoBytes];
  uint32_t bytes = 0, infoSize = 7;
  PixelData pd = Planar(0);
  EXPECT_EQ(Encode(&pd, 16, &bytes, info, &infoSize), kParamErr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(infoSize, 0u);
  EXPECT_EQ(Encode(&pd, 0, &bytes, info, &infoSize), kParamErr);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(EncoderHandle, ParameterSetModesAndCapacities) {
  uint8_t unit[256];
  struct Case {
    int32_t mode;
    uint32_t capacity;
    int status;
  } cases[] = {{0, sizeof unit, 0}, {1, sizeof unit, 0}, {2, sizeof unit, -1}, {-1, sizeof unit, -1},
               {0, 3, kParamErr},   {1, 2, kParamErr}};
  for (const Case &c : cases) {
    uint32_t size = c.capacity;
    EXPECT_EQ(JVTLibCompWriteSPS(handle_, c.mode, &size, unit), c.status) << c.mode << " " << c.capacity;
    if (c.status == 0) {
      EXPECT_GT(size, 4u);
      // Mode 0 starts with a start code, mode 1 with the NAL header byte.
      if (c.mode == 0) { EXPECT_EQ(std::memcmp(unit, "\0\0\0\1", 4), 0); }
      if (c.mode == 1) { EXPECT_EQ(unit[0] & 0x1F, 7); }
    }
    size = c.capacity;
    EXPECT_EQ(JVTLibCompWriteParamSetNALU(handle_, c.mode, &size, unit), c.status) << c.mode << " " << c.capacity;
  }
  uint32_t size = sizeof unit;
  EXPECT_EQ(JVTLibCompWriteParamSetNALU(handle_, 5, &size, unit), 0);
  EXPECT_EQ(JVTLibCompWriteSPS(nullptr, 0, &size, unit), kParamErr);
  EXPECT_EQ(JVTLibCompWriteSPS(handle_, 0, nullptr, unit), kParamErr);
}

TEST(EncoderInfo, SelectorsOutsideTheRecordAreRefused) {
  uint8_t info[kJVTLibCompFrameInfoBytes] = {};
  int32_t value = 0;
  for (int32_t selector : {-1, 13, 16, 99}) EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(info, selector, &value), kParamErr);
  for (int32_t selector = 0; selector <= 15; ++selector)
    if (selector != 13) { EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(info, selector, &value), 0) << selector; }
  EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(nullptr, 0, &value), kParamErr);
  uint32_t bytes = 0;
  EXPECT_EQ(JVTLibCompEncodeFrame(nullptr, nullptr, nullptr, 0, &bytes, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 0),
            kParamErr);
}

// A handle for 64x48 pictures from options by their numeric codes.
JVTLibCompHandle *NewHandle(std::vector<const char *> argv, int32_t frames) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  for (const char *a : {"64", "48"}) argv.push_back(a);
  JVTLibCompHandle *h = nullptr;
  if (JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &params) != 0) return nullptr;
  if (JVTLibCompNew(frames, &params, &h) != 0) {
    JVTLibCompDispose(h);
    return nullptr;
  }
  return h;
}

// The buffering-period unit in every framing: the unit is the same, its
// prefix is the framing's; a 1-second buffer at 64 kbit/s (the -cpb option)
// makes delay and offset fill the buffer's 90000 ticks.
TEST(EncoderBufferingPeriod, WritesOneUnitInEachFraming) {
  JVTLibCompHandle *h = NewHandle({"-30", "2", "-20", "64000", "-72", "1", "64000", "0", "0", "0", "-92"}, 0);
  ASSERT_NE(h, nullptr);
  uint8_t raw[64];
  uint32_t rawBytes = sizeof raw;
  ASSERT_EQ(JVTLibCompWriteBufferingPeriodSEI(h, 1, 30000, raw, &rawBytes), 0);
  // Header, payload type 0, payload size 7, then sps id 0 (bit 1), the
  // delay and the offset in 24 bits each.
  ASSERT_EQ(rawBytes, 11u);
  EXPECT_EQ(raw[0], 0x06);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[2], 7);
  uint64_t bits = 0;
  for (int i = 3; i < 10; ++i) bits = bits << 8 | raw[i];
  EXPECT_EQ((bits >> 55) & 1, 1u);
  EXPECT_EQ((bits >> 31) & 0xFFFFFF, 30000u);
  EXPECT_EQ((bits >> 7) & 0xFFFFFF, 60000u);
  const std::vector<uint8_t> unit(raw, raw + rawBytes);
  const struct {
    JVTLibCompressedDataFormat format;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, {0, 0, 0, 1}},
      {2, {0, 0, 0, uint8_t(rawBytes + 8), 'r', 'z', 'j', 'v'}},
      {3, {uint8_t(rawBytes)}},
      {4, {0, uint8_t(rawBytes)}},
      {5, {0, 0, 0, uint8_t(rawBytes)}},
  };
  for (const auto &c : cases) {
    uint8_t out[64];
    uint32_t bytes = sizeof out;
    ASSERT_EQ(JVTLibCompWriteBufferingPeriodSEI(h, c.format, 30000, out, &bytes), 0) << c.format;
    std::vector<uint8_t> expected = c.prefix;
    expected.insert(expected.end(), unit.begin(), unit.end());
    EXPECT_EQ(std::vector<uint8_t>(out, out + bytes), expected) << c.format;
  }
  uint8_t out[64];
  uint32_t bytes = sizeof out;
  EXPECT_EQ(JVTLibCompWriteBufferingPeriodSEI(h, 6, 30000, out, &bytes), -1);
  EXPECT_EQ(bytes, 0u);
  bytes = 5;
  EXPECT_EQ(JVTLibCompWriteBufferingPeriodSEI(h, 0, 30000, out, &bytes), kParamErr);
  EXPECT_EQ(JVTLibCompWriteBufferingPeriodSEI(h, 0, 30000, nullptr, &bytes), kParamErr);
  JVTLibCompDispose(h);
}

// The handle's own buffers serve a whole encode: the output buffer takes a
// coded picture, the work buffer its information record.
TEST_F(EncoderHandle, OwnBuffersTakeACodedPicture) {
  uint8_t *out = JVTLibCompGetOutputBuffer(handle_);
  uint8_t *work = JVTLibCompGetWorkBuffer(handle_);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(JVTLibCompGetOutputBuffer(nullptr), nullptr);
  EXPECT_EQ(JVTLibCompGetWorkBuffer(nullptr), nullptr);
  PixelData pd = Planar(0);
  uint32_t bytes = JVTLibCompGetOutputBufferSize(handle_), infoSize = 0, skipped = 0, pending = 0, idr = 0;
  ASSERT_GE(bytes, 64u * 48 * 3);
  ASSERT_EQ(JVTLibCompEncodeFrame(handle_, nullptr, &pd, kJVTLibCompressedDataFormat_NALU_Length4, &bytes, out,
                                  &infoSize, work, &skipped, &pending, &idr, 0),
            0);
  EXPECT_GT(bytes, 4u);
  EXPECT_EQ(infoSize, kJVTLibCompFrameInfoBytes);
  int32_t value = 0;
  EXPECT_EQ(JVTLibCompGetEncodedFrameInfo(work, 1, &value), 0);
  EXPECT_EQ(value, 1);
}

// A level that the passes raised in the working record is the level of an
// SPS written afterwards.
TEST_F(EncoderHandle, TheSpsTakesTheLevelOfTheWorkingRecord) {
  uint8_t unit[256];
  uint32_t size = sizeof unit;
  ASSERT_EQ(JVTLibCompWriteSPS(handle_, 1, &size, unit), 0);
  const uint8_t before = unit[3];
  handle_->params.profileLevel.level_idc = uint8_t(before == 40 ? 41 : 40);
  handle_->params.profileLevel.constraint_set3_flag = 1;
  size = sizeof unit;
  ASSERT_EQ(JVTLibCompWriteSPS(handle_, 1, &size, unit), 0);
  EXPECT_EQ(unit[3], handle_->params.profileLevel.level_idc);
  EXPECT_EQ(unit[2] & 0x10, 0x10);  // constraint_set3_flag
}

// A small picture at a low rate is level 1b, which the record keeps as 11
// with constraint_set3_flag; the SPS (the core's and the one written) carries
// it so in the Baseline and Main profiles and as 9 without the flag in the
// High profile, whose flag would claim an intra-only stream.
TEST(EncoderParameterSets, Level1bIsSpelledAsTheProfileSpellsIt) {
  struct Case {
    const char *profile;
    int level_idc, constraint_set3_flag;
  };
  const Case cases[] = {{"66", 11, 1}, {"77", 11, 1}, {"100", 9, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    JVTLibCompHandle *h = NewHandle({"-153", c.profile, "-21", "15", "-20", "100000", "-30", "1"}, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->params.profileLevel.level_idc, 11);
    EXPECT_EQ(h->params.profileLevel.constraint_set3_flag, 1);
    EXPECT_EQ(h->encoderCore->sps.level_idc, c.level_idc);
    EXPECT_EQ(h->encoderCore->sps.constraint_set3_flag, c.constraint_set3_flag);
    uint8_t unit[256];
    uint32_t size = sizeof unit;
    ASSERT_EQ(JVTLibCompWriteSPS(h, 1, &size, unit), 0);
    auto store = std::make_unique<ParamSetStore>();
    std::memset(store.get(), 0, sizeof *store);
    ASSERT_EQ(DecodeSeqParamSet(unit, size, store.get(), nullptr), 0);
    SeqParamSet *sps = nullptr;
    ASSERT_EQ(FindSPS_ByID(store.get(), 0, &sps), 0);
    EXPECT_EQ(sps->profile_idc, std::atoi(c.profile));
    EXPECT_EQ(sps->level_idc, c.level_idc);
    EXPECT_EQ(sps->constraint_set3_flag, c.constraint_set3_flag);
    JVTLibCompDispose(h);
  }
}

// The 8x8 transform of the working record (which a pass may have changed)
// is the one a PPS written afterwards announces.
TEST(EncoderParameterSets, ThePpsTakesThe8x8TransformOfTheWorkingRecord) {
  JVTLibCompHandle *h = NewHandle({"-153", "100"}, 0);  // High profile: the PPS carries the flag
  ASSERT_NE(h, nullptr);
  auto store = std::make_unique<ParamSetStore>();
  std::memset(store.get(), 0, sizeof *store);
  uint8_t unit[256];
  uint32_t size = sizeof unit;
  ASSERT_EQ(JVTLibCompWriteSPS(h, 1, &size, unit), 0);
  ASSERT_EQ(DecodeSeqParamSet(unit, size, store.get(), nullptr), 0);
  for (const uint8_t flag : {1, 0}) {
    h->params.transform_8x8_mode_flag = flag;
    size = sizeof unit;
    ASSERT_EQ(JVTLibCompWriteParamSetNALU(h, 1, &size, unit), 0);
    ASSERT_EQ(DecodePicParamSet(unit, size, store.get(), nullptr), 0);
    PicParamSet *pps = nullptr;
    ASSERT_EQ(FindPPS_ByID(store.get(), 0, &pps), 0);
    EXPECT_EQ(pps->transform_8x8_mode_flag, flag);
  }
  JVTLibCompDispose(h);
}

// The frame cache's times, rising with the entry: the exact time is found
// and the first entry from it that the coming pass codes answers.
TEST(EncoderFrameTime, LookupFindsTheTimeAndPassesOverKeptFrames) {
  JVTLibCompHandle *h = NewHandle({"-10", "2"}, 4);
  ASSERT_NE(h, nullptr);
  const int64_t times[4] = {100, 200, int64_t(1) << 32 | 5, (int64_t(1) << 32) + 400};
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t record[kJVTLibCompFrameInfoBytes] = {};
    std::memcpy(record + 32, &i, 4);  // display index
    const uint32_t low = uint32_t(uint64_t(times[i])), high = uint32_t(uint64_t(times[i]) >> 32);
    std::memcpy(record + 44, &low, 4);
    std::memcpy(record + 48, &high, 4);
    const uint8_t data[1] = {uint8_t(i)};
    ASSERT_EQ(JVTLibMultipassCachePerFrameData(h, i, 1, data, 0, record), 0);
  }
  ASSERT_EQ(h->multiPass->frameTable.AllocateRecords(), 0);
  ASSERT_EQ(h->multiPass->frameTable.SetSkipEncoding(1), 0);
  ASSERT_EQ(h->multiPass->frameTable.SetSkipEncoding(3), 0);
  const struct {
    int64_t time;
    int status;
    int64_t found;
  } cases[] = {{100, 0, 100}, {200, 0, times[2]}, {times[2], 0, times[2]}, {times[3], 0, -1},
               {150, -1, 0},  {0, -1, 0},         {int64_t(5), -1, 0}};
  for (const auto &c : cases) {
    int64_t out = 0;
    EXPECT_EQ(JVTLibCompLookupFrameTime(h, &c.time, &out), c.status) << c.time;
    if (c.status == 0) { EXPECT_EQ(out, c.found) << c.time; }
  }
  JVTLibCompDispose(h);
}

TEST_F(EncoderHandle, FrameTimeLookupNeedsAController) {
  const int64_t time = 0;
  int64_t out = 7;
  EXPECT_EQ(JVTLibCompLookupFrameTime(handle_, &time, &out), -1);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(JVTLibCompLookupFrameTime(nullptr, &time, &out), -1);
}

// With the core's slice statistics on, the sizes of each picture's first
// count / divisor slices and of the others are summed apart.
TEST(EncoderSliceStatistics, SumTheFirstSlicesApartFromTheOthers) {
  JVTLibCompHandle *h = NewHandle({"-06", "0", "-126", "1", "-34", "3"}, 0);
  ASSERT_NE(h, nullptr);
  auto &st = h->encoderCore->sliceSizeStatistics;
  st.on = 1;
  st.count = 4;
  st.divisor = 2;
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 77), out(JVTLibCompGetOutputBufferSize(h));
  uint64_t first = 0, second = 0;
  for (uint32_t f = 0; f < 3; ++f) {
    PixelData pd = PlanarPicture(picture.data(), f);
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, pending = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    ASSERT_EQ(JVTLibCompEncodeFrame(h, nullptr, &pd, 0, &bytes, out.data(), &infoSize, info, &skipped, &pending, &idr,
                                    0),
              0);
    const NaluPositionList &list = h->output.nalus;
    ASSERT_EQ(list.count, 3);
    first += uint32_t(list.sizes[0] + list.sizes[1]);
    second += uint32_t(list.sizes[2]);
  }
  EXPECT_EQ(st.firstTotal, first);
  EXPECT_EQ(st.secondTotal, second);
  JVTLibCompDispose(h);
}

// The video+alpha call takes a picture only with its alpha plane.
TEST_F(EncoderHandle, VideoAndAlphaGoTogether) {
  PixelData pd = Planar(0);
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(handle_));
  uint32_t bytes = uint32_t(out.size()), infoSize = 9, alphaInfoSize = 9, skipped = 0, pending = 0, idr = 0;
  uint8_t info[kJVTLibCompFrameInfoBytes], alphaInfo[kJVTLibCompFrameInfoBytes];
  EXPECT_EQ(JVTLibCompEncodeFrameWithAlpha(handle_, handle_, nullptr, &pd, nullptr, 0, &bytes, out.data(), &infoSize,
                                           info, &alphaInfoSize, alphaInfo, &skipped, &pending, &idr),
            kParamErr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(infoSize, 0u);
  EXPECT_EQ(alphaInfoSize, 0u);
  EXPECT_EQ(JVTLibCompEncodeFrameWithAlpha(nullptr, handle_, nullptr, &pd, &pd, 0, &bytes, out.data(), &infoSize, info,
                                           &alphaInfoSize, alphaInfo, &skipped, &pending, &idr),
            kParamErr);
}

// The source's timing gives the picture its rate and keeps the record's
// current rate; without a time scale the frame options' rate stays.
TEST_F(EncoderHandle, SourceTimingSetsThePictureRate) {
  const struct {
    uint32_t duration, timeScale;
    float rate;
  } cases[] = {{1, 25, 25.0f}, {1001, 30000, 29.97003f}, {1, 0, 12.5f}};
  for (uint32_t f = 0; f < 3; ++f) {
    PixelData pd = Planar(f);
    pd.duration = cases[f].duration;
    pd.timeScale = cases[f].timeScale;
    FrameRateRecord options{};
    JVTLibCompSetDefaultFrameRate(&options);
    options.framesPerSec = 12.5f;
    out_.assign(JVTLibCompGetOutputBufferSize(handle_), 0);
    uint32_t bytes = uint32_t(out_.size()), infoSize = 0, skipped = 0, pending = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    ASSERT_EQ(JVTLibCompEncodeFrame(handle_, &options, &pd, kJVTLibCompressedDataFormat_NALU_Length4, &bytes,
                                    out_.data(), &infoSize, info, &skipped, &pending, &idr, 0),
              0);
    ASSERT_EQ(infoSize, kJVTLibCompFrameInfoBytes);
    float rate = 0;
    std::memcpy(&rate, info + 40, 4);
    EXPECT_FLOAT_EQ(rate, cases[f].rate) << f;
    EXPECT_FLOAT_EQ(handle_->params.currentFrameRate, cases[f].rate) << f;
  }
}

}  // namespace
