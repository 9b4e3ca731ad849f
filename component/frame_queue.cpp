// Source frames and the frame queue of the compressor.
#include "component/frame_queue.h"

#include <cstring>

#include "host/diagnostics.h"
#include "host/image_compression_routines.h"
#include "host/pixel_buffer_routines.h"
#include "jvtlib/stream_support.h"

namespace {

uint32_t Align16(uint32_t v) { return (v + 15) & ~15u; }

struct Plane {
  const uint8_t *base;
  uint32_t rowBytes, width, height;
};

// Copies a picture without its macroblock padding into the instance's block
// of 2 x alignedWidth x alignedHeight bytes, replicating the last pixel pair
// of every row and the last row.
const uint8_t *PaddedCopy(JVTCompGlob *glob, const Plane &p, uint32_t alignedWidth, uint32_t alignedHeight,
                          uint32_t *rowBytes) {
  const uint32_t stride = 2 * alignedWidth;
  const size_t bytes = size_t(stride) * alignedHeight;
  if (glob->converted2vuyBuffer == nullptr || glob->converted2vuyBufferSize < bytes) {
    AlignedFree16(glob->converted2vuyBuffer);
    glob->converted2vuyBuffer = AlignedAlloc16(bytes);
    glob->converted2vuyBufferSize = glob->converted2vuyBuffer ? bytes : 0;
    if (glob->converted2vuyBuffer == nullptr) return nullptr;
  }
  auto *out = static_cast<uint8_t *>(glob->converted2vuyBuffer);
  // '2vuy' groups of 4 bytes carry two pixels: whole groups are copied (an
  // odd width ends in a group the row holds) and the last one repeats.
  const uint32_t groupBytes = (2 * p.width + 3) & ~3u;
  const uint32_t copyBytes = groupBytes;
  for (uint32_t y = 0; y < alignedHeight; y++) {
    const uint8_t *src = p.base + size_t(y < p.height ? y : p.height - 1) * p.rowBytes;
    uint8_t *dst = out + size_t(y) * stride;
    std::memcpy(dst, src, copyBytes);
    for (uint32_t x = copyBytes; x + 4 <= stride; x += 4) std::memcpy(dst + x, dst + copyBytes - 4, 4);
  }
  *rowBytes = stride;
  return out;
}

void FillRecord(PixelData *r, const uint8_t *base, uint32_t rowBytes, uint32_t width, uint32_t height,
                uint32_t lastFrame, const int64_t times[2], int32_t timeScale, uint32_t frameIndex) {
  std::memset(r, 0, sizeof *r);
  r->base = const_cast<uint8_t *>(base);
  r->rowBytes = int32_t(rowBytes);
  r->width = Align16(width);
  r->croppedWidth = width;
  r->height = Align16(height);
  r->rows = Align16(height);
  r->croppedRows = height;
  r->cropRight = width;
  r->cropBottom = height;
  r->requestByte = lastFrame;
  r->duration = uint32_t(uint64_t(times[1]));
  r->elapsedTime = uint32_t(uint64_t(times[0]));
  r->timeScale = uint32_t(timeScale);
  r->frameNumber = frameIndex;
}

// The geometry of a plane is usable when it is the session's picture with
// rows of whole '2vuy' groups (one byte a pixel for the alpha plane).
bool PlaneFits(const Plane &p, const JVTCompGlob *glob, uint32_t bytesPerPixel) {
  const uint32_t rowNeeded = bytesPerPixel == 2 ? (2 * p.width + 3) & ~3u : p.width;
  return p.base != nullptr && glob->width > 0 && glob->height > 0 && p.width == uint32_t(glob->width) &&
         p.height == uint32_t(glob->height) && p.rowBytes >= rowNeeded;
}

// Rows and columns the buffer holds past the picture.
bool HasMacroblockPadding(HostRef pixelBuffer, const Plane &p, uint32_t bytesPerPixel) {
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (WVPixelBufferQueryExtendedPixels(pixelBuffer, &left, &right, &top, &bottom) != 0) return false;
  return p.width + right >= Align16(p.width) && p.height + bottom >= Align16(p.height) &&
         p.rowBytes >= bytesPerPixel * Align16(p.width);
}

}  // namespace

