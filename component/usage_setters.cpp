// Usage setters of the compressor.
#include "component/usage_setters.h"

#include <cmath>
#include <cstring>

#include "component/media_keys.h"
#include "component/usage_presets.h"
#include "host/diagnostics.h"
#include "host/processor_fixed_routines.h"

namespace {

// The rate record's first word carries the bit rate on its way to the
// encoder.
void SetRateRecord(FrameRateRecord *rate, uint32_t bitsPerSec, float framesPerSec) {
  // A raw bit rate sits in this field until the encoder has taken it, so it must not be read as a
  // time in between.
  rate->presentationTime = bitsPerSec;
  rate->framesPerSec = framesPerSec;
}

// Picture size into the record, as every setter begins.
void CopyPictureSize(const JVTCompGlob *glob, jvtLibParams *params) {
  // The record keeps 16-bit sides while the instance keeps wider ones; the option text is built
  // from the instance's values, not from these.
  params->width = int16_t(glob->width);
  params->height = int16_t(glob->height);
  params->pictureHeight = int16_t(glob->height);
}

// Builds the preset's text for the instance's picture, appends the client's
// extra options and parses it. Returns the parser's status: a refused text
// (say a client's extra option with a bad value) leaves the record half
// derived, and no encoder may be made from it.
int32_t BuildAndParse(OptionTextKind kind, const JVTCompGlob *glob, jvtLibParams *params, bool dimensionRequired) {
  char text[kOptionTextSize];
  // A negative length means the text did not fit its buffer. The parser has not run at that point,
  // so the record holds nothing from the preset.
  if (BuildOptionText(kind, glob->width, glob->height, glob->usage, text, sizeof text) < 0) return kComponentParamErr;
  AppendExtraParamsIfAny(text, sizeof text);
  // The length is measured again here because the one BuildOptionText returned no longer holds
  // once extra options are appended.
  const int status = dimensionRequired
                         ? GetJVTLibCompParametersFromTextSettingsDimensionRequired(text, std::strlen(text), params)
                         : GetJVTLibCompParametersFromTextSettingsAnySize(text, std::strlen(text), params);
  if (status != 0) JVTCompLog("{BuildAndParse} the option text was refused (err=%d): %s\n", status, text);
  return status;
}

// The buffer the device texts set, re-derived; -1 when its peak is below the
// target rate.
int32_t CheckTextBuffer(const JVTCompGlob *glob, jvtLibParams *params, const char *name) {
  // Must run after the parse, because the peak and the seconds it passes on are the ones the text
  // left in the record. Both go by value, so writing them back to the same fields is harmless.
  SetCompParameters_BufferParams(params->cpbMaxSustainableTransmissionBandWidthInBitPerSec,
                                 params->cpbSizeInSecOfPlaybackTime, params);
  const uint32_t peak = params->cpbMaxSustainableTransmissionBandWidthInBitPerSec;
  if (peak < uint32_t(glob->targetBitsPerSec)) {
    JVTCompLog("{%s} #### ERROR #### target bit rate (%d bps) > peak bit rate (%d bps)\n", name,
               int(glob->targetBitsPerSec), int(peak));
    // The setters here drop this result: a peak below the target is logged and setup goes on with
    // both values as they are.
    return -1;
  }
  return 0;
}

void SetFrameCount(const JVTCompGlob *glob, jvtLibParams *params) {
  // A count of 0 keeps what the text set. Any other count also becomes the rate-control interval,
  // so 300 frames give one interval of 300.
  if (glob->numberOfFramesToEncode != 0) {
    params->numberOfFramesToEncode = glob->numberOfFramesToEncode;
    params->numFrmsInRcInterval = glob->numberOfFramesToEncode;
  }
}

// The steps the default single-pass setter and the three device setters
// share after their text.
void FinishBufferedSinglePass(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params) {
  // The order matters: the look-ahead is worked out from numBframes, which is final only after
  // SetNumberOfNonReferenceFramesFromDRX has weighed the client's settings against the text's.
  SetFrameCount(glob, params);
  SetCompParametersForGopFromDRX(glob, params);
  SetNumberOfNonReferenceFramesFromDRX(glob, params);
  SetLookAheadFromFrameDelay(glob, params, params->numBframes);
  // Needed for the case where the count comes from the text alone:
  // SetNumberOfNonReferenceFramesFromDRX then leaves numNonRefFrames untouched, and it could
  // differ from numBframes.
  params->numNonRefFrames = params->numBframes;
  SetCompParametersForRcFromDRX(glob, params, rate, 7, 19, 26, 40);
  SetRcIntervalFromKeyFrameInterval(params);
}

}  // namespace

