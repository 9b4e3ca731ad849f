// Reconstruction drivers of the decoder's macroblocks.
#include "codec/decoder/mb_recon.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/inter/inter.h"
#include "codec/inter/inter_mb_sse2.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_types.h"
#include "codec/transform/transform.h"

namespace {

// Both mode bytes must hold the unavailable value. SetIntra16x16ModeBytes overwrites byte 0, which
// is enough to make an Intra16x16 or I_PCM macroblock count as intra here.
bool IsNotIntra(const MbInfo *mb) {
  return mb->intraPredModes[0] == kIntraModeUnavailable && mb->intraPredModes[16] == kIntraModeUnavailable;
}

int16_t *ChromaResidualOf(MacroBlockCtx *ctx) { return ctx->mbCoefBuf + kResidualChroma; }
// Kernels read this area as an all-zero residual for every macroblock without coded levels, so no
// step may write to mbCoefBuf from this offset on. The const result helps to keep it that way.
const int16_t *ZeroResidualOf(const MacroBlockCtx *ctx) { return ctx->mbCoefBuf + kResidualZeroArea; }

// Prediction of a frame macroblock with the residuals given (null for none).
// The SSE2 routine gives the portable route's samples, weighted prediction
// included.
int PredictFrame(MacroBlockCtx *ctx, const int16_t *luma, const int16_t *chroma) {
  if (SimdLevel == 1) return ReconstructInterMacroBlock_Frame_SSE2(ctx, luma, chroma);
  return ReconstructInterMacroBlock_Frame(ctx, luma, chroma);
}

int PredictField(MacroBlockCtx *ctx, const int16_t *luma, const int16_t *chroma) {
  // The SSE2 branch reports 0 whatever happens, so a failure status reaches the callers only from
  // the portable routine.
  if (SimdLevel == 1) {
    ReconstructInterMacroBlock_Field_SSE2(ctx, luma, chroma);
    return 0;
  }
  return ReconstructInterMacroBlock_Field(ctx, luma, chroma);
}

// Whether the corner neighbour D may be read by an intra prediction.
uint32_t IntraCornerAvailable(const MacroBlockCtx *ctx) {
  // The corner is judged apart from A and B: it needs a neighbour D and, under constrained intra
  // prediction, one that is intra.
  return ctx->mbD && !(ctx->mbPredInfoPtr->constrained_intra_pred_flag && IsNotIntra(ctx->mbD));
}

void SetIntra16x16ModeBytes(MbInfo *mb) { std::memset(mb->intraPredModes, kIntraModeAfterIntra16x16, 16); }

// Luma steps shared by the frame and auxiliary intra drivers. simd selects
// the SSE2 residual and prediction forms. Returns the Intra16x16 step's
// status (0 for I_NxN).
int ReconstructIntraLumaFrame(MacroBlockCtx *ctx, uint32_t availA, uint32_t availB, bool simd, bool simdPrediction) {
  MbHeader *h = ctx->mbHeaderPtr;
  int16_t *coef = ctx->mbCoefBuf;
  // Cleared for every macroblock, because only the 8x8 branch below sets it; an Intra16x16
  // macroblock must not keep the flag of whatever used this record before.
  ctx->currMbInfo->transform8x8 = 0;
  if (h->mb_type == kMBTypeIndex_I_NxN) {
    if (!h->transform_size_8x8_flag) {
      const int16_t *residual = ZeroResidualOf(ctx);
      // With no luma levels coded the residual stays on the zero area and mbCoefBuf is not
      // recomputed. The prediction still has to run, since it writes the samples.
      if (h->CodedBlockPatternLuma) {
        if (simd) CalculateResidualLuma4x4_SSE2(ctx, coef);
        else CalculateResidualLuma4x4(ctx, coef);
        residual = coef;
      }
      if (simdPrediction) CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2(ctx, residual);
      else CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(ctx, residual);
    } else {
      ctx->currMbInfo->transform8x8 = 1;
      const int16_t *residual = ZeroResidualOf(ctx);
      if (h->CodedBlockPatternLuma) {
        if (simd) CalculateResidualLuma8x8_SSE2(ctx, coef);
        else CalculateResidualLuma8x8(ctx, coef);
        residual = coef;
      }
      if (simdPrediction) CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(ctx, residual);
      else CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(ctx, residual);
    }
    return 0;
  }
  // No test of CodedBlockPatternLuma here: an Intra16x16 macroblock carries its DC levels even
  // when the pattern is zero, so the residual is always formed.
  CalculateResidualLumaIntra16x16(ctx, coef);
  uint8_t *dst;
  intptr_t pitch;
  GetIntraLumaPlacement(ctx, &dst, &pitch);
  const uint8_t mode = Intra16x16ModeOrDc(static_cast<uint8_t>(Intra16x16PredModeOfIndex(h->mb_type)), availB,
                                          availA, IntraCornerAvailable(ctx));
  const int status = ReconstructIntra16x16Luma(dst, static_cast<int32_t>(pitch), coef, availB, availA, mode);
  // Written even when the prediction returned an error, so that later neighbours still see an
  // intra macroblock under the constrained rule.
  SetIntra16x16ModeBytes(ctx->currMbInfo);
  return status;
}

}  // namespace

