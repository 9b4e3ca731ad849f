// SSE2 forms of the chroma reconstruction (mirror IntraReconChroma_* of
// intra_chroma.cpp): the interleaved prediction of a row is formed, then the
// 16 residual values are added in 16-bit lanes and packed with unsigned
// saturation, both components in one pass. The DC form takes one left flag
// for all four blocks. Also the SSE2 sum of absolute chroma residuals.
#include <emmintrin.h>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

void ReconChromaSse2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top,
                     uint32_t left) {
  alignas(16) uint8_t pred[128];
  PredictChroma(p, rowBytes, mode, top, left, left, pred);
  for (int y = 0; y < 8; ++y)
    AddResidualRow_SSE2(pred + 16 * y, residual + 16 * y, p + static_cast<intptr_t>(y) * rowBytes, 16);
}

}  // namespace

void IntraReconChroma_DC_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t top, uint32_t left) {
  ReconChromaSse2(p, rowBytes, residual, 0, top, left);
}
void IntraReconChroma_Horizontal_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 1, 0, 0);
}
void IntraReconChroma_Vertical_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 2, 0, 0);
}
void IntraReconChroma_Plane_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 3, 0, 0);
}

uint32_t SadChromaResidual_SSE2(const int16_t *residual) {
  // Column sums in 16-bit lanes (at most 8 x 32768), then widened.
  __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 16 * y));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 16 * y + 8));
    const __m128i s0 = _mm_srai_epi16(r0, 15), s1 = _mm_srai_epi16(r1, 15);
    sum0 = _mm_add_epi16(sum0, _mm_sub_epi16(_mm_xor_si128(r0, s0), s0));
    sum1 = _mm_add_epi16(sum1, _mm_sub_epi16(_mm_xor_si128(r1, s1), s1));
  }
  const __m128i zero = _mm_setzero_si128();
  __m128i wide = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(sum0, zero), _mm_unpackhi_epi16(sum0, zero)),
                               _mm_add_epi32(_mm_unpacklo_epi16(sum1, zero), _mm_unpackhi_epi16(sum1, zero)));
  wide = _mm_add_epi32(wide, _mm_srli_si128(wide, 8));
  wide = _mm_add_epi32(wide, _mm_srli_si128(wide, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(wide));
}
