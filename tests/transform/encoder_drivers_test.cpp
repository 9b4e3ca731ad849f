// The encoder's drivers reconstruct exactly what the decoder's routines build
// from the levels they return, at every QP and slice type and both SIMD
// levels; the quantiser worked values; the elimination rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codec/transform/transform.h"
#include "tests/common/twin.h"

namespace {

using twin::Pattern;
using twin::Rng;

class EncoderMatchesDecoder : public ::testing::TestWithParam<int> {};

TEST_P(EncoderMatchesDecoder, Luma4x4Inter) {
  twin::SimdLevelScope scope(GetParam());
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1;
    alignas(16) int16_t residual[256], recon[256], levels[256], decoded[256];
    twin::Fill(rng, p, residual, 256, -255, 255);
    const uint32_t cbp =
        TransformQuantReconInterLuma4x4(residual, MakePackedQp(qpValue), recon, levels, field, 0, nullptr);
    ASSERT_LE(cbp, 15u);
    CalculateResidualLuma4x4Levels(levels, cbp, static_cast<uint8_t>(qpValue), 0, field, 0, decoded);
    ASSERT_TRUE(twin::SameValues(recon, decoded, 256)) << "qp " << qpValue;
    // The levels-only form (the skip test's) gives the same levels.
    alignas(16) int16_t levelsOnly[256];
    TransformQuantInterLuma4x4(residual, MakePackedQp(qpValue), nullptr, levelsOnly, field, 0, nullptr);
    ASSERT_TRUE(twin::SameValues(levels, levelsOnly, 256)) << "qp " << qpValue;
  });
}

// Small residuals, around the sums below which a 4x4 block can have no level:
// each block's absolute sum drawn from 0..700 and put on one to four
// positions (one position reaches the largest coefficient). The SSE2 drivers
// give the portable drivers' levels and reconstruction at every QP.
TEST(EncoderDrivers, Luma4x4InterSmallResidualsEqualThePortableForm) {
  Rng rng(41);
  for (int iter = 0; iter < 52 * 2 * 6; ++iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1;
    alignas(16) int16_t residual[256] = {};
    for (int b = 0; b < 16; ++b) {
      const int x0 = 4 * (b & 3), y0 = 4 * (b >> 2);
      int left = rng.Range(0, 700);
      const int spots = rng.Range(1, 4);
      for (int k = 0; k < spots && left > 0; ++k) {
        const int v = k + 1 == spots ? left : rng.Range(0, left);
        const int at = 16 * (y0 + rng.Range(0, 3)) + x0 + rng.Range(0, 3);
        const int magnitude = std::abs(residual[at]) + (v > 255 ? 255 : v);
        residual[at] = int16_t((rng.Bit() ? -1 : 1) * (magnitude > 255 ? 255 : magnitude));
        left -= v > 255 ? 255 : v;
      }
    }
    alignas(16) int16_t recon[2][256], levels[2][256], levelsOnly[2][256];
    uint32_t cbp[2];
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope scope(level);
      cbp[level] = TransformQuantReconInterLuma4x4(residual, MakePackedQp(qpValue), recon[level], levels[level], field,
                                                   0, nullptr);
      TransformQuantInterLuma4x4(residual, MakePackedQp(qpValue), nullptr, levelsOnly[level], field, 0, nullptr);
    }
    ASSERT_EQ(cbp[1], cbp[0]) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(levels[1], levels[0], 256)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(recon[1], recon[0], 256)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(levelsOnly[1], levelsOnly[0], 256)) << "qp " << qpValue;
  }
}