uint32_t DataRateLimitPeak(const DataRateLimit &limit) {
  const double duration = limit.dataDuration;
  // The finite test also catches NaN, which would slip through a plain comparison with zero.
  if (limit.dataSize <= 0 || !std::isfinite(duration) || duration <= 0.0) return 0;
  // The size is in bytes: 250,000 bytes over 2 seconds give 1,000,000 bits a second. A tiny limit
  // can truncate to 0, as 1 byte over 10 seconds does, and callers then treat it as no limit.
  const double peak = std::trunc(double(limit.dataSize) * 8.0 / duration);
  // Compared as a double, since converting an out-of-range double to an integer is undefined. The
  // cap also lets the multipass form store the peak in the signed target.
  return peak >= double(INT32_MAX) ? uint32_t(INT32_MAX) : uint32_t(peak);
}

// Turns a peak and a length into the scale and value pairs of the H.264 HRD syntax. With 1,000,000
// bits a second, 2 seconds and a cpb_size_scale of 0, the rate value is 122 and the size value is
// 2,000,000 >> 4 = 125,000.
void SetCompParameters_BufferParams(uint32_t peakBitsPerSec, double bufferSeconds, jvtLibParams *params) {
  params->cpbSizeInSecOfPlaybackTime = bufferSeconds;
  params->bufferModel = 0;
  params->cpbMaxSustainableTransmissionBandWidthInBitPerSec = peakBitsPerSec;
  params->bit_rate_scale = 7;
  // A scale of 7 means units of 2^(6+7) = 8,192 bits a second, hence the shift by 13; change one
  // and the other must follow. The field is read as value plus one, so 122 stands for 123 * 8,192
  // = 1,007,616, which is above the peak.
  params->bit_rate_value_minus1 = peakBitsPerSec >> 13;
  // The half rounds to the nearest bit when the cast below truncates. That cast is made only for a
  // finite value inside the 64-bit range, as it would be undefined otherwise.
  const double bits = double(peakBitsPerSec) * bufferSeconds + 0.5;
  // The buffer in bits, truncated to 64 bits and taken in its low 32.
  const int64_t wide = std::isfinite(bits) && std::fabs(bits) < 9.2e18 ? int64_t(bits) : 0;
  const int32_t low = int32_t(uint32_t(uint64_t(wide)));
  // The size unit is 2^(4 + cpb_size_scale) bits. The scale is read, not set, so it must already
  // be in the record; the mask keeps the shift at 19 or less.
  const int32_t value = low >> (4 + (params->cpb_size_scale & 15));
  // The low word is read as signed, so one with its top bit set counts as negative and is stored
  // as 0.
  params->cpb_size_value_minus1 = value > 0 ? uint32_t(value) : 0;
}

void SetCompParametersForSinglePass_BufferParamsFromUI(JVTCompGlob *glob, jvtLibParams *params) {
  const uint32_t peak = DataRateLimitPeak(glob->dataRateLimit);
  if (peak == 0) return;
  SetCompParameters_BufferParams(peak, glob->dataRateLimit.dataDuration, params);
  if (peak < uint32_t(glob->targetBitsPerSec))
    JVTCompLog("{SetCompParametersForSinglePass_BufferParamsFromUI} target bit rate (%d bps) is larger than peak "
               "bit rate (%d bps)\n",
               int(glob->targetBitsPerSec), int(peak));
}

