// Host image compression manager routines (family 0x3) that the component
// layer calls: image descriptions and their extensions, component
// properties of a decompressor's owner, compression session options, frame
// options, source frames, encoded frames and the pass data of multipass
// encoding. Four-character codes pass with their first character in the
// most significant byte. Statuses are 32 bits, 0 for success.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_ImageDescriptionGetExtension = 0x00030020;
inline constexpr HostSelector kHostSelector_ImageDescriptionAddExtension = 0x00030021;
inline constexpr HostSelector kHostSelector_ImageDescriptionRemoveExtension = 0x0003003A;
inline constexpr HostSelector kHostSelector_ImageDescriptionGetProperty = 0x000300AE;
inline constexpr HostSelector kHostSelector_ImageDescriptionSetProperty = 0x000300AF;
inline constexpr HostSelector kHostSelector_ComponentPropertyGetFromOwner = 0x000300CA;
inline constexpr HostSelector kHostSelector_ComponentPropertySetOnOwner = 0x000300CB;
inline constexpr HostSelector kHostSelector_SessionOptionsRetain = 0x000300E1;
inline constexpr HostSelector kHostSelector_SessionOptionsRelease = 0x000300E2;
inline constexpr HostSelector kHostSelector_SessionOptionsGetProperty = 0x000300E5;
inline constexpr HostSelector kHostSelector_SessionOptionsAllowTemporal = 0x000300E8;
inline constexpr HostSelector kHostSelector_FrameOptionsGetProperty = 0x000300FC;
inline constexpr HostSelector kHostSelector_FrameOptionsForceKeyFrame = 0x000300FF;
inline constexpr HostSelector kHostSelector_FrameOptionsNotifyBeforeEmit = 0x00030101;
inline constexpr HostSelector kHostSelector_EncodedFrameRelease = 0x00030103;
inline constexpr HostSelector kHostSelector_EncodedFrameGetDataAddress = 0x00030105;
inline constexpr HostSelector kHostSelector_EncodedFrameSetDataSize = 0x00030108;
inline constexpr HostSelector kHostSelector_EncodedFrameSetMediaSampleFlags = 0x00030118;
inline constexpr HostSelector kHostSelector_EncodedFrameSetFrameType = 0x0003011A;
inline constexpr HostSelector kHostSelector_SourceFrameRetain = 0x0003011E;
inline constexpr HostSelector kHostSelector_SourceFrameRelease = 0x0003011F;
inline constexpr HostSelector kHostSelector_SourceFrameGetPixelBuffer = 0x00030121;
inline constexpr HostSelector kHostSelector_SourceFrameGetFrameNumber = 0x00030122;
inline constexpr HostSelector kHostSelector_SourceFrameGetDisplayTimeStampAndDuration = 0x00030123;
inline constexpr HostSelector kHostSelector_SourceFrameGetFrameOptions = 0x00030124;
inline constexpr HostSelector kHostSelector_SessionDropFrame = 0x00030125;
inline constexpr HostSelector kHostSelector_SessionEmitEncodedFrame = 0x00030126;
inline constexpr HostSelector kHostSelector_EncodedFrameCreateMutable = 0x00030127;
inline constexpr HostSelector kHostSelector_SessionStorePassData = 0x00030128;
inline constexpr HostSelector kHostSelector_SessionFetchPassData = 0x0003012A;

// Image descriptions (handles) and their extensions. On status 0 the
// variable holds a new handle with a copy of extension `index` (from 1).
uint32_t DRXImageDescriptionGetExtension(HostRef description, HostRef *handle, uint32_t type, uint32_t index);
// The description keeps its own copy of the handle's bytes.
uint32_t DRXImageDescriptionAddExtension(HostRef description, HostRef handle, uint32_t type);
uint32_t DRXImageDescriptionRemoveExtension(HostRef description, uint32_t type, uint32_t index);
uint32_t DRXImageDescriptionGetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        void *buffer, uint32_t *actualSize);
uint32_t DRXImageDescriptionSetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        const void *value);
uint32_t DRXComponentPropertyGetFromOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size,
                                          void *value, uint32_t *actualSize);
uint32_t DRXComponentPropertySetOnOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        const void *value);

// Session options; null may be retained and released.
void DRXCompressionSessionOptionsRetain(HostRef options);
void DRXCompressionSessionOptionsRelease(HostRef options);
// Absent: a non-zero status and the buffer untouched.
uint32_t DRXCompressionSessionOptionsGetProperty(HostRef options, uint32_t propertyClass, uint32_t id, uint32_t size,
                                                 void *buffer, uint32_t *actualSize);
uint8_t DRXCompressionSessionOptionsAllowTemporal(HostRef options);

// Frame options.
HostRef DRXCompressorSourceFrameGetFrameOptions(HostRef sourceFrame);
uint8_t DRXFrameOptionsForceKeyFrame(HostRef frameOptions);
// The actual size written is at most `size`.
uint32_t DRXFrameOptionsGetProperty(HostRef frameOptions, uint32_t propertyClass, uint32_t id, uint32_t size,
                                    void *buffer, uint32_t *actualSize);
void DRXFrameOptionsNotifyBeforeEmit(HostRef frameOptions);

// Source frames.
void DRXCompressorSourceFrameRetain(HostRef sourceFrame);
void DRXCompressorSourceFrameRelease(HostRef sourceFrame);
HostRef DRXCompressorSourceFrameGetPixelBuffer(HostRef sourceFrame);
uint32_t DRXCompressorSourceFrameGetFrameNumber(HostRef sourceFrame);
// The fifth output is written only when its address is not null.
uint32_t DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(HostRef sourceFrame, int64_t *displayTimeStamp,
                                                                int64_t *displayDuration, int32_t *timeScale,
                                                                uint32_t *fifth);
void DRXCompressorSessionDropFrame(HostRef session, HostRef sourceFrame);

// Encoded frames.
uint32_t DRXEncodedFrameCreateMutable(HostRef session, HostRef sourceFrame, uint32_t bufferSize,
                                      HostRef *encodedFrame);
void *DRXEncodedFrameGetDataAddress(HostRef encodedFrame);
// A size beyond the frame's buffer is refused with a status.
uint32_t DRXEncodedFrameSetDataSize(HostRef encodedFrame, uint32_t size);
uint32_t DRXEncodedFrameSetMediaSampleFlags(HostRef encodedFrame, uint32_t flags);
uint32_t DRXEncodedFrameSetFrameType(HostRef encodedFrame, uint32_t frameType);
// The variable holds the source frame before the call and names the
// emitted frame's source frame after it.
uint32_t DRXCompressorSessionEmitEncodedFrame(HostRef session, HostRef encodedFrame, uint32_t one,
                                              HostRef *sourceFrame);
void DRXEncodedFrameRelease(HostRef encodedFrame);

// Pass data (by address: the result slot, then each argument). Stream 0
// holds a picture's coded bytes, stream 1 its meta data. A fetch hands over
// one reference to the data object, which the caller releases.
uint32_t DRXCompressorSessionStorePassData(HostRef passStorage, int64_t frameIndex, uint32_t stream, HostRef data);
uint32_t DRXCompressorSessionFetchPassData(HostRef passStorage, int64_t frameIndex, uint32_t stream,
                                           HostRef *data);
