// SSE2 search kernels: GetIntra4x4PredictionAndResidual_SSE2 mirrors
// GetIntra4x4PredictionAndResidual (intra_search.cpp) reading the work picture
// directly, and Get4x4ResidualOfTwoModes_SSE2 forms two modes' residuals in one
// 8-wide strip for the pairwise SATD. Residuals are formed in 16-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

void Predict(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability, uint32_t mode, uint8_t pred[16]) {
  Edge4x4 e;
  GatherEdge4x4(samples, rowBytes, availability, &e);
  // The corner the search kernels see is row -1, column -1 whatever the
  // availability (it only feeds modes that need both neighbours).
  e.Q = samples[-static_cast<intptr_t>(rowBytes) * (availability[1] ? 1 : 0) - 1];
  if (availability[0] && availability[1]) e.Q = samples[-static_cast<intptr_t>(rowBytes) - 1];
  Predict4x4(e, mode, pred);
}

}  // namespace

void GetIntra4x4PredictionAndResidual_SSE2(const uint8_t *samples, uint32_t rowBytes, uint8_t pred[16],
                                           int16_t residual[16], const uint8_t *availability, uint32_t mode) {
  if (mode > 8) return;
  alignas(16) uint8_t p[16], src[16];
  Predict(samples, rowBytes, availability, mode, p);
  for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, samples + static_cast<intptr_t>(y) * rowBytes, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pv = _mm_load_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i sv = _mm_load_si128(reinterpret_cast<const __m128i *>(src));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(pred), pv);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(residual),
                   _mm_sub_epi16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(pv, zero)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 8),
                   _mm_sub_epi16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(pv, zero)));
}

int16_t *Get4x4ResidualOfTwoModes_SSE2(const uint8_t *samples, uint32_t rowBytes, const int16_t source[32],
                                       int16_t out[32], const uint8_t *availability, uint32_t modeA,
                                       uint32_t modeB) {
  alignas(16) uint8_t pa[16] = {}, pb[16] = {};
  if (modeA <= 8) Predict(samples, rowBytes, availability, modeA, pa);
  if (modeB <= 8) Predict(samples, rowBytes, availability, modeB, pb);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 4; ++y) {
    alignas(16) uint8_t row[16] = {};
    std::memcpy(row, pa + 4 * y, 4);
    std::memcpy(row + 4, pb + 4 * y, 4);
    const __m128i pv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row)), zero);
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 8 * y));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * y), _mm_sub_epi16(sv, pv));
  }
  return out;
}
