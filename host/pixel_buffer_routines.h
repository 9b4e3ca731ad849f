// Host pixel-buffer routines (family 0x34) that the component layer calls.
// A pixel buffer, a key and a value are host object references.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_PixelBufferSetAttachment = 0x00340003;
inline constexpr HostSelector kHostSelector_PixelBufferGetAttachment = 0x00340004;
inline constexpr HostSelector kHostSelector_PixelBufferLock = 0x00340011;
inline constexpr HostSelector kHostSelector_PixelBufferUnlock = 0x00340012;
inline constexpr HostSelector kHostSelector_PixelBufferQueryWidth = 0x00340013;
inline constexpr HostSelector kHostSelector_PixelBufferQueryHeight = 0x00340014;
inline constexpr HostSelector kHostSelector_PixelBufferQueryUnused = 0x00340015;
inline constexpr HostSelector kHostSelector_PixelBufferQueryBaseAddress = 0x00340016;
inline constexpr HostSelector kHostSelector_PixelBufferQueryRowBytes = 0x00340017;
inline constexpr HostSelector kHostSelector_PixelBufferQueryPlaneWidth = 0x0034001B;
inline constexpr HostSelector kHostSelector_PixelBufferQueryPlaneHeight = 0x0034001C;
inline constexpr HostSelector kHostSelector_PixelBufferQueryPlaneBaseAddress = 0x0034001D;
inline constexpr HostSelector kHostSelector_PixelBufferQueryPlaneRowBytes = 0x0034001E;
inline constexpr HostSelector kHostSelector_PixelBufferQueryExtendedPixels = 0x0034001F;

void WVPixelBufferSetAttachment(HostRef pixelBuffer, HostRef key, HostRef value, uint32_t attachmentMode);
// The attached object, or 0 when there is none.
HostRef WVPixelBufferGetAttachment(HostRef pixelBuffer, HostRef key, HostWord modeOut);
// Status in the result slot that the host writes (the unbound answer when
// the host did not serve the call). Lock flags are one 64-bit argument.
uint32_t WVPixelBufferLock(HostRef pixelBuffer, uint64_t lockFlags);
uint32_t WVPixelBufferUnlock(HostRef pixelBuffer, uint64_t lockFlags);
uint32_t WVPixelBufferQueryWidth(HostRef pixelBuffer);
uint32_t WVPixelBufferQueryHeight(HostRef pixelBuffer);
// The buffer's pixel format (a four-character code, or 32 for 32-bit
// pixels of alpha, R, G, B bytes), which the source-frame reader asks of
// every source frame.
uint32_t WVPixelBufferQueryUnused(HostRef pixelBuffer);
HostWord WVPixelBufferQueryBaseAddress(HostRef pixelBuffer);
uint32_t WVPixelBufferQueryRowBytes(HostRef pixelBuffer);
uint32_t WVPixelBufferQueryPlaneWidth(HostRef pixelBuffer, uint32_t planeIndex);
uint32_t WVPixelBufferQueryPlaneHeight(HostRef pixelBuffer, uint32_t planeIndex);
HostWord WVPixelBufferQueryPlaneBaseAddress(HostRef pixelBuffer, uint32_t planeIndex);
uint32_t WVPixelBufferQueryPlaneRowBytes(HostRef pixelBuffer, uint32_t planeIndex);
// The host writes the extended pixel counts of the left, right, top and
// bottom sides into the four cells.
uint32_t WVPixelBufferQueryExtendedPixels(HostRef pixelBuffer, uint32_t *left, uint32_t *right, uint32_t *top,
                                          uint32_t *bottom);
