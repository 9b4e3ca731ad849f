// Thin entries to the two-mode kernels of the faster intra 4x4 search, each
// behind the SIMD check, and the full nine-mode list.
#pragma once

#include <cstdint>

// The residuals of two 4x4 predictions at once in the pair layout
// (Get4x4ResidualOfTwoModes_SSE2); null without SSE2, which the pair kernel
// needs.
int16_t *MyGet4x4ResidualOfTwoModesInPairs(const uint8_t predA[16], const uint8_t predB[16], const int16_t source[32],
                                           int16_t out[32]);
// The 4x4 SATDs of such a residual pair, in the form the SIMD level selects.
uint32_t SatdOfResidualPair(const int16_t residual[32], uint32_t *first, uint32_t *second);
// modes[k] = k for the nine intra 4x4 modes.
void FillIntra4x4ModeList(uint8_t modes[9]);