void SetCompParametersForMultiPass_BufferParamsFromUI(JVTCompGlob *glob, jvtLibParams *params,
                                                      FrameRateRecord *rate) {
  const uint32_t peak = DataRateLimitPeak(glob->dataRateLimit);
  if (peak == 0) return;
  SetCompParameters_BufferParams(peak, glob->dataRateLimit.dataDuration, params);
  if (peak < uint32_t(glob->targetBitsPerSec)) {
    JVTCompLog("{SetCompParametersForMultiPass_BufferParamsFromUI} target bit rate (%d bps) is larger than peak "
               "bit rate (%d bps) - change target bit rate to %d bps\n",
               int(glob->targetBitsPerSec), int(peak), int(peak));
    // SetCompParametersForRcFromDRX has already copied the target into the record and the rate
    // record, so all three copies are lowered together. A target of 0, meaning quality-driven
    // encoding, is never above the peak and stays 0.
    glob->targetBitsPerSec = int32_t(peak);
    params->targetBitsPerSec = peak;
    rate->presentationTime = peak;
  }
}

void SetCompParametersForGopFromDRX(const JVTCompGlob *glob, jvtLibParams *params) {
  // 0 means the client named no interval, and both the interval and the shift from the text stand.
  if (glob->maxKeyFrameInterval == 0) return;
  params->idrIntervalInPictures = uint32_t(glob->maxKeyFrameInterval);
  params->maxShiftOfIdrAndI = 0;
}

void SetNumberOfNonReferenceFramesFromDRX(JVTCompGlob *glob, jvtLibParams *params) {
  // The count is settled by the first rule that applies: reordering off without useNonRefP gives
  // zero, then the client's count, then the layers, then the text's numBframes. With useNonRefP
  // set, the later rules apply even when reordering is off.
  if (glob->allowFrameReordering == 0 && params->useNonRefP == 0) {
    params->dhbfLayers = 0;
    params->numBframes = 0;
    params->numNonRefFrames = 0;
  } else if (glob->numberOfNonReferenceFrames != 0) {
    // Clamped before it is narrowed: a count of 256 is 5, never 0.
    const int32_t count = ClampNonReferenceFrames(glob->numberOfNonReferenceFrames);
    params->numBframes = uint8_t(count);
    params->numNonRefFrames = uint8_t(count);
    // The count in use is written back, so that later readers of the instance see the clamped
    // number and not the requested one.
    glob->numberOfNonReferenceFrames = count;
    // An explicit count replaces the layered structure; layers left in place would imply a count
    // of their own.
    params->dhbfLayers = 0;
  } else if (params->dhbfLayers > 0) {
    // Each further layer doubles the count and adds one: 1 layer gives 0, 2 give 1, 3 give 3. The
    // mask limits the result to 127, which fits the byte.
    const uint8_t count = uint8_t((1u << ((params->dhbfLayers - 1) & 7)) - 1);
    params->numBframes = count;
    params->numNonRefFrames = count;
    glob->numberOfNonReferenceFrames = count;
  } else {
    glob->numberOfNonReferenceFrames = params->numBframes;
  }
}

void SetLookAheadFromFrameDelay(const JVTCompGlob *glob, jvtLibParams *params, uint32_t nonRefCount) {
  // -1 means the client set no delay budget, so the look-ahead from the text stays.
  if (glob->maxFrameDelayCount == -1) return;
  const uint32_t delay = uint32_t(glob->maxFrameDelayCount);
  // The library looks at most 255 frames ahead: a longer budget saturates
  // rather than wrapping to a short look-ahead.
  const uint32_t ahead = nonRefCount < delay ? delay - nonRefCount : 0;
  // Non-reference frames use up the delay first: a budget of 10 with 3 of them leaves 7, and a
  // budget of 3 leaves 0. A budget of 300 with 2 leaves 298, stored as 255, where a bare cast
  // would give 42.
  params->precompLookAhead = uint8_t(ahead > 255 ? 255 : ahead);
}

