// SSE2 forms of the plane fills. They mirror FramePixelsFrom2vuy_Scalar and
// FramePixelsFromPlanar420_Scalar and assume what their dispatchers check:
// every source row, destination row and origin 16-byte aligned (for the
// planar form also a width that is a multiple of 32). Whole 16-pixel blocks
// go through the vector path; the rest of a row through the shared row
// routines, so nothing is read or written past the clipped width.
#include <emmintrin.h>

#include <algorithm>

#include "codec/core/frame_planes.h"
#include "codec/core/frame_planes_rows.h"

void FramePixelsFrom2vuy_SSE2(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                              int32_t width) {
  int32_t r, w;
  if (!src || !FramePixelsClipSource(fp, rows, width, &r, &w)) return;
  const int32_t pairs = (r - 1) / 2 + 1;
  const int32_t blocks = w / 16;
  const int32_t pixelPairs = (w - 1) / 2 + 1;
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (int32_t k = 0; k < pairs; k++) {
    const uint8_t *s0 = src + static_cast<int64_t>(2 * k) * srcRowBytes;
    const uint8_t *s1 = 2 * k + 1 < r ? s0 + srcRowBytes : s0;
    uint8_t *y0 = fp->yOrigin + static_cast<size_t>(2 * k) * fp->yRowBytes;
    uint8_t *y1 = y0 + fp->yRowBytes;
    uint8_t *uv = fp->uvOrigin + static_cast<size_t>(k) * fp->uvRowBytes;
    for (int32_t b = 0; b < blocks; b++) {
      const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i *>(s0 + 32 * b));
      const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i *>(s0 + 32 * b + 16));
      const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i *>(s1 + 32 * b));
      const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i *>(s1 + 32 * b + 16));
      // Luma is the odd bytes, chroma (Cb, Cr alternating) the even bytes.
      _mm_store_si128(reinterpret_cast<__m128i *>(y0 + 16 * b),
                      _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
      _mm_store_si128(reinterpret_cast<__m128i *>(y1 + 16 * b),
                      _mm_packus_epi16(_mm_srli_epi16(b0, 8), _mm_srli_epi16(b1, 8)));
      _mm_store_si128(reinterpret_cast<__m128i *>(uv + 16 * b),
                      _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes)));
    }
    FramePixels2vuyRowPair(y0, y1, uv, s0, s1, blocks * 8, pixelPairs);
  }
}

void FramePixelsFromPlanar420_SSE2(FramePixels *fp, const uint8_t *src, int32_t rows, int32_t width) {
  int32_t r, w;
  if (!src || !FramePixelsClipSource(fp, rows, width, &r, &w)) return;
  const int32_t lumaVectors = w / 32;
  for (int32_t i = 0; i < r; i++) {
    const uint8_t *s = src + static_cast<int64_t>(i) * width;
    uint8_t *d = fp->yOrigin + static_cast<size_t>(i) * fp->yRowBytes;
    for (int32_t v = 0; v < lumaVectors; v++) {
      const __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 32 * v));
      const __m128i x1 = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 32 * v + 16));
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 32 * v), x0);
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 32 * v + 16), x1);
    }
    for (int32_t x = lumaVectors * 32; x < w; x++) d[x] = s[x];
  }
  const uint8_t *cb, *cr;
  FramePixelsPlanarLayout(src, rows, width, &cb, &cr);
  const int32_t chromaRows = std::min<int64_t>(rows / 2, fp->uvHeightZ);
  const int32_t halfWidth = width / 2;
  const int32_t samples = std::min<int64_t>(halfWidth, fp->uvWidthZ / 2);
  const int32_t chromaVectors = samples / 16;
  for (int32_t i = 0; i < chromaRows; i++) {
    const uint8_t *b = cb + static_cast<int64_t>(i) * halfWidth;
    const uint8_t *c = cr + static_cast<int64_t>(i) * halfWidth;
    uint8_t *d = fp->uvOrigin + static_cast<size_t>(i) * fp->uvRowBytes;
    for (int32_t v = 0; v < chromaVectors; v++) {
      const __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i *>(b + 16 * v));
      const __m128i vc = _mm_load_si128(reinterpret_cast<const __m128i *>(c + 16 * v));
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 32 * v), _mm_unpacklo_epi8(vb, vc));
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 32 * v + 16), _mm_unpackhi_epi8(vb, vc));
    }
    FramePixelsPlanarChromaRow(d, b, c, chromaVectors * 16, samples);
  }
}
