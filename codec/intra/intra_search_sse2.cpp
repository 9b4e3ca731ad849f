// SSE2 search kernels: GetIntra4x4PredictionAndResidual_SSE2 mirrors
// GetIntra4x4PredictionAndResidual (intra_search.cpp) for every mode its
// availability allows, reading the work picture directly and gathering the
// edge once for all the modes asked; the two-mode kernel of the faster search
// is inline in intra_search_sse2.h. Residuals are formed in 16-bit lanes.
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

void GetIntra4x4PredictionAndResidual_SSE2(const uint8_t *samples, uint32_t rowBytes, uint8_t pred[9][16],
                                           int16_t residual[9][16], const uint8_t *availability,
                                           uint32_t modeMask) {
  modeMask &= 0x1FF;
  PredictModes4x4_SSE2(samples, rowBytes, availability, modeMask, pred);
  if (!residual) return;
  const intptr_t r = static_cast<intptr_t>(rowBytes);
  const __m128i src = _mm_set_epi32(LoadRow(samples + 3 * r), LoadRow(samples + 2 * r), LoadRow(samples + r),
                                    LoadRow(samples));
  const __m128i zero = _mm_setzero_si128();
  const __m128i srcLo = _mm_unpacklo_epi8(src, zero), srcHi = _mm_unpackhi_epi8(src, zero);
  for (uint32_t rest = modeMask; rest; rest &= rest - 1) {
    const int m = __builtin_ctz(rest);
    const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(residual[m]), _mm_sub_epi16(srcLo, _mm_unpacklo_epi8(pv, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(residual[m] + 8), _mm_sub_epi16(srcHi, _mm_unpackhi_epi8(pv, zero)));
  }
}
