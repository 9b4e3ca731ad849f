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
// first, 4..7 the second); writes both results and returns the first. The
// SSE2 form is inline in satd_sse2.h, for the intra search's inner loop.
uint32_t SatdResidual4x4Pair(const int16_t residual[32], uint32_t *first, uint32_t *second);

// One 4x4 block of source - prediction. Nothing in the codec calls these; the
// intra searches use the residual pair form.
uint32_t Satd4x4_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                      int32_t predictionRowBytes);
uint32_t Satd4x4(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int32_t predictionRowBytes);
// The 4x4 SATDs of one source block against two predictions at once.
void Satd4x4Pair(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *predictionA, const uint8_t *predictionB,
                 int32_t predictionRowBytes, uint32_t satd[2]);
void Satd4x4Pair_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *predictionA,
                      const uint8_t *predictionB, int32_t predictionRowBytes, uint32_t satd[2]);
// 16x16 area of source - prediction, sixteen 4x4 transforms. The total is
// exact up to its largest value, 130,560.
uint32_t Satd16x16_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                        int32_t predictionRowBytes);
uint32_t Satd16x16(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                   int32_t predictionRowBytes);

// The SATD of source minus the rounded average of two predictions (the
// sub-sample positions between two stored samples), SatdOfDifferences8x8_SSE2
// and SatdOfDifferences16x16_SSE2, is inline in satd_sse2.h, for the motion
// search's kernels. This form gives SatdOfDifferences16x16_SSE2 when
// SimdLevel is 1 and, as the SATD's callers do without SSE2, 0x7FFFFFFF
// otherwise.
uint32_t SatdOfDifferences16x16(const uint8_t *first, const uint8_t *second, intptr_t stride, const uint8_t *source,
                                intptr_t sourceStride);
// One 8x8 residual block (rows `rowStride` values apart, a multiple of 8,
// 16-byte aligned) with the 8x8 Hadamard transform: (S / 2 + 1) >> 1.
uint32_t SatdResidual8x8_SSE2(const int16_t *residual, uint32_t rowStride);
uint32_t SatdResidual8x8(const int16_t *residual, uint32_t rowStride);
