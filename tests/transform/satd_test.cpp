// The SATD kernels against their portable forms and the worked values.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"
#include "tests/common/hadamard_model.h"
#include "tests/common/twin.h"

namespace {

using twin::Pattern;
using twin::Rng;

TEST(Satd, TwinsAgree) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int) {
    uint8_t s[16 * 8], q[16 * 8];
    twin::Fill(rng, p, s, sizeof(s));
    twin::Fill(rng, p, q, sizeof(q));
    ASSERT_EQ(Satd8x8(s, 16, q, 16), Satd8x8_SSE2(s, 16, q, 16));
    alignas(16) int16_t r[32];
    // The range is that of a difference between two 8-bit samples.
    twin::Fill(rng, p, r, 32, -255, 255);
    uint32_t a0, a1, b0, b1;
    ASSERT_EQ(SatdResidual4x4Pair(r, &a0, &a1), SatdResidual4x4Pair_SSE2(r, &b0, &b1));
    ASSERT_EQ(a0, b0);
    ASSERT_EQ(a1, b1);
  });
}

// Each 4x4 block contributes half the sum of its 16 absolute Hadamard coefficients. A lone 10
// gives 16 coefficients of 10, so 160 / 2 = 80. A constant 3 gives one coefficient of 48, so 24.
// The checkerboard also gathers into one coefficient, 16 x 255 = 4080, so 2040.
TEST(Satd, WorkedValues) {
  uint8_t s[64], q[64];
  for (int i = 0; i < 64; ++i) s[i] = q[i] = 100;
  EXPECT_EQ(Satd8x8_SSE2(s, 8, q, 8), 0);
  s[0] = 110;  // one residual value 10 in one block: 8 x 10
  EXPECT_EQ(Satd8x8_SSE2(s, 8, q, 8), 80);
  alignas(16) int16_t r[32] = {};
  // The two blocks lie side by side in rows of eight: columns 0 to 3 are the first, 4 to 7 the
  // second.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      r[8 * y + x] = 3;                                      // constant 3: 8 x 3
      r[8 * y + 4 + x] = ((x + y) & 1) ? -255 : 255;         // checkerboard: 2040
    }
  uint32_t a, b;
  EXPECT_EQ(SatdResidual4x4Pair_SSE2(r, &a, &b), 24u);
  EXPECT_EQ(a, 24u);
  EXPECT_EQ(b, 2040u);
}

using twin::ModelSatd4x4Blocks;

// The 8x8 transform with the Sylvester matrix H8 = [[H4, H4], [H4, -H4]].
uint32_t ModelSatd8x8Transform(const int32_t *d) {
  // The sign depends on the parity of the bits that i and j share: H[3][1] shares one bit and is
  // -1, H[3][3] shares two and is 1. The matrix is symmetric, so it needs no transpose below.
  int H[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) H[i][j] = (__builtin_popcount(i & j) & 1) ? -1 : 1;
  uint32_t sum = 0;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      int t = 0;
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) t += H[u][i] * d[8 * i + j] * H[v][j];
      sum += static_cast<uint32_t>(std::abs(t));
    }
  // Quarters the sum with rounding. The coefficients all have the parity of the residual total, so
  // 64 of them add up to an even number and the first halving loses nothing. A sum of 6 gives 3,
  // then (3 + 1) >> 1 = 2.
  return (sum / 2 + 1) >> 1;
}

