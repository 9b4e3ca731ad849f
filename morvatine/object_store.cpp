/*
 * Keeps objects, handles and blocks in maps under one recursive mutex, and looks up a reference
 * there before anything behind it is touched. Objects live by reference count and release what
 * they hold when they go, while handles and blocks live until they are freed by reference or
 * address. The functions lock for themselves; a caller that goes on using a found pointer must
 * hold the lock around both steps, which the recursive mutex permits. Copies are bounded by
 * searching all three maps for the memory that contains an address.
 */
#include "morvatine/object_store.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct KeyObject : MorvatineObject {
  std::string text;
};

// The size is the one asked for; the buffer behind an empty block is one byte long.
struct Block {
  size_t size;
  MorvatineBlockKind kind;
  std::unique_ptr<uint8_t[]> bytes;
};

struct Store {
  std::recursive_mutex lock;
  std::map<HostRef, std::unique_ptr<MorvatineObject>> objects;
  // Maps a text to its key object, which is itself owned by the objects map.
  std::map<std::string, HostRef> keys;
  std::map<HostRef, std::unique_ptr<MorvatineHandle>> handles;
  // Ordered by start address, which MorvatineRoomAt relies on to find the block around an address.
  std::map<HostWord, Block> blocks;
  size_t refusedCopies = 0;
  // References are never reused, so that one kept after its object went
  // finds nothing rather than whatever took its place.
  HostRef nextRef = kFirstRef;
  static constexpr HostRef kFirstRef = 0x40000010;
};

// Built on first use, so the store is ready even for calls made during static initialisation.
Store &S() {
  static Store store;
  return store;
}

bool IsKey(const MorvatineObject *object) { return object && object->typeId == kMorvatineType_Key; }

}  // namespace

std::recursive_mutex &MorvatineStoreLock() { return S().lock; }

// Takes ownership; the object's initial count of 1 belongs to whoever receives the reference.
HostRef MorvatineAddObject(std::unique_ptr<MorvatineObject> object) {
  if (!object) return 0;
  MorvatineStoreGuard guard(S().lock);
  const HostRef ref = S().nextRef;
  // The first object gets 0x40000010, the next 0x40000020.
  S().nextRef += 0x10;
  S().objects.emplace(ref, std::move(object));
  return ref;
}

// The guard ends with this function, so the pointer is only dependable while the caller holds the
// lock too.
MorvatineObject *MorvatineFindObject(HostRef ref) {
  MorvatineStoreGuard guard(S().lock);
  auto it = S().objects.find(ref);
  return it == S().objects.end() ? nullptr : it->second.get();
}

int32_t MorvatineRetainObject(HostRef ref) {
  MorvatineStoreGuard guard(S().lock);
  MorvatineObject *object = MorvatineFindObject(ref);
  if (!object) return kMorvatineParamErr;
  if (!IsKey(object)) ++object->refs;
  return 0;
}

int32_t MorvatineReleaseObject(HostRef ref) {
  MorvatineStoreGuard guard(S().lock);
  MorvatineObject *object = MorvatineFindObject(ref);
  if (!object) return kMorvatineParamErr;
  // The key test comes first so that a key's count is never lowered. A count of 2 drops to 1 and
  // returns; a count of 1 reaches 0 and goes on.
  if (IsKey(object) || --object->refs > 0) return 0;
  std::vector<HostRef> held;
  // Collected before the erase, which destroys the object and its list.
  object->HeldReferences(held);
  S().objects.erase(ref);
  // By now this object is out of the map, so a child that refers back to it finds nothing instead
  // of releasing it again.
  for (HostRef child : held) MorvatineReleaseObject(child);
  return 0;
}

HostRef MorvatineInternKey(const char *text, size_t length) {
  MorvatineStoreGuard guard(S().lock);
  // The length decides, not a terminating zero, so texts that differ after an embedded zero are
  // separate keys.
  std::string key(text, length);
  auto it = S().keys.find(key);
  if (it != S().keys.end()) return it->second;
  auto object = std::make_unique<KeyObject>();
  object->typeId = kMorvatineType_Key;
  object->text = key;
  const HostRef ref = MorvatineAddObject(std::move(object));
  S().keys.emplace(key, ref);
  return ref;
}

int MorvatineKeyText(HostRef ref, char *buffer, size_t size) {
  MorvatineStoreGuard guard(S().lock);
  auto *key = MorvatineFind<KeyObject>(ref);
  if (!key || !buffer || size == 0) return 0;
  // One byte is kept for the zero. A long text is cut and still answers 1: "width" into 4 bytes
  // gives "wid".
  const size_t n = std::min(size - 1, key->text.size());
  std::memcpy(buffer, key->text.data(), n);
  buffer[n] = 0;
  return 1;
}

