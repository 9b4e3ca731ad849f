/*
 * Typed access to the host's memory routines for plain blocks, handles and byte copies. The
 * functions forward their arguments unchecked and narrow the answer to the declared type, so
 * testing for null or a failure status is the caller's part.
 */
#include "host/memory_routines.h"

#include "host/stub_kinds.h"


void *HostAllocBlock(uint32_t size) { return HostCallRoutineAs<void *>(kHostSelector_AllocBlock, size); }
void HostFreeBlock(void *block) { HostCallRoutine(kHostSelector_FreeBlock, block); }

// These blocks have a free routine of their own, HostFreeZeroedBlock, with a selector different
// from HostFreeBlock's; keep the pairs together.
void *HostAllocZeroedBlock(uint32_t one, uint32_t size) {
  return HostCallRoutineAs<void *>(kHostSelector_AllocZeroedBlock, one, size);
}

void *HostBlockOfSize(uint32_t size) { return HostCallRoutineAs<void *>(kHostSelector_BlockOfSize, size); }
void HostFreeZeroedBlock(void *block) { HostCallRoutine(kHostSelector_FreeZeroedBlock, block); }

uint32_t HostBlockQueryLength(HostWord value) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_BlockQueryLength, value));
}

void HostHandleLock(HostRef handle) { HostCallRoutine(kHostSelector_HandleLock, handle); }
void HostHandleUnlock(HostRef handle) { HostCallRoutine(kHostSelector_HandleUnlock, handle); }
void HostHandlePinForAccess(HostRef handle) { HostCallRoutine(kHostSelector_HandlePinForAccess, handle); }
void HostReleaseHandle(HostRef handle) { HostCallRoutine(kHostSelector_ReleaseHandle, handle); }
void HostDisposeHandle(HostRef handle) { HostCallRoutine(kHostSelector_DisposeHandle, handle); }

// The low 32 bits are read as signed, so 0xFFFFFFFF comes back as -1 and not as a huge size.
int32_t HostHandleGetSize(HostRef handle) {
  return static_cast<int32_t>(HostCallRoutine(kHostSelector_HandleGetSize, handle));
}

int32_t HostHandleGetDataSize(HostRef handle, int32_t *status) {
  return static_cast<int32_t>(HostCallRoutine(kHostSelector_HandleGetDataSize, handle, status));
}

void HostHandleSetSizeZero(HostRef handle, uint32_t zero) {
  HostCallRoutine(kHostSelector_HandleSetSizeZero, handle, zero);
}

// The status is the low 16 bits, read as signed: 0xFFCE gives -50.
int16_t HostHandleAppendHandle(HostRef source, HostRef destination) {
  return static_cast<int16_t>(HostCallRoutine(kHostSelector_HandleAppendHandle, source, destination));
}

HostRef HostNewHandle(uint32_t size, uint32_t zero) {
  return static_cast<HostRef>(HostCallRoutine(kHostSelector_NewHandle, size, zero));
}

HostRef HostAllocZeroedHandle(uint32_t size, int32_t *status) {
  return static_cast<HostRef>(HostCallRoutine(kHostSelector_AllocZeroedHandle, size, status));
}

int16_t HostNewHandleFromBytes(const void *source, HostRef *handle, uint32_t count) {
  return static_cast<int16_t>(HostCallRoutine(kHostSelector_NewHandleFromBytes, source, handle, count));
}

// Takes the same arguments as HostNewHandleFromBytes but drops the host's answer; use that one
// where a status is needed.
void HostCopyBytesToNewHandle(const void *source, HostRef *handle, uint32_t count) {
  HostCallRoutine(kHostSelector_CopyBytesToNewHandle, source, handle, count);
}

// The source comes first, the reverse of memcpy, and swapped pointers of non-const type would
// still compile.
void HostCopyBytes(const void *source, void *destination, uint32_t count) {
  HostCallRoutine(kHostSelector_CopyBytes, source, destination, count);
}
