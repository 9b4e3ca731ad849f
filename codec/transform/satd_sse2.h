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

// max(|x|, |y|) per lane as max(max(x, y), -min(x, y)): one operation fewer
// than two absolute values. Lanes stay far from -32,768, so the negation is
// exact.
inline __m128i MaxAbs16(__m128i x, __m128i y) {
  return _mm_max_epi16(_mm_max_epi16(x, y), _mm_sub_epi16(_mm_setzero_si128(), _mm_min_epi16(x, y)));
}

// Per-lane |coefficient| sums of the two 4x4 blocks in rows r0..r3, halved.
// The last butterfly stage is folded into the sum: |x + y| + |x - y| =
// 2 max(|x|, |y|), so each lane holds exactly half of its four coefficients'
// absolute sum (and at most 2 x 1,020).
__attribute__((always_inline)) inline __m128i HalvedPairSums(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  SatdButterfly4(r0, r1, r2, r3);
  Transpose4x4Pairs(r0, r1, r2, r3);
  const __m128i a = _mm_add_epi16(r0, r1), b = _mm_sub_epi16(r0, r1);
  const __m128i c = _mm_add_epi16(r2, r3), d = _mm_sub_epi16(r2, r3);
  return _mm_add_epi16(MaxAbs16(a, c), MaxAbs16(b, d));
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

// Mirrors SatdResidual4x4Pair (satd.cpp). Each lane of the halved sums is at
// most 2 x 1,020, so lane pairs add exactly as 16-bit products with 1; the
// two 32-bit pairs of each block then give its sum.
inline uint32_t SatdResidual4x4Pair_SSE2(const int16_t residual[32], uint32_t *first, uint32_t *second) {
  __m128i r[4];
  for (int y = 0; y < 4; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * y));
  const __m128i pairs = _mm_madd_epi16(HalvedPairSums(r[0], r[1], r[2], r[3]), _mm_set1_epi16(1));
  const __m128i totals = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
  *first = static_cast<uint32_t>(_mm_cvtsi128_si32(totals));
  *second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(totals, _MM_SHUFFLE(2, 2, 2, 2))));
  return *first;
}

// Source minus prediction of rows y0 .. y0 + 3 as 16-bit lanes: columns 0..7
// (Half 0) or, W 16 only, 8..15 (Half 1); the prediction is the row at
// `first` or, with Avg, the rounded average of the rows at `first` and
// `second`. A 16-wide row is read whole for each half and widened in place:
// no copy is kept for the other half, so that the four rows of a half and
// the transform's values fit the registers.
template <int W, bool Avg, int Half>
__attribute__((always_inline)) inline void SatdRowDifferences(const uint8_t *first, const uint8_t *second,
                                                              intptr_t stride, const uint8_t *source,
                                                              intptr_t sourceStride, int y0, __m128i d[4]) {
  static_assert(Half == 0 || W == 16, "the right half of a 16-wide block only");
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    const uint8_t *p = first + (y0 + y) * stride;
    const uint8_t *s = source + (y0 + y) * sourceStride;
    if (W == 16) {
      __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (Avg) q = _mm_avg_epu8(q, _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + (y0 + y) * stride)));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
      if (Half == 0)
        d[y] = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(q, zero));
      else
        d[y] = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(q, zero));
    } else {
      __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
      if (Avg) q = _mm_avg_epu8(q, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second + (y0 + y) * stride)));
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
      d[y] = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(q, zero));
    }
  }
}

// The SATD of a W x H block (W 8 or 16, H a multiple of 4, at most 16) of
// source - prediction, where the prediction is the block at `first` or,
// with Avg, the rounded average of the blocks at `first` and `second` (rows
// `stride` apart). A 16-wide block is taken four rows and one 8-column
// half at a time. Each lane gathers at most 2 x 1,020 per four rows and
// pair of 8-column strips, 16,320 for a 16x16 block, so the 16-bit lane sums
// are exact and widened to 32 bits once at the end.
template <int W, int H, bool Avg>
__attribute__((always_inline)) inline uint32_t SatdOfBlock_SSE2(const uint8_t *first, const uint8_t *second,
                                                               intptr_t stride, const uint8_t *source,
                                                               intptr_t sourceStride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  // Unrolled whole, so that the rows stay in registers.
#pragma GCC unroll 4
  for (int y0 = 0; y0 < H; y0 += 4) {
    __m128i d[4];
    SatdRowDifferences<W, Avg, 0>(first, second, stride, source, sourceStride, y0, d);
    acc = _mm_add_epi16(acc, HalvedPairSums(d[0], d[1], d[2], d[3]));
    if constexpr (W == 16) {
      SatdRowDifferences<W, Avg, 1>(first, second, stride, source, sourceStride, y0, d);
      acc = _mm_add_epi16(acc, HalvedPairSums(d[0], d[1], d[2], d[3]));
    }
  }
  return HorizontalSum(acc, 0, 8);
}

// The SATD kernels of the sub-sample positions whose prediction is the
// rounded average of two stored samples: the differences source - average
// of the blocks at first and second (rows `stride` apart; source rows
// sourceStride apart) are formed row by row in registers and transformed as
// they come, never stored.
//
// The 16x16 block's SATD, exact up to its largest value, 130,560.
inline uint32_t SatdOfDifferences16x16_SSE2(const uint8_t *first, const uint8_t *second, intptr_t stride,
                                           const uint8_t *source, intptr_t sourceStride) {
  return SatdOfBlock_SSE2<16, 16, true>(first, second, stride, source, sourceStride);
}
// The SATD of one 8x8 block (at most 32,640).
inline uint32_t SatdOfDifferences8x8_SSE2(const uint8_t *first, const uint8_t *second, intptr_t stride,
                                         const uint8_t *source, intptr_t sourceStride) {
  return SatdOfBlock_SSE2<8, 8, true>(first, second, stride, source, sourceStride);
}
