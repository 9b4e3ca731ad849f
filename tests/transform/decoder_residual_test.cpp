// The decoder's residual routines against a scalar model of the standard's
// scaling and inverse transforms, on random levels (small, large and
// extreme), every QP, flat and weighted lists, both scans, both SIMD levels.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/transform/transform.h"
#include "tests/common/twin.h"
#include "tests/transform/support/residual_model.h"

namespace {

using twin::Rng;

// A level whose size is drawn from a wide spread so that large and extreme
// values appear besides the common small ones.
int RandomLevel(Rng &rng) {
  // Five of the eight draws fall through to the default range of -8 to 8, so small levels
  // dominate.
  switch (rng.Range(0, 7)) {
    case 0: return 0;
    case 1: return rng.Range(-2047, 2047);
    // Integer division makes this -512 to 511, a narrower spread than the case above.
    case 2: return rng.Range(-32768 / 64, 32767 / 64);
    default: return rng.Range(-8, 8);
  }
}

struct Case {
  int qp;
  bool weighted;
  bool field;
};

// Weights of a 4x4 or 8x8 list (raster), 16 everywhere when flat.
void RandomWeights(Rng &rng, bool weighted, int *w, int n) {
  // Each weight draws its own lower bound (1 or 4) and upper bound (64 or 255). No weight is zero,
  // and each fits the uint8_t lists built from them later.
  for (int i = 0; i < n; ++i) w[i] = weighted ? rng.Range(rng.Bit() ? 4 : 1, rng.Bit() ? 64 : 255) : 16;
}

// The parameter is the SIMD level: 0 calls the portable routines, 1 the SSE2 ones. It is also
// added to each seed, so the two runs use different random data.
class ResidualAllQp : public ::testing::TestWithParam<int> {};

TEST_P(ResidualAllQp, Luma4x4EqualsModel) {
  const int simd = GetParam();
  twin::SimdLevelScope scope(simd);
  Rng rng(1234 + simd);
  int checked = 0;
  for (int iter = 0; iter < 600; ++iter) {
    // QP steps every iteration, weighting flips every 52 and the scan every 104, so 208 iterations
    // cover each combination once. Iteration 157 gives QP 1, weighted, field scan.
    const Case c{iter % 52, (iter / 52) % 2 == 1, (iter / 104) % 2 == 1};
    const uint32_t cbp = rng.Range(1, 15);
    int w[16];
    RandomWeights(rng, c.weighted, w, 16);
    alignas(16) int16_t levels[256];
    int raw[16][16];
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k) {
        // Levels are stored in scan order, as int for the model and as int16_t for the routine.
        // Blocks outside cbp get levels too, so the routine must go by cbp and not by the data.
        raw[b][k] = rng.Range(0, 3) == 0 ? RandomLevel(rng) : 0;
        levels[16 * b + k] = static_cast<int16_t>(raw[b][k]);
      }
    uint8_t ws[16];
    // The model reads the weights in raster order, while the routine wants them in the order of
    // the chosen scan.
    model::WeightsInScan(w, c.field, 16, ws);
    alignas(16) int16_t residual[256];
    // A nonzero fill makes any sample the routine fails to write show up, above all in uncoded
    // blocks, which must become zero.
    std::memset(residual, 0x55, sizeof(residual));
    if (simd)
      CalculateResidualLuma4x4Levels_SSE2(levels, cbp, static_cast<uint8_t>(c.qp), c.weighted, c.field, residual, ws);
    else
      CalculateResidualLuma4x4Levels(levels, cbp, static_cast<uint8_t>(c.qp), c.weighted, c.field, 0, residual, ws);
    for (int b = 0; b < 16; ++b) {
      // Blocks are numbered in 2x2 groups inside each 8x8 quadrant, so the bits of b interleave x
      // and y. Block 6 gives bx 8 and by 4.
      const int bx = 4 * ((b & 1) | ((b >> 1) & 2)), by = 4 * (((b >> 1) & 1) | ((b >> 2) & 2));
      int r[16] = {};
      bool ok = true;
      // One cbp bit covers four 4x4 blocks. For a clear bit the model is not run, ok stays true
      // and the block is compared with zeros.
      if ((cbp >> (b >> 2)) & 1) ok = model::Residual4x4(raw[b], c.field, w, c.qp, nullptr, r);
      // A false return means the model offers no result for these levels, so the block is neither
      // compared nor counted.
      if (!ok) continue;
      ++checked;
      for (int k = 0; k < 16; ++k)
        ASSERT_EQ(residual[16 * (by + k / 4) + bx + k % 4], r[k])
            << "qp " << c.qp << " weighted " << c.weighted << " field " << c.field << " block " << b;
    }
  }
  // Of 9600 blocks more than 5000 must have been compared, so that skipping cannot turn the test
  // into an empty pass.
  EXPECT_GT(checked, 5000);
}