void GetIntraNeighbourAvailability(const MacroBlockCtx *ctx, uint32_t constrained_intra_pred_flag, const MbInfo *mbA,
                                   const MbInfo *mbB, uint32_t *availA, uint32_t *availB) {
  uint32_t a = mbA != nullptr, b = mbB != nullptr;
  // Without the flag a neighbour only has to exist. With it, an inter neighbour counts as missing:
  // an inter A beside an intra B gives availA 0 and availB 1.
  if (constrained_intra_pred_flag) {
    if (a && IsNotIntra(mbA)) a = 0;
    if (b && IsNotIntra(mbB)) b = 0;
    // A frame macroblock beside a field pair predicts from both of the
    // pair's macroblocks.
    if (a && ctx->mbFieldMode == 1 && mbA->cabacSEInfo.mb_field_decoding_flag && ctx->mbA2 && IsNotIntra(ctx->mbA2))
      a = 0;
  }
  *availA = a;
  *availB = b;
}

namespace {

typedef void (*LumaResidualFn)(MacroBlockCtx *, int16_t *);
// Chroma kernels return a status and luma kernels do not, which is why only chroma has a message
// in the table below.
typedef int32_t (*ChromaResidualFn)(MacroBlockCtx &, int16_t *);

// The residual kernels of one scan order, portable and SSE2.
struct InterResidualForms {
  LumaResidualFn luma8x8, luma8x8Sse2, luma4x4, luma4x4Sse2;
  // A single chroma entry serves both settings of simd; that switch chooses among the luma kernels
  // only.
  ChromaResidualFn chroma;
  const char *chromaMessage;
};

// The initialisers go by position and the four luma entries share one type, so two swapped kernels
// would still compile. Keep the order 8x8, 8x8 SSE2, 4x4, 4x4 SSE2.
const InterResidualForms kFrameScan = {CalculateResidualLuma8x8, CalculateResidualLuma8x8_SSE2,
                                       CalculateResidualLuma4x4, CalculateResidualLuma4x4_SSE2,
                                       CalculateResidualChroma, "{CalculateResidualForAMacroblock_UV} returned err.\n"};
const InterResidualForms kFieldScan = {CalculateResidualLuma8x8_Field, CalculateResidualLuma8x8_Field_SSE2,
                                       CalculateResidualLuma4x4_Field, CalculateResidualLuma4x4_Field_SSE2,
                                       CalculateResidualChroma_Field, "{DecodeOneInterMacroBlock} returned err.\n"};

// Picks the kernels by transform size and simd and leaves a null pointer for a component with no
// coded levels. The pointers lead into mbCoefBuf, so they hold only until that buffer is written
// again.
void InterResidual(MacroBlockCtx *ctx, const InterResidualForms &forms, bool simd, const int16_t **luma,
                   const int16_t **chroma) {
  MbHeader *h = ctx->mbHeaderPtr;
  *luma = *chroma = nullptr;
  if (h->CodedBlockPatternLuma) {
    if (h->transform_size_8x8_flag) (simd ? forms.luma8x8Sse2 : forms.luma8x8)(ctx, ctx->mbCoefBuf);
    else (simd ? forms.luma4x4Sse2 : forms.luma4x4)(ctx, ctx->mbCoefBuf);
    *luma = ctx->mbCoefBuf;
  }
  if (h->CodedBlockPatternChroma) {
    // A chroma failure leaves that residual as far as it got; the
    // macroblock is still predicted.
    if (forms.chroma(*ctx, ChromaResidualOf(ctx)) != 0) DebugPrintf("%s", forms.chromaMessage);
    *chroma = ChromaResidualOf(ctx);
  }
}

int DecodeInter(MacroBlockCtx *ctx, const InterResidualForms &forms, bool simd,
                int (*predict)(MacroBlockCtx *, const int16_t *, const int16_t *)) {
  const int16_t *luma, *chroma;
  InterResidual(ctx, forms, simd, &luma, &chroma);
  // The prediction step also adds the residuals, so they must be complete before this call.
  if (predict(ctx, luma, chroma) != 0) return kInterMbPredictionFailed;
  // Reports luma only: a macroblock with nothing but chroma levels coded returns 0, although its
  // chroma residual was added.
  return luma ? 1 : 0;
}

}  // namespace

