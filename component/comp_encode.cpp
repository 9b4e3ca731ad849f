// Frame encoding and emission of the compressor.
#include "component/comp_encode.h"

#include <cstring>

#include "component/comp_headers.h"
#include "component/comp_init.h"
#include "component/comp_passes.h"
#include "component/four_char_code.h"
#include "component/frame_queue.h"
#include "host/diagnostics.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "jvtlib/encoder.h"
#include "jvtlib/stream_support.h"

namespace {

constexpr uint32_t kClass_h264 = FourCC('h', '2', '6', '4');
constexpr int kMaxFlushSteps = 255;

// The buffers an encoder handle writes one coded picture and its
// information record into.
struct EncoderBuffers {
  uint8_t *bytes = nullptr;
  uint8_t *info = nullptr;
  uint32_t capacity = 0;  // bytes of `bytes`
};

int32_t TakeEncoderBuffers(JVTLibCompHandle *encoder, EncoderBuffers *buffers) {
  buffers->bytes = JVTLibCompGetOutputBuffer(encoder);
  buffers->info = JVTLibCompGetWorkBuffer(encoder);
  buffers->capacity = JVTLibCompGetOutputBufferSize(encoder);
  return buffers->bytes != nullptr && buffers->info != nullptr && buffers->capacity != 0 ? 0 : kComponentParamErr;
}

void ReadSliceMap(HostRef frameOptions, uint32_t id, uint32_t *count, uint16_t *list) {
  uint32_t used = 0;
  *count = 0;
  if (DRXFrameOptionsGetProperty(frameOptions, kClass_h264, id, 2 * kMaxNumSlicesForVenku, list, &used) == 0)
    *count = (used > 2 * kMaxNumSlicesForVenku ? 2 * kMaxNumSlicesForVenku : used) / 2;
}

// The per-frame record of a submitted frame, with the frame's options.
void FillFrameRecord(JVTCompGlob *glob, HostRef frameOptions, uint32_t forceKeyFrame, const PixelData &video,
                     FrameRateRecord *rate) {
  JVTLibCompSetDefaultFrameRate(rate);
  int32_t average = 0;
  if ((DRXCompressionSessionOptionsGetProperty(glob->sessionOptions, FourCC('i', 'c', 's', 'o'),
                                               FourCC('a', 'v', 'e', 'r'), 4, &average, nullptr) &
       0xFFFF) == 0)
    glob->targetBitsPerSec = int32_t(uint32_t(average) * 8u);
  rate->framesPerSec = 0.0f;
  if (int32_t(video.duration) <= 0 && video.frameNumber == 0)
    rate->framesPerSec = float(double(glob->expectedFrameRate) / 65536.0);
  rate->receivedSliceCount = rate->skippedSliceCount = rate->duplicateSliceCount = 0;
  if (glob->usage == 1 && forceKeyFrame == 0) {
    ReadSliceMap(frameOptions, FourCC('f', 'm', 'b', 's'), &rate->receivedSliceCount, rate->receivedSlices);
    ReadSliceMap(frameOptions, FourCC('f', 'm', 's', 's'), &rate->skippedSliceCount, rate->skippedSlices);
    ReadSliceMap(frameOptions, FourCC('f', 'm', 'd', 's'), &rate->duplicateSliceCount, rate->duplicateSlices);
  }
  uint16_t lfsz = glob->usage == 1 ? 2 : 0;
  uint32_t used = 0;
  DRXFrameOptionsGetProperty(frameOptions, kClass_h264, FourCC('l', 'f', 's', 'z'), 2, &lfsz, &used);
  rate->coreValue = lfsz;
  // The record's first word carries the bit rate.
  rate->presentationTime = uint32_t(glob->targetBitsPerSec);
  rate->forceKeyFrame = forceKeyFrame;
  rate->compressValue = 0;
}

int32_t Emit(JVTCompGlob *glob, const uint8_t *info, const uint8_t *const parts[2], const uint32_t counts[2],
             uint32_t infoSize, HostRef *emitted, const char *name) {
  if (infoSize == 0) return 0;
  int32_t time = 0;
  JVTLibCompGetEncodedFrameInfo(info, 7, &time);
  const HostRef source = FindQueuedFrameByTime(glob, time);
  if (source == 0) {
    JVTCompLog("\n{%s}error: no queued frame in buffer\n", name);
    // Without a source frame there is nothing to emit the picture for.
    return glob->queuedFrameCount == 0 ? 0 : kComponentParamErr;
  }
  int64_t stamp = 0, duration = 0;
  int32_t scale = 0;
  uint32_t status = DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(source, &stamp, &duration, &scale, nullptr);
  if (status != 0) return int32_t(status);
  DRXFrameOptionsNotifyBeforeEmit(DRXCompressorSourceFrameGetFrameOptions(source));
  uint32_t flags = 0, type = 0;
  if (SampleFlagsAndFrameType(info, &flags, &type) != 0) {
    JVTCompLog("{slice type} error  ");
    return -1;
  }
  // A picture larger than the size the session asked for gets a frame that
  // holds it rather than being cut.
  const uint64_t total = uint64_t(counts[0]) + counts[1];
  if (total > UINT32_MAX) return kComponentParamErr;
  const uint32_t capacity = total > uint32_t(glob->codedBufferSize) ? uint32_t(total) : uint32_t(glob->codedBufferSize);
  HostRef encoded = 0;
  status = DRXEncodedFrameCreateMutable(glob->session, source, capacity, &encoded);
  if (status != 0) return int32_t(status);
  auto *data = static_cast<uint8_t *>(DRXEncodedFrameGetDataAddress(encoded));
  if (data == nullptr) status = uint32_t(kComponentParamErr);
  if (status == 0) {
    HostCopyBytes(parts[0], data, counts[0]);
    if (counts[1] != 0) HostCopyBytes(parts[1], data + counts[0], counts[1]);
    status = DRXEncodedFrameSetDataSize(encoded, uint32_t(total));
  }
  if (status == 0) status = DRXEncodedFrameSetMediaSampleFlags(encoded, flags);
  if (status == 0) status = DRXEncodedFrameSetFrameType(encoded, type);
  HostRef emittedSource = source;
  if (status == 0) status = DRXCompressorSessionEmitEncodedFrame(glob->session, encoded, 1, &emittedSource);
  // The frame goes whether or not the host took it.
  DRXEncodedFrameRelease(encoded);
  if (status != 0) {
    JVTCompLog("{%s} returning err=%d\n", name, int(status));
    return int32_t(status);
  }
  // The host leaves in the variable the source frame it emitted the picture
  // for, and that frame leaves the queue. A value that names no queued frame
  // cannot be taken: the frame the picture was made for leaves instead.
  const HostRef taken = IsFrameInQueue(glob, emittedSource) ? emittedSource : source;
  RemoveFrameFromQueue(glob, taken);
  if (emitted != nullptr) *emitted = taken;
  return 0;
}

}  // namespace

