/*
 * Turns preset and combination options into encoder settings, working on a parameter block and an
 * array of flags that says which options are already settled. JVTLibCompRunPresetsAndCombos tests
 * the options in a fixed order and calls one function per family; these share small helpers and
 * often choose values by frame area. Values written through SetUnlessGiven yield to a set flag,
 * plain assignments do not. Several functions can run on the same block in one call, so a later
 * one may replace what an earlier one wrote, and a preset may set flags that steer later steps.
 */
#include "codec/config/presets.h"

#include "codec/config/given_flags.h"
#include "codec/config/usage_settings.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// One option covers buffer size and rate, so both are written or neither. Once a preset sets
// given[kOpt_cpb] itself, this function writes nothing more.
void S_SetBuffer(jvtLibParams *p, const uint8_t *given, double seconds, uint32_t bitsPerSec) {
  if (given[kOpt_cpb]) return;
  p->cpbSizeInSecOfPlaybackTime = seconds;
  p->cpbMaxSustainableTransmissionBandWidthInBitPerSec = bitsPerSec;
}

void S_SetBufferRate(jvtLibParams *p, const uint8_t *given, uint32_t bitsPerSec) {
  SetUnlessGiven(given, kOpt_cpb, p->cpbMaxSustainableTransmissionBandWidthInBitPerSec, bitsPerSec);
}

void S_SetBufferSize(jvtLibParams *p, const uint8_t *given, double seconds) {
  SetUnlessGiven(given, kOpt_cpb, p->cpbSizeInSecOfPlaybackTime, seconds);
}

// The file-encoding rates of the Zint presets and -offline.
void S_SetFileRates(jvtLibParams *p, const uint8_t *given) {
  SetUnlessGiven(given, kOpt_fps, p->framesPerSec, 24.0f);
  // The limit is 352 x 288 inclusive: that size gets 500000, while 352 x 304 already gets 6000000.
  SetUnlessGiven(given, kOpt_bps, p->targetBitsPerSec, FrameAreaInSamples(p) <= 101376 ? 500000 : 6000000);
  // Looks at the mode as it stands now. S_ZintSinglePass writes its own rcType only later, so
  // there just a mode chosen beforehand changes the interval.
  if (given[kOpt_rc] && p->rcType != 0) p->numFrmsInRcInterval = 31;
}

// The mode and its two offsets form a unit under one option. The offsets are narrowed to 8 bits
// and hold half the real value: beta 6 means 12.
void S_SetLoopFilter(jvtLibParams *p, const uint8_t *given, int lfd, int alpha, int beta) {
  if (given[kOpt_lfd]) return;
  p->lfd = static_cast<uint8_t>(lfd);
  p->alphaC0OffsetDiv2 = static_cast<int8_t>(alpha);
  p->betaOffsetDiv2 = static_cast<int8_t>(beta);
}

void S_SetLfdOnly(jvtLibParams *p, const uint8_t *given, int lfd) { SetUnlessGiven(given, kOpt_lfd, p->lfd, lfd); }

// Deblocking moved out of the loop into the player's post-process.
void S_DeblockAsPostProcess(jvtLibParams *p, const uint8_t *given) {
  // Each half has its own flag, so giving the lfd option keeps the loop filter as chosen while the
  // post-process flag can still be set.
  S_SetLfdOnly(p, given, 1);
  SetUnlessGiven(given, kOpt_deblockPostProcessOn, p->deblockPostProcessOn, 1);
}

// The two smallest size classes of the ZintSP2 and ZintMP2 presets (up to
// 320x240 and up to 480x320 samples); false for larger pictures.
bool S_ZintSmallOrMidSize(jvtLibParams *p, uint8_t *given, uint32_t smallBitsPerSec, const char *name) {
  const int32_t a = FrameAreaInSamples(p);
  // Only the area counts, so 320 x 240 and 240 x 320 fall into the same class.
  if (a <= 76800) {
    S_SetBufferRate(p, given, 768000);
    SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, smallBitsPerSec);
    DebugPrintf("{JVTLibCompParseArgs} %s small size encode %d x %d\n", name, p->width, p->height);
    return true;
  }
  if (a <= 153600) {
    S_SetBufferRate(p, given, 4000000);
    SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 1500000);
    // Applies to the upper part of the class: 480 x 320 is 153600 and qualifies, 400 x 300 is
    // 120000 and does not.
    if (a > 133120) S_DeblockAsPostProcess(p, given);
    DebugPrintf("{JVTLibCompParseArgs} %s mid size encode %d x %d\n", name, p->width, p->height);
    return true;
  }
  // Nothing has been changed at this point; the caller has to choose rate and buffer itself.
  return false;
}

