/*
 * Fills an encoder parameter record with defaults for its usage, mostly through SetUnlessGiven so
 * that options from the text win. JVTLibCompRunUsageSettings picks the preset, and the preset
 * combines shared steps: bit rate, key-frame interval, rate control or a fixed QP, and a size
 * class. The order of these steps matters, because later ones read what earlier ones wrote: the
 * rate-control choice reads the bit rate, and the rate-control interval is derived from the
 * key-frame interval. A separate pair of functions swaps cheap options in for a first pass and
 * puts the saved ones back.
 */
#include "codec/config/usage_settings.h"

#include <cstdio>

#include "codec/config/given_flags.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// Frame-area class limits, in luma samples.
constexpr int32_t kAreaTiny = 5120;     // 80x64
// The limits belong to the class below them, since the code tests with <= or >: a 352x288 frame is
// not above kAreaCif.
constexpr int32_t kAreaQcif = 25344;    // 176x144
constexpr int32_t kAreaCif = 101376;    // 352x288
constexpr int32_t kAreaVga = 307200;    // 640x480
constexpr int32_t kAreaWide = 460800;   // 960x480
constexpr int32_t kAreaHd = 921600;     // 1280x720

// kRateNeither leaves the record as it is, for example when rate control was given without a bit
// rate and the record's rate is 0.
enum RateChoice { kRateAuto, kRateControlled, kRateNeither };

// Automatic data rate or rate control, as the option text asked; the caller
// adds its own rate-control steps for kRateControlled.
RateChoice S_ChooseRateControl(jvtLibParams *p, const uint8_t *given, int a, int b, int c, int d) {
  // The test looks at what was given, not just at the rate: a default that SetRealTimeRates filled
  // in does not count as a request, and the automatic branch clears it again. An explicit bit rate
  // of 0 also asks for the automatic choice.
  if ((!given[kOpt_rc] && !given[kOpt_bps]) || (given[kOpt_bps] && p->targetBitsPerSec == 0)) {
    // Has to precede SetAutoDataRateQp, which reads the quality. 767 lands on the second QP: with
    // 12, 19, 26, 40 it gives 19.
    SetUnlessGiven(given, kOpt_spatialQuality, p->spatialQuality, 767);
    SetAutoDataRateQp(p, a, b, c, d);
    return kRateAuto;
  }
  if (p->targetBitsPerSec > 0 && (given[kOpt_bps] || given[kOpt_rc])) {
    SetUnlessGiven(given, kOpt_rc, p->rcType, 1);
    return kRateControlled;
  }
  return kRateNeither;
}

// The further choices a size class of the real-time usages may make, one bit
// each.
enum SizeClassChoice : uint16_t {
  // The nine bits do not fit in a byte, hence the 16-bit type here and in SizeClass.
  kMvrRefine1 = 1 << 0,          // mvRangeRefinement 1
  kInterP16x16 = 1 << 1,         // interP16x16Only
  kInterDecision5 = 1 << 2,      // interDecision 5
  kIntra16x16 = 1 << 3,          // intra16x16Only
  kSubMb8x8InP = 1 << 4,         // onlySubMbIs8x8InP
  kSubMb8x8InB = 1 << 5,         // onlySubMbIs8x8InB
  kInterInB = 1 << 6,            // forceInterInB
  kNoBSubMb = 1 << 7,            // tryBSubMode 0
  kMvr48 = 1 << 8,               // mvRange 48
};

// The presets fill this by position in braces, so reordering the fields would silently change
// their meaning.
struct SizeClass {
  int32_t slices;
  uint8_t intraRefresh;
  uint8_t nMinMCost;
  uint16_t choices;  // SizeClassChoice bits
};