int32_t SampleFlagsAndFrameType(const uint8_t *info, uint32_t *flags, uint32_t *frameType) {
  int32_t idr = 0, sync = 0, nonReference = 0, mark = 0, sliceType = 0;
  // A sample is a sync sample exactly when it holds an IDR picture.
  JVTLibCompGetEncodedFrameInfo(info, 1, &idr);
  JVTLibCompGetEncodedFrameInfo(info, 3, &sync);
  JVTLibCompGetEncodedFrameInfo(info, 4, &nonReference);
  JVTLibCompGetEncodedFrameInfo(info, 5, &mark);
  JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
  uint32_t f = idr != 0 ? 0 : (sync != 0 ? kSampleFlagNotSync | kSampleFlagPartialSync : kSampleFlagNotSync);
  if (mark != 0) f |= kSampleFlagEncoderMark;
  if (nonReference != 0) f |= kSampleFlagNonReference;
  *flags = f;
  switch (sliceType) {
    case 2: case 7: *frameType = 'I'; return 0;
    case 0: case 5: *frameType = 'P'; return 0;
    case 1: case 6: *frameType = 'B'; return 0;
    default: return -1;
  }
}

int32_t EmmitAFrame(JVTCompGlob *glob, const uint8_t *info, const uint8_t *bytes, uint32_t count, uint32_t infoSize,
                    HostRef *emitted) {
  const uint8_t *parts[2] = {bytes, nullptr};
  const uint32_t counts[2] = {count, 0};
  return Emit(glob, info, parts, counts, infoSize, emitted, "EmmitAFrame");
}

int32_t EmmitAFrameWithAlpha(JVTCompGlob *glob, const uint8_t *info, const uint8_t *videoBytes, uint32_t videoCount,
                             const uint8_t *alphaBytes, uint32_t alphaCount, uint32_t infoSize, HostRef *emitted) {
  const uint8_t *parts[2] = {videoBytes, alphaBytes};
  const uint32_t counts[2] = {videoCount, alphaCount};
  return Emit(glob, info, parts, counts, infoSize, emitted, "EmmitAFrameWithAlpha");
}

