// SSE2 form of the CAVLC level clamp: eight levels per register through
// signed 16-bit minimum and maximum, stored only when some level lies
// beyond the limit; the same levels and result as
// ClampLevelsForShortLevelPrefix.
#include <emmintrin.h>

#include "codec/encoder/cavlc_writer.h"

bool ClampLevelsForShortLevelPrefix_SSE2(int16_t *levels, uint32_t count) {
  // Levels beyond the limit are rare: a read-only pass keeps the running
  // maximum and minimum, and only a macroblock that has such a level is
  // clamped and stored.
  const __m128i hi = _mm_set1_epi16(int16_t(kCavlcMaxLevelShortPrefix));
  const __m128i lo = _mm_set1_epi16(int16_t(-kCavlcMaxLevelShortPrefix));
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m128i *p = reinterpret_cast<const __m128i *>(levels + i);
    const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
    const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
    top = _mm_max_epi16(top, _mm_max_epi16(_mm_max_epi16(v0, v1), _mm_max_epi16(v2, v3)));
    bottom = _mm_min_epi16(bottom, _mm_min_epi16(_mm_min_epi16(v0, v1), _mm_min_epi16(v2, v3)));
  }
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + i));
    top = _mm_max_epi16(top, v);
    bottom = _mm_min_epi16(bottom, v);
  }
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(top, hi), _mm_cmplt_epi16(bottom, lo));
  bool any = false;
  if (_mm_movemask_epi8(outside) != 0) {
    for (uint32_t k = 0; k + 8 <= i; k += 8) {
      __m128i *p = reinterpret_cast<__m128i *>(levels + k);
      _mm_storeu_si128(p, _mm_max_epi16(_mm_min_epi16(_mm_loadu_si128(p), hi), lo));
    }
    any = true;
  }
  if (i < count) any = ClampLevelsForShortLevelPrefix(levels + i, count - i) || any;
  return any;
}
