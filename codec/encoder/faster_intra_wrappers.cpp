/*
 * Selects the SSE2 or plain kernel at run time for the intra 4x4 search; callers must handle a
 * null residual pair.
 */
#include "codec/encoder/faster_intra_wrappers.h"

#include "codec/core/os_services.h"
#include "codec/intra/intra_search_sse2.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"

int16_t *MyGet4x4ResidualOfTwoModesInPairs(const uint8_t predA[16], const uint8_t predB[16], const int16_t source[32],
                                           int16_t out[32]) {
  if (SimdLevel != 1) return nullptr;
  return Get4x4ResidualOfTwoModes_SSE2(predA, predB, source, out);
}

// Unlike the residual call, this has a plain form, so it gives a result at every SIMD level.
uint32_t SatdOfResidualPair(const int16_t residual[32], uint32_t *first, uint32_t *second) {
  return SimdLevel == 1 ? SatdResidual4x4Pair_SSE2(residual, first, second)
                        : SatdResidual4x4Pair(residual, first, second);
}

void FillIntra4x4ModeList(uint8_t modes[9]) {
  for (uint8_t k = 0; k < 9; ++k) modes[k] = k;
}