// A choice whose bit is clear leaves its field untouched rather than resetting it, so earlier
// values survive.
void S_SetSizeClass(jvtLibParams *p, const uint8_t *given, const SizeClass &c) {
  SetUnlessGiven(given, kOpt_slc, p->slices, c.slices);
  SetUnlessGiven(given, kOpt_intraRefresh, p->intraRefresh, c.intraRefresh);
  SetUnlessGiven(given, kOpt_nMinMCostModesForRDOpt, p->nMinMCostModesForRDOpt, c.nMinMCost);
  if (c.choices & kMvrRefine1) SetUnlessGiven(given, kOpt_mvrRefine, p->mvRangeRefinement, 1);
  if (c.choices & kInterP16x16) SetUnlessGiven(given, kOpt_interP16x16Only, p->interP16x16Only, 1);
  if (c.choices & kInterDecision5) SetUnlessGiven(given, kOpt_interDecision, p->interDecision, 5);
  if (c.choices & kIntra16x16) SetUnlessGiven(given, kOpt_intra16x16Only, p->intra16x16Only, 1);
  if (c.choices & kSubMb8x8InP) SetUnlessGiven(given, kOpt_onlySubMbIs8x8InP, p->onlySubMbIs8x8InP, 1);
  if (c.choices & kSubMb8x8InB) SetUnlessGiven(given, kOpt_onlySubMbIs8x8InB, p->onlySubMbIs8x8InB, 1);
  if (c.choices & kInterInB) SetUnlessGiven(given, kOpt_forceInterInB, p->forceInterInB, 1);
  if (c.choices & kNoBSubMb) SetUnlessGiven(given, kOpt_noBSubMb, p->tryBSubMode, 0);
  if (c.choices & kMvr48) SetUnlessGiven(given, kOpt_mvr, p->mvRange, 48);
}

}  // namespace

int32_t FrameAreaInSamples(const jvtLibParams *p) { return static_cast<int32_t>(p->width) * p->height; }

void SetRealTimeRates(jvtLibParams *p, const uint8_t *given) {
  // The limit is inclusive: 352x288 gets 800000 and 640x480 gets 1500000.
  SetUnlessGiven(given, kOpt_bps, p->targetBitsPerSec, FrameAreaInSamples(p) <= kAreaCif ? 800000 : 1500000);
  SetUnlessGiven(given, kOpt_fps, p->framesPerSec, 30.0f);
}

void SetNumBframesUnlessGiven(jvtLibParams *p, const uint8_t *given, int n) {
  // Both fields hang on the one flag, so a given B-frame count leaves numNonRefFrames alone too.
  if (!given[kOpt_numBframes]) p->numBframes = p->numNonRefFrames = static_cast<uint8_t>(n);
}

// Maps quality 1023 (best) to 0 (worst) onto a QP along three straight lines through a, b, c and
// d, which must ascend. With 12, 19, 26, 40: quality 1023 gives 12, 512 gives 26 and 0 gives 40.
// For 600, t is 423, and 19 + ((7 * 168 + 128) >> 8) is 24.
int SpatialQualityToQp(int quality, int a, int b, int c, int d) {
  int t = 1023 - quality;
  // Qualities outside 0 to 1023 are pulled to the nearer end.
  if (t < 0) t = 0;
  if (t > 1023) t = 1023;
  int qp;
  if (t < 255)
    qp = a + (((b - a) * t + 128) >> 8);
  else if (t < 511)
    qp = b + (((c - b) * (t - 255) + 128) >> 8);
  else
    qp = c + (((d - c) * (t - 511) + 256) >> 9);
  if (qp < a) qp = a;
  if (qp > d) qp = d;
  return qp;
}

// Turns rate control off and codes with one fixed QP derived from the quality. The caller must
// have settled spatialQuality and maxPasses first.
void SetAutoDataRateQp(jvtLibParams *p, int a, int b, int c, int d) {
  p->targetBitsPerSec = 0;
  p->rcType = 0;
  p->numFrmsInRcInterval = p->numberOfFramesToEncode;
  // A positive pass count drops to 1, so the multipass default of 10 does not survive this choice;
  // 0 stays 0.
  if (p->maxPasses > 0) p->maxPasses = 1;
  uint8_t qp = static_cast<uint8_t>(SpatialQualityToQp(p->spatialQuality, a, b, c, d));
  p->qp = p->iq = p->pq = p->bq = qp;
}

