/*
 * Defines the slots that host call stubs go through and the answers they give before binding. Each
 * entry slot starts at a default that returns a "not bound" result instead of calling the host.
 */
#include "host/binding_slots.h"

#include "host/host_binding.h"

// Selector 0x0002020C, for example, is answered with 0x0002F7D1.
HostResult HostUnboundDefault(HostSelector selector, const HostWord *, size_t) {
  return HostUnboundAnswer(selector);
}

HostResult HostUnboundDefault(const HostWord *, size_t) { return HostUnboundAnswer(0); }

HostResult HostUnboundDefault(void *, const ComponentParamBlock *, ComponentHandlerAdapter) {
  return HostUnboundAnswer(0);
}

// All of these are constant-initialised: they hold their values before any
// code of the process runs.
constinit std::atomic<HostBinderHook> HostBinderHookSlot{&LazyBindHost};
constinit std::atomic<HostDispatcherEntry> HostDispatcherSlot{&HostUnboundDefault};
// The slot's function type picks the matching `HostUnboundDefault` overload.
constinit std::atomic<HostCallComponentEntry> HostCallComponentSlot{&HostUnboundDefault};
constinit std::atomic<HostCallComponentWithStorageEntry> HostCallComponentWithStorageSlot{&HostUnboundDefault};

static const uint32_t kHostGuardZeroWord = 0;
constinit const HostRoutineGuard HostGuardSlot = &HostRoutineAvailable;
constinit const uint32_t *const HostGuardFallbackSlot = &kHostGuardZeroWord;
