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
#include "codec/syntax/complexity_sei.h"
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
int ConvertAlphaPlane(FramePixels &fp, const PixelData *pd) {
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
int ConvertPixels(FramePixels *fp, const PixelData *pd, bool alphaPlane, bool greyChroma) {
  if (alphaPlane) {
    const int status = ConvertAlphaPlane(*fp, pd);
    if (status != kNoErr) return status;
    if (greyChroma) SetChromaGrey(fp, pd->height, pd->width);
    return kNoErr;
  }
  if (!pd->base || pd->rows == 0 || pd->width == 0) return Fail("SetFramePixelData", "empty pixel record", -1);
  if (pd->planarSwitch) {
    FramePixelsFromPlanar420(fp, pd->base, pd->rowBytes, int32_t(pd->rows), int32_t(pd->width));
  } else {
    if (pd->pixFormat != kPixFormat2vuy)
      return Fail("SetFramePixelData", "'2vuy' != pixelDataPtr->pixFormat", -1);
    FramePixelsFrom2vuy(fp, pd->base, pd->rowBytes, int32_t(pd->rows), int32_t(pd->width));
  }
  FramePixelsFillMargins(fp);
  if (greyChroma) SetChromaGrey(fp, pd->rows, pd->width);
  return kNoErr;
}

// The rows of one parity of a frame's planes (0 top, 1 bottom), as a
// picture of half the height.
FramePixels FieldRows(const FramePixels &fp, uint32_t parity) {
  FramePixels v = fp;
  v.yOrigin += intptr_t(parity) * fp.yRowBytes;
  v.uvOrigin += intptr_t(parity) * fp.uvRowBytes;
  v.yRowBytes *= 2;
  v.uvRowBytes *= 2;
  v.yHeight /= 2;
  v.yHeightZ /= 2;
  v.uvHeight /= 2;
  v.uvHeightZ /= 2;
  return v;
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

// The buffer model that the stream's HRD and buffering periods describe: the
// encoder core's coded-picture buffer (the multipass controller's or the
// single-pass rate control's), when it has a rate and a size.
const CPB *StreamCpb(const JVTLibCompHandle *handle) {
  const CPB *cpb = handle->encoderCore ? handle->encoderCore->rateControl.cpb : nullptr;
  if (!cpb || cpb->maxInputBitRate_ == 0 || cpb->cpbSizeInBits_ == 0 || cpb->cpbSizeInTicks_ <= 0) return nullptr;
  return cpb;
}

// The buffering-period SEI in front of an IDR picture. With a buffer model
// and a picture rate the delay is the model's for the picture (delayFromModel,
// taken before the picture entered the model); without one only the
// stream's first picture gets one, with the delay of the level's buffer at
// the target rate. *bytes holds the room on entry and the bytes written on
// return (0 when no SEI is due).
int PutBufferingPeriod(JVTLibCompHandle *handle, const EncodedFrameInfo &info, int32_t delayFromModel,
                       JVTLibCompressedDataFormat format, uint8_t *destination, uint32_t *bytes) {
  jvtLibParams &p = handle->params;
  int32_t delay;
  if (StreamCpb(handle) && info.frameRate > 0) {
    delay = delayFromModel;
  } else if (info.frameIndex == 0) {
    p.cpbSizeInSecOfPlaybackTime = 0;
    delay = p.targetBitsPerSec
                ? int32_t(std::min(std::floor(double(p.profileLevel.levelMaxCpbBits) * 90000.0 / p.targetBitsPerSec + 0.5),
                                   2147483647.0))
                : 90000;
  } else {
    *bytes = 0;
    return kNoErr;
  }
  return JVTLibCompWriteBufferingPeriodSEI(handle, format, delay, destination, bytes);
}

// The complexity-level tag of every picture, when a post-processing switch
// (or -forcePerFrameTagFlag) asks for it: the bytes written, or -1.
int32_t PutComplexityTag(const jvtLibParams &p, JVTLibCompressedDataFormat format, uint8_t *destination,
                         uint32_t room) {
  if (!p.forcePerFrameTagFlag && !p.deblockPostProcessOn && !p.ditherPostProcessOn) return 0;
  if (room < uint32_t(kComplexityLevelSEIMaxBytes)) return -1;
  const int n = PutComplexityLevelSEIFromFlags(destination, format, p.deblockPostProcessOn, p.ditherPostProcessOn);
  return n > 0 ? n : -1;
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

namespace {

// The handle's output buffer takes one coded picture of the encoder core it
// now has, and at least width x height x 3 bytes: a core that needs more
// than the buffer holds (a pass with other options) gets a larger one.
int ReserveOutputBuffer(JVTLibCompHandle *h) {
  const uint64_t pictureBytes = uint64_t(uint32_t(h->params.width)) * uint32_t(h->params.height) * 3;
  const uint64_t need = std::max<uint64_t>(pictureBytes, h->outputBufferSize);
  if (need > UINT32_MAX) return kMemFullErr;
  if (h->outputBuffer && h->outputBufferCapacity >= need) return kNoErr;
  AlignedFree16(h->outputBuffer);
  h->outputBuffer = static_cast<uint8_t *>(AlignedCalloc16(size_t(need)));
  h->outputBufferCapacity = h->outputBuffer ? uint32_t(need) : 0;
  return h->outputBuffer ? kNoErr : kMemFullErr;
}

}  // namespace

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
  h->pendingField = nullptr;
  status = JVTLibCompCreatePrecompressor(h);
  if (status != kNoErr) return status;
  // Every unit with its start code and emulation prevention, and the
  // buffering-period SEI.
  h->outputBufferSize = MaxNALUWrittenSize(h->encoderCore->pictureCapacity) + 16 * h->encoderCore->numSlices +
                        kUnitScratchBytes;
  return ReserveOutputBuffer(h);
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
  // Deblocking at output takes the place of the loop filter: decoders that
  // follow the tag take only unfiltered slices.
  if (params->deblockPostProcessOn && params->lfd != 1) {
    DebugPrintf("{JVTLibCompNew} deblocking at output: the loop filter is turned off\n");
    params->lfd = 1;
  }
  JVTLibCompHandle *h = static_cast<JVTLibCompHandle *>(AlignedCalloc16(sizeof(JVTLibCompHandle)));
  if (!h) return kMemFullErr;
  *outHandle = h;
  // Dyadic hierarchical B: layers L give groups of 2^(L - 1) pictures (the
  // parser sets the B count); more than 5 layers would hold more pictures
  // than the frame window can, and are refused.
  if (params->dhbfLayers > kMaxDhbfLayers) {
    DebugPrintf("{JVTLibCompNew} ERROR: dhbfLayers %d > %d, will bail ...\n", params->dhbfLayers, kMaxDhbfLayers);
    return kParamErr;
  }
  if (numberOfFrames > 0) params->numberOfFramesToEncode = numberOfFrames;
  std::memcpy(&h->params, params, sizeof(jvtLibParams));
  std::memcpy(&h->savedParams, params, sizeof(jvtLibParams));
  int status = CreateEncoderCore(h);
  if (status != kNoErr) {
    DebugPrintf("{JVTLibCompNew} ERROR: the encoder core or its precompressor failed (err=%d), will bail ...\n",
                status);
    return status;
  }
  if (params->maxPasses > 0) {
    const int32_t frames = numberOfFrames > 0 ? numberOfFrames : params->numberOfFramesToEncode;
    status = MultiPassCompNew(frames > 0 ? uint32_t(frames) : 0, &h->params, &h->multiPass);
    if (status != kNoErr) {
      DebugPrintf("{JVTLibCompNew} ERROR: the multipass controller failed (err=%d), will bail ...\n", status);
      return status;
    }
    RcTakeControllerModels(h->encoderCore, h->multiPass->cpbPtr, h->multiPass->dpbPtr);
  }
  h->workBufferCapacity = kJVTLibCompFrameInfoBytes;
  h->workBuffer = static_cast<uint8_t *>(AlignedCalloc16(h->workBufferCapacity));
  if (!h->workBuffer) return kMemFullErr;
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
  AlignedFree16(handle->outputBuffer);
  AlignedFree16(handle->workBuffer);
  AlignedFree16(handle);
}

uint32_t JVTLibCompGetOutputBufferSize(const JVTLibCompHandle *handle) { return handle ? handle->outputBufferSize : 0; }

uint8_t *JVTLibCompGetOutputBuffer(JVTLibCompHandle *handle) { return handle ? handle->outputBuffer : nullptr; }

uint8_t *JVTLibCompGetWorkBuffer(JVTLibCompHandle *handle) { return handle ? handle->workBuffer : nullptr; }

int JVTLibCompLookupFrameTime(const JVTLibCompHandle *handle, const int64_t *time, int64_t *out) {
  if (!handle || !handle->multiPass || !time || !out) return kErrBadInput;
  const MultiPassComp &mpc = *handle->multiPass;
  const MultipassFrameCache &cache = mpc.frameCache;
  const uint32_t n = cache.enabled && cache.records ? std::min(cache.count, cache.capacity) : 0;
  const auto timeOf = [&cache](uint32_t i, int64_t *t) {
    const uint32_t *r = cache.records[i];
    if (!r) return false;
    *t = int64_t(uint64_t(uint32_t(r[kFrameRecordTimeHighWord])) << 32 | r[kFrameRecordTimeLowWord]);
    return true;
  };
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    int64_t t;
    if (!timeOf(mid, &t)) return kErrBadInput;
    if (t == *time) {
      // The first entry from here on that the coming pass codes.
      for (uint32_t i = mid; i < n; ++i) {
        const uint32_t *r = cache.records[i];
        if (r && mpc.frameTable.GetSkipEncoding(r[kFrameRecordDisplayIndexWord])) continue;
        if (!timeOf(i, out)) break;
        return kNoErr;
      }
      *out = -1;
      return kNoErr;
    }
    if (t < *time) lo = mid + 1;
    else hi = mid;
  }
  return kErrBadInput;
}

namespace {

// The SPS as the stream now stands: profile, level and constraint flags of
// the working record (which a pass may have raised), the frame structure,
// and an HRD that describes the buffer model the encoder keeps (unless the
// caller gave the HRD's values).
void TakeSequenceFromWorkingRecord(JVTLibCompHandle *handle) {
  const jvtLibParams &p = handle->params;
  SeqParamSet &sps = handle->encoderCore->sps;
  TakeProfileAndLevel(&p, &sps);
  sps.frame_mbs_only_flag = p.fieldEncode ? 0 : 1;
  const CPB *cpb = StreamCpb(handle);
  if (p.option92Flag && sps.vui.nal_hrd_parameters_present_flag && cpb && p.bit_rate_value_minus1 == 0 &&
      p.cpb_size_value_minus1 == 0)
    SetHrdBuffer(&sps.vui.hrd, cpb->maxInputBitRate_, cpb->cpbSizeInBits_, cpb->isCBR_);
}

}  // namespace

int JVTLibCompWriteSPS(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination) {
  if (!handle || !handle->encoderCore || !size || !destination) return kParamErr;
  if (mode != 0 && mode != 1) return -1;
  uint8_t unit[kUnitScratchBytes];
  uint32_t bytes = sizeof(unit);
  EncoderCore *core = handle->encoderCore;
  TakeSequenceFromWorkingRecord(handle);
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
  TakeSequenceFromWorkingRecord(handle);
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
  // The 8x8 transform as the stream now stands: a pass may have changed it
  // in the working record.
  handle->encoderCore->pps.transform_8x8_mode_flag = handle->params.transform_8x8_mode_flag;
  const int status = CompWritePPS(handle->encoderCore, unit, &bytes);
  if (status != kNoErr) return status;
  return OutputUnit(unit, bytes, mode, size, destination);
}

int JVTLibCompWriteBufferingPeriodSEI(JVTLibCompHandle *handle, JVTLibCompressedDataFormat format, int32_t initialDelay,
                                      uint8_t *destination, uint32_t *outSize) {
  if (!handle || !handle->encoderCore || !destination || !outSize) return kParamErr;
  const uint32_t room = *outSize;
  *outSize = 0;
  if (format > kJVTLibCompressedDataFormat_NALU_Length4) return kErrBadInput;
  // The delay and its offset span the buffer: the earliest arrival of every
  // picture is its removal less the buffer's time.
  int32_t offset = 0;
  const CPB *cpb = StreamCpb(handle);
  if (handle->params.cpbSizeInSecOfPlaybackTime > 0 && cpb) offset = std::max(0, cpb->cpbSizeInTicks_ - initialDelay);
  uint8_t unit[kUnitScratchBytes];
  uint32_t bytes = sizeof(unit);
  const int status = CompWriteBufferingPeriodSEI(handle->encoderCore, unit, &bytes, initialDelay, offset);
  if (status != kNoErr) return status;
  if (format == 1) {
    if (bytes > room) return kParamErr;
    std::memcpy(destination, unit, bytes);
    *outSize = bytes;
    return kNoErr;
  }
  const int32_t n = WriteNALU(destination, room, unit, bytes, format);
  if (n < 0) return kParamErr;
  *outSize = uint32_t(n);
  return kNoErr;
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
  // Field input: the records of a pair's two fields (field flag set, the
  // second with its second-field flag and the other parity) fill the rows of
  // one frame, which goes on once both are in; the encoder codes it as the
  // stream's structure asks. A first field that the input's end leaves
  // alone is completed from its own rows.
  const bool greyChroma = (pixelData && pixelData->chromaGrey != 0) || handle->params.alphaOrMonoEncode == 2;
  Frame *frame = nullptr;
  if (pixelData && pixelData->fieldFlag) {
    const uint32_t parity = pixelData->parity ? 1 : 0;
    Frame *first = handle->pendingField;
    if (!pixelData->secondField) {
      if (first) return Fail("JVTLibCompEncodeFrame", "a first field while another waits for its second", kParamErr);
      // No free frame: the pool could not grow (or is at its limit).
      Frame *f = FramePoolGetFreeFrame(&core->framePool, 0);
      if (!f) return kMemFullErr;
      FramePixels rows = FieldRows(f->pixels, parity);
      const int s = ConvertPixels(&rows, pixelData, isAlpha != 0, greyChroma);
      if (s != kNoErr) return s;
      f->consumerHold = 1;  // not free while it waits
      handle->pendingField = f;
      handle->pendingFieldParity = uint8_t(parity);
      handle->pendingFieldRecord = *pixelData;
      if (outPending) *outPending = 1;
      return kNoErr;
    }
    if (!first || handle->pendingFieldParity == parity)
      return Fail("JVTLibCompEncodeFrame", "a second field without its first field of the other parity", kParamErr);
    FramePixels rows = FieldRows(first->pixels, parity);
    const int s = ConvertPixels(&rows, pixelData, isAlpha != 0, greyChroma);
    if (s != kNoErr) return s;
    FramePixelsFillMargins(&first->pixels);
    first->consumerHold = 0;
    handle->pendingField = nullptr;
    frame = first;
  } else if (pixelData && handle->pendingField) {
    return Fail("JVTLibCompEncodeFrame", "a frame while a first field waits for its second", kParamErr);
  }
  PixelData loneField{};
  if (!pixelData && handle->pendingField) {
    // The other parity's rows repeat the field's own.
    frame = handle->pendingField;
    FramePixels &fp = frame->pixels;
    const uint32_t from = handle->pendingFieldParity;
    for (uint32_t r = 0; r + 1 < fp.yHeightZ; r += 2)
      std::memcpy(fp.yOrigin + intptr_t(r + 1 - from) * fp.yRowBytes, fp.yOrigin + intptr_t(r + from) * fp.yRowBytes,
                  fp.yWidthZ);
    for (uint32_t r = 0; r + 1 < fp.uvHeightZ; r += 2)
      std::memcpy(fp.uvOrigin + intptr_t(r + 1 - from) * fp.uvRowBytes,
                  fp.uvOrigin + intptr_t(r + from) * fp.uvRowBytes, fp.uvWidthZ);
    FramePixelsFillMargins(&fp);
    frame->consumerHold = 0;
    handle->pendingField = nullptr;
    loneField = handle->pendingFieldRecord;
    pixelData = &loneField;
  }
  if (pixelData) {
    const bool converted = frame != nullptr;
    if (!frame) frame = FramePoolGetFreeFrame(&core->framePool, 0);
    if (!frame) return kMemFullErr;
    // The source's timing keeps the record's frame rates current, and gives
    // the picture its rate.
    FrameRateRecord rate{};
    if (frameOptions) rate = *frameOptions;
    else rate.framesPerSec = handle->params.framesPerSec;
    const JVTLibFrameTiming timing{int32_t(pixelData->duration), int32_t(pixelData->elapsedTime),
                                   int32_t(pixelData->timeScale), int32_t(pixelData->frameNumber)};
    int status = JVTLibCompSetRateParams(&timing, &handle->params, &rate);
    if (status != kNoErr) return status;
    // A frame the pass keeps from the pass before is not coded: its pixels
    // are not needed.
    const MultiPassFrameTable *table = MultipassTableOf(handle);
    if (!converted && !(table && handle->params.allowSkipEncoding && table->GetSkipEncoding(pixelData->frameNumber))) {
      status = ConvertPixels(&frame->pixels, pixelData, isAlpha != 0, greyChroma);
      if (status != kNoErr) return status;
    }
    frame->encoderWord0 = pixelData->duration;
    frame->encoderWord1 = pixelData->elapsedTime;
    frame->pictureId = pixelData->frameNumber;
    frame->displayIndex = handle->framesSubmitted;
    frame->sourceFrameRate = rate.framesPerSec;
    frame->presentationTime = rate.presentationTime;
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
  // The buffer model as the next picture finds it: an IDR picture starts
  // its buffering period with the model's delay for it.
  const CPB *cpb = StreamCpb(handle);
  const int32_t modelDelay = cpb ? cpb->NextUnitInitialRemovalDelay() : 0;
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
    if (!outputBuffer) status = kParamErr;
    if (status == kNoErr && info.isIdr && handle->params.option92Flag && !isAlpha) {
      uint32_t bytes = capacity;
      status = PutBufferingPeriod(handle, info, modelDelay, format, outputBuffer, &bytes);
      at += bytes;
    }
    if (status == kNoErr && !isAlpha) {
      const int32_t n = PutComplexityTag(handle->params, format, outputBuffer + at, capacity - at);
      if (n < 0) status = kParamErr;
      else at += uint32_t(n);
    }
    if (status == kNoErr && core->sliceSizeStatistics.on && core->sliceSizeStatistics.divisor) {
      auto &st = core->sliceSizeStatistics;
      const NaluPositionList &list = handle->output.nalus;
      const int64_t first = st.count / st.divisor;
      for (int32_t i = 0; i < list.count; ++i) (i < first ? st.firstTotal : st.secondTotal) += uint32_t(list.sizes[i]);
    }
    if (status == kNoErr) {
      int32_t written = 0;
      if (JVTLibCompWriteEncodedNALUs(&handle->output.nalus, format, &written, outputBuffer + at, capacity - at) != 0)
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
  status = MultipassRecordFrame(handle, status, outcome, outSkipped, outInfo);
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

int JVTLibCompEncodeFrameWithAlpha(JVTLibCompHandle *videoHandle, JVTLibCompHandle *alphaHandle,
                                   const FrameRateRecord *frameOptions, const PixelData *pixelData,
                                   const PixelData *alphaPixelData, JVTLibCompressedDataFormat format,
                                   uint32_t *outBytes, uint8_t *outputBuffer, uint32_t *outInfoSize, uint8_t *outInfo,
                                   uint32_t *outAlphaInfoSize, uint8_t *outAlphaInfo, uint32_t *outSkipped,
                                   uint32_t *outPending, uint32_t *outIdr) {
  if (!videoHandle || !alphaHandle || !outBytes) return kParamErr;
  const uint32_t capacity = *outBytes;
  *outBytes = 0;
  if (outInfoSize) *outInfoSize = 0;
  if (outAlphaInfoSize) *outAlphaInfoSize = 0;
  if (outSkipped) *outSkipped = 0;
  // A picture a pass keeps would need its alpha picture kept in step.
  if ((videoHandle->multiPass && videoHandle->params.allowSkipEncoding) ||
      (alphaHandle->multiPass && alphaHandle->params.allowSkipEncoding)) {
    DebugFprintf(stderr, "{JVTLibCompEncodeFrameWithAlpha} RZ skip encoding is not supported yet for video+alpha encoding\n");
    return kParamErr;
  }
  if ((pixelData == nullptr) != (alphaPixelData == nullptr))
    return Fail("JVTLibCompEncodeFrameWithAlpha", "a picture without its alpha plane", kParamErr);
  uint32_t videoBytes = capacity, videoPending = 0, skipped = 0;
  int status = JVTLibCompEncodeFrame(videoHandle, frameOptions, pixelData, format, &videoBytes, outputBuffer,
                                     outInfoSize, outInfo, &skipped, &videoPending, outIdr, 0);
  if (status != kNoErr) return status;
  // The auxiliary picture follows its primary picture in the access unit.
  uint32_t alphaBytes = capacity - videoBytes, alphaPending = 0, alphaIdr = 0;
  status = JVTLibCompEncodeFrame(alphaHandle, frameOptions, alphaPixelData, format, &alphaBytes,
                                 outputBuffer ? outputBuffer + videoBytes : nullptr, outAlphaInfoSize, outAlphaInfo,
                                 &skipped, &alphaPending, &alphaIdr, 1);
  if (status != kNoErr) {
    if (outInfoSize) *outInfoSize = 0;
    return status;
  }
  *outBytes = videoBytes + alphaBytes;
  if (outPending) *outPending = videoPending || alphaPending ? 1 : 0;
  return kNoErr;
}
