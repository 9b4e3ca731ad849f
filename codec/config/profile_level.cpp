#include "codec/config/profile_level.h"

#include <cmath>
#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/saturating.h"
#include "codec/core/status.h"

// The limits of H.264 levels 1 to 5.1 with the slice rate of the Main and
// High profiles and the picture store (MaxDpbMbs). Level 4.2 has MaxMBPS
// 491520 and MaxFS 8192, below the standard's 522240 and 8704, so a stream
// labelled 4.2 stays within them.
const JVTLibLevelLimits kJVTLibLevelLimits[kNumLevels] = {
    {10, 1485, 99, 64, 175, 0, 396},
    {11, 1485, 99, 128, 350, 0, 396},  // level 1b
    {11, 3000, 396, 192, 500, 0, 900},
    {12, 6000, 396, 384, 1000, 0, 2376},
    {13, 11880, 396, 768, 2000, 0, 2376},
    {20, 11880, 396, 2000, 2000, 0, 2376},
    {21, 19800, 792, 4000, 4000, 0, 4752},
    {22, 20250, 1620, 4000, 4000, 0, 8100},
    {30, 40500, 1620, 10000, 10000, 22, 8100},
    {31, 108000, 3600, 14000, 14000, 60, 18000},
    {32, 216000, 5120, 20000, 20000, 60, 20480},
    {40, 245760, 8192, 20000, 25000, 60, 32768},
    {41, 245760, 8192, 50000, 62500, 24, 32768},
    {42, 491520, 8192, 50000, 62500, 24, 34816},
    {50, 589824, 22080, 135000, 135000, 24, 110400},
    {51, 983040, 36864, 240000, 240000, 24, 184320},
};

namespace {

constexpr int32_t kMaxDpbFrames_is16 = 16;
// The last level that allows field pictures.
constexpr uint8_t kLastFieldLevelIdc_is41 = 41;

// The row of a level: the first row with this level_idc (level 1b for 11
// with constraint_set3_flag and for 9, as a High-profile stream carries it);
// for a level_idc that is no row, the highest row below it.
const JVTLibLevelLimits &S_LevelRow(uint8_t levelIdc, uint8_t constraintSet3) {
  if (levelIdc == kLevelIdc1bInHighProfiles_is9) return kJVTLibLevelLimits[kLevelIndex1b];
  if (levelIdc == 11) return kJVTLibLevelLimits[constraintSet3 ? kLevelIndex1b : 2];
  int best = 0;
  for (int i = 0; i < kNumLevels; i++) {
    if (kJVTLibLevelLimits[i].level_idc == levelIdc) return kJVTLibLevelLimits[i];
    if (kJVTLibLevelLimits[i].level_idc < levelIdc) best = i;
  }
  return kJVTLibLevelLimits[best];
}

int32_t S_DpbFrames(const JVTLibLevelLimits &l, uint32_t frameMbs) {
  if (frameMbs == 0) return kMaxDpbFrames_is16;
  const uint32_t frames = l.maxDpbMbs / frameMbs;
  return frames < 1 ? 1 : frames > uint32_t(kMaxDpbFrames_is16) ? kMaxDpbFrames_is16 : int32_t(frames);
}

}  // namespace

int32_t LevelMaxDpbFrames(uint8_t level_idc, uint8_t constraint_set3_flag, uint32_t frameMbs) {
  return S_DpbFrames(S_LevelRow(level_idc, constraint_set3_flag), frameMbs);
}

SpsLevelSyntax SpsLevelOfProfile(uint32_t profile_idc, const JVTLibProfileLevel &pl) {
  if (profile_idc == 66 || profile_idc == 77 || profile_idc == 88) return {pl.level_idc, pl.constraint_set3_flag};
  const bool level1b = pl.level_idc == 11 && pl.constraint_set3_flag;
  return {level1b ? kLevelIdc1bInHighProfiles_is9 : pl.level_idc, 0};
}

uint32_t CodedFrameMbs(const jvtLibParams *p) {
  const uint32_t width = p->width > 0 ? uint32_t(p->width) : 0;
  const uint32_t height = p->height > 0 ? uint32_t(p->height) : 0;
  const uint32_t heightInMbs = p->fieldEncode ? 2 * ((height / 2 + 15) / 16) : (height + 15) / 16;
  return (width + 15) / 16 * heightInMbs;
}

