/*
 * Ties the encoder core to one of three picture rate controllers and to two models, the
 * coded-picture buffer and the decode-ahead model. RcCoreInit picks and sets up the controller,
 * RcPictureQp asks it for a QP before the picture is coded, and RcAfterPicture feeds the final
 * bits back to the controller and both models. Between those two calls RcDecideReencodeChecks
 * chooses the tests for the picture and RcEvaluateTrial says after a trial whether to code it
 * again and at which QP. The shared state is the core's EncoderRateControl and its dpb pointer,
 * either of which can hold a model lent by a multipass controller.
 */
#include "codec/encoder/rate_control_glue.h"

#include <cmath>

#include "codec/config/usage_settings.h"
#include "codec/core/decode_complexity.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/frame_ordering.h"
#include "codec/mb/mb_types.h"
#include "codec/ratecontrol/dpb_model.h"
#include "codec/ratecontrol/multipass_frames.h"
#include "jvtlib/params.h"

namespace {

int32_t ClipQp(int32_t qp) { return RcClip(qp, 0, 51); }
bool IsInQpRange(int32_t qp) { return qp >= 0 && qp <= 51; }

// Frame duration of a picture in 90-kHz ticks; the buffer's own without a
// usable rate.
int32_t DurationTicks(const CPB *cpb, float frameRate) {
  if (RcUsableRate(frameRate)) {
    // Adding 0.5 rounds to the nearest tick: at 29.97 pictures per second the sum is about 3003.5,
    // which gives 3003.
    const double ticks = 90000.0 / frameRate + 0.5;
    // A very low rate would give more ticks than an int32_t holds; such a picture takes the
    // buffer's own duration too.
    if (ticks < 2147483647.0) return int32_t(ticks);
  }
  return cpb->frameDuration_;
}

// The IDR and I intervals in pictures derived from seconds where none is
// given in pictures; the shorter one bounds the rate-control interval.
void DeriveKeyIntervals(jvtLibParams *params) {
  // Field coding makes two pictures of each frame, so 2 seconds at 25 frames per second become 100
  // pictures.
  const double perSecond = (params->fieldEncode ? 2.0 : 1.0) * params->framesPerSec;
  auto derive = [&](uint32_t *pictures, float seconds) {
    // Both 0 and kNoKeyInterval count as not given; an explicit count of pictures wins over the
    // seconds.
    if (*pictures != 0 && *pictures != kNoKeyInterval) return;
    const double n = perSecond * seconds;
    // The cast is defined only for values a uint32_t can hold, so a NaN, negative or too large
    // product leaves the interval as it was.
    if (std::isfinite(n) && n >= 0.0 && n < double(kNoKeyInterval)) *pictures = uint32_t(n);
  };
  derive(&params->idrIntervalInPictures, params->idrIntervalInSecs);
  derive(&params->ipixIntervalInPictures, params->ifrmIntervalInSecs);
  uint32_t shorter = 0;
  for (uint32_t n : {params->idrIntervalInPictures, params->ipixIntervalInPictures})
    if (n != 0 && n != kNoKeyInterval && (shorter == 0 || n < shorter)) shorter = n;
  // The interval is only ever lowered, or filled in when it is not positive: with key intervals of
  // 100 and 30 pictures, 250 becomes 30 while 15 stays.
  if (shorter != 0 && (params->numFrmsInRcInterval <= 0 || shorter < uint32_t(params->numFrmsInRcInterval)))
    params->numFrmsInRcInterval = int32_t(shorter);
}

// What the controllers read of a frame.
RcFrameInfo FrameInfoOf(const Frame *f) {
  RcFrameInfo r{};
  r.sliceType = f->sliceType;
  r.isReference = f->isReference;
  r.sceneChange = f->sceneChange ? 1 : 0;
  r.fieldCoded = f->fieldCoding;
  r.frameNumber = f->pictureId;
  // The field is unsigned, so a negative average has to become 0 or it would read as a huge
  // texture.
  r.avgTexture = uint32_t(f->textureStats.avgTexture < 0 ? 0 : f->textureStats.avgTexture);
  r.motionMeasure = f->frameMotionCost;
  r.futureMotion = f->textureStats.futureMotion;
  r.nextMotion = f->textureStats.nextMotion;
  r.qp = f->pictureQp;
  r.frameRate = f->sourceFrameRate;
  r.bitRate = f->sourceBitRate;
  return r;
}

// The uncoded frame with the smallest POC, which the controllers read as
// the look-ahead picture.
const Frame *LookAheadFrame(EncoderCore *core) {
  Gop *gop = core->bufMgt.outputGop;
  // Null means that there is no look-ahead picture; the callers then pass a null pointer on to the
  // controller.
  if (!gop) return nullptr;
  return GetMinPocUncodedFrame(int(gop->numFrames), gop->frames);
}

// The size limit of one picture from -limitFrameSizeInBits pictures' worth
// of the picture's rate.
void RefreshSizeLimit(EncoderRateControl *rc, const Frame *pic) {
  // Without a usable frame rate the limit of the earlier picture, or the one from RcCoreInit,
  // stays in force.
  if (!rc->limitFrameSizeInBits || !RcUsableRate(pic->sourceFrameRate)) return;
  // Two pictures' worth at 3000000 bits per second and 30 pictures per second is 200000 bits.
  // Using the picture's own rates lets the limit follow a stream whose rates change.
  const float limit = float(rc->limitFrameSizeInBits) * (float(pic->sourceBitRate) / pic->sourceFrameRate);
  rc->sizeLimitBits = limit < 2147483647.0f ? int32_t(limit) : INT32_MAX;
}

// A macroblock has 256 luma pixels. At 120 x 68 macroblocks, 30 pictures per second and 3000000
// bits per second the result is about 0.048. A picture rate of 0 gives 0.0 instead of a division
// by zero.
double BitsPerPixel(const EncoderCore *core, double bitRate, double frameRate) {
  const double pixels = double(core->widthInMbs) * core->heightInMbs * 256.0 * frameRate;
  return pixels > 0 ? bitRate / pixels : 0.0;
}

}  // namespace

