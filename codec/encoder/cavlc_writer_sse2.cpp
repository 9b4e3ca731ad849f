// SSE2 form of the CAVLC level clamp: eight levels per register through
// signed 16-bit minimum and maximum; the same levels and result as
// ClampLevelsForShortLevelPrefix.
#include <emmintrin.h>

#include "codec/encoder/cavlc_writer.h"

bool ClampLevelsForShortLevelPrefix_SSE2(int16_t *levels, uint32_t count) {
  const __m128i hi = _mm_set1_epi16(int16_t(kCavlcMaxLevelShortPrefix));
  const __m128i lo = _mm_set1_epi16(int16_t(-kCavlcMaxLevelShortPrefix));
  __m128i changed = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i *p = reinterpret_cast<__m128i *>(levels + i);
    const __m128i v = _mm_loadu_si128(p);
    const __m128i c = _mm_max_epi16(_mm_min_epi16(v, hi), lo);
    changed = _mm_or_si128(changed, _mm_xor_si128(v, c));
    _mm_storeu_si128(p, c);
  }
  bool any = _mm_movemask_epi8(_mm_cmpeq_epi16(changed, _mm_setzero_si128())) != 0xFFFF;
  if (i < count) any = ClampLevelsForShortLevelPrefix(levels + i, count - i) || any;
  return any;
}