TEST_P(ResidualAllQp, Luma8x8EqualsModel) {
  const int simd = GetParam();
  twin::SimdLevelScope scope(simd);
  Rng rng(99 + simd);
  int checked = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const Case c{iter % 52, (iter / 52) % 2 == 1, (iter / 104) % 2 == 1};
    const uint32_t cbp = rng.Range(1, 15);
    int w[64];
    RandomWeights(rng, c.weighted, w, 64);
    alignas(16) int16_t levels[256];
    int raw[4][64];
    for (int b = 0; b < 4; ++b)
      for (int k = 0; k < 64; ++k) {
        // The division truncates toward zero: the common range -8 to 8 shrinks to -2 to 2, and
        // many drawn levels become 0.
        raw[b][k] = rng.Range(0, 5) == 0 ? RandomLevel(rng) / 4 : 0;
        levels[64 * b + k] = static_cast<int16_t>(raw[b][k]);
      }
    uint8_t ws[64];
    model::WeightsInScan(w, c.field, 64, ws);
    // Stale values in the buffer: a quadrant without levels must come out zero.
    alignas(16) int16_t residual[256];
    std::memset(residual, 0x5A, sizeof(residual));
    if (simd)
      CalculateResidualLuma8x8Levels_SSE2(levels, cbp, static_cast<uint8_t>(c.qp), c.weighted, c.field, residual, ws);
    else
      CalculateResidualLuma8x8Levels(levels, cbp, static_cast<uint8_t>(c.qp), c.weighted, c.field, residual, ws);
    for (int b = 0; b < 4; ++b) {
      int r[64] = {};
      // The model runs only for a coded quadrant. An uncoded one short-circuits past the skip and
      // is compared with the zeros in r.
      if ((cbp >> b) & 1 && !model::Residual8x8(raw[b], c.field, w, c.qp, r)) continue;
      ++checked;
      for (int k = 0; k < 64; ++k)
        ASSERT_EQ(residual[16 * (8 * (b >> 1) + k / 8) + 8 * (b & 1) + k % 8], r[k])
            << "qp " << c.qp << " weighted " << c.weighted << " field " << c.field << " block " << b;
    }
  }
  EXPECT_GT(checked, 400);
}

