// Cost records, sums of squares and the intra mode availability tables.
#include <gtest/gtest.h>

#include "codec/motion/intra_mode_availability.h"
#include "codec/motion/rd_cost.h"
#include "tests/common/twin.h"

TEST(RdCost, FormingComparingAndAdding) {
  struct Case {
    uint32_t rate, distortion;
    double lambda;
    uint32_t cost;
  } cases[] = {{7, 10, 0.5, 13}, {3, 0, 2.5, 7}, {99, 5, 0.0, 5}, {3, 1, 0.999, 3},
               {1, 0xFFFFFFFFu, 2.0, 1}};  // J wraps modulo 2^32
  for (const Case &c : cases) {
    // The cost is distortion + rate * lambda with the fraction cut off, not rounded: 10 + 7 * 0.5
    // = 13.5 gives 13, and 1 + 3 * 0.999 = 3.997 gives 3. In the last case 4294967295 + 2 =
    // 4294967297 leaves 1.
    const RdCost r = MakeRdCost(c.rate, c.distortion, c.lambda);
    EXPECT_EQ(r.cost, c.cost);
    EXPECT_EQ(r.rate, c.rate);
    EXPECT_EQ(r.distortion, c.distortion);
    EXPECT_EQ(r.lambda, c.lambda);
  }
  const RdCost a = MakeRdCost(1, 10, 1.0), b = MakeRdCost(2, 9, 1.0);
  EXPECT_FALSE(RdCostIsLower(a, b));  // equal J: keep b
  EXPECT_FALSE(RdCostIsLower(b, a));
  // A signed comparison would read 0x80000000 as negative and rank it below the 11 of a.
  const RdCost big = MakeRdCost(0, 0x80000000u, 0.0);
  EXPECT_TRUE(RdCostIsLower(a, big));  // unsigned comparison
  // The sum keeps the lambda of the first record and adds the two finished costs, 11 and 3 + 2 * 7
  // = 17. Recomputing the cost from the summed rate and distortion would give 13 + 3 * 1 = 16
  // instead of 28.
  const RdCost s = AddRdCosts(a, MakeRdCost(2, 3, 7.0));
  EXPECT_EQ(s.rate, 3u);
  EXPECT_EQ(s.distortion, 13u);
  EXPECT_EQ(s.cost, 11u + 17u);
  EXPECT_EQ(s.lambda, 1.0);
}

TEST(RdCost, SumsOfSquares) {
  twin::Rng rng(3);
  int16_t a[256], b[256];
  twin::Fill(rng, twin::Pattern::kRandom, a, 256, -510, 510);
  twin::Fill(rng, twin::Pattern::kRandom, b, 256, -510, 510);
  uint32_t sa = 0, sd = 0, ca = 0, cd = 0;
  for (int i = 0; i < 256; ++i) {
    sa += a[i] * a[i];
    sd += (a[i] - b[i]) * (a[i] - b[i]);
    // The chroma sums cover just the first 128 entries, half of the luma count.
    if (i < 128) {
      ca += a[i] * a[i];
      cd += (a[i] - b[i]) * (a[i] - b[i]);
    }
  }
  EXPECT_EQ(SumSquaresLuma(a), sa);
  EXPECT_EQ(SumSquaresChroma(a), ca);
  EXPECT_EQ(SsdLuma(a, b), sd);
  EXPECT_EQ(SsdChroma(a, b), cd);
  for (int16_t &v : a) v = 510;
  EXPECT_EQ(SumSquaresLuma(a), 66585600u);
  int16_t x[128] = {}, y[128] = {};
  x[0] = 32767;
  y[0] = -1;  // the difference wraps to -32768
  EXPECT_EQ(SsdChroma(x, y), 32768u * 32768u);
}

TEST(IntraModeAvailability, TruthTables) {
  // Every combination of the three flags (value 2 stands for "non-zero").
  for (uint32_t top : {0u, 2u})
    for (uint32_t left : {0u, 1u})
      for (uint32_t topLeft : {0u, 1u}) {
        // Mode 0 hands back the flag itself, so a top of 2 comes out as 2, while mode 3 gives
        // exactly 1. The result is to be tested for non-zero, not compared with 1.
        EXPECT_EQ(IsIntra16x16ModeAvailable(0, top, left, topLeft), top);
        EXPECT_EQ(IsIntra16x16ModeAvailable(1, top, left, topLeft), left);
        EXPECT_EQ(IsIntra16x16ModeAvailable(2, top, left, topLeft), 1u);
        EXPECT_EQ(IsIntra16x16ModeAvailable(3, top, left, topLeft), top && left && topLeft ? 1u : 0u);
        for (uint32_t mode = 4; mode < 256; mode += 50) EXPECT_EQ(IsIntra16x16ModeAvailable(mode, top, left, topLeft), 0u);
      }
  for (int bits = 0; bits < 16; ++bits) {
    const uint8_t n[4] = {static_cast<uint8_t>(bits & 1), static_cast<uint8_t>(bits >> 1 & 1),
                          static_cast<uint8_t>(bits >> 2 & 1), static_cast<uint8_t>(bits >> 3 & 1)};
    // n[0] is left, n[1] top, and modes 4 to 6 need n[3] as well; n[2] takes both values but
    // changes no expected result.
    const uint32_t left = n[0], top = n[1], all = n[0] && n[1] && n[3];
    const uint32_t want[9] = {top, left, 1, top, all, all, all, top, left};
    for (uint8_t mode = 0; mode < 9; ++mode) EXPECT_EQ(IsIntra4x4ModeAvailable(mode, n), want[mode]) << int(mode);
    for (int mode = 9; mode < 256; mode += 31) EXPECT_EQ(IsIntra4x4ModeAvailable(static_cast<uint8_t>(mode), n), 0u);
  }
}
