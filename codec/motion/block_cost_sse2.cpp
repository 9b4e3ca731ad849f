// SSE2 block-cost kernels (mirror block_cost.cpp). One byte-SAD operation per
// 16-byte row; 8- and 4-wide rows are loaded at their own width, so that no
// form reads a byte outside the block.
#include <emmintrin.h>

#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"

namespace {

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load4(const uint8_t *p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Both 64-bit halves of a byte-SAD result added.
inline uint32_t Halves(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

}  // namespace

uint32_t Sad16x16_SSE2(const uint8_t *a, const uint8_t *b) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i *>(a + 16 * y)),
                                          _mm_load_si128(reinterpret_cast<const __m128i *>(b + 16 * y))));
  return Halves(acc);
}

uint32_t SadPlusMvCost_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                            const int16_t *mvd, uint32_t lambda, uint16_t size, int32_t refCode) {
  const int w = size & 0xFF, h = size >> 8;
  __m128i acc = _mm_setzero_si128();
  const intptr_t stride = sourceRowBytes;
  for (int y = 0; y < h; y += 2) {
    const uint8_t *s = source + y * stride, *p = prediction + 16 * y;
    __m128i s0, s1, p0, p1;
    if (w == 16) {
      s0 = Load16(s), s1 = Load16(s + stride), p0 = Load16(p), p1 = Load16(p + 16);
    } else if (w == 8) {
      s0 = Load8(s), s1 = Load8(s + stride), p0 = Load8(p), p1 = Load8(p + 16);
    } else {
      s0 = Load4(s), s1 = Load4(s + stride), p0 = Load4(p), p1 = Load4(p + 16);
    }
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_sad_epu8(s0, p0), _mm_sad_epu8(s1, p1)));
  }
  const uint32_t sad = Halves(acc);
  return lambda ? sad + MvCostBits(lambda, mvd[0], mvd[1], refCode) : sad;
}

void SadSubBlocks16x16_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                            int16_t sads[16]) {
  // Per row of 4x4 blocks: the absolute differences (max - min), masked to
  // columns 0-3 and 8-11 or to 4-7 and 12-15, summed by one byte-SAD against
  // zero into the two 64-bit halves.
  const __m128i evenMask = _mm_set_epi32(0, -1, 0, -1), zero = _mm_setzero_si128();
  // Block scan index of the 4x4 block at column 4 * bx of block row by.
  static constexpr uint8_t kIndex[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
  for (int by = 0; by < 4; ++by) {
    __m128i even = zero, odd = zero;
    for (int y = 4 * by; y < 4 * by + 4; ++y) {
      const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(source + static_cast<intptr_t>(y) * sourceRowBytes));
      const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i *>(prediction + 16 * y));
      const __m128i d = _mm_sub_epi8(_mm_max_epu8(s, p), _mm_min_epu8(s, p));
      even = _mm_add_epi64(even, _mm_sad_epu8(_mm_and_si128(d, evenMask), zero));
      odd = _mm_add_epi64(odd, _mm_sad_epu8(_mm_andnot_si128(evenMask, d), zero));
    }
    sads[kIndex[by][0]] = static_cast<int16_t>(_mm_cvtsi128_si32(even));
    sads[kIndex[by][1]] = static_cast<int16_t>(_mm_cvtsi128_si32(odd));
    sads[kIndex[by][2]] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(even, 8)));
    sads[kIndex[by][3]] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(odd, 8)));
  }
}