void SetCompParametersForAutoDataRateFromDRX(JVTCompGlob *glob, jvtLibParams *params, int q0, int q1, int q2,
                                             int q3) {
  params->rcType = 0;
  params->spatialQuality = uint16_t(glob->quality);
  if (params->alphaChannelEncoder != 0 && glob->quality < 512) {
    JVTCompLog("{SetCompParametersForAutoDataRateFromDRX} Alpha Quality LIMIT = codecNormalQuality.\n");
    // The floor goes into the instance as well as the record, because the QP below is derived from
    // the instance's quality. It therefore has to come before that step.
    glob->quality = 512;
    params->spatialQuality = 512;
  }
  const uint8_t qp = uint8_t(SpatialQualityToQp(glob->quality, q0, q1, q2, q3));
  params->qp = params->iq = params->pq = params->bq = qp;
}

void SetCompParametersForRcFromDRX(JVTCompGlob *glob, jvtLibParams *params, FrameRateRecord *rate, int q0, int q1,
                                   int q2, int q3) {
  // Only the frame rate from this call can last, and only when the session has none of its own;
  // the bit rate is overwritten below in every case.
  SetRateRecord(rate, params->targetBitsPerSec, params->framesPerSec);
  if (glob->expectedFrameRate > 0) {
    params->framesPerSec = float(HostFixedToDouble(glob->expectedFrameRate));
    rate->framesPerSec = params->framesPerSec;
  }
  params->targetBitsPerSec = uint32_t(glob->targetBitsPerSec);
  rate->presentationTime = uint32_t(glob->targetBitsPerSec);
  // No target means the quality decides. This path sets rcType to 0 and all four QPs itself, so
  // the q2 default at the end must not run after it.
  if (glob->targetBitsPerSec == 0) {
    SetCompParametersForAutoDataRateFromDRX(glob, params, q0, q1, q2, q3);
    return;
  }
  if (glob->targetBitsPerSec > 0 && params->framesPerSec > 0.0f) {
    if (glob->multiPass != 0) {
      // Type 2 can only come from the text. It survives here and in the unbuffered cases below,
      // but gives way to 32 when buffer control applies.
      if (params->rcType != 2) params->rcType = 1;
    } else if (glob->dataRateLimit.dataSize > 0 || params->rcType == 32) {
      // Reached through a data-rate limit or a text that asked for type 32. For a usage outside
      // these four, such as 3, a 32 from the text is turned into 1.
      const int32_t u = glob->usage;
      if (u == 0 || u == 6 || u == 7 || u == 8) {
        JVTCompLog("{SetCompParametersForRcFromDRX} Buffer controlled single-pass encoding for usage %d\n", int(u));
        params->rcType = 32;
      } else {
        JVTCompLog("{SetCompParametersForRcFromDRX} Buffer controlled single-pass encoding is not available for this "
                   "usage: %d. Usage non-buffer controlled single pass encoding.\n",
                   int(u));
        if (params->rcType != 2) params->rcType = 1;
      }
    } else if (params->rcType != 2) {
      params->rcType = 1;
    }
  } else {
    // Taken for a negative target or when neither the session nor the text gave a positive frame
    // rate.
    params->rcType = 0;
  }
  params->qp = params->iq = params->pq = params->bq = uint8_t(q2);
}

int32_t SetCompParametersForDefaultSinglePass(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                              const MachineDescriptor *, int32_t) {
  CopyPictureSize(glob, params);
  // Cleared ahead of the parse, so that the clearing cannot wipe out anything the parser writes.
  params->option191Value = 0;
  // Leaving here has changed only the parameter record; the instance and the rate record are still
  // as the caller passed them.
  if (const int32_t status = BuildAndParse(OptionTextKind::DefaultSinglePass, glob, params, false)) return status;
  FinishBufferedSinglePass(glob, rate, params);
  JVTLibCompPresetNoOp();
  return 0;
}

