// What the stand-in's files share. Its routines by selector: Each is an ordinary typed function; an
// adapter takes its arguments out of the call's words.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "host/host_abi.h"
#include "morvatine/morvatine_control.h"

struct MorvatineRoutine {
  HostSelector selector;
  const char *name;
  uint32_t argCount;
  bool writesResultSlot;  // its first argument is the address of a 32-bit result slot
  HostResult (*serve)(const HostWord *args);
};

template <class T>
inline T FromHostWord(HostWord word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(word);
  } else {
    static_assert(std::is_integral_v<T>);
    return static_cast<T>(word);
  }
}

template <class T>
inline HostResult ToHostResult(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<HostWord>(value);
  } else {
    static_assert(std::is_integral_v<T>);
    return static_cast<HostResult>(static_cast<std::make_unsigned_t<T>>(value));
  }
}

template <auto Fn>
struct MorvatineServe;

template <class R, class... P, R (*Fn)(P...)>
struct MorvatineServe<Fn> {
  static constexpr uint32_t kArgs = sizeof...(P);
  static HostResult Call(const HostWord *args) { return Invoke(args, std::index_sequence_for<P...>{}); }
  template <size_t... I>
  static HostResult Invoke(const HostWord *args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      Fn(FromHostWord<P>(args[I])...);
      return 0;
    } else {
      return ToHostResult(Fn(FromHostWord<P>(args[I])...));
    }
  }
};

#define MORVATINE_ROUTINE(selector, name, fn, writesSlot) \
  MorvatineRoutine { selector, name, MorvatineServe<&fn>::kArgs, writesSlot, &MorvatineServe<&fn>::Call }

struct MorvatineRoutineTable {
  const MorvatineRoutine *routines;
  size_t count;
};

// The routine families of the stand-in.
MorvatineRoutineTable MorvatinePixelBufferRoutines();
MorvatineRoutineTable MorvatinePlatformRoutines();
MorvatineRoutineTable MorvatineMemoryRoutines();
MorvatineRoutineTable MorvatineFoundationRoutines();
MorvatineRoutineTable MorvatineImageCompressionRoutines();
MorvatineRoutineTable MorvatineAtomRoutines();
MorvatineRoutineTable MorvatineComponentRoutines();

// Serves one call through an entry: finds the routine, checks its argument
// count, answers an injected failure or runs it, and logs the call.
HostResult MorvatineServeCall(HostSelector selector, const HostWord *args, size_t count);

// Called by a routine for each value it reads through an argument address,
// so that the log shows what a wrapper handed over.
void MorvatineNoteSeen(HostWord value);

// The call log and failure injection (call_log.cpp).
void MorvatineLogCall(const MorvatineCallRecord &record);
bool MorvatineTakeInjectedFailure(HostSelector selector, HostResult *answer);
void MorvatineCallLogReset();
void MorvatineSetCallLogging(int on);
size_t MorvatineCallLogCount();
size_t MorvatineCallLogDropped();
int MorvatineCallLogGet(size_t index, MorvatineCallRecord *out);
void MorvatineCallLogClear();
void MorvatineInjectFailure(HostSelector selector, HostResult answer, int32_t count);
void MorvatineInjectFailureAt(HostSelector selector, HostResult answer, uint32_t skip, int32_t count);
void MorvatineClearFailures();
// Pixel buffers (pixel_buffers.cpp).
HostRef MorvatineCreatePixelBuffer(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t planeCount);
void MorvatineDisposePixelBuffer(HostRef pixelBuffer);
size_t MorvatineLivePixelBuffers();
void MorvatineDisposeAllPixelBuffers();
// The file version (entry_points.cpp).
void MorvatineSetFileVersion(uint32_t mostSignificant, uint32_t leastSignificant);
// The platform routines' state (platform_routines.cpp).
void MorvatinePlatformReset();
// The object model's state: objects, handles, blocks, media keys and the
// component manager (harness.cpp).
void MorvatineObjectModelReset();
