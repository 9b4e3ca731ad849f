// SSE2 chroma prediction kernels of the inter-macroblock fast path: bilinear
// interpolation at eighth-sample positions of both components of an
// interleaved Cb/Cr plane at once.

#include <emmintrin.h>

#include <cstring>

#include "codec/inter/inter_mb_sse2.h"

namespace {

inline __m128i Load8(const uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Two sample pairs; the load reads exactly four bytes.
inline __m128i Load4(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// One output row: A s(X) + B s(X+1) + C s'(X) + D s'(X+1) with s the upper and
// s' the lower source row, (sum + 32) >> 6, for four sample pairs (Load8) or
// two (Load4). Sums stay within 64 * 255 + 32.
inline __m128i Bilinear(__m128i s, __m128i s1, __m128i t, __m128i t1, const __m128i w[4]) {
  __m128i sum = _mm_mullo_epi16(s, w[0]);
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(s1, w[1]));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(t, w[2]));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(t1, w[3]));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
}

template <__m128i (*Load)(const uint8_t *)>
inline __m128i BilinearRow(const uint8_t *upper, const uint8_t *lower, const __m128i w[4]) {
  return Bilinear(Load(upper), Load(upper + 2), Load(lower), Load(lower + 2), w);
}

// The two output rows of a 2 x 2 block from three source rows `stride` bytes
// apart; the weights are formed here from the fractions.
inline void Bilinear2x2(uint16_t *dst, int32_t pitch, const uint8_t *src, intptr_t stride, int dx, int dy) {
  const __m128i w[4] = {_mm_set1_epi16(static_cast<short>((8 - dx) * (8 - dy))),
                        _mm_set1_epi16(static_cast<short>(dx * (8 - dy))),
                        _mm_set1_epi16(static_cast<short>((8 - dx) * dy)), _mm_set1_epi16(static_cast<short>(dx * dy))};
  for (int r = 0; r < 2; r++)
    _mm_storel_epi64(reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch),
                     BilinearRow<Load4>(src + r * stride, src + (r + 1) * stride, w));
}

}  // namespace

void PredChromaWeights_Set(PredChromaWeights *weights, int dx, int dy) {
  const int16_t v[4] = {static_cast<int16_t>((8 - dx) * (8 - dy)), static_cast<int16_t>(dx * (8 - dy)),
                        static_cast<int16_t>((8 - dx) * dy), static_cast<int16_t>(dx * dy)};
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < 8; i++) weights->w[k][i] = v[k];
}

// Each source row is loaded once and serves as the lower row of one output
// row and the upper row of the next.
void PredChroma_4xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights) {
  const __m128i *w = reinterpret_cast<const __m128i *>(weights->w);
  __m128i s = Load8(src), s1 = Load8(src + 2);
  for (int r = 0; r < rows; r++) {
    src += stride;
    const __m128i t = Load8(src), t1 = Load8(src + 2);
    _mm_store_si128(reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch),
                    Bilinear(s, s1, t, t1, w));
    s = t;
    s1 = t1;
  }
}

void PredChroma_4x2_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride,
                         const PredChromaWeights *weights) {
  PredChroma_4xN_SSE2(dst, pitch, src, stride, 2, weights);
}

// The 2-wide blocks read exactly their six bytes per row.
void PredChroma_2x2_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t dx, int32_t dy) {
  Bilinear2x2(dst, pitch, src, stride, dx, dy);
}

void PredChroma_2x2Edge_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t dx,
                             int32_t dy, int32_t xb, int32_t y, int32_t WB, int32_t H) {
  // A 3 x 3 window of sample pairs at clamped pair columns and rows.
  uint8_t window[3][6];
  const int pairs = WB / 2;
  for (int k = 0; k < 3; k++) {
    int v = y + k;
    v = v < 0 ? 0 : v > H - 1 ? H - 1 : v;
    const uint8_t *row = origin + static_cast<intptr_t>(v) * stride;
    for (int c = 0; c < 3; c++) {
      int X = (xb >> 1) + c;
      X = X < 0 ? 0 : X > pairs - 1 ? pairs - 1 : X;
      window[k][2 * c] = row[2 * X];
      window[k][2 * c + 1] = row[2 * X + 1];
    }
  }
  Bilinear2x2(dst, pitch, window[0], 6, dx, dy);
}
