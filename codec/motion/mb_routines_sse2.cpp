// SSE2 copies and SSD of the macroblock routines (mirror mb_routines.cpp):
// aligned 16-byte moves; plane origins and row bytes are multiples of 16.
#include <emmintrin.h>

#include "codec/core/frame.h"
#include "codec/motion/mb_routines.h"

namespace {

inline void Copy16Rows(uint8_t *dst, intptr_t dstStride, const uint8_t *src, intptr_t srcStride, int rows) {
  for (int r = 0; r < rows; ++r)
    _mm_store_si128(reinterpret_cast<__m128i *>(dst + r * dstStride),
                    _mm_load_si128(reinterpret_cast<const __m128i *>(src + r * srcStride)));
}

}  // namespace

void LoadSourceMb_SSE2(const Frame *picture, int32_t mbX, int32_t mbY, uint8_t *lumaOut, uint8_t *chromaOut) {
  const FramePixels &fp = picture->pixels;
  const intptr_t yStride = fp.yRowBytes, uvStride = fp.uvRowBytes;
  Copy16Rows(lumaOut, 16, fp.yOrigin + 16 * (yStride * mbY + mbX), yStride, 16);
  if (chromaOut) Copy16Rows(chromaOut, 16, fp.uvOrigin + 8 * (uvStride * mbY + 2 * mbX), uvStride, 8);
}

void StoreReconMb_SSE2(const MacroBlockCtx *ctx, const uint8_t *luma, const uint8_t *chroma) {
  const FramePixels &fp = ctx->currPic->pixels;
  const intptr_t yStride = fp.yRowBytes, uvStride = fp.uvRowBytes;
  Copy16Rows(fp.yOrigin + 16 * (yStride * ctx->mby + ctx->mbx), yStride, luma, 16, 16);
  if (chroma) Copy16Rows(fp.uvOrigin + 8 * (uvStride * ctx->mby + 2 * ctx->mbx), uvStride, chroma, 16, 8);
}

uint32_t ComputeSSD16xN_SSE2(const uint8_t *a, const uint8_t *b, uint32_t rows) {
  // Squares of differences up to 255 summed pairwise in 32-bit lanes: 16 rows
  // give at most 16,646,400.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (uint32_t r = 0; r < rows; ++r) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i *>(a + 16 * r));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i *>(b + 16 * r));
    const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
  }
  alignas(16) uint32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), acc);
  return l[0] + l[1] + l[2] + l[3];
}

uint32_t ComputeSSD8x8_SSE2(const int16_t a[64], const int16_t b[64]) {
  // The differences wrap at 16 bits; each pair of squares (at most 2^31)
  // is widened to 64 bits, and a total past 32 bits saturates.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int h = 0; h < 8; ++h) {
    const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * h)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 8 * h)));
    const __m128i pairs = _mm_madd_epi16(d, d);
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
  }
  alignas(16) uint64_t l[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), acc);
  const uint64_t sum = l[0] + l[1];
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

uint32_t ComputeSSD4x4_SSE2(const int16_t a[16], const int16_t b[16]) {
  // The differences wrap at 16 bits; their squares are summed in 32 bits.
  __m128i acc = _mm_setzero_si128();
  for (int h = 0; h < 2; ++h) {
    const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * h)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 8 * h)));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
  }
  alignas(16) uint32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), acc);
  return l[0] + l[1] + l[2] + l[3];
}
