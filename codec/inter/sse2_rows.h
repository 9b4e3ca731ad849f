// Small SSE2 helpers shared by the inter prediction kernels (internal).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Stores the first w (16, 8 or 4) bytes of v.
inline void StoreWidth(uint8_t *dst, __m128i v, int w) {
  if (w == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
  } else if (w == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
  } else {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(dst, &word, 4);
  }
}

// Loads only the first w (16, 8 or 4) bytes at p.
inline __m128i LoadWidth(const uint8_t *p, int w) {
  if (w == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  if (w == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}

// The centre half samples of eight positions: the six-tap filter over six
// vectors of unrounded 16-bit sums (a[i] holds tap i of each lane), formed
// in 32 bits, (+ 512) >> 10, saturated to 16 bits.
inline __m128i CentreTap16_SSE2(const __m128i *a) {
  const __m128i t01 = _mm_set1_epi32(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
  const __m128i t23 = _mm_set1_epi32(0x00140014);                         // (20, 20)
  const __m128i t45 = _mm_set1_epi32(static_cast<int32_t>(0x0001FFFBu));  // (-5, 1)
  const __m128i round = _mm_set1_epi32(512);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a[0], a[1]), t01),
                             _mm_madd_epi16(_mm_unpacklo_epi16(a[2], a[3]), t23));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a[4], a[5]), t45));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a[0], a[1]), t01),
                             _mm_madd_epi16(_mm_unpackhi_epi16(a[2], a[3]), t23));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a[4], a[5]), t45));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
  return _mm_packs_epi32(lo, hi);
}