int32_t DhbfReferenceFrames(uint32_t layers) {
  if (layers == 0) return 0;
  if (layers > 16) layers = 16;
  const int32_t groupRefs = layers > 2 ? int32_t(1u << (layers - 2)) : 0;
  return groupRefs > int32_t(layers) ? groupRefs : int32_t(layers);
}

int32_t DhbfPictureStoreFrames(uint32_t layers, bool nonRefP) {
  int32_t frames = DhbfReferenceFrames(layers);
  if (!nonRefP) return frames;
  if (frames > 1) frames -= 1;
  // Half of a group's pictures are such P pictures; all but the first wait
  // for the group's references.
  if (layers >= 3) frames += int32_t(1u << ((layers > 16 ? 16 : layers) - 2)) - 1;
  return frames;
}

int32_t LevelVerticalMvLimit(int32_t level_idc, int32_t constraint_set3_flag) {
  if (level_idc <= 10 || (level_idc == 11 && constraint_set3_flag)) return 64;
  if (level_idc <= 20) return 128;
  if (level_idc <= 30) return 256;
  return 512;
}

namespace {

// The profile letter and the constraint flags 0 to 2 of a profile_idc.
void S_SetProfileCode(uint32_t profile_idc, JVTLibProfileLevel *pl) {
  pl->constraint_set0_flag = pl->constraint_set1_flag = pl->constraint_set2_flag = 0;
  switch (profile_idc) {
    case 66: pl->constraint_set0_flag = pl->constraint_set1_flag = pl->constraint_set2_flag = 1; break;
    case 77: pl->constraint_set1_flag = 1; break;
    case 88: pl->constraint_set1_flag = pl->constraint_set2_flag = 1; break;
    default: break;
  }
  if (pl->constraint_set0_flag)
    pl->profileCode = 'B';
  else if (pl->constraint_set1_flag)
    pl->profileCode = 'M';
  else if (pl->constraint_set2_flag)
    pl->profileCode = 'X';
  else
    pl->profileCode = static_cast<uint8_t>(profile_idc);
}

}  // namespace