void CalculateInterResidual_Frame(MacroBlockCtx *ctx, const int16_t **luma, const int16_t **chroma) {
  InterResidual(ctx, kFrameScan, SimdLevel == 1, luma, chroma);
}

int DecodeOneInterMacroBlock_Frame(MacroBlockCtx *ctx) {
  return DecodeInter(ctx, kFrameScan, SimdLevel == 1, PredictFrame);
}

int DecodeOneInterMacroBlock(MacroBlockCtx *ctx) {
  // The SSE2 luma residual kernels are kept to mbFieldMode 0, so a field macroblock of an MBAFF
  // pair gets the portable ones. PredictField does not share this limit and goes by SimdLevel
  // alone.
  return DecodeInter(ctx, kFieldScan, SimdLevel == 1 && ctx->mbFieldMode == 0, PredictField);
}

// Null residuals keep levels left in mbCoefBuf by an earlier macroblock out of the prediction.
int DecodeOneInterMacroBlockNoResidual_Frame(MacroBlockCtx *ctx) { return PredictFrame(ctx, nullptr, nullptr); }

int DecodeOneInterMacroBlockNoResidual(MacroBlockCtx *ctx) { return PredictField(ctx, nullptr, nullptr); }

int DecodeOneIntraMacroBlock(MacroBlockCtx *ctx) {
  uint32_t availA, availB;
  GetIntraNeighbourAvailability(ctx, ctx->mbPredInfoPtr->constrained_intra_pred_flag, ctx->mbA, ctx->mbB, &availA,
                                &availB);
  const bool simd = SimdLevel == 1;
  // SimdLevel alone is not enough for the SSE2 prediction: a macroblock with mbFieldMode 1 takes
  // the portable form, though its 4x4 residual may still come from SSE2.
  const bool simdPrediction = simd && ctx->mbFieldMode == 0;
  // The 8x8 residual kernels take the SSE2 form only for plain frame
  // macroblocks, as the prediction does.
  const bool simdResidual = ctx->mbHeaderPtr->transform_size_8x8_flag ? simdPrediction : simd;
  ReconstructIntraLumaFrame(ctx, availA, availB, simdResidual, simdPrediction);
  const int16_t *residual = ZeroResidualOf(ctx);
  if (ctx->mbHeaderPtr->CodedBlockPatternChroma) {
    const int status = CalculateResidualChroma(*ctx, ChromaResidualOf(ctx));
    // Leaves before the chroma prediction, with the luma already reconstructed. The inter drivers
    // differ: they log a chroma failure and go on to predict.
    if (status != 0) return status;
    residual = ChromaResidualOf(ctx);
  }
  // The left edge is passed as an upper and a lower half. In a frame macroblock both halves share
  // one availability, hence availA twice.
  return ReconstructIntraChroma(*ctx, residual, availB, availA, availA,
                                IntraChromaModeOrDc(ctx->mbPredInfoPtr->intra_chroma_pred_mode, availB, availA, availA,
                                                    IntraCornerAvailable(ctx)));
}

