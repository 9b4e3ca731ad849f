// SSE2 selectors of motion-vector prediction.
#include <emmintrin.h>

#include <cstring>

#include "codec/mb/mv_pred_internal.h"

// Mirrors SelectMvp: the medians of all four components (L0 x, y, L1 x, y)
// come from one max(min(a, b), min(max(a, b), c)) on packed 16-bit lanes of
// the three cache slots, whose first 8 bytes hold the vectors; the choice per
// list is the portable rule. Assumes the 16-byte aligned cache.
void SelectMvp_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height,
                    const MvpRefIdx &ref, bool predictL1, bool directional, int16_t *out, uint32_t skipL0,
                    uint32_t skipL1) {
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(&cache->slot[kMvpA]));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(&cache->slot[kMvpB]));
  const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(&cache->slot[kMvpC]));
  const __m128i median = _mm_max_epi16(_mm_min_epi16(a, b), _mm_min_epi16(_mm_max_epi16(a, b), c));
  alignas(16) int16_t lanes[4][8];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes[kMvpA]), a);
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes[kMvpB]), b);
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes[kMvpC]), c);
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes[kMvpChoiceMedian]), median);
  for (int list = 0; list < (predictL1 ? 2 : 1); ++list) {
    if (list == 0 ? skipL0 : skipL1) continue;
    const uint32_t choice = MvpChoice(cache, partIdx, width, height, ref.refIdx[list], list, directional);
    memcpy(out + 2 * list, lanes[choice] + 2 * list, 2 * sizeof(int16_t));
  }
}
