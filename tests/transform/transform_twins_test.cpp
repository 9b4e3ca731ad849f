// Every SSE2 transform and quantisation kernel against its portable form on
// random and edge inputs.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"
#include "tests/common/twin.h"
#include "tests/transform/support/residual_model.h"

namespace {

using twin::Pattern;
using twin::Rng;

TEST(TransformTwins, ForwardTransforms) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int) {
    alignas(16) int16_t in[64], a[64], b[64];
    twin::Fill(rng, p, in, 64, -255, 255);
    TransformFwd8x8(in, a);
    TransformFwd8x8_SSE2(in, b);
    ASSERT_TRUE(twin::SameValues(a, b, 64));
    // The chroma transform and the DC Hadamard agree for every 16-bit input.
    alignas(16) int16_t strip[64];
    twin::Fill(rng, p, strip, 64);
    TransformFwdChroma4x4(strip, a);
    TransformFwdChroma4x4_SSE2(strip, b);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    // The 4x4 pair from rows at unaligned, unequal offsets of the strip.
    TransformFwd4x4Pair(a, strip + 1, strip + 17, strip + 30, strip + 56);
    TransformFwd4x4Pair_SSE2(b, strip + 1, strip + 17, strip + 30, strip + 56);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    twin::Fill(rng, p, in, 16);
    HadamardFwdLumaDc(in, a);
    HadamardFwdLumaDc_SSE2(in, b);
    ASSERT_TRUE(twin::SameValues(a, b, 16));
    // The chroma DC Hadamard, its clamps reached by full-range inputs.
    HadamardFwdChromaDc(in, a);
    HadamardFwdChromaDc_SSE2(in, b);
    ASSERT_TRUE(twin::SameValues(a, b, 8));
  });
}

TEST(TransformTwins, Inverse8x8) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int) {
    alignas(16) int16_t coef[64], a[64], b[64];
    twin::Fill(rng, p, coef, 64, -512, 512);
    TransformInv8x8(coef, a);
    TransformInv8x8_SSE2(coef, b);
    ASSERT_TRUE(twin::SameValues(a, b, 64));
  });
  // The documented divergence: a final sum of 32740 gives 512 portably and
  // -512 from the SSE2 form, whose rounding addition wraps.
  alignas(16) int16_t coef[64] = {32740};
  alignas(16) int16_t a[64], b[64];
  TransformInv8x8(coef, a);
  TransformInv8x8_SSE2(coef, b);
  EXPECT_EQ(a[0], 512);
  EXPECT_EQ(b[0], -512);
}

TEST(TransformTwins, Quantisers) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const PackedQp qp = MakePackedQp(iter % 52);
    const int field = iter & 1;
    alignas(16) int16_t coef[32];
    twin::Fill(rng, p, coef, 32, -32767, 32767);
    // One of the two blocks empty: the first or second 16 for the pair
    // forms, the even (Cb) or odd (Cr) values for the chroma form.
    const int side = (iter >> 2) & 1;
    if (iter % 4 == 2) std::memset(coef + 16 * side, 0, 16 * sizeof(int16_t));
    if (iter % 4 == 3)
      for (int i = side; i < 32; i += 2) coef[i] = 0;
    QuantParams rec, dc;
    SetQuantParams_Intra4x4(qp, static_cast<uint8_t>(iter % 10), rec);
    alignas(16) int16_t a[32], b[32];
    uint8_t na[2], nb[2];
    QuantPair4x4(coef, rec, a, a + 16, na, 0, nullptr, field);
    QuantPair4x4_SSE2(coef, rec, b, b + 16, nb, field);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    ASSERT_EQ(na[0], nb[0]);
    ASSERT_EQ(na[1], nb[1]);
    SetQuantParams_Intra16x16Dc(qp, rec, dc);
    QuantLumaDc16x16(coef, dc, a, field);
    QuantLumaDc16x16_SSE2(coef, dc, b, field);
    ASSERT_TRUE(twin::SameValues(a, b, 16));
    SetQuantParams_Chroma(qp, static_cast<uint8_t>(iter % 10), rec, dc);
    QuantChromaAc(coef, rec, a, a + 16, na, field);
    QuantChromaAc_SSE2(coef, rec, b, b + 16, nb, field);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    ASSERT_EQ(na[0], nb[0]);
    ASSERT_EQ(na[1], nb[1]);
    QuantChromaDc(dc, coef, a);
    QuantChromaDc_SSE2(dc, coef, b);
    ASSERT_TRUE(twin::SameValues(a, b, 8));
  });
}

