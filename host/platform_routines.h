// Host platform routines (family 0x1D) that the binding uses.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_PlatformInitialize = 0x001D0008;
inline constexpr HostSelector kHostSelector_PlatformTerminate = 0x001D0009;
inline constexpr HostSelector kHostSelector_PlatformIsInitialized = 0x001D0059;

// 16-bit status, 0 when the host platform is initialised.
int16_t HostPlatformInitialize(uint32_t flags);
void HostPlatformTerminate();
// Only the low 8 bits of the answer count: non-zero when initialised.
uint8_t HostPlatformIsInitialized();
