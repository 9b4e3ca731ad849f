/*
 * Forwards pixel-buffer calls to the host under fixed selectors and keeps no state of its own.
 * Attachment and geometry calls pass their arguments by value as host words and take the
 * dispatcher's answer, cut to the return type. Lock and unlock pass addresses instead and read
 * their status from a result slot.
 */
#include "host/pixel_buffer_routines.h"

#include "host/stub_kinds.h"

void WVPixelBufferSetAttachment(HostRef pixelBuffer, HostRef key, HostRef value, uint32_t attachmentMode) {
  HostCallRoutine(kHostSelector_PixelBufferSetAttachment, pixelBuffer, key, value, attachmentMode);
}

// modeOut goes through as a plain host word, so a caller that passes an address converts it first.
HostRef WVPixelBufferGetAttachment(HostRef pixelBuffer, HostRef key, HostWord modeOut) {
  return static_cast<HostRef>(HostCallRoutine(kHostSelector_PixelBufferGetAttachment, pixelBuffer, key, modeOut));
}

// The host gets three addresses: the status slot, then this call's own copies of pixelBuffer and
// lockFlags. They are valid only until the call returns.
uint32_t WVPixelBufferLock(HostRef pixelBuffer, uint64_t lockFlags) {
  return HostCallResultWrapper<uint32_t>(kHostSelector_PixelBufferLock, pixelBuffer, lockFlags);
}

uint32_t WVPixelBufferUnlock(HostRef pixelBuffer, uint64_t lockFlags) {
  return HostCallResultWrapper<uint32_t>(kHostSelector_PixelBufferUnlock, pixelBuffer, lockFlags);
}

uint32_t WVPixelBufferQueryWidth(HostRef pixelBuffer) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryWidth, pixelBuffer));
}

uint32_t WVPixelBufferQueryHeight(HostRef pixelBuffer) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryHeight, pixelBuffer));
}

uint32_t WVPixelBufferQueryUnused(HostRef pixelBuffer) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryUnused, pixelBuffer));
}

// Kept at host-word width, because a cut to 32 bits could lose part of an address.
HostWord WVPixelBufferQueryBaseAddress(HostRef pixelBuffer) {
  return static_cast<HostWord>(HostCallRoutine(kHostSelector_PixelBufferQueryBaseAddress, pixelBuffer));
}

uint32_t WVPixelBufferQueryRowBytes(HostRef pixelBuffer) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryRowBytes, pixelBuffer));
}

uint32_t WVPixelBufferQueryPlaneWidth(HostRef pixelBuffer, uint32_t planeIndex) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryPlaneWidth, pixelBuffer, planeIndex));
}

uint32_t WVPixelBufferQueryPlaneHeight(HostRef pixelBuffer, uint32_t planeIndex) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_PixelBufferQueryPlaneHeight, pixelBuffer, planeIndex));
}

HostWord WVPixelBufferQueryPlaneBaseAddress(HostRef pixelBuffer, uint32_t planeIndex) {
  return static_cast<HostWord>(
      HostCallRoutine(kHostSelector_PixelBufferQueryPlaneBaseAddress, pixelBuffer, planeIndex));
}

uint32_t WVPixelBufferQueryPlaneRowBytes(HostRef pixelBuffer, uint32_t planeIndex) {
  return static_cast<uint32_t>(
      HostCallRoutine(kHostSelector_PixelBufferQueryPlaneRowBytes, pixelBuffer, planeIndex));
}

// The four cells are neither preset nor read here; a caller that needs defined counts from an
// unserved call sets them first.
uint32_t WVPixelBufferQueryExtendedPixels(HostRef pixelBuffer, uint32_t *left, uint32_t *right, uint32_t *top,
                                          uint32_t *bottom) {
  return static_cast<uint32_t>(
      HostCallRoutine(kHostSelector_PixelBufferQueryExtendedPixels, pixelBuffer, left, right, top, bottom));
}