// The same for the chroma drivers: each Cb and Cr block's absolute sum drawn
// from 0..700 on one to four positions, at every QP, intra and inter
// rounding, both scans. The SSE2 drivers give the portable drivers' AC and DC
// levels, coded block pattern and reconstruction.
TEST(EncoderDrivers, ChromaSmallResidualsEqualThePortableForm) {
  Rng rng(43);
  for (int iter = 0; iter < 52 * 2 * 10; ++iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1;
    ChromaWorkRecord rec[2] = {};
    rec[0].sliceType = static_cast<uint8_t>((iter / 104) % 10);
    rec[0].chromaQp = MakePackedQp(qpValue);
    int16_t *residual = &rec[0].residual[0][0];
    // Block b: 4x4 block b >> 1 of component b & 1 (values interleaved).
    for (int b = 0; b < 8; ++b) {
      const int x0 = 8 * ((b >> 1) & 1) + (b & 1), y0 = 4 * (b >> 2);
      int left = rng.Range(0, 700);
      const int spots = rng.Range(1, 4);
      for (int k = 0; k < spots && left > 0; ++k) {
        const int v = k + 1 == spots ? left : rng.Range(0, left);
        const int at = 16 * (y0 + rng.Range(0, 3)) + x0 + 2 * rng.Range(0, 3);
        const int magnitude = std::abs(residual[at]) + (v > 255 ? 255 : v);
        residual[at] = int16_t((rng.Bit() ? -1 : 1) * (magnitude > 255 ? 255 : magnitude));
        left -= v > 255 ? 255 : v;
      }
    }
    rec[1] = rec[0];
    ChromaWorkRecord levelsOnly[2] = {rec[0], rec[0]};
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope scope(level);
      TransformQuantReconChromaMb(rec[level], field, 0, nullptr);
      TransformQuantChromaMb(levelsOnly[level], field);
    }
    ASSERT_EQ(rec[1].codedBlockPatternChroma, rec[0].codedBlockPatternChroma) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(rec[1].dcLevels, rec[0].dcLevels, 8)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(rec[1].cbAcLevels, rec[0].cbAcLevels, 64)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(rec[1].crAcLevels, rec[0].crAcLevels, 64)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(&rec[1].recon[0][0], &rec[0].recon[0][0], 128)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(levelsOnly[1].dcLevels, levelsOnly[0].dcLevels, 8)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(levelsOnly[1].cbAcLevels, levelsOnly[0].cbAcLevels, 64)) << "qp " << qpValue;
    ASSERT_TRUE(twin::SameValues(levelsOnly[1].crAcLevels, levelsOnly[0].crAcLevels, 64)) << "qp " << qpValue;
  }
}

TEST_P(EncoderMatchesDecoder, Luma4x4Intra) {
  twin::SimdLevelScope scope(GetParam());
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1;
    const uint8_t sliceType = static_cast<uint8_t>(iter % 10);
    alignas(16) int16_t a[16], b[16], ra[16], rb[16], la[16], lb[16];
    twin::Fill(rng, p, a, 16, -255, 255);
    twin::Fill(rng, p, b, 16, -255, 255);
    const uint16_t flags =
        TransformQuantReconIntraLuma4x4Pair(a, b, MakePackedQp(qpValue), sliceType, ra, rb, la, lb, field);
    // Decode the two blocks as blocks 0 and 1 of a macroblock (pair 0).
    alignas(16) int16_t levels[256] = {};
    std::memcpy(levels, la, sizeof(la));
    std::memcpy(levels + 16, lb, sizeof(lb));
    alignas(16) int16_t decoded[256];
    CalculateResidualLuma4x4Levels(levels, flags ? 1 : 0, static_cast<uint8_t>(qpValue), 0, field, 0, decoded);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        ASSERT_EQ(ra[4 * y + x], decoded[16 * y + x]);
        ASSERT_EQ(rb[4 * y + x], decoded[16 * y + 4 + x]);
      }
    alignas(16) int16_t single[16], singleLevels[16];
    const uint16_t one =
        TransformQuantReconIntraLuma4x4(a, MakePackedQp(qpValue), sliceType, single, singleLevels, field);
    ASSERT_EQ(one, (flags & 0xFF) ? 0x0101 : 0);
    ASSERT_TRUE(twin::SameValues(single, ra, 16));
    ASSERT_TRUE(twin::SameValues(singleLevels, la, 16));
  });
}

TEST_P(EncoderMatchesDecoder, Luma8x8) {
  twin::SimdLevelScope scope(GetParam());
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1, weighted = (iter / 104) & 1;
    alignas(16) int16_t residual[256], recon[256], levels[256], decoded[256];
    twin::Fill(rng, p, residual, 256, -255, 255);
    const uint8_t *weight = kDefault8x8IntraRaster;
    const uint32_t cbp = TransformQuantReconLuma8x8Mb(residual, MakePackedQp(qpValue), recon, levels, field,
                                                      weighted, weighted ? weight : nullptr);
    // Both sides keep four runs of 64 levels; the decoder takes the list in
    // the order of the scan.
    uint8_t scanWeights[64];
    const uint8_t *scan = field ? kFieldScan8x8 : kZigZagScan8x8;
    for (int k = 0; k < 64; ++k) scanWeights[k] = weight[scan[k]];
    CalculateResidualLuma8x8Levels(levels, cbp, static_cast<uint8_t>(qpValue), weighted, field, decoded, scanWeights);
    // Uncoded blocks reconstruct to zeros on both sides.
    ASSERT_TRUE(twin::SameValues(recon, decoded, 256)) << "qp " << qpValue << " weighted " << weighted;
  });
}

