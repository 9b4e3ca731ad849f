// SSE2 activity forms (mirror ComputeMbActivity): the 8x8 statistics come
// from the precompressor's texture statistics; each row of four 4x4 blocks
// is measured from four 16-byte loads.
#include <emmintrin.h>

#include "codec/core/texture_stats.h"
#include "codec/motion/activity_kernels.h"

namespace {

// Measures four 4x4 blocks side by side in two passes over the same four rows: the first finds the
// block means, the second the squared deviations and histogram entries.
void Store4x4Row(const uint8_t *rows, uint32_t stride, int blockRow, MbActivityStats *out) {
  // The mask keeps 32-bit lanes 0 and 2, that is columns 0-3 and 8-11; its complement keeps the
  // other two blocks.
  const __m128i zero = _mm_setzero_si128(), evenMask = _mm_set_epi32(0, -1, 0, -1);
  __m128i r[4], even = zero, odd = zero;
  for (int i = 0; i < 4; ++i) {
    // An aligned load, so both the block address and the stride must be multiples of 16.
    r[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(rows + static_cast<uintptr_t>(i) * stride));
    // SAD against zero adds up bytes within each 64-bit half; as the mask leaves one block per
    // half, each half accumulates one block's sum.
    even = _mm_add_epi64(even, _mm_sad_epu8(_mm_and_si128(r[i], evenMask), zero));
    odd = _mm_add_epi64(odd, _mm_sad_epu8(_mm_andnot_si128(evenMask, r[i]), zero));
  }
  // Block sums: columns 0-3 and 8-11 in even, 4-7 and 12-15 in odd.
  const uint32_t sums[4] = {static_cast<uint32_t>(_mm_cvtsi128_si32(even)), static_cast<uint32_t>(_mm_cvtsi128_si32(odd)),
                            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(even, 8))),
                            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(odd, 8)))};
  // A block sum is at most 16 * 255 = 4080, so the rounded mean stays within 0..255 and fits a
  // signed 16-bit lane.
  const int16_t m[4] = {static_cast<int16_t>((sums[0] + 8) >> 4), static_cast<int16_t>((sums[1] + 8) >> 4),
                        static_cast<int16_t>((sums[2] + 8) >> 4), static_cast<int16_t>((sums[3] + 8) >> 4)};
  // Lanes of the low half hold columns 0-7 (blocks 0, 1), the high half 8-15.
  const __m128i meanLo = _mm_set_epi16(m[1], m[1], m[1], m[1], m[0], m[0], m[0], m[0]);
  const __m128i meanHi = _mm_set_epi16(m[3], m[3], m[3], m[3], m[2], m[2], m[2], m[2]);
  __m128i sseLo = zero, sseHi = zero;
  for (int i = 0; i < 4; ++i) {
    const __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(r[i], zero), meanLo);
    const __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(r[i], zero), meanHi);
    // The multiply-add joins neighbouring columns, so a block's squares end up in two 32-bit lanes
    // that are added after the loop.
    sseLo = _mm_add_epi32(sseLo, _mm_madd_epi16(dLo, dLo));
    sseHi = _mm_add_epi32(sseHi, _mm_madd_epi16(dHi, dHi));
    alignas(16) int16_t d[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(d), dLo);
    _mm_store_si128(reinterpret_cast<__m128i *>(d + 8), dHi);
    // Lanes are in column order, and d[c] + 255 stays within 0..510.
    for (int c = 0; c < 16; ++c) out->deviationHistogram[d[c] + 255]++;
  }
  alignas(16) uint32_t lo[4], hi[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(lo), sseLo);
  _mm_store_si128(reinterpret_cast<__m128i *>(hi), sseHi);
  // Lanes 0 and 1 belong to the left block of the half, 2 and 3 to the right. Lane values 60 and
  // 40 give (100 + 8) >> 4 = 6.
  out->blockActivity4x4[4 * blockRow + 0] = (lo[0] + lo[1] + 8) >> 4;
  out->blockActivity4x4[4 * blockRow + 1] = (lo[2] + lo[3] + 8) >> 4;
  out->blockActivity4x4[4 * blockRow + 2] = (hi[0] + hi[1] + 8) >> 4;
  out->blockActivity4x4[4 * blockRow + 3] = (hi[2] + hi[3] + 8) >> 4;
}

void Store(const uint8_t *plane, uint32_t stride, MbActivityStats *out, uint32_t mbIndex, const TextureStats *stats,
           bool meanSum) {
  for (int k = 0; k < 4; ++k) {
    // The texture statistics hold four entries per macroblock, so block 2 of macroblock 3 is entry
    // 14. They must be filled before this call.
    if (meanSum) out->blockMeanSum += stats->blockMean[4 * mbIndex + k];
    out->blockActivity8x8[k] = static_cast<float>(stats->blockActivity[4 * mbIndex + k]);
  }
  // Each step moves down four sample rows, the height of one row of 4x4 blocks.
  for (int row = 0; row < 4; ++row) Store4x4Row(plane + static_cast<uintptr_t>(4 * row) * stride, stride, row, out);
}

}  // namespace

void StoreMbActivity(const uint8_t *plane, uint32_t stride, uint32_t, uint32_t, uint32_t, MbActivityStats *out,
                     uint32_t mbIndex, const TextureStats *stats) {
  Store(plane, stride, out, mbIndex, stats, true);
}

void StoreMbActivity2(const uint8_t *plane, uint32_t stride, uint32_t, uint32_t, uint32_t, MbActivityStats *out,
                      uint32_t mbIndex, const TextureStats *stats) {
  Store(plane, stride, out, mbIndex, stats, false);
}