// Lower bit rates get a more negative offset, which gives chroma a finer quantizer relative to
// luma. A rate of 0, as the automatic choice leaves it, or one above 6000000 matches no branch and
// keeps the present offset.
void SetChromaQpOffsetFromBitRate(jvtLibParams *p, const uint8_t *given) {
  if (given[kOpt_qpc]) return;
  uint32_t r = p->targetBitsPerSec;
  if (r >= 1 && r <= 100000)
    p->chroma_qp_index_offset = -8;
  else if (r > 100000 && r <= 1500000)
    p->chroma_qp_index_offset = -5;
  else if (r > 1500000 && r <= 6000000)
    p->chroma_qp_index_offset = -3;
}

void SetKeyFrameIntervalFromFrameSize(jvtLibParams *p) {
  int32_t a = FrameAreaInSamples(p);
  // For example 640x480 gets 120, 1280x720 gets 90 and 1920x1080 gets 60 pictures.
  uint32_t interval = a <= kAreaCif ? 150 : a <= kAreaWide ? 120 : a <= kAreaHd ? 90 : 60;
  p->idrIntervalInPictures = interval;
  p->numFrmsInRcInterval = static_cast<int32_t>(interval);
}

static void S_SetPrecompKeyFrames(jvtLibParams *p) {
  p->precompFrameTypeSelection = 0;
  p->maxShiftOfIdrAndI = 1;
  p->precompMotion = 1;
  // Only raises a missing look-ahead; the 6 frames that the file usages set beforehand stay.
  if (p->precompLookAhead < 1) p->precompLookAhead = 1;
}

void SetPrecompKeyFramesFromFrameSize(jvtLibParams *p) {
  S_SetPrecompKeyFrames(p);
  SetKeyFrameIntervalFromFrameSize(p);
}

void SetPrecompKeyFramesFromFrameSizeNoRc(jvtLibParams *p) {
  S_SetPrecompKeyFrames(p);
  // SetKeyFrameIntervalFromFrameSize writes the rate-control interval as well, so the old value is
  // saved and put back.
  int32_t keep = p->numFrmsInRcInterval;
  SetKeyFrameIntervalFromFrameSize(p);
  p->numFrmsInRcInterval = keep;
}

void SetRcIntervalFromKeyFrameInterval(jvtLibParams *p) {
  uint32_t idr = p->idrIntervalInPictures;
  uint32_t ipix = p->ipixIntervalInPictures;
  // With a key picture at every position there is no longer period to spread bits over, so both
  // counts are 1.
  if (idr == 1 || ipix == 1) {
    p->numFrmsInRcInterval = 1;
    p->numDelayFramesForRCdecision = 1;
  } else if (idr == kNoKeyInterval) {
    p->numFrmsInRcInterval = 31;
    p->numDelayFramesForRCdecision = 30;
  } else {
    // Takes the shorter of the two periods: IDR 120 with ipix 30 gives 30. An ipix of 0, or one
    // not below the IDR interval, is passed over.
    p->numFrmsInRcInterval = static_cast<int32_t>(ipix >= 2 && ipix < idr ? ipix : idr);
    p->numDelayFramesForRCdecision = 30;
  }
  p->limitFactorForQpOfIdrInRC = 1.5f;
}

// Real-time variant: it reads only the IDR interval and caps the rate-control interval at 31, so
// the frame-size defaults of 60 to 150 all end at 31.
void SetRcIntervalFromKeyFrameInterval_RealTime(jvtLibParams *p) {
  uint32_t idr = p->idrIntervalInPictures;
  p->realTimeRc = 1;
  if (idr == 1) {
    p->numFrmsInRcInterval = 1;
    p->numDelayFramesForRCdecision = 1;
    p->limitFactorForQpOfIdrInRC = 1.5f;
  } else if (idr <= 5) {
    // Just over half the interval: 5 gives 3 and 2 gives 2. The added 1 keeps the result above
    // zero even for an interval of 0.
    p->numFrmsInRcInterval = p->numDelayFramesForRCdecision = static_cast<int32_t>(idr / 2 + 1);
    p->limitFactorForQpOfIdrInRC = 1.5f;
  } else if (idr <= 31) {
    p->numFrmsInRcInterval = static_cast<int32_t>(idr);
    p->numDelayFramesForRCdecision = 5;
    p->limitFactorForQpOfIdrInRC = 1.25f;
  } else {
    p->numFrmsInRcInterval = 31;
    p->numDelayFramesForRCdecision = 31;
    p->limitFactorForQpOfIdrInRC = 1.25f;
  }
}

