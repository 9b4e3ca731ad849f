// The library's encoder handle: creation from a parameter record, the
// parameter-set units, frame submission and the coded output.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "codec/api/enc_handle.h"
#include "codec/api/frame_options.h"
#include "codec/config/profile_level.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/rate_control_glue.h"
#include "codec/encoder/picture_driver.h"
#include "codec/ratecontrol/precompressor.h"
#include "codec/syntax/nal_units.h"
#include "jvtlib/encoder.h"

namespace {

constexpr uint32_t kPixFormat2vuy = 0x32767579;  // '2vuy'
constexpr uint32_t kUnitScratchBytes = 4096;

int Fail(const char *function, const char *condition, int status) {
  DebugFprintf(stderr, "{%s} ERROR: %s, will bail ... \n", function, condition);
  return status;
}

// Writes a unit that a core writer produced into scratch: raw (mode 1) or
// with a start code and emulation prevention (mode 0).
int OutputUnit(const uint8_t *unit, uint32_t unitBytes, int32_t mode, uint32_t *size, uint8_t *destination) {
  if (mode == 1) {
    if (unitBytes > *size) return kParamErr;
    std::memcpy(destination, unit, unitBytes);
    *size = unitBytes;
    return kNoErr;
  }
  const int32_t n = WriteNALUWithStartCode(unit, unitBytes, destination, *size);
  if (n < 0) return kParamErr;
  *size = uint32_t(n);
  return kNoErr;
}

void PutU16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
void PutU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t GetU16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t GetU32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The 64-byte information record, little-endian at the offsets the
// selectors read.
void SerializeInfo(const EncodedFrameInfo &i, uint8_t *out) {
  std::memset(out, 0, kJVTLibCompFrameInfoBytes);
  out[0] = i.flags;
  out[1] = i.sliceType;
  out[2] = i.isIdr;
  out[3] = i.descriptorByte;
  out[4] = i.syncSample;
  out[5] = i.isReference;
  out[6] = i.nonIdrReference;
  out[7] = uint8_t(i.averageQp);
  out[8] = uint8_t(i.pictureQp);
  PutU16(out + 10, i.textureValue);
  PutU16(out + 12, i.motionValue0);
  PutU16(out + 14, i.motionValue1);
  PutU32(out + 16, i.duration);
  PutU32(out + 20, i.elapsedTime);
  PutU32(out + 24, i.bits);
  PutU32(out + 28, uint32_t(i.poc));
  PutU32(out + 32, i.frameIndex);
  std::memcpy(out + 40, &i.frameRate, 4);
  PutU32(out + 44, i.presentationTime);
  PutU16(out + 56, i.percentSkipped);
  PutU16(out + 58, i.percentIntra);
}

// Every chroma sample of the picture's rows set to 128, clipped to the
// frame's chroma plane.
void SetChromaGrey(FramePixels *fp, uint32_t rows, uint32_t width) {
  const uint32_t chromaRows = std::min<uint32_t>(rows / 2, fp->uvHeightZ);
  const uint32_t bytes = std::min<uint32_t>(width, fp->uvWidthZ);
  for (uint32_t r = 0; r < chromaRows; ++r) std::memset(fp->uvOrigin + intptr_t(r) * fp->uvRowBytes, 128, bytes);
}

// The alpha handle's intake: an 8-bit plane of `width` bytes a row and
// `height` rows goes into the luma plane; no pixel format is required.
int ConvertAlphaPlane(Frame *frame, const PixelData *pd) {
  FramePixels &fp = frame->pixels;
  const uint32_t width = std::min<uint32_t>(pd->width, fp.yWidthZ);
  if (!pd->base || pd->height == 0 || width == 0 || pd->rowBytes < int32_t(width))
    return Fail("SetFramePixelData", "empty or inconsistent alpha plane record", -1);
  const LumaPlaneBuffer plane{pd->base, pd->rowBytes, int32_t(width),
                              int32_t(std::min<uint32_t>(pd->height, fp.yHeightZ))};
  CopyLumaPlaneIn(&fp, &plane, fp.yRowBytes);
  FramePixelsFillMargins(&fp);
  return kNoErr;
}

// greyChroma: the record's chroma-grey switch, or a handle that codes its
// pictures with chroma 128 (alphaOrMonoEncode 2).
int ConvertPixels(Frame *frame, const PixelData *pd, bool alphaPlane, bool greyChroma) {
  if (alphaPlane) {
    const int status = ConvertAlphaPlane(frame, pd);
    if (status != kNoErr) return status;
    if (greyChroma) SetChromaGrey(&frame->pixels, pd->height, pd->width);
    return kNoErr;
  }
  if (!pd->base || pd->rows == 0 || pd->width == 0) return Fail("SetFramePixelData", "empty pixel record", -1);
  if (pd->planarSwitch) {
    FramePixelsFromPlanar420(&frame->pixels, pd->base, pd->rowBytes, int32_t(pd->rows), int32_t(pd->width));
  } else {
    if (pd->pixFormat != kPixFormat2vuy)
      return Fail("SetFramePixelData", "'2vuy' != pixelDataPtr->pixFormat", -1);
    FramePixelsFrom2vuy(&frame->pixels, pd->base, pd->rowBytes, int32_t(pd->rows), int32_t(pd->width));
  }
  FramePixelsFillMargins(&frame->pixels);
  if (greyChroma) SetChromaGrey(&frame->pixels, pd->rows, pd->width);
  return kNoErr;
}

// A handle codes auxiliary (alpha) pictures exactly when its record asks
// for alpha coding: monochrome pictures in a stream whose parameter sets
// declare chroma must never go out as primary pictures, nor pictures with
// chroma as auxiliary ones.
int CheckAlphaCall(const JVTLibCompHandle *handle, uint32_t isAlpha) {
  const bool alphaHandle = handle->params.alphaOrMonoEncode == 1;
  if (alphaHandle != (isAlpha != 0))
    return Fail("JVTLibCompEncodeFrame", alphaHandle ? "an alpha handle called for video" : "a video handle called for alpha",
                kParamErr);
  return kNoErr;
}

}  // namespace