int32_t RcModelOfType(uint8_t rcType, uint32_t bitRate, float frameRate) {
  // The comparison is negated so that a NaN frame rate also selects no model. The callers may then
  // divide by the frame rate.
  if (bitRate == 0 || !(frameRate > 1e-7f)) return kRcModelNone;
  // Every odd type is the first generation; of the even ones only 32 and 2
  // name a controller.
  if (rcType & 1) return kRcModelFirstGeneration;
  if (rcType == 32) return kRcModelSecondGeneration;
  if (rcType == 2) return kRcModelSinglePass;
  // Other even types, 0 included, run without a controller, and RcPictureQp falls back to the
  // fixed QP.
  return kRcModelNone;
}

// Works in a fixed order: reset, choose the model, check the options, complete the parameter
// record, then set up the model from that record. Nothing is disposed before the reset, so a
// record that already holds a model has to go through RcCoreDispose first.
int RcCoreInit(EncoderRateControl *rc, jvtLibParams *params, uint32_t width16, uint32_t height16) {
  *rc = EncoderRateControl{};
  rc->sizeLimitBits = -1;
  rc->model = RcModelOfType(params->rcType, params->targetBitsPerSec, params->framesPerSec);
  // Having no model is a success, not an error: the stream is then coded at the caller's fixed QP.
  if (rc->model == kRcModelNone) return kNoErr;
  // Told at creation rather than per picture: the second generation without
  // a buffer would give every picture its smallest target.
  const int check = Rc2CheckOptions(params);
  if (check != kNoErr) return check;
  // A record that no usage preset filled has no rate-control interval: it
  // follows the key-picture intervals as the presets set it; the record's
  // own delay and IDR limit stay.
  if (params->numFrmsInRcInterval <= 0) {
    const int32_t delay = params->numDelayFramesForRCdecision;
    const float idrLimit = params->limitFactorForQpOfIdrInRC;
    SetRcIntervalFromKeyFrameInterval(params);
    params->numDelayFramesForRCdecision = delay;
    params->limitFactorForQpOfIdrInRC = idrLimit;
  }
  // This has to come before the switch, because the model's set-up is given the same record and
  // should see the derived intervals.
  if (!params->infGOP && params->rcMotionHint) DeriveKeyIntervals(params);
  rc->motionHint = params->rcMotionHint ? 1 : 0;
  rc->extraCareForSceneChange = params->rcExtraCareForSceneChange ? 1 : 0;
  rc->numBframes = params->numBframes;
  rc->limitFrameSizeInBits = params->limitFrameSizeInBits;
  if (rc->limitFrameSizeInBits) {
    // The frame rate is above 1e-7 here, since RcModelOfType returned no model for anything lower.
    // The product is formed in double so that it cannot wrap in 32 bits.
    const double limit = double(rc->limitFrameSizeInBits) * params->targetBitsPerSec / params->framesPerSec;
    rc->sizeLimitBits = limit < 2147483647.0 ? int32_t(limit) : INT32_MAX;
  }
  switch (rc->model) {
    case kRcModelSecondGeneration: {
      const int status = Rc2Init(&rc->rc2, width16, height16, params);
      if (status != kNoErr) return status;
      // A second pointer to the controller's buffer, not a second owner: RcCoreDispose frees the
      // buffer through rc2 or sp.
      rc->cpb = rc->rc2.cpb;
      return kNoErr;
    }
    case kRcModelSinglePass: {
      rc->sp.InitRate2New(width16, height16, params);
      // The single-pass controller gets its buffer in a separate step, so the failure reported
      // here is that of making the buffer.
      const int status = RcNewCpb(params, params->framesPerSec, &rc->sp.cpb);
      rc->cpb = rc->sp.cpb;
      return status;
    }
    default:
      // The first generation makes no buffer. rc->cpb stays null, and the buffer checks then pass
      // unless RcTakeControllerModels lends one.
      Rc1Init(&rc->rc1, width16, height16, params);
      return kNoErr;
  }
}

