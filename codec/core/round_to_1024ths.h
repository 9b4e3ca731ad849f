// Rounding of the encoder's floating-point statistics to a multiple of
// 1/1024, so that sums do not depend on the order of tiny rounding errors.
#pragma once

// The nearest multiple of 1/1024 (halves away from zero), moved 2^-19
// further from zero so that a later truncation of it is stable; 0, values
// of 9e15 and beyond in size and non-finite values come back unchanged.
double RoundTo1024ths(double value);

