// Host memory routines (family 0x15): blocks, and handles, whose first word
// holds the address of their data. Every size is a 32-bit byte count.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_AllocBlock = 0x0015000F;
inline constexpr HostSelector kHostSelector_HandleLock = 0x00150019;
inline constexpr HostSelector kHostSelector_HandleUnlock = 0x0015001A;
inline constexpr HostSelector kHostSelector_FreeBlock = 0x0015002F;
inline constexpr HostSelector kHostSelector_BlockQueryLength = 0x00150030;
inline constexpr HostSelector kHostSelector_ReleaseHandle = 0x00150032;
inline constexpr HostSelector kHostSelector_HandleGetSize = 0x00150034;
inline constexpr HostSelector kHostSelector_CopyBytes = 0x0015003F;
inline constexpr HostSelector kHostSelector_CopyBytesToNewHandle = 0x0015005D;
inline constexpr HostSelector kHostSelector_NewHandle = 0x00150064;
inline constexpr HostSelector kHostSelector_AllocZeroedHandle = 0x00150065;
inline constexpr HostSelector kHostSelector_DisposeHandle = 0x00150069;
inline constexpr HostSelector kHostSelector_HandleSetSizeZero = 0x0015006A;
inline constexpr HostSelector kHostSelector_HandleGetDataSize = 0x0015006B;
inline constexpr HostSelector kHostSelector_HandlePinForAccess = 0x0015006C;
inline constexpr HostSelector kHostSelector_NewHandleFromBytes = 0x00150072;
inline constexpr HostSelector kHostSelector_HandleAppendHandle = 0x00150073;
inline constexpr HostSelector kHostSelector_BlockOfSize = 0x00150081;
inline constexpr HostSelector kHostSelector_AllocZeroedBlock = 0x00150082;
inline constexpr HostSelector kHostSelector_FreeZeroedBlock = 0x00150084;

// The address of a handle's data, read anew at each use.
inline uint8_t *HostHandleData(HostRef handle) { return *reinterpret_cast<uint8_t *const *>(handle); }

void *HostAllocBlock(uint32_t size);
void HostFreeBlock(void *block);
// A block of `size` zero bytes (the first argument is 1 at every call), or null.
void *HostAllocZeroedBlock(uint32_t one, uint32_t size);
void *HostBlockOfSize(uint32_t size);
void HostFreeZeroedBlock(void *block);
uint32_t HostBlockQueryLength(HostWord value);

void HostHandleLock(HostRef handle);
void HostHandleUnlock(HostRef handle);
void HostHandlePinForAccess(HostRef handle);
void HostReleaseHandle(HostRef handle);
// A null handle is ignored.
void HostDisposeHandle(HostRef handle);
int32_t HostHandleGetSize(HostRef handle);
// The data size; a status word, when given, receives the host's error.
int32_t HostHandleGetDataSize(HostRef handle, int32_t *status);
void HostHandleSetSizeZero(HostRef handle, uint32_t zero);
// 16-bit status: the destination's data followed by the source's; a null
// source appends nothing.
int16_t HostHandleAppendHandle(HostRef source, HostRef destination);

HostRef HostNewHandle(uint32_t size, uint32_t zero);
// A handle of `size` zero bytes, or null with -108 in the status.
HostRef HostAllocZeroedHandle(uint32_t size, int32_t *status);
// 16-bit status; on 0 the variable holds a handle with a copy of the bytes.
int16_t HostNewHandleFromBytes(const void *source, HostRef *handle, uint32_t count);
void HostCopyBytesToNewHandle(const void *source, HostRef *handle, uint32_t count);
// Source first.
void HostCopyBytes(const void *source, void *destination, uint32_t count);
