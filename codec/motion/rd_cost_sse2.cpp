// SSE2 form of the luma sum of squared differences: eight 16-bit
// differences per step, squared and paired by one multiply-add. The 32-bit
// lanes wrap as the portable sum does, so the totals agree modulo 2^32.
#include <emmintrin.h>

#include "codec/motion/rd_cost.h"

uint32_t SsdLuma_SSE2(const int16_t a[256], const int16_t b[256]) {
  __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 16) {
    const __m128i d0 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
    const __m128i d1 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 8)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 8)));
    s0 = _mm_add_epi32(s0, _mm_madd_epi16(d0, d0));
    s1 = _mm_add_epi32(s1, _mm_madd_epi16(d1, d1));
  }
  __m128i s = _mm_add_epi32(s0, s1);
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}
