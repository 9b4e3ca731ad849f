// The process-wide binding slots through which every host call stub reaches
// the host library, and the default target they hold until it is bound.
// Slots are written only by the binder (host_binding.cpp), with release order,
// and read by the stubs with acquire order: a stub that finds the binder hook
// clear finds all three entry slots bound.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_abi.h"

// A binder run by every stub while the hook slot is non-zero; its result is
// not read.
using HostBinderHook = int16_t (*)();
// Non-zero when the host routine of `selector` may be called.
using HostRoutineGuard = uint32_t (*)(HostSelector selector);

// The lower 16 bits of every answer are -2095. Through the dispatcher slot the
// higher 16 bits are the family of the selector that came with the call (the
// answer is never 0); through the two component slots, which bring no
// selector, they are 0.
HostResult HostUnboundDefault(HostSelector selector, const HostWord *args, size_t count);
HostResult HostUnboundDefault(const HostWord *args, size_t count);
HostResult HostUnboundDefault(void *storage, const ComponentParamBlock *block, ComponentHandlerAdapter handler);

constexpr HostResult HostUnboundAnswer(HostSelector selector) {
  return (selector & 0xFFFF0000u) | static_cast<uint16_t>(kHostStatus_NotBound);
}

extern std::atomic<HostBinderHook> HostBinderHookSlot;
extern std::atomic<HostDispatcherEntry> HostDispatcherSlot;
extern std::atomic<HostCallComponentEntry> HostCallComponentSlot;
extern std::atomic<HostCallComponentWithStorageEntry> HostCallComponentWithStorageSlot;
// Never written: the guard and the zero word that one guarded stub answers
// with when its routine may not be called.
extern const HostRoutineGuard HostGuardSlot;
extern const uint32_t *const HostGuardFallbackSlot;
