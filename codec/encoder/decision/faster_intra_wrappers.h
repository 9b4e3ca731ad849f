// Entries of the intra 4x4 searches: the two-mode residual and the SATDs of
// such a pair, each behind the SIMD check, and the list of the modes a
// block's neighbours allow. Inline: the searches call them for every block,
// the first two for every pair of its modes.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_search_sse2.h"
#include "codec/motion/intra_mode_availability.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"

// The residuals of two 4x4 predictions at once in the pair layout
// (Get4x4ResidualOfTwoModes_SSE2); null without SSE2, which the pair kernel
// needs.
inline int16_t *MyGet4x4ResidualOfTwoModesInPairs(const uint8_t predA[16], const uint8_t predB[16],
                                                  const int16_t source[32], int16_t out[32]) {
  if (SimdLevel != 1) return nullptr;
  return Get4x4ResidualOfTwoModes_SSE2(predA, predB, source, out);
}

// The 4x4 SATDs of such a residual pair, in the form the SIMD level selects.
inline uint32_t SatdOfResidualPair(const int16_t residual[32], uint32_t *first, uint32_t *second) {
  return SimdLevel == 1 ? SatdResidual4x4Pair_SSE2(residual, first, second)
                        : SatdResidual4x4Pair(residual, first, second);
}

// The list of the intra 4x4 modes that a block's neighbours {left, top,
// top-right, top-left} allow, in ascending order and followed by
// kIntraCandidateUnavailable; returns their number and sets bit m of *mask
// for each mode m listed. Unrolled, each mode's test reduces to the
// neighbour flag it reads, and the list is written without branches.
inline uint32_t FillIntra4x4ModeList(const uint8_t availability[4], uint8_t modes[10], uint32_t *mask) {
  // Local copies: the list written below may not alias them.
  const uint8_t av[4] = {availability[0], availability[1], availability[2], availability[3]};
  uint32_t count = 0, bits = 0;
#pragma GCC unroll 9
  for (uint8_t k = 0; k < 9; ++k) {
    const uint32_t allowed = IsIntra4x4ModeAvailable(k, av) != 0 ? 1u : 0u;
    modes[count] = k;
    count += allowed;
    bits |= allowed << k;
  }
  modes[count] = uint8_t(kIntraCandidateUnavailable);
  *mask = bits;
  return count;
}
