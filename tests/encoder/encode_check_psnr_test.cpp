// The PSNR the encoder reports for each picture is that of the decoded
// stream against the source over the visible picture: for sizes that are
// not whole macroblocks the rows and columns that round the picture up are
// no part of it. The decoded pictures are ffmpeg's and h264dec's, which
// CheckDecoders shows equal to the reconstruction kept by the encode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "jvtlib/encoder.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Clip;
using encodetest::EncodeResult;

struct PsnrCase {
  const char *name;
  int width, height, frames;
  std::vector<std::string> options;
};

void PrintTo(const PsnrCase &c, std::ostream *os) { *os << c.name; }

// PSNR of n samples of plane a against plane b; 999 for identical planes,
// as the encoder reports them.
double PlanePsnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sse == 0 ? 999.0 : 10.0 * std::log10(double(n) * 65025.0 / sse);
}

class ReportedPsnr : public ::testing::TestWithParam<PsnrCase> {};

TEST_P(ReportedPsnr, IsThatOfTheDecodedStream) {
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const PsnrCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(c.width, c.height, c.frames);
  int status = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, c.options, clip.frames, &status);
  ASSERT_NE(h, nullptr) << status;
  // The encoder's figures of every picture, in coding order.
  std::vector<std::vector<double>> reported;
  std::vector<double> average(3);
  const EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *handle) {
    double last[3];
    ASSERT_EQ(JVTLibCompGetPsnr(handle, last, average.data()), 0);
    reported.push_back({last[0], last[1], last[2]});
  });
  ASSERT_EQ(r.status, 0) << c.name;
  ASSERT_EQ(r.pictures, clip.frames) << c.name;
  encodetest::CheckDecoders(clip, r, std::string("psnr_") + c.name);
  ASSERT_EQ(r.recon.size(), clip.i420.size());
  ASSERT_EQ(reported.size(), r.pocs.size());
  // Display order: coding order sorted by POC.
  std::vector<size_t> order(r.pocs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return r.pocs[a] < r.pocs[b]; });
  const size_t lumaBytes = size_t(c.width) * c.height, chromaBytes = size_t(c.width / 2) * (c.height / 2);
  std::vector<double> sums(3, 0.0);
  for (int p = 0; p < clip.frames; ++p) {
    const uint8_t *decoded = r.recon.data() + size_t(p) * clip.PictureBytes();
    const uint8_t *source = clip.i420.data() + size_t(p) * clip.PictureBytes();
    const size_t cr = lumaBytes + chromaBytes;
    const double want[3] = {PlanePsnr(decoded, source, lumaBytes),
                            PlanePsnr(decoded + lumaBytes, source + lumaBytes, chromaBytes),
                            PlanePsnr(decoded + cr, source + cr, chromaBytes)};
    for (int k = 0; k < 3; ++k) {
      // The encoder rounds each figure to 1/1024.
      EXPECT_NEAR(reported[order[size_t(p)]][size_t(k)], want[k], 1.0 / 1024)
          << c.name << ": picture " << p << ", component " << k;
      sums[size_t(k)] += reported[order[size_t(p)]][size_t(k)];
    }
  }
  // The average is over the same figures (its running sums are rounded to
  // 1/1024 at every step).
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(average[size_t(k)], sums[size_t(k)] / clip.frames, 1.0 / 1024) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReportedPsnr,
    ::testing::Values(PsnrCase{"size_2x2", 2, 2, 4, {"-08", "30"}},
                      PsnrCase{"size_18x18_b", 18, 18, 5, {"-08", "34", "-06", "1"}},
                      PsnrCase{"size_90x68_cabac", 90, 68, 4, {"-08", "28", "-37", "1"}},
                      PsnrCase{"size_176x144_whole_macroblocks", 176, 144, 3, {"-08", "32"}}),
    [](const ::testing::TestParamInfo<PsnrCase> &info) { return std::string(info.param.name); });

}  // namespace