int JVTLibCompDetermineProfileAndLevel(jvtLibParams *p, JVTLibProfileLevel *pl) {
  if (p == nullptr || pl == nullptr) {
    DebugFprintf(stderr, "{JVTLibCompDetermineProfileAndLevel} ERROR: params == NULL, will bail ...\n");
    return kParamErr;
  }
  pl->constraint_set3_flag = 0;
  S_SetProfileCode(p->profile_idc, pl);

  const double rate = p->cpbMaxSustainableTransmissionBandWidthInBitPerSec > 0
                          ? p->cpbMaxSustainableTransmissionBandWidthInBitPerSec
                          : p->targetBitsPerSec;
  const int64_t cpbBits = TruncToInt64Saturated(rate * p->cpbSizeInSecOfPlaybackTime);
  const int64_t width16 = (static_cast<int64_t>(p->width) + 15) / 16 * 16;
  const int64_t height16 = (static_cast<int64_t>(p->height) + 15) / 16 * 16;
  const int64_t frameMbs = width16 * height16 / 256;
  const double fps = p->levelFrameRate > 0 ? p->levelFrameRate : p->framesPerSec != 0 ? p->framesPerSec : 30.0;
  const int64_t mbRate = TruncToInt64Saturated(static_cast<double>(frameMbs) * fps + 0.5);
  const bool sliceLimited = pl->profileCode == 'M' || pl->profileCode == 'd';
  const uint32_t codedMbs = CodedFrameMbs(p);

  // The first level up to `maxLevelIdc` that meets the limits and whose
  // picture store holds `storeFrames`; -1 when none does.
  auto firstLevel = [&](int32_t storeFrames, uint8_t maxLevelIdc) {
    for (int i = 0; i < kNumLevels && kJVTLibLevelLimits[i].level_idc <= maxLevelIdc; i++) {
      const JVTLibLevelLimits &l = kJVTLibLevelLimits[i];
      if (rate > l.maxBR * 1000.0 || cpbBits > static_cast<int64_t>(l.maxCPB) * 1000 ||
          frameMbs > static_cast<int64_t>(l.maxFS) || mbRate > static_cast<int64_t>(l.maxMBPS))
        continue;
      if (sliceLimited && i >= 8 && p->slices > TruncToInt64Saturated(l.maxMBPS / (l.sliceRate * fps)))
        continue;
      if (S_DpbFrames(l, codedMbs) < storeFrames) continue;
      return i;
    }
    return -1;
  };
  // Hierarchical B-frames keep the references of a group: in a smaller
  // store the decoder outputs pictures before the ones that precede them,
  // and drops those. The level holds the store of as many of the layers as
  // any level can (field pictures only up to the last level that allows
  // them); validation drops the others. Baseline streams have no B-frames:
  // validation drops them all.
  const uint8_t highest = kJVTLibLevelLimits[kNumLevels - 1].level_idc;
  const uint8_t highestForStore = p->fieldEncode != 0 ? kLastFieldLevelIdc_is41 : highest;
  const uint32_t layers = pl->profileCode == 'B'              ? 0
                          : p->dhbfLayers < kMaxDhbfLayers ? p->dhbfLayers
                                                           : kMaxDhbfLayers;
  const bool nonRefP = p->useNonRefP != 0;
  int index = -1;
  for (uint32_t l = layers; index < 0 && l > 0; l--)
    index = firstLevel(DhbfPictureStoreFrames(l, nonRefP), highestForStore);
  if (index < 0) index = firstLevel(0, highest);
  // Beyond every level: the highest.
  if (index < 0) index = kNumLevels - 1;

  // Automatic data rate: a low QP means large pictures, so leave headroom.
  if (rate == 0 && p->maxPasses == 0 && kJVTLibLevelLimits[index].level_idc < 41) {
    int raise = p->qp < 8 ? 4 : p->qp < 15 ? 3 : p->qp < 19 ? 2 : p->qp < 24 ? 1 : 0;
    int raised = index + raise < kNumLevels ? index + raise : kNumLevels - 1;
    if (raised != index && kJVTLibLevelLimits[raised].maxBR == kJVTLibLevelLimits[index].maxBR && raised < kNumLevels - 1)
      raised++;
    index = raised;
  }

  pl->level_idc = kJVTLibLevelLimits[index].level_idc;
  pl->constraint_set3_flag = index == kLevelIndex1b ? 1 : 0;
  if (p->minLevelIdc > pl->level_idc) {
    pl->level_idc = p->minLevelIdc;
    pl->constraint_set3_flag = p->minLevelConstraintSet3;
  } else if (p->minLevelIdc == pl->level_idc && pl->level_idc == 11 && p->minLevelConstraintSet3 == 0) {
    pl->constraint_set3_flag = 0;
  }
  // Field pictures need level 3.0 or above. The raised level is not 1b, so
  // its constraint_set3_flag is 0 and its buffer that of level 3.0.
  if (p->fieldEncode != 0 && pl->level_idc < 30) {
    pl->level_idc = 30;
    pl->constraint_set3_flag = 0;
  }
  pl->levelMaxCpbBits = S_LevelRow(pl->level_idc, pl->constraint_set3_flag).maxCPB * 1000;
  return kNoErr;
}

namespace {

struct Validation {
  const JVTLibProfileLevel *pl;
  const jvtLibParams *p;
  int *changed;
  uint32_t dropped;

  // value = to, reporting the change when it alters the value; `drop` is the
  // ProfileLevelDrop bit of a change that takes an option away.
  template <typename T, typename V>
  void Set(T &field, V to, const char *what, uint32_t drop = 0) {
    if (field == static_cast<T>(to)) return;
    field = static_cast<T>(to);
    *changed = 1;
    dropped |= drop;
    DebugPrintf("{ValidateEncOptionsBasedOnProfileAndLevel} profile: %d level: %4.1f %s\n", p->profile_idc,
                pl->level_idc / 10.0, what);
  }
};

}  // namespace