int JVTLibCompCreatePrecompressor(JVTLibCompHandle *handle) {
  if (!handle || !handle->encoderCore) return kParamErr;
  EncoderCore *core = handle->encoderCore;
  jvtLibParams *params = &handle->params;
  // Every frame in flight comes from the core's pool: the window (a group,
  // the look-ahead and the extra look-behind), a group waiting in frame
  // ordering, the reference pictures, the picture being coded and one
  // waiting for its successor's analysis, and the pipe. The pipe depth
  // changes nothing in the output, so a pipe too deep for the pool is made
  // shallower; a window too large for it is refused.
  const uint32_t group = PrecompGroupSize(params);
  const uint32_t held = 2 * group + params->precompLookAhead + params->precompExtraLookBehind +
                        uint32_t(core->sps.num_ref_frames > 0 ? core->sps.num_ref_frames : 0) + 2;
  if (held >= kFramePoolMaxFrames)
    return Fail("JVTLibCompCreatePrecompressor", "the frame window needs more frames than the pool holds", kParamErr);
  if (PrecompPipeDepth(handle->threadCount, params->precompPipeDepth) > kFramePoolMaxFrames - held)
    params->precompPipeDepth = uint8_t(kFramePoolMaxFrames - held);
  if (!handle->readyFrames) {
    // One hand-out (a group, and a frame about to fall off the window) and
    // the newest frame, which may still wait for its successor's analysis.
    handle->readyCapacity = PrecompGroupSize(params) + 2;
    handle->readyFrames = static_cast<Frame **>(JvtCalloc(handle->readyCapacity, sizeof(Frame *)));
    if (!handle->readyFrames) return kMemFullErr;
  }
  handle->readyCount = 0;
  handle->waitForSuccessor = params->precompLookAhead == 0 && (params->precompMotion > 0 || params->useFasterSP);
  if (core->framePool.numFrames == 0 || !core->framePool.allFrames[0]) return kParamErr;
  return PrecompressorNew(handle->threadCount, params, &handle->precompressor, core->threadPool,
                          &core->framePool.allFrames[0]->pixels);
}