// The fused transforms and quantisers: two luma blocks of a 16-wide
// residual, a single block, an interleaved chroma pair; residuals of 8-bit
// samples and any 16-bit values (whose sums wrap).
TEST(TransformTwins, TransformQuantPair) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const PackedQp qp = MakePackedQp(iter % 52);
    const int field = (iter >> 1) & 1;
    alignas(16) int16_t strip[64];
    if (iter & 1)
      twin::Fill(rng, p, strip, 64);
    else
      twin::Fill(rng, p, strip, 64, -255, 255);
    QuantParams rec, dc;
    SetQuantParams_Inter(qp, rec);
    int16_t a[32], b[32];
    uint8_t na[2], nb[2];
    TransformQuantPair4x4(strip, 16, rec, a, a + 16, na, field);
    TransformQuantPair4x4_SSE2(strip, 16, rec, b, b + 16, nb, field);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    ASSERT_EQ(na[0], nb[0]);
    ASSERT_EQ(na[1], nb[1]);
    // The chroma form on the strip as an interleaved Cb, Cr block pair.
    SetQuantParams_Chroma(qp, static_cast<uint8_t>(iter % 10), rec, dc);
    int16_t dcA[2], dcB[2];
    TransformQuantChromaAc(strip, rec, a, a + 16, na, dcA, field);
    TransformQuantChromaAc_SSE2(strip, rec, b, b + 16, nb, dcB, field);
    ASSERT_TRUE(twin::SameValues(a, b, 32));
    ASSERT_TRUE(twin::SameValues(dcA, dcB, 2));
    ASSERT_EQ(na[0], nb[0]);
    ASSERT_EQ(na[1], nb[1]);
    // The single-block form, on the first 16 values as a block of rows of 4.
    SetQuantParams_Intra4x4(qp, static_cast<uint8_t>(iter % 10), rec);
    const uint8_t one = TransformQuant4x4(strip, rec, a, field);
    ASSERT_EQ(one, TransformQuant4x4_SSE2(strip, rec, b, field));
    ASSERT_TRUE(twin::SameValues(a, b, 16));
  });
}

// The coefficient cost of blocks of small levels (mostly -1..1, now and then
// one beyond), with and without the DC.
TEST(TransformTwins, CoefCost) {
  twin::ForEachCase(400, [](Rng &rng, Pattern p, int iter) {
    int16_t levels[16];
    twin::Fill(rng, p, levels, 16, -1, 1);
    for (int16_t &v : levels)
      if (rng.Range(0, 3) != 0) v = 0;
    if (iter % 5 == 0) levels[rng.Range(0, 15)] = int16_t(rng.Bit() ? rng.Range(2, 32767) : -rng.Range(2, 32768));
    for (int start = 0; start < 2; ++start)
      ASSERT_EQ(CoefCost4x4(levels, start), CoefCost4x4_SSE2(levels, start)) << iter << " " << start;
  });
}

// The 8x8 quantiser with its dequantised output, in both scan orders, flat
// and weighted; the extremes of the coefficient range included, and blocks
// whose upper coefficients are zero from any group of eight on.
TEST(TransformTwins, Quantiser8x8) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const PackedQp qp = MakePackedQp(iter % 52);
    const uint16_t *scan = iter & 1 ? FieldIndex8x8 : ZigZagIndex8x8;
    const int32_t weighted = (iter >> 1) % 3 == 0;
    alignas(16) int16_t coef[64];
    twin::Fill(rng, p, coef, 64);
    if (iter % 7 == 0) std::memset(coef, 0, sizeof(coef));
    if (iter % 5 == 2) {
      const int from = 8 * (iter / 5 % 8);
      std::memset(coef + from, 0, sizeof(int16_t) * size_t(64 - from));
    }
    uint8_t weight[64];
    twin::Fill(rng, Pattern::kRandom, weight, 64, 1, 255);
    alignas(16) int16_t levelsA[64], levelsB[64], reconA[64], reconB[64];
    // Every output entry must be written.
    std::memset(reconB, 0x55, sizeof(reconB));
    std::memset(levelsB, 0x55, sizeof(levelsB));
    int32_t anyA = -1, anyB = -1;
    Quant8x8Scan(coef, qp, weighted, weight, scan, levelsA, reconA, &anyA);
    Quant8x8Scan_SSE2(coef, qp, weighted, weight, scan, levelsB, reconB, &anyB);
    ASSERT_TRUE(twin::SameValues(levelsA, levelsB, 64));
    ASSERT_TRUE(twin::SameValues(reconA, reconB, 64));
    ASSERT_EQ(anyA, anyB);
  });
}