int ValidateEncOptionsBasedOnProfileAndLevel(const JVTLibProfileLevel *pl, jvtLibParams *p, int *changed,
                                             uint32_t *dropped) {
  if (pl == nullptr || p == nullptr || changed == nullptr) {
    DebugFprintf(stderr, "{ValidateEncOptionsBasedOnProfileAndLevel} ERROR: NULL argument, will bail ...\n");
    return kParamErr;
  }
  *changed = 0;
  Validation v{pl, p, changed, 0};
  const int level = pl->level_idc;
  const bool baselineLike = pl->profileCode == 'B' || pl->constraint_set0_flag;
  const bool mainLike = pl->profileCode == 'M' || pl->constraint_set1_flag;
  const bool extendedLike = pl->profileCode == 'X' || pl->constraint_set2_flag;
  const bool high = pl->profileCode == 'd';

  if (level != 0) {
    // A given range beyond the level's vertical limit would let the searches
    // write vectors that the level does not allow.
    const int32_t levelRange = LevelVerticalMvLimit(level, pl->constraint_set3_flag) - 1;
    if (p->mvRangeMax == 0) p->mvRangeMax = levelRange;
    if (p->mvRangeMax > levelRange) v.Set(p->mvRangeMax, levelRange, "mvRangeMax because of the level's vertical range");
    if (p->mvRange + p->mvRangeRefinement > p->mvRangeMax) {
      DebugPrintf("{ValidateEncOptionsBasedOnProfileAndLevel} mvRange: %3d\tmvRangeRefinement: %3d\tmvRangeMax: %3d\t",
                  p->mvRange, p->mvRangeRefinement, p->mvRangeMax);
      p->mvRange = p->mvRangeMax - p->mvRangeRefinement;
      *changed = 1;
      DebugPrintf("=> mvRange: %3d (= %3d - %2d)\n", p->mvRange, p->mvRangeMax, p->mvRangeRefinement);
    }
    if (level > 30) v.Set(p->onlySubMbIs8x8InP, 1, "onlySubMbIs8x8InP because MaxMvsPer2Mb is 16");
    if (level >= 30) v.Set(p->onlySubMbIs8x8InB, 1, "onlySubMbIs8x8InB because MaxMvsPer2Mb is 32");
  }

  // Baseline and extended streams limit sub-macroblock reads up to level 3.
  auto subMbRectRule = [&]() {
    if (level != 0 && level <= 30 && p->maxSubMbRectSize != 576 && (p->onlySubMbIs8x8InB == 0 || p->onlySubMbIs8x8InP == 0))
      v.Set(p->maxSubMbRectSize, 576, "maxSubMbRectSize 576");
  };
  if (baselineLike) {
    v.Set(p->cabac, 0, "disabling cabac because of baseline profile", kDroppedCabac);
    // Hierarchical B-frames go with them: their layers would wait for
    // B-frames that never come.
    if (p->numBframes != 0 || p->numNonRefFrames != 0 || p->dhbfLayers != 0) {
      p->numBframes = p->numNonRefFrames = 0;
      p->dhbfLayers = 0;
      *changed = 1;
      v.dropped |= kDroppedBframes;
      DebugPrintf("{ValidateEncOptionsBasedOnProfileAndLevel} profile: %d level: %4.1f disabling B-frames because of baseline profile\n",
                  p->profile_idc, level / 10.0);
    }
    subMbRectRule();
  }
  if ((mainLike || high) && level != 0) {
    if (level > 30) v.Set(p->onlySubMbIs8x8InB, 1, "onlySubMbIs8x8InB because MinLumaBiPredSize is 8x8");
    if (level >= 30) v.Set(p->direct_8x8_inference_flag, 1, "direct_8x8_inference_flag required");
    if (!high) {
      v.Set(p->transform_8x8_mode_flag, 0,
            "cleared transform_8x8_mode_flag because profile is not >= High (100, 110, 122, or 144)",
            kDroppedTransform8x8);
      // Scaling matrices exist only in High profile parameter sets; a
      // quantiser that used them would disagree with every decoder.
      v.Set(p->seq_scaling_matrix_present_flag, 0,
            "cleared seq_scaling_matrix_present_flag because profile is not >= High (100, 110, 122, or 144)",
            kDroppedScalingMatrices);
    }
  }
  if (extendedLike) {
    v.Set(p->direct_8x8_inference_flag, 1, "direct_8x8_inference_flag because of extended profile");
    v.Set(p->cabac, 0, "disabling cabac because of extended profile", kDroppedCabac);
    if (level != 0) {
      subMbRectRule();
      if (level > 30) v.Set(p->onlySubMbIs8x8InB, 1, "onlySubMbIs8x8InB because of extended profile");
    }
  }
  if (p->direct_8x8_inference_flag) {
    v.Set(p->onlySubMbIs8x8InB, 1, "onlySubMbIs8x8InB because of direct_8x8_inference_flag");
    if (p->onlySubMbIs8x8InP == 0 && p->direct_spatial_mv_pred_flag == 0)
      v.Set(p->onlySubMbIs8x8InP, 1, "onlySubMbIs8x8InP because of temporal direct with direct_8x8_inference_flag");
  }
  // Hierarchical B-frames whose pictures the level's store cannot hold would
  // be output before the pictures that precede them: fewer layers instead.
  // One layer needs one frame, which every store holds. More layers than the
  // encoder codes stay as they are, to be refused.
  if (level != 0 && p->dhbfLayers > 0 && p->dhbfLayers <= kMaxDhbfLayers) {
    const int32_t store = LevelMaxDpbFrames(pl->level_idc, pl->constraint_set3_flag, CodedFrameMbs(p));
    uint32_t layers = p->dhbfLayers;
    while (layers > 1 && DhbfPictureStoreFrames(layers, p->useNonRefP != 0) > store) layers--;
    if (layers != p->dhbfLayers) {
      p->dhbfLayers = static_cast<uint8_t>(layers);
      p->numBframes = p->numNonRefFrames = DhbfBFramesBetweenReferences(layers);
      *changed = 1;
      v.dropped |= kDroppedDhbfLayers;
      DebugPrintf("{ValidateEncOptionsBasedOnProfileAndLevel} profile: %d level: %4.1f dhbfLayers %u because the "
                  "level's picture store holds %d frames\n",
                  p->profile_idc, level / 10.0, layers, store);
    }
  }
  if (dropped != nullptr) *dropped = v.dropped;
  return kNoErr;
}

