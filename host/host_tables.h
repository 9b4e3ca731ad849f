// The full routine tables of the host's selector families and the component-
// call stubs, and the generic entries through which any of them is called.
//
// The tables are generated at build time from host/tables/*.txt; the routines
// the component layer uses have typed stubs of their own besides. A generic
// entry checks that its selector names a routine of the tables and that the
// caller's words fit the routine's shape, then calls the host the way the
// routine's kind of stub does: a call that fits no entry never reaches the
// host and answers kHostStatus_BadEntryCall in its low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/component_manager_routines.h"
#include "host/host_abi.h"

// Answer of a generic entry whose selector or words fit no table entry.
constexpr int16_t kHostStatus_BadEntryCall = -50;

enum class HostEntryKind : uint8_t {
  Dispatcher,       // hook, then the dispatcher with the caller's words
  GuardedZero,      // asks the availability guard first; 0 when refused
  GuardedFallback,  // as GuardedZero, answering the guard's fallback word
};

// How a wrapper beside a routine's entry hands its arguments to the host.
enum class HostWrapperForm : uint8_t {
  ArgumentPointer,  // result slot address (when there is a slot), then one address per argument
  Packed,           // result slot address, then the address of one record holding every argument
  Variadic,         // the fixed words unchanged, then the address of the variable words
};

enum class HostResultKind : uint8_t { None, U8, U16, U32, U64, Double, Record };

constexpr int kHostWrapperMaxArgs = 16;
// One argument width in bits; 0 where the width is the host routine's own
// (the wrapper passes its address and fixes nothing).
struct HostWrapperShape {
  HostWrapperForm form;
  HostResultKind result;
  uint8_t argCount;  // Variadic: the number of fixed words
  uint8_t argBits[kHostWrapperMaxArgs];
};

constexpr uint16_t kHostNoWrapper = 0xFFFF;
struct HostTableEntry {
  HostSelector selector;
  // Its place in the family's rising routine order: the routine number, or
  // for family 0x1's two odd entries the numbers of the routines they stand for.
  int16_t place;
  HostEntryKind kind;
  uint16_t wrapper;  // index into kHostWrapperShapes, or kHostNoWrapper
};

struct HostFamilyTable {
  uint32_t family;  // the high half of its selectors (but for family 0x1's two odd entries)
  const HostTableEntry *entries;
  size_t count;  // in rising order of place
  size_t wrapperCount;
};

// Component-call stubs. A stub of the "members" set has one parameter count
// (minParams == maxParams); one of the "requests" set takes any count within
// the bounds of its run, as the call states it.
enum class HostComponentStubSet : uint8_t { Requests, Members };
struct HostComponentStubInfo {
  int16_t what;  // the block selector
  uint8_t minParams;
  uint8_t maxParams;
  uint8_t share;  // Members: which share of the set; Requests: 0
  uint8_t group;  // the run or group the stub stands in, from 1
};

extern const HostWrapperShape kHostWrapperShapes[];
extern const size_t kHostWrapperShapeCount;
extern const HostFamilyTable kHostFamilyTables[];
extern const size_t kHostFamilyTableCount;
extern const HostComponentStubInfo kHostRequestStubs[];
extern const size_t kHostRequestStubCount;
extern const HostComponentStubInfo kHostMemberStubs[];
extern const size_t kHostMemberStubCount;

const HostFamilyTable *HostFindFamily(uint32_t family);
// The entry of `selector`, or null when no routine has it. Family 0x1's two
// odd selectors (high half 0) are found in family 0x1.
const HostTableEntry *HostFindEntry(HostSelector selector);
const HostWrapperShape *HostEntryWrapper(const HostTableEntry &entry);
// Words an argument of the width takes in a wrapper call: 2 for 128 bits, else 1.
size_t HostWrapperArgWords(uint8_t bits);
// Words a call of the wrapper must bring: the record address first for a
// record result, then each argument's words; for a variadic wrapper the
// fixed words only (the variable words follow).
size_t HostWrapperCallWords(const HostWrapperShape &shape);

// Generic entry of the dispatcher and guarded kinds: `count` words as the
// routine's arguments.
HostResult HostCallEntry(HostSelector selector, const HostWord *args, size_t count);
// Generic entry of a routine's wrapper: each argument as its value in
// HostWrapperArgWords words (a double bit-cast, a 128-bit value low word
// first), a record result's address first. Returns the result zero-extended
// (a double bit-cast, a record its address), or for a wrapper without a
// result slot what the host answered.
HostResult HostCallWrapper(HostSelector selector, const HostWord *args, size_t count);

// Generic component-call entry: fills the stub's block with `count`
// parameters and calls the component-call entry (HostComponentCallEntry)
// with the instance and the block; answers the entry's 32-bit result.
int32_t HostCallComponentStub(const HostComponentStubInfo &stub, HostRef instance, const HostWord *params,
                              size_t count);

// The can-do request the component layer makes of its delegate (the target
// request is typed with the component manager routines).
int32_t HostComponentCanDo(HostRef delegate, HostWord request);
