// The stand-in host library's face toward tests: a log of the calls that
// reached it, failures to inject by selector, its file version and the pixel
// buffers it serves. Reached in-process through theMorvatineControl(), which
// the library also exports for tests that load it at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_abi.h"

// Which exported entry a call came through.
enum MorvatineEntry : uint32_t {
  kMorvatineEntry_Dispatcher = 0,
  kMorvatineEntry_CallComponent = 1,
  kMorvatineEntry_CallComponentFunctionWithStorage = 2,
};

enum MorvatineCallFlags : uint32_t {
  kMorvatineCall_Injected = 1,        // answered by an injected failure, routine not run
  kMorvatineCall_UnknownRoutine = 2,  // no routine of that selector
  kMorvatineCall_BadArguments = 4,    // not the routine's number of arguments
};

constexpr int kMorvatineLoggedArgs = 8;
constexpr int kMorvatineSeenValues = 4;

struct MorvatineCallRecord {
  uint32_t entry;
  uint32_t flags;
  HostSelector selector;  // 0 through the two component entries
  uint32_t argCount;
  HostWord args[kMorvatineLoggedArgs];  // the first words as they came
  // What the routine read through argument addresses, in order (a wrapper's
  // arguments), or the request selector of a component call.
  HostWord seen[kMorvatineSeenValues];
  uint32_t seenCount;
  HostResult result;
};

// What the stand-in answers a call it cannot serve: -50 in the low 16 bits.
constexpr HostResult kMorvatineBadCall = 0xFFCE;

struct MorvatineControl {
  // Logging is off until switched on; the log holds up to kMorvatineLogCapacity
  // records and counts what did not fit.
  void (*setCallLogging)(int on);
  size_t (*callLogCount)();
  size_t (*callLogDropped)();
  // 1 and the record when index is below the count, else 0.
  int (*callLogGet)(size_t index, MorvatineCallRecord *out);
  void (*callLogClear)();
  // The next `count` calls of `selector` (every call when count < 0) answer
  // `answer` without running the routine; a routine that writes a 32-bit
  // result slot gets the answer written there too.
  void (*injectFailure)(HostSelector selector, HostResult answer, int32_t count);
  void (*clearFailures)();
  void (*setFileVersion)(uint32_t mostSignificant, uint32_t leastSignificant);
  // A pixel buffer of 1 plane (interleaved pixels) or 2 planes (video and a
  // one-byte alpha plane); 0 when the size or plane count is out of range.
  HostRef (*createPixelBuffer)(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t planeCount);
  void (*disposePixelBuffer)(HostRef pixelBuffer);
  size_t (*livePixelBuffers)();
  // Log, failures, version and objects back to their state at load.
  void (*resetForTest)();
};

constexpr size_t kMorvatineLogCapacity = 65536;
inline constexpr const char *kMorvatineControlQuery = "theMorvatineControl";

extern "C" const MorvatineControl *theMorvatineControl();