int JVTLibCompSetUsageSettings_Venku(jvtLibParams *p, const uint8_t *given) {
  if (p == nullptr || given == nullptr) return kParamErr;
  p->precompLowDelay = 1;
  p->precompPipeDepth = 1;
  p->realTimeUsageFlag = 1;
  p->qp = 19;
  p->numFrmsInRcInterval = 31;

  // Comes before SetChromaQpOffsetFromBitRate at the end, which reads the rate set here.
  SetRealTimeRates(p, given);
  SetNumBframesUnlessGiven(p, given, 0);
  SetUnlessGiven(given, kOpt_rc, p->rcType, 1);
  SetUnlessGiven(given, kOpt_infGOP, p->infGOP, 1);
  SetUnlessGiven(given, kGivenRcDecisionDelay, p->numDelayFramesForRCdecision, 3);
  SetUnlessGiven(given, kGivenIdrQpLimitFactor, p->limitFactorForQpOfIdrInRC, 1.5f);
  SetUnlessGiven(given, kOpt_limitFrameSizeInBits, p->limitFrameSizeInBits, 2);

  const int32_t a = FrameAreaInSamples(p);
  // Portrait frames are classed by width, the others by area; a square frame counts as landscape.
  // So 360x640 takes the first class, 240x320 the second and 144x176 the third, while 320x240 goes
  // by its area to the class with 5 slices and kSubMb8x8InP.
  const bool portrait = p->height > p->width;
  if ((portrait && p->width >= 320) || (!portrait && a > kAreaCif))
    S_SetSizeClass(p, given, {8, 2, 1, kMvrRefine1 | kInterP16x16 | kInterDecision5 | kIntra16x16});
  else if (portrait && p->width >= 160)
    S_SetSizeClass(p, given, {8, 2, 2, kSubMb8x8InP | kInterDecision5});
  else if (portrait)
    S_SetSizeClass(p, given, {4, 2, 2, 0});
  else if (a == kAreaCif)
    S_SetSizeClass(p, given, {5, 3, 1, kMvrRefine1 | kInterP16x16 | kInterDecision5});
  else if (a > kAreaQcif)
    S_SetSizeClass(p, given, {5, 3, 2, kSubMb8x8InP | kInterDecision5});
  else if (a > kAreaTiny)
    S_SetSizeClass(p, given, {1, 1, 4, 0});
  else
    S_SetSizeClass(p, given, {1, 0, 2, kMvr48});
  SetChromaQpOffsetFromBitRate(p, given);
  return kNoErr;
}