// Lambda capped for the devices' decoders, skip costs from lambda.
void S_LimitLambda(jvtLibParams *p, const uint8_t *given) {
  SetUnlessGiven(given, kOpt_lambdaLimit, p->lambdaLimit, 500);
  SetUnlessGiven(given, kOpt_adjustSkipModeCost, p->adjustSkipModeCost, 1);
}

// Diffusion filter runs of the larger Zint sizes: none up to 174080 samples,
// then rising linearly to 4 at 276480.
int S_ZintDiffusion(int32_t a) {
  if (a >= 276480) return 4;
  // 645120 is 4 * 174080 less half of the divisor, so the integer division rounds to nearest. 640
  // x 360 is 230400 samples: (921600 - 645120) / 102400 = 2. The first run appears at 186880
  // samples.
  if (a > 174080) return (4 * a - 645120) / 102400;
  return 0;
}

// Handles four presets in one pass. If several are given, Brevant wins over Caldra and BrevantSP
// over BrevantMP, and the chosen name follows the same order.
void S_BrevantCaldra(jvtLibParams *p, uint8_t *given) {
  const bool brevant = given[kOpt_BrevantSP] || given[kOpt_BrevantMP];
  // With BrevantMP and CaldraSP both set, the middle test keeps this false, in line with the name
  // BrevantMP.
  const bool sp = given[kOpt_BrevantSP] || (!given[kOpt_BrevantMP] && given[kOpt_CaldraSP]);
  const char *name = given[kOpt_BrevantSP] ? "BrevantSP" : given[kOpt_BrevantMP] ? "BrevantMP"
                     : given[kOpt_CaldraSP] ? "CaldraSP" : "CaldraMP";
  const int32_t a = FrameAreaInSamples(p);
  DebugPrintf("{JVTLibCompParseArgs} %s encode %d x %d", name, p->width, p->height);

  S_LimitLambda(p, given);
  SetUnlessGiven(given, kOpt_fps, p->framesPerSec, 24.0f);
  SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, brevant ? 6000000 : a <= 101376 ? 500000 : 1000000);
  p->cpbConformanceMode = 1;
  SetUnlessGiven(given, kOpt_cpbRcMode, p->cpbRcMode, 1);

  if (!given[kOpt_cpb]) {
    if (!brevant) {
      S_SetBuffer(p, given, 1.0, 4000000);
    } else if (sp) {
      if (a <= 345600)
        S_SetBuffer(p, given, 0.4, 10000000);
      else
        S_SetBuffer(p, given, 0.1, 12000000);
    } else {
      // The buffer rates are the leakage rates below divided by 1.1: 10000000 gives 9090909 and
      // 14000000 gives 12727272. Change them in pairs.
      S_SetBuffer(p, given, 0.1, a <= 345600 ? 9090909 : 12727272);
      SetUnlessGiven(given, kOpt_leakageRateRunCpb, p->leakageRateRunCpb, 1);
      if (!given[kOpt_cpbLeakageRate]) {
        p->numberOfCpbLeakageRates = 1;
        p->cpbLeakageRateBits[0] = a <= 345600 ? 10000000 : 14000000;
        p->cpbLeakageRateWindowInMillisecs[0] = 1000;
      }
    }
  }

  if (sp) {
    SetAndMarkGiven(given, kOpt_rc, p->rcType, 32);
    SetUnlessGiven(given, kOpt_rcMotionHint, p->rcMotionHint, 1);
    SetUnlessGiven(given, kOpt_mustFitBuffer, p->mustFitBuffer, 1);
    SetUnlessGiven(given, kOpt_allowFrameReencode, p->allowFrameReencode, 1);
  } else {
    SetAndMarkGiven(given, kOpt_rc, p->rcType, kJVTLibRcTypePictureBasedQCRC);
  }
  SetUnlessGiven(given, kOpt_ditherPostProcessOn, p->ditherPostProcessOn, 1);
  SetUnlessGiven(given, kOpt_deblockPostProcessOn, p->deblockPostProcessOn, 0);
  if (brevant) {
    SetNumBframesUnlessGiven(p, given, 1);
    SetUnlessGiven(given, kOpt_useNonRefP, p->useNonRefP, 0);
    SetUnlessGiven(given, kOpt_dhbfQpMod, p->dhbfQpMod, 0);
    SetUnlessGiven(given, kOpt_mvrMax, p->mvRangeMax, 511);
  } else {
    SetUnlessGiven(given, kOpt_mvrMax, p->mvRangeMax, 255);
  }
  SetAndMarkGiven(given, kOpt_printSettings, p->printSettings, 1);
  // 1280 x 720 is 921600 samples and lands here. The profile is raised together with the 8x8
  // transform and the scaling matrices, because the other profiles drop those tools.
  if (a > 696320) {
    SetAndMarkGiven(given, kOpt_profile_idc, p->profile_idc, 100);
    SetAndMarkGiven(given, kOpt_transform_8x8_mode_flag, p->transform_8x8_mode_flag, 1);
    SetAndMarkGiven(given, kOpt_seq_scaling_matrix_present_flag, p->seq_scaling_matrix_present_flag, 1);
  }
  SetAndMarkGiven(given, kOpt_precompLookAhead, p->precompLookAhead, 12);

  // Makes the dispatcher run S_Offline later in the same call, which fills in the mode-decision
  // choices not set here.
  given[kOpt_offline] = 1;
  given[kOpt_usage] = 1;
  p->usage = sp ? kUsageSinglePass : kUsageMultiPass;
  // Comes after the size rule, so Caldra ends in profile 66 even for large pictures.
  if (!brevant) p->profile_idc = 66;
  if (brevant) SetAndMarkGiven(given, kOpt_frameAnalysisType, p->frameAnalysisType, sp ? 0 : 1);
}