bool FasterModeDecision(const jvtLibParams *p) { return p->useFasterSP && SimdLevel != 0; }

int SwitchOnTransform8x8ForInter8x8TransformOnly(jvtLibParams *p) {
  if (!p->inter8x8TransformOnly || p->transform_8x8_mode_flag || FasterModeDecision(p)) return 0;
  DebugPrintf("{SwitchOnTransform8x8ForInter8x8TransformOnly} profile: %d => 100, transform_8x8_mode_flag 0 => 1 "
              "for inter8x8TransformOnly\n",
              p->profile_idc);
  p->transform_8x8_mode_flag = 1;
  p->profile_idc = 100;
  S_SetProfileCode(p->profile_idc, &p->profileLevel);
  return 1;
}

int ApplyProfileAndLevel(jvtLibParams *p, uint32_t *dropped) {
  JVTLibCompDetermineProfileAndLevel(p, &p->profileLevel);
  int changed = 0;
  ValidateEncOptionsBasedOnProfileAndLevel(&p->profileLevel, p, &changed, dropped);
  return SwitchOnTransform8x8ForInter8x8TransformOnly(p);
}

int JVTLibCompSetRateParams(const JVTLibFrameTiming *timing, jvtLibParams *p, FrameRateRecord *rate) {
  if (timing == nullptr) return kNoErr;
  if (p == nullptr || rate == nullptr) {
    DebugFprintf(stderr, "{JVTLibCompSetRateParams} ERROR: params or frame rate record missing, will bail ...\n");
    return kErrMissingRecord;
  }
  const uint32_t frames = static_cast<uint32_t>(timing->frameCount);
  double r;
  // Without a time scale the times give no rate: the record's stays.
  if (timing->duration > 0 && timing->timeScale > 0)
    r = static_cast<double>(timing->timeScale) / timing->duration;
  else if (frames != 0 && timing->elapsedTime > 0 && timing->timeScale > 0)
    r = static_cast<double>(frames) * timing->timeScale / timing->elapsedTime;
  else
    r = rate->framesPerSec;
  rate->framesPerSec = static_cast<float>(r);
  if (p->currentFrameRate > p->levelFrameRate && frames > 0) p->levelFrameRate = p->currentFrameRate;
  p->currentFrameRate = static_cast<float>(r);
  return kNoErr;
}
