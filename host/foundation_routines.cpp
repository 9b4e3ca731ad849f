/*
 * Gives the host's foundation object routines ordinary typed signatures. Each wrapper passes its
 * routine's selector and its arguments to a call helper from stub_kinds.h and returns the answer
 * in the type its caller expects, keeping no state of its own. Most go through the plain routine
 * call; replacing bytes and the two lookups by text use helpers of their own.
 */
#include "host/foundation_routines.h"

#include "host/stub_kinds.h"

uint32_t WBGetTypeID(HostRef object) { return HostCallRoutineAs<uint32_t>(kHostSelector_WBGetTypeID, object); }
void WBRelease(HostRef object) { HostCallRoutine(kHostSelector_WBRelease, object); }

HostRef WBArrayCreateMutable(uint32_t a, uint32_t b, const void *callBacks) {
  return HostCallRoutineAs<HostRef>(kHostSelector_WBArrayCreateMutable, a, b, callBacks);
}

void WBArrayAppendValue(HostRef array, HostRef value) {
  HostCallRoutine(kHostSelector_WBArrayAppendValue, array, value);
}

HostRef WBDataCreateMutable(uint32_t a, uint32_t b) {
  return HostCallRoutineAs<HostRef>(kHostSelector_WBDataCreateMutable, a, b);
}

uint32_t WBDataGetLength(HostRef data) { return HostCallRoutineAs<uint32_t>(kHostSelector_WBDataGetLength, data); }

const uint8_t *WBDataGetBytePtr(HostRef data) {
  return HostCallRoutineAs<const uint8_t *>(kHostSelector_WBDataGetBytePtr, data);
}

void WBDataSetLength(HostRef data, uint32_t length) { HostCallRoutine(kHostSelector_WBDataSetLength, data, length); }

void WBDataReplaceBytes(HostRef data, WBRange range, const void *bytes, uint32_t count) {
  // The range is a two-word structure passed by value here, so this call goes through the helper
  // that hands over addresses of arguments instead of the arguments themselves.
  HostCallArgumentPointers(kHostSelector_WBDataReplaceBytes, data, range, bytes, count);
}

HostRef WBDictionaryCreateMutable(uint32_t a, uint32_t b, const void *keyCallBacks, const void *valueCallBacks) {
  return HostCallRoutineAs<HostRef>(kHostSelector_WBDictionaryCreateMutable, a, b, keyCallBacks, valueCallBacks);
}

void WBDictionarySetValue(HostRef dictionary, HostRef key, HostRef value) {
  HostCallRoutine(kHostSelector_WBDictionarySetValue, dictionary, key, value);
}

HostRef WBNumberCreate(uint32_t a, int32_t numberType, const void *value) {
  // The signed type code is cast to an unsigned 32-bit value before it becomes a host word;
  // WBNumberGetValue does the same, so both pass a given code identically.
  return HostCallRoutineAs<HostRef>(kHostSelector_WBNumberCreate, a, static_cast<uint32_t>(numberType), value);
}

uint8_t WBNumberGetValue(HostRef number, int32_t numberType, void *value) {
  return HostCallRoutineAs<uint8_t>(kHostSelector_WBNumberGetValue, number, static_cast<uint32_t>(numberType), value);
}

uint32_t WBNumberGetTypeID() { return HostCallRoutineAs<uint32_t>(kHostSelector_WBNumberGetTypeID); }

HostRef WBMakeConstantKey(const char *text) {
  // The 0 is the answer when the guard refuses the call, so a caller sees a null key.
  return static_cast<HostRef>(HostCallGuarded(kHostSelector_WBMakeConstantKey, 0, text));
}

const void *WBLookupNamedConstant(const char *name) {
  // The refused answer is an address, not 0, so a caller that reads through the result finds a
  // zero word and does not dereference null.
  const HostResult refused = reinterpret_cast<HostWord>(HostGuardFallbackSlot);
  return reinterpret_cast<const void *>(
      static_cast<HostWord>(HostCallGuarded(kHostSelector_WBLookupNamedConstant, refused, name)));
}