// The mode-decision choices of file encoding, shared by the Zint presets and
// -offline.
void S_FileModeDecision(jvtLibParams *p, const uint8_t *given) {
  SetUnlessGiven(given, kOpt_nMinMCostModesForRDOpt, p->nMinMCostModesForRDOpt, 4);
  SetUnlessGiven(given, kOpt_intraDecision, p->intraDecision, 2);
  SetUnlessGiven(given, kOpt_interPruning, p->interPruning, 4);
  SetUnlessGiven(given, kOpt_codedPruning, p->codedPruning, 2);
  SetUnlessGiven(given, kOpt_skipRemoval, p->skipRemoval, 1);
  SetUnlessGiven(given, kOpt_noLoopFiltB, p->skipLoopFilterOnNonRef, 1);
}

// The mode-decision choices that every Zint preset starts from.
void S_ZintModeDecision(jvtLibParams *p, const uint8_t *given) {
  // The flags are const here, so these values are written without being marked as given. A later
  // SetUnlessGiven can still replace them, as S_ZintLargeSize does with intraPruning.
  S_FileModeDecision(p, given);
  SetUnlessGiven(given, kOpt_intraPruning, p->intraPruning, 2);
  SetUnlessGiven(given, kOpt_mvr, p->mvRange, 128);
  SetUnlessGiven(given, kOpt_noBSubMb, p->tryBSubMode, 0);
  SetUnlessGiven(given, kOpt_slc, p->slices, 2);
  SetNumBframesUnlessGiven(p, given, 0);
}

// Settings of the larger Zint sizes, shared by ZintSP2 and ZintMP2.
void S_ZintLargeSize(jvtLibParams *p, const uint8_t *given) {
  // Has to follow S_ZintModeDecision, or intraPruning would fall back from 3 to 2. The limit of 26
  // also overrules the search range of 128 set there, since it bounds range plus refinement.
  SetUnlessGiven(given, kOpt_lowComplexityDecode, p->lowComplexityDecode, 1);
  S_DeblockAsPostProcess(p, given);
  SetUnlessGiven(given, kOpt_diffusionFilter, p->diffusionFilter, S_ZintDiffusion(FrameAreaInSamples(p)));
  SetUnlessGiven(given, kOpt_frameMaskingMode, p->frameMaskingMode, 1);
  SetUnlessGiven(given, kOpt_refMbsPerSec, p->refMbsPerSec, 36000);
  SetUnlessGiven(given, kOpt_mvrMax, p->mvRangeMax, 26);
  SetUnlessGiven(given, kOpt_intra16x16Only, p->intra16x16Only, 1);
  SetUnlessGiven(given, kOpt_intraPruning, p->intraPruning, 3);
}