void JVTLibCompDisposePrecompressor(JVTLibCompHandle *handle) {
  if (!handle) return;
  PrecompressorDispose(handle->precompressor);
  handle->precompressor = nullptr;
  handle->readyCount = 0;
}

namespace {

// Passes the ready frames on to frame ordering, oldest first; with
// waitForSuccessor each only once the frame after it has left the pipe (and
// so has been analysed against it), or at the end of the input.
int OrderReadyFrames(JVTLibCompHandle *handle, bool inputEnded) {
  const Precompressor *pre = handle->precompressor;
  const uint32_t analysed = handle->framesSubmitted - (pre->pipe ? pre->pipe->inFlight() : 0);
  uint32_t n = 0;
  int status = kNoErr;
  while (n < handle->readyCount && status == kNoErr) {
    Frame *f = handle->readyFrames[n];
    if (handle->waitForSuccessor && !inputEnded && uint64_t(f->displayIndex) + 1 >= analysed) break;
    status = CompAddFrameForOrdering(handle->encoderCore, f);
    ++n;
  }
  for (uint32_t k = n; k < handle->readyCount; ++k) handle->readyFrames[k - n] = handle->readyFrames[k];
  handle->readyCount -= n;
  return status;
}

}  // namespace

int EncoderThreadCount(const jvtLibParams *params) {
  if (params->numberOfThreads != 0) return params->numberOfThreads;
  const int processors = GetNumberOfProcessors();
  return (params->interDecision == 1 || params->intraDecision == 1 || params->intraDecision == 2) ? processors
                                                                                                  : processors + 1;
}

int CreateEncoderCore(JVTLibCompHandle *h) {
  const int threads = EncoderThreadCount(&h->params);
  h->threadCount = uint32_t(threads < 1 ? 1 : threads);
  int status = CompNew(&h->params, &h->encoderCore, threads);
  if (status != kNoErr) return status;
  NaluPositionList::Free(&h->output.nalus);
  NaluPositionList::Init(&h->output.nalus);
  status = NaluPositionList::Reserve(&h->output.nalus, int32_t(h->encoderCore->numSlices));
  if (status != kNoErr) return status;
  h->framesSubmitted = 0;
  status = JVTLibCompCreatePrecompressor(h);
  if (status != kNoErr) return status;
  // Every unit with its start code and emulation prevention, and the
  // buffering-period SEI.
  h->outputBufferSize = MaxNALUWrittenSize(h->encoderCore->pictureCapacity) + 16 * h->encoderCore->numSlices +
                        kUnitScratchBytes;
  return kNoErr;
}

