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

namespace {

// The bilinear sum in two passes: H = 8 s + dx (s1 - s) along each source
// row, then 8 H + dy (H' - H) down, with H' of the row below. That is
// A s + B s1 + C t + D t1 exactly (integers throughout): H lies in
// 0 .. 2040, every product and partial sum within -14280 .. 16320, so the
// 16-bit lanes neither wrap nor lose a bit. dx = (B + D) / 8 and
// dy = (C + D) / 8 are recovered from the weight block.
struct SeparableWeights {
  __m128i dx, dy;
  explicit SeparableWeights(const PredChromaWeights *weights) {
    const __m128i *w = reinterpret_cast<const __m128i *>(weights->w);
    dx = _mm_srli_epi16(_mm_add_epi16(w[1], w[3]), 3);
    dy = _mm_srli_epi16(_mm_add_epi16(w[2], w[3]), 3);
  }
  __m128i Across(__m128i s, __m128i s1) const {
    return _mm_add_epi16(_mm_slli_epi16(s, 3), _mm_mullo_epi16(_mm_sub_epi16(s1, s), dx));
  }
  __m128i Down(__m128i h, __m128i h1) const {
    const __m128i sum = _mm_add_epi16(_mm_slli_epi16(h, 3), _mm_mullo_epi16(_mm_sub_epi16(h1, h), dy));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
  }
};

}  // namespace

// Each source row is loaded and filtered along the row once; it serves as
// the lower row of one output row and the upper row of the next.
void PredChroma_4xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights) {
  const SeparableWeights w(weights);
  __m128i h = w.Across(Load8(src), Load8(src + 2));
  for (int r = 0; r < rows; r++) {
    src += stride;
    const __m128i h1 = w.Across(Load8(src), Load8(src + 2));
    _mm_store_si128(reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch), w.Down(h, h1));
    h = h1;
  }
}

// Sixteen bytes a row: the two 8-byte halves of each row come from two
// 16-byte loads.
void PredChroma_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights) {
  const SeparableWeights w(weights);
  const __m128i z = _mm_setzero_si128();
  auto across = [&w, z](const uint8_t *p, __m128i *lo, __m128i *hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    *lo = w.Across(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    *hi = w.Across(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  };
  __m128i lo, hi;
  across(src, &lo, &hi);
  for (int r = 0; r < rows; r++) {
    src += stride;
    __m128i lo1, hi1;
    across(src, &lo1, &hi1);
    __m128i *row = reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch);
    _mm_store_si128(row, w.Down(lo, lo1));
    _mm_store_si128(row + 1, w.Down(hi, hi1));
    lo = lo1;
    hi = hi1;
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
