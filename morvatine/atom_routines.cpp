// Atom containers and media keys (family 0x2). A container is a handle whose
// bytes are its whole stored form, so a copy of the bytes is a container
// with the same children: one record per child, a 12-byte header (the
// record's size including the header, the type and the id, each a
// big-endian 32-bit word) and the child's data. An atom is the record's
// offset plus 1. Every walk over the bytes is bounded by the handle's size
// and stops at the first record that does not fit.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

constexpr size_t kAtomHeader = 12;
constexpr uint32_t kKeyValueType = 0x61636B79;  // 'acky'
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxKeyValues = 1000;

uint32_t ReadBig32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBig32(std::vector<uint8_t> &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A view of one record, valid during a walk. The data pointer leads into the container's own
// bytes, so it holds good only under the store's lock and until the container grows or goes.
struct Child {
  size_t offset;
  uint32_t type;
  uint32_t id;
  const uint8_t *data;
  size_t size;
};

// Calls `visit` for each well-formed child until it answers true; the child
// it stopped at, or none.
template <class F>
bool WalkChildren(const MorvatineHandle &container, Child *found, F visit) {
  const std::vector<uint8_t> &bytes = container.bytes;
  size_t offset = 0;
  // The offset stays at or below the byte count, so the subtraction cannot wrap. Two children with
  // 5 and 0 data bytes lie at offsets 0 and 17, make atoms 1 and 18, and end the walk at offset
  // 29.
  while (bytes.size() - offset >= kAtomHeader) {
    const uint32_t size = ReadBig32(&bytes[offset]);
    // A size below the header would let the walk stand still or step into the middle of a record;
    // one beyond the remaining bytes would lead past the buffer.
    if (size < kAtomHeader || size > bytes.size() - offset) return false;
    const Child child{offset, ReadBig32(&bytes[offset + 4]), ReadBig32(&bytes[offset + 8]), &bytes[offset + kAtomHeader],
                      size - kAtomHeader};
    if (visit(child)) {
      *found = child;
      return true;
    }
    offset += size;
  }
  return false;
}

// The added 1 keeps the child at offset 0 apart from 0, the answer for no atom.
HostRef AtomOf(const Child &child) { return static_cast<HostRef>(child.offset + 1); }

int32_t S_ContainerNew(HostRef *containerOut) {
  if (!containerOut) return kMorvatineParamErr;
  const HostRef container = MorvatineNewHandle(0);
  if (!container) return kMorvatineMemFullErr;
  *containerOut = container;
  return 0;
}

int32_t S_ContainerDispose(HostRef container) {
  if (container == 0) return 0;
  return MorvatineDisposeHandle(container) ? 0 : kMorvatineNilHandleErr;
}

HostRef S_FindChildByIndex(HostRef ref, HostRef, uint32_t type, uint32_t index, HostRef) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *container = MorvatineFindHandle(ref);
  Child child{};
  uint32_t seen = 0;
  if (!container || index == 0) return 0;
  // Indexes start at 1 and count children of the asked type alone, as the counter moves only after
  // the type has matched. With children of types A, B, A, index 2 of type A gives the third
  // record.
  return WalkChildren(*container, &child, [&](const Child &c) { return c.type == type && ++seen == index; })
             ? AtomOf(child)
             : 0;
}

HostRef S_FindChildById(HostRef ref, HostRef, uint32_t type, uint32_t id, HostRef) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *container = MorvatineFindHandle(ref);
  Child child{};
  if (!container) return 0;
  // S_InsertChildWithData does not keep ids unique, so of several equal ones the first inserted is
  // found.
  return WalkChildren(*container, &child, [&](const Child &c) { return c.type == type && c.id == id; }) ? AtomOf(child)
                                                                                                        : 0;
}

// With `shorterAllowed` 0 the data must be exactly `capacity` bytes; with 1
// they may be shorter, and no more than `capacity` bytes are ever written.
int32_t S_CopyData(HostRef ref, HostRef atom, uint32_t shorterAllowed, uint32_t capacity, uint8_t *destination,
                   uint32_t *sizeOut) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *container = MorvatineFindHandle(ref);
  Child child{};
  if (!container || !destination) return kMorvatineParamErr;
  // An atom is accepted only when the walk meets a record that starts there; an offset into the
  // middle of a record is answered as not found. The lock must last until the copy is done,
  // because the child points into the container.
  if (atom == 0 || !WalkChildren(*container, &child, [&](const Child &c) { return AtomOf(c) == atom; }))
    return kMorvatineNotFoundErr;
  // Refused before anything is written. For a 20-byte child and a capacity of 16, 0 gives the size
  // error and 1 copies the first 16 bytes.
  if (shorterAllowed == 0 && child.size != capacity) return kMorvatineSizeErr;
  const size_t copied = std::min<size_t>(child.size, capacity);
  std::memcpy(destination, child.data, copied);
  if (sizeOut) *sizeOut = static_cast<uint32_t>(copied);
  return 0;
}