int JVTLibCompNew(int32_t numberOfFrames, jvtLibParams *params, JVTLibCompHandle **outHandle) {
  if (!outHandle) return kParamErr;
  *outHandle = nullptr;
  if (!params) return kParamErr;
  DetectSimdLevel();
  if (params->useFasterSP && SimdLevel == 0) params->useFasterSP = 0;
  JVTLibCompDetermineProfileAndLevel(params, &params->profileLevel);
  int changed = 0;
  ValidateEncOptionsBasedOnProfileAndLevel(&params->profileLevel, params, &changed);
  JVTLibCompHandle *h = static_cast<JVTLibCompHandle *>(AlignedCalloc16(sizeof(JVTLibCompHandle)));
  if (!h) return kMemFullErr;
  *outHandle = h;
  // Dyadic hierarchical B: layers L give groups of 2^(L - 1) pictures (the
  // parser sets the B count); more than 5 layers would hold more pictures
  // than the frame window can, and are refused.
  if (params->dhbfLayers > 5) return kParamErr;
  if (numberOfFrames > 0) params->numberOfFramesToEncode = numberOfFrames;
  std::memcpy(&h->params, params, sizeof(jvtLibParams));
  std::memcpy(&h->savedParams, params, sizeof(jvtLibParams));
  int status = CreateEncoderCore(h);
  if (status != kNoErr) return status;
  if (params->maxPasses > 0) {
    const int32_t frames = numberOfFrames > 0 ? numberOfFrames : params->numberOfFramesToEncode;
    status = MultiPassCompNew(frames > 0 ? uint32_t(frames) : 0, &h->params, &h->multiPass);
    if (status != kNoErr) return status;
    RcTakeControllerModels(h->encoderCore, h->multiPass->cpbPtr, h->multiPass->dpbPtr);
  }
  return kNoErr;
}

void JVTLibCompDispose(JVTLibCompHandle *handle) {
  if (!handle) return;
  NaluPositionList::Free(&handle->output.nalus);
  JVTLibCompDisposePrecompressor(handle);
  JvtFree(handle->readyFrames);
  if (handle->multiPass) RcReleaseControllerModels(handle->encoderCore);
  MultiPassCompDispose(&handle->multiPass);
  CompDispose(handle->encoderCore);
  AlignedFree16(handle);
}

uint32_t JVTLibCompGetOutputBufferSize(const JVTLibCompHandle *handle) { return handle ? handle->outputBufferSize : 0; }

int JVTLibCompWriteSPS(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination) {
  if (!handle || !handle->encoderCore || !size || !destination) return kParamErr;
  if (mode != 0 && mode != 1) return -1;
  uint8_t unit[kUnitScratchBytes];
  uint32_t bytes = sizeof(unit);
  EncoderCore *core = handle->encoderCore;
  core->sps.frame_mbs_only_flag = handle->params.fieldEncode ? 0 : 1;
  const int status = CompWriteSPS(core, unit, &bytes);
  if (status != kNoErr) return status;
  return OutputUnit(unit, bytes, mode, size, destination);
}

int JVTLibCompWriteSPSAndExtension(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination,
                                   uint32_t *extensionSize, uint8_t *extensionDestination) {
  if (!handle || !handle->encoderCore || !size || !destination || !extensionSize || !extensionDestination)
    return kParamErr;
  if (mode != 0 && mode != 1) return -1;
  EncoderCore *core = handle->encoderCore;
  core->sps.aux_format_idc = 1;
  core->sps.bit_depth_aux_minus8 = 0;
  core->sps.alpha_incr_flag = 0;
  core->sps.alpha_opaque_value = 255;
  core->sps.alpha_transparent_value = 0;
  core->sps.additional_extension_flag = 0;
  uint8_t unit[kUnitScratchBytes], ext[kUnitScratchBytes];
  uint32_t bytes = sizeof(unit), extBytes = sizeof(ext);
  const int status = CompWriteSPSAndExtension(core, unit, &bytes, ext, &extBytes);
  if (status != kNoErr) return status;
  const int s = OutputUnit(unit, bytes, mode, size, destination);
  if (s != kNoErr) return s;
  return OutputUnit(ext, extBytes, mode, extensionSize, extensionDestination);
}

int JVTLibCompWriteParamSetNALU(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination) {
  if (!handle || !handle->encoderCore || !size || !destination) return kParamErr;
  if (mode == 5) mode = 0;
  if (mode != 0 && mode != 1) return -1;
  uint8_t unit[kUnitScratchBytes];
  uint32_t bytes = sizeof(unit);
  const int status = CompWritePPS(handle->encoderCore, unit, &bytes);
  if (status != kNoErr) return status;
  return OutputUnit(unit, bytes, mode, size, destination);
}