// Flat and weighted rules agree for all levels and weights: both keep the low
// 16 bits of each dequantised value.
TEST(TransformTwins, DequantTransformPairs) {
  twin::ForEachCase(300, [](Rng &rng, Pattern p, int iter) {
    const PackedQp qp = MakePackedQp(iter % 52);
    const int weighted = (iter / 52) & 1;
    const int field = (iter / 104) & 1;
    alignas(16) int16_t levels[32];
    twin::Fill(rng, p, levels, 32);
    // Blocks with DC levels alone, and with one AC level left anywhere in
    // either block, beside the filled ones.
    const int sparse = rng.Range(0, 2);
    if (sparse) {
      const int keep = rng.Range(0, 31);
      for (int k = 0; k < 32; ++k)
        if (k % 16 != 0 && !(sparse == 2 && k == keep)) levels[k] = 0;
    }
    uint8_t weights[16];
    twin::Fill(rng, p, weights, 16);
    const uint8_t *w = rng.Bit() ? weights : nullptr;
    Dequant4x4Rule rule;
    PrepareDequant4x4Rule(qp, weighted, &rule);
    alignas(16) int16_t a[64] = {}, b[64] = {};
    const int16_t given[2] = {static_cast<int16_t>(rng.Range(-32768, 32767)),
                              static_cast<int16_t>(rng.Range(-32768, 32767))};
    const int16_t *dc = rng.Bit() ? given : nullptr;
    DequantTransformInv4x4Pair(a, levels, levels + 16, rule.scaleRow, dc, field, weighted, rule.useLeftShift,
                               rule.leftShift, rule.rightShift, rule.rounding, w);
    if (field)
      DequantTransformInv4x4Pair_Field_SSE2(b, levels, levels + 16, rule.scaleRow, dc, weighted, rule.useLeftShift,
                                            rule.leftShift, rule.rightShift, rule.rounding, w);
    else
      DequantTransformInv4x4Pair_Frame_SSE2(b, levels, levels + 16, rule.scaleRow, dc, weighted, rule.useLeftShift,
                                            rule.leftShift, rule.rightShift, rule.rounding, w);
    ASSERT_TRUE(twin::SameValues(a, b, 64));
    if (!weighted) {
      DequantTransformInv4x4PairFlat_SSE2(b, levels, levels + 16, rule.scaleRow, dc, field);
      ASSERT_TRUE(twin::SameValues(a, b, 64));
    }
  });
}

// The luma 4x4 and 8x8 residuals of both forms: flat when w4 is null, else
// weighted by the 4x4 list w4 and the 8x8 list w8.
void ExpectLumaTwins(const int16_t *levels, uint32_t cbp, uint8_t qpy, int field, const uint8_t *w4,
                     const uint8_t *w8) {
  const uint32_t weighted = w4 != nullptr;
  alignas(16) int16_t a[256], b[256];
  CalculateResidualLuma4x4Levels(levels, cbp, qpy, weighted, field, 2, a, w4);
  CalculateResidualLuma4x4Levels_SSE2(levels, cbp, qpy, weighted, field, b, w4);
  ASSERT_TRUE(twin::SameValues(a, b, 256));
  CalculateResidualLuma8x8Levels(levels, cbp, qpy, weighted, field, a, w8);
  CalculateResidualLuma8x8Levels_SSE2(levels, cbp, qpy, weighted, field, b, w8);
  ASSERT_TRUE(twin::SameValues(a, b, 256));
}

// 8x8 blocks whose last level sits at chosen scan positions (-1: none), so
// that the end of the levels falls at and beside every eight-level chunk.
TEST(TransformTwins, Luma8x8LastLevelPositions) {
  const int kLast[][4] = {{-1, 0, 7, 8}, {15, 16, 55, 56}, {62, 63, -1, 1}, {63, 63, 63, 63}};
  Rng rng(8);
  for (const auto &lasts : kLast) {
    for (int field = 0; field < 2; ++field) {
      alignas(16) int16_t levels[256] = {};
      for (int b = 0; b < 4; ++b) {
        for (int k = 0; k <= lasts[b]; ++k) levels[64 * b + k] = static_cast<int16_t>(rng.Range(-40, 40));
        if (lasts[b] >= 0) levels[64 * b + lasts[b]] = static_cast<int16_t>(rng.Range(1, 40));
      }
      ExpectLumaTwins(levels, 15, 28, field, nullptr, nullptr);
    }
  }
}