int32_t S_InsertChildWithData(HostRef ref, HostRef, uint32_t type, uint32_t id, uint32_t, uint32_t size,
                              const uint8_t *data, uint32_t) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *container = MorvatineFindHandle(ref);
  if (!container) return kMorvatineParamErr;
  if (!MorvatineCanRead(data, size)) return kMorvatineSizeErr;
  // The header counts against the limit. The size is tested by itself first, so the sum in the
  // second test is made from a value already bounded.
  if (size > kMorvatineMaxAllocation - kAtomHeader ||
      container->bytes.size() + kAtomHeader + size > kMorvatineMaxAllocation)
    return kMorvatineMemFullErr;
  // The record is built apart because the data may lie in this same container, whose buffer can
  // move when it grows.
  std::vector<uint8_t> record;
  PutBig32(record, static_cast<uint32_t>(kAtomHeader + size));
  PutBig32(record, type);
  PutBig32(record, id);
  record.insert(record.end(), data, data + size);
  container->bytes.insert(container->bytes.end(), record.begin(), record.end());
  // The insertion may have moved the buffer, so the handle's plain pointer has to be set again.
  container->data = container->bytes.data();
  return 0;
}

struct MediaKeyStore {
  std::map<std::string, std::vector<std::vector<uint8_t>>> keys;
};

MediaKeyStore &Keys() {
  static MediaKeyStore store;
  return store;
}

bool KeyName(const char *name, std::string *out) {
  size_t length = 0;
  if (!MorvatineReadText(name, kMaxKeyName, &length)) return false;
  out->assign(name, length);
  return true;
}

// A key without values is not found.
int32_t S_MediaKeyGetContainer(const char *name, uint32_t, HostRef *containerOut) {
  std::string key;
  if (!containerOut || !KeyName(name, &key)) return kMorvatineParamErr;
  MorvatineStoreGuard guard(MorvatineStoreLock());
  auto it = Keys().keys.find(key);
  if (it == Keys().keys.end() || it->second.empty()) return kMorvatineNotFoundErr;
  const HostRef container = MorvatineNewHandle(0);
  if (!container) return kMorvatineMemFullErr;
  // The container is a snapshot: its children are copies, so later changes to the key do not reach
  // it. Ids run from 1, which makes a value's id equal to its index. The insertion takes the
  // store's lock again while it is held here, so that lock must be one a thread can take
  // repeatedly.
  for (size_t i = 0; i < it->second.size(); ++i) {
    const std::vector<uint8_t> &value = it->second[i];
    S_InsertChildWithData(container, 0, kKeyValueType, static_cast<uint32_t>(i + 1), 0,
                          static_cast<uint32_t>(value.size()), value.data(), 0);
  }
  *containerOut = container;
  return 0;
}

int32_t StoreValue(const char *name, HostRef handle, bool replace) {
  std::string key;
  if (!KeyName(name, &key)) return kMorvatineParamErr;
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *value = MorvatineFindHandle(handle);
  if (!value) return kMorvatineNilHandleErr;
  // Done after the handle is known to be good: the subscript creates a missing key, and a call
  // refused later would leave an empty one behind.
  std::vector<std::vector<uint8_t>> &values = Keys().keys[key];
  if (replace) values.clear();
  if (values.size() >= kMaxKeyValues) return kMorvatineMemFullErr;
  // The bytes are copied, so the caller may change or dispose of the handle afterwards.
  values.push_back(value->bytes);
  return 0;
}

int32_t S_MediaKeySetValue(const char *name, uint32_t, HostRef handle) { return StoreValue(name, handle, true); }
int32_t S_MediaKeyAddValue(const char *name, uint32_t, HostRef handle) { return StoreValue(name, handle, false); }

const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x0002020C, "RZAtomContainerNew", S_ContainerNew, false),
    MORVATINE_ROUTINE(0x0002020D, "RZAtomContainerDispose", S_ContainerDispose, false),
    MORVATINE_ROUTINE(0x00020210, "RZAtomFindChildByIndex", S_FindChildByIndex, false),
    MORVATINE_ROUTINE(0x00020213, "RZAtomCopyData", S_CopyData, false),
    MORVATINE_ROUTINE(0x00020218, "RZAtomInsertChildWithData", S_InsertChildWithData, false),
    MORVATINE_ROUTINE(0x0002021D, "RZAtomFindChildById", S_FindChildById, false),
    MORVATINE_ROUTINE(0x000202B3, "MediaKeyGetContainer", S_MediaKeyGetContainer, false),
    MORVATINE_ROUTINE(0x000202B4, "MediaKeySetValue", S_MediaKeySetValue, false),
    MORVATINE_ROUTINE(0x000202B5, "MediaKeyAddValue", S_MediaKeyAddValue, false),
};

}  // namespace

MorvatineRoutineTable MorvatineAtomRoutines() { return {kRoutines, std::size(kRoutines)}; }

size_t MorvatineMediaKeyValueCount(const char *name) {
  std::string key;
  if (!KeyName(name, &key)) return 0;
  MorvatineStoreGuard guard(MorvatineStoreLock());
  // Unlike the subscript in StoreValue, find does not create the key that is asked about.
  auto it = Keys().keys.find(key);
  return it == Keys().keys.end() ? 0 : it->second.size();
}

void MorvatineMediaKeysReset() {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Keys().keys.clear();
}