int32_t SetCompParametersFor_Zint(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                  const MachineDescriptor *, int32_t) {
  CopyPictureSize(glob, params);
  // Only the limit's size is tested, and it merely selects the text. The buffer itself comes from
  // that text, not from the limit's peak or duration.
  if (glob->dataRateLimit.dataSize > 0) {
    // Above 307,200 pixels the buffered text is the default single-pass one.
    if (const int32_t status = BuildAndParse(OptionTextKind::ZintBuffered, glob, params, false)) return status;
    CheckTextBuffer(glob, params, "SetCompParametersFor_Zint");
  } else if (const int32_t status = BuildAndParse(OptionTextKind::DefaultSinglePass, glob, params, false)) {
    return status;
  }
  FinishBufferedSinglePass(glob, rate, params);
  JVTLibCompPresetNoOp();
  return 0;
}

namespace {

// The two device presets whose texts always set a buffer.
int32_t SetBufferedDeviceParameters(OptionTextKind kind, const char *name, JVTCompGlob *glob, FrameRateRecord *rate,
                                    jvtLibParams *params) {
  CopyPictureSize(glob, params);
  if (const int32_t status = BuildAndParse(kind, glob, params, false)) return status;
  CheckTextBuffer(glob, params, name);
  FinishBufferedSinglePass(glob, rate, params);
  JVTLibCompPresetNoOp();
  return 0;
}

}  // namespace

int32_t SetCompParametersFor_BrevantSP(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                       const MachineDescriptor *, int32_t) {
  return SetBufferedDeviceParameters(OptionTextKind::BrevantBuffered, "GetSettingsForSinglePassBuffered_Brevant",
                                     glob, rate, params);
}

int32_t SetCompParametersFor_CaldraSP(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                      const MachineDescriptor *, int32_t) {
  return SetBufferedDeviceParameters(OptionTextKind::CaldraBuffered, "GetSettingsForSinglePassBuffered_Caldra", glob,
                                     rate, params);
}

int32_t SetCompParametersForVenku(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                  const MachineDescriptor *, int32_t) {
  CopyPictureSize(glob, params);
  params->option191Value = 0;
  if (const int32_t status = BuildAndParse(OptionTextKind::Venku, glob, params, false)) return status;
  // Starts from the text's rates, which the session's values then replace one by one.
  SetRateRecord(rate, params->targetBitsPerSec, params->framesPerSec);
  if (glob->expectedFrameRate > 0) {
    params->framesPerSec = float(HostFixedToDouble(glob->expectedFrameRate));
    rate->framesPerSec = params->framesPerSec;
  }
  // Unlike in SetCompParametersForRcFromDRX, a target of 0 keeps the text's bit rate and does not
  // switch to the quality rule.
  if (glob->targetBitsPerSec != 0) {
    params->targetBitsPerSec = uint32_t(glob->targetBitsPerSec);
    rate->presentationTime = params->targetBitsPerSec;
  }
  // Read as signed, so a negative target that was stored unsigned selects 0 and not 1.
  params->rcType = (int32_t(params->targetBitsPerSec) > 0 && params->framesPerSec > 0.0f) ? 1 : 0;
  for (int32_t &flag : params->rcRealTimeSettings) flag = 1;
  JVTLibCompPresetNoOp();
  return 0;
}

int32_t SetCompParametersForBroadcasting(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                         const MachineDescriptor *, int32_t) {
  CopyPictureSize(glob, params);
  if (const int32_t status = BuildAndParse(OptionTextKind::Broadcasting, glob, params, false)) return status;
  // Frame count and client frame delay are not applied in this preset, so those two settings of
  // the instance have no effect on this path.
  SetCompParametersForGopFromDRX(glob, params);
  SetNumberOfNonReferenceFramesFromDRX(glob, params);
  SetCompParametersForRcFromDRX(glob, params, rate, 7, 19, 26, 40);
  SetRcIntervalFromKeyFrameInterval_RealTime(params);
  JVTLibCompPresetNoOp();
  return 0;
}

