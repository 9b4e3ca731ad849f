// SSE2 forms of the 8x8 inverse transform (mirrors TransformInv8x8 in
// inverse8x8.cpp) and of the decoder's luma 8x8 residual (mirrors
// CalculateResidualLuma8x8Levels). Eight 16-bit lanes hold one row; the block
// is transposed in registers so that both passes run eight values wide. The
// rounding 32 is added in 16 bits, so TransformInv8x8_SSE2 differs from the
// portable encoder form only when a final sum lies in 32736..32767. The
// weighted dequantisation forms 32-bit products of level and weight x
// normAdjust8x8 (at most 14790, a signed lane) and keeps their low 16 bits.
#include <emmintrin.h>


#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"
#include "codec/transform/transform_sse2.h"

namespace {

// The helpers are forced inline and the short loops unrolled so that the
// eight rows stay in registers through both passes instead of going
// through the stack between calls.
#define INV8_INLINE inline __attribute__((always_inline))

// The 1-D inverse transform across eight registers (s[i] is input i of every lane).
INV8_INLINE void Inverse8(__m128i s[8]) {
  const __m128i a0 = _mm_add_epi16(s[0], s[4]);
  const __m128i a4 = _mm_sub_epi16(s[0], s[4]);
  const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(s[2], 1), s[6]);
  const __m128i a6 = _mm_add_epi16(s[2], _mm_srai_epi16(s[6], 1));
  const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
  const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
  const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(s[5], s[3]), s[7]), _mm_srai_epi16(s[7], 1));
  const __m128i a3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(s[1], s[7]), s[3]), _mm_srai_epi16(s[3], 1));
  const __m128i a5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(s[7], s[1]), s[5]), _mm_srai_epi16(s[5], 1));
  const __m128i a7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(s[3], s[5]), s[1]), _mm_srai_epi16(s[1], 1));
  const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2));
  const __m128i b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
  const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2));
  const __m128i b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
  s[0] = _mm_add_epi16(b0, b7);
  s[1] = _mm_add_epi16(b2, b5);
  s[2] = _mm_add_epi16(b4, b3);
  s[3] = _mm_add_epi16(b6, b1);
  s[4] = _mm_sub_epi16(b6, b1);
  s[5] = _mm_sub_epi16(b4, b3);
  s[6] = _mm_sub_epi16(b2, b5);
  s[7] = _mm_sub_epi16(b0, b7);
}

// r holds the dequantised rows; the DC gets the rounding 32 in 16 bits.
INV8_INLINE void InverseRowsAndStore(__m128i r[8], int16_t *out, int stride) {
  r[0] = _mm_add_epi16(r[0], _mm_cvtsi32_si128(32));
  Transpose8x8(r);
  Inverse8(r);  // row transforms (lanes are rows)
  Transpose8x8(r);
  Inverse8(r);  // column transforms
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + stride * y), _mm_srai_epi16(r[y], 6));
}

// The scan position of the last non-zero level of 64, or -1 for none.
int LastNonZeroOf64(const int16_t *levels) {
  const __m128i zero = _mm_setzero_si128();
  for (int chunk = 7; chunk >= 0; --chunk) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8 * chunk));
    const unsigned nonZero = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero))) & 0xFFFFu;
    if (nonZero) return 8 * chunk + (31 - __builtin_clz(nonZero)) / 2;
  }
  return -1;
}

}  // namespace

#undef INV8_INLINE

void TransformInv8x8_SSE2(const int16_t coef[64], int16_t residual[64]) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * y));
  InverseRowsAndStore(r, residual, 8);
}

void CalculateResidualLuma8x8Levels_SSE2(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                         uint32_t scanFlag, int16_t *residual, const uint8_t *weights) {
  const int q = qpy % 52;
  const int m = q % 6, e = q / 6;
  const uint8_t *scan = scanFlag ? kFieldScan8x8 : kZigZagScan8x8;
  // Flat: normAdjust8x8 with the weight 16 in the shifts. Weighted: weight x
  // normAdjust8x8 in raster order (at most 14790, a signed lane).
  alignas(16) int16_t factors[64];
  if (weighted)
    for (int k = 0; k < 64; ++k)
      factors[scan[k]] = static_cast<int16_t>(DequantScale8x8[m][scan[k]] * WeightAt(weights, k));
  const void *rowScale = weighted ? static_cast<const void *>(factors) : DequantScale8x8[m];
  const int leftShift = weighted ? e - 6 : e - 2;
  for (int b = 0; b < 4; ++b) {
    int16_t *out = residual + 8 * (b & 1) + 128 * (b >> 1);
    // A quadrant without levels is cleared; a coded one is written whole.
    if (!((cbp >> b) & 1)) {
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * y), _mm_setzero_si128());
      continue;
    }
    // Into raster order; the levels past the last non-zero one are zeros.
    alignas(16) int16_t c[64];
    const int16_t *src = levels + 64 * b;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) _mm_store_si128(reinterpret_cast<__m128i *>(c + 8 * y), _mm_setzero_si128());
    const int last = LastNonZeroOf64(src);
    for (int k = 0; k <= last; ++k) c[scan[k]] = src[k];
    __m128i r[8];
    if (leftShift >= 0) {
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y) {
        const __m128i lv = _mm_load_si128(reinterpret_cast<const __m128i *>(c + 8 * y));
        const __m128i nv = _mm_loadu_si128(static_cast<const __m128i *>(rowScale) + y);
        r[y] = _mm_sll_epi16(_mm_mullo_epi16(lv, nv), _mm_cvtsi32_si128(leftShift));
      }
    } else {
      const int shift = -leftShift;
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y) {
        const __m128i lv = _mm_load_si128(reinterpret_cast<const __m128i *>(c + 8 * y));
        const __m128i nv = _mm_loadu_si128(static_cast<const __m128i *>(rowScale) + y);
        const __m128i lo = _mm_mullo_epi16(lv, nv), hi = _mm_mulhi_epi16(lv, nv);
        const __m128i rounding = _mm_set1_epi32(1 << (shift - 1));
        const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rounding);
        const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rounding);
        const __m128i s0 = _mm_sra_epi32(p0, _mm_cvtsi32_si128(shift));
        const __m128i s1 = _mm_sra_epi32(p1, _mm_cvtsi32_si128(shift));
        r[y] = PackLow16(s0, s1);
      }
    }
    InverseRowsAndStore(r, out, 16);
  }
}