TEST_P(EncoderMatchesDecoder, Intra16x16) {
  twin::SimdLevelScope scope(GetParam());
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iter) {
    const int qpValue = iter % 52, field = (iter / 52) & 1;
    alignas(16) int16_t residual[256], recon[256], dc[16], ac[256], decoded[256];
    twin::Fill(rng, p, residual, 256, -255, 255);
    const uint32_t cbp = TransformQuantReconLumaIntra16x16(residual, MakePackedQp(qpValue), recon, dc, ac, 0,
                                                           nullptr, field);
    ASSERT_TRUE(cbp == 0 || cbp == 15);
    for (int b = 0; b < 16; ++b) ASSERT_EQ(ac[16 * b], 0);
    LumaCbpMasks masks;
    MakeLumaCbpMasks(cbp, &masks);
    (field ? ReconLumaIntra16x16Residual_Field : ReconLumaIntra16x16Residual_Frame)(decoded, dc, ac, &masks,
                                                                                    MakePackedQp(qpValue), 0, nullptr);
    ASSERT_TRUE(twin::SameValues(recon, decoded, 256)) << "qp " << qpValue;
    alignas(16) int16_t recon2[256], dc2[16], ac2[256];
    TransformQuantReconLumaIntra16x16_SSE2(residual, MakePackedQp(qpValue), recon2, dc2, ac2, 0, nullptr, field);
    ASSERT_TRUE(twin::SameValues(recon, recon2, 256));
    ASSERT_TRUE(twin::SameValues(dc, dc2, 16));
    ASSERT_TRUE(twin::SameValues(ac, ac2, 256));
  });
}

TEST_P(EncoderMatchesDecoder, Chroma) {
  twin::SimdLevelScope scope(GetParam());
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iter) {
    const int qpValue = iter % 40, field = (iter / 40) & 1;
    ChromaWorkRecord rec;
    rec.sliceType = static_cast<uint8_t>(iter % 10);
    rec.chromaQp = MakePackedQp(qpValue);
    twin::Fill(rng, p, &rec.residual[0][0], 128, -255, 255);
    TransformQuantReconChromaMb(rec, field, 0, nullptr);
    ASSERT_LE(rec.codedBlockPatternChroma, 2u);
    alignas(16) int16_t decoded[128];
    (field ? ReconChromaResidual_Field : ReconChromaResidual_Frame)(
        rec.cbAcLevels, rec.crAcLevels, rec.dcLevels, rec.codedBlockPatternChroma, rec.chromaQp, rec.chromaQp, 0,
        decoded, nullptr, nullptr);
    ASSERT_TRUE(twin::SameValues(&rec.recon[0][0], decoded, 128)) << "qp " << qpValue;
  });
}

INSTANTIATE_TEST_SUITE_P(BothSimdLevels, EncoderMatchesDecoder, ::testing::Values(0, 1));

