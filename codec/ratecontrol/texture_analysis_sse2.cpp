// SSE2 forms of MeasureMbTexture and FlatnessInfo_Compute. The texture: the
// 4x4 deviations of a row of blocks through packed sums of absolute
// differences against the broadcast block means, the 8x8 squared deviations
// through multiply-add of 16-bit differences. The flatness: the 32 samples of
// a walk gathered into four registers of 16-bit lanes, the 31 differences of
// neighbours in walk order weighted by compares (the weights that
// FlatnessInfo::Init tabulates: 0, 1 up to 3, 3 up to 6, 64 beyond).
#include <emmintrin.h>

#include <cstring>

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

namespace {

// The samples first, first + 2, first + 4, first + 6 (first 0 or 1) of one
// row, in 16-bit lanes 0..3.
__m128i WalkRow(const uint8_t *row, bool odd) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row));
  return odd ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}

// The walk of FlatnessInfo_Compute over 8 rows: within a row pair the
// samples 0, 2 of both rows, then 4, 6 of both rows.
uint32_t Walk_SSE2(const uint8_t *p, uint32_t rowBytes, bool odd, bool halve) {
  __m128i seq[4];
  for (int k = 0; k < 4; ++k)
    seq[k] = _mm_unpacklo_epi32(WalkRow(p + size_t(2 * k) * rowBytes, odd),
                                WalkRow(p + size_t(2 * k + 1) * rowBytes, odd));
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int k = 0; k < 4; ++k) {
    // The following sample of each lane; the last lane of the walk has none.
    __m128i next = _mm_srli_si128(seq[k], 2);
    if (k < 3) next = _mm_or_si128(next, _mm_slli_si128(seq[k + 1], 14));
    __m128i d = _mm_sub_epi16(seq[k], next);
    if (halve) d = _mm_srai_epi16(d, 1);
    const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    __m128i w = _mm_and_si128(_mm_cmpgt_epi16(a, zero), _mm_set1_epi16(1));
    w = _mm_add_epi16(w, _mm_and_si128(_mm_cmpgt_epi16(a, _mm_set1_epi16(3)), _mm_set1_epi16(2)));
    w = _mm_add_epi16(w, _mm_and_si128(_mm_cmpgt_epi16(a, _mm_set1_epi16(6)), _mm_set1_epi16(61)));
    if (k == 3) w = _mm_and_si128(w, _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    sum = _mm_add_epi16(sum, w);
  }
  return SumLanes32(_mm_madd_epi16(sum, _mm_set1_epi16(1)));
}

}  // namespace

void FlatnessInfo_Compute_SSE2(FlatnessInfo *info, const uint8_t *luma, uint32_t lumaRowBytes, const uint8_t *chroma,
                               uint32_t chromaRowBytes, uint32_t /*frameNumber*/) {
  if (!info->values || !info->flatDecision) return;
  std::memset(info->flatDecision, 0, info->numMbs);
  const uint32_t w = info->widthInMbs, h = info->heightInMbs;
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      int32_t *v = info->values + 4 * (size_t(row) * w + col);
      const uint8_t *c = chroma + size_t(8) * row * chromaRowBytes + size_t(16) * col;
      const uint32_t cb = Walk_SSE2(c, chromaRowBytes, false, true) + Walk_SSE2(c + 8, chromaRowBytes, false, true);
      const uint32_t cr = Walk_SSE2(c, chromaRowBytes, true, true) + Walk_SSE2(c + 8, chromaRowBytes, true, true);
      if (cb >= 128 || cr >= 128) {
        v[0] = v[1] = v[2] = v[3] = 210;
        continue;
      }
      const uint8_t *y = luma + size_t(16) * row * lumaRowBytes + size_t(16) * col;
      for (int k = 0; k < 4; ++k)
        v[k] = int32_t(Walk_SSE2(y + size_t(8 * (k >> 1)) * lumaRowBytes + 8 * (k & 1), lumaRowBytes, false, false));
    }
  }
}
