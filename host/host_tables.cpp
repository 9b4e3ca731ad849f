/*
 * Looks a selector up in the generated tables and calls the host in the manner its entry
 * prescribes. HostCallEntry and HostCallWrapper both start at HostFindEntry and answer
 * BadEntryCall before any host code runs when the selector or the words do not fit.
 * HostCallComponentStub bypasses the tables: its caller supplies the stub record, whose bounds are
 * checked instead. Nothing is kept between calls here.
 */
#include "host/host_tables.h"

#include <algorithm>
#include <cstring>

#include "host/binding_slots.h"
#include "host/stub_kinds.h"

// Going through uint16_t stops the sign from spreading: -50 becomes 0xFFCE with the bits above it
// clear.
static HostResult BadEntryCall() { return static_cast<uint16_t>(kHostStatus_BadEntryCall); }

const HostFamilyTable *HostFindFamily(uint32_t family) {
  for (size_t i = 0; i < kHostFamilyTableCount; ++i) {
    if (kHostFamilyTables[i].family == family) return &kHostFamilyTables[i];
  }
  return nullptr;
}

const HostTableEntry *HostFindEntry(HostSelector selector) {
  const uint32_t family = HostFamilyOf(selector);
  // The pair's places are the numbers of the routines they stand for, not their own low halves, so
  // a binary search by low half could miss them; the whole family is scanned instead.
  if (family == 0) {  // family 0x1's odd pair
    const HostFamilyTable *table = HostFindFamily(1);
    for (size_t i = 0; i < table->count; ++i) {
      if (table->entries[i].selector == selector) return &table->entries[i];
    }
    return nullptr;
  }
  const HostFamilyTable *table = HostFindFamily(family);
  if (!table) return nullptr;
  // Signed like `place`, so a low half of 0xFFFF is -1 and sorts before 0. The tables must be in
  // that signed order.
  const int16_t routine = static_cast<int16_t>(selector & 0xFFFF);
  const HostTableEntry *end = table->entries + table->count;
  const HostTableEntry *at = std::lower_bound(table->entries, end, routine,
                                              [](const HostTableEntry &e, int16_t r) { return e.place < r; });
  // The full selector is compared because an odd entry can sit at the place searched for while
  // having a different selector.
  return at != end && at->selector == selector ? at : nullptr;
}

const HostWrapperShape *HostEntryWrapper(const HostTableEntry &entry) {
  // kHostNoWrapper (0xFFFF) lies past the shapes, so it ends as null too.
  return entry.wrapper < kHostWrapperShapeCount ? &kHostWrapperShapes[entry.wrapper] : nullptr;
}

size_t HostWrapperArgWords(uint8_t bits) { return bits > 64 ? 2 : 1; }

size_t HostWrapperCallWords(const HostWrapperShape &shape) {
  if (shape.form == HostWrapperForm::Variadic) return shape.argCount;
  // Only a record's address comes from the caller; other result slots are made by HostCallWrapper.
  // A record result with arguments of 32, 128 and 64 bits needs 1 + 1 + 2 + 1 = 5 words.
  size_t words = shape.result == HostResultKind::Record ? 1 : 0;
  for (int i = 0; i < shape.argCount; ++i) words += HostWrapperArgWords(shape.argBits[i]);
  return words;
}

HostResult HostCallEntry(HostSelector selector, const HostWord *args, size_t count) {
  const HostTableEntry *entry = HostFindEntry(selector);
  if (!entry || (count > 0 && !args)) return BadEntryCall();
  if (entry->kind == HostEntryKind::Dispatcher) return HostCallDispatcher(selector, args, count);
  HostRunBinderHook();
  if (HostGuardSlot(selector) == 0) {
    return entry->kind == HostEntryKind::GuardedZero ? 0 : reinterpret_cast<HostWord>(HostGuardFallbackSlot);
  }
  // The slot is read after the hook and the guard have run, so a dispatcher stored by either of
  // them is the one called.
  return HostDispatcherSlot.load(std::memory_order_acquire)(selector, args, count);
}

static HostWord AddressOf(const void *p) { return reinterpret_cast<HostWord>(p); }

