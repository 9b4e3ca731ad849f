// Inter reconstruction of the decoder and the encoder's prediction,
// reconstruction and residual wrappers.
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/inter/mc_partitions.h"

namespace {

// Predicts one inter macroblock and combines the prediction with a residual. The decoder entry
// points check the macroblock's place, predict straight into the current picture and add the
// residual on top. The encoder ones mostly predict into caller buffers, then either add a residual
// or form one against source pixels. A nonzero prediction status is handed back before any
// residual is added or formed. The SIMD level is read anew at each kernel choice, with relaxed
// order because only the value itself matters.
inline bool UseSse2() { return SimdLevel.load(std::memory_order_relaxed) == 1; }

// The two kernels take pitch and destination in opposite order, so the calls cannot be swapped by
// name alone.
void AddResidual(bool sse2, uint32_t rows, uint8_t *dst, int32_t pitch, const int16_t *residual) {
  if (sse2)
    AddResidualClip_SSE2(static_cast<int32_t>(rows), dst, pitch, residual);
  else
    AddResidualClip(rows, pitch, dst, residual);
}

MbPredDest OwnPosition(const MacroBlockCtx *ctx) { return MbFramePosition(ctx->currPic->pixels, ctx->mbx, ctx->mby); }

MbPredDest FieldPosition(const MacroBlockCtx *ctx) {
  return MbFieldPosition(ctx->currPic->pixels, ctx->mbx, ctx->mby, ctx->bottom_field_flag != 0);
}

int Predict(MacroBlockCtx *ctx, const MbPredDest *dest) {
  return UseSse2() ? MotionCompMacroblock_SSE2(ctx, dest) : MotionCompMacroblock(ctx, dest);
}

void FormResidual(const MbPredDest *source, const MbPredDest *pred, int16_t *luma, int16_t *chroma) {
  if (UseSse2())
    GetResidualFromPrediction_SSE2(source, pred, luma, chroma);
  else
    GetResidualFromPrediction(source, pred, luma, chroma);
}

// Prediction overwrites the destination and the residual is added in place, so the order is fixed.
// The sse2 flag steers only the residual step.
int Reconstruct(MacroBlockCtx *ctx, const MbPredDest &dest, bool field, const int16_t *lumaResidual,
                const int16_t *chromaResidual, bool sse2) {
  const int status = field ? MotionCompMacroblock_DecoField(ctx, &dest) : MotionCompMacroblock_Deco(ctx, &dest);
  if (status != 0) return status;
  AddMbResidual(sse2, dest, lumaResidual, chromaResidual);
  return 0;
}

}  // namespace

MbPredDest MbFramePosition(const FramePixels &fp, int32_t mbx, int32_t mby) {
  const intptr_t R = fp.yRowBytes, Rc = fp.uvRowBytes;
  MbPredDest d;
  // Pitches are widened to pointer size before multiplying. Macroblock (2, 1) starts 16 rows down
  // and 32 bytes in, at yOrigin + 16 * R + 32.
  d.luma = fp.yOrigin + (R * mby + mbx) * 16;
  d.lumaPitch = static_cast<int32_t>(R);
  // A chroma macroblock is 8 rows of 16 bytes, both components together, so mbx still moves 16
  // bytes while mby moves only 8 rows.
  d.chroma = fp.uvOrigin + (Rc * mby + 2 * mbx) * 8;
  d.chromaPitch = static_cast<int32_t>(Rc);
  return d;
}

MbPredDest MbFieldPosition(const FramePixels &fp, int32_t mbx, int32_t mby, bool bottom) {
  // An encoder's field picture holds its one field in planes of its own.
  if (!fp.fieldCapable) return MbFramePosition(fp, mbx, mby);
  const intptr_t R = fp.yRowBytes, Rc = fp.uvRowBytes;
  MbPredDest d;
  if (fp.isFieldForm) {
    // In field form mby counts macroblock rows of one field, whose 16 lines span 32 picture rows:
    // mby 1 starts at row 32 for luma and row 16 for chroma.
    d.luma = fp.yOrigin + (2 * R * mby + mbx) * 16;
    d.chroma = fp.uvOrigin + (Rc * mby + mbx) * 16;
  } else {
    // Otherwise mby counts frame macroblock rows, and the field macroblock starts at its frame
    // position.
    d.luma = fp.yOrigin + (R * mby + mbx) * 16;
    d.chroma = fp.uvOrigin + (Rc * mby + 2 * mbx) * 8;
  }
  // The bottom field starts one picture row lower; the doubled pitch below then skips the other
  // field's lines.
  if (bottom) {
    d.luma += R;
    d.chroma += Rc;
  }
  d.lumaPitch = static_cast<int32_t>(2 * R);
  d.chromaPitch = static_cast<int32_t>(2 * Rc);
  return d;
}

bool MbInsidePicture(const FramePixels &fp, int64_t mbx, int64_t mby, bool field) {
  const int64_t cols = fp.yWidthZ / 16, rows = fp.yHeightZ / 16;
  // Outside field form, a field macroblock steps over 32 picture rows and so reaches into
  // macroblock row mby + 1. With 64 luma rows (rows = 4), mby 2 passes and mby 3 fails. The 64-bit
  // type keeps mby + 1 from overflowing.
  const int64_t lastRow = field && !fp.isFieldForm ? mby + 1 : mby;
  return mbx >= 0 && mbx < cols && mby >= 0 && lastRow < rows;
}