int32_t EncodeAFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t *pendingOut, HostRef *emittedOut) {
  uint32_t pending = 0;
  int32_t status = 0;
  do {
    if (glob->encoder == nullptr) {
      status = kComponentParamErr;
      break;
    }
    uint8_t passType = 0;
    status = JVTLibCompGetPassType(glob->encoder, &passType);
    if (status != 0) break;
    if (sourceFrame != 0) {
      // The output pass does not read the pixels, but it refuses the frames
      // that the passes before it refused, so that each stored picture goes
      // out with the frame it was coded from.
      if (passType == kPassTypeOutput) {
        status = CheckSourceFrame(glob, sourceFrame);
        if (status != 0) break;
      }
      // Only a frame the queue takes is counted.
      status = AddFrameToQueue(glob, sourceFrame);
      if (status != 0) break;
      glob->submittedFrameCount++;
      // The output pass holds as many frames as may come out ahead of their
      // display order before it replays the first stored picture.
      if (passType == kPassTypeOutput &&
          uint32_t(glob->submittedFrameCount) < uint32_t(glob->numberOfNonReferenceFrames) + 1u)
        break;
    }
    // Each encoder writes its pictures and their information records into
    // its own two buffers.
    EncoderBuffers out, alphaOut;
    status = TakeEncoderBuffers(glob->encoder, &out);
    if (status == 0 && glob->alphaEncoder != nullptr) status = TakeEncoderBuffers(glob->alphaEncoder, &alphaOut);
    if (status != 0) break;

    if (passType == kPassTypeOutput) {
      // The stored pictures come out in decode order, one per request; the
      // library is not asked. While a stored picture came out, more may
      // follow, so that the flush loops go on until the store runs dry
      // rather than dropping the frames whose pictures are still stored.
      uint32_t bytes = 0, infoSize = 0;
      GetPerFrameCachedData(glob->multiPassStorage, glob->passDecodeOrderIndex, out.capacity, &bytes, &infoSize,
                            out.info, out.bytes);
      glob->passDecodeOrderIndex++;
      pending = infoSize != 0 ? 1 : 0;
      status = EmmitAFrame(glob, out.info, out.bytes, bytes, infoSize, emittedOut);
      break;
    }

    PixelData video{}, alpha{};
    FrameRateRecord rate{};
    bool locked = false;
    if (sourceFrame != 0) {
      const uint32_t last = glob->numberOfFramesToEncode != 0 &&
                            glob->submittedFrameCount == glob->numberOfFramesToEncode;
      // A session that allows no temporal compression wants every frame as
      // a key frame: the frame's own options are not asked for one.
      const HostRef frameOptions = DRXCompressorSourceFrameGetFrameOptions(sourceFrame);
      uint32_t force = 0;
      if (DRXCompressionSessionOptionsAllowTemporal(glob->sessionOptions) == 0) force = 1;
      else if (DRXFrameOptionsForceKeyFrame(frameOptions) != 0) force = 1;
      if (glob->allowTemporalCompression == 0) force = 1;
      status = ReadSourceFrame(glob, last, sourceFrame, &video, &alpha);
      if (status != 0) {
        // A frame whose pixels cannot be read never reaches the encoder and
        // is not counted: the frames after it keep their indices, and the
        // last frame of the count (the host's, or the counting pass's,
        // which leaves such frames out) is still the one marked last.
        RemoveFrameFromQueue(glob, sourceFrame);
        glob->submittedFrameCount--;
        break;
      }
      locked = true;
      FillFrameRecord(glob, frameOptions, force, video, &rate);
      alpha.timeScale = video.timeScale;
    }
    uint8_t flag = 0;
    if (passType != 0 && JVTLibCompGetMultiPassFlag(glob->encoder, &flag) == 0 && flag != 0)
      glob->passDecodeOrderIndex = int32_t(JVTLibCompGetNextFrameIndex(glob->encoder));
    // Passes that may keep a picture of the pass before have it ready; the
    // library writes nothing for a picture it passes over.
    uint32_t keptBytes = 0, keptInfoSize = 0;
    if (passType == 2 || passType == 10 || passType == 11 || passType == 20)
      GetPerFrameCachedData(glob->multiPassStorage, glob->passDecodeOrderIndex, out.capacity, &keptBytes,
                            &keptInfoSize, out.info, out.bytes);
    uint32_t bytes = out.capacity, infoSize = 0, skipped = 0, further = 0;
    status = JVTLibCompEncodeFrame(glob->encoder, sourceFrame ? &rate : nullptr, sourceFrame ? &video : nullptr,
                                   JVTLibCompressedDataFormat(glob->compressedDataFormat), &bytes, out.bytes,
                                   &infoSize, out.info, &skipped, &pending, &further, 0);
    uint32_t alphaBytes = alphaOut.capacity, alphaInfoSize = 0, alphaPending = 0;
    if (status == 0 && glob->alphaEncoder != nullptr)
      status = JVTLibCompEncodeFrame(glob->alphaEncoder, sourceFrame ? &rate : nullptr,
                                     sourceFrame ? &alpha : nullptr,
                                     JVTLibCompressedDataFormat(glob->compressedDataFormat), &alphaBytes,
                                     alphaOut.bytes, &alphaInfoSize, alphaOut.info, &skipped, &alphaPending,
                                     &further, 1);
    // The encoder has taken the pixels in: the buffer is unlocked whatever
    // becomes of the frame afterwards.
    if (locked) UnlockSourceFrame(sourceFrame);
    if (status != 0) {
      JVTCompLog("{EncodeAFrame} JVTLibCompEncodeFrame failed (%d)\n", int(status));
      break;
    }
    if (skipped != 0 && infoSize == 0) {
      bytes = keptBytes;
      infoSize = keptInfoSize;
    }
    if (infoSize == 0 && skipped == 0) break;
    if (passType == 0) {
      if (glob->alphaEncoder != nullptr)
        status = EmmitAFrameWithAlpha(glob, out.info, out.bytes, bytes, alphaOut.bytes, alphaBytes, infoSize,
                                      emittedOut);
      else
        status = EmmitAFrame(glob, out.info, out.bytes, bytes, infoSize, emittedOut);
      break;
    }
    // An analysing pass keeps its pictures with the host for the passes
    // after it; a picture passed over without a stored one has nothing to
    // keep and its request fails in ReleaseAFrame.
    if (infoSize != 0)
      StoreFramePassData(glob->multiPassStorage, glob->passDecodeOrderIndex, bytes, out.bytes, infoSize, out.info);
    flag = 0;
    JVTLibCompGetMultiPassFlag(glob->encoder, &flag);
    if (flag == 0) glob->passDecodeOrderIndex++;
    status = ReleaseAFrame(glob, out.info, infoSize, emittedOut);
  } while (false);
  if (pendingOut != nullptr) *pendingOut = pending;
  if (status != 0) JVTCompLog("{EncodeAFrame} returned err=%d\n", int(status));
  return status;
}