TEST(TransformTwins, MacroblockResiduals) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const uint8_t qpy = static_cast<uint8_t>(iter % 52);
    const uint32_t cbp = static_cast<uint32_t>(rng.Range(0, 15));
    const int field = (iter / 52) & 1;
    alignas(16) int16_t levels[256];
    twin::Fill(rng, p, levels, 256);
    ExpectLumaTwins(levels, cbp, qpy, field, nullptr, nullptr);
    alignas(16) int16_t a[256], b[256];
    // The encoder's Intra16x16 forms agree for all levels with flat lists.
    alignas(16) int16_t dc[16];
    twin::Fill(rng, p, dc, 16);
    LumaCbpMasks masks;
    MakeLumaCbpMasks(cbp ? 15 : 0, &masks);
    ReconLumaIntra16x16Residual(a, dc, levels, &masks, MakePackedQp(qpy), 0, field, nullptr);
    ReconLumaIntra16x16Residual_SSE2(b, dc, levels, &masks, MakePackedQp(qpy), 0, field, nullptr);
    ASSERT_TRUE(twin::SameValues(a, b, 256));
    // Chroma with levels small enough for 16-bit intermediates.
    alignas(16) int16_t cb[64], cr[64], cdc[8];
    twin::Fill(rng, p, cb, 64, -200, 200);
    twin::Fill(rng, p, cr, 64, -200, 200);
    twin::Fill(rng, p, cdc, 8, -200, 200);
    const uint32_t cbpc = static_cast<uint32_t>(rng.Range(0, 2));
    const PackedQp qc = MakePackedQp(rng.Range(0, 39));
    ReconChromaResidual(cb, cr, cdc, cbpc, qc, field, a);
    ReconChromaResidual_SSE2(cb, cr, cdc, cbpc, qc, field, b);
    ASSERT_TRUE(twin::SameValues(a, b, 128));
  });
}

// The weighted macroblock residuals with any weights: luma 4x4 and 8x8 and the
// chroma AC agree for all levels; the Intra16x16 DC stage, where the SSE2 form
// saturates, agrees while its values fit 16 bits.
TEST(TransformTwins, WeightedMacroblockResiduals) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const uint8_t qpy = static_cast<uint8_t>(iter % 52);
    const uint32_t cbp = static_cast<uint32_t>(rng.Range(0, 15));
    const int field = (iter / 52) & 1;
    alignas(16) int16_t levels[256];
    twin::Fill(rng, p, levels, 256);
    uint8_t w4[3][16], w8[64];
    twin::Fill(rng, p, &w4[0][0], 48);
    twin::Fill(rng, p, w8, 64);
    ExpectLumaTwins(levels, cbp, qpy, field, w4[0], w8);
    alignas(16) int16_t a[256], b[256];
    alignas(16) int16_t dc[16];
    twin::Fill(rng, p, dc, 16, -8, 8);
    int raw[16], dcY[4][4];
    for (int k = 0; k < 16; ++k) raw[k] = dc[k];
    if (model::LumaDc(raw, field, w4[0][0], qpy, dcY)) {
      LumaCbpMasks masks;
      MakeLumaCbpMasks(cbp, &masks);
      (field ? ReconLumaIntra16x16Residual_Field : ReconLumaIntra16x16Residual_Frame)(a, dc, levels, &masks,
                                                                                    MakePackedQp(qpy), 1, w4[0]);
      (field ? ReconLumaIntra16x16Residual_Field_SSE2 : ReconLumaIntra16x16Residual_Frame_SSE2)(
          b, dc, levels, &masks, MakePackedQp(qpy), 1, w4[0]);
      ASSERT_TRUE(twin::SameValues(a, b, 256));
    }
    // Chroma: Cb and Cr with their own QPs and lists; both forms share the DC
    // stage, so any DC levels agree.
    alignas(16) int16_t cdc[8];
    twin::Fill(rng, p, cdc, 8);
    const uint32_t cbpc = static_cast<uint32_t>(rng.Range(0, 2));
    const PackedQp qcb = MakePackedQp(rng.Range(0, 39)), qcr = MakePackedQp(rng.Range(0, 39));
    (field ? ReconChromaResidual_Field : ReconChromaResidual_Frame)(levels, levels + 64, cdc, cbpc, qcb, qcr, 1, a,
                                                                    w4[1], w4[2]);
    (field ? ReconChromaResidual_Field_SSE2 : ReconChromaResidual_Frame_SSE2)(levels, levels + 64, cdc, cbpc, qcb,
                                                                              qcr, 1, b, w4[1], w4[2]);
    ASSERT_TRUE(twin::SameValues(a, b, 128));
  });
}

