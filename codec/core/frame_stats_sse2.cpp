// SSE2 form of the row squared differences of the PSNR: 16 samples at a
// time, the rest through the portable form.
#include <emmintrin.h>

#include "codec/core/frame_stats.h"

void RowSquaredDiffs_SSE2(const uint8_t *a, const uint8_t *b, uint32_t n, uint32_t sums[2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  __m128i even = zero, odd = zero;
  const uint32_t whole = n & ~15u;
  for (uint32_t x = 0; x < whole; x += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
    // Each square is at most 65025: it fits a 16-bit lane unsigned.
    const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
    const __m128i sqLo = _mm_mullo_epi16(lo, lo), sqHi = _mm_mullo_epi16(hi, hi);
    even = _mm_add_epi32(even, _mm_add_epi32(_mm_and_si128(sqLo, low16), _mm_and_si128(sqHi, low16)));
    odd = _mm_add_epi32(odd, _mm_add_epi32(_mm_srli_epi32(sqLo, 16), _mm_srli_epi32(sqHi, 16)));
  }
  alignas(16) uint32_t e[4], o[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(e), even);
  _mm_store_si128(reinterpret_cast<__m128i *>(o), odd);
  uint32_t rest[2];
  RowSquaredDiffs(a + whole, b + whole, n - whole, rest);
  sums[0] = e[0] + e[1] + e[2] + e[3] + rest[0];
  sums[1] = o[0] + o[1] + o[2] + o[3] + rest[1];
}