// Lays down settings common to ZintSP and ZintSP2, then refines them by size for ZintSP2 only.
void S_ZintSinglePass(jvtLibParams *p, uint8_t *given) {
  const int32_t a = FrameAreaInSamples(p);
  S_SetFileRates(p, given);
  S_ZintModeDecision(p, given);
  SetUnlessGiven(given, kOpt_interDecision, p->interDecision, 5);
  SetUnlessGiven(given, kOpt_mvrRefine, p->mvRangeRefinement, 2);
  SetUnlessGiven(given, kOpt_onlySubMbIs8x8InP, p->onlySubMbIs8x8InP, 1);
  SetUnlessGiven(given, kOpt_mustFitBuffer, p->mustFitBuffer, 1);
  SetUnlessGiven(given, kOpt_allowFrameReencode, p->allowFrameReencode, 1);
  S_SetBuffer(p, given, 2.6, 768000);

  if (given[kOpt_ZintSP2]) {
    S_LimitLambda(p, given);
    // Shortens the 2.6 seconds set just above; the rate follows in the size classes.
    if (a > 76800) S_SetBufferSize(p, given, 1.0);
    SetUnlessGiven(given, kOpt_ditherPostProcessOn, p->ditherPostProcessOn, 1);
    DebugPrintf("{JVTLibCompParseArgs} size=%dx%d, cpbSizeInSecOfPlaybackTime=%g\n", p->width, p->height,
                p->cpbSizeInSecOfPlaybackTime);
    if (S_ZintSmallOrMidSize(p, given, 700000, "ZintSP2")) {
      // sized above
    } else if (a <= 307200) {
      DebugPrintf("{JVTLibCompParseArgs} ZintSP2 big size encode %d x %d\n", p->width, p->height);
      SetUnlessGiven(given, kOpt_useNonRefP, p->useNonRefP, 1);
      SetUnlessGiven(given, kOpt_dhbfQpMod, p->dhbfQpMod, 0);
      SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 1500000);
      S_SetBufferRate(p, given, 4000000);
      S_ZintLargeSize(p, given);
      if (p->useFasterSP) p->interP16x16Only = 1;
      // 640 x 360 is 230400 and gets two layers, 480 x 360 is 172800 and does not.
      if (a > 225280) SetUnlessGiven(given, kOpt_dhbfLayers, p->dhbfLayers, 2);
    } else {
      // An oversized picture is logged, not refused; the common settings stay in place.
      DebugPrintf("{JVTLibCompParseArgs} *** INVALID size for -ZintSP2 w: %d h: %d ***\n", p->width, p->height);
    }
    SetAndMarkGiven(given, kOpt_printSettings, p->printSettings, 1);
    // Freezes the buffer for everything that runs afterwards, so it must follow the last buffer
    // helper.
    given[kOpt_cpb] = 1;
    p->profile_idc = 66;
  }
  if (given[kOpt_ZintSP]) SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 700000);
  given[kOpt_usage] = 1;
  p->usage = kUsageZintSinglePass;
  SetAndMarkGiven(given, kOpt_rc, p->rcType, 32);
}

// Steps 1 and 2 shared by both Zint multipass presets.
void S_ZintMultiPassBase(jvtLibParams *p, const uint8_t *given) {
  S_SetFileRates(p, given);
  S_ZintModeDecision(p, given);
  SetUnlessGiven(given, kOpt_interDecision, p->interDecision, 3);
  SetUnlessGiven(given, kOpt_mvrRefine, p->mvRangeRefinement, 4);
}

// The usage settings come last because they receive the finished block and flags; they also get
// the caller's look-behind count.
void S_ZintMultiPass(jvtLibParams *p, uint8_t *given, int *lookBehindFrames) {
  S_ZintMultiPassBase(p, given);
  if (p->useFasterSP && p->lowComplexityDecode) p->interP16x16Only = 1;
  SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 600000);
  S_SetBuffer(p, given, 2.6, 768000);
  SetUnlessGiven(given, kOpt_allowFrameReencode, p->allowFrameReencode, 1);
  p->profile_idc = 66;
  p->usage = kUsageMultiPass;
  JVTLibCompSetUsageSettings_MultiPass(p, given, lookBehindFrames);
}