HostRef MorvatineNewHandle(size_t size) {
  if (size > kMorvatineMaxAllocation) return 0;
  auto handle = std::make_unique<MorvatineHandle>();
  handle->Resize(size);
  // The handle's own address is its reference. It is taken before the move, and moving the
  // unique_ptr does not move the handle.
  const HostRef ref = reinterpret_cast<HostRef>(handle.get());
  MorvatineStoreGuard guard(S().lock);
  S().handles.emplace(ref, std::move(handle));
  return ref;
}

HostRef MorvatineNewHandleFromBytes(const void *bytes, size_t size) {
  // Also bounds the size, since a count above the maximum is never readable. A null source passes
  // with size 0 and gives an empty handle.
  if (!MorvatineCanRead(bytes, size)) return 0;
  const HostRef ref = MorvatineNewHandle(0);
  if (ref) MorvatineFindHandle(ref)->Assign(static_cast<const uint8_t *>(bytes), size);
  return ref;
}

MorvatineHandle *MorvatineFindHandle(HostRef ref) {
  MorvatineStoreGuard guard(S().lock);
  auto it = S().handles.find(ref);
  return it == S().handles.end() ? nullptr : it->second.get();
}

bool MorvatineDisposeHandle(HostRef ref) {
  MorvatineStoreGuard guard(S().lock);
  return S().handles.erase(ref) == 1;
}

HostWord MorvatineAllocBlock(size_t size, MorvatineBlockKind kind) {
  if (size > kMorvatineMaxAllocation) return 0;
  // The trailing parentheses zero the bytes for both kinds. An empty block still gets one byte and
  // so an address of its own, and a failed allocation gives null instead of throwing.
  Block block{size, kind, std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size ? size : 1]())};
  if (!block.bytes) return 0;
  const HostWord address = reinterpret_cast<HostWord>(block.bytes.get());
  MorvatineStoreGuard guard(S().lock);
  S().blocks.emplace(address, std::move(block));
  return address;
}

bool MorvatineFreeBlock(HostWord address, MorvatineBlockKind kind) {
  MorvatineStoreGuard guard(S().lock);
  auto it = S().blocks.find(address);
  // A block of the other kind is left alive.
  if (it == S().blocks.end() || it->second.kind != kind) return false;
  S().blocks.erase(it);
  return true;
}

// Only the start address matches; an address inside a block answers -1.
int64_t MorvatineBlockSize(HostWord address) {
  MorvatineStoreGuard guard(S().lock);
  auto it = S().blocks.find(address);
  return it == S().blocks.end() ? -1 : static_cast<int64_t>(it->second.size);
}

size_t MorvatineRoomAt(HostWord address) {
  MorvatineStoreGuard guard(S().lock);
  Store &store = S();
  // This finds the first block that starts after the address, so the one before it is the only
  // block that can contain it. With 0x20 bytes at 0x1000, address 0x1018 is 0x18 in and leaves 8.
  auto block = store.blocks.upper_bound(address);
  if (block != store.blocks.begin()) {
    --block;
    if (address - block->first < block->second.size) return block->second.size - (address - block->first);
  }
  size_t room = 0;
  // Handles are keyed by their own address, not that of their data, so each has to be tried.
  for (const auto &[ref, handle] : store.handles)
    if (MorvatineRoomIn(handle->bytes, address, &room)) return room;
  for (const auto &[ref, object] : store.objects)
    if (object->RoomAt(address, &room)) return room;
  return SIZE_MAX;
}

void MorvatineNoteRefusedCopy() {
  MorvatineStoreGuard guard(S().lock);
  ++S().refusedCopies;
}

bool MorvatineReadText(const char *text, size_t capacity, size_t *length) {
  if (!text) return false;
  // Looking one byte past the capacity tells a text that just fits from one too long: with
  // capacity 4, "abcd" gives 4 and passes, five characters give 5 and fail.
  const size_t n = strnlen(text, capacity + 1);
  if (n > capacity) return false;
  *length = n;
  return true;
}

// Keys and objects must go together, or an interned text would lead to a dead reference. The
// reference counter is left running, so references from before the reset find nothing.
void MorvatineObjectStoreReset() {
  MorvatineStoreGuard guard(S().lock);
  S().objects.clear();
  S().keys.clear();
  S().handles.clear();
  S().blocks.clear();
  S().refusedCopies = 0;
}

size_t MorvatineLiveObjectCount() {
  MorvatineStoreGuard guard(S().lock);
  // Each key entry has exactly one object, so the difference is the objects that are not keys.
  return S().objects.size() - S().keys.size();
}

size_t MorvatineLiveHandleCount() {
  MorvatineStoreGuard guard(S().lock);
  return S().handles.size();
}

size_t MorvatineLiveBlockCount() {
  MorvatineStoreGuard guard(S().lock);
  return S().blocks.size();
}

size_t MorvatineRefusedCopyCount() {
  MorvatineStoreGuard guard(S().lock);
  return S().refusedCopies;
}