int JVTLibCompSetUsageSettings_Broadcasting(jvtLibParams *p, const uint8_t *given) {
  if (p == nullptr || given == nullptr) return kParamErr;
  SetRealTimeRates(p, given);
  // Only a starting value: when the automatic choice is made below, SetAutoDataRateQp overwrites
  // it.
  if (!given[kOpt_qp] && !given[kOpt_spatialQuality]) p->qp = 19;
  p->realTimeUsageFlag = 1;
  // Must precede the rate-control step, where SetRcIntervalFromKeyFrameInterval_RealTime derives
  // its interval from this one.
  if (!given[kOpt_idrIntervalInPictures]) SetKeyFrameIntervalFromFrameSize(p);
  if (S_ChooseRateControl(p, given, 12, 19, 26, 40) == kRateControlled) {
    SetUnlessGiven(given, kOpt_infGOP, p->infGOP, 1);
    p->numFrmsInRcInterval = 31;
    SetRcIntervalFromKeyFrameInterval_RealTime(p);
  }

  const int32_t a = FrameAreaInSamples(p);
  // Orientation plays no part here. Since the limits are inclusive, 640x480 falls into the second
  // class with 8 slices.
  if (a > kAreaVga)
    S_SetSizeClass(p, given, {9, 2, 1, kMvrRefine1 | kInterInB | kInterP16x16 | kNoBSubMb});
  else if (a > kAreaCif)
    S_SetSizeClass(p, given, {8, 2, 2, kMvrRefine1 | kInterInB | kInterP16x16 | kSubMb8x8InB});
  else if (a > kAreaQcif)
    S_SetSizeClass(p, given, {5, 3, 4, kInterInB | kSubMb8x8InP | kSubMb8x8InB});
  else if (a > kAreaTiny)
    S_SetSizeClass(p, given, {1, 1, 5, kInterInB | kSubMb8x8InB});
  else
    S_SetSizeClass(p, given, {1, 0, 2, kMvr48});
  SetChromaQpOffsetFromBitRate(p, given);
  return kNoErr;
}

// Meant to run on top of the broadcasting settings: it takes back their rate control, real-time
// flag and intra refresh, unless the option text gave the fields concerned.
int JVTLibCompSetUsageSettings_Capture(jvtLibParams *p, const uint8_t *given) {
  if (p == nullptr || given == nullptr) return kParamErr;
  SetUnlessGiven(given, kOpt_rc, p->rcType, 0);
  p->realTimeRc = 0;
  SetUnlessGiven(given, kOpt_intraRefresh, p->intraRefresh, 0);
  // Repeats the broadcasting interval, but also replaces the rate-control interval of 31 with the
  // full key-frame interval, such as 150 at 352x288.
  if (!given[kOpt_idrIntervalInPictures]) SetKeyFrameIntervalFromFrameSize(p);
  // Broadcasting has already filled in a default rate, so the flag has to be tested: a rate nobody
  // gave is cleared in favour of a fixed QP.
  if (!given[kOpt_bps] || p->targetBitsPerSec == 0) {
    SetUnlessGiven(given, kOpt_spatialQuality, p->spatialQuality, 767);
    SetAutoDataRateQp(p, 12, 19, 26, 40);
  }
  return kNoErr;
}

// The precompressor and key-frame choices shared by single-pass and
// multipass file encoding: six frames of look-ahead and look-behind with
// motion analysis and masking, an IDR picture every two seconds.
static void S_SetFileEncodingAnalysis(jvtLibParams *p, const uint8_t *given, int *lookBehindFrames) {
  SetUnlessGiven(given, kOpt_frameAnalysisType, p->frameAnalysisType, 0);
  SetUnlessGiven(given, kOpt_idrIntervalInSecs, p->idrIntervalInSecs, 2.0f);
  SetUnlessGiven(given, kOpt_precompLookAhead, p->precompLookAhead, 6);
  SetUnlessGiven(given, kOpt_precompLookBehind, *lookBehindFrames, 6);
  SetUnlessGiven(given, kOpt_precompMotion, p->precompMotion, 1);
  SetUnlessGiven(given, kOpt_precompMotionMasking, p->precompMotionMasking, 1);
  SetUnlessGiven(given, kOpt_modMbQp, p->modMbQp, 1);
}

