// The decoder's residual entries read the macroblock context as the
// macroblock layer fills it, and stay in range on malformed QP offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"

namespace {

// A zeroed macroblock whose context points at its own header and levels, so a test sets only the
// fields it needs. The pointers refer to this object: a copy would still read the original's
// header and levels.
struct Mb {
  MacroBlockCtx ctx{};
  MbHeader header{};
  alignas(16) int16_t levels[kCoefCount] = {};
  Mb() {
    ctx.mbHeaderPtr = &header;
    ctx.mbSampleBuf = levels;
  }
};

TEST(DecoderEntries, LumaEntriesReadTheContext) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int iter) {
    Mb mb;
    twin::Fill(rng, p, mb.levels, kCoefCount, -64, 64);
    mb.header.CodedBlockPatternLuma = static_cast<uint8_t>(rng.Range(0, 15));
    // Keeps the QP in the valid range 0 to 51.
    mb.header.QPY = static_cast<uint8_t>(iter % 52);
    mb.ctx.MbScalingLists.useScalingPath = static_cast<uint8_t>(rng.Bit());
    const uint32_t weighted = mb.ctx.MbScalingLists.useScalingPath;
    // The entries take the list of the macroblock's kind in the copy of its
    // frame or field structure.
    MbScalingListGroup &lists = mb.ctx.MbScalingLists;
    twin::Fill(rng, p, &lists.ScalingList4x4[0][0], sizeof(lists.ScalingList4x4));
    twin::Fill(rng, p, &lists.ScalingList8x8[0][0], sizeof(lists.ScalingList8x8));
    twin::Fill(rng, p, &lists.ScalingList4x4Field[0][0], sizeof(lists.ScalingList4x4Field));
    twin::Fill(rng, p, &lists.ScalingList8x8Field[0][0], sizeof(lists.ScalingList8x8Field));
    const bool intra = rng.Bit(), fieldMb = rng.Bit();
    mb.header.mb_type_table = intra ? kMBType_I : kMBType_P_SP;
    mb.ctx.field_pic_flag = fieldMb ? 1 : 0;
    // Luma uses 4x4 list 0 for intra and 3 for inter, and 8x8 list 0 or 1. An inter macroblock of
    // a field picture thus takes ScalingList4x4Field[3] and ScalingList8x8Field[1].
    const uint8_t *w4 = fieldMb ? lists.ScalingList4x4Field[intra ? 0 : 3] : lists.ScalingList4x4[intra ? 0 : 3];
    const uint8_t *w8 = fieldMb ? lists.ScalingList8x8Field[intra ? 0 : 1] : lists.ScalingList8x8[intra ? 0 : 1];
    alignas(16) int16_t a[kResidualCount], b[kResidualCount];
    struct Entry {
      void (*entry)(MacroBlockCtx *, int16_t *);
      bool eight, field;
    };
    const Entry entries[] = {{CalculateResidualLuma4x4, false, false},       {CalculateResidualLuma4x4_Field, false, true},
                             {CalculateResidualLuma4x4_SSE2, false, false},  {CalculateResidualLuma4x4_Field_SSE2, false, true},
                             {CalculateResidualLuma8x8, true, false},        {CalculateResidualLuma8x8_Field, true, true},
                             {CalculateResidualLuma8x8_SSE2, true, false},   {CalculateResidualLuma8x8_Field_SSE2, true, true}};
    // The entry's field flag is passed on to the level function, while fieldMb selects the copy of
    // the lists. The two are independent, so frame entries also run with the field lists and the
    // reverse.
    for (const Entry &e : entries) {
      // Refilled for each entry, so that results of the previous one cannot pass for its own.
      std::memset(a, 0x33, sizeof(a));
      e.entry(&mb.ctx, a);
      if (e.eight)
        CalculateResidualLuma8x8Levels(mb.levels + kCoefLuma, mb.header.CodedBlockPatternLuma, mb.header.QPY,
                                       weighted, e.field, b, w8);
      else
        CalculateResidualLuma4x4Levels(mb.levels + kCoefLuma, mb.header.CodedBlockPatternLuma, mb.header.QPY,
                                       weighted, e.field, 0, b, w4);
      ASSERT_TRUE(twin::SameValues(a, b, 256));
      ASSERT_EQ(a[256], 0x3333);  // nothing past the luma residual is written
    }
  });
}

TEST(DecoderEntries, ChromaTakesEachComponentsQp) {
  Mb mb;
  mb.header.QPY = 30;
  // With QPY 30 the offsets give indices 24 and 36, which H.264 maps to chroma QPs 24 and 34.
  mb.header.chroma_qp_index_offset = -6;
  mb.header.second_chroma_qp_index_offset = 6;
  mb.header.CodedBlockPatternChroma = 1;
  // Both components get the same level, so only their QPs can make the results differ.
  mb.levels[kCoefCbDc] = 3;
  mb.levels[kCoefCrDc] = 3;
  alignas(16) int16_t out[128], want[128];
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    ASSERT_EQ(CalculateResidualChroma(mb.ctx, out), 0);
    ReconChromaResidual_Frame(mb.levels + kCoefCbAc, mb.levels + kCoefCrAc, mb.levels + kCoefCbDc, 1,
                              GetPackedChromaQp(30, -6), GetPackedChromaQp(30, 6), 0, want, nullptr, nullptr);
    EXPECT_TRUE(twin::SameValues(out, want, 128));
    EXPECT_NE(out[0], out[1]);  // Cb and Cr dequantised with their own QPs
  }
  // Offsets far outside -12..12 (a malformed parameter set) stay in range.
  mb.header.chroma_qp_index_offset = 127;
  mb.header.second_chroma_qp_index_offset = -128;
  // The sums are 251 + 127 = 378 and 251 - 128 = 123, both far above 51. Only the status is
  // checked here, not the residual.
  mb.header.QPY = 251;
  EXPECT_EQ(CalculateResidualChroma_Field(mb.ctx, out), 0);
  // Outside the valid values 0 to 2; the call still has to return 0.
  mb.header.CodedBlockPatternChroma = 200;
  EXPECT_EQ(CalculateResidualChroma(mb.ctx, out), 0);
}

TEST(DecoderEntries, Intra16x16) {
  Mb mb;
  mb.header.QPY = 28;
  // No AC levels are coded, but the DC levels of an Intra16x16 macroblock still have to be
  // applied.
  mb.header.CodedBlockPatternLuma = 0;
  // Index 1 is the first horizontal frequency in the zigzag and the first vertical one in the
  // field scan, so the sign changes from left to right or from top to bottom. At QP 28 the level
  // becomes a DC of 64 or -64 in each block, and (64 + 32) >> 6 = 1 while (-64 + 32) >> 6 = -1.
  mb.levels[kCoefLumaDc + 1] = 1;  // DC scan index 1
  alignas(16) int16_t out[256];
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    CalculateResidualLumaIntra16x16(&mb.ctx, out);
    EXPECT_EQ(out[0], 1);   // left half 1 with the zigzag
    EXPECT_EQ(out[15], -1);
    CalculateResidualLumaIntra16x16_Field(&mb.ctx, out);
    EXPECT_EQ(out[0], 1);   // top half 1 with the field scan
    EXPECT_EQ(out[255], -1);
  }
}

}  // namespace
