// SSE2 forms of the CAVLC writer's helpers. The non-zero mask compares
// whole registers with zero and packs the results to one byte per level,
// reading only the block's own levels (a 15-level block as levels 0..7 and
// 7..14). The level clamp: eight levels per register through
// signed 16-bit minimum and maximum, stored only when some level lies
// beyond the limit; the same levels and result as
// ClampLevelsForShortLevelPrefix.
#include <emmintrin.h>

#include "codec/encoder/entropy/cavlc_writer.h"

uint32_t CavlcNonZeroMask_SSE2(const int16_t *levels, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  auto zeros = [&](const int16_t *p) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), zero);
  };
  if (count == 16) return ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(zeros(levels), zeros(levels + 8)))) & 0xFFFF;
  if (count == 15) {
    const uint32_t z = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(zeros(levels), zeros(levels + 7))));
    return ~((z & 0xFF) | (z >> 8 << 7)) & 0x7FFF;
  }
  if (count == 4) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(levels));
    return ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v, zero), zero))) & 0xF;
  }
  return CavlcNonZeroMask(levels, count);
}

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
