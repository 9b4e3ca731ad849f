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
  __m128i *w = reinterpret_cast<__m128i *>(weights->w);
  for (int k = 0; k < 4; k++) _mm_store_si128(w + k, _mm_set1_epi16(v[k]));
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

// The rows of a block of Halves eight-value halves a row (one for 4xN, two
// for 8xN), each source row loaded and filtered along the row once: it
// serves as the lower row of one output row and the upper row of the next.
// A block whose fraction is 0 on an axis skips that axis's pass, with the
// same result: with dy = 0 the sum (8 H + 32) >> 6 is (H + 4) >> 3; with
// dx = 0, H = 8 s and the sum is (V + 4) >> 3 for V = 8 s + dy (s' - s);
// with both 0 it is s itself.
template <int Halves, bool kAcross, bool kDown>
void ChromaRows(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                const SeparableWeights &w) {
  const __m128i z = _mm_setzero_si128();
  const __m128i four = _mm_set1_epi16(4);
  // The values of one source row: H along the row, or the samples themselves
  // when there is no horizontal pass.
  auto load = [&](const uint8_t *p, __m128i out[Halves]) {
    if constexpr (Halves == 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if constexpr (kAcross) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
        out[0] = w.Across(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
        out[1] = w.Across(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
      } else {
        out[0] = _mm_unpacklo_epi8(a, z);
        out[1] = _mm_unpackhi_epi8(a, z);
      }
    } else {
      out[0] = kAcross ? w.Across(Load8(p), Load8(p + 2)) : Load8(p);
    }
  };
  __m128i upper[Halves];
  if constexpr (kDown) load(src, upper);
  for (int r = 0; r < rows; r++) {
    __m128i *row = reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch);
    __m128i lower[Halves];
    if constexpr (kDown) {
      src += stride;
      load(src, lower);
    } else {
      load(src, lower);
      src += stride;
    }
    for (int k = 0; k < Halves; k++) {
      __m128i v;
      if constexpr (kAcross && kDown) {
        v = w.Down(upper[k], lower[k]);
      } else if constexpr (kDown) {
        const __m128i sum = _mm_add_epi16(_mm_slli_epi16(upper[k], 3),
                                          _mm_mullo_epi16(_mm_sub_epi16(lower[k], upper[k]), w.dy));
        v = _mm_srli_epi16(_mm_add_epi16(sum, four), 3);
      } else if constexpr (kAcross) {
        v = _mm_srli_epi16(_mm_add_epi16(lower[k], four), 3);
      } else {
        v = lower[k];
      }
      _mm_store_si128(row + k, v);
      if constexpr (kDown) upper[k] = lower[k];
    }
  }
}

template <int Halves>
void ChromaBlock(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                 const PredChromaWeights *weights) {
  const SeparableWeights w(weights);
  // Lane 0 of B + D is 8 dx, of C + D 8 dy.
  const bool across = weights->w[1][0] + weights->w[3][0] != 0;
  const bool down = weights->w[2][0] + weights->w[3][0] != 0;
  if (across && down) ChromaRows<Halves, true, true>(dst, pitch, src, stride, rows, w);
  else if (across) ChromaRows<Halves, true, false>(dst, pitch, src, stride, rows, w);
  else if (down) ChromaRows<Halves, false, true>(dst, pitch, src, stride, rows, w);
  else ChromaRows<Halves, false, false>(dst, pitch, src, stride, rows, w);
}

}  // namespace

void PredChroma_4xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights) {
  ChromaBlock<1>(dst, pitch, src, stride, rows, weights);
}

// Sixteen bytes a row: the two 8-byte halves of each row come from two
// 16-byte loads.
void PredChroma_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights) {
  ChromaBlock<2>(dst, pitch, src, stride, rows, weights);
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
