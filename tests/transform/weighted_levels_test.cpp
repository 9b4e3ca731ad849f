// Scaling matrices at QP 0..5: a macroblock whose levels times their weights
// leave the 16-bit range while every dequantised value fits it, through the
// decoder's residual entries and the slice's list set-up, against the scalar
// model of the standard's scaling and transforms (64-bit arithmetic).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/syntax/param_sets.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"
#include "tests/transform/support/residual_model.h"

namespace {

using twin::Rng;

enum class Kind { kLuma4x4, kLuma8x8, kIntra16x16Dc, kIntra16x16Ac, kChromaDc, kChromaAc };

struct Case {
  Kind kind;
  bool intra;
  bool field;
};

// A macroblock context with the non-flat lists of a sequence parameter set:
// raster weights w4[list] (Intra Y, Cb, Cr, Inter Y, Cb, Cr) and w8[list]
// (Intra Y, Inter Y), every weight in 128..255.
struct WeightedMb {
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  MbHeader header{};
  alignas(16) int16_t levels[kCoefCount] = {};
  int w4[6][16];
  int w8[2][64];

  WeightedMb(Rng &rng, const Case &c, int qp) {
    *ctx = {};
    ctx->mbHeaderPtr = &header;
    ctx->mbSampleBuf = levels;
    ctx->field_pic_flag = c.field ? 1 : 0;
    header.mb_type_table = c.intra ? kMBType_I : kMBType_P_SP;
    header.QPY = static_cast<uint8_t>(qp);
    std::unique_ptr<SeqParamSet> sps(new SeqParamSet());
    std::unique_ptr<PicParamSet> pps(new PicParamSet());
    std::unique_ptr<SliceHeader> sh(new SliceHeader());
    sps->seq_scaling_matrix_present_flag = 1;
    pps->transform_8x8_mode_flag = 1;
    sh->field_pic_flag = c.field ? 1 : 0;
    for (int i = 0; i < 8; ++i) sps->seq_scaling_list_present_flag[i] = 1;
    // Lists travel in zigzag order.
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 16; ++k) w4[i][k] = rng.Range(128, 255);
      for (int k = 0; k < 16; ++k) {
        const model::Pos p = model::Zigzag4x4(k);
        sps->ScalingList4x4[i][k] = static_cast<uint8_t>(w4[i][4 * p.i + p.j]);
      }
    }
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 64; ++k) w8[i][k] = rng.Range(128, 255);
      for (int k = 0; k < 64; ++k) {
        const model::Pos p = model::Zigzag8x8(k);
        sps->ScalingList8x8[i][k] = static_cast<uint8_t>(w8[i][8 * p.i + p.j]);
      }
    }
    EXPECT_EQ(SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()), 0);
    EXPECT_EQ(ctx->MbScalingLists.useScalingPath, 1);
  }
};

// Puts into a block's levels (scan order, from index first) one level that
// dequantises to about +-30000, at the first scan position from a random one
// where its product with the weight exceeds 32767 and the model keeps every
// value of the block in 16 bits; returns whether there was one. The divisor
// of the dequantiser at QP div 6 = 0 is 16 for 4x4 and 64 for 8x8 blocks; dc
// is the given DC of an Intra16x16 or chroma block (null otherwise).
bool PlaceLargeLevel(Rng &rng, const int *weights, bool field, int n, int first, int qp, const int *dc, int *c) {
  const int side = n == 64 ? 8 : 4, scale = n == 64 ? 64 : 16;
  const int start = rng.Range(first, n - 1);
  const int sign = rng.Bit() ? 1 : -1;
  for (int t = 0; t < n - first; ++t) {
    const int k = first + (start - first + t) % (n - first);
    const model::Pos p = n == 64 ? (field ? model::Field8x8(k) : model::Zigzag8x8(k))
                                 : (field ? model::Field4x4(k) : model::Zigzag4x4(k));
    const int w = weights[side * p.i + p.j];
    const int norm = n == 64 ? model::NormAdjust8x8(qp % 6, p.i, p.j) : model::NormAdjust4x4(qp % 6, p.i, p.j);
    const int level = 30000 * scale / (w * norm);
    if (level * w <= 32767) continue;
    c[k] = sign * level;
    int r[64];
    if (n == 64 ? model::Residual8x8(c, field, weights, qp, r) : model::Residual4x4(c, field, weights, qp, dc, r))
      return true;
    c[k] = 0;
  }
  return false;
}

// Residual position of luma 4x4 block b (luma4x4BlkIdx), value k of it.
int Luma4x4At(int b, int k) {
  const int bx = 4 * ((b & 1) | ((b >> 1) & 2)), by = 4 * (((b >> 1) & 1) | ((b >> 2) & 2));
  return 16 * (by + k / 4) + bx + k % 4;
}

