/*
 * Gives host routines typed C++ signatures, so that callers never handle selectors or raw words.
 * Most functions pass their arguments by value through Call; the two pass data functions go
 * through HostCallResultWrapper, which works by address. Arguments are not checked and statuses
 * are not interpreted here, so both are left to the caller. For an encoded frame the caller also
 * keeps the order: create it, fill its data, set its size, emit it and release it.
 */
#include "host/image_compression_routines.h"

#include "host/stub_kinds.h"

// The argument types are deduced from the calling function's parameters, so changing a parameter's
// type there changes what is handed to the host. R defaults to the 32-bit status; functions that
// answer something else name their type.
template <class R = uint32_t, class... A>
static R Call(HostSelector selector, A... args) {
  return HostCallRoutineAs<R>(selector, args...);
}

// Here `handle` is the address of a variable to fill and comes before type and index, whereas
// DRXImageDescriptionAddExtension takes the handle itself.
uint32_t DRXImageDescriptionGetExtension(HostRef description, HostRef *handle, uint32_t type, uint32_t index) {
  return Call(kHostSelector_ImageDescriptionGetExtension, description, handle, type, index);
}

// As the description copies the bytes, the caller still has its own handle to dispose of
// afterwards.
uint32_t DRXImageDescriptionAddExtension(HostRef description, HostRef handle, uint32_t type) {
  return Call(kHostSelector_ImageDescriptionAddExtension, description, handle, type);
}

uint32_t DRXImageDescriptionRemoveExtension(HostRef description, uint32_t type, uint32_t index) {
  return Call(kHostSelector_ImageDescriptionRemoveExtension, description, type, index);
}

// `size` is the room in `buffer`, and the length of the value comes back through `actualSize`. A
// class or id written 'abcd' must arrive as 0x61626364.
uint32_t DRXImageDescriptionGetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        void *buffer, uint32_t *actualSize) {
  return Call(kHostSelector_ImageDescriptionGetProperty, description, propertyClass, id, size, buffer, actualSize);
}

// `size` is the exact length of the value here, and there is no size output.
uint32_t DRXImageDescriptionSetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        const void *value) {
  return Call(kHostSelector_ImageDescriptionSetProperty, description, propertyClass, id, size, value);
}

uint32_t DRXComponentPropertyGetFromOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size,
                                          void *value, uint32_t *actualSize) {
  return Call(kHostSelector_ComponentPropertyGetFromOwner, owner, propertyClass, id, size, value, actualSize);
}

uint32_t DRXComponentPropertySetOnOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size,
                                        const void *value) {
  return Call(kHostSelector_ComponentPropertySetOnOwner, owner, propertyClass, id, size, value);
}

// The host's answer is dropped in both functions, so a caller cannot learn of a failure. Pair each
// retain with one release.
void DRXCompressionSessionOptionsRetain(HostRef options) { Call(kHostSelector_SessionOptionsRetain, options); }
void DRXCompressionSessionOptionsRelease(HostRef options) { Call(kHostSelector_SessionOptionsRelease, options); }

// Since an absent property leaves the buffer alone, a caller can put its default there first and
// go on after a non-zero status.
uint32_t DRXCompressionSessionOptionsGetProperty(HostRef options, uint32_t propertyClass, uint32_t id, uint32_t size,
                                                 void *buffer, uint32_t *actualSize) {
  return Call(kHostSelector_SessionOptionsGetProperty, options, propertyClass, id, size, buffer, actualSize);
}

// The answer is a one-byte flag, not a status, so 0 does not mean success.
uint8_t DRXCompressionSessionOptionsAllowTemporal(HostRef options) {
  return Call<uint8_t>(kHostSelector_SessionOptionsAllowTemporal, options);
}

// R is named because the default would force the reference through a 32-bit value.
HostRef DRXCompressorSourceFrameGetFrameOptions(HostRef sourceFrame) {
  return Call<HostRef>(kHostSelector_SourceFrameGetFrameOptions, sourceFrame);
}

uint8_t DRXFrameOptionsForceKeyFrame(HostRef frameOptions) {
  return Call<uint8_t>(kHostSelector_FrameOptionsForceKeyFrame, frameOptions);
}

uint32_t DRXFrameOptionsGetProperty(HostRef frameOptions, uint32_t propertyClass, uint32_t id, uint32_t size,
                                    void *buffer, uint32_t *actualSize) {
  return Call(kHostSelector_FrameOptionsGetProperty, frameOptions, propertyClass, id, size, buffer, actualSize);
}

