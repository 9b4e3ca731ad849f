// SSE2 building blocks of the SATD kernels, shared with the motion search's
// kernels that take the SATD of a prediction they form on the fly. Internal
// to the encoder's kernels.
#pragma once

#include <emmintrin.h>

#include <cstdint>

inline void SatdButterfly4(__m128i &x0, __m128i &x1, __m128i &x2, __m128i &x3) {
  const __m128i a = _mm_add_epi16(x0, x1), b = _mm_sub_epi16(x0, x1);
  const __m128i c = _mm_add_epi16(x2, x3), d = _mm_sub_epi16(x2, x3);
  x0 = _mm_add_epi16(a, c);
  x1 = _mm_add_epi16(b, d);
  x2 = _mm_sub_epi16(a, c);
  x3 = _mm_sub_epi16(b, d);
}

// Transposes the two 4x4 blocks held side by side in four rows of 8 lanes.
inline void Transpose4x4Pairs(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
  const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpackhi_epi16(r0, r1);
  const __m128i c = _mm_unpacklo_epi16(r2, r3), d = _mm_unpackhi_epi16(r2, r3);
  // a: r0[0] r1[0] r0[1] r1[1] r0[2] r1[2] r0[3] r1[3] (left block), b: right block.
  const __m128i e = _mm_unpacklo_epi32(a, c), f = _mm_unpackhi_epi32(a, c);
  const __m128i g = _mm_unpacklo_epi32(b, d), h = _mm_unpackhi_epi32(b, d);
  r0 = _mm_unpacklo_epi64(e, g);
  r1 = _mm_unpackhi_epi64(e, g);
  r2 = _mm_unpacklo_epi64(f, h);
  r3 = _mm_unpackhi_epi64(f, h);
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Per-lane |coefficient| sums of the two 4x4 blocks in rows r0..r3, halved.
// The last butterfly stage is folded into the sum: |x + y| + |x - y| =
// 2 max(|x|, |y|), so each lane holds exactly half of its four coefficients'
// absolute sum (and at most 2 x 1,020).
__attribute__((always_inline)) inline __m128i HalvedPairSums(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  SatdButterfly4(r0, r1, r2, r3);
  Transpose4x4Pairs(r0, r1, r2, r3);
  const __m128i a = _mm_add_epi16(r0, r1), b = _mm_sub_epi16(r0, r1);
  const __m128i c = _mm_add_epi16(r2, r3), d = _mm_sub_epi16(r2, r3);
  return _mm_add_epi16(_mm_max_epi16(Abs16(a), Abs16(c)), _mm_max_epi16(Abs16(b), Abs16(d)));
}

// The unsigned sum of the 16-bit lanes lane0 .. lane0 + lanes - 1 (lanes 0..3,
// 4..7 or all eight), widened to 32 bits before adding.
inline uint32_t HorizontalSum(__m128i v, int lane0, int lanes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i w;
  if (lanes == 8)
    w = _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
  else
    w = lane0 == 0 ? _mm_unpacklo_epi16(v, zero) : _mm_unpackhi_epi16(v, zero);
  w = _mm_add_epi32(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
  w = _mm_add_epi32(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(w));
}

// The SATD of a W x H block (W 8 or 16, H a multiple of 4, at most 16) of
// source - prediction, where the prediction is the block at `first` or,
// with Avg, the rounded average of the blocks at `first` and `second` (rows
// `stride` apart). 16-wide rows are read whole and split into their two
// 8-column halves. Each lane gathers at most 2 x 1,020 per four rows and
// pair of 8-column strips, 16,320 for a 16x16 block, so the 16-bit lane sums
// are exact and widened to 32 bits once at the end.
template <int W, int H, bool Avg>
__attribute__((always_inline)) inline uint32_t SatdOfBlock_SSE2(const uint8_t *first, const uint8_t *second,
                                                               intptr_t stride, const uint8_t *source,
                                                               intptr_t sourceStride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int y0 = 0; y0 < H; y0 += 4) {
    __m128i lo[4], hi[4];
    for (int y = 0; y < 4; ++y) {
      const uint8_t *p = first + (y0 + y) * stride;
      const uint8_t *s = source + (y0 + y) * sourceStride;
      if (W == 16) {
        __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (Avg) q = _mm_avg_epu8(q, _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + (y0 + y) * stride)));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        lo[y] = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(q, zero));
        hi[y] = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(q, zero));
      } else {
        __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        if (Avg) q = _mm_avg_epu8(q, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second + (y0 + y) * stride)));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
        lo[y] = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(q, zero));
      }
    }
    acc = _mm_add_epi16(acc, HalvedPairSums(lo[0], lo[1], lo[2], lo[3]));
    if (W == 16) acc = _mm_add_epi16(acc, HalvedPairSums(hi[0], hi[1], hi[2], hi[3]));
  }
  return HorizontalSum(acc, 0, 8);
}
