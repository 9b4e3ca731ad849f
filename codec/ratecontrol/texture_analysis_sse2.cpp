// SSE2 forms of MeasureMbTexture and FlatnessInfo_Compute. The texture: the
// 4x4 deviations of a row of blocks through packed sums of absolute
// differences against the broadcast block means, the 8x8 squared deviations
// from the squared samples (multiply-add of 16-bit samples) and the block
// sums. The flatness: the four walks
// of a macroblock's chroma (or of its four luma blocks) in the byte lanes of
// one pass over 8 rows, the 31 differences of neighbours in walk order of each
// walk counted against the bounds of the weights that FlatnessInfo::Init
// tabulates (0, 1 up to 3, 3 up to 6, 64 beyond).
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
  __m128i sad = zero, meanSums = zero;
  __m128i quadrantSums[2] = {zero, zero};       // 32-bit lanes: the columns of 4x4 block sums, upper and lower half
  __m128i squares[4] = {zero, zero, zero, zero};  // per 8x8 block, 32-bit partial sums of squared samples
#pragma GCC unroll 4
  for (int by = 0; by < 4; ++by) {
    __m128i rows[4];
    __m128i lo = zero, hi = zero;
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
      rows[y] = _mm_load_si128(reinterpret_cast<const __m128i *>(mb + size_t(4 * by + y) * rowBytes));
      const __m128i l = _mm_unpacklo_epi8(rows[y], zero), h = _mm_unpackhi_epi8(rows[y], zero);
      lo = _mm_add_epi16(lo, l);
      hi = _mm_add_epi16(hi, h);
      squares[2 * (by >> 1)] = _mm_add_epi32(squares[2 * (by >> 1)], _mm_madd_epi16(l, l));
      squares[2 * (by >> 1) + 1] = _mm_add_epi32(squares[2 * (by >> 1) + 1], _mm_madd_epi16(h, h));
    }
    // Pairs of columns (at most 2040, so they pack to words), then the two
    // pairs of each block: the four block sums in 32-bit lanes.
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
    const __m128i blockSums = _mm_madd_epi16(pairs, ones);
    quadrantSums[by >> 1] = _mm_add_epi32(quadrantSums[by >> 1], blockSums);
    const __m128i means = _mm_srli_epi32(_mm_add_epi32(blockSums, _mm_set1_epi32(8)), 4);
    meanSums = _mm_add_epi32(meanSums, means);
    __m128i meanBytes = _mm_or_si128(means, _mm_slli_epi32(means, 8));
    meanBytes = _mm_or_si128(meanBytes, _mm_slli_epi32(meanBytes, 16));
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) sad = _mm_add_epi64(sad, _mm_sad_epu8(rows[y], meanBytes));
  }
  out->texture = uint32_t(_mm_cvtsi128_si32(sad)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
  out->meanSum = SumLanes32(meanSums);
  // The 8x8 sums in lane order top-left, top-right, bottom-left, bottom-right.
  const __m128i upper = _mm_add_epi32(quadrantSums[0], _mm_srli_epi64(quadrantSums[0], 32));
  const __m128i lower = _mm_add_epi32(quadrantSums[1], _mm_srli_epi64(quadrantSums[1], 32));
  const __m128i sums = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(upper), _mm_castsi128_ps(lower), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i means = _mm_srli_epi32(_mm_add_epi32(sums, _mm_set1_epi32(32)), 6);
  const __m128i a =
      _mm_add_epi32(_mm_unpacklo_epi32(squares[0], squares[1]), _mm_unpackhi_epi32(squares[0], squares[1]));
  const __m128i b =
      _mm_add_epi32(_mm_unpacklo_epi32(squares[2], squares[3]), _mm_unpackhi_epi32(squares[2], squares[3]));
  const __m128i sumSquares = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  // The squared deviations from the mean m: the squared samples less 2 m sum
  // plus 64 m m, the correction m (64 m - 2 sum) a product of words.
  const __m128i correction = _mm_madd_epi16(means, _mm_sub_epi32(_mm_slli_epi32(means, 6), _mm_add_epi32(sums, sums)));
  const __m128i activity = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(sumSquares, correction), _mm_set1_epi32(32)), 6);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out->blockActivity), activity);
  const __m128i meanWords = _mm_packs_epi32(means, means);
  const uint32_t meanBytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(meanWords, meanWords)));
  std::memcpy(out->blockMean, &meanBytes, 4);
}

