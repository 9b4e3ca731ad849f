// The harness table: the host's side of the object model for tests and host
// programs.
#include "morvatine/morvatine_harness.h"
#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

// Defined beside the routines whose objects they read or make.
HostRef MorvatineDictionaryValue(HostRef dictionary, const char *keyText);
// These prototypes are written out by hand, and the linker is what ties them to their definitions.
// C++ encodes parameter types in a function's symbol, so a changed parameter shows up as an
// undefined symbol, but a changed return type would slip through. Change both places together.
size_t MorvatineDictionaryCount(HostRef dictionary);
size_t MorvatineArrayCount(HostRef array);
HostRef MorvatineArrayValue(HostRef array, size_t index);
int MorvatineNumberValue(HostRef number, int32_t *code, double *value);
int32_t MorvatineRefCount(HostRef object);
HostRef MorvatineCreateImageDescription(int16_t width, int16_t height);
int32_t MorvatineAddExtension(HostRef description, uint32_t type, const void *bytes, size_t size);
size_t MorvatineExtensionCount(HostRef description, uint32_t type);
int64_t MorvatineExtensionBytes(HostRef description, uint32_t type, uint32_t index, void *buffer, size_t size);
HostRef MorvatineCreateSessionOptions(uint8_t allowTemporal);
HostRef MorvatineCreateFrameOptions(uint8_t forceKeyFrame);
HostRef MorvatineCreateOwner();
int32_t MorvatineSetProperty(HostRef bag, uint32_t propertyClass, uint32_t id, const void *bytes, size_t size);
int64_t MorvatineGetProperty(HostRef bag, uint32_t propertyClass, uint32_t id, void *buffer, size_t size);
HostRef MorvatineCreateSession();
HostRef MorvatineCreateSourceFrame(HostRef pixelBuffer, int64_t displayTimeStamp, int64_t displayDuration,
                                   int32_t timeScale, HostRef frameOptions, uint32_t frameNumber);
size_t MorvatineEmittedCount(HostRef session);
int MorvatineEmittedFrameAt(HostRef session, size_t index, MorvatineEmittedFrame *out);
size_t MorvatineDroppedCount(HostRef session);
HostRef MorvatineCreatePassStorage();
size_t MorvatinePassDataCount(HostRef storage);
size_t MorvatineMediaKeyValueCount(const char *keyName);
void MorvatineMediaKeysReset();
HostRef MorvatineCreateComponentInstance(uint32_t type, uint32_t subtype, uint32_t manufacturer,
                                         MorvatineComponentDispatcher dispatcher);
void *MorvatineComponentStorage(HostRef instance);
HostRef MorvatineComponentTarget(HostRef instance);
uint32_t MorvatineInitProcValue();
void MorvatineComponentsReset();
void MorvatineReplicatePixelBufferEdges(HostRef pixelBuffer);
void MorvatineSetEmitHandsBack(HostRef session, HostRef sourceFrame);

// The object store is reset last, so the media key and component resets still run while the store
// has its objects.
void MorvatineObjectModelReset() {
  MorvatineMediaKeysReset();
  MorvatineComponentsReset();
  MorvatineObjectStoreReset();
}

// Turns the result of MorvatineDisposeHandle into a plain 1 or 0 for the table's int slot.
static int S_DisposeHandle(HostRef handle) { return MorvatineDisposeHandle(handle) ? 1 : 0; }

// The entries are matched to the members of MorvatineHarness by position alone, so both lists must
// keep the same order. The compiler won't catch every swap: MorvatineCreateSessionOptions and
// MorvatineCreateFrameOptions have the same signature, as do MorvatineEmittedCount and
// MorvatineDroppedCount. MorvatineObjectModelReset has no entry, so it can't be reached through
// the table.
static const MorvatineHarness kHarness = {
    MorvatineLiveObjectCount,
    MorvatineLiveHandleCount,
    MorvatineLiveBlockCount,
    MorvatineRefusedCopyCount,
    MorvatineReleaseObject,
    MorvatineDictionaryValue,
    MorvatineDictionaryCount,
    MorvatineArrayCount,
    MorvatineArrayValue,
    MorvatineNumberValue,
    MorvatineKeyText,
    MorvatineRefCount,
    MorvatineCreateImageDescription,
    MorvatineAddExtension,
    MorvatineExtensionCount,
    MorvatineExtensionBytes,
    S_DisposeHandle,
    MorvatineCreateSessionOptions,
    MorvatineCreateFrameOptions,
    MorvatineCreateOwner,
    MorvatineSetProperty,
    MorvatineGetProperty,
    MorvatineCreateSession,
    MorvatineCreateSourceFrame,
    MorvatineEmittedCount,
    MorvatineEmittedFrameAt,
    MorvatineDroppedCount,
    MorvatineCreatePassStorage,
    MorvatinePassDataCount,
    MorvatineMediaKeyValueCount,
    MorvatineCreateComponentInstance,
    MorvatineComponentStorage,
    MorvatineComponentTarget,
    MorvatineInitProcValue,
    MorvatineInjectFailureAt,
    MorvatineReplicatePixelBufferEdges,
    MorvatineSetEmitHandsBack,
};

// C linkage keeps the symbol unmangled, so a host can look it up by this exact name, and default
// visibility exports it even from a library built with hidden symbols. The table is static:
// callers must not free it, and the pointer is good while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const MorvatineHarness *theMorvatineHarness() { return &kHarness; }