// The field DC transform with dequantisation: equal while every dcY fits.
TEST(TransformTwins, LumaDcField) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int iter) {
    const int qp = 9 + iter % 43, m = qp % 6, e = qp / 6;
    const int weighted = (iter / 43) & 1;
    const int w00 = weighted ? rng.Range(1, 255) : 16;
    alignas(16) int16_t dc[16], a[16], b[16];
    twin::Fill(rng, p, dc, 16, -60, 60);
    int raw[16], dcY[4][4];
    for (int k = 0; k < 16; ++k) raw[k] = dc[k];
    if (!model::LumaDc(raw, true, w00, qp, dcY)) return;  // outside the range conforming streams keep
    // Weighted: the DC scale carries the list's first weight.
    int16_t scale = static_cast<int16_t>(weighted ? DequantScale4x4[m][0] * w00 : DequantScale4x4[m][0] << e);
    const int16_t row[8] = {scale, scale, scale, scale, scale, scale, scale, scale};
    const uint32_t useLeft = weighted && e >= 6;
    const uint16_t left = static_cast<uint16_t>(useLeft ? e - 6 : 0);
    const uint16_t right = static_cast<uint16_t>(weighted && !useLeft ? 6 - e : 0);
    const int32_t rounding = weighted && !useLeft ? 1 << (5 - e) : 0;
    HadamardInvDequantLumaDc_Field(dc, row, a, weighted, useLeft, left, right, rounding);
    HadamardInvDequantLumaDc_Field_SSE2(dc, row, b, weighted, useLeft, left, right, rounding);
    ASSERT_TRUE(twin::SameValues(a, b, 16)) << "qp " << qp << " weighted " << weighted;
  });
}

// The portable decoder DC routines, frame zigzag and field scan, give the
// standard's dcY of every block (in luma4x4BlkIdx order) while every value
// fits in 16 bits, with flat and weighted lists above QP 8.
TEST(LumaDcTransforms, PortableDecoderFormsEqualTheModel) {
  twin::ForEachCase(100, [](Rng &rng, Pattern p, int iter) {
    const int qp = 9 + iter % 43, m = qp % 6, e = qp / 6;
    const int weighted = (iter / 43) & 1;
    const int w00 = weighted ? rng.Range(1, 255) : 16;
    alignas(16) int16_t dc[16], out[16];
    twin::Fill(rng, p, dc, 16, -60, 60);
    const int16_t scale = static_cast<int16_t>(weighted ? DequantScale4x4[m][0] * w00 : DequantScale4x4[m][0] << e);
    const int16_t row[8] = {scale, scale, scale, scale, scale, scale, scale, scale};
    const uint32_t useLeft = weighted && e >= 6;
    const uint16_t left = static_cast<uint16_t>(useLeft ? e - 6 : 0);
    const uint16_t right = static_cast<uint16_t>(weighted && !useLeft ? 6 - e : 0);
    const int32_t rounding = weighted && !useLeft ? 1 << (5 - e) : 0;
    int raw[16];
    for (int k = 0; k < 16; ++k) raw[k] = dc[k];
    for (int field = 0; field < 2; ++field) {
      int dcY[4][4];
      if (!model::LumaDc(raw, field != 0, w00, qp, dcY)) continue;  // outside what conforming streams keep
      (field ? HadamardInvDequantLumaDc_Field : HadamardInvDequantLumaDc_Frame)(dc, row, out, weighted, useLeft, left,
                                                                               right, rounding);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          ASSERT_EQ(out[BlkIdxOfGrid(j, i)], dcY[i][j])
              << "qp " << qp << " weighted " << weighted << " field " << field << " block row " << i << " column " << j;
    }
  });
  // QP 28, flat: one DC level 1 at scan index 1 is the first horizontal
  // frequency in the frame zigzag and the first vertical one in the field
  // scan.
  alignas(16) int16_t dc[16] = {0, 1};
  const int16_t s = static_cast<int16_t>(DequantScale4x4[28 % 6][0] << (28 / 6));
  const int16_t row[8] = {s, s, s, s, s, s, s, s};
  alignas(16) int16_t frame[16], field[16];
  HadamardInvDequantLumaDc_Frame(dc, row, frame, 0, 0, 0, 0, 0);
  HadamardInvDequantLumaDc_Field(dc, row, field, 0, 0, 0, 0, 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(frame[BlkIdxOfGrid(j, i)], j < 2 ? 64 : -64) << i << "," << j;
      EXPECT_EQ(field[BlkIdxOfGrid(j, i)], i < 2 ? 64 : -64) << i << "," << j;
    }
}

