// SSE2 reference filtering of the intra 8x8 prediction (mirrors Filter in
// intra_pred8x8.cpp): the [1, 2, 1] filter of all 16 samples of the row above,
// and of the 8 of the left column, at once, as the exact identity
// (a + 2b + c + 2) >> 2 = pavgb(floor((a + c) / 2), b).
#include <emmintrin.h>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

// Filtered values of e[i], e[i + 1], e[i + 2] for i = 0..15 (e 18 bytes).
void Filter121(const uint8_t *e, uint8_t out[16]) {
  alignas(16) uint8_t buf[32] = {};
  for (int i = 0; i < 18; ++i) buf[i] = e[i];
  const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i *>(buf));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 2));
  const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(v0, v2), _mm_and_si128(_mm_xor_si128(v0, v2), _mm_set1_epi8(1)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_avg_epu8(outer, v1));
}

}  // namespace

void FilterReference8x8_SSE2(const Reference8x8 &ref, Edge8x8 *e) {
  uint8_t f[16];
  if (ref.top) {
    Filter121(ref.t, f);
    for (int x = 0; x < 16; ++x) e->top[x] = f[x];
  }
  if (ref.left) {
    uint8_t l[18] = {};
    for (int i = 0; i < 10; ++i) l[i] = ref.l[i];
    Filter121(l, f);
    for (int y = 0; y < 8; ++y) e->left[y] = f[y];
  }
  if (ref.corner) e->corner = ref.cornerValue;
}
