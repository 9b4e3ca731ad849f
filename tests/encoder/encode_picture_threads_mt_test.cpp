// Picture-level threading (-190 1): every slice job deblocks the rows that
// its picture has finished while later slices are still being coded. The
// stream and the reconstruction must equal those of one thread deblocking
// the whole picture after its slices (-190 0), for every way slices can
// share a macroblock row, with every deblocking setting, and when a picture
// is coded twice; and the decoders must decode the stream to the
// reconstruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Clip;
using encodetest::EncodeResult;

struct ThreadingCase {
  const char *name;
  int width, height, frames;
  std::vector<std::string> options;  // by numeric code, without -35 and -190
};

void PrintTo(const ThreadingCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> With(const std::vector<std::string> &base, const char *threads, const char *threading) {
  std::vector<std::string> o = base;
  o.insert(o.end(), {"-35", threads, "-190", threading});
  return o;
}

class PictureThreading : public ::testing::TestWithParam<ThreadingCase> {};

TEST_P(PictureThreading, GivesTheStreamOfOneThreadDeblockingAfterItsSlices) {
  const ThreadingCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(c.width, c.height, c.frames);
  const EncodeResult reference = encodetest::Encode(clip, With(c.options, "1", "0"));
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(reference.pictures, c.frames);
  // One thread takes the slices in order, so a slice is coded after the
  // rows above it were deblocked; several threads finish in any order.
  for (const char *threads : {"1", "4"}) {
    const EncodeResult r = encodetest::Encode(clip, With(c.options, threads, "1"));
    ASSERT_EQ(r.status, 0) << threads << " threads";
    EXPECT_TRUE(r.stream == reference.stream) << threads << " threads";
    EXPECT_TRUE(r.recon == reference.recon) << threads << " threads";
    if (std::string(threads) == "4") encodetest::CheckDecoders(clip, r, std::string("picture_threads_") + c.name);
  }
}

// Options by numeric code: -34 slices, -37 1 CABAC, -06 B pictures, -160 the
// faster path, -150 1 field pictures, -24 deblocking (1 off, 2 not across
// slice edges, 3 with offsets), -113 the QP above which deblocking stays on,
// -43 non-reference pictures not deblocked, -152/-153 the 8x8 transform and
// High profile, -08 QP.
INSTANTIATE_TEST_SUITE_P(
    Slices, PictureThreading,
    ::testing::Values(
        // 99 macroblocks in 4 slices: every slice starts inside a row.
        ThreadingCase{"cavlc_ippp_4_slices", 176, 144, 3, {"-34", "4", "-06", "0"}},
        ThreadingCase{"cabac_b_3_slices", 176, 144, 4, {"-34", "3", "-37", "1", "-06", "1"}},
        ThreadingCase{"high_8x8_7_slices", 176, 144, 3, {"-34", "7", "-37", "1", "-152", "1", "-153", "100"}},
        // More slices than rows: several slices end in one row.
        ThreadingCase{"more_slices_than_rows", 176, 144, 2, {"-34", "13", "-06", "0"}},
        ThreadingCase{"one_slice", 176, 144, 2, {"-34", "1", "-06", "0"}},
        ThreadingCase{"faster_5_slices", 176, 144, 4, {"-160", "-34", "5", "-06", "1"}},
        ThreadingCase{"fields_4_slices", 176, 144, 3, {"-150", "1", "-34", "4", "-06", "1"}},
        ThreadingCase{"no_filter_across_slices", 176, 144, 3, {"-34", "4", "-24", "2", "-06", "0"}},
        ThreadingCase{"filter_offsets", 176, 144, 3, {"-34", "4", "-24", "3", "2", "-2", "-06", "0"}},
        ThreadingCase{"deblocking_off", 176, 144, 2, {"-34", "4", "-24", "1", "-06", "0"}},
        ThreadingCase{"off_above_qp", 176, 144, 2, {"-34", "4", "-24", "3", "0", "0", "-113", "40", "-08", "30"}},
        ThreadingCase{"non_reference_b_not_deblocked", 176, 144, 4, {"-34", "4", "-43", "-06", "2", "-08", "30"}},
        ThreadingCase{"odd_size", 200, 120, 2, {"-34", "3", "-06", "0"}}),
    [](const ::testing::TestParamInfo<ThreadingCase> &info) { return std::string(info.param.name); });

// A buffer too small for the first pictures: they are coded again at higher
// QPs after their slices had deblocked the first trial's reconstruction.
TEST(PictureThreadingReencode, PicturesCodedAgainGiveTheStreamOfOneThread) {
  const Clip clip = encodetest::DecodeSharedClip("main_cabac_b.264", 352, 288, 2);
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip or ffmpeg is not available";
  // The faster path (-160) keeps the case short. -30 32 with -20 bit rate,
  // -21 frame rate, -72 buffer (seconds, rate, frames before, frames after,
  // GOP limit), -90 1 CBR, -138 must fit.
  const std::vector<std::string> rate = {"-160", "-34", "4",   "-06",    "0", "-30", "32", "-20", "150000", "-21",
                                         "30",   "-72", "0.3", "150000", "0", "0",   "0",  "-90", "1"};
  std::vector<std::string> fitted = rate;
  fitted.insert(fitted.end(), {"-138", "1"});
  const EncodeResult once = encodetest::Encode(clip, With(rate, "1", "0"));
  const EncodeResult reference = encodetest::Encode(clip, With(fitted, "1", "0"));
  ASSERT_EQ(once.status, 0);
  ASSERT_EQ(reference.status, 0);
  // The case codes pictures again only when fitting changes the stream.
  ASSERT_FALSE(once.stream == reference.stream);
  const EncodeResult r = encodetest::Encode(clip, With(fitted, "4", "1"));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.stream == reference.stream);
  EXPECT_TRUE(r.recon == reference.recon);
}

}  // namespace