// The 4x4 pair wrappers: the forward transform of an 8-wide strip of a
// macroblock residual (rows 16 values apart) against the standard's core
// transform, and the quantiser selection: the SSE2 quantiser at SIMD level
// 1, which takes no weights, else the portable one with the caller's, block
// B's levels 16 values after block A's or in an array of their own.
TEST(EncoderKernels, PairWrappers) {
  static const int C[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope scope(level);
    int weightsMattered = 0;
    twin::ForEachCase(20, [&](Rng &rng, Pattern p, int iter) {
      alignas(16) int16_t residual[256];
      twin::Fill(rng, p, residual, 256, -255, 255);
      uint8_t weights[16];
      for (uint8_t &w : weights) w = static_cast<uint8_t>(rng.Range(1, 255));
      QuantParams params;
      SetQuantParams_Inter(MakePackedQp(iter % 52), params);
      const int32_t field = iter & 1;
      for (int strip = 0; strip < 8; ++strip) {
        const int16_t *rows = residual + 128 * (strip >> 2) + 8 * ((strip >> 1) & 1) + 64 * (strip & 1);
        alignas(16) int16_t coef[32];
        TransformFwd4x4PairFromMb(rows, coef);
        for (int block = 0; block < 2; ++block)
          for (int u = 0; u < 4; ++u)
            for (int v = 0; v < 4; ++v) {
              int want = 0;
              for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) want += C[v][r] * rows[16 * r + 4 * block + c] * C[u][c];
              ASSERT_EQ(coef[16 * block + 4 * u + v], want) << "strip " << strip << " block " << block;
            }
        for (int weighted = 0; weighted < 2; ++weighted) {
          alignas(16) int16_t want[32], split[32], joined[32];
          uint8_t wantNz[2], splitNz[2], joinedNz[2];
          QuantPair4x4(coef, params, want, want + 16, wantNz, level == 0 ? weighted : 0, weights, field);
          QuantPair4x4SelectSplit(coef, params, split + 16, split, splitNz, weighted, weights, field);
          QuantPair4x4Select(coef, params, joined, joinedNz, weighted, weights, field);
          ASSERT_TRUE(twin::SameValues(split + 16, want, 16)) << "strip " << strip << " weighted " << weighted;
          ASSERT_TRUE(twin::SameValues(split, want + 16, 16)) << "strip " << strip << " weighted " << weighted;
          ASSERT_TRUE(twin::SameValues(joined, want, 32)) << "strip " << strip << " weighted " << weighted;
          ASSERT_EQ(splitNz[0], wantNz[0]);
          ASSERT_EQ(splitNz[1], wantNz[1]);
          ASSERT_EQ(joinedNz[0], wantNz[0]);
          ASSERT_EQ(joinedNz[1], wantNz[1]);
          if (weighted) {
            alignas(16) int16_t flat[32];
            uint8_t flatNz[2];
            QuantPair4x4(coef, params, flat, flat + 16, flatNz, 0, nullptr, field);
            weightsMattered += std::memcmp(flat, joined, sizeof(flat)) != 0;
          }
        }
      }
    });
    // The weights change some levels at level 0 and none at level 1.
    if (level == 0)
      EXPECT_GT(weightsMattered, 0);
    else
      EXPECT_EQ(weightsMattered, 0);
  }
}

