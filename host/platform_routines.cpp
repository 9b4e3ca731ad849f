/*
 * Starts, stops and queries the host platform, one dispatcher call each.
 */
#include "host/platform_routines.h"

#include "host/host_binding.h"
#include "host/stub_kinds.h"

int16_t HostPlatformInitialize(uint32_t flags) {
  return static_cast<int16_t>(HostCallRoutine(kHostSelector_PlatformInitialize, flags));
}

void HostPlatformTerminate() { HostCallRoutine(kHostSelector_PlatformTerminate); }

// The cut drops the higher bits: 0x100 reads as 0.
uint8_t HostPlatformIsInitialized() {
  return static_cast<uint8_t>(HostCallRoutine(kHostSelector_PlatformIsInitialized));
}
