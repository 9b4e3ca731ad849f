// Open, close, codec information and maximum compressed size of the
// compressor.
#include "component/comp_glob.h"

#include <cstring>

#include "component/four_char_code.h"
#include "component/frame_queue.h"
#include "component/instance_common.h"
#include "host/component_manager_routines.h"
#include "host/diagnostics.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"

namespace {

// The banner of the instance's component, by its subtype and manufacturer.
void LogBanner(const JVTCompGlob *glob, const char *routine) {
  // Open fills `description` through HostGetComponentInfo; index 1 is the subtype and 2 the
  // manufacturer. A component with another pair logs no banner.
  if (glob->description[1] == FourCC('a', 'v', 'c', '1') && glob->description[2] == FourCC('o', 'r', 'l', 'x'))
    JVTCompLog("{%s} ---- H.264 ----\n", routine);
}

}  // namespace

// The block comes back zeroed, so every field not set below starts at 0. JVTCompClose relies on
// this: a null encoder, table or buffer pointer tells it there is nothing to release.
int32_t JVTCompOpen(JVTCompGlob *, HostRef self) {
  auto *glob = static_cast<JVTCompGlob *>(HostAllocZeroedBlock(1, sizeof(JVTCompGlob)));
  if (glob == nullptr) return kComponentMemFullErr;
  // Registered before the delegate is opened, so a failed open still leaves the record attached to
  // the instance, where close can free it.
  HostSetComponentInstanceStorage(self, glob);
  HostGetComponentInfo(self, glob->description, 0, 0, 0);
  LogBanner(glob, "JVTCompOpen");
  glob->head.self = self;
  glob->head.target = self;
  glob->allowTemporalCompression = 1;
  glob->allowFrameReordering = 1;
  glob->rateScale = 0.1f;
  glob->compressedDataFormat = 5;
  glob->sourceGammaLevel = uint32_t(kIdentityGammaLevel);  // 2.2: the intake converts without a curve
  // ProfileIdcOfProfile turns 2 into profile_idc 77, the Main profile.
  glob->profile = 2;
  glob->quality = 768;
  glob->secondQuality = 512;
  // In H.264, 2 means "unspecified" for these three colour codes, as 5 does for the video format
  // below.
  glob->colourPrimaries = 2;
  glob->transferCharacteristics = 2;
  glob->matrixCoefficients = 2;
  glob->videoFormat = 5;
  return OpenBaseCodecDelegate(&glob->head, self);
}

// Each resource is tested on its own, because InitEncoder can fail halfway, for example with the
// video encoder made and the alpha encoder not.
int32_t JVTCompClose(JVTCompGlob *glob, HostRef) {
  JVTCompLog("{JVTCompClose}\n");
  if (glob == nullptr) return 0;
  LogBanner(glob, "JVTCompClose");
  CloseComponentIfOpen(&glob->head.delegate);
  // Frames still queued when the host closes go back to it.
  FlushFrameQueue(glob);
  if (glob->encoder != nullptr) {
    JVTLibCompDispose(glob->encoder);
    glob->encoder = nullptr;
  }
  if (glob->alphaEncoder != nullptr) {
    JVTLibCompDispose(glob->alphaEncoder);
    glob->alphaEncoder = nullptr;
  }
  if (glob->gammaTables != nullptr) ReleaseGammaTables(glob->gammaTables);
  // Both conversion blocks are 16-byte aligned, so they go back through AlignedFree16 and not
  // through the host's free.
  if (glob->converted2vuyBuffer != nullptr) AlignedFree16(glob->converted2vuyBuffer);
  if (glob->convertedPlanarBuffer != nullptr) AlignedFree16(glob->convertedPlanarBuffer);
  if (glob->sessionOptions != 0) DRXCompressionSessionOptionsRelease(glob->sessionOptions);
  // Comes last, since everything above is reached through the record.
  HostFreeZeroedBlock(glob);
  return 0;
}

int32_t JVTCompGetCodecInfo(JVTCompGlob *glob, void *info) {
  if (glob == nullptr) return kComponentParamErr;
  return CopyCodecInfoResource(glob->head.self, kCompCodecInfoResourceId, info);
}

int32_t JVTCompSetSecondQuality(JVTCompGlob *glob, HostWord, HostWord, HostWord, HostWord, int32_t *quality,
                                int32_t *flags) {
  if (glob == nullptr) return kComponentParamErr;
  if (flags != nullptr) *flags = 0;
  // The caller's incoming value is overwritten without being read. Without a `quality` pointer the
  // record keeps what it had.
  if (quality != nullptr) {
    *quality = 512;
    glob->secondQuality = *quality;
  }
  return 0;
}

int32_t JVTCompLookupFrameTime(JVTCompGlob *glob, const int64_t *frameTime, HostWord, int64_t *result) {
  if (glob == nullptr) return 0;
  if (glob->encoder == nullptr || frameTime == nullptr || result == nullptr) return -1;
  return JVTLibCompLookupFrameTime(glob->encoder, frameTime, result);
}

int32_t JVTCompGetMaxCompressionSize(JVTCompGlob *, HostRef, const HostRect *sourceRect, int16_t depth, uint32_t,
                                     int32_t *size) {
  if (sourceRect == nullptr || size == nullptr) return kComponentParamErr;
  // Worked out in 64 bits: 16-bit edges can lie 65535 apart, and 65535 x 65535 x 16 is far beyond
  // 32 bits. An inverted rectangle is refused, an empty one gives 0.
  const int64_t width = int64_t(sourceRect->right) - sourceRect->left;
  const int64_t height = int64_t(sourceRect->bottom) - sourceRect->top;
  if (width < 0 || height < 0) return kComponentParamErr;
  // A 1920 x 1080 rectangle gives 33177600 bytes at depth 24 and 8294400 at depth 64.
  const int64_t bytes = width * height * (depth <= 32 ? 16 : 4);
  if (bytes > INT32_MAX) return kComponentParamErr;
  *size = static_cast<int32_t>(bytes);
  return 0;
}