void DRXFrameOptionsNotifyBeforeEmit(HostRef frameOptions) {
  Call(kHostSelector_FrameOptionsNotifyBeforeEmit, frameOptions);
}

// Null is documented as accepted for session options but not for source frames, so test the
// reference before calling either of these.
void DRXCompressorSourceFrameRetain(HostRef sourceFrame) { Call(kHostSelector_SourceFrameRetain, sourceFrame); }
void DRXCompressorSourceFrameRelease(HostRef sourceFrame) { Call(kHostSelector_SourceFrameRelease, sourceFrame); }

HostRef DRXCompressorSourceFrameGetPixelBuffer(HostRef sourceFrame) {
  return Call<HostRef>(kHostSelector_SourceFrameGetPixelBuffer, sourceFrame);
}

// The 32 bits are the frame number itself; 0 must not be read as a success status.
uint32_t DRXCompressorSourceFrameGetFrameNumber(HostRef sourceFrame) {
  return Call(kHostSelector_SourceFrameGetFrameNumber, sourceFrame);
}

// The host writes straight into the caller's variables. A null `fifth` is passed on as null, which
// tells the host to skip that output.
uint32_t DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(HostRef sourceFrame, int64_t *displayTimeStamp,
                                                                int64_t *displayDuration, int32_t *timeScale,
                                                                uint32_t *fifth) {
  return Call(kHostSelector_SourceFrameGetDisplayTimeStampAndDuration, sourceFrame, displayTimeStamp,
              displayDuration, timeScale, fifth);
}

void DRXCompressorSessionDropFrame(HostRef session, HostRef sourceFrame) {
  Call(kHostSelector_SessionDropFrame, session, sourceFrame);
}

// `bufferSize` must cover the largest coded picture expected, because DRXEncodedFrameSetDataSize
// refuses a size beyond the frame's buffer.
uint32_t DRXEncodedFrameCreateMutable(HostRef session, HostRef sourceFrame, uint32_t bufferSize,
                                      HostRef *encodedFrame) {
  return Call(kHostSelector_EncodedFrameCreateMutable, session, sourceFrame, bufferSize, encodedFrame);
}

// Writing through this address does not tell the frame how many bytes are valid;
// DRXEncodedFrameSetDataSize does that. The pointer type is named so that the address is not cut
// to 32 bits.
void *DRXEncodedFrameGetDataAddress(HostRef encodedFrame) {
  return Call<void *>(kHostSelector_EncodedFrameGetDataAddress, encodedFrame);
}

uint32_t DRXEncodedFrameSetDataSize(HostRef encodedFrame, uint32_t size) {
  return Call(kHostSelector_EncodedFrameSetDataSize, encodedFrame, size);
}

uint32_t DRXEncodedFrameSetMediaSampleFlags(HostRef encodedFrame, uint32_t flags) {
  return Call(kHostSelector_EncodedFrameSetMediaSampleFlags, encodedFrame, flags);
}

uint32_t DRXEncodedFrameSetFrameType(HostRef encodedFrame, uint32_t frameType) {
  return Call(kHostSelector_EncodedFrameSetFrameType, encodedFrame, frameType);
}

// The host may replace `*sourceFrame`, so a caller that still needs the reference it passed in
// must keep a copy.
uint32_t DRXCompressorSessionEmitEncodedFrame(HostRef session, HostRef encodedFrame, uint32_t one,
                                              HostRef *sourceFrame) {
  return Call(kHostSelector_SessionEmitEncodedFrame, session, encodedFrame, one, sourceFrame);
}

void DRXEncodedFrameRelease(HostRef encodedFrame) { Call(kHostSelector_EncodedFrameRelease, encodedFrame); }

// The host receives addresses, not values, and reads the arguments through them, so the declared
// widths matter: `frameIndex` must stay 8 bytes and `stream` 4.
uint32_t DRXCompressorSessionStorePassData(HostRef passStorage, int64_t frameIndex, uint32_t stream, HostRef data) {
  return HostCallResultWrapper<uint32_t>(kHostSelector_SessionStorePassData, passStorage, frameIndex, stream, data);
}

// `data` is already an address, so the host gets the address of that pointer, one level more than
// for the store.
uint32_t DRXCompressorSessionFetchPassData(HostRef passStorage, int64_t frameIndex, uint32_t stream,
                                           HostRef *data) {
  return HostCallResultWrapper<uint32_t>(kHostSelector_SessionFetchPassData, passStorage, frameIndex, stream, data);
}