// Disposes the state of both buffer-owning models whichever is active; the one that was not chosen
// is still as the reset in RcCoreInit left it. rc->cpb is only cleared, because it is an alias of
// one of them or belongs to a multipass controller.
void RcCoreDispose(EncoderRateControl *rc) {
  Rc2Dispose(&rc->rc2);
  DisposeCPB(&rc->sp.cpb);
  rc->cpb = nullptr;
  rc->model = kRcModelNone;
}

// Keeps the QP of one picture type from drifting far above the last QP of another when bits are
// scarce. A last QP outside 0..51 means there is nothing to compare with and switches the rule
// that uses it off.
int32_t RcLowRateQpLimit(int32_t qp, int32_t sliceType, double bitsPerPixel, double frameRate, int32_t lastIQp,
                         int32_t lastPQp) {
  const bool b = IsBSliceType(sliceType), i = IsISliceType(sliceType), p = !b && !i;
  // This rule comes before the table and so holds at any bit rate: with a last P QP of 20 the
  // bound is 35, and a B picture at 36 drops to 22.
  if (b && IsInQpRange(lastPQp) && qp >= 1.75 * lastPQp) qp = lastPQp + 2;
  struct Row {
    double below, fAbove, fAtMost;
  };
  // Each row covers frame rates above fAbove up to and including fAtMost, and the bits per pixel
  // that count as low shrink as the rate grows. At 30 pictures per second the bound is 0.1085, so
  // 0.048 is limited. Rates above 60 match no row.
  static const Row kRows[] = {{double(0.2605f), 0, 10},  {0.217, 10, 12},   {double(0.1736f), 12, 15},
                              {double(0.13025f), 15, 24}, {0.1085, 24, 30},  {double(0.08683f), 30, 50},
                              {0.0521, 50, 60}};
  bool limited = false;
  for (const Row &r : kRows)
    if (bitsPerPixel < r.below && frameRate > r.fAbove && frameRate <= r.fAtMost) limited = true;
  if (!limited) return qp;
  // With a last I QP of 30, a P picture at 38 comes down to 35. With a last I QP of 38, one at 45
  // comes down to the cap of 40 rather than to 43.
  if (p && IsInQpRange(lastIQp) && qp > lastIQp + 5) return std::min(lastIQp + 5, 40);
  if (b && IsInQpRange(lastIQp) && qp > lastIQp + 7) return std::min(lastIQp + 7, 42);
  if (i && IsInQpRange(lastPQp) && qp > lastPQp + 5) return std::min(lastPQp + 5, 40);
  return qp;
}