int32_t JVTCompEncodeFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t) {
  if (glob == nullptr || sourceFrame == 0) return kComponentParamErr;
  if (glob->countingPass != 0) {
    // The count is of the frames the passes after it will code, so that
    // their last one is marked last: a frame they will refuse for its
    // pixels is refused here too, and not counted.
    const int32_t status = CheckSourceFrame(glob, sourceFrame);
    if (status != 0) return int16_t(status);
    glob->numberOfFramesToEncode++;
    return 0;
  }
  if (glob->encoder == nullptr) {
    JVTCompLog("{JVTCompEncodeFrame} Calling InitEncoder() ...\n\n");
    const int32_t status = InitEncoder(glob);
    if (status != 0) return int16_t(status);
    if (glob->multiPass == 0 && NeedsComplexityLevelUUID(uint32_t(glob->width), uint32_t(glob->height), glob->usage))
      WriteComplexityLevelUUID(1, glob->imageDescription);
  }
  return int16_t(EncodeAFrame(glob, sourceFrame, nullptr, nullptr));
}

int32_t JVTCompCompleteFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t) {
  if (glob == nullptr) return kComponentParamErr;
  if (glob->countingPass != 0) return 0;
  if (!IsFrameInQueue(glob, sourceFrame)) {
    JVTCompLog("{JVTCompCompleteFrame} requested frame not in queue\n");
    return 0;
  }
  uint32_t pending = 1;
  HostRef emitted = 0;
  int32_t status = 0;
  for (int trips = 0; pending == 1 && trips < kMaxFlushSteps && emitted != sourceFrame; trips++) {
    status = EncodeAFrame(glob, 0, &pending, &emitted);
    if (status != 0) {
      JVTCompLog("{JVTCompCompleteFrame} error in EncodeAFrame() ...\n");
      break;
    }
  }
  if (IsFrameInQueue(glob, sourceFrame)) {
    JVTCompLog("{JVTCompCompleteFrame} dropping frame  %ld \n", long(sourceFrame));
    DRXCompressorSessionDropFrame(glob->session, sourceFrame);
    RemoveFrameFromQueue(glob, sourceFrame);
  }
  return int16_t(status);
}