int DecodeOneIntraMacroBlock_FieldPic(MacroBlockCtx *ctx) {
  MbHeader *h = ctx->mbHeaderPtr;
  const uint32_t cip = ctx->mbPredInfoPtr->constrained_intra_pred_flag;
  uint32_t availA, availB;
  GetIntraNeighbourAvailability(ctx, cip, ctx->mbA, ctx->mbB, &availA, &availB);
  int16_t *coef = ctx->mbCoefBuf;
  // Needed for the SSE2 prediction and for the 8x8 residual kernel. The 4x4 residual kernel asks
  // only for SimdLevel 1, so a field macroblock in a pair can mix an SSE2 residual with portable
  // prediction.
  const bool plain = SimdLevel == 1 && ctx->mbFieldMode == 0;
  ctx->currMbInfo->transform8x8 = 0;
  if (h->mb_type == kMBTypeIndex_I_NxN) {
    const int16_t *residual = ZeroResidualOf(ctx);
    if (!h->transform_size_8x8_flag) {
      if (h->CodedBlockPatternLuma) {
        if (SimdLevel == 1) CalculateResidualLuma4x4_Field_SSE2(ctx, coef);
        else CalculateResidualLuma4x4_Field(ctx, coef);
        residual = coef;
      }
      if (plain) CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2(ctx, residual);
      else CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(ctx, residual);
    } else {
      ctx->currMbInfo->transform8x8 = 1;
      if (h->CodedBlockPatternLuma) {
        if (plain) CalculateResidualLuma8x8_Field_SSE2(ctx, coef);
        else CalculateResidualLuma8x8_Field(ctx, coef);
        residual = coef;
      }
      if (plain) CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(ctx, residual);
      else CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(ctx, residual);
    }
  } else {
    CalculateResidualLumaIntra16x16_Field(ctx, coef);
    uint8_t *dst;
    intptr_t pitch;
    GetIntraLumaPlacement(ctx, &dst, &pitch);
    const uint8_t mode = Intra16x16ModeOrDc(static_cast<uint8_t>(Intra16x16PredModeOfIndex(h->mb_type)), availB,
                                            availA, IntraCornerAvailable(ctx));
    const int status = ReconstructIntra16x16Luma(dst, static_cast<int32_t>(pitch), coef, availB, availA, mode);
    SetIntra16x16ModeBytes(ctx->currMbInfo);
    // An Intra16x16 failure ends the macroblock before its chroma, but after the mode bytes have
    // marked it as intra.
    if (status != 0) return status;
  }
  // A field macroblock beside a frame pair takes its left chroma samples
  // from both macroblocks of that pair: the lower half of the edge comes
  // from mbA2.
  uint32_t leftUpper = availA, leftLower = availA;
  // The halves differ only under constrained intra prediction. With an inter mbA and an intra
  // mbA2, availA is 0, yet the halves become 0 and 1, so the lower four chroma rows keep their
  // left samples. A missing mbA2 makes the lower half unavailable.
  if (ctx->mbA && ctx->mbFieldMode == 2 && !ctx->mbA->cabacSEInfo.mb_field_decoding_flag && cip) {
    leftUpper = !IsNotIntra(ctx->mbA);
    leftLower = ctx->mbA2 ? !IsNotIntra(ctx->mbA2) : 0;
  }
  const int16_t *residual = ZeroResidualOf(ctx);
  if (h->CodedBlockPatternChroma) {
    const int status = CalculateResidualChroma_Field(*ctx, ChromaResidualOf(ctx));
    if (status != 0) return status;
    residual = ChromaResidualOf(ctx);
  }
  return ReconstructIntraChroma(*ctx, residual, availB, leftUpper, leftLower,
                                IntraChromaModeOrDc(ctx->mbPredInfoPtr->intra_chroma_pred_mode, availB, leftUpper,
                                                    leftLower, IntraCornerAvailable(ctx)));
}

int DecodeOneIntraMacroBlock_AuxPic(MacroBlockCtx *ctx) {
  uint32_t availA, availB;
  GetIntraNeighbourAvailability(ctx, ctx->mbPredInfoPtr->constrained_intra_pred_flag, ctx->mbA, ctx->mbB, &availA,
                                &availB);
  const bool simd = SimdLevel == 1;
  // The luma status is the whole result: there is no chroma step, so the chroma plane is left
  // alone.
  return ReconstructIntraLumaFrame(ctx, availA, availB, simd, simd);
}

int CopyMbReconstructionToPicture(MacroBlockCtx *ctx) {
  const int16_t *samples = ctx->mbSampleBuf;
  uint8_t *luma;
  intptr_t lumaPitch;
  GetIntraLumaPlacement(ctx, &luma, &lumaPitch);
  // The cast keeps the low 8 bits without clipping, so the buffer must already hold values of
  // 0..255. Row 1, column 2 is read from value 16 + 16 + 2 = 34.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) luma[y * lumaPitch + x] = static_cast<uint8_t>(samples[16 + 16 * y + x]);
  uint8_t *chroma;
  intptr_t chromaPitch;
  GetIntraChromaPlacement(ctx, &chroma, &chromaPitch);
  // Cb goes to the even bytes and Cr to the odd ones. For row 1, column 3, value 283 lands at byte
  // 6 of that row and value 347 at byte 7.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      chroma[y * chromaPitch + 2 * x] = static_cast<uint8_t>(samples[272 + 8 * y + x]);
      chroma[y * chromaPitch + 2 * x + 1] = static_cast<uint8_t>(samples[336 + 8 * y + x]);
    }
  }
  // I_PCM is intra for constrained intra prediction of its neighbours.
  SetIntra16x16ModeBytes(ctx->currMbInfo);
  return 0;
}
