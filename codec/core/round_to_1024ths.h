// Numeric helpers of the encoder's rate control and analysis: rounding of
// floating-point statistics to a multiple of 1/1024, so that sums do not
// depend on the order of tiny rounding errors, the QP clip and a linear
// interpolation.
#pragma once

#include <cstdint>

// The nearest multiple of 1/1024 (halves away from zero), moved 2^-19
// further from zero so that a later truncation of it is stable; 0, values
// of 9e15 and beyond in size and non-finite values come back unchanged.
double RoundTo1024ths(double value);

// v taken as a signed 8-bit value, clipped to the QPs 0 .. 51.
int32_t ClipQp(int32_t v);

// y0 when x1 equals x0, else the line through (x0, y0) and (x1, y1) at x.
double LinearInterp(double x, double x0, double x1, double y0, double y1);