// Builds the controllers' view of the picture and hands it to the active model. The low-rate
// limits apply to the first and second generation only, as the single-pass branch returns before
// them.
int32_t RcPictureQp(EncoderCore *core, int32_t fixedQp) {
  EncoderRateControl *rc = &core->rateControl;
  Frame *pic = core->currPic;
  // The picture's offset is read as a signed byte and can lower the QP as well as raise it; a
  // fixed QP of 50 with an offset of 3 is clipped to 51.
  if (rc->model == kRcModelNone) return ClipQp(fixedQp + int8_t(pic->encoderByte1));
  RefreshSizeLimit(rc, pic);
  const RcFrameInfo frame = FrameInfoOf(pic);
  RcFrameInfo lookAheadInfo{};
  const RcFrameInfo *lookAhead = nullptr;
  const uint8_t *luma = pic->pixels.yOrigin;
  const uint32_t stride = pic->pixels.yRowBytes;
  int32_t qp;
  double bitRate, frameRate;
  if (rc->model == kRcModelSinglePass) {
    // The single-pass model gets a look-ahead picture only with exactly one B frame and the
    // scene-change option on; otherwise it receives null.
    if (rc->extraCareForSceneChange && rc->numBframes == 1) {
      if (const Frame *f = LookAheadFrame(core)) lookAheadInfo = FrameInfoOf(f), lookAhead = &lookAheadInfo;
    }
    const BufMgtRefLists &lists = core->bufMgt.bufMgtRefLists;
    RcFrameInfo ref0{}, ref1{};
    // The controller reads only the first picture of each list, and an empty list becomes a null
    // pointer rather than a zeroed record.
    const Frame *r0 = lists.numRefIdxL0 > 0 ? lists.refFrameList0[0] : nullptr;
    const Frame *r1 = lists.numRefIdxL1 > 0 ? lists.refFrameList1[0] : nullptr;
    if (r0) ref0 = FrameInfoOf(r0);
    if (r1) ref1 = FrameInfoOf(r1);
    return ClipQp(rc->sp.ComputePicQp(&frame, lookAhead, r0 ? &ref0 : nullptr, r1 ? &ref1 : nullptr));
  }
  if (rc->motionHint) {
    if (const Frame *f = LookAheadFrame(core)) lookAheadInfo = FrameInfoOf(f), lookAhead = &lookAheadInfo;
  }
  if (rc->model == kRcModelSecondGeneration) {
    Rc2State &s = rc->rc2;
    qp = ComputePicQpRc2(&s.seq, &s.pic, luma, stride, &s.rate, &s.rcgl, s.cpb, &frame, &pic->textureStats,
                         lookAhead);
    // The low-rate limits work with the rates the controller keeps, not with those stored in the
    // frame.
    bitRate = s.rcgl.picBrate;
    frameRate = s.rcgl.picFrate;
  } else {
    Rc1State &s = rc->rc1;
    qp = ComputePicQpRc(&s.seq, &s.pic, luma, stride, &s.rate, &s.rcgl, &frame, &pic->textureStats, lookAhead);
    bitRate = s.rcgl.base.picBrate;
    frameRate = s.rcgl.base.picFrate;
  }
  if (rc->lowRateMode == 1)
    qp = RcLowRateQpLimit(qp, pic->sliceType, BitsPerPixel(core, bitRate, frameRate), frameRate, core->lastIQp,
                          core->lastPQp);
  return ClipQp(qp);
}

