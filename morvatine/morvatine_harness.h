// The stand-in host's object model as a test or a host program sees it: the
// status words its routines answer, the type ids of its objects, and a
// table of functions that play the host's side (sessions, source frames,
// image descriptions, options, component instances) and read back what the
// component handed over (dictionaries, emitted frames, media keys). Reached
// in-process through theMorvatineHarness(), which the library also exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_abi.h"

// Status words of the stand-in's routines (16-bit, sign-extended).
constexpr int32_t kMorvatineParamErr = -50;       // a reference, address or value it cannot take
constexpr int32_t kMorvatineMemFullErr = -108;    // a size beyond what it hands out
constexpr int32_t kMorvatineNilHandleErr = -109;  // not a live handle
constexpr int32_t kMorvatineNotFoundErr = -2050;  // no such extension, property, key, atom or component
constexpr int32_t kMorvatineSizeErr = -2051;      // a length that does not fit where it is to go

// Type ids that the type-id routines answer.
enum MorvatineTypeId : uint32_t {
  kMorvatineType_Number = 0x101,
  kMorvatineType_Array = 0x102,
  kMorvatineType_Dictionary = 0x103,
  kMorvatineType_Data = 0x104,
  kMorvatineType_Key = 0x105,
  kMorvatineType_Session = 0x201,
  kMorvatineType_SessionOptions = 0x202,
  kMorvatineType_FrameOptions = 0x203,
  kMorvatineType_SourceFrame = 0x204,
  kMorvatineType_EncodedFrame = 0x205,
  kMorvatineType_PassStorage = 0x206,
  kMorvatineType_Owner = 0x207,
  kMorvatineType_ComponentInstance = 0x301,
};

// A request handler of a component as the host calls it: the request's block
// and the storage registered for the instance.
using MorvatineComponentDispatcher = int32_t (*)(const ComponentParamBlock *params, void *storage);

// One encoded frame as the session received it.
struct MorvatineEmittedFrame {
  HostRef sourceFrame;
  uint32_t mediaSampleFlags;
  uint32_t frameType;
  int64_t displayTimeStamp;
  int64_t displayDuration;
  int32_t timeScale;
  uint32_t dataSize;
  const uint8_t *data;  // valid while the session lives
};

struct MorvatineHarness {
  // What is alive: objects (interned keys, which are never freed, not
  // counted), handles and blocks.
  size_t (*liveObjects)();
  size_t (*liveHandles)();
  size_t (*liveBlocks)();
  // Copies that the stand-in refused because they would have run past the
  // memory that holds their destination.
  size_t (*refusedCopies)();
  // Gives up the caller's reference to any object the harness made.
  int32_t (*release)(HostRef object);

  // Foundation objects, read without changing a reference count. Each
  // answers 0 (or a null reference) for a reference of another kind.
  HostRef (*dictionaryValue)(HostRef dictionary, const char *keyText);
  size_t (*dictionaryCount)(HostRef dictionary);
  size_t (*arrayCount)(HostRef array);
  HostRef (*arrayValue)(HostRef array, size_t index);
  int (*numberValue)(HostRef number, int32_t *code, double *value);
  // The text of a key object into `buffer` (zero-terminated); 0 for another kind.
  int (*keyText)(HostRef key, char *buffer, size_t size);
  int32_t (*refCount)(HostRef object);

  // Image descriptions are handles of the host's 86-byte record (width and
  // height as native 16-bit values at offsets 32 and 34) with extensions.
  HostRef (*createImageDescription)(int16_t width, int16_t height);
  int32_t (*addExtension)(HostRef description, uint32_t type, const void *bytes, size_t size);
  size_t (*extensionCount)(HostRef description, uint32_t type);
  // A copy of extension `index` (from 1) of `type`: its size, or -1.
  int64_t (*extensionBytes)(HostRef description, uint32_t type, uint32_t index, void *buffer, size_t size);
  int (*disposeHandle)(HostRef handle);

  // Session options, frame options and owners are property bags keyed by
  // class and identifier.
  HostRef (*createSessionOptions)(uint8_t allowTemporal);
  HostRef (*createFrameOptions)(uint8_t forceKeyFrame);
  HostRef (*createOwner)();
  int32_t (*setProperty)(HostRef bag, uint32_t propertyClass, uint32_t id, const void *bytes, size_t size);
  int64_t (*getProperty)(HostRef bag, uint32_t propertyClass, uint32_t id, void *buffer, size_t size);

  // Sessions, their source frames and what they received.
  HostRef (*createSession)();
  HostRef (*createSourceFrame)(HostRef pixelBuffer, int64_t displayTimeStamp, int64_t displayDuration,
                               int32_t timeScale, HostRef frameOptions, uint32_t frameNumber);
  size_t (*emittedCount)(HostRef session);
  int (*emittedFrame)(HostRef session, size_t index, MorvatineEmittedFrame *out);
  size_t (*droppedCount)(HostRef session);
  HostRef (*createPassStorage)();
  size_t (*passDataCount)(HostRef storage);

  // Media keys: how many values a key holds.
  size_t (*mediaKeyValueCount)(const char *keyName);

  // Component instances: one of a component the harness plays (its requests
  // go to `dispatcher` with the storage the component registers), and what
  // the component manager knows of one.
  HostRef (*createComponentInstance)(uint32_t type, uint32_t subtype, uint32_t manufacturer,
                                     MorvatineComponentDispatcher dispatcher);
  void *(*componentStorage)(HostRef instance);
  HostRef (*componentTarget)(HostRef instance);
  // The last value the initialisation procedure handed back to the host.
  uint32_t (*initProcValue)();

  // As the control's failure injection, with `skip` calls of the selector
  // served first: the failure of the (skip + 1)th call.
  void (*injectFailureAt)(HostSelector selector, HostResult answer, uint32_t skip, int32_t count);

  // Pixel buffers: fills the padding right of and below the picture by
  // replicating its last column and row (the stand-in also does this at
  // every lock).
  void (*replicatePixelBufferEdges)(HostRef pixelBuffer);

  // The session's emit routine hands back `sourceFrame` in the caller's
  // source-frame variable instead of the encoded frame's own (0: its own).
  void (*setEmitHandsBack)(HostRef session, HostRef sourceFrame);
};

inline constexpr const char *kMorvatineHarnessQuery = "theMorvatineHarness";

extern "C" const MorvatineHarness *theMorvatineHarness();