namespace {

// The four walks of FlatnessInfo_Compute over 8 rows of 16 bytes, byte lanes
// i: the walk of lanes with parity i & 1 in the half i / 8 (4 samples of each
// row, at bytes 2c + parity). Row pair by row pair, two differences per lane:
// with row r the previous sample, the neighbour in its row (lanes 0, 1 mod 4)
// or the sample two bytes back in row r + 1 (lanes 2, 3 mod 4); with row r + 1
// the previous sample, the neighbour in its row (lanes 0, 1 mod 4), the sample
// two bytes on in row r (lanes 2, 3 mod 8) or the sample six bytes back in row
// r + 2 (lanes 6, 7 mod 8; none after the last pair, where the lane compares
// with itself and weighs 0). Each lane counts the differences up to 0, 3 and 6
// (halved first when `Halve`), so its walk weighs 64 x 32 less those counts
// weighted 1, 2 and 61. The four walks in 32-bit lanes: even bytes of the
// left half, even of the right half, odd of the left, odd of the right.
template <bool Halve>
__m128i Walks_SSE2(const __m128i (&rows)[8]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i three = _mm_set1_epi8(3), six = _mm_set1_epi8(6);
  const __m128i inRow = _mm_set1_epi32(0x0000FFFF);                       // lanes 0, 1 mod 4
  const __m128i twoOn = _mm_set1_epi64x(0x00000000FFFF0000ll);              // lanes 2, 3 mod 8
  const __m128i sixBack = _mm_set1_epi64x(int64_t(0xFFFF000000000000ull)); // lanes 6, 7 mod 8
  __m128i upTo0 = zero, upTo3 = zero, upTo6 = zero;
  const auto count = [&](__m128i previous, __m128i next) {
    __m128i a;
    if (Halve) {
      // The halving rounds toward minus infinity: a drop of d weighs d / 2
      // rounded down, a rise (d + 1) / 2.
      const __m128i drop = _mm_subs_epu8(previous, next), rise = _mm_subs_epu8(next, previous);
      a = _mm_max_epu8(_mm_and_si128(_mm_srli_epi16(drop, 1), _mm_set1_epi8(0x7F)), _mm_avg_epu8(rise, zero));
    } else {
      a = _mm_or_si128(_mm_subs_epu8(previous, next), _mm_subs_epu8(next, previous));
    }
    upTo0 = _mm_sub_epi8(upTo0, _mm_cmpeq_epi8(a, zero));
    upTo3 = _mm_sub_epi8(upTo3, _mm_cmpeq_epi8(_mm_subs_epu8(a, three), zero));
    upTo6 = _mm_sub_epi8(upTo6, _mm_cmpeq_epi8(_mm_subs_epu8(a, six), zero));
  };
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m128i top = rows[r], bottom = rows[r + 1];
    const __m128i topOn = _mm_srli_si128(top, 2);
    count(top, _mm_or_si128(_mm_and_si128(inRow, topOn), _mm_andnot_si128(inRow, _mm_slli_si128(bottom, 2))));
    const __m128i following = r + 2 < 8 ? _mm_slli_si128(rows[r + 2], 6) : bottom;
    __m128i next = _mm_and_si128(inRow, _mm_srli_si128(bottom, 2));
    next = _mm_or_si128(next, _mm_and_si128(twoOn, topOn));
    next = _mm_or_si128(next, _mm_and_si128(sixBack, following));
    count(bottom, next);
  }
  // Per lane: counts up to 0 and 3 weighted 1 and 2 (at most 24), then the
  // sums of each half for even and odd bytes with the counts up to 6.
  const __m128i low = _mm_add_epi8(upTo0, _mm_add_epi8(upTo3, upTo3));
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  const __m128i sixtyOne = _mm_set1_epi16(61);
  const __m128i even = _mm_add_epi32(_mm_sad_epu8(_mm_and_si128(low, evenBytes), zero),
                                     _mm_mullo_epi16(_mm_sad_epu8(_mm_and_si128(upTo6, evenBytes), zero), sixtyOne));
  const __m128i odd = _mm_add_epi32(_mm_sad_epu8(_mm_srli_epi16(low, 8), zero),
                                    _mm_mullo_epi16(_mm_sad_epu8(_mm_srli_epi16(upTo6, 8), zero), sixtyOne));
  const __m128i lanes = _mm_shuffle_epi32(_mm_or_si128(even, _mm_slli_epi64(odd, 32)), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_sub_epi32(_mm_set1_epi32(64 * 32), lanes);
}

}  // namespace

void FlatnessInfo_Compute_SSE2(FlatnessInfo *info, const uint8_t *luma, uint32_t lumaRowBytes, const uint8_t *chroma,
                               uint32_t chromaRowBytes, uint32_t /*frameNumber*/) {
  if (!info->values || !info->flatDecision) return;
  std::memset(info->flatDecision, 0, info->numMbs);
  const uint32_t w = info->widthInMbs, h = info->heightInMbs;
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      int32_t *v = info->values + 4 * (size_t(row) * w + col);
      // Interleaved chroma: Cb in the even bytes, Cr in the odd ones.
      const uint8_t *c = chroma + size_t(8) * row * chromaRowBytes + size_t(16) * col;
      __m128i rows[8];
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y)
        rows[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + size_t(y) * chromaRowBytes));
      alignas(16) uint32_t walks[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(walks), Walks_SSE2<true>(rows));
      if (walks[0] + walks[1] >= 128 || walks[2] + walks[3] >= 128) {
        v[0] = v[1] = v[2] = v[3] = 210;
        continue;
      }
      // The even luma bytes of the upper 8x8 blocks in the even bytes, those
      // of the lower blocks in the odd ones.
      const uint8_t *y = luma + size_t(16) * row * lumaRowBytes + size_t(16) * col;
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + size_t(r) * lumaRowBytes));
        const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + size_t(r + 8) * lumaRowBytes));
        rows[r] = _mm_or_si128(_mm_and_si128(upper, evenBytes), _mm_slli_epi16(lower, 8));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(v), Walks_SSE2<false>(rows));
    }
  }
}
