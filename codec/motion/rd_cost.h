// Rate-distortion cost helpers of the mode decisions: forming and comparing
// RdCost records, and the sums of squares of residuals.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"

// {rate, distortion, D + trunc(lambda x rate) modulo 2^32, lambda}; the
// product is formed in double precision and truncated toward zero.
RdCost MakeRdCost(uint32_t rate, uint32_t distortion, double lambda);
// a's J below b's, unsigned, strictly: on a tie b is kept.
inline bool RdCostIsLower(const RdCost &a, const RdCost &b) { return a.cost < b.cost; }
// Field sums (32-bit wrapping) with a's lambda.
RdCost AddRdCosts(const RdCost &a, const RdCost &b);

// Sum of v * v over 256 (luma) or 128 (chroma) residual values.
uint32_t SumSquaresLuma(const int16_t values[256]);
uint32_t SumSquaresChroma(const int16_t values[128]);
// Sum of d * d with d = a[i] - b[i] taken as a 16-bit value.
uint32_t SsdLuma(const int16_t a[256], const int16_t b[256]);
uint32_t SsdLuma_SSE2(const int16_t a[256], const int16_t b[256]);
uint32_t SsdChroma(const int16_t a[128], const int16_t b[128]);
