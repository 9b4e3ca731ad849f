// The stand-in's object model: reference-counted objects with type ids,
// handles and blocks, all under one lock and all counted, so that a test can
// prove that nothing it was handed is still alive. An object's reference is
// a number the store gives out once; a handle's or a block's is its address,
// used only after it was found in the store. A stale or made-up reference is
// answered with a status, never dereferenced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host_abi.h"
#include "morvatine/morvatine_harness.h"

// Every size a caller hands to the stand-in is checked against this first.
constexpr size_t kMorvatineMaxAllocation = size_t(1) << 28;

// Objects.
struct MorvatineObject {
  uint32_t typeId = 0;
  int32_t refs = 1;
  virtual ~MorvatineObject() = default;
  // The references this object holds, given up when it goes.
  virtual void HeldReferences(std::vector<HostRef> &out) const {}
  // When `address` lies in bytes the object owns: the room from it to their end.
  virtual bool RoomAt(HostWord address, size_t *room) const { return false; }
};

// The one lock of the object model; routines hold it while they use what
// they found.
std::recursive_mutex &MorvatineStoreLock();
using MorvatineStoreGuard = std::lock_guard<std::recursive_mutex>;

HostRef MorvatineAddObject(std::unique_ptr<MorvatineObject> object);
MorvatineObject *MorvatineFindObject(HostRef ref);
template <class T>
T *MorvatineFind(HostRef ref) {
  return dynamic_cast<T *>(MorvatineFindObject(ref));
}
// Runs `use` on the live object of kind T behind `ref` under the store's
// lock; the fallback when there is none.
template <class T, class R, class F>
R MorvatineWithObject(HostRef ref, R fallback, F use) {
  std::lock_guard<std::recursive_mutex> guard(MorvatineStoreLock());
  T *object = MorvatineFind<T>(ref);
  return object ? use(*object) : fallback;
}

// When `address` lies in `bytes`: the room from it to their end.
inline bool MorvatineRoomIn(const std::vector<uint8_t> &bytes, HostWord address, size_t *room) {
  const HostWord start = reinterpret_cast<HostWord>(bytes.data());
  if (bytes.empty() || address < start || address - start >= bytes.size()) return false;
  *room = bytes.size() - (address - start);
  return true;
}

// Both answer 0, or -50 for a reference that is not alive. Interned keys are
// never freed and ignore both.
int32_t MorvatineRetainObject(HostRef ref);
int32_t MorvatineReleaseObject(HostRef ref);
// The interned key object of `text` (created on first use).
HostRef MorvatineInternKey(const char *text, size_t length);
int MorvatineKeyText(HostRef ref, char *buffer, size_t size);

// Handles: the word at the handle's address is the address of its data.
struct MorvatineImageDescriptionExtension {
  uint32_t type;
  std::vector<uint8_t> bytes;
};
struct MorvatineHandle {
  uint8_t *data = nullptr;  // first: what the handle's address holds
  std::vector<uint8_t> bytes;
  int32_t lockCount = 0;
  // Only for image descriptions.
  bool isDescription = false;
  std::vector<MorvatineImageDescriptionExtension> extensions;
  bool hasColour = false;
  uint8_t colour[10] = {};

  void Assign(const uint8_t *from, size_t count) {
    bytes.assign(from, from + count);
    data = bytes.data();
  }
  void Resize(size_t count) {
    bytes.resize(count);
    data = bytes.data();
  }
};
// A new handle of `size` zero bytes, or 0 when the size is out of range.
HostRef MorvatineNewHandle(size_t size);
HostRef MorvatineNewHandleFromBytes(const void *bytes, size_t size);
MorvatineHandle *MorvatineFindHandle(HostRef ref);
bool MorvatineDisposeHandle(HostRef ref);

// Blocks.
enum MorvatineBlockKind : uint32_t { kMorvatineBlock_Plain = 1, kMorvatineBlock_Zeroed = 2 };
HostWord MorvatineAllocBlock(size_t size, MorvatineBlockKind kind);
bool MorvatineFreeBlock(HostWord address, MorvatineBlockKind kind);
// The size of the block that starts at `address`, or -1.
int64_t MorvatineBlockSize(HostWord address);

// What a copy into `destination` may write: the room left in the block,
// handle, data object or encoded frame that holds it, or SIZE_MAX when the
// address lies in none the stand-in knows.
size_t MorvatineRoomAt(HostWord destination);
// Whether `count` bytes may be read from `source`: a read that starts in
// memory the stand-in owns may not run past that memory's end.
inline bool MorvatineCanRead(const void *source, size_t count) {
  return count == 0 || (source && count <= kMorvatineMaxAllocation &&
                        MorvatineRoomAt(reinterpret_cast<HostWord>(source)) >= count);
}
void MorvatineNoteRefusedCopy();

// Text read from a caller: a zero-terminated text of at most `capacity`
// bytes before its zero; false when none lies within that bound.
bool MorvatineReadText(const char *text, size_t capacity, size_t *length);

void MorvatineObjectStoreReset();
size_t MorvatineLiveObjectCount();
size_t MorvatineLiveHandleCount();
size_t MorvatineLiveBlockCount();
size_t MorvatineRefusedCopyCount();
