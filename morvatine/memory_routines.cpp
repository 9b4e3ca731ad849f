// Blocks and handles (family 0x15). Every size is a 32-bit byte count from the
// caller, refused above what the stand-in hands out; a copy whose
// destination lies in memory the stand-in owns is refused when it would run
// past that memory's end, nor may a read from memory it owns.
#include <cstring>
#include <iterator>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

// The limit itself passes: 1 << 28 bytes are accepted, one byte more is refused.
bool SizeFits(uint32_t size) { return size <= kMorvatineMaxAllocation; }

// A block made here carries the plain kind, so S_FreeZeroedBlock will not free it. Answer 0 stands
// for a refused size as well as for a failed allocation.
HostWord S_AllocBlock(uint32_t size) { return SizeFits(size) ? MorvatineAllocBlock(size, kMorvatineBlock_Plain) : 0; }

int32_t S_HandleLock(HostRef ref) {
  // The guard outlives the lookup because the pointer found is valid only while no other thread
  // can dispose of the handle.
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  if (!handle) return kMorvatineNilHandleErr;
  ++handle->lockCount;
  return 0;
}

int32_t S_HandleUnlock(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  if (!handle) return kMorvatineNilHandleErr;
  // The count stops at 0, so an unlock without a matching lock still answers 0 and leaves no debt
  // for the next lock.
  if (handle->lockCount > 0) --handle->lockCount;
  return 0;
}

int32_t S_FreeBlock(HostWord block) { return MorvatineFreeBlock(block, kMorvatineBlock_Plain) ? 0 : kMorvatineParamErr; }

// The length of a live block, in the big-endian order in which the host
// keeps block lengths; 0 for an address that is no block.
uint32_t S_BlockQueryLength(HostWord block) {
  const int64_t size = MorvatineBlockSize(block);
  // A missing block comes back as -1 and must be caught before the cast. A block of 16 bytes,
  // 0x00000010, is answered as 0x10000000.
  return size < 0 ? 0 : __builtin_bswap32(static_cast<uint32_t>(size));
}

// A null reference counts as success, but disposing of the same handle twice answers
// kMorvatineNilHandleErr the second time. The lock count is not consulted.
int32_t S_DisposeHandle(HostRef ref) {
  if (ref == 0) return 0;
  return MorvatineDisposeHandle(ref) ? 0 : kMorvatineNilHandleErr;
}

// A dead reference and an empty handle both answer 0 here; S_HandleGetDataSize can tell them apart
// through its status.
int32_t S_HandleGetSize(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  return handle ? static_cast<int32_t>(handle->bytes.size()) : 0;
}

int32_t S_CopyBytes(const uint8_t *source, uint8_t *destination, uint32_t count) {
  // Tested before the pointers, so an empty copy succeeds even with null addresses.
  if (count == 0) return 0;
  // With a destination 12 bytes into a 16-byte block the room is 4: a count of 4 passes, 5 is
  // refused. A null destination or an unreadable source ends in the same refusal and is counted
  // with it.
  if (!destination || !MorvatineCanRead(source, count) ||
      MorvatineRoomAt(reinterpret_cast<HostWord>(destination)) < count) {
    MorvatineNoteRefusedCopy();
    return kMorvatineSizeErr;
  }
  // Source and destination may overlap within one block, which memcpy would not allow.
  std::memmove(destination, source, count);
  return 0;
}

int32_t S_NewHandleFromBytes(const uint8_t *source, HostRef *handleOut, uint32_t count) {
  if (!handleOut) return kMorvatineParamErr;
  // Checked here although the store would refuse the size too, because its plain 0 would then be
  // reported as kMorvatineParamErr. On every failure handleOut keeps its old value.
  if (!SizeFits(count)) return kMorvatineMemFullErr;
  const HostRef handle = MorvatineNewHandleFromBytes(source, count);
  if (!handle) return kMorvatineParamErr;
  *handleOut = handle;
  return 0;
}

// The status is dropped, so a caller learns of a failure only from handleOut being unchanged.
void S_CopyBytesToNewHandle(const uint8_t *source, HostRef *handleOut, uint32_t count) {
  S_NewHandleFromBytes(source, handleOut, count);
}

HostRef S_NewHandle(uint32_t size, uint32_t) { return SizeFits(size) ? MorvatineNewHandle(size) : 0; }

HostRef S_AllocZeroedHandle(uint32_t size, int32_t *status) {
  const HostRef handle = SizeFits(size) ? MorvatineNewHandle(size) : 0;
  // The status is written on success as well as on failure, and may be null.
  if (status) *status = handle ? 0 : kMorvatineMemFullErr;
  return handle;
}

int32_t S_HandleSetSizeZero(HostRef ref, uint32_t) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  if (!handle) return kMorvatineNilHandleErr;
  // The handle stays live under the same reference and can be appended to again; only its contents
  // go.
  handle->Resize(0);
  return 0;
}