int JVTLibCompSetUsageSettings_SinglePass(jvtLibParams *p, const uint8_t *given, int *lookBehindFrames) {
  if (p == nullptr || given == nullptr || lookBehindFrames == nullptr) return kParamErr;
  S_SetFileEncodingAnalysis(p, given, lookBehindFrames);
  if (!given[kOpt_idrIntervalInPictures]) {
    // Sees the rcType from before S_ChooseRateControl, which may still change it below.
    if (p->rcType == 32)
      SetPrecompKeyFramesFromFrameSize(p);
    else
      SetKeyFrameIntervalFromFrameSize(p);
  }
  if (S_ChooseRateControl(p, given, 7, 19, 26, 40) == kRateControlled) {
    SetUnlessGiven(given, kOpt_rcMotionHint, p->rcMotionHint, 1);
    SetUnlessGiven(given, kOpt_rcLinRegression, p->rcLinRegression, 0);
    SetUnlessGiven(given, kOpt_rcExtraCareForSceneChange, p->rcExtraCareForSceneChange, 1);
    SetRcIntervalFromKeyFrameInterval(p);
  }
  SetUnlessGiven(given, kOpt_calPSNR, p->calPSNR, 0);
  // Tested after the rate-control choice because that may have set rcType to 0 or 1.
  if (p->rcType == kJVTLibRcTypePictureBasedQCRC) SetUnlessGiven(given, kOpt_allowFrameReencode, p->allowFrameReencode, 1);
  return kNoErr;
}

int JVTLibCompSetUsageSettings_MultiPass(jvtLibParams *p, const uint8_t *given, int *lookBehindFrames) {
  if (p == nullptr || given == nullptr || lookBehindFrames == nullptr) return kParamErr;
  S_SetFileEncodingAnalysis(p, given, lookBehindFrames);
  // Has to come before S_ChooseRateControl, whose automatic branch cuts the pass count to 1.
  SetUnlessGiven(given, kOpt_pass, p->maxPasses, 10);
  SetUnlessGiven(given, kOpt_allowSkipEncoding, p->allowSkipEncoding, 1);
  SetUnlessGiven(given, kOpt_refLumaSadForQpAdjustment, p->refLumaSadForQpAdjustment, 800);
  SetUnlessGiven(given, kOpt_time, p->timing, 0);
  SetUnlessGiven(given, kOpt_calPSNR, p->calPSNR, 0);
  SetUnlessGiven(given, kOpt_mpFasterEncode, p->mpFasterEncode, 1);
  SetUnlessGiven(given, kOpt_mpFrameSampling, p->mpFrameSampling, 1);
  if (!given[kOpt_idrIntervalInPictures]) SetPrecompKeyFramesFromFrameSizeNoRc(p);
  if (S_ChooseRateControl(p, given, 7, 19, 26, 40) == kRateControlled) {
    SetUnlessGiven(given, kGivenRcDecisionDelay, p->numDelayFramesForRCdecision, 3);
    SetUnlessGiven(given, kGivenIdrQpLimitFactor, p->limitFactorForQpOfIdrInRC, 1.5f);
    // Rate control spans the whole sequence here, unlike single pass, where the interval follows
    // the key frames.
    p->numFrmsInRcInterval = p->numberOfFramesToEncode;
  }
  SetUnlessGiven(given, kOpt_calPSNR, p->calPSNR, 0);
  return kNoErr;
}

int JVTLibCompRunUsageSettings(jvtLibParams *p, const uint8_t *given, int *lookBehindFrames) {
  // The look-behind pointer is required for each usage, also for those that do not use it.
  if (p == nullptr || given == nullptr || lookBehindFrames == nullptr) return kParamErr;
  switch (p->usage) {
    case kUsageVenku:
      return JVTLibCompSetUsageSettings_Venku(p, given);
    case kUsageBroadcasting:
      return JVTLibCompSetUsageSettings_Broadcasting(p, given);
    case kUsageCapture:
      // The result can be ignored: its only failure is a null argument, which was ruled out above.
      JVTLibCompSetUsageSettings_Broadcasting(p, given);
      return JVTLibCompSetUsageSettings_Capture(p, given);
    case kUsageSinglePass:
    case kUsageZintSinglePass:
    case 7:
      return JVTLibCompSetUsageSettings_SinglePass(p, given, lookBehindFrames);
    case kUsageMultiPass:
      return JVTLibCompSetUsageSettings_MultiPass(p, given, lookBehindFrames);
    default:
      return kNoErr;
  }
}

