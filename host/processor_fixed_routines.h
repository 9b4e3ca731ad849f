// Host routines of the processor kind (family 0x31) and of 16.16 fixed-point
// arithmetic (family 0x10) that the component layer calls. 16.16 means a
// signed 32-bit number with 16 fraction bits.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_QueryProcessorKind = 0x00310001;
inline constexpr HostSelector kHostSelector_FixedRatio = 0x00100009;
inline constexpr HostSelector kHostSelector_FixedToDouble = 0x00100010;
inline constexpr HostSelector kHostSelector_DoubleToFixed = 0x00100011;

uint32_t HostQueryProcessorKind();
// a / b, both and the answer 16.16.
int32_t HostFixedRatio(int32_t a, int32_t b);
// The host writes the result slot: 0.0 when it did not serve the call.
double HostFixedToDouble(int32_t value);
int32_t HostDoubleToFixed(double value);