int32_t S_HandleGetDataSize(HostRef ref, int32_t *status) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  if (!handle) {
    // The status is touched only for a dead handle; on success it keeps what the caller put there.
    if (status) *status = kMorvatineNilHandleErr;
    return 0;
  }
  return static_cast<int32_t>(handle->bytes.size());
}

// Only tests that the handle is live; the lock count does not change.
int32_t S_HandlePinForAccess(HostRef ref) { return MorvatineFindHandle(ref) ? 0 : kMorvatineNilHandleErr; }

// A null source appends nothing.
int32_t S_HandleAppendHandle(HostRef source, HostRef destination) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *to = MorvatineFindHandle(destination);
  // The destination is judged before the source, so a dead destination fails even when there is
  // nothing to append.
  if (!to) return kMorvatineNilHandleErr;
  if (source == 0) return 0;
  MorvatineHandle *from = MorvatineFindHandle(source);
  if (!from) return kMorvatineNilHandleErr;
  // Checked before anything changes, so a refused append leaves the destination as it was.
  if (to->bytes.size() + from->bytes.size() > kMorvatineMaxAllocation) return kMorvatineMemFullErr;
  // Inserting a vector's own range into itself is undefined, hence the copy: a 3-byte handle
  // appended to itself becomes 6 bytes.
  const std::vector<uint8_t> appended = from->bytes;  // the source may be the destination
  to->bytes.insert(to->bytes.end(), appended.begin(), appended.end());
  // The insert may have moved the buffer, and the host reads the data address through this field.
  to->data = to->bytes.data();
  return 0;
}

// Same kind as S_AllocZeroedBlock, so blocks from either are freed through S_FreeZeroedBlock.
HostWord S_BlockOfSize(uint32_t size) { return SizeFits(size) ? MorvatineAllocBlock(size, kMorvatineBlock_Zeroed) : 0; }

HostWord S_AllocZeroedBlock(uint32_t, uint32_t size) {
  return SizeFits(size) ? MorvatineAllocBlock(size, kMorvatineBlock_Zeroed) : 0;
}

int32_t S_FreeZeroedBlock(HostWord block) {
  return MorvatineFreeBlock(block, kMorvatineBlock_Zeroed) ? 0 : kMorvatineParamErr;
}

// The argument count comes from each function's signature, so unused parameters count too:
// S_NewHandle needs two words. S_DisposeHandle serves two selectors.
const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x0015000F, "HostAllocBlock", S_AllocBlock, false),
    MORVATINE_ROUTINE(0x00150019, "HostHandleLock", S_HandleLock, false),
    MORVATINE_ROUTINE(0x0015001A, "HostHandleUnlock", S_HandleUnlock, false),
    MORVATINE_ROUTINE(0x0015002F, "HostFreeBlock", S_FreeBlock, false),
    MORVATINE_ROUTINE(0x00150030, "HostBlockQueryLength", S_BlockQueryLength, false),
    MORVATINE_ROUTINE(0x00150032, "HostReleaseHandle", S_DisposeHandle, false),
    MORVATINE_ROUTINE(0x00150034, "HostHandleGetSize", S_HandleGetSize, false),
    MORVATINE_ROUTINE(0x0015003F, "HostCopyBytes", S_CopyBytes, false),
    MORVATINE_ROUTINE(0x0015005D, "HostCopyBytesToNewHandle", S_CopyBytesToNewHandle, false),
    MORVATINE_ROUTINE(0x00150064, "HostNewHandle", S_NewHandle, false),
    MORVATINE_ROUTINE(0x00150065, "HostAllocZeroedHandle", S_AllocZeroedHandle, false),
    MORVATINE_ROUTINE(0x00150069, "HostDisposeHandle", S_DisposeHandle, false),
    MORVATINE_ROUTINE(0x0015006A, "HostHandleSetSizeZero", S_HandleSetSizeZero, false),
    MORVATINE_ROUTINE(0x0015006B, "HostHandleGetDataSize", S_HandleGetDataSize, false),
    MORVATINE_ROUTINE(0x0015006C, "HostHandlePinForAccess", S_HandlePinForAccess, false),
    MORVATINE_ROUTINE(0x00150072, "HostNewHandleFromBytes", S_NewHandleFromBytes, false),
    MORVATINE_ROUTINE(0x00150073, "HostHandleAppendHandle", S_HandleAppendHandle, false),
    MORVATINE_ROUTINE(0x00150081, "HostBlockOfSize", S_BlockOfSize, false),
    MORVATINE_ROUTINE(0x00150082, "HostAllocZeroedBlock", S_AllocZeroedBlock, false),
    MORVATINE_ROUTINE(0x00150084, "HostFreeZeroedBlock", S_FreeZeroedBlock, false),
};

}  // namespace

// The table has static storage, so the pointer handed out stays valid.
MorvatineRoutineTable MorvatineMemoryRoutines() { return {kRoutines, std::size(kRoutines)}; }
