// Host rectangle routine (family 0x1E) that the decompressor calls.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_RectAssign = 0x001E0025;

// The host stores the four coordinates into the 8-byte host rectangle; while
// the host is not bound the rectangle stays as it was.
uint32_t HostRectAssign(void *rectangle, int32_t left, int32_t top, int32_t right, int32_t bottom);
