// The entry contract between this system and the host library: the words a
// host call carries, the three entry points the host library exports, the
// component parameter block and the status words of the binding. The host
// library (and the stand-in for it) is built against this header alone.
#pragma once

#include <cstddef>
#include <cstdint>

// One argument of a host call: wide enough for a pointer.
using HostWord = uintptr_t;
// Family number in the high 16 bits, routine number (a signed 16-bit value in
// two's complement) in the low 16 bits.
using HostSelector = uint32_t;
// What a host routine answers: 16- and 32-bit results in the low bits.
using HostResult = uint64_t;
// A host object (pixel buffer, key, number ...), opaque to this system.
using HostRef = HostWord;

constexpr HostSelector HostSelectorOf(uint32_t family, int routine) {
  return (family << 16) + static_cast<uint16_t>(routine);
}
constexpr uint32_t HostFamilyOf(HostSelector selector) { return selector >> 16; }

// Status words of the binding (16-bit).
constexpr int16_t kHostStatus_LoadFailed = -2093;
constexpr int16_t kHostStatus_EntryPointMissing = -2094;
constexpr int16_t kHostStatus_NotBound = -2095;

// A request to a component: the parameters in request order, one word each.
constexpr int kComponentParamBlockMaxParams = 16;
struct ComponentParamBlock {
  uint8_t flags;      // 0 in every block this system builds
  uint8_t paramSize;  // sizeof(HostWord) x the number of parameters
  int16_t selector;   // the request within its component interface
  HostWord params[kComponentParamBlockMaxParams];
};

// A component's request handler as the host calls it: the instance's storage
// and the block's parameters. The adapter knows how many parameters it reads.
using ComponentHandlerAdapter = int32_t (*)(void *storage, const HostWord *params);

// The three entry points, by the names the host library exports them under.
// The dispatcher serves every host routine by selector, with the routine's
// arguments as `count` words.
using HostDispatcherEntry = HostResult (*)(HostSelector selector, const HostWord *args, size_t count);
// Passes its arguments on to the host's component machinery unchanged.
using HostCallComponentEntry = HostResult (*)(const HostWord *args, size_t count);
// Has the host call `handler` with `storage` and the parameters of `block`.
using HostCallComponentWithStorageEntry = HostResult (*)(void *storage, const ComponentParamBlock *block,
                                                          ComponentHandlerAdapter handler);

inline constexpr const char *kHostLibraryFileName = "Morvatine.kvx";
inline constexpr const char *kHostEntry_CallComponentFunctionWithStorage = "_CallComponentFunctionWithStorage";
inline constexpr const char *kHostEntry_CallComponent = "_CallComponent";
inline constexpr const char *kHostEntry_Dispatcher = "theMorvatineDispatcher";
