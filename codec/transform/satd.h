// SATD kernels: the sum of the absolute values of the 4x4 Hadamard transform
// coefficients of a residual, halved (exact: a block's coefficients share the
// parity of its residual sum).
#pragma once

#include <cstdint>

// 8x8 area of source - prediction (8-bit samples), four 4x4 transforms.
int32_t Satd8x8_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                     int32_t predictionRowBytes);
int32_t Satd8x8(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int32_t predictionRowBytes);
// Two 4x4 residual blocks side by side in 4 rows of 8 values (columns 0..3 the
// first, 4..7 the second); writes both results and returns the first.
uint32_t SatdResidual4x4Pair_SSE2(const int16_t residual[32], uint32_t *first, uint32_t *second);
uint32_t SatdResidual4x4Pair(const int16_t residual[32], uint32_t *first, uint32_t *second);