// Builds the macroblock of one case, runs the entry of its kind and compares
// every value with the model. Returns how many levels had a weighted product
// beyond 16 bits.
int CheckCase(const Case &c, int qp, int simd, Rng &rng) {
  twin::SimdLevelScope scope(simd);
  WeightedMb mb(rng, c, qp);
  const int list = c.intra ? 0 : 3;
  alignas(16) int16_t residual[kResidualCount];
  std::memset(residual, 0x55, sizeof(residual));
  int large = 0;
  switch (c.kind) {
    case Kind::kLuma4x4: {
      int raw[16][16] = {};
      mb.header.CodedBlockPatternLuma = 15;
      for (int b = 0; b < 16; ++b) {
        if (PlaceLargeLevel(rng, mb.w4[list], c.field, 16, 0, qp, nullptr, raw[b])) ++large;
        for (int k = 0; k < 16; ++k) mb.levels[kCoefLuma + 16 * b + k] = static_cast<int16_t>(raw[b][k]);
      }
      if (simd)
        (c.field ? CalculateResidualLuma4x4_Field_SSE2 : CalculateResidualLuma4x4_SSE2)(mb.ctx.get(), residual);
      else
        (c.field ? CalculateResidualLuma4x4_Field : CalculateResidualLuma4x4)(mb.ctx.get(), residual);
      for (int b = 0; b < 16; ++b) {
        int r[16];
        EXPECT_TRUE(model::Residual4x4(raw[b], c.field, mb.w4[list], qp, nullptr, r));
        for (int k = 0; k < 16; ++k) EXPECT_EQ(residual[Luma4x4At(b, k)], r[k]) << "block " << b << " value " << k;
      }
      break;
    }
    case Kind::kLuma8x8: {
      int raw[4][64] = {};
      const int list8 = c.intra ? 0 : 1;
      mb.header.CodedBlockPatternLuma = 15;
      for (int b = 0; b < 4; ++b) {
        if (PlaceLargeLevel(rng, mb.w8[list8], c.field, 64, 0, qp, nullptr, raw[b])) ++large;
        for (int k = 0; k < 64; ++k) mb.levels[kCoefLuma + 64 * b + k] = static_cast<int16_t>(raw[b][k]);
      }
      if (simd)
        (c.field ? CalculateResidualLuma8x8_Field_SSE2 : CalculateResidualLuma8x8_SSE2)(mb.ctx.get(), residual);
      else
        (c.field ? CalculateResidualLuma8x8_Field : CalculateResidualLuma8x8)(mb.ctx.get(), residual);
      for (int b = 0; b < 4; ++b) {
        int r[64];
        EXPECT_TRUE(model::Residual8x8(raw[b], c.field, mb.w8[list8], qp, r));
        for (int k = 0; k < 64; ++k)
          EXPECT_EQ(residual[16 * (8 * (b >> 1) + k / 8) + 8 * (b & 1) + k % 8], r[k]) << "block " << b;
      }
      break;
    }
    case Kind::kIntra16x16Dc:
    case Kind::kIntra16x16Ac: {
      // Intra16x16 always takes the intra lists. DC: one DC level, no AC;
      // AC: one large AC level per block, DC levels 0.
      mb.header.mb_type_table = kMBType_I;
      const bool dcCase = c.kind == Kind::kIntra16x16Dc;
      int rawDc[16] = {}, rawAc[16][16] = {};
      const int zero = 0;
      if (dcCase) {
        const int w = mb.w4[0][0];
        const int level = 30000 * 64 / (w * model::NormAdjust4x4(qp % 6, 0, 0));
        rawDc[rng.Range(0, 15)] = rng.Bit() ? level : -level;
        large += level * w > 32767;
      } else {
        mb.header.CodedBlockPatternLuma = 15;
        for (int b = 0; b < 16; ++b)
          if (PlaceLargeLevel(rng, mb.w4[0], c.field, 16, 1, qp, &zero, rawAc[b])) ++large;
      }
      for (int k = 0; k < 16; ++k) mb.levels[kCoefLumaDc + k] = static_cast<int16_t>(rawDc[k]);
      for (int b = 0; b < 16; ++b)
        for (int k = 1; k < 16; ++k) mb.levels[kCoefLuma + 16 * b + k] = static_cast<int16_t>(rawAc[b][k]);
      (c.field ? CalculateResidualLumaIntra16x16_Field : CalculateResidualLumaIntra16x16)(mb.ctx.get(), residual);
      int dcY[4][4];
      EXPECT_TRUE(model::LumaDc(rawDc, c.field, mb.w4[0][0], qp, dcY));
      for (int b = 0; b < 16; ++b) {
        const int bx = (b & 1) | ((b >> 1) & 2), by = ((b >> 1) & 1) | ((b >> 2) & 2);
        int r[16];
        EXPECT_TRUE(model::Residual4x4(rawAc[b], c.field, mb.w4[0], qp, &dcY[by][bx], r));
        for (int k = 0; k < 16; ++k) EXPECT_EQ(residual[Luma4x4At(b, k)], r[k]) << "block " << b;
      }
      break;
    }
    case Kind::kChromaDc:
    case Kind::kChromaAc: {
      // QPc equals QPY below 30 with zero offsets. DC: one DC level per
      // component, AC none; AC: one large AC level per block, DC levels 0.
      const bool dcCase = c.kind == Kind::kChromaDc;
      mb.header.CodedBlockPatternChroma = dcCase ? 1 : 2;
      int rawDc[2][4] = {}, rawAc[2][4][16] = {};
      const int zero = 0;
      for (int comp = 0; comp < 2; ++comp) {
        const int *w = mb.w4[list + 1 + comp];
        if (dcCase) {
          const int level = 30000 * 32 / (w[0] * model::NormAdjust4x4(qp % 6, 0, 0));
          rawDc[comp][rng.Range(0, 3)] = rng.Bit() ? level : -level;
          large += level * w[0] > 32767;
        } else {
          for (int b = 0; b < 4; ++b)
            if (PlaceLargeLevel(rng, w, c.field, 16, 1, qp, &zero, rawAc[comp][b])) ++large;
        }
        for (int k = 0; k < 4; ++k) mb.levels[kCoefCbDc + 4 * comp + k] = static_cast<int16_t>(rawDc[comp][k]);
        for (int b = 0; b < 4; ++b)
          for (int k = 1; k < 16; ++k)
            mb.levels[kCoefCbAc + 64 * comp + 16 * b + k] = static_cast<int16_t>(rawAc[comp][b][k]);
      }
      int16_t *chroma = residual + kResidualChroma;
      EXPECT_EQ((c.field ? CalculateResidualChroma_Field : CalculateResidualChroma)(*mb.ctx, chroma), 0);
      for (int comp = 0; comp < 2; ++comp) {
        const int *w = mb.w4[list + 1 + comp];
        int dcC[4];
        EXPECT_TRUE(model::ChromaDc(rawDc[comp], w[0], qp, dcC));
        for (int b = 0; b < 4; ++b) {
          int r[16];
          EXPECT_TRUE(model::Residual4x4(rawAc[comp][b], c.field, w, qp, &dcC[b], r));
          for (int k = 0; k < 16; ++k) {
            const int x = 4 * (b & 1) + k % 4, y = 4 * (b >> 1) + k / 4;
            EXPECT_EQ(chroma[16 * y + 2 * x + comp], r[k]) << "comp " << comp << " block " << b;
          }
        }
      }
      break;
    }
  }
  return large;
}

