// SSE2 form of MeasureMbTexture: the 4x4 deviations of a row of blocks
// through packed sums of absolute differences against the broadcast block
// means, the 8x8 squared deviations through multiply-add of 16-bit
// differences.
#include <emmintrin.h>

#include "codec/ratecontrol/texture_analysis.h"

namespace {

uint32_t SumLanes32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

}  // namespace

void MeasureMbTexture_SSE2(const uint8_t *mb, uint32_t rowBytes, MbTextureSums *out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i rows[16];
  for (int y = 0; y < 16; ++y) rows[y] = _mm_load_si128(reinterpret_cast<const __m128i *>(mb + size_t(y) * rowBytes));
  uint32_t blockSums[4][4];  // [block row][block column]
  __m128i sad = zero;
  uint32_t meanSum = 0;
  for (int by = 0; by < 4; ++by) {
    __m128i lo = zero, hi = zero;
    for (int y = 4 * by; y < 4 * by + 4; ++y) {
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(rows[y], zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(rows[y], zero));
    }
    // Pairs of columns, then the two pairs of each block.
    alignas(16) uint32_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs), _mm_madd_epi16(lo, ones));
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 4), _mm_madd_epi16(hi, ones));
    uint32_t m[4];
    for (int bx = 0; bx < 4; ++bx) {
      blockSums[by][bx] = pairs[2 * bx] + pairs[2 * bx + 1];
      m[bx] = (blockSums[by][bx] + 8) >> 4;
      meanSum += m[bx];
    }
    const __m128i means = _mm_set_epi32(int(m[3] * 0x01010101u), int(m[2] * 0x01010101u), int(m[1] * 0x01010101u),
                                        int(m[0] * 0x01010101u));
    for (int y = 4 * by; y < 4 * by + 4; ++y) sad = _mm_add_epi64(sad, _mm_sad_epu8(rows[y], means));
  }
  out->texture = uint32_t(_mm_cvtsi128_si32(sad)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
  out->meanSum = meanSum;
  for (int k = 0; k < 4; ++k) {
    const int by = 2 * (k >> 1), bx = 2 * (k & 1);
    const uint32_t sum = blockSums[by][bx] + blockSums[by][bx + 1] + blockSums[by + 1][bx] + blockSums[by + 1][bx + 1];
    const uint32_t mean = (sum + 32) >> 6;
    const __m128i meanWords = _mm_set1_epi16(int16_t(mean));
    __m128i squares = zero;
    for (int y = 8 * (k >> 1); y < 8 * (k >> 1) + 8; ++y) {
      const __m128i samples = (k & 1) ? _mm_unpackhi_epi8(rows[y], zero) : _mm_unpacklo_epi8(rows[y], zero);
      const __m128i d = _mm_sub_epi16(samples, meanWords);
      squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
    }
    out->blockMean[k] = uint8_t(mean);
    out->blockActivity[k] = (SumLanes32(squares) + 32) >> 6;
  }
}