int JVTLibCompEncodeFrame(JVTLibCompHandle *handle, const FrameRateRecord *frameOptions, const PixelData *pixelData,
                          JVTLibCompressedDataFormat format, uint32_t *outBytes, uint8_t *outputBuffer,
                          uint32_t *outInfoSize, uint8_t *outInfo, uint32_t *outSkipped, uint32_t *outPending,
                          uint32_t *outIdr, uint32_t isAlpha) {
  if (!handle || !handle->encoderCore || !outBytes) return kParamErr;
  const uint32_t capacity = *outBytes;
  *outBytes = 0;
  if (outInfoSize) *outInfoSize = 0;
  if (outSkipped) *outSkipped = 0;
  EncoderCore *core = handle->encoderCore;
  Precompressor *pre = handle->precompressor;
  if (!pre) return kParamErr;
  if (const int s = CheckAlphaCall(handle, isAlpha); s != kNoErr) return s;
  // The frame's options are taken before the frame: a record the core
  // refuses leaves nothing of the frame in the pipeline.
  const int optionStatus = TakeFrameOptions(frameOptions, core);
  if (optionStatus != kNoErr) return optionStatus;
  Frame *frame = nullptr;
  if (pixelData) {
    frame = FramePoolGetFreeFrame(&core->framePool, 0);
    if (!frame) return 1;
    int status = ConvertPixels(frame, pixelData, isAlpha != 0,
                               pixelData->chromaGrey != 0 || handle->params.alphaOrMonoEncode == 2);
    if (status != kNoErr) return status;
    frame->encoderWord0 = pixelData->duration;
    frame->encoderWord1 = pixelData->elapsedTime;
    frame->pictureId = pixelData->frameNumber;
    frame->displayIndex = handle->framesSubmitted;
    frame->sourceFrameRate = frameOptions ? frameOptions->framesPerSec : handle->params.framesPerSec;
    frame->sourceBitRate = handle->params.targetBitsPerSec;
    // The caller's request (an IDR picture, a reference picture); a frame
    // the caller must have as a key frame is an IDR picture.
    frame->forcedIdrRequest = frame->referenceRequest = uint8_t(pixelData->requestByte);
    if (IsKeyFrameRequested(frameOptions)) frame->forcedIdrRequest = 1;
    frame->encoderByte1 = 0;
    frame->isFieldPicture = 0;
    frame->fieldCoding = 0;
    frame->isLongTerm = 0;
    frame->distanceToIdr = 0;
    frame->planeSimilarity = 0.0f;
    frame->frameMotionCost = 0;
    handle->framesSubmitted += 1;
  }
  uint32_t handedOut = 0;
  int status = pre->PushFrame(handle->multiPass, &handle->params, frame, handle->readyFrames + handle->readyCount,
                              handle->readyCapacity - handle->readyCount, &handedOut);
  if (status != kNoErr) return status;
  handle->readyCount += handedOut;
  if (frame) {
    // An alpha picture keeps the type and marking that frame ordering gives
    // it, so that its frame_num and POC are its primary picture's; it is
    // coded as an I picture when its turn comes (CompressFrame's alpha flag).
    if (outIdr && !isAlpha && frame->isIdr) *outIdr = 1;
  }
  status = OrderReadyFrames(handle, frame == nullptr);
  if (status != kNoErr) return status;
  int outcome = kCompressNoPicture;
  status = CompressFrame(core, MultipassTableOf(handle), &handle->output, MultipassIsNotInitialPass(handle),
                         frameOptions ? frameOptions->compressValue : 0,
                         handle->params.precompOnly != 0, handle->params.allowSkipEncoding != 0, &outcome,
                         isAlpha != 0);
  if (status == kNoErr && outcome == kCompressCoded && handle->output.coded) {
    const EncodedFrameInfo &info = handle->output.info;
    uint32_t at = 0;
    // An auxiliary picture follows its primary picture's slices in the
    // access unit, where no SEI may stand: the alpha handle writes none.
    if (info.isIdr && handle->params.option92Flag && !isAlpha) {
      uint8_t unit[kUnitScratchBytes];
      uint32_t bytes = sizeof(unit);
      const double rate = handle->params.targetBitsPerSec ? double(handle->params.targetBitsPerSec) : 0.0;
      const int32_t delay = rate > 0 ? int32_t(std::floor(double(handle->params.profileLevel.levelMaxCpbBits) *
                                                               90000.0 / rate + 0.5))
                                     : 90000;
      status = CompWriteBufferingPeriodSEI(core, unit, &bytes, delay, 0);
      if (status == kNoErr) {
        const int32_t n = WriteNALU(outputBuffer + at, capacity - at, unit, bytes, format);
        if (n < 0) status = kParamErr;
        else at += uint32_t(n);
      }
    }
    if (status == kNoErr) {
      int32_t written = 0;
      if (!outputBuffer || JVTLibCompWriteEncodedNALUs(&handle->output.nalus, format, &written, outputBuffer + at,
                                                       capacity - at) != 0)
        status = kParamErr;
      else
        at += uint32_t(written);
    }
    if (status == kNoErr) {
      *outBytes = at;
      if (outInfo) {
        SerializeInfo(info, outInfo);
        if (outInfoSize) *outInfoSize = kJVTLibCompFrameInfoBytes;
      }
    }
  }
  status = MultipassRecordFrame(handle, status, outcome, outSkipped);
  if (outPending) {
    const BufMgt &b = core->bufMgt;
    *outPending = (pre->HeldFrames() > 0 || handle->readyCount > 0 || GopHasUndisplayedFrame(b.inputGop) ||
                   GopHasUndisplayedFrame(b.outputGop))
                      ? 1
                      : 0;
  }
  return status;
}

