// Source pre-filters: the pipelined sweep against a plain filter that runs
// one pass at a time with its own buffers, the schedule rules, flat planes,
// and the edge-preserving nature of the diffusion.
#include <gtest/gtest.h>

#include <vector>

#include "codec/ratecontrol/prefilter.h"
#include "jvtlib/params.h"
#include "tests/common/twin.h"

namespace {

// Rows are 16 bytes longer than the picture is wide, so a write past the width lands in bytes the
// tests can check.
constexpr uint32_t kW = 48, kH = 32, kRowBytes = 64;

// One pass over the whole plane into a separate output: conductance of rows
// 1..h, then every row, with the edge rows taking the nearest computed
// conductance and pixel rows.
std::vector<uint8_t> PlainPass(const std::vector<uint8_t> &in, uint32_t stride, bool diffuse, uint16_t strength) {
  // Row 30 is the last one with a neighbour on both sides. Conductances exist for rows 1 to 30
  // only, and rows 0 and 31 of g are never read.
  const uint32_t h = kH - 2;
  std::vector<uint16_t> g(size_t(kW) * kH);
  for (uint32_t r = 1; r <= h; ++r) {
    if (diffuse)
      ComputeConductanceRow(&in[(r - 1) * stride], &in[r * stride], &in[(r + 1) * stride], &g[r * kW], kW);
    else
      FillConductanceRow(strength, &g[r * kW], kW);
  }
  // Each pass reads the untouched input and writes a copy. Filtering in place would feed already
  // filtered rows into the next row's window.
  std::vector<uint8_t> out = in;  // bytes past the width stay
  // The arithmetic is signed because row 0 asks for row -1, which would wrap to a huge index in
  // unsigned arithmetic.
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); };
  for (uint32_t r = 0; r < kH; ++r) {
    const uint16_t *gr[3];
    const uint8_t *pr[3];
    for (int k = 0; k < 3; ++k) {
      // Conductance rows clamp to 1..30 but pixel rows to 0..31. Row 0 therefore uses conductance
      // rows 1, 1, 1 with pixel rows 0, 0, 1, and row 31 uses 30, 30, 30 with 30, 31, 31.
      gr[k] = &g[clamp(int64_t(r) - 1 + k, 1, h) * kW];
      pr[k] = &in[clamp(int64_t(r) - 1 + k, 0, kH - 1) * stride];
    }
    DiffuseRowKernel(gr, pr, &out[r * stride], kW);
  }
  return out;
}

struct FilterFixture {
  DiffusionFilter filter{};
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed set-up
  // is only recorded here.
  FilterFixture() { EXPECT_EQ(DiffusionFilter::Init(&filter, kRowBytes, kH), 0); }
  ~FilterFixture() { DiffusionFilter::Release(&filter); }
};

TEST(Prefilter, PipelinedSweepEqualsOnePassAtATime) {
  FilterFixture f;
  twin::Rng rng(7);
  for (uint32_t passes = 1; passes <= 12; ++passes) {
    // Each pass count is tried with no blur, half blur and as much blur as the schedule holds.
    // Twelve passes give 0, 6 and 10 blur passes, hence 12, 6 and 2 diffusion passes.
    for (uint32_t blur : {0u, passes / 2, passes < 10 ? passes : 10u}) {
      SCOPED_TRACE(testing::Message() << passes << " passes, " << blur << " blur");
      const uint32_t diffusion = passes - blur;
      std::vector<uint8_t> plane(size_t(kRowBytes) * kH);
      for (auto &v : plane) v = uint8_t(rng.Next());
      // Blocks of one value too, so that conductances differ.
      for (uint32_t r = 8; r < 20; ++r)
        for (uint32_t x = 10; x < 30; ++x) plane[r * kRowBytes + x] = 40;
      // Eleven entries leave room for ten strengths and the 0 that ends the schedule. The
      // strengths run from 10 to 1810, inside the accepted 10 to 2048, so none of them cuts the
      // schedule short.
      std::vector<uint16_t> schedule(11, 0);
      for (uint32_t i = 0; i < blur; ++i) schedule[i] = uint16_t(10 + 200 * i);
      std::vector<uint8_t> expect = plane;
      // Diffusion passes come first and the blur passes follow, so the schedule is indexed from
      // the first blur pass.
      for (uint32_t p = 0; p < passes; ++p)
        expect = PlainPass(expect, kRowBytes, p < diffusion, p < diffusion ? 0 : schedule[p - diffusion]);
      DiffuseAndBlurPlane(&f.filter, plane.data(), kW, kH, kRowBytes, uint8_t(diffusion), schedule.data());
      for (uint32_t r = 0; r < kH; ++r)
        ASSERT_TRUE(twin::SameBytes(&plane[r * kRowBytes], &expect[r * kRowBytes], kW)) << "row " << r;
      // The bytes past the width stay.
      for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t x = kW; x < kRowBytes; ++x) ASSERT_EQ(plane[r * kRowBytes + x], expect[r * kRowBytes + x]);
    }
  }
}

