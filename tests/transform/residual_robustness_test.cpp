// Levels of any 16-bit value, every QP byte and any coded-block pattern reach
// the decoder's residual routines from malformed streams: they must finish
// without undefined arithmetic or a write outside their output.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/mb/mb_context.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"

namespace {

TEST(ResidualRobustness, AnyLevelsAnyQp) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int iter) {
    MacroBlockCtx ctx{};
    MbHeader header{};
    alignas(16) int16_t levels[kCoefCount];
    twin::Fill(rng, p, levels, kCoefCount);
    ctx.mbHeaderPtr = &header;
    ctx.mbSampleBuf = levels;
    header.QPY = static_cast<uint8_t>(rng.Range(0, 255));
    header.CodedBlockPatternLuma = static_cast<uint8_t>(rng.Range(0, 255));
    header.CodedBlockPatternChroma = static_cast<uint8_t>(rng.Range(0, 255));
    header.chroma_qp_index_offset = static_cast<int8_t>(rng.Range(-128, 127));
    header.second_chroma_qp_index_offset = static_cast<int8_t>(rng.Range(-128, 127));
    ctx.MbScalingLists.useScalingPath = static_cast<uint8_t>(iter & 1);
    // Any weights (a list may hold 0..255 here) with the levels of any size.
    MbScalingListGroup &lists = ctx.MbScalingLists;
    twin::Fill(rng, p, &lists.ScalingList4x4[0][0], sizeof(lists.ScalingList4x4));
    twin::Fill(rng, p, &lists.ScalingList8x8[0][0], sizeof(lists.ScalingList8x8));
    twin::Fill(rng, p, &lists.ScalingList4x4Field[0][0], sizeof(lists.ScalingList4x4Field));
    twin::Fill(rng, p, &lists.ScalingList8x8Field[0][0], sizeof(lists.ScalingList8x8Field));
    header.mb_type_table = rng.Bit() ? kMBType_I : kMBType_P_SP;
    ctx.field_pic_flag = static_cast<uint8_t>(rng.Bit());
    ctx.mbFieldMode = static_cast<uint8_t>(rng.Range(0, 2));
    alignas(16) int16_t out[kResidualCount + 8];
    for (int simd = 0; simd < 2; ++simd) {
      twin::SimdLevelScope scope(simd);
      std::memset(out, 0x5A, sizeof(out));
      CalculateResidualLuma4x4(&ctx, out);
      CalculateResidualLuma4x4_Field_SSE2(&ctx, out);
      CalculateResidualLuma8x8(&ctx, out);
      CalculateResidualLuma8x8_Field_SSE2(&ctx, out);
      CalculateResidualLumaIntra16x16(&ctx, out);
      CalculateResidualLumaIntra16x16_Field(&ctx, out);
      EXPECT_EQ(CalculateResidualChroma(ctx, out + kResidualChroma), 0);
      EXPECT_EQ(CalculateResidualChroma_Field(ctx, out + kResidualChroma), 0);
      for (int i = kResidualZeroArea; i < kResidualCount + 8; ++i) ASSERT_EQ(out[i], 0x5A5A) << i;
    }
    // The encoder's weighted 8x8 quantiser with any weights, zero included.
    uint8_t weight[64];
    twin::Fill(rng, p, weight, 64);
    alignas(16) int16_t lv[64], rc[64];
    int32_t any;
    Quant8x8(levels, static_cast<PackedQp>(rng.Range(0, 255)), 1, weight, lv, rc, &any);
  });
}

}  // namespace