TEST(EncoderKernels, WorkedValues) {
  // Forward transforms of simple blocks.
  alignas(16) int16_t strip[32] = {};
  for (int y = 0; y < 4; ++y) {
    strip[8 * y] = 1;
    strip[8 * y + 3] = -1;
  }
  alignas(16) int16_t coef[64];
  TransformFwd4x4Pair(coef, strip, strip + 8, strip + 16, strip + 24);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(coef[i], i == 4 ? 16 : i == 12 ? 8 : 0) << i;
  alignas(16) int16_t flat[64];
  for (auto &v : flat) v = 7;
  TransformFwd8x8(flat, coef);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(coef[i], i == 0 ? 448 : 0);
  // Inverse 8x8 of a lone DC.
  const struct {
    int dc, out;
  } inv[] = {{64, 1}, {32, 1}, {31, 0}, {-32, 0}, {-33, -1}};
  for (const auto &c : inv) {
    alignas(16) int16_t in[64] = {static_cast<int16_t>(c.dc)};
    alignas(16) int16_t out[64];
    TransformInv8x8(in, out);
    for (int v : out) EXPECT_EQ(v, c.out) << c.dc;
  }
  // The DC Hadamards.
  int16_t dc[16] = {}, out[16];
  dc[1] = 3;
  HadamardFwdLumaDc(dc, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 8 ? 1 : -2);
  for (auto &v : dc) v = 32767;
  HadamardFwdLumaDc(dc, out);
  EXPECT_EQ(out[0], 32767);
  const int16_t cdc[8] = {30000, 0, -30000, 0, 30000, 0, -30000, 0};
  int16_t cout[8];
  HadamardFwdChromaDc(cdc, cout);
  EXPECT_EQ(cout[0], -1);
  EXPECT_EQ(cout[2], 32767);
  EXPECT_EQ(cout[4], 0);
  EXPECT_EQ(cout[6], 0);
  const uint32_t flags[4] = {0, 5, 0, 9};
  EXPECT_EQ(PackCodedBlockFlags(flags), 10);
  // Quantiser at QP 0 with the intra rounding.
  QuantParams rec;
  SetQuantParams_Intra4x4(MakePackedQp(0), 2, rec);
  alignas(16) int16_t c[32] = {}, l0[16], l1[16];
  uint8_t nz[2];
  c[0] = 1;
  c[16] = 2;
  c[1] = 4;  // multiplier 8066: (4 x 8066 + 10922) >> 15 = 1
  QuantPair4x4(c, rec, l0, l1, nz, 0, nullptr, 0);
  EXPECT_EQ(l0[0], 0);
  EXPECT_EQ(l1[0], 1);
  EXPECT_EQ(l0[2], 1);  // column-order position 1 goes to zigzag index 2
  QuantPair4x4(c, rec, l0, l1, nz, 0, nullptr, 1);
  EXPECT_EQ(l0[1], 1);  // and to field index 1
  c[16] = -2;
  c[0] = 3 * 5;
  const uint8_t weights[16] = {2, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  QuantPair4x4(c, rec, l0, l1, nz, 1, weights, 0);
  EXPECT_EQ(l1[0], -2);
  // Quant8x8 worked values.
  alignas(16) int16_t c8[64] = {300}, lv[64], rc[64];
  int32_t any;
  Quant8x8(c8, MakePackedQp(0), 0, nullptr, lv, rc, &any);
  EXPECT_EQ(lv[0], 60);
  EXPECT_EQ(rc[0], 300);
  EXPECT_EQ(any, 1);
  c8[0] = 1000;
  Quant8x8(c8, MakePackedQp(36), 0, nullptr, lv, rc, &any);
  EXPECT_EQ(lv[0], 3);
  EXPECT_EQ(rc[0], 960);
  uint8_t sixteen[64];
  std::memset(sixteen, 16, sizeof(sixteen));
  alignas(16) int16_t lw[64], rw[64];
  Quant8x8(c8, MakePackedQp(36), 1, sixteen, lw, rw, &any);
  EXPECT_TRUE(twin::SameValues(lv, lw, 64));
  EXPECT_TRUE(twin::SameValues(rc, rw, 64));
  std::memset(c8, 0, sizeof(c8));
  Quant8x8(c8, MakePackedQp(20), 0, nullptr, lv, rc, &any);
  EXPECT_EQ(any, 0);
  // Chroma DC order.
  QuantParams ac, dcr;
  SetQuantParams_Chroma(MakePackedQp(0), 2, ac, dcr);
  const int16_t cd[8] = {100, 200, 300, 400, 500, 600, 700, 800};
  int16_t cl[8];
  QuantChromaDc(dcr, cd, cl);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cl[k], ((cd[2 * k] * 13107 + 21844) >> 16));
    EXPECT_EQ(cl[4 + k], ((cd[2 * k + 1] * 13107 + 21844) >> 16));
  }
}

TEST(EncoderKernels, CoefCost) {
  const struct {
    int16_t levels[16];
    int start;
    uint32_t cost;
  } cases[] = {
      {{1}, 0, 3},
      {{0, 0, 0, 0, 0, 0, 1}, 0, 0},
      {{0, 1, 0, 0, -1}, 0, 4},
      {{0, 0, 2}, 0, 999999},
      {{5, 1}, 1, 3},
  };
  for (const auto &c : cases) EXPECT_EQ(CoefCost4x4(c.levels, c.start), c.cost);
}