// The encoder's DC transform: 16-bit products, then every butterfly sum
// saturated to 16 bits, rows first; inputs up to +-2047 never saturate, and
// one step beyond they do.
TEST(LumaDcTransforms, EncoderFormSaturatesEverySum) {
  auto model = [](const int16_t levels[16], int16_t multiplier, uint32_t field, int16_t out[16]) {
    auto sat = [](int v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); };
    int c[4][4];
    for (int k = 0; k < 16; ++k) {
      const model::Pos p = field ? model::Field4x4(k) : model::Zigzag4x4(k);
      c[p.i][p.j] = static_cast<int16_t>(levels[k] * multiplier);
    }
    auto transform = [&sat](int x0, int x1, int x2, int x3, int y[4]) {
      const int a = sat(x0 + x1), b = sat(x0 - x1), cc = sat(x2 + x3), d = sat(x2 - x3);
      y[0] = sat(a + cc), y[1] = sat(a - cc), y[2] = sat(b - d), y[3] = sat(b + d);
    };
    for (int i = 0; i < 4; ++i) transform(c[i][0], c[i][1], c[i][2], c[i][3], c[i]);
    for (int j = 0; j < 4; ++j) {
      int y[4];
      transform(c[0][j], c[1][j], c[2][j], c[3][j], y);
      for (int i = 0; i < 4; ++i) c[i][j] = y[i];
    }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) out[BlkIdxOfGrid(j, i)] = static_cast<int16_t>(c[i][j]);
  };
  struct Case {
    int16_t value;  // every level, or the bound of random levels
    bool alternate, random;
  };
  const Case cases[] = {{2047, false, false}, {-2047, false, false}, {2048, false, false}, {-2048, false, false},
                        {2047, true, false},  {2048, true, false},   {2047, false, true},  {32767, false, true}};
  Rng rng(4107);
  for (const Case &c : cases)
    for (int16_t multiplier : {1, 3}) {
      if (multiplier != 1 && !c.random) continue;
      for (uint32_t field = 0; field < 2; ++field)
        for (int iteration = 0; iteration < (c.random ? 200 : 1); ++iteration) {
          alignas(16) int16_t levels[16], got[16], want[16];
          for (int k = 0; k < 16; ++k)
            levels[k] = c.random ? static_cast<int16_t>(rng.Range(-c.value, c.value))
                                 : static_cast<int16_t>(c.alternate && (k & 1) ? -c.value : c.value);
          const int16_t scale = static_cast<int16_t>(4 * multiplier);
          const int16_t row[8] = {scale, scale, scale, scale, scale, scale, scale, scale};
          HadamardInvDequantLumaDc(levels, row, got, field);
          model(levels, multiplier, field, want);
          ASSERT_TRUE(twin::SameValues(got, want, 16)) << "value " << c.value << " field " << field;
        }
    }
}

// Decoder Intra16x16 portable and SSE2 entries agree on conforming DC values
// and differ only in saturation beyond: a dcY of 32736 or more gives 511.
TEST(TransformTwins, Intra16x16DcSaturation) {
  alignas(16) int16_t dc[16] = {2047};
  alignas(16) int16_t ac[256] = {};
  alignas(16) int16_t a[256], b[256];
  LumaCbpMasks masks;
  MakeLumaCbpMasks(0, &masks);
  // QP 17: s = 16 << 2 = 64... dcY = (2047 x 64 + 2) >> 2 = 32752.
  ReconLumaIntra16x16Residual_Frame(a, dc, ac, &masks, MakePackedQp(16), 0, nullptr);
  ReconLumaIntra16x16Residual_Frame_SSE2(b, dc, ac, &masks, MakePackedQp(16), 0, nullptr);
  EXPECT_EQ(a[0], 511);
  EXPECT_EQ(b[0], 511);
}

}  // namespace