TEST(Prefilter, FlatPlaneStaysFlat) {
  FilterFixture f;
  for (uint8_t value : {uint8_t(0), uint8_t(77), uint8_t(255)}) {
    std::vector<uint8_t> plane(size_t(kRowBytes) * kH, value);
    // Eight passes run in all, five of diffusion and three of blur. The check then covers whole
    // rows, including the bytes past the width.
    const uint16_t schedule[] = {2048, 2048, 2048, 0};
    DiffuseAndBlurPlane(&f.filter, plane.data(), kW, kH, kRowBytes, 5, schedule);
    for (uint8_t v : plane) ASSERT_EQ(v, value);
  }
}

TEST(Prefilter, ScheduleRules) {
  FilterFixture f;
  twin::Rng rng(3);
  std::vector<uint8_t> plane(size_t(kRowBytes) * kH);
  for (auto &v : plane) v = uint8_t(rng.Next());
  {
    SCOPED_TRACE("no diffusion and a strength below 10: unchanged");
    std::vector<uint8_t> copy = plane;
    // The 9 ends the schedule at its first entry, so the valid 2048 behind it is never applied.
    const uint16_t schedule[] = {9, 2048, 0};
    DiffuseAndBlurPlane(&f.filter, copy.data(), kW, kH, kRowBytes, 0, schedule);
    EXPECT_EQ(copy, plane);
  }
  {
    SCOPED_TRACE("a strength above 2048 stops the schedule");
    std::vector<uint8_t> one = plane, two = plane;
    // Only the first 100 takes effect. The 5000 is neither applied nor lowered to 2048, and the
    // 100 after it is not reached.
    const uint16_t a[] = {100, 5000, 100, 0};
    const uint16_t b[] = {100, 0};
    DiffuseAndBlurPlane(&f.filter, one.data(), kW, kH, kRowBytes, 0, a);
    DiffuseAndBlurPlane(&f.filter, two.data(), kW, kH, kRowBytes, 0, b);
    EXPECT_EQ(one, two);
  }
  {
    SCOPED_TRACE("one diffusion pass is the first pass of a longer run");
    std::vector<uint8_t> single = plane;
    DiffuseAndBlurPlane(&f.filter, single.data(), kW, kH, kRowBytes, 1, nullptr);
    EXPECT_EQ(single, PlainPass(plane, kRowBytes, true, 0));
  }
}

TEST(Prefilter, DiffusionKeepsAnIsolatedSampleBetterThanBlur) {
  FilterFixture f;
  std::vector<uint8_t> plane(size_t(kRowBytes) * kH, 50);
  plane[16 * kRowBytes + 20] = 250;
  std::vector<uint8_t> diffused = plane, blurred = plane;
  DiffuseAndBlurPlane(&f.filter, diffused.data(), kW, kH, kRowBytes, 1, nullptr);
  // At strength 2048 the nine window weights sum to 18432. The centre gets the remaining 14336 on
  // top of its own 2048, which makes 16384 of 32768, so the result is 250 / 2 + 50 / 2 = 150.
  const uint16_t schedule[] = {2048, 0};
  DiffuseAndBlurPlane(&f.filter, blurred.data(), kW, kH, kRowBytes, 0, schedule);
  EXPECT_LT(blurred[16 * kRowBytes + 20], diffused[16 * kRowBytes + 20]);
  EXPECT_EQ(blurred[16 * kRowBytes + 20], 150);  // centre weight one half, eight neighbours 1/16 each
}

