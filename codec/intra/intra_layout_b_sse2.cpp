// The second-layout intra builds: a first-layout context and picture record
// describing the same macroblock, handed to the live reconstruction.

#include <cstdio>
#include <memory>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_layout_b.h"
#include "codec/intra/intra_layout_view.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"

namespace {

// Reconstructs chroma and 8x8-transform luma of an intra macroblock described by a MacroBlockCtxB
// and an MbDecodeStateB, by building a temporary first-layout view and running the first-layout
// kernels on it. ViewOf makes that view, and a null result becomes kErrBadInput before a kernel
// runs. The two Reconstruct wrappers work out the top and left flags and go through the chroma
// entry. The two luma entries share LumaIntra8x8B and differ only in where the neighbour records
// and the mode output come from. Each view belongs to the function that asked for it and ends with
// that call.
std::unique_ptr<FirstLayoutView> ViewOf(const MacroBlockCtxB *ctx, const MbDecodeStateB *state, const char *who) {
  if (!ctx || !state) {
    DebugFprintf(stderr, "{%s} ERROR: context or state missing, will bail ...\n", who);
    return nullptr;
  }
  const IntraPlacement at = {ctx->mbX,          ctx->mbY,           ctx->CurrMbAddr, state->PicWidthInMbs,
                             state->fieldDecoding, state->bottomField, state->pairMode};
  return FirstLayoutViewOf(at, state->curPicPixels, who);
}

}  // namespace

// Uses the flags as given, so a direct caller must already have applied the constrained-intra rule
// to them. The mode is not tested here: the -1 for a bad one is the kernel's own result, passed
// on.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state,
                                                                       uint32_t topAvailable, uint32_t leftAvailable) {
  const auto v = ViewOf(ctx, state, "CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2");
  if (!v) return kErrBadInput;
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(*v->mb, state->chromaResidual, topAvailable,
                                                                       leftAvailable, ctx->intra_chroma_pred_mode);
}

namespace {

// The 8x8 reconstruction of the record's macroblock with the neighbours
// A, B, C, D given; the macroblock's own modes go to current.
int32_t LumaIntra8x8B(MbInfo *const neighbours[4], MbInfo *current, const MacroBlockCtxB *ctx,
                      const MbDecodeStateB *state, const char *who) {
  const auto v = ViewOf(ctx, state, who);
  if (!v) return kErrBadInput;
  MacroBlockCtx &mb = *v->mb;
  // Index 0 to 3 means A, B, C, D; both callers must fill their arrays in this order.
  mb.mbA = neighbours[0];
  mb.mbB = neighbours[1];
  mb.mbC = neighbours[2];
  mb.mbD = neighbours[3];
  MbInfo scratch{};
  // A null current is allowed: the modes then land in scratch and are dropped on return.
  mb.currMbInfo = current ? current : &scratch;
  auto pred = std::make_unique<MbPredInfo>();
  pred->constrained_intra_pred_flag = state->constrained_intra_pred_flag;
  for (int k = 0; k < 4; k++) {
    pred->prev_intra8x8_pred_mode_flag[k] = ctx->prev_intra8x8_pred_mode_flag[k];
    pred->rem_intra8x8_pred_mode[k] = ctx->rem_intra8x8_pred_mode[k];
  }
  // mb keeps only a raw pointer, so pred, like scratch, has to outlive the kernel call below.
  mb.mbPredInfoPtr = pred.get();
  // A macroblock without coded luma adds nothing.
  alignas(16) static const int16_t kNoResidual[256] = {};
  // With lumaCoded 0 the state's residual buffer is not passed at all, so values left in it cannot
  // reach the picture.
  CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(&mb, ctx->lumaCoded ? state->lumaResidual
                                                                                     : kNoResidual);
  return kNoErr;
}

}  // namespace

int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  // Needed before the call, because its arguments already read state; a null ctx is left to
  // ViewOf.
  if (!state) return kErrBadInput;
  return LumaIntra8x8B(state->intraNeighbours, state->intraModesOut, ctx, state,
                       "CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2");
}

int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(const MacroBlockCtx *neighbours,
                                                                            MacroBlockCtxB *ctx,
                                                                            MbDecodeStateB *state) {
  if (!neighbours) return kErrBadInput;
  // Copies the four pointers, not the records, in the A, B, C, D order LumaIntra8x8B expects.
  MbInfo *const records[4] = {neighbours->mbA, neighbours->mbB, neighbours->mbC, neighbours->mbD};
  // The macroblock's own 8x8 modes go to the context's current record, for
  // the macroblocks that follow.
  return LumaIntra8x8B(records, neighbours->currMbInfo, ctx, state,
                       "CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2");
}

int32_t ReconstructIntraChromaB(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  if (!state) return kErrBadInput;
  const bool constrained = state->constrained_intra_pred_flag != 0;
  // The upper neighbour goes first, to match the top, left parameter order. An upper record with
  // first mode byte 0x22 counts as missing when constrained is true and as present when it is
  // false.
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(
      ctx, state, IntraNeighbourAvailable(state->upperModes, constrained), IntraNeighbourAvailable(state->leftModes, constrained));
}

int32_t ReconstructIntraChromaBMixed(const MacroBlockCtx *mb, MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  if (!mb || !state) return kErrBadInput;
  const bool constrained = state->constrained_intra_pred_flag != 0;
  // The neighbours come from mb but the constrained flag from state; mbB gives top and mbA gives
  // left.
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(ctx, state, IntraNeighbourAvailable(mb->mbB, constrained),
                                                                        IntraNeighbourAvailable(mb->mbA, constrained));
}
