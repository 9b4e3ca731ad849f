// Source frames and the frame queue of the compressor.
#include "component/frame_queue.h"

#include <cstring>

#include "host/diagnostics.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/pixel_buffer_routines.h"
#include "host/processor_fixed_routines.h"
#include "jvtlib/stream_support.h"

namespace {

uint32_t Align16(uint32_t v) { return (v + 15) & ~15u; }

struct Plane {
  const uint8_t *base;
  uint32_t rowBytes, width, height;
};

// Makes *block hold at least `bytes` (16-byte aligned); false without
// memory.
bool EnsureBlock(void **block, size_t *size, size_t bytes) {
  if (*block != nullptr && *size >= bytes) return true;
  AlignedFree16(*block);
  *block = AlignedAlloc16(bytes);
  *size = *block != nullptr ? bytes : 0;
  return *block != nullptr;
}

// '2vuy' groups of 4 bytes carry two pixels: a row of `width` pixels ends in
// a whole group (an odd width in a group the row holds).
uint32_t GroupBytes(uint32_t width) { return (2 * width + 3) & ~3u; }

// Pads a '2vuy' picture of `height` rows of `width` pixels, `stride` bytes
// apart, to whole macroblocks in place: the last group of each row repeats
// to the end of the row, the last row down to alignedHeight rows.
void ReplicatePadding(uint8_t *picture, uint32_t stride, uint32_t width, uint32_t height, uint32_t alignedHeight) {
  if (width == 0 || height == 0) return;
  const uint32_t groupBytes = GroupBytes(width);
  for (uint32_t y = 0; y < height; y++) {
    uint8_t *row = picture + size_t(y) * stride;
    for (uint32_t x = groupBytes; x + 4 <= stride; x += 4) std::memcpy(row + x, row + groupBytes - 4, 4);
  }
  const uint8_t *last = picture + size_t(height - 1) * stride;
  for (uint32_t y = height; y < alignedHeight; y++) std::memcpy(picture + size_t(y) * stride, last, stride);
}

// The instance's '2vuy' block for a picture padded to alignedWidth x
// alignedHeight (2 x alignedWidth bytes a row); null without memory.
uint8_t *PaddedBlock(JVTCompGlob *glob, uint32_t alignedWidth, uint32_t alignedHeight) {
  const size_t bytes = size_t(2 * alignedWidth) * alignedHeight;
  if (!EnsureBlock(&glob->converted2vuyBuffer, &glob->converted2vuyBufferSize, bytes)) return nullptr;
  return static_cast<uint8_t *>(glob->converted2vuyBuffer);
}

// Copies a '2vuy' picture without its macroblock padding into the
// instance's padded block, replicating its last pixel pair of every row and
// its last row.
const uint8_t *PaddedCopy(JVTCompGlob *glob, const Plane &p, uint32_t alignedWidth, uint32_t alignedHeight,
                          uint32_t *rowBytes) {
  uint8_t *out = PaddedBlock(glob, alignedWidth, alignedHeight);
  if (out == nullptr) return nullptr;
  const uint32_t stride = 2 * alignedWidth;
  for (uint32_t y = 0; y < p.height; y++)
    std::memcpy(out + size_t(y) * stride, p.base + size_t(y) * p.rowBytes, GroupBytes(p.width));
  ReplicatePadding(out, stride, p.width, p.height, alignedHeight);
  *rowBytes = stride;
  return out;
}

// The instance's conversion tables for the current source gamma: made with
// the first 32-bit source, filled again when the gamma has changed since.
// Null without memory.
const ColorConversionTables *GammaTablesForSource(JVTCompGlob *glob) {
  if (glob->gammaTables == nullptr) {
    ColorConversionTables *tables = nullptr;
    if (NewColorConversionTables(&tables) != 0) return nullptr;
    glob->gammaTables = tables;
    glob->gammaTablesLevel = 0;
  }
  if (glob->gammaTablesLevel != glob->sourceGammaLevel) {
    SetUpGammaTables(int32_t(glob->sourceGammaLevel), glob->gammaTables->gamma8, glob->gammaTables->gammaSum);
    glob->gammaTablesLevel = glob->sourceGammaLevel;
  }
  return glob->gammaTables;
}

// A 32-bit source through the tables of the source gamma into the planar
// 4:2:0 block and from there into the padded '2vuy' block; that block, or
// null without memory.
const uint8_t *ConvertArgbSource(JVTCompGlob *glob, const Plane &p, uint32_t alignedWidth, uint32_t alignedHeight,
                                 uint32_t *rowBytes) {
  const ColorConversionTables *tables = GammaTablesForSource(glob);
  if (tables == nullptr) return nullptr;
  const size_t lumaBytes = size_t(alignedWidth) * alignedHeight;
  if (!EnsureBlock(&glob->convertedPlanarBuffer, &glob->convertedPlanarBufferSize, lumaBytes + lumaBytes / 2))
    return nullptr;
  uint8_t *out = PaddedBlock(glob, alignedWidth, alignedHeight);
  if (out == nullptr) return nullptr;
  uint8_t *y = static_cast<uint8_t *>(glob->convertedPlanarBuffer);
  uint8_t *cb = y + lumaBytes, *cr = cb + lumaBytes / 4;
  const int32_t width = int32_t(p.width), height = int32_t(p.height);
  Convert32ARGBToPlanar420(p.base, y, cb, cr, &width, &height, int32_t(alignedWidth), int32_t(alignedHeight),
                           int32_t(p.rowBytes), tables);
  const uint32_t stride = 2 * alignedWidth;
  ConvertPlanarTo2vuy(y, cb, cr, alignedWidth, alignedWidth / 2, p.width, p.height, out, stride);
  ReplicatePadding(out, stride, p.width, p.height, alignedHeight);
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
// rows of whole '2vuy' groups (4 bytes a pixel for a 32-bit source, one for
// the alpha plane).
bool PlaneFits(const Plane &p, const JVTCompGlob *glob, uint32_t bytesPerPixel) {
  const uint64_t rowNeeded = bytesPerPixel == 2 ? GroupBytes(p.width) : uint64_t(bytesPerPixel) * p.width;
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

void ReadSourceGamma(JVTCompGlob *glob, HostRef pixelBuffer) {
  // A host too old to make key objects answers 0, which names no attachment.
  const HostRef key = WBMakeConstantKey("WVImageBufferGammaLevel");
  if (key == 0) return;
  const HostRef attachment = WVPixelBufferGetAttachment(pixelBuffer, key, 0);
  if (attachment == 0) return;
  const uint32_t type = WBGetTypeID(attachment);
  if (type != WBNumberGetTypeID()) return;
  double gamma = 0.0;
  WBNumberGetValue(attachment, kWBNumberType_Double, &gamma);
  if (!(gamma > 0.0)) return;
  const int32_t level = HostDoubleToFixed(gamma);
  if (level > 0) glob->sourceGammaLevel = uint32_t(level);
}

void UnlockSourceFrame(HostRef sourceFrame) {
  const HostRef pixelBuffer = DRXCompressorSourceFrameGetPixelBuffer(sourceFrame);
  if (pixelBuffer != 0) WVPixelBufferUnlock(pixelBuffer, 0);
}

namespace {

// The planes of a locked pixel buffer as the library would read them.
struct SourcePlanes {
  Plane picture, alpha;
  bool planar, argb, alphaWanted;
};

// Reads the planes' geometry; false (logged under `caller`) when the library
// cannot read them: the sizes and strides decide what may be read before
// anything is, since the library reads whole macroblocks.
bool QuerySourcePlanes(const JVTCompGlob *glob, HostRef pixelBuffer, const char *caller, SourcePlanes *s) {
  *s = {};
  s->planar = glob->encodeAlpha != 0;
  if (s->planar) {
    s->picture = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 0)),
                  WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 0), WVPixelBufferQueryPlaneWidth(pixelBuffer, 0),
                  WVPixelBufferQueryPlaneHeight(pixelBuffer, 0)};
    if (glob->alphaEncoder != nullptr)
      s->alpha = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 1)),
                  WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 1), WVPixelBufferQueryPlaneWidth(pixelBuffer, 1),
                  WVPixelBufferQueryPlaneHeight(pixelBuffer, 1)};
  } else {
    s->picture = {reinterpret_cast<const uint8_t *>(WVPixelBufferQueryBaseAddress(pixelBuffer)),
                  WVPixelBufferQueryRowBytes(pixelBuffer), WVPixelBufferQueryWidth(pixelBuffer),
                  WVPixelBufferQueryHeight(pixelBuffer)};
  }
  s->argb = WVPixelBufferQueryUnused(pixelBuffer) == kPixelFormat32ARGB;
  s->alphaWanted = s->planar && glob->alphaEncoder != nullptr;
  if (!PlaneFits(s->picture, glob, s->argb ? 4 : 2) || (s->alphaWanted && !PlaneFits(s->alpha, glob, 1)) ||
      (s->alphaWanted && !HasMacroblockPadding(pixelBuffer, s->alpha, 1))) {
    JVTCompLog("{%s} pixel buffer %ux%u (row bytes %u) does not hold the session's %dx%d picture\n", caller,
               s->picture.width, s->picture.height, s->picture.rowBytes, int(glob->width), int(glob->height));
    return false;
  }
  return true;
}

}  // namespace