// The slot holds the unbound answer (0 for a double) until the host writes
// its `width` bytes from the slot's start; the rest is not read.
static HostResult ReadResultSlot(HostResultKind kind, const uint64_t &slot) {
  // The casts keep the low bytes, which come first in memory on a little-endian machine: a slot of
  // 0xFFFFFFFFFFFFFF05 read as U8 gives 5.
  switch (kind) {
    case HostResultKind::U8: return static_cast<uint8_t>(slot);
    case HostResultKind::U16: return static_cast<uint16_t>(slot);
    case HostResultKind::U32: return static_cast<uint32_t>(slot);
    default: return slot;
  }
}

HostResult HostCallWrapper(HostSelector selector, const HostWord *args, size_t count) {
  const HostTableEntry *entry = HostFindEntry(selector);
  const HostWrapperShape *shape = entry ? HostEntryWrapper(*entry) : nullptr;
  // This is a lower bound because variable words may follow the fixed ones; the other forms must
  // match exactly, as tested further down.
  if (!shape || count < HostWrapperCallWords(*shape) || (count > 0 && !args)) return BadEntryCall();

  // The variable words are the caller's, read in place by the host.
  if (shape->form == HostWrapperForm::Variadic)
    return HostCallVariadic(selector, args, shape->argCount, args + shape->argCount);
  if (count != HostWrapperCallWords(*shape)) return BadEntryCall();

  const bool hasSlot = shape->result != HostResultKind::None;
  uint64_t slot = shape->result == HostResultKind::Double ? 0 : HostUnboundAnswer(selector);
  // One place for the result address and one per argument, so argCount must not exceed
  // kHostWrapperMaxArgs.
  HostWord words[kHostWrapperMaxArgs + 1];
  size_t n = 0;
  size_t next = 0;
  if (shape->result == HostResultKind::Record) {
    words[n++] = args[next++];  // the caller's record is the slot
  } else if (hasSlot) {
    words[n++] = AddressOf(&slot);
  }

  if (shape->form == HostWrapperForm::Packed) {
    // One record of every argument's bytes, back to back, passed as one address.
    uint8_t record[kHostWrapperMaxArgs * 8] = {};
    size_t bytes = 0;
    for (int i = 0; i < shape->argCount; ++i) {
      // Arguments are packed without alignment gaps: widths of 32, 64 and 16 bits land at offsets
      // 0, 4 and 12, 14 bytes in all.
      const size_t width = shape->argBits[i] / 8;
      std::memcpy(record + bytes, &args[next++], width);
      bytes += width;
    }
    words[n++] = AddressOf(record);
    HostCallDispatcher(selector, words, n);
    return slot;
  }

  for (int i = 0; i < shape->argCount; ++i) {
    // The host reads the caller's words in place. Widths of 64, 128 and 32 bits pass the addresses
    // of words 0, 1 and 3 when no record address comes first.
    words[n++] = AddressOf(&args[next]);
    next += HostWrapperArgWords(shape->argBits[i]);
  }
  const HostResult answer = HostCallDispatcher(selector, words, n);
  if (shape->result == HostResultKind::Record) return args[0];
  return hasSlot ? ReadResultSlot(shape->result, slot) : answer;
}

int32_t HostCallComponentStub(const HostComponentStubInfo &stub, HostRef instance, const HostWord *params,
                              size_t count) {
  // The bound on the block's capacity holds even if a stub record allows more, and keeps the copy
  // below inside `params`.
  if (count < stub.minParams || count > stub.maxParams || count > kComponentParamBlockMaxParams ||
      (count > 0 && !params)) {
    return kHostStatus_BadEntryCall;
  }
  // Every byte of the block is written before the host sees it, padding too.
  ComponentParamBlock block;
  std::memset(&block, 0, sizeof block);
  // A size in bytes, not a count: three 8-byte words give 24.
  block.paramSize = static_cast<uint8_t>(count * sizeof(HostWord));
  block.selector = stub.what;
  if (count > 0) std::memcpy(block.params, params, count * sizeof(HostWord));
  return static_cast<int32_t>(HostComponentCallEntry(instance, &block));
}

// Exactly one parameter is accepted; the last two fields play no part in the call.
static constexpr HostComponentStubInfo kCanDoStub = {-3, 1, 1, 0, 8};

int32_t HostComponentCanDo(HostRef delegate, HostWord request) {
  return HostCallComponentStub(kCanDoStub, delegate, &request, 1);
}
