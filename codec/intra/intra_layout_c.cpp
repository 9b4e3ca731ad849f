// The third-layout chroma intra builds: the live reconstruction on a
// first-layout view of the macroblock.

#include "codec/intra/intra_layout_c.h"

#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_layout_view.h"
#include "codec/mb/mb_context_c.h"

// Runs chroma intra reconstruction for a MacroBlockCtxC through a first-layout view.
// ReconstructIntraChromaC derives the neighbour flags and picks the SSE2 or the portable build by
// SimdLevel, and both builds get their view from IntraViewOfC. A non-null view also proves that
// ctx and mbPredInfo are present, which the builds rely on when they read the chroma mode
// afterwards.
std::unique_ptr<FirstLayoutView> IntraViewOfC(const MacroBlockCtxC *ctx, const char *who) {
  if (!ctx || !ctx->mbPredInfo) {
    DebugFprintf(stderr, "{%s} ERROR: context or prediction record missing, will bail ...\n", who);
    return nullptr;
  }
  // A macroblock of a pair has its own row in mbY: frame rows place it.
  const IntraPlacement at = {ctx->mbX, ctx->mbY, 0, 0, static_cast<uint8_t>(ctx->mbFieldMode ? 0 : ctx->fieldPic),
                             ctx->bottomField, 0};
  // With mbFieldMode set, the field byte in the placement is 0 even if fieldPic is 1; otherwise it
  // is fieldPic itself.
  return FirstLayoutViewOf(at, ctx->curPicPixels, who);
}

int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraC(MacroBlockCtxC *ctx, uint32_t topAvailable,
                                                                  uint32_t leftAvailable, uint32_t leftAvailableLower) {
  const auto v = IntraViewOfC(ctx, "CalculateMacroblockFromPredictionAndResidual_ChromaIntraC");
  if (!v) return kErrBadInput;
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntra(*v->mb, ChromaResidualOrZeros(ctx->chromaResidual), topAvailable,
                                                                  leftAvailable, leftAvailableLower,
                                                                  ctx->mbPredInfo->intra_chroma_pred_mode);
}

int32_t ReconstructIntraChromaC(MacroBlockCtxC *ctx) {
  // Repeats the test of IntraViewOfC because the flag is read before any view exists.
  if (!ctx || !ctx->mbPredInfo) return kErrBadInput;
  // Only bit 0 counts: a value of 2 leaves constrained false, 3 makes it true.
  const bool constrained = (ctx->mbPredInfo->constrained_intra_pred_flag & 1) != 0;
  const uint32_t top = IntraNeighbourAvailable(ctx->mbB, constrained);
  const uint32_t left = IntraNeighbourAvailable(ctx->mbA, constrained);
  if (SimdLevel != 0) return CalculateMacroblockFromPredictionAndResidual_ChromaIntraC_SSE2(ctx, top, left);
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraC(ctx, top, left, left);
}