// Trades quality for speed in a first pass. The caller needs a copy of the record from before this
// call, as RevertJvtLibParamsEveryTimeAfterPass0 restores from it.
void JVTLibCompSetFastPassOptions(jvtLibParams *p) {
  if (p == nullptr) return;
  if (p->rcType == 0) p->precompOnly = 1;
  p->nMinMCostModesForRDOpt = 5;
  p->intraDecision = 2;
  p->intraPruning = 2;
  p->codedPruning = 2;
  p->mvRangeRefinement = 2;
  p->tryBSubMode = 0;
  // A record limited to 16x16 in P or B is limited in both; otherwise 8x8 sub-macroblocks are the
  // smallest split in both.
  if (p->interP16x16Only || p->interB16x16Only) {
    p->interDecision = 2;
    p->onlySubMbIs8x8InP = p->onlySubMbIs8x8InB = 0;
    p->interP16x16Only = p->interB16x16Only = 1;
  } else {
    p->interDecision = 5;
    p->onlySubMbIs8x8InP = p->onlySubMbIs8x8InB = 1;
    p->interP16x16Only = p->interB16x16Only = 0;
  }
  p->skipLoopFilterOnNonRef = 1;
  // Must follow the branches above, which write the same two fields: frames over 460800 samples,
  // such as 1280x720, use 16x16 whichever branch ran.
  if (FrameAreaInSamples(p) > kAreaWide) p->interP16x16Only = p->interB16x16Only = 1;
}

void RevertJvtLibParamsEveryTimeAfterPass0(const jvtLibParams *saved, jvtLibParams *p, int keepFast) {
  if (saved == nullptr || p == nullptr) return;
  // Restored even when the fast options are kept, so that a precompressor-only first pass does not
  // carry over to the next ones.
  p->precompOnly = saved->precompOnly;
  if (keepFast == 0) {
    p->nMinMCostModesForRDOpt = saved->nMinMCostModesForRDOpt;
    p->intraDecision = saved->intraDecision;
    p->intraPruning = saved->intraPruning;
    p->interDecision = saved->interDecision;
    p->interPruning = saved->interPruning;
    p->codedPruning = saved->codedPruning;
    p->mvRangeRefinement = saved->mvRangeRefinement;
    p->tryBSubMode = saved->tryBSubMode;
    p->onlySubMbIs8x8InP = saved->onlySubMbIs8x8InP;
    p->interP16x16Only = saved->interP16x16Only;
    p->interB16x16Only = saved->interB16x16Only;
    p->intra16x16Only = saved->intra16x16Only;
    p->transform_8x8_mode_flag = saved->transform_8x8_mode_flag;
  }
  DebugPrintf("{RevertJvtLibParamsEveryTimeAfterPass0} Reverting to slow encode options\n");
}

void JVTLibCompPrintUsageInStandalone(const jvtLibParams *p, int usage) {
  if (p == nullptr) return;
  const char *banner;
  // The pass count is tested first, so a record with maxPasses above 0 gets the multipass banner
  // whatever its usage.
  if (p->maxPasses > 0 || usage == kUsageMultiPass)
    banner = "#### MultiPass settings in JVTLibCompPrintUsageInStandalone() #############\n";
  else if (usage == kUsageVenku)
    banner = "#### Venku settings in JVTLibCompPrintUsageInStandalone() #############\n";
  else if (usage == kUsageBroadcasting)
    banner = "#### Broadcasting settings in JVTLibCompPrintUsageInStandalone() #############\n";
  else if (usage == kUsageCapture)
    banner = "#### Capture settings in JVTLibCompPrintUsageInStandalone`() #############\n";
  else if (usage == kUsageSinglePass)
    banner = "#### SinglePass settings in JVTLibCompPrintUsageInStandalone() #############\n";
  else
    banner = "#### Client not specified in JVTLibCompPrintUsageInStandalone() #############\n";
  DebugFprintf(stderr, "%s", banner);
  DebugFprintf(stderr, "#### \n");
}

void JVTLibCompPresetNoOp() {}
