// SSE2 weighted sample prediction on predictions held in 16-bit lanes.
// Mirrors WeightBlockExplicit and WeightBlockExplicitChroma: the same
// parameters (WeightParams, looked up by the caller) and the same bytes.
//
// Arithmetic. Each sample pair (first, second) is multiplied by (w0, w1)
// with pmaddwd, so the products and their sum are exact 32-bit values for
// any 16-bit weights: (first, second) is (l0, l1) for bi-prediction and
// (p, 0) for a single list. The rounding term is added and the sum shifted
// arithmetically in 32 bits, exactly as the portable kernels compute. Only
// then is it narrowed: with samples 0..255, weights -128..128 and a rounding
// term up to 2^7 the shifted sum lies within +-32,704 and the narrowing
// (packssdw) is exact; beyond that it saturates, and so do the offset add
// (paddsw) and the final clip to 0..255. Saturation keeps the order of
// values, so as long as |offset| < 32,512 a saturated value still clips to
// the bound that the exact value clips to.
#include <emmintrin.h>

#include <cstring>

#include "codec/inter/inter.h"

namespace {

struct LaneWeights {
  __m128i weights;  // (w0, w1) per 32-bit lane, lanes alternating even / odd
  __m128i round;    // 32-bit lanes, alternating
  __m128i offset;   // 16-bit lanes, alternating
  __m128i shift;
};

LaneWeights Lanes(const WeightParams &even, const WeightParams &odd) {
  LaneWeights l;
  auto w16 = [](int32_t v) { return static_cast<int16_t>(v); };
  l.weights = _mm_setr_epi16(w16(even.w0), w16(even.w1), w16(odd.w0), w16(odd.w1), w16(even.w0), w16(even.w1),
                             w16(odd.w0), w16(odd.w1));
  l.round = _mm_setr_epi32(even.round, odd.round, even.round, odd.round);
  l.offset = _mm_setr_epi16(w16(even.offset), w16(odd.offset), w16(even.offset), w16(odd.offset), w16(even.offset),
                            w16(odd.offset), w16(even.offset), w16(odd.offset));
  // Both components of a call share one denominator (luma, or chroma).
  l.shift = _mm_cvtsi32_si128(even.shift);
  return l;
}

// Eight samples: first * w0 + second * w1, rounded, shifted, offset, clipped.
inline __m128i WeightEight(__m128i first, __m128i second, const LaneWeights &l) {
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(first, second), l.weights);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(first, second), l.weights);
  lo = _mm_sra_epi32(_mm_add_epi32(lo, l.round), l.shift);
  hi = _mm_sra_epi32(_mm_add_epi32(hi, l.round), l.shift);
  __m128i v = _mm_adds_epi16(_mm_packs_epi32(lo, hi), l.offset);
  v = _mm_max_epi16(v, _mm_setzero_si128());
  return _mm_min_epi16(v, _mm_set1_epi16(255));
}

inline __m128i Load8(const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

void WeightSamples(uint16_t *dst, const uint16_t *src, int32_t count, int bi, const WeightParams &even,
                   const WeightParams &odd, const uint16_t *l0) {
  if (count <= 0) return;
  const LaneWeights l = Lanes(even, odd);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i s = Load8(src + i);
    const __m128i v = bi ? WeightEight(Load8(l0 + i), s, l) : WeightEight(s, _mm_setzero_si128(), l);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
  }
  if (i == count) return;
  // The last 1..7 samples through a full vector; i stays a multiple of 8, so
  // lane parity is still the component of a chroma sample.
  const size_t tail = static_cast<size_t>(count - i) * sizeof(uint16_t);
  alignas(16) uint16_t a[8] = {}, b[8] = {};
  std::memcpy(a, src + i, tail);
  if (bi) std::memcpy(b, l0 + i, tail);
  const __m128i v = bi ? WeightEight(Load8(b), Load8(a), l) : WeightEight(Load8(a), _mm_setzero_si128(), l);
  _mm_store_si128(reinterpret_cast<__m128i *>(a), v);
  std::memcpy(dst + i, a, tail);
}

}  // namespace

void WeightBlockExplicit_SSE2(uint16_t *dst, const uint16_t *src, int32_t count, int bi, const WeightParams &y,
                              const uint16_t *l0) {
  WeightSamples(dst, src, count, bi, y, y, l0);
}

void WeightBlockExplicitChroma_SSE2(uint16_t *dst, const uint16_t *src, int32_t count, int bi,
                                    const WeightParams &cb, const WeightParams &cr, const uint16_t *l0) {
  WeightSamples(dst, src, count & ~1, bi, cb, cr, l0);
}