int32_t SetCompParametersForCapture(JVTCompGlob *glob, FrameRateRecord *, jvtLibParams *params,
                                    const MachineDescriptor *, int32_t) {
  CopyPictureSize(glob, params);
  if (const int32_t status = BuildAndParse(OptionTextKind::Capture, glob, params, false)) return status;
  // Capture is driven by quality alone: the target bit rate is not consulted and the rate record
  // is left untouched.
  SetCompParametersForAutoDataRateFromDRX(glob, params, 12, 19, 26, 40);
  SetCompParametersForGopFromDRX(glob, params);
  SetNumberOfNonReferenceFramesFromDRX(glob, params);
  JVTLibCompPresetNoOp();
  return 0;
}

int32_t SetCompParametersForMultiPass(JVTCompGlob *glob, jvtLibParams *params, FrameRateRecord *rate) {
  CopyPictureSize(glob, params);
  if (const int32_t status = BuildAndParse(OptionTextKind::MultiPass, glob, params, true)) return status;
  SetFrameCount(glob, params);
  SetCompParametersForGopFromDRX(glob, params);
  if (glob->limitGopSizeInBufferControl != 0) {
    params->limitGopSize = 1;
    // A client interval, already applied above, wins over the one-second default.
    if (glob->maxKeyFrameInterval == 0) {
      params->maxShiftOfIdrAndI = 0;
      if (glob->expectedFrameRate > 0) {
        params->idrIntervalInPictures = uint32_t(HostFixedToDouble(glob->expectedFrameRate));
        params->ipixIntervalInPictures = uint32_t(HostFixedToDouble(glob->expectedFrameRate >> 1));
      } else {
        params->idrIntervalInPictures = 24;
        params->ipixIntervalInPictures = 12;
      }
    }
  }
  SetNumberOfNonReferenceFramesFromDRX(glob, params);
  SetCompParametersForRcFromDRX(glob, params, rate, 7, 19, 26, 40);
  const int32_t u = glob->usage;
  // Usages 6, 7 and 8 take the media-key path even when a data-rate limit is present.
  if (glob->dataRateLimit.dataSize > 0 && u != 6 && u != 7 && u != 8) {
    SetCompParametersForMultiPass_BufferParamsFromUI(glob, params, rate);
  } else {
    // Read first, because bufferModel then decides which key follows: the size for 0, the window
    // for 2, neither for other models.
    ReadBufferingTypeFromMediaKey(params);
    if (params->bufferModel == 0) ReadBufferingSizeFromMediaKey(params);
    else if (params->bufferModel == 2) ReadBufferingWindowFromMediaKey(params);
  }
  // The multipass adjustments of the rate-control model start cleared.
  params->rcModelSettings[2] = 0;
  params->rcModelSettings[3] = 0;
  params->rcModelSettings[5] = 0;
  JVTLibCompPresetNoOp();
  return 0;
}

int32_t PrepareAlphaExport(JVTCompGlob *glob, FrameRateRecord *, jvtLibParams *alphaParams) {
  // For any other usage alpha encoding is switched off and the alpha record is not touched.
  if (glob->usage != 0) {
    glob->encodeAlpha = 0;
    return 0;
  }
  alphaParams->numBframes = 0;
  alphaParams->numNonRefFrames = 0;
  alphaParams->alphaOrMonoEncode = 1;
  alphaParams->ipixIntervalInPictures = 1;
  alphaParams->useFasterSP = 1;
  glob->usage = 0;
  glob->multiPass = 0;
  // These changes go to the instance and not the record, so they act on whatever reads it next. A
  // zero target, for example, sends SetCompParametersForRcFromDRX down its quality branch.
  glob->targetBitsPerSec = 0;
  glob->allowFrameReordering = 0;
  return 0;
}
