// The third-layout chroma intra build with the SSE2 kernels.

#include "codec/core/status.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_layout_c.h"
#include "codec/intra/intra_layout_view.h"
#include "codec/mb/mb_context_c.h"

// Runs the SSE2 chroma kernel on the first-layout view that IntraViewOfC builds from a
// MacroBlockCtxC, with one left flag for the whole macroblock height.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraC_SSE2(MacroBlockCtxC *ctx, uint32_t topAvailable,
                                                                       uint32_t leftAvailable) {
  const auto v = IntraViewOfC(ctx, "CalculateMacroblockFromPredictionAndResidual_ChromaIntraC_SSE2");
  if (!v) return kErrBadInput;
  // The mode can be read without a further test, since a view exists only if mbPredInfo does.
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(*v->mb, ChromaResidualOrZeros(ctx->chromaResidual), topAvailable,
                                                                       leftAvailable,
                                                                       ctx->mbPredInfo->intra_chroma_pred_mode);
}