TEST(Prefilter, SettingsByPass) {
  jvtLibParams p{};
  p.diffusionFilter = 2;
  p.blurFilterIterations = 3;
  p.blurFilterStrength = 500;
  std::vector<PreprocessSettings> entries(2);
  PreprocessSettingsRecord record{2, entries.data()};
  PreprocessSettings s{};
  // Without a record the settings come straight from the parameters.
  GetFramePreprocessSettings(nullptr, -1, &p, 7, &s);
  EXPECT_EQ(s.diffusionIterations, 2);
  EXPECT_EQ(s.blurStrength, 500);
  // The initial pass also stores its settings in the frame's entry, where the later passes find
  // them.
  GetFramePreprocessSettings(&record, kPassTypeInitial, &p, 1, &s);
  EXPECT_EQ(entries[1].blurStrength, 500);
  entries[1].blurStrength = 900;  // the automatic strength of the initial pass
  // With the parameter cleared, a 2 in the next result can only come from the record.
  p.diffusionFilter = 0;
  GetFramePreprocessSettings(&record, 10, &p, 1, &s);
  EXPECT_EQ(s.diffusionIterations, 2);  // recorded
  EXPECT_EQ(s.blurStrength, 0);         // no blurring between the initial and the DPB pass
  GetFramePreprocessSettings(&record, kPassTypeDpb, &p, 1, &s);
  EXPECT_EQ(s.blurStrength, 900);
  EXPECT_EQ(entries[1].blurStrength, 900);
  // The record holds entries 0 and 1, so frame 2 falls back to the parameters, where diffusion is
  // now 0 and the strength still 500.
  GetFramePreprocessSettings(&record, kPassTypeDpb, &p, 2, &s);  // past the record
  EXPECT_EQ(s.diffusionIterations, 0);
  EXPECT_EQ(s.blurStrength, 500);
}

// The row kernel against the window formula, sample by sample: the pulls
// of the clipped 3 x 3 window, each rounded to a multiple of 256.
TEST(Prefilter, RowKernelIsTheWindowFormula) {
  twin::Rng rng(11);
  // Width 1 clips the window on both sides at once and width 2 on one side of each sample. Width
  // 17 leaves a remainder for a kernel that works in blocks of 8 or 16.
  for (uint32_t width : {1u, 2u, 3u, 17u, 64u}) {
    std::vector<uint16_t> g[3];
    std::vector<uint8_t> p[3];
    for (int k = 0; k < 3; ++k) {
      g[k].resize(width);
      p[k].resize(width);
      for (uint32_t x = 0; x < width; ++x) {
        // With weights of at most 2048 the window sums to no more than 18432, so the centre's
        // share of 32768 stays positive.
        g[k][x] = uint16_t(rng.Range(10, 2048));
        p[k][x] = uint8_t(rng.Next());
      }
    }
    const uint16_t *gr[3] = {g[0].data(), g[1].data(), g[2].data()};
    const uint8_t *pr[3] = {p[0].data(), p[1].data(), p[2].data()};
    std::vector<uint8_t> out(width);
    DiffuseRowKernel(gr, pr, out.data(), width);
    for (uint32_t x = 0; x < width; ++x) {
      int32_t pulls = 0, sum = 0;
      for (int k = 0; k < 3; ++k)
        for (int64_t i = int64_t(x) - 1; i <= int64_t(x) + 1; ++i) {
          if (i < 0 || i >= int64_t(width)) continue;
          // Each product is rounded on its own before the sum: 10 x 77 = 770 becomes 768. Rounding
          // the total instead could give other samples.
          pulls += (g[k][i] * p[k][i] + 128) / 256 * 256;
          sum += g[k][i];
        }
      // The centre sample takes the weight the window leaves, including that of clipped
      // neighbours, so the weights total 32768. Ten rounded terms are off by at most 128 each,
      // 1280 together, far below the 16384 of half a step, which is why flat areas keep their
      // value.
      const int32_t expect = (pulls + ((32768 - sum) * p[1][x] + 128) / 256 * 256 + 16384) >> 15;
      ASSERT_EQ(out[x], expect) << width << " " << x;
    }
  }
}

// The listed entries are 16384 / (8 + k) rounded down: k = 1 gives 1820 and k = 1535 gives 10.
// They span the same 10 to 2048 as the blur strengths.
TEST(Prefilter, ReciprocalTable) {
  const std::pair<int, int> entries[] = {{0, 2048}, {1, 1820}, {2, 1638}, {3, 1489}, {4, 1365}, {1535, 10}};
  for (auto [k, v] : entries) EXPECT_EQ(kDiffusionReciprocalTable[k], v) << k;
}

}  // namespace