TEST(Satd, PixelAndResidualKernelsEqualTheModel) {
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int) {
    const int misalign = rng.Range(0, 15);
    alignas(16) uint8_t sbuf[16 * 40], qbuf[16 * 40];
    twin::Fill(rng, p, sbuf, sizeof(sbuf));
    twin::Fill(rng, p, qbuf, sizeof(qbuf));
    // The source takes any offset, while the prediction moves by 0 or 16 bytes with a stride of
    // 16, so its rows stay on 16-byte boundaries.
    const uint8_t *s = sbuf + misalign, *q = qbuf + 16 * rng.Range(0, 1);
    const int sStride = 24, qStride = 16;
    int32_t d[256];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) d[16 * y + x] = s[y * sStride + x] - q[y * qStride + x];
    const uint32_t want16 = ModelSatd4x4Blocks(d, 16, 16);
    ASSERT_EQ(Satd16x16(s, sStride, q, qStride), want16);
    ASSERT_EQ(Satd16x16_SSE2(s, sStride, q, qStride), want16);
    int32_t d4[16], d8[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) d8[8 * y + x] = d[16 * y + x];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) d4[4 * y + x] = d[16 * y + x];
    ASSERT_EQ(Satd4x4(s, sStride, q, qStride), ModelSatd4x4Blocks(d4, 4, 4));
    ASSERT_EQ(Satd4x4_SSE2(s, sStride, q, qStride), ModelSatd4x4Blocks(d4, 4, 4));
    // Against two predictions at once: the second one four columns on.
    int32_t e4[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) e4[4 * y + x] = s[y * sStride + x] - q[y * qStride + x + 4];
    // Starting from zero gives the same expected values whether a kernel stores its sums or adds
    // to them.
    uint32_t pa[2] = {0, 0}, pb[2] = {0, 0};
    Satd4x4Pair(s, sStride, q, q + 4, qStride, pa);
    Satd4x4Pair_SSE2(s, sStride, q, q + 4, qStride, pb);
    ASSERT_EQ(pa[0], ModelSatd4x4Blocks(d4, 4, 4));
    ASSERT_EQ(pa[1], ModelSatd4x4Blocks(e4, 4, 4));
    ASSERT_EQ(pb[0], pa[0]);
    ASSERT_EQ(pb[1], pa[1]);
    // This measure adds up four 4x4 transforms. The same differences d8 go through a single 8x8
    // transform for want8 below, which is a different number.
    ASSERT_EQ(static_cast<uint32_t>(Satd8x8_SSE2(s, sStride, q, qStride)), ModelSatd4x4Blocks(d8, 8, 8));

    // Against the rounded average of q and a second prediction r, each
    // read at its own unaligned offset and stride.
    alignas(16) uint8_t rbuf[16 * 40];
    twin::Fill(rng, p, rbuf, sizeof(rbuf));
    const uint8_t *r = rbuf + rng.Range(0, 15);
    // This stride serves q as well as r, so rows of q now start at offsets 0, 20, 40 and leave the
    // 16-byte boundaries.
    const int rStride = 20;
    uint8_t avg[16 * 16];
    int32_t e[256], e8[64];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Halves round up, so 3 and 4 average to 4.
        avg[16 * y + x] = static_cast<uint8_t>((q[y * rStride + x] + r[y * rStride + x] + 1) >> 1);
        e[16 * y + x] = s[y * sStride + x] - avg[16 * y + x];
        if (y < 8 && x < 8) e8[8 * y + x] = e[16 * y + x];
      }
    ASSERT_EQ(SatdOfDifferences16x16_SSE2(q, r, rStride, s, sStride), ModelSatd4x4Blocks(e, 16, 16));
    {
      twin::SimdLevelScope simd(1);
      ASSERT_EQ(SatdOfDifferences16x16(q, r, rStride, s, sStride), ModelSatd4x4Blocks(e, 16, 16));
    }
    {
      // At level 0 the entry returns the largest int32_t value instead of a sum. No real result
      // comes near it: 256 coefficients of at most 4080, halved, give 522,240.
      twin::SimdLevelScope simd(0);
      ASSERT_EQ(SatdOfDifferences16x16(q, r, rStride, s, sStride), 0x7FFFFFFFu);
    }
    ASSERT_EQ(SatdOfDifferences8x8_SSE2(q, r, rStride, s, sStride), ModelSatd4x4Blocks(e8, 8, 8));

    alignas(16) int16_t strided[16 * 8];
    // Columns 8 to 15 carry neighbouring differences and not zeros, so a kernel that takes in more
    // than eight columns gets another sum.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) strided[16 * y + x] = static_cast<int16_t>(d[16 * y + x]);
    const uint32_t want8 = ModelSatd8x8Transform(d8);
    ASSERT_EQ(SatdResidual8x8(strided, 16), want8);
    ASSERT_EQ(SatdResidual8x8_SSE2(strided, 16), want8);
  });
}

TEST(Satd, TransformWorkedValues) {
  alignas(16) int16_t r[64] = {};
  r[9] = -1;  // one value: 64 coefficients of 1, S / 2 = 32, result 16
  EXPECT_EQ(SatdResidual8x8_SSE2(r, 8), 16u);
  EXPECT_EQ(SatdResidual8x8(r, 8), 16u);
  r[9] = 0;
  // Values 3, 1, 1 at (0,0), (0,1), (1,0): coefficients 5, 3, 3, 1, sixteen
  // of each, S = 192, result 48.
  int32_t d[64] = {};
  d[0] = 3;
  d[1] = 1;
  d[8] = 1;
  for (int i = 0; i < 64; ++i) r[i] = static_cast<int16_t>(d[i]);
  EXPECT_EQ(ModelSatd8x8Transform(d), 48u);
  EXPECT_EQ(SatdResidual8x8_SSE2(r, 8), 48u);
  // Full-scale alternating 16x16 differences, from source samples 255 or 0
  // against two predictions of the other extreme: above 65,535 and returned
  // whole.
  int32_t full[256];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int i = y & 3, j = x & 3;
      // This sign pattern spreads evenly over the transform: each of a block's 16 coefficients has
      // magnitude 4 x 255 = 1020. That makes 16,320 / 2 = 8160 per 4x4 block, so 130,560 for
      // sixteen blocks and 32,640 for four.
      full[16 * y + x] = (((i & 2) && (j & 2)) != ((i & 1) && (j & 1))) ? -255 : 255;
    }
  uint8_t source[256], prediction[256];
  for (int i = 0; i < 256; ++i) {
    source[i] = full[i] > 0 ? 255 : 0;
    // The complement makes each difference 255 or -255. Passing the same prediction twice leaves
    // the average equal to it.
    prediction[i] = static_cast<uint8_t>(255 - source[i]);
  }
  EXPECT_EQ(SatdOfDifferences16x16_SSE2(prediction, prediction, 16, source, 16), 130560u);
  EXPECT_EQ(SatdOfDifferences8x8_SSE2(prediction, prediction, 16, source, 16), 32640u);
}

}  // namespace