void UnlockSourceFrame(HostRef sourceFrame) {
  const HostRef pixelBuffer = DRXCompressorSourceFrameGetPixelBuffer(sourceFrame);
  if (pixelBuffer != 0) WVPixelBufferUnlock(pixelBuffer, 0);
}

int32_t ReadSourceFrame(JVTCompGlob *glob, uint32_t lastFrame, HostRef sourceFrame, PixelData *video,
                        PixelData *alpha) {
  if (glob == nullptr || video == nullptr) return kComponentParamErr;
  const HostRef pixelBuffer = DRXCompressorSourceFrameGetPixelBuffer(sourceFrame);
  if (pixelBuffer == 0) return kComponentParamErr;
  WVPixelBufferLock(pixelBuffer, 0);
  int64_t times[2] = {0, 0};
  int32_t timeScale = 0;
  DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(sourceFrame, &times[0], &times[1], &timeScale, nullptr);
  Plane picture{}, alphaPlane{};
  const bool planar = glob->encodeAlpha != 0;
  if (planar) {
    picture = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 0)),
               WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 0), WVPixelBufferQueryPlaneWidth(pixelBuffer, 0),
               WVPixelBufferQueryPlaneHeight(pixelBuffer, 0)};
    if (glob->alphaEncoder != nullptr)
      alphaPlane = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 1)),
                    WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 1), WVPixelBufferQueryPlaneWidth(pixelBuffer, 1),
                    WVPixelBufferQueryPlaneHeight(pixelBuffer, 1)};
  } else {
    picture = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryBaseAddress(pixelBuffer)),
               WVPixelBufferQueryRowBytes(pixelBuffer), WVPixelBufferQueryWidth(pixelBuffer),
               WVPixelBufferQueryHeight(pixelBuffer)};
  }
  // The library reads whole macroblocks: the sizes and strides decide what
  // may be read before anything is.
  const bool alphaWanted = planar && glob->alphaEncoder != nullptr;
  if (!PlaneFits(picture, glob, 2) || (alphaWanted && !PlaneFits(alphaPlane, glob, 1)) ||
      (alphaWanted && !HasMacroblockPadding(pixelBuffer, alphaPlane, 1))) {
    JVTCompLog("{ReadSourceFrame} pixel buffer %ux%u (row bytes %u) does not hold the session's %dx%d picture\n",
               picture.width, picture.height, picture.rowBytes, int(glob->width), int(glob->height));
    WVPixelBufferUnlock(pixelBuffer, 0);
    return kComponentParamErr;
  }
  const uint8_t *base = picture.base;
  uint32_t rowBytes = picture.rowBytes;
  if (planar || !HasMacroblockPadding(pixelBuffer, picture, 2)) {
    base = PaddedCopy(glob, picture, Align16(picture.width), Align16(picture.height), &rowBytes);
    if (base == nullptr) {
      WVPixelBufferUnlock(pixelBuffer, 0);
      return kComponentMemFullErr;
    }
  }
  const uint32_t frameIndex = uint32_t(glob->submittedFrameCount - 1);
  FillRecord(video, base, rowBytes, picture.width, picture.height, lastFrame, times, timeScale, frameIndex);
  video->pixFormat = kPixelFormat2vuy;
  if (alphaWanted && alpha != nullptr) {
    FillRecord(alpha, alphaPlane.base, alphaPlane.rowBytes, alphaPlane.width, alphaPlane.height, lastFrame, times,
               timeScale, frameIndex);
    alpha->chromaGrey = 1;
  }
  return 0;
}

