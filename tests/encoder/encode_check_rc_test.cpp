// Coding to a bit rate: each picture rate controller codes a real clip at
// several rates; the stream decodes to the reconstruction, lands near its
// target, and, where the controller keeps a coded-picture buffer, an
// independent buffer calculation over the stream's own access units never
// sees the buffer underflow. A sequence that would underflow a small buffer
// is coded again where it must fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::AccessUnitBits;
using encodetest::BufferRun;
using encodetest::CheckBuffer;
using encodetest::DecodeSharedClip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;

namespace {

constexpr int kFrames = 30;
constexpr double kFps = 30.0;

double AchievedBitRate(const std::vector<uint32_t> &bits) {
  double total = 0;
  for (uint32_t b : bits) total += b;
  return bits.empty() ? 0.0 : total * kFps / double(bits.size());
}

const Clip &SharedClip() {
  static const Clip clip = DecodeSharedClip("main_cabac_b.264", 352, 288, kFrames);
  return clip;
}

struct RateCase {
  const char *name;
  int rcType;
  uint32_t bitRate;
  bool keepsBuffer;  // the controller keeps a buffer model
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.name; }

class EncodeToRate : public ::testing::TestWithParam<RateCase> {};

// Options by numeric code: -30 rate-control type, -20 bit rate, -21 frame
// rate, -72 buffer (seconds, rate, frames before, frames after, GOP limit),
// -90 1 a CBR buffer, -138 the picture must fit the buffer.
std::vector<std::string> RateOptions(int rcType, uint32_t bitRate, double seconds, int mustFit) {
  std::vector<std::string> o = {"-30", std::to_string(rcType), "-20", std::to_string(bitRate), "-21", "30"};
  if (seconds > 0) {
    for (const char *v : {"-72"}) o.push_back(v);
    o.push_back(std::to_string(seconds));
    o.push_back(std::to_string(bitRate));
    for (const char *v : {"0", "0", "0", "-90", "1"}) o.push_back(v);
  }
  if (mustFit >= 0) {
    o.push_back("-138");
    o.push_back(std::to_string(mustFit));
  }
  return o;
}

TEST_P(EncodeToRate, LandsNearTheTargetWithinTheBuffer) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SharedClip();
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip is not available";
  const RateCase &c = GetParam();
  const EncodeResult r = Encode(clip, RateOptions(c.rcType, c.bitRate, 1.0, -1));
  ASSERT_EQ(r.status, 0) << c.name;
  ASSERT_EQ(r.pictures, kFrames) << c.name;
  CheckDecoders(clip, r, c.name);
  const std::vector<uint32_t> bits = AccessUnitBits(r.stream);
  ASSERT_EQ(bits.size(), size_t(kFrames));
  // A second of pictures: at lower rates the first pictures, coded before
  // the models have learnt the clip, take most of the budget.
  const double achieved = AchievedBitRate(bits);
  EXPECT_NEAR(achieved, c.bitRate, 0.15 * c.bitRate) << c.name;
  if (c.keepsBuffer) {
    const BufferRun run = CheckBuffer(bits, c.bitRate, 1.0, kFps);
    EXPECT_FALSE(run.underflow) << c.name << ", worst fullness " << run.worstFullness;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, EncodeToRate,
    ::testing::Values(RateCase{"first_generation_400k", 1, 400000, false},
                      RateCase{"first_generation_700k", 1, 700000, false},
                      RateCase{"first_generation_1200k", 1, 1200000, false},
                      RateCase{"single_pass_400k", 2, 400000, true},
                      RateCase{"single_pass_700k", 2, 700000, true},
                      RateCase{"single_pass_1200k", 2, 1200000, true},
                      RateCase{"second_generation_400k", 32, 400000, true},
                      RateCase{"second_generation_700k", 32, 700000, true},
                      RateCase{"second_generation_1200k", 32, 1200000, true}),
    [](const ::testing::TestParamInfo<RateCase> &info) { return std::string(info.param.name); });

// A buffer a fraction of a second long at a low rate: coded once, the first
// pictures overflow what the channel delivers; coded again at higher QPs
// where they must fit, the stream never underflows.
TEST(EncodeToRate, PicturesThatWouldUnderflowAreCodedAgain) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SharedClip();
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip is not available";
  const uint32_t rate = 150000;
  const double seconds = 0.3;
  const EncodeResult once = Encode(clip, RateOptions(32, rate, seconds, 0));
  ASSERT_EQ(once.status, 0);
  EXPECT_TRUE(CheckBuffer(AccessUnitBits(once.stream), rate, seconds, kFps).underflow);
  const EncodeResult fitted = Encode(clip, RateOptions(32, rate, seconds, 1));
  ASSERT_EQ(fitted.status, 0);
  ASSERT_EQ(fitted.pictures, kFrames);
  CheckDecoders(clip, fitted, "rc_must_fit");
  const BufferRun run = CheckBuffer(AccessUnitBits(fitted.stream), rate, seconds, kFps);
  EXPECT_FALSE(run.underflow) << "worst fullness " << run.worstFullness;
}

// A buffer far too small for the rate: a P or B picture that still does
// not fit at QP 51 is coded once more with every macroblock skipped; an I
// picture never is.
TEST(EncodeToRate, APictureThatFitsAtNoQpIsCodedSkipped) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = encodetest::MakeSyntheticClip(176, 144, 10);
  const EncodeResult r = Encode(clip, RateOptions(32, 3000, 0.2, 1));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, "rc_all_skipped");
  int allSkipped = 0;
  for (size_t i = 0; i < r.percentSkipped.size(); ++i) {
    if (r.percentSkipped[i] == 100) {
      EXPECT_NE(r.sliceTypes[i] % 5, 2) << "picture " << i;
      allSkipped += 1;
    }
  }
  EXPECT_GT(allSkipped, 0);
}

// The second generation asked for without a buffer is refused when the
// encoder is made.
TEST(EncodeToRate, SecondGenerationWithoutABufferIsRefused) {
  const Clip clip = encodetest::MakeSyntheticClip(64, 64, 2);
  const EncodeResult r = Encode(clip, RateOptions(32, 200000, 0, -1));
  EXPECT_EQ(r.status, -50);
}

}  // namespace
