// SSE2 SATD kernels (mirror Satd8x8 and SatdResidual4x4Pair of satd.cpp).
// Residuals in 16-bit lanes: for 8-bit samples (residuals -255..255) no
// butterfly leaves 16 bits and every lane sum stays below 2^16, so the
// results equal the portable forms.
#include <emmintrin.h>

#include "codec/core/os_services.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"
#include "codec/transform/transform_sse2.h"


int32_t Satd8x8_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                     int32_t predictionRowBytes) {
  return static_cast<int32_t>(SatdOfBlock_SSE2<8, 8, false>(prediction, nullptr, predictionRowBytes, source,
                                                            sourceRowBytes));
}

namespace {

inline __m128i Load4Bytes(const uint8_t *p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The span is a constant and the loops unroll, so that the rows stay in
// registers.
template <int span>
inline void Butterfly8Stage(__m128i *r) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2 * span)
#pragma GCC unroll 8
    for (int j = i; j < i + span; ++j) {
      const __m128i a = r[j], b = r[j + span];
      r[j] = _mm_add_epi16(a, b);
      r[j + span] = _mm_sub_epi16(a, b);
    }
}


}  // namespace

uint32_t Satd4x4_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                      int32_t predictionRowBytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int y = 0; y < 4; ++y)
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(Load4Bytes(source + static_cast<intptr_t>(y) * sourceRowBytes), zero),
                         _mm_unpacklo_epi8(Load4Bytes(prediction + static_cast<intptr_t>(y) * predictionRowBytes),
                                           zero));
  return HorizontalSum(HalvedPairSums(r[0], r[1], r[2], r[3]), 0, 4);
}

void Satd4x4Pair_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *predictionA,
                      const uint8_t *predictionB, int32_t predictionRowBytes, uint32_t satd[2]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int y = 0; y < 4; ++y) {
    // The source row twice, against prediction A's row and prediction B's.
    const intptr_t p = static_cast<intptr_t>(y) * predictionRowBytes;
    const __m128i src = Load4Bytes(source + static_cast<intptr_t>(y) * sourceRowBytes);
    const __m128i pred = _mm_unpacklo_epi32(Load4Bytes(predictionA + p), Load4Bytes(predictionB + p));
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi32(src, src), zero), _mm_unpacklo_epi8(pred, zero));
  }
  const __m128i sums = HalvedPairSums(r[0], r[1], r[2], r[3]);
  satd[0] = HorizontalSum(sums, 0, 4);
  satd[1] = HorizontalSum(sums, 4, 4);
}

uint32_t Satd16x16_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                        int32_t predictionRowBytes) {
  return SatdOfBlock_SSE2<16, 16, false>(prediction, nullptr, predictionRowBytes, source, sourceRowBytes);
}

uint32_t SatdOfDifferences16x16(const uint8_t *first, const uint8_t *second, intptr_t stride, const uint8_t *source,
                                intptr_t sourceStride) {
  if (SimdLevel != 1) return 0x7FFFFFFF;
  return SatdOfDifferences16x16_SSE2(first, second, stride, source, sourceStride);
}

uint32_t SatdResidual8x8_SSE2(const int16_t *residual, uint32_t rowStride) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) r[y] = _mm_load_si128(reinterpret_cast<const __m128i *>(residual + y * rowStride));
  // Across the rows (values up to 8 x 255), then along them (up to 64 x 255,
  // still inside 16 bits).
  Butterfly8Stage<1>(r);
  Butterfly8Stage<2>(r);
  Butterfly8Stage<4>(r);
  Transpose8x8(r);
  Butterfly8Stage<1>(r);
  Butterfly8Stage<2>(r);
  Butterfly8Stage<4>(r);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) acc = _mm_add_epi32(acc, _mm_madd_epi16(Abs16(r[y]), ones));
  alignas(16) uint32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), acc);
  const uint32_t sum = l[0] + l[1] + l[2] + l[3];
  return ((sum >> 1) + 1) >> 1;
}
