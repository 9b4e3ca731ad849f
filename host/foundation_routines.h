// Host foundation object routines (family 0x32): reference-counted arrays,
// dictionaries, numbers and data objects, key objects made from texts and
// named constants of the host. A creating routine gives its caller one
// reference, given up with WBRelease; a container keeps its own reference
// to each value put into it. Key objects and named constants are never
// released.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "host/stub_kinds.h"

inline constexpr HostSelector kHostSelector_WBGetTypeID = 0x00320069;
inline constexpr HostSelector kHostSelector_WBRelease = 0x0032006C;
inline constexpr HostSelector kHostSelector_WBArrayCreateMutable = 0x0032007B;
inline constexpr HostSelector kHostSelector_WBArrayAppendValue = 0x00320086;
inline constexpr HostSelector kHostSelector_WBDataCreateMutable = 0x003200BF;
inline constexpr HostSelector kHostSelector_WBDataGetLength = 0x003200C1;
inline constexpr HostSelector kHostSelector_WBDataGetBytePtr = 0x003200C2;
inline constexpr HostSelector kHostSelector_WBDataSetLength = 0x003200C5;
inline constexpr HostSelector kHostSelector_WBDataReplaceBytes = 0x003200C8;
inline constexpr HostSelector kHostSelector_WBDictionaryCreateMutable = 0x003200CC;
inline constexpr HostSelector kHostSelector_WBDictionarySetValue = 0x003200D7;
inline constexpr HostSelector kHostSelector_WBNumberCreate = 0x0032010A;
inline constexpr HostSelector kHostSelector_WBNumberGetValue = 0x0032010E;
inline constexpr HostSelector kHostSelector_WBMakeConstantKey = 0x00320222;
inline constexpr HostSelector kHostSelector_WBNumberGetTypeID = 0x0032025A;
inline constexpr HostSelector kHostSelector_WBLookupNamedConstant = 0x0032028A;

// How a number's value is passed (always by address).
inline constexpr int32_t kWBNumberType_Int32 = 3;
inline constexpr int32_t kWBNumberType_Double = 13;

// The byte range of WBDataReplaceBytes: location, then length.
struct WBRange {
  uint32_t location;
  uint32_t length;
};

uint32_t WBGetTypeID(HostRef object);
void WBRelease(HostRef object);
// 0, 0 and the array callback table; a new empty array, or null.
HostRef WBArrayCreateMutable(uint32_t, uint32_t, const void *callBacks);
void WBArrayAppendValue(HostRef array, HostRef value);
HostRef WBDataCreateMutable(uint32_t, uint32_t);
// The data object's length in bytes: what bounds a read of its bytes.
uint32_t WBDataGetLength(HostRef data);
const uint8_t *WBDataGetBytePtr(HostRef data);
void WBDataSetLength(HostRef data, uint32_t length);
// Through the argument-pointer wrapper: the host gets the addresses of the
// data object, of the range, of the bytes' address and of the count.
void WBDataReplaceBytes(HostRef data, WBRange range, const void *bytes, uint32_t count);
HostRef WBDictionaryCreateMutable(uint32_t, uint32_t, const void *keyCallBacks, const void *valueCallBacks);
void WBDictionarySetValue(HostRef dictionary, HostRef key, HostRef value);
// A new number holding a copy of the value at `value`, or null.
HostRef WBNumberCreate(uint32_t, int32_t numberType, const void *value);
uint8_t WBNumberGetValue(HostRef number, int32_t numberType, void *value);
uint32_t WBNumberGetTypeID();

// Routines 483 and 521 take three words and a list of further arguments;
// their wrappers hand the host the three words and the address of the list,
// one word per argument, valid only during the call (the generic wrapper
// entry does the same with its caller's words). Nothing in the system calls
// them.
inline constexpr HostSelector kHostSelector_WBRoutine483 = 0x003201E3;
inline constexpr HostSelector kHostSelector_WBRoutine521 = 0x00320209;
template <class... V>
uint32_t WBVariadicWrapper483(HostWord a, HostWord b, HostWord c, V... rest) {
  const HostWord fixed[3] = {a, b, c};
  const HostWord list[sizeof...(V) + 1] = {ToHostWord(rest)...};
  return static_cast<uint32_t>(HostCallVariadic(kHostSelector_WBRoutine483, fixed, 3, list));
}
template <class... V>
void WBVariadicWrapper521(HostWord a, HostWord b, HostWord c, V... rest) {
  const HostWord fixed[3] = {a, b, c};
  const HostWord list[sizeof...(V) + 1] = {ToHostWord(rest)...};
  HostCallVariadic(kHostSelector_WBRoutine521, fixed, 3, list);
}

// Guarded: refused (a host older than the guard admits), the key is 0 and
// the named constant the address of a zero word; the host is not called.
HostRef WBMakeConstantKey(const char *text);
const void *WBLookupNamedConstant(const char *name);