void S_ZintMultiPassLarge(jvtLibParams *p, uint8_t *given, int *lookBehindFrames) {
  const int32_t a = FrameAreaInSamples(p);
  S_ZintMultiPassBase(p, given);
  SetUnlessGiven(given, kOpt_allowFrameReencode, p->allowFrameReencode, 1);
  SetUnlessGiven(given, kOpt_useNonRefP, p->useNonRefP, 1);
  SetUnlessGiven(given, kOpt_dhbfQpMod, p->dhbfQpMod, 1);
  SetUnlessGiven(given, kOpt_ditherPostProcessOn, p->ditherPostProcessOn, 1);
  S_LimitLambda(p, given);
  // Sets the duration only. Each size branch below supplies the matching rate.
  S_SetBufferSize(p, given, a > 76800 ? 1.0 : 2.6);

  if (S_ZintSmallOrMidSize(p, given, 600000, "ZintMP2")) {
    // sized above
  } else if (a <= 174080) {
    S_SetBufferRate(p, given, 4000000);
    SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 1500000);
    SetUnlessGiven(given, kOpt_mvrMax, p->mvRangeMax, 26);
    S_DeblockAsPostProcess(p, given);
    SetUnlessGiven(given, kOpt_dhbfLayers, p->dhbfLayers, 2);
    DebugPrintf("{JVTLibCompParseArgs} ZintMP2 mid-mid size encode %d x %d\n", p->width, p->height);
  } else {
    DebugPrintf("{JVTLibCompParseArgs} ZintMP2 big size encode %d x %d\n", p->width, p->height);
    if (a > 307200) DebugPrintf("{JVTLibCompParseArgs} #### INVALID size for -ZintMP2 ####\n");
    S_SetBufferRate(p, given, 4000000);
    SetAndMarkGiven(given, kOpt_bps, p->targetBitsPerSec, 1500000);
    SetUnlessGiven(given, kOpt_lowComplexityDecode, p->lowComplexityDecode, 1);
    // Tested after the line above, which may just have switched lowComplexityDecode on.
    if (p->useFasterSP && p->lowComplexityDecode) p->interP16x16Only = 1;
    p->cpbConformanceMode = 1;
    S_ZintLargeSize(p, given);
    if (!given[kOpt_blurFilter]) p->blurFilterStrength = p->blurFilterIterations = 0;
    SetUnlessGiven(given, kOpt_dhbfLayers, p->dhbfLayers, 2);
  }
  SetAndMarkGiven(given, kOpt_printSettings, p->printSettings, 1);
  p->profile_idc = 66;
  // Set after all sizing and before the usage settings, which therefore see the buffer as given.
  given[kOpt_cpb] = 1;
  p->usage = kUsageMultiPass;
  JVTLibCompSetUsageSettings_MultiPass(p, given, lookBehindFrames);
}

// The fast mode-decision choices of -fastRd and -realTime.
void S_FastModeDecision(jvtLibParams *p, const uint8_t *given) {
  SetUnlessGiven(given, kOpt_intraDecision, p->intraDecision, 2);
  SetUnlessGiven(given, kOpt_intraPruning, p->intraPruning, 2);
  SetUnlessGiven(given, kOpt_interDecision, p->interDecision, 2);
  SetUnlessGiven(given, kOpt_interPruning, p->interPruning, 4);
  SetUnlessGiven(given, kOpt_codedPruning, p->codedPruning, 2);
  SetUnlessGiven(given, kOpt_mvr, p->mvRange, 128);
  SetUnlessGiven(given, kOpt_mvrRefine, p->mvRangeRefinement, 2);
}

void S_FastRd(jvtLibParams *p, const uint8_t *given) {
  SetUnlessGiven(given, kOpt_nMinMCostModesForRDOpt, p->nMinMCostModesForRDOpt, 5);
  // Slice count and balancing go together under the slice option; a given count leaves both alone.
  if (!given[kOpt_slc]) {
    p->slices = 3;
    p->slcCPU = 1;
  }
  SetUnlessGiven(given, kOpt_noBSubMb, p->tryBSubMode, 0);
  S_FastModeDecision(p, given);
}