const Case kCases[] = {
    {Kind::kLuma4x4, true, false},      {Kind::kLuma4x4, false, false},     {Kind::kLuma4x4, true, true},
    {Kind::kLuma4x4, false, true},      {Kind::kLuma8x8, true, false},      {Kind::kLuma8x8, false, false},
    {Kind::kLuma8x8, true, true},       {Kind::kLuma8x8, false, true},      {Kind::kIntra16x16Dc, true, false},
    {Kind::kIntra16x16Dc, true, true},  {Kind::kIntra16x16Ac, true, false}, {Kind::kIntra16x16Ac, true, true},
    {Kind::kChromaDc, true, false},     {Kind::kChromaDc, false, true},     {Kind::kChromaAc, true, false},
    {Kind::kChromaAc, false, false},    {Kind::kChromaAc, true, true},      {Kind::kChromaAc, false, true},
};

TEST(WeightedLevels, ProductsBeyond16BitsDequantiseAsTheStandard) {
  for (int simd = 0; simd < 2; ++simd)
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i)
      for (int qp = 0; qp < 6; ++qp) {
        SCOPED_TRACE(testing::Message() << "case " << i << " qp " << qp << " simd " << simd);
        Rng rng(static_cast<uint32_t>(100 * i + 10 * qp + simd));
        const int large = CheckCase(kCases[i], qp, simd, rng);
        // Every case carries levels that no 16-bit weighted level could hold,
        // except the 4x4 AC ones at QP 4 and 5: there normAdjust4x4 >= 16,
        // so a product beyond 32767 can only dequantise beyond 16 bits.
        const Kind k = kCases[i].kind;
        const bool dcOr8x8 = k == Kind::kLuma8x8 || k == Kind::kIntra16x16Dc || k == Kind::kChromaDc;
        if (dcOr8x8 || qp < 4) {
          EXPECT_GT(large, 0);
        }
      }
}

}  // namespace