// A null residual leaves that plane as pure prediction. Luma takes 16 rows and chroma 8.
void AddMbResidual(bool sse2, const MbPredDest &dest, const int16_t *lumaResidual, const int16_t *chromaResidual) {
  if (lumaResidual) AddResidual(sse2, 16, dest.luma, dest.lumaPitch, lumaResidual);
  if (chromaResidual) AddResidual(sse2, 8, dest.chroma, dest.chromaPitch, chromaResidual);
}

int ReconstructInterMacroBlock_Frame(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual) {
  if (!ctx->currPic) return kErrMissingRecord;
  // This has to come before OwnPosition, which computes addresses without any range check.
  if (!MbInsidePicture(ctx->currPic->pixels, ctx->mbx, ctx->mby, false)) return kErrBadStream;
  return Reconstruct(ctx, OwnPosition(ctx), false, lumaResidual, chromaResidual, UseSse2());
}

int ReconstructInterMacroBlock_Field(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual) {
  if (!ctx->currPic) return kErrMissingRecord;
  if (!MbInsidePicture(ctx->currPic->pixels, ctx->mbx, ctx->mby, true)) return kErrBadStream;
  // The SSE2 residual kernel is used only when mbFieldMode is 0; otherwise the portable one runs
  // even at SIMD level 1.
  return Reconstruct(ctx, FieldPosition(ctx), true, lumaResidual, chromaResidual,
                     UseSse2() && ctx->mbFieldMode == 0);
}

int MotionCompMbAndAddResidual(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual,
                               uint8_t *luma, uint8_t *chroma) {
  // Both caller buffers are packed at 16 bytes per row: 256 bytes of luma and 128 of chroma.
  const MbPredDest dest = {luma, 16, chroma, 16};
  const int status = Predict(ctx, &dest);
  if (status != 0) return status;
  if (lumaResidual || chromaResidual) AddMbResidual(UseSse2(), dest, lumaResidual, chromaResidual);
  return 0;
}

// The prediction must already be in dest, since nothing is predicted here; the context is not
// used.
void AddResidualToMbPrediction(MacroBlockCtx *, const MbResidualBuffers *residual, const MbPredDest *dest) {
  if (residual->luma) AddResidual(UseSse2(), 16, dest->luma, dest->lumaPitch, residual->luma);
  if (residual->chroma) AddResidual(UseSse2(), 8, dest->chroma, dest->chromaPitch, residual->chroma);
}

int MotionCompMbAndGetResidual(MacroBlockCtx *ctx, const MbPredDest *source, const MbPredDest *pred,
                               const MbResidualBuffers *residual) {
  const int status = Predict(ctx, pred);
  if (status != 0) return status;
  FormResidual(source, pred, residual->luma, residual->chroma);
  return 0;
}

int MotionCompMbAndGetResidualEx(MacroBlockCtx *ctx, const MbPredDest *source, const MbPredDest *pred,
                                 const MbResidualBuffers *residual, uint32_t luma16x16Ready, uint8_t *biPredScratch) {
  // luma16x16Ready and biPredScratch reach only the SSE2 form. The portable form takes neither and
  // gets just the context and destination.
  const int status = UseSse2() ? MotionCompMacroblockEx_SSE2(ctx, pred, luma16x16Ready, biPredScratch)
                               : MotionCompMacroblock(ctx, pred);
  if (status != 0) return status;
  FormResidual(source, pred, residual->luma, residual->chroma);
  return 0;
}

int MotionCompMbAtOwnPositionAndGetResidual(MacroBlockCtx *ctx, int16_t *lumaResidual, int16_t *chromaResidual,
                                            uint8_t *luma, uint8_t *chroma) {
  if (!ctx->currPic) return kErrMissingRecord;
  const MbPredDest pred = {luma, 16, chroma, 16};
  const int status = Predict(ctx, &pred);
  if (status != 0) return status;
  // The source is the current picture's own pixels at this macroblock, so they must still hold the
  // samples to be coded.
  const MbPredDest source = OwnPosition(ctx);
  FormResidual(&source, &pred, lumaResidual, chromaResidual);
  return 0;
}

// For callers that want only the residual: the prediction lives in stack buffers and is dropped on
// return.
int MotionCompMbAtOwnPositionAndGetResidualScratch(MacroBlockCtx *ctx, int16_t *lumaResidual,
                                                   int16_t *chromaResidual) {
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[128];
  return MotionCompMbAtOwnPositionAndGetResidual(ctx, lumaResidual, chromaResidual, luma, chroma);
}

int32_t MotionCompMbAtOwnPositionAndGetSsd(MacroBlockCtx *ctx) {
  alignas(16) int16_t luma[256];
  alignas(16) int16_t chroma[128];
  // Every failure becomes -1, so the particular status code is lost to the caller.
  if (MotionCompMbAtOwnPositionAndGetResidualScratch(ctx, luma, chroma) != 0) return -1;
  return MbResidualEnergy(luma, chroma);
}