void S_RealTime(jvtLibParams *p, const uint8_t *given) {
  SetRealTimeRates(p, given);
  // With field coding, one B-frame is two non-reference pictures.
  if (!given[kOpt_numBframes]) {
    p->numBframes = 1;
    p->numNonRefFrames = p->fieldEncode ? 2 : 1;
  }
  if (given[kOpt_rc] && p->rcType != 0) p->numFrmsInRcInterval = 31;
  S_FastModeDecision(p, given);
  S_SetLoopFilter(p, given, 3, 0, 6);
  SetUnlessGiven(given, kOpt_noLoopFiltB, p->skipLoopFilterOnNonRef, 1);
  // Unconditional, so it also undoes the balancing that S_FastRd switches on when both options are
  // given.
  p->slcCPU = 0;
  SetUnlessGiven(given, kOpt_cq, p->captureQuality, 1);
  SetUnlessGiven(given, kOpt_calPSNR, p->calPSNR, 0);
}

void S_Offline(jvtLibParams *p, const uint8_t *given) {
  const int32_t a = FrameAreaInSamples(p);
  S_LimitLambda(p, given);
  S_SetFileRates(p, given);
  S_FileModeDecision(p, given);

  // One row of settings per size class; maxArea is inclusive.
  struct OfflineClass {
    int32_t maxArea;
    uint8_t interDecision, intraPruning;
    int32_t mvRange, mvRangeRefinement;
  };
  // Rows must rise by area, and the INT32_MAX row guarantees that the search ends. 352 x 288 picks
  // row 1, 640 x 480 row 2 and 1280 x 720 row 3. The last two rows are equal but stay separate,
  // because the slice rule below tells them apart.
  static const OfflineClass kClasses[] = {
      {25344, 3, 2, 64, 4}, {135168, 3, 2, 128, 4}, {460800, 4, 3, 256, 16}, {INT32_MAX, 4, 3, 256, 16}};
  int k = 0;
  while (a > kClasses[k].maxArea) k++;
  const OfflineClass &c = kClasses[k];
  SetUnlessGiven(given, kOpt_interDecision, p->interDecision, c.interDecision);
  SetUnlessGiven(given, kOpt_intraPruning, p->intraPruning, c.intraPruning);
  SetUnlessGiven(given, kOpt_mvr, p->mvRange, c.mvRange);
  SetUnlessGiven(given, kOpt_mvrRefine, p->mvRangeRefinement, c.mvRangeRefinement);
  if (k < 2) {
    SetUnlessGiven(given, kOpt_noBSubMb, p->tryBSubMode, 0);
    SetUnlessGiven(given, kOpt_slc, p->slices, 2);
  } else {
    SetUnlessGiven(given, kOpt_onlySubMbIs8x8InB, p->onlySubMbIs8x8InB, 1);
    SetUnlessGiven(given, kOpt_onlySubMbIs8x8InP, p->onlySubMbIs8x8InP, 1);
    // Row 2 gets 5 balanced slices, row 3 gets 8 without balancing.
    if (!given[kOpt_slc]) {
      p->slices = k == 2 ? 5 : 8;
      p->slcCPU = k == 2 ? 1 : 0;
    }
    S_SetLoopFilter(p, given, 3, 0, 0);
    SetUnlessGiven(given, kOpt_lfdQp, p->lfdQp, 20);
  }
}

}  // namespace

// All three pointers are required, even if no multipass preset is given; a null one returns
// kParamErr before any change. The caller's flags are modified. The tests are independent, so
// order matters: for instance, S_FastRd raises an unflagged nMinMCostModesForRDOpt from 4 to 5
// after a Zint preset, and S_Offline sets it to 4 again.
int JVTLibCompRunPresetsAndCombos(jvtLibParams *p, uint8_t *given, int *lookBehindFrames) {
  if (p == nullptr || given == nullptr || lookBehindFrames == nullptr) return kParamErr;
  if (given[kOpt_BrevantSP] || given[kOpt_BrevantMP] || given[kOpt_CaldraSP] || given[kOpt_CaldraMP])
    S_BrevantCaldra(p, given);
  if (given[kOpt_ZintSP] || given[kOpt_ZintSP2]) S_ZintSinglePass(p, given);
  if (given[kOpt_ZintMP]) S_ZintMultiPass(p, given, lookBehindFrames);
  if (given[kOpt_ZintMP2]) S_ZintMultiPassLarge(p, given, lookBehindFrames);
  if (given[kOpt_fastRd]) S_FastRd(p, given);
  if (given[kOpt_realTime]) S_RealTime(p, given);
  // Must stay behind S_BrevantCaldra, which sets this flag itself.
  if (given[kOpt_offline]) S_Offline(p, given);
  return kNoErr;
}
