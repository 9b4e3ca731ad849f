// The reference pictures' half-sample planes are made in bands over the
// thread pool (in front of the slice jobs on the faster path, as a batch of
// their own before the frame motion search on the normal path). However
// many threads share the bands, the stream and the reconstruction are those
// of one thread, and the decoders decode the stream to the reconstruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Clip;
using encodetest::EncodeResult;

struct ScalingCase {
  const char *name;
  int width, height, frames;
  std::vector<std::string> options;  // by numeric code, without -35
  std::vector<const char *> threads;
};

void PrintTo(const ScalingCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> WithThreads(const std::vector<std::string> &base, const char *threads) {
  std::vector<std::string> o = base;
  o.insert(o.end(), {"-35", threads});
  return o;
}

class ThreadScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ThreadScaling, GivesTheStreamOfOneThread) {
  const ScalingCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(c.width, c.height, c.frames);
  const EncodeResult reference = encodetest::Encode(clip, WithThreads(c.options, "1"));
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(reference.pictures, c.frames);
  for (const char *threads : c.threads) {
    const EncodeResult r = encodetest::Encode(clip, WithThreads(c.options, threads));
    ASSERT_EQ(r.status, 0) << threads << " threads";
    EXPECT_TRUE(r.stream == reference.stream) << threads << " threads";
    EXPECT_TRUE(r.recon == reference.recon) << threads << " threads";
  }
  const EncodeResult last = encodetest::Encode(clip, WithThreads(c.options, c.threads.back()));
  encodetest::CheckDecoders(clip, last, std::string("thread_scaling_") + c.name);
}

// Options by numeric code: -160 the faster path, -34 slices, -190 1 slices
// deblock their own rows, -06 B pictures, -32 references, -37 1 CABAC,
// -152/-153 the 8x8 transform and High profile, -08 QP.
INSTANTIATE_TEST_SUITE_P(
    Paths, ThreadScaling,
    ::testing::Values(
        // 18 macroblock rows: more threads than rows in each half.
        ScalingCase{"faster_ippp", 352, 288, 5, {"-160", "-34", "6", "-190", "1", "-06", "0"}, {"2", "8", "15", "40"}},
        // One slice: the bands are all the other threads do.
        ScalingCase{"faster_one_slice", 352, 288, 4, {"-160", "-34", "1", "-06", "0"}, {"4", "15"}},
        // B pictures read a reference of each list.
        ScalingCase{"faster_b", 352, 288, 6, {"-160", "-34", "4", "-190", "1", "-06", "1", "-37", "1"}, {"3", "15"}},
        // Two macroblock rows: a half of one row each.
        ScalingCase{"faster_two_rows", 176, 32, 4, {"-160", "-34", "2", "-06", "0"}, {"8"}},
        ScalingCase{"normal_three_references",
                    352,
                    288,
                    5,
                    {"-34", "5", "-190", "1", "-06", "1", "-32", "3", "-37", "1", "-152", "1", "-153", "100"},
                    {"6", "15"}}),
    [](const ::testing::TestParamInfo<ScalingCase> &info) { return std::string(info.param.name); });

}  // namespace