TEST_P(ResidualAllQp, Intra16x16EqualsModel) {
  const int simd = GetParam();
  twin::SimdLevelScope scope(simd);
  Rng rng(7 + simd);
  int checked = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const Case c{iter % 52, (iter / 52) % 2 == 1, (iter / 104) % 2 == 1};
    const bool coded = rng.Bit();
    int w[16];
    RandomWeights(rng, c.weighted, w, 16);
    alignas(16) int16_t dcLevels[16];
    alignas(16) int16_t ac[256] = {};
    int rawDc[16], rawAc[16][16] = {};
    for (int k = 0; k < 16; ++k) {
      rawDc[k] = rng.Range(0, 2) == 0 ? RandomLevel(rng) : 0;
      dcLevels[k] = static_cast<int16_t>(rawDc[k]);
    }
    if (coded)
      for (int b = 0; b < 16; ++b)
        for (int k = 1; k < 16; ++k) {
          rawAc[b][k] = rng.Range(0, 3) == 0 ? RandomLevel(rng) : 0;
          ac[16 * b + k] = static_cast<int16_t>(rawAc[b][k]);
        }
    uint8_t ws[16];
    model::WeightsInScan(w, c.field, 16, ws);
    LumaCbpMasks masks;
    MakeLumaCbpMasks(coded ? 15 : 0, &masks);
    alignas(16) int16_t residual[256];
    const PackedQp qp = MakePackedQp(c.qp);
    if (simd)
      (c.field ? ReconLumaIntra16x16Residual_Field_SSE2 : ReconLumaIntra16x16Residual_Frame_SSE2)(
          residual, dcLevels, ac, &masks, qp, c.weighted, ws);
    else
      (c.field ? ReconLumaIntra16x16Residual_Field : ReconLumaIntra16x16Residual_Frame)(residual, dcLevels, ac,
                                                                                        &masks, qp, c.weighted, ws);
    int dcY[4][4];
    // All sixteen blocks take their DC from this one transform, so a rejected DC skips the whole
    // macroblock.
    if (!model::LumaDc(rawDc, c.field, w[0], c.qp, dcY)) continue;
    for (int b = 0; b < 16; ++b) {
      // Here bx and by count blocks, not samples, because they also index dcY, which is laid out
      // by position.
      const int bx = (b & 1) | ((b >> 1) & 2), by = ((b >> 1) & 1) | ((b >> 2) & 2);
      int r[16];
      if (!model::Residual4x4(rawAc[b], c.field, w, c.qp, &dcY[by][bx], r)) continue;
      ++checked;
      for (int k = 0; k < 16; ++k)
        ASSERT_EQ(residual[16 * (4 * by + k / 4) + 4 * bx + k % 4], r[k])
            << "qp " << c.qp << " weighted " << c.weighted << " field " << c.field << " block " << b;
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST_P(ResidualAllQp, ChromaEqualsModel) {
  const int simd = GetParam();
  twin::SimdLevelScope scope(simd);
  Rng rng(55 + simd);
  int checked = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const Case c{iter % 52, (iter / 52) % 2 == 1, (iter / 104) % 2 == 1};
    // Cb sweeps every QP while Cr gets a random one, so using one component's QP for the other
    // would be noticed.
    const int qpc[2] = {c.qp, rng.Range(0, 51)};
    const uint32_t cbpChroma = rng.Range(1, 2);
    int w[2][16];
    RandomWeights(rng, c.weighted, w[0], 16);
    RandomWeights(rng, c.weighted, w[1], 16);
    alignas(16) int16_t acL[2][64] = {};
    alignas(16) int16_t dc[8];
    int rawDc[2][4], rawAc[2][4][16] = {};
    for (int comp = 0; comp < 2; ++comp) {
      for (int k = 0; k < 4; ++k) {
        rawDc[comp][k] = rng.Range(0, 1) ? RandomLevel(rng) : 0;
        dc[4 * comp + k] = static_cast<int16_t>(rawDc[comp][k]);
      }
      // With cbpChroma 1 only the DC is coded, and the AC arrays stay zero for both the routine
      // and the model.
      if (cbpChroma == 2)
        for (int b = 0; b < 4; ++b)
          for (int k = 1; k < 16; ++k) {
            rawAc[comp][b][k] = rng.Range(0, 3) == 0 ? RandomLevel(rng) : 0;
            acL[comp][16 * b + k] = static_cast<int16_t>(rawAc[comp][b][k]);
          }
    }
    uint8_t ws[2][16];
    model::WeightsInScan(w[0], c.field, 16, ws[0]);
    model::WeightsInScan(w[1], c.field, 16, ws[1]);
    alignas(16) int16_t out[128];
    const PackedQp qpCb = MakePackedQp(qpc[0]), qpCr = MakePackedQp(qpc[1]);
    if (c.field)
      (simd ? ReconChromaResidual_Field_SSE2 : ReconChromaResidual_Field)(acL[0], acL[1], dc, cbpChroma, qpCb, qpCr,
                                                                         c.weighted, out, ws[0], ws[1]);
    else
      (simd ? ReconChromaResidual_Frame_SSE2 : ReconChromaResidual_Frame)(acL[0], acL[1], dc, cbpChroma, qpCb, qpCr,
                                                                         c.weighted, out, ws[0], ws[1]);
    for (int comp = 0; comp < 2; ++comp) {
      int dcC[4];
      if (!model::ChromaDc(rawDc[comp], w[comp][0], qpc[comp], dcC)) continue;
      for (int b = 0; b < 4; ++b) {
        int r[16];
        if (!model::Residual4x4(rawAc[comp][b], c.field, w[comp], qpc[comp], &dcC[b], r)) continue;
        ++checked;
        for (int k = 0; k < 16; ++k) {
          // The output interleaves Cb and Cr in rows of 16 values. Component 1, block 3, k 5 is x
          // 5, y 5, which is out[91].
          const int x = 4 * (b & 1) + k % 4, y = 4 * (b >> 1) + k / 4;
          ASSERT_EQ(out[16 * y + 2 * x + comp], r[k]) << "qp " << qpc[comp] << " weighted " << c.weighted
                                                      << " field " << c.field << " comp " << comp << " block " << b;
        }
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

INSTANTIATE_TEST_SUITE_P(BothSimdLevels, ResidualAllQp, ::testing::Values(0, 1));

// The worked values of the decoder residual routines.
TEST(DecoderResidual, WorkedValues) {
  twin::SimdLevelScope scope(0);
  alignas(16) int16_t levels[256] = {};
  alignas(16) int16_t residual[256];
  // A lone DC level 5 at QP 28, flat: every sample of block 0 is 20.
  levels[0] = 5;
  // The DC scales to 5 x 256 = 1280 at this QP, and the final rounding gives (1280 + 32) >> 6 =
  // 20.
  CalculateResidualLuma4x4Levels(levels, 1, 28, 0, 0, 0, residual);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(residual[16 * y + x], 20);
  EXPECT_EQ(residual[4], 0);
  // CodedBlockPatternLuma 0 gives zeros.
  CalculateResidualLuma4x4Levels(levels, 0, 28, 0, 0, 0, residual);
  // The level 5 is still in place and the buffer still holds the 20s, so the zeros must come from
  // the call itself.
  for (int v : residual) EXPECT_EQ(v, 0);
  // 8x8: DC level 4 in block 0 at QP 24 gives 5 in block 0 only.
  std::memset(levels, 0, sizeof(levels));
  levels[0] = 4;
  levels[64] = 9;  // block 1, not coded
  // Scaling gives (4 x 320 + 2) >> 2 = 320, then (320 + 32) >> 6 = 5. The 9 in block 1 must have
  // no effect.
  CalculateResidualLuma8x8Levels(levels, 1, 24, 0, 0, residual);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(residual[16 * y + x], (x < 8 && y < 8) ? 5 : 0);
  // Intra16x16 at QP 3, DC level 4681: dcY 16384, every sample 256.
  alignas(16) int16_t dc[16] = {4681};
  alignas(16) int16_t ac[256] = {};
  LumaCbpMasks masks;
  MakeLumaCbpMasks(0, &masks);
  // The DC spreads to all blocks: (4681 x 224 + 32) >> 6 = 16384, then (16384 + 32) >> 6 = 256.
  // The zero masks switch off only the AC part. A null weight list goes with weighted 0.
  ReconLumaIntra16x16Residual_Frame(residual, dc, ac, &masks, MakePackedQp(3), 0, nullptr);
  for (int v : residual) EXPECT_EQ(v, 256);
  // Chroma DC only at QPc 39, Cb DC (1, 0, 0, 0): every Cb value 7, Cr 0.
  alignas(16) int16_t cdc[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  alignas(16) int16_t cac[64] = {};
  alignas(16) int16_t out[128];
  // The same zero array serves as AC for both components. The Cb DC becomes ((1 x 224) << 6) >> 5
  // = 448, and (448 + 32) >> 6 = 7.
  ReconChromaResidual_Frame(cac, cac, cdc, 1, MakePackedQp(39), MakePackedQp(39), 0, out, nullptr, nullptr);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(out[i], (i & 1) ? 0 : 7);
}

}  // namespace