// Call this once for a picture, after its last trial: unlike the trial checks it commits the
// picture to the models, so a second call would count its bits twice.
float RcAfterPicture(EncoderCore *core, uint32_t bits, int32_t qp) {
  EncoderRateControl *rc = &core->rateControl;
  Frame *pic = core->currPic;
  // The first and second generation receive the address of this value and may replace it with an
  // average; the other cases report the picture QP itself.
  double average = qp;
  switch (rc->model) {
    case kRcModelSinglePass:
      rc->sp.Update(bits, int8_t(qp));
      break;
    case kRcModelSecondGeneration: {
      Rc2State &s = rc->rc2;
      UpdateRcStatsPerType2(&s.pic, &s.rate, &average, bits, &s.rcgl);
      UpdatePicCtrs2(&s.seq, &s.pic, &s.rate, bits, &s.rcgl);
      break;
    }
    case kRcModelFirstGeneration: {
      Rc1State &s = rc->rc1;
      UpdateRcStatsPerType(&s.pic, &s.rate, &average, bits, &s.rcgl);
      UpdatePicCtrs(&s.seq, &s.pic, &s.rate, bits, &s.rcgl);
      break;
    }
    default:
      break;
  }
  DebugPrintf("{RcAfterPicture} picture %u slice_type %u qp %d bits %u\n", pic->pictureId, pic->sliceType, qp, bits);
  // The buffer takes the picture as it goes out.
  if (rc->cpb) {
    int32_t scaled, removal;
    // The fourth argument, 1, makes the add permanent, where RcCpbWouldUnderflow passes 0. The
    // result is ignored because the picture can no longer be coded again.
    rc->cpb->AddUnit(bits, DurationTicks(rc->cpb, pic->sourceFrameRate), pic->isIdr, 1, &scaled, &removal);
  }
  // So does the decode-ahead model, with the decode time of the last trial;
  // a decoder spends next to nothing on a picture that nothing refers to.
  if (core->dpb) {
    const uint32_t decodeUsec = pic->isReference ? RcEstimateDecodeUsec(core, bits) : 1000;
    core->dpb->AddFrame(decodeUsec, RcFrameDurationUsec(pic->sourceFrameRate), pic->sliceType, pic->pictureId);
  }
  return float(average);
}

// ---------------------------------------------------------------------------

int RcDpbInit(EncoderCore *core, const jvtLibParams *params) {
  core->dpb = nullptr;
  core->refMbsPerSec = params->refMbsPerSec;
  // With multipass coding the core starts without a model and gets the controller's through
  // RcTakeControllerModels.
  if (!params->lowComplexityDecode || params->maxPasses > 0) return kNoErr;
  // The block is zeroed and then set up by Init without a constructor, which is why RcDpbDispose
  // pairs FreeStorage with AlignedFree16 instead of using delete.
  DPB *dpb = static_cast<DPB *>(AlignedCalloc16(sizeof(DPB)));
  if (!dpb) return kMemFullErr;
  dpb->Init(4);
  dpb->controlEnabled_ = 1;
  core->dpb = dpb;
  DebugPrintf("{JVTLibCompNew} single-pass dpb initialized and turned on.\n");
  return kNoErr;
}

// Frees whatever model core->dpb points to. A lent model therefore has to be taken out with
// RcReleaseControllerModels first, or the controller would be left with a freed one.
void RcDpbDispose(EncoderCore *core) {
  if (!core->dpb) return;
  core->dpb->FreeStorage();
  AlignedFree16(core->dpb);
  core->dpb = nullptr;
}

void RcTakeControllerModels(EncoderCore *core, CPB *cpb, DPB *dpb) {
  // The core's own decode-time model is freed before its pointer is replaced. The buffer needs no
  // such step, as rc2 or sp still holds the pointer to it.
  RcDpbDispose(core);
  core->rateControl.cpb = cpb;
  core->dpb = dpb;
}

// Clears the two pointers and frees nothing, since the models belong to the controller.
void RcReleaseControllerModels(EncoderCore *core) {
  if (!core) return;
  core->rateControl.cpb = nullptr;
  core->dpb = nullptr;
}

uint32_t RcFrameDurationUsec(float frameRate) {
  if (!RcUsableRate(frameRate)) return 33333;
  const double usec = 1000000.0 / double(frameRate);
  // Saturates for rates so low that the duration does not fit; the cast would be undefined there.
  return usec < 4294967295.0 ? uint32_t(usec) : UINT32_MAX;
}