int JVTLibCompGetEncodedFrameInfo(const uint8_t *info, int32_t selector, int32_t *out) {
  if (!info || !out) return kParamErr;
  switch (selector) {
    case 0: *out = int32_t(GetU32(info + 28)); return kNoErr;
    case 1: *out = info[2]; return kNoErr;
    case 2: *out = info[3]; return kNoErr;
    case 3: *out = info[4]; return kNoErr;
    case 4: *out = info[5] == 0 ? 1 : 0; return kNoErr;
    case 5: *out = info[6]; return kNoErr;
    case 6: *out = int32_t(GetU32(info + 16)); return kNoErr;
    case 7: *out = int32_t(GetU32(info + 20)); return kNoErr;
    case 8: *out = int32_t(GetU32(info + 24)); return kNoErr;
    case 9: *out = int8_t(info[7]); return kNoErr;
    case 10: *out = int8_t(info[8]); return kNoErr;
    case 11: *out = GetU16(info + 10); return kNoErr;
    case 12: *out = int32_t(GetU32(info + 32)); return kNoErr;
    case 14: *out = info[0]; return kNoErr;
    case 15: *out = info[1]; return kNoErr;
    default: return kParamErr;
  }
}

int JVTLibCompGetPsnr(const JVTLibCompHandle *handle, double last[3], double average[3]) {
  if (!handle || !handle->encoderCore || !last || !average) return kParamErr;
  const EncoderCore *core = handle->encoderCore;
  if (!core->calPSNR || core->picturesCoded == 0) return kParamErr;
  last[0] = core->lastPsnr.y;
  last[1] = core->lastPsnr.cb;
  last[2] = core->lastPsnr.cr;
  const double n = double(core->picturesCoded);
  average[0] = core->statistics.sumPsnrY / n;
  average[1] = core->statistics.sumPsnrCb / n;
  average[2] = core->statistics.sumPsnrCr / n;
  return kNoErr;
}
