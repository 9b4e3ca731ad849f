// SSE2 forms of motion-vector decoding.
#include <emmintrin.h>

#include "codec/mb/mv_decode.h"
#include "codec/mb/mv_decode_internal.h"

// Mirrors the memcpy of the portable form; assumes both entry arrays are
// 16-byte aligned (partition entries always are).
void CopyMbPartEntries_SSE2(MbPartEntry *dst, const MbPartEntry *src, uint32_t n) {
  const __m128i *s = reinterpret_cast<const __m128i *>(src);
  __m128i *d = reinterpret_cast<__m128i *>(dst);
  for (uint32_t i = 0; i < n; ++i) _mm_store_si128(d + i, _mm_load_si128(s + i));
}

// Mirrors DecodeMotionVectorDecoderOnly for macroblocks of mbFieldMode 0:
// frame neighbour tables, no field scaling, SSE2 selectors and copies.
int DecodeMotionVectorDecoderOnly_SSE2(MacroBlockCtx *ctx) { return DecodeMotionVectors(ctx, MvDecodeForm{true, true, false}); }

// Mirrors DecodeMotionVectorDecoderOnlyWithCopy; frame macroblocks only, as
// DecodeMotionVectorDecoderOnly_SSE2.
int DecodeMotionVectorDecoderOnlyWithCopy_SSE2(MacroBlockCtx *ctx, MbPredInfo *copy) {
  const int status = DecodeMotionVectorDecoderOnly_SSE2(ctx);
  if (status == 0 && copy) CopyFinalMotion(ctx->mbPredInfoPtr, copy);
  return status;
}

// Mirrors DecodeMotionVectorDecoderOnly_Frame_PredSlice with SSE2 selectors.
int DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2(MacroBlockCtx *ctx) {
  return DecodeMotionVectors(ctx, MvDecodeForm{true, true, true});
}