// More than a query: it writes the bits into the current picture's record. Each trial estimates
// with its own bits, and RcAfterPicture does so once more with the final ones.
uint32_t RcEstimateDecodeUsec(EncoderCore *core, uint32_t bits) {
  DecodeComplexityInfo &info = core->currPic->decodeComplexityInfo;
  info.SetHeaderBits(bits);
  return info.EstimateDecodeTimeInUsec(core->currPic->sliceType);
}

// ---------------------------------------------------------------------------

void RcDecideReencodeChecks(const EncoderCore *core, const MultipassFrameTable *table, ReencodeChecks *checks) {
  *checks = ReencodeChecks{};
  checks->trial = 0;
  // -1 marks the allowed decode time as not fetched yet; RcDecodeTimeNextTrial fetches it when it
  // first needs it.
  checks->desiredDecodeUsec = -1;
  Frame *pic = core->currPic;
  // The picture starts at the lowest restriction; the motion searches read
  // its options while the slices are coded.
  if (core->lowComplexityDecode) {
    DecodeComplexityOptions &options = pic->decodeComplexityOptions;
    // The frame rate is rounded to a whole number, so 29.97 counts as 30; with 120 x 68
    // macroblocks that is 244800 per second.
    const double fps = RcUsableRate(pic->sourceFrameRate) ? std::trunc(double(pic->sourceFrameRate) + 0.5) : 0.0;
    const double mbsPerSecond = fps * core->widthInMbs * core->heightInMbs;
    uint8_t level = 0;
    int32_t target = -1;
    GetDecodeComplexityRestriction(uint32_t(core->refMbsPerSec),
                                   mbsPerSecond < 4294967295.0 ? uint32_t(mbsPerSecond) : UINT32_MAX, &level, &target);
    options.SetTargetComplexity(target);
    // The QP that Enable returns is not used here; only RcDecodeTimeNextTrial lets a restriction
    // level change the QP.
    options.Enable(level, uint8_t(ClipQp(core->pictureQp)));
  }
  // The return comes after the restriction is set, because a picture that is coded only once needs
  // its restriction too.
  if (!core->allowFrameReencode) return;
  const EncoderRateControl &rc = core->rateControl;
  // The last resort of a P or B picture that does not fit at QP 51 is a
  // trial with every macroblock skipped.
  checks->allowSkipAll = !pic->isIdr && !IsISliceType(pic->sliceType);
  // A multipass frame table allows the buffer checks frame by frame (an
  // entry outside it counts as off) and asks for the leakage windows.
  const bool tableAllows = !table || !table->records || table->GetAllowFrameReencode(pic->pictureId) != 0;
  if (core->mustFitBuffer && tableAllows) {
    checks->on = true;
    // The leakage check replaces the underflow check only when window 0 is set and the table asks
    // for it.
    if (rc.cpb && rc.cpb->IsLeakageWindowSet(0) && table && table->leakageRateRunCpb)
      checks->leakage = true;
    else
      checks->underflow = true;
  }
  if (core->lowComplexityDecode && core->dpb && core->dpb->dpbSizeInFrames_ > 1) {
    pic->decodeComplexityOptions.SetNominalQp(uint8_t(ClipQp(core->pictureQp)));
    checks->on = true;
    checks->decodeComplexity = true;
  }
  // Only the very first picture of the stream is tested for being too large, and only under the
  // single-pass model.
  if (rc.model == kRcModelSinglePass && pic->isIdr && pic->pictureId == 0) {
    checks->on = true;
    checks->tooLarge = true;
  }
}

bool RcNextTrialQp(int32_t *qp, int32_t maxQp, bool allowSkipAll, bool *allSkipped) {
  if (*qp < maxQp) {
    *qp = ClipQp(*qp + 1);
    return true;
  }
  // The flag allows the all-skipped trial once, which ends the loop: from QP 50 the trials go to
  // 51, then to all skipped at 51, and then the answer is false.
  if (allowSkipAll && !*allSkipped) {
    *allSkipped = true;
    return true;
  }
  return false;
}