int32_t AddFrameToQueue(JVTCompGlob *glob, HostRef sourceFrame) {
  if (glob->queuedFrameCount >= kJVTComp_MaxQueuedFrames) {
    JVTCompLog("{AddFrameToQueue} kJVTComp_MaxQueuedFrames == glob->queuedFrameCount, returning paramErr\n");
    return kComponentParamErr;
  }
  DRXCompressorSourceFrameRetain(sourceFrame);
  glob->queue[glob->queuedFrameCount++] = sourceFrame;
  return 0;
}

HostRef FindQueuedFrameByTime(JVTCompGlob *glob, int32_t time) {
  if (glob->queuedFrameCount <= 0) {
    JVTCompLog("{FindQueuedFrameByTime} no frames available in queue   \n");
    return 0;
  }
  int64_t stamps[kJVTComp_MaxQueuedFrames];
  for (int i = 0; i < glob->queuedFrameCount; i++) {
    int64_t duration = 0;
    int32_t scale = 0;
    stamps[i] = 0;
    DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(glob->queue[i], &stamps[i], &duration, &scale, nullptr);
    if (stamps[i] == int64_t(time)) return glob->queue[i];
  }
  // The library carries only the low 32 bits of a time: the nearest of those,
  // measured in 64 bits so that no distance overflows.
  int64_t best = INT32_MAX;
  HostRef found = 0;
  for (int i = 0; i < glob->queuedFrameCount; i++) {
    const int64_t d = int64_t(int32_t(uint32_t(uint64_t(stamps[i])))) - time;
    const int64_t distance = d < 0 ? -d : d;
    if (distance < best) {
      best = distance;
      found = glob->queue[i];
    }
  }
  if (found == 0) JVTCompLog("{FindQueuedFrameByTime} no frames available in queue   \n");
  return found;
}

bool IsFrameInQueue(const JVTCompGlob *glob, HostRef sourceFrame) {
  for (int i = 0; i < glob->queuedFrameCount; i++)
    if (glob->queue[i] == sourceFrame) return true;
  return false;
}

void RemoveFrameFromQueue(JVTCompGlob *glob, HostRef sourceFrame) {
  for (int i = 0; i < glob->queuedFrameCount; i++) {
    if (glob->queue[i] != sourceFrame) continue;
    DRXCompressorSourceFrameRelease(sourceFrame);
    for (int j = i + 1; j < glob->queuedFrameCount; j++) glob->queue[j - 1] = glob->queue[j];
    glob->queue[--glob->queuedFrameCount] = 0;
    return;
  }
}

void FlushFrameQueue(JVTCompGlob *glob) {
  for (int i = 0; i < glob->queuedFrameCount; i++) {
    DRXCompressorSourceFrameRelease(glob->queue[i]);
    glob->queue[i] = 0;
  }
  glob->queuedFrameCount = 0;
}

void ClearFrameQueueSlots(JVTCompGlob *glob) {
  for (int i = 0; i < glob->queuedFrameCount; i++) glob->queue[i] = 0;
  glob->queuedFrameCount = 0;
}

void Convert2vuyToPlanar(const uint8_t *source, int32_t sourceRowBytes, int32_t width, int32_t height,
                         uint8_t *destination, int32_t) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) return;
  uint8_t *y = destination;
  uint8_t *cb = y + size_t(width) * height;
  uint8_t *cr = cb + size_t(width / 2) * (height / 2);
  for (int32_t r = 0; r < height; r++) {
    const uint8_t *row = source + size_t(r) * sourceRowBytes;
    for (int32_t x = 0; x < width; x++) y[size_t(r) * width + x] = row[2 * x + 1];
  }
  for (int32_t c = 0; c < height / 2; c++) {
    const uint8_t *row = source + size_t(c % 2 == 0 ? 2 * c : 2 * c + 1) * sourceRowBytes;
    for (int32_t x = 0; x < width / 2; x++) {
      cb[size_t(c) * (width / 2) + x] = row[4 * x];
      cr[size_t(c) * (width / 2) + x] = row[4 * x + 2];
    }
  }
}
