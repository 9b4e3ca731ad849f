// The library's encoder handle on the calls that must fail: wrong pixel
// records, an output buffer too small (no partial picture is reported),
// parameter-set modes and capacities, and the information selectors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jvtlib/encoder.h"
#include "jvtlib/options.h"

namespace {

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

  PixelData Planar(uint32_t frameNumber) {
    PixelData pd{};
    pd.base = picture_.data();
    pd.rowBytes = 64;
    pd.width = 64;
    pd.height = pd.rows = 48;
    pd.planarSwitch = 1;
    pd.frameNumber = frameNumber;
    return pd;
  }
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

}  // namespace
