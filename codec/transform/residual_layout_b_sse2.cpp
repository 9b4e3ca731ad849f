// The second-layout residual entries: the first-layout routines on the
// fields of MacroBlockCtxB and MbDecodeStateB.

#include "codec/mb/mb_context_b.h"
#include "codec/transform/residual_layout_b.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// Maps the second-layout context and decode state onto the argument lists of the shared residual
// routines, doing no arithmetic of its own. The 4x4 and 8x8 luma entries meet here, where eight
// picks the transform size and scanFlag is 0 for the frame entries and 1 for the field ones. The
// Intra16x16 entries call their routine directly, and the chroma entries go through
// ChromaResidualB, whose result they hand back. The six luma entries share state->lumaResidual as
// their destination, while chroma has its own buffer.
void LumaResidualB(const MacroBlockCtxB *ctx, MbDecodeStateB *state, bool eight, uint32_t scanFlag) {
  (eight ? CalculateResidualLuma8x8Levels_SSE2 : CalculateResidualLuma4x4Levels_SSE2)(
      ctx->coefLevels + kCoefLuma, ctx->lumaCoded, ctx->QPY, state->scalingListsInUse != 0, scanFlag,
      state->lumaResidual, nullptr);
}

}  // namespace

void CalculateResidualLuma4x4B_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  LumaResidualB(ctx, state, false, 0);
}

void CalculateResidualLuma4x4B_Field_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  LumaResidualB(ctx, state, false, 1);
}

void CalculateResidualLuma8x8B_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  LumaResidualB(ctx, state, true, 0);
}

void CalculateResidualLuma8x8B_Field_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  LumaResidualB(ctx, state, true, 1);
}

void CalculateResidualLumaIntra16x16B_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  // Unlike LumaResidualB, this passes the start of coefLevels without adding kCoefLuma. Of the two
  // flags after nullptr, the first is the field choice.
  Intra16x16ResidualOf(ctx->coefLevels, ctx->lumaCoded, ctx->QPY, state->scalingListsInUse != 0, nullptr, false, true,
                       state->lumaResidual);
}

void CalculateResidualLumaIntra16x16B_Field_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  Intra16x16ResidualOf(ctx->coefLevels, ctx->lumaCoded, ctx->QPY, state->scalingListsInUse != 0, nullptr, true, true,
                       state->lumaResidual);
}

namespace {

int32_t ChromaResidualB(const MacroBlockCtxB *ctx, MbDecodeStateB *state, bool field) {
  // The luma QP goes in unconverted along with both chroma offsets, so callers must not apply an
  // offset to QPY beforehand.
  return ChromaResidualOf(ctx->coefLevels, ctx->chromaCoded, ctx->QPY, state->chroma_qp_index_offset,
                          state->second_chroma_qp_index_offset, state->scalingListsInUse != 0, nullptr, nullptr, field,
                          true, state->chromaResidual);
}

}  // namespace

int32_t CalculateResidualChromaB_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  return ChromaResidualB(ctx, state, false);
}

int32_t CalculateResidualChromaB_Field_SSE2(MacroBlockCtxB *ctx, const void *, MbDecodeStateB *state) {
  return ChromaResidualB(ctx, state, true);
}