int32_t CheckSourceFrame(JVTCompGlob *glob, HostRef sourceFrame) {
  if (glob == nullptr) return kComponentParamErr;
  const HostRef pixelBuffer = DRXCompressorSourceFrameGetPixelBuffer(sourceFrame);
  if (pixelBuffer == 0) return kComponentParamErr;
  WVPixelBufferLock(pixelBuffer, 0);
  SourcePlanes planes;
  const bool fits = QuerySourcePlanes(glob, pixelBuffer, "CheckSourceFrame", &planes);
  WVPixelBufferUnlock(pixelBuffer, 0);
  return fits ? 0 : kComponentParamErr;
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
  SourcePlanes planes;
  if (!QuerySourcePlanes(glob, pixelBuffer, "ReadSourceFrame", &planes)) {
    WVPixelBufferUnlock(pixelBuffer, 0);
    return kComponentParamErr;
  }
  const Plane &picture = planes.picture, &alphaPlane = planes.alpha;
  const bool planar = planes.planar, argb = planes.argb, alphaWanted = planes.alphaWanted;
  // A 32-bit source is converted into the '2vuy' picture the encoder takes,
  // through the gamma its buffer carries. Only a frame that is taken sets
  // the gamma of the frames after it.
  ReadSourceGamma(glob, pixelBuffer);
  const uint8_t *base = picture.base;
  uint32_t rowBytes = picture.rowBytes;
  if (argb) {
    base = ConvertArgbSource(glob, picture, Align16(picture.width), Align16(picture.height), &rowBytes);
    if (base == nullptr) {
      WVPixelBufferUnlock(pixelBuffer, 0);
      return kComponentMemFullErr;
    }
  } else if (planar || !HasMacroblockPadding(pixelBuffer, picture, 2)) {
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

void ConvertPlanarTo2vuy(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint32_t lumaRowBytes,
                         uint32_t chromaRowBytes, uint32_t width, uint32_t height, uint8_t *destination,
                         uint32_t destinationRowBytes) {
  if (y == nullptr || cb == nullptr || cr == nullptr || destination == nullptr) return;
  const uint32_t groups = (width + 1) / 2;
  for (uint32_t r = 0; r < height; r++) {
    const uint8_t *yRow = y + size_t(r) * lumaRowBytes;
    const uint8_t *cbRow = cb + size_t(r / 2) * chromaRowBytes, *crRow = cr + size_t(r / 2) * chromaRowBytes;
    uint8_t *out = destination + size_t(r) * destinationRowBytes;
    for (uint32_t g = 0; g < groups; g++) {
      out[4 * g] = cbRow[g];
      out[4 * g + 1] = yRow[2 * g];
      out[4 * g + 2] = crRow[g];
      out[4 * g + 3] = yRow[2 * g + 1];
    }
  }
}