bool RcCpbWouldUnderflow(CPB *cpb, uint32_t bits, float frameRate) {
  if (!cpb) return false;
  // A trial add leaves the model as it was.
  int32_t scaled, removal;
  // The zeros ask for a trial add, not a permanent one, and describe the picture as not IDR even
  // when it is one.
  return cpb->AddUnit(bits, DurationTicks(cpb, frameRate), 0, 0, &scaled, &removal);
}

bool RcCpbExceedsLeakage(const CPB *cpb, uint32_t bits, bool everyWindow) {
  if (!cpb) return false;
  const uint32_t windows = everyWindow ? kCpbMaxLeakageWindows : 1;
  for (uint32_t w = 0; w < windows; ++w) {
    if (!cpb->IsLeakageWindowSet(w)) continue;
    // The picture about to be added is the unit numbered NumUnitsAdded(). Bits equal to what the
    // window admits still pass.
    if (cpb->CheckLeakageWindow(cpb->NumUnitsAdded(), w) < bits) return true;
  }
  return false;
}

bool RcDecodeTimeNextTrial(DPB *dpb, DecodeComplexityOptions *options, uint32_t estimatedUsec, uint32_t durationUsec,
                           uint8_t sliceType, uint32_t frameIndex, int32_t maxQp, ReencodeChecks *checks,
                           int32_t *qp) {
  if (checks->desiredDecodeUsec < 0) {
    const uint32_t desired = dpb->GetDesiredDecodeTimeInUsec(estimatedUsec, durationUsec, sliceType, frameIndex);
    // The value is capped because a larger one would turn negative in the signed field and read as
    // not fetched.
    checks->desiredDecodeUsec = int32_t(desired < uint32_t(INT32_MAX) ? desired : uint32_t(INT32_MAX));
  }
  uint8_t level = 0;
  // False means that no further restriction is called for, and the trial stands as far as decode
  // time goes.
  if (!options->GetNextRestrictionLevel(estimatedUsec, uint32_t(checks->desiredDecodeUsec), sliceType, &level))
    return false;
  // The options move to the new level before the QP is looked at, so the all-skipped trial below
  // also runs under it, with *qp unchanged.
  const int32_t next = options->Enable(level, uint8_t(ClipQp(*qp)));
  if (next < maxQp) {
    *qp = next < 0 ? 0 : next;
    return true;
  }
  if (checks->allowSkipAll && !checks->allSkippedTried) {
    checks->allSkippedTried = true;
    return true;
  }
  return false;
}

// The checks run in a fixed order. A failed buffer check decides the result alone, even when no
// trial is left, and the later checks are not consulted. The decode-time check returns early only
// when it wants another trial; otherwise the size check still has its say.
bool RcEvaluateTrial(EncoderCore *core, ReencodeChecks *checks, uint32_t bits, int32_t *qp) {
  if (!checks->on) return false;
  const EncoderRateControl &rc = core->rateControl;
  Frame *pic = core->currPic;
  constexpr int32_t kMaxQp = 51;
  // The first trial is held against every leakage window that is set, later ones against window 0
  // only.
  const bool firstTrial = checks->trial <= 1;
  if (checks->underflow && RcCpbWouldUnderflow(rc.cpb, bits, pic->sourceFrameRate))
    return RcNextTrialQp(qp, kMaxQp, checks->allowSkipAll, &checks->allSkippedTried);
  if (checks->leakage && RcCpbExceedsLeakage(rc.cpb, bits, firstTrial))
    return RcNextTrialQp(qp, kMaxQp, checks->allowSkipAll, &checks->allSkippedTried);
  if (checks->decodeComplexity &&
      RcDecodeTimeNextTrial(core->dpb, &pic->decodeComplexityOptions, RcEstimateDecodeUsec(core, bits),
                            RcFrameDurationUsec(pic->sourceFrameRate), pic->sliceType, pic->pictureId, kMaxQp,
                            checks, qp))
    return true;
  if (checks->tooLarge) {
    const int32_t next = SinglepassNextQpForOversizedFirstPicture(&rc.sp, bits, *qp);
    // A negative answer means that the picture size asks for no new trial.
    if (next >= 0) {
      *qp = next;
      return true;
    }
  }
  return false;
}
