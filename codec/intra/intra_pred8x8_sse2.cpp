// SSE2 forms of the intra 8x8 prediction. The reference filtering (mirrors
// Filter in intra_pred8x8.cpp): the [1, 2, 1] filter of all 16 samples of the
// row above, and of the 8 of the left column, at once, as the exact identity
// (a + 2b + c + 2) >> 2 = pavgb(floor((a + c) / 2), b); the diagonal modes
// form their rows from the filtered edge with the same identity.
#include <emmintrin.h>

#include <cstring>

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

namespace {

inline __m128i LoadInts4(const int *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

}  // namespace

void Predict8x8_SSE2(const Edge8x8 &e, const uint8_t *availability, uint8_t mode, uint8_t prediction[64]) {
  if (mode < 3 || mode > 8) {
    // Vertical, horizontal and DC copy or sum their edge; nothing to filter.
    Predict8x8(e, availability, mode, prediction);
    return;
  }
  // The edge as one line of bytes: p'[-1, 7] twice, p'[-1, 7..0], the
  // corner, p'[0..15, -1] and p'[15, -1] again, so that left L[i] = line[8 - i],
  // the corner line[9] and top T[i] = line[10 + i]. Each diagonal mode reads
  // its rows from the line's two-tap averages f2[k] = (line[k] + line[k + 1] +
  // 1) >> 1 and three-tap filters f3[k] = (line[k] + 2 line[k + 1] + line[k +
  // 2] + 2) >> 2, all formed at once.
  alignas(16) uint8_t line[48] = {};
  const __m128i top =
      _mm_packus_epi16(_mm_packs_epi32(LoadInts4(e.top), LoadInts4(e.top + 4)),
                       _mm_packs_epi32(LoadInts4(e.top + 8), LoadInts4(e.top + 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(line + 10), top);
  __m128i left = _mm_packs_epi32(LoadInts4(e.left), LoadInts4(e.left + 4));
  left = _mm_shuffle_epi32(left, _MM_SHUFFLE(1, 0, 3, 2));
  left = _mm_shufflehi_epi16(_mm_shufflelo_epi16(left, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(line + 1), _mm_packus_epi16(left, left));
  line[0] = static_cast<uint8_t>(e.left[7]);
  line[9] = static_cast<uint8_t>(e.corner);
  line[26] = static_cast<uint8_t>(e.top[15]);
  alignas(16) uint8_t f2[32], f3[32];
  const __m128i one = _mm_set1_epi8(1);
  for (int h = 0; h < 32; h += 16) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(line + h));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + h + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + h + 2));
    _mm_store_si128(reinterpret_cast<__m128i *>(f2 + h), _mm_avg_epu8(a, b));
    const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), one));
    _mm_store_si128(reinterpret_cast<__m128i *>(f3 + h), _mm_avg_epu8(outer, b));
  }
  switch (mode) {
    case 3:
      // Down-left: row y is T's filter from T[y + 1] on.
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, f3 + 10 + y, 8);
      return;
    case 4:
      // Down-right: row y starts y places further towards the left column.
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, f3 + 8 - y, 8);
      return;
    case 5: {
      // Vertical-right: the odd rows from the left column's filter, the
      // corner's and the top's; the even rows from the left column's filter
      // and the top's averages.
      uint8_t odd[16], even[16];
      odd[0] = f3[2], odd[1] = f3[4], odd[2] = f3[6];
      std::memcpy(odd + 3, f3 + 8, 8);
      even[0] = f3[3], even[1] = f3[5], even[2] = f3[7];
      std::memcpy(even + 3, f2 + 9, 8);
      for (int y = 0; y < 8; ++y)
        std::memcpy(prediction + 8 * y, (y & 1) ? odd + (7 - y) / 2 : even + (6 - y) / 2, 8);
      return;
    }
    case 6: {
      // Horizontal-down: averages and filters of the left column in turn,
      // then the top's filter; row y starts two places further back.
      alignas(16) uint8_t b[24];
      _mm_store_si128(reinterpret_cast<__m128i *>(b),
                      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(f2 + 1)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(f3 + 1))));
      std::memcpy(b + 16, f3 + 9, 8);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, b + 14 - 2 * y, 8);
      return;
    }
    case 7:
      // Vertical-left: the even rows the top's averages, the odd rows its
      // filter, each starting y / 2 further on.
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, ((y & 1) ? f3 : f2) + 10 + (y >> 1), 8);
      return;
    default: {
      // Horizontal-up: averages and filters down the left column in turn,
      // then p'[-1, 7].
      uint8_t d[24];
      for (int i = 0; i < 7; ++i) {
        d[2 * i] = f2[7 - i];
        d[2 * i + 1] = f3[6 - i];
      }
      std::memset(d + 14, line[1], 10);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, d + 2 * y, 8);
      return;
    }
  }
}