// A residual whose transform gives given levels is hard to build, so the
// elimination rules are checked on the routines that apply them.
TEST(EncoderKernels, EliminateLuma8x8) {
  const struct {
    int pos[3];
    int16_t value[3];
    bool kept;
  } cases[] = {
      {{0, 16, -1}, {1, 1, 0}, true},   // 3 + 3 = 6
      {{4, 20, -1}, {1, 1, 0}, false},  // 1 + 1 = 2
      {{3, 40, -1}, {1, -1, 0}, false}, // 1 + 0 = 1
      {{50, -1, -1}, {2, 0, 0}, true},  // magnitude 2
      {{10, -1, -1}, {1, 0, 0}, false}, // run 10: cost 0
  };
  for (const auto &c : cases) {
    int16_t levels[64] = {};
    uint8_t nz[4] = {};
    for (int i = 0; i < 3; ++i)
      if (c.pos[i] >= 0) {
        levels[c.pos[i]] = c.value[i];
        nz[c.pos[i] / 16] = 1;
      }
    uint32_t cost = 0;
    for (int k = 0; k < 4; ++k)
      if (nz[k]) cost += CoefCost4x4(levels + 16 * k, 0);
    const uint32_t r = EliminateLuma8x8(levels, nz);
    EXPECT_EQ(r != 0, cost > 4);
    if (cost <= 4) {
      for (int v : levels) EXPECT_EQ(v, 0);
      for (int v : nz) EXPECT_EQ(v, 0);
    }
  }
}

TEST(EncoderKernels, EliminateChromaAc) {
  // Cost of a block with one +-1 at AC index n (start 1): the table at n - 1.
  auto block = [](int16_t *levels, int index) { levels[index] = 1; };
  struct Case {
    int cbIndex, crIndex;  // -1: none; index of a lone +-1 in block 0
    int cbTwo;             // a level 2 in Cb
    uint32_t dc;
    uint32_t expect;
    bool cbKept, crKept;
  };
  const Case cases[] = {
      {1, -1, 0, 1, 1, false, false},   // Cb cost 3 < 4: eliminated, DC only
      {-1, -1, 0, 0, 0, false, false},  // nothing
      {1, 1, 1, 0, 2, true, false},     // Cb magnitude 2 stays, Cr cost 3 goes
  };
  for (const auto &c : cases) {
    int16_t cb[64] = {}, cr[64] = {};
    if (c.cbIndex >= 0) block(cb, c.cbIndex);
    if (c.crIndex >= 0) block(cr, c.crIndex);
    if (c.cbTwo) cb[20] = 2;
    const uint32_t r = EliminateChromaAc(cb, cr, c.cbIndex >= 0 || c.cbTwo, c.crIndex >= 0, c.dc);
    EXPECT_EQ(r, c.expect);
    bool cbAny = false, crAny = false;
    for (int i = 0; i < 64; ++i) {
      cbAny |= cb[i] != 0;
      crAny |= cr[i] != 0;
    }
    EXPECT_EQ(cbAny, c.cbKept);
    EXPECT_EQ(crAny, c.crKept);
  }
  // A cost of exactly 4 (3 + 1) keeps the component.
  int16_t cb[64] = {}, cr[64] = {};
  cb[1] = 1;       // 3
  cb[16 + 5] = 1;  // run 4: 1
  EXPECT_EQ(EliminateChromaAc(cb, cr, 1, 0, 0), 2u);
}

TEST(EncoderKernels, InterMacroblockRule) {
  twin::SimdLevelScope scope(0);
  // An all-zero residual gives no coded block and a zero reconstruction.
  alignas(16) int16_t residual[256] = {}, recon[256], levels[256];
  EXPECT_EQ(TransformQuantReconInterLuma4x4(residual, MakePackedQp(20), recon, levels, 0, 0, nullptr), 0u);
  for (int v : recon) EXPECT_EQ(v, 0);
  alignas(16) int16_t r8[64] = {}, rc8[64], l8[64];
  EXPECT_EQ(TransformQuantReconLuma8x8(r8, MakePackedQp(20), rc8, l8, 0, 0, nullptr), 0u);
}

// An 8x8 block that quantises to nothing, with either kernel set: zero levels
// and a zero reconstruction over whatever the buffers held.
TEST(EncoderKernels, Luma8x8WithoutLevels) {
  for (const int simd : {0, 1}) {
    twin::SimdLevelScope scope(simd);
    alignas(16) int16_t residual[64], recon[64], levels[64];
    for (int i = 0; i < 64; ++i) residual[i] = int16_t((i * 7) % 5 - 2);
    std::memset(recon, 0x55, sizeof(recon));
    std::memset(levels, 0x55, sizeof(levels));
    EXPECT_EQ(TransformQuantReconLuma8x8(residual, MakePackedQp(40), recon, levels, 0, 0, nullptr), 0u) << simd;
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(recon[i], 0) << simd << " " << i;
      EXPECT_EQ(levels[i], 0) << simd << " " << i;
    }
  }
}

}  // namespace
