// The second-layout intra builds: a first-layout context and picture record
// describing the same macroblock, handed to the live reconstruction.

#include <cstdio>
#include <memory>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_layout_b.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"

namespace {

// The macroblock's luma rows lie inside the picture: the field's rows for a
// field picture, the pair's for a macroblock of an MBAFF pair.
bool InsidePicture(const MacroBlockCtxB &c, const MbDecodeStateB &s, const FramePixels &fp) {
  const uint64_t cols = fp.yWidthZ / 16, rows = fp.yHeightZ / 16;
  if (s.pairMode) {
    const uint64_t w = s.PicWidthInMbs ? s.PicWidthInMbs : 1;
    const uint64_t pair = c.CurrMbAddr / (2 * w), column = (c.CurrMbAddr % (2 * w)) >> 1;
    return w <= cols && column < cols && 2 * pair + 1 < rows;
  }
  const uint64_t fieldRows = s.fieldDecoding && !fp.isFieldForm ? rows / 2 : rows;
  return c.mbX < cols && c.mbY < fieldRows;
}

uint32_t Available(const uint8_t *modes, bool constrained) {
  return modes && !(constrained && modes[0] == kIntraModeUnavailable) ? 1u : 0u;
}

uint32_t Available(const MbInfo *mb, bool constrained) {
  return mb && !(constrained && mb->intraPredModes[0] == kIntraModeUnavailable) ? 1u : 0u;
}

// A first-layout context placing the macroblock as the second layout
// places it (an MBAFF field macroblock as a frame macroblock of its pair),
// with a picture record that addresses the same samples. Null, with the
// error logged, for a missing record or a macroblock outside the picture.
struct FirstLayoutView {
  std::unique_ptr<Frame> picture = std::make_unique<Frame>();
  std::unique_ptr<MacroBlockCtx> mb = std::make_unique<MacroBlockCtx>();
};
std::unique_ptr<FirstLayoutView> ViewOf(const MacroBlockCtxB *ctx, const MbDecodeStateB *state, const char *who) {
  if (!ctx || !state || !state->curPicPixels || !InsidePicture(*ctx, *state, *state->curPicPixels)) {
    DebugFprintf(stderr, "{%s} ERROR: no picture, or the macroblock lies outside it, will bail ...\n", who);
    return nullptr;
  }
  auto v = std::make_unique<FirstLayoutView>();
  v->picture->pixels = *state->curPicPixels;
  MacroBlockCtx &mb = *v->mb;
  mb.currPic = v->picture.get();
  mb.mbx = static_cast<int32_t>(ctx->mbX);
  mb.mby = mb.mbyOwn = static_cast<int32_t>(ctx->mbY);
  mb.CurrMbAddr = static_cast<int32_t>(ctx->CurrMbAddr);
  mb.PicWidthInMbs = state->PicWidthInMbs;
  mb.field_pic_flag = state->pairMode ? 0 : state->fieldDecoding;
  mb.bottom_field_flag = state->bottomField;
  mb.mbFieldMode = state->pairMode ? 1 : 0;
  return v;
}

}  // namespace

int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state,
                                                                       uint32_t topAvailable, uint32_t leftAvailable) {
  const auto v = ViewOf(ctx, state, "CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2");
  if (!v) return kErrBadInput;
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(*v->mb, state->chromaResidual, topAvailable,
                                                                       leftAvailable, ctx->intra_chroma_pred_mode);
}

int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(const MacroBlockCtx *neighbours,
                                                                            MacroBlockCtxB *ctx,
                                                                            MbDecodeStateB *state) {
  const auto v = neighbours ? ViewOf(ctx, state, "CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2")
                            : nullptr;
  if (!v) return kErrBadInput;
  MacroBlockCtx &mb = *v->mb;
  mb.mbA = neighbours->mbA;
  mb.mbB = neighbours->mbB;
  mb.mbC = neighbours->mbC;
  mb.mbD = neighbours->mbD;
  // The macroblock's own 8x8 modes go to the context's current record, for
  // the macroblocks that follow.
  MbInfo scratch{};
  mb.currMbInfo = neighbours->currMbInfo ? neighbours->currMbInfo : &scratch;
  auto pred = std::make_unique<MbPredInfo>();
  pred->constrained_intra_pred_flag = state->constrained_intra_pred_flag;
  for (int k = 0; k < 4; k++) {
    pred->prev_intra8x8_pred_mode_flag[k] = ctx->prev_intra8x8_pred_mode_flag[k];
    pred->rem_intra8x8_pred_mode[k] = ctx->rem_intra8x8_pred_mode[k];
  }
  mb.mbPredInfoPtr = pred.get();
  // A macroblock without coded luma adds nothing.
  alignas(16) static const int16_t kNoResidual[256] = {};
  CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(&mb, ctx->lumaCoded ? state->lumaResidual
                                                                                     : kNoResidual);
  return kNoErr;
}

int32_t ReconstructIntraChromaB(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  if (!state) return kErrBadInput;
  const bool constrained = state->constrained_intra_pred_flag != 0;
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(
      ctx, state, Available(state->upperModes, constrained), Available(state->leftModes, constrained));
}

int32_t ReconstructIntraChromaBMixed(const MacroBlockCtx *mb, MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  if (!mb || !state) return kErrBadInput;
  const bool constrained = state->constrained_intra_pred_flag != 0;
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(ctx, state, Available(mb->mbB, constrained),
                                                                        Available(mb->mbA, constrained));
}
