// SSE2 search kernels: GetIntra4x4PredictionAndResidual_SSE2 mirrors
// GetIntra4x4PredictionAndResidual (intra_search.cpp) reading the work picture
// directly (for the modes its availability allows); the two-mode kernel of
// the faster search is inline in intra_search_sse2.h. Residuals are formed in
// 16-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

int LoadRow(const uint8_t *p) {
  int v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// The prediction comes from one gathering of the edge and is stored aligned.
void GetIntra4x4PredictionAndResidual_SSE2(const uint8_t *samples, uint32_t rowBytes, uint8_t pred[16],
                                           int16_t residual[16], const uint8_t *availability, uint32_t mode) {
  if (mode > 8) return;
  alignas(16) uint8_t p[9][16];
  PredictModes4x4_SSE2(samples, rowBytes, availability, 1u << mode, p);
  const intptr_t r = static_cast<intptr_t>(rowBytes);
  const __m128i src = _mm_set_epi32(LoadRow(samples + 3 * r), LoadRow(samples + 2 * r), LoadRow(samples + r),
                                    LoadRow(samples));
  const __m128i zero = _mm_setzero_si128();
  const __m128i pv = _mm_load_si128(reinterpret_cast<const __m128i *>(p[mode]));
  _mm_store_si128(reinterpret_cast<__m128i *>(pred), pv);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(residual),
                   _mm_sub_epi16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(pv, zero)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 8),
                   _mm_sub_epi16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(pv, zero)));
}

