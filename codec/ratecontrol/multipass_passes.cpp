/*
 * Carries the options and the multipass controller from one pass to the next. At the start of a
 * pass the options are adjusted first and the models switched afterwards, because the core is
 * created in between. After a pass the controller proposes the next type, which a required level
 * increase can override, and the options are prepared from the saved copy. That copy is written in
 * the initial pass, so the initial pass has to come first.
 */
#include "codec/ratecontrol/multipass_passes.h"

#include "codec/config/profile_level.h"
#include "codec/config/usage_settings.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "jvtlib/params.h"

int MultipassBeginPassOptions(MultiPassComp *mpc, jvtLibParams *params, jvtLibParams *saved, uint32_t passType) {
  if (passType == 0) return kNoErr;
  // The copy is taken before the fast options are set, so *saved keeps the options as they were
  // given.
  if (passType == kJVTLibPassType_MultiPass_InitialPass) {
    *saved = *params;
    JVTLibCompSetFastPassOptions(params);
  }
  if (passType == kJVTLibPassType_MultiPass_CpbControlPass || passType == kJVTLibPassType_MultiPass_CpbControlPass12) {
    params->allowFrameReencode = 1;
  } else if (passType == kJVTLibPassType_MultiPass_LastCpbControlPass) {
    params->mustFitBuffer = 1;
    DebugPrintf("{JVTLibCompBeginPass} passType == kJVTLibPassType_MultiPass_LastCpbControlPass  =>   "
                "jvtLibParamsPtr->mustFitBuffer is set to true (%d)\n",
                params->mustFitBuffer);
    // A buffer of 1000 ticks gets a margin of 50. Without a model, or with an empty buffer, the
    // margin is left alone.
    if (mpc && mpc->cpbPtr && mpc->cpbPtr->cpbSizeInTicks_ > 0)
      mpc->cpbPtr->underflowMargin_ = static_cast<int32_t>(0.05 * mpc->cpbPtr->cpbSizeInTicks_);
    params->allowFrameReencode = 1;
  }
  return kNoErr;
}

int MultipassBeginPassModels(MultiPassComp *mpc, uint32_t passType) {
  if (passType == 0 || !mpc) return kNoErr;
  if (passType == kJVTLibPassType_MultiPass_DpbControlPass) {
    if (!mpc->dpbPtr || mpc->dpbPtr->dpbSizeInFrames_ < 2) {
      DebugPrintf("{JVTLibCompBeginPass} Where is the dpb?  Something is wrong...\n");
      return kErrMissingRecord;
    }
    mpc->dpbPtr->controlEnabled_ = 1;
  }
  // Runs after controlEnabled_ is set, so the controller begins the pass with the model already in
  // control mode.
  mpc->BeginPass(passType);
  return kNoErr;
}

int MultipassBetweenPass(MultiPassComp *mpc, jvtLibParams *params, const jvtLibParams *saved, uint32_t *passType) {
  if (params->maxPasses < 1 || !mpc) return kNoErr;
  // One frame gives no interval to derive a rate from, so its duration is the buffer time if that
  // lies between 0 and 0.5 s, else 0.5 s: 0.25 s gives 4 frames per second, 2 s gives 2.
  if (mpc->nFrames == 1) {
    const double s = params->cpbSizeInSecOfPlaybackTime;
    const double d = s > 0.0 && s < 0.5 ? s : 0.5;
    params->levelFrameRate = params->currentFrameRate = static_cast<float>(RoundTo1024ths(1.0 / d));
  }
  uint32_t next = 0, fast = 0;
  const int status = mpc->PrepareForNextPass(&next, &fast, params);
  if (status != kNoErr) return status;
  const bool noLevelSearch = mpc->bufferControlOn && mpc->underflowSegments.count == 0;
  // The level is settled only when no pass is left to run, and is skipped when buffer control ran
  // without any underflow segment.
  if (next == kJVTLibPassType_MultiPass_NoFurtherPass && !noLevelSearch) {
    uint32_t levelIdc = 0, is1b = 0;
    mpc->DetermineLevelFromCPB(&levelIdc, &is1b, params->levelFrameRate,
                               static_cast<uint32_t>(params->nFramesToSkipB4Encode > 0 ? params->nFramesToSkipB4Encode : 0));
    params->minLevelIdc = static_cast<uint8_t>(levelIdc);
    params->minLevelConstraintSet3 = static_cast<uint8_t>(is1b);
    JVTLibProfileLevel &pl = params->profileLevel;
    const bool declared1b = pl.level_idc == 11 && pl.constraint_set3_flag;
    // In H.264, level_idc 11 with constraint_set3_flag can mean level 1b, which ranks below 1.1.
    // Going from 1b to 1.1 compares 11 with 11, so the second test is needed to see the increase.
    const bool higher = levelIdc > pl.level_idc || (levelIdc == 11 && declared1b && !is1b);
    if (params->targetBitsPerSec != 0 && higher) {
      const double from = declared1b ? 1.05 : pl.level_idc / 10.0, to = is1b ? 1.05 : levelIdc / 10.0;
      const int fromIdc = pl.level_idc;
      pl.level_idc = static_cast<uint8_t>(levelIdc);
      pl.constraint_set3_flag = static_cast<uint8_t>(is1b);
      int changed = 0;
      ValidateEncOptionsBasedOnProfileAndLevel(&pl, params, &changed);
      if (changed) {
        DebugPrintf("{JVTLibCompBetweenPass} level went from %g (%1d) to %g (%1d). Forcing another pass...\n", from,
                    fromIdc, to, static_cast<int>(levelIdc));
        next = kJVTLibPassType_MultiPass_LastCpbControlPass;
        // The controller proposed no further pass, so its own type has to follow the override;
        // MultipassGetPassType reports it.
        mpc->passType = static_cast<uint8_t>(next);
      }
    }
  }
  if (next != kJVTLibPassType_MultiPass_NoFurtherPass) {
    // The revert comes before SetParamsForNextPass, so that the controller's choices are applied
    // on top of it and not lost.
    RevertJvtLibParamsEveryTimeAfterPass0(saved, params, static_cast<int>(fast));
    mpc->SetParamsForNextPass(params);
  }
  *passType = next;
  mpc->frameCursor = -1;
  return kNoErr;
}

uint8_t MultipassGetPassType(const MultiPassComp *mpc) { return mpc ? mpc->passType : 0; }

int MultipassEndPasses(MultiPassComp *mpc) {
  if (!mpc) return kErrBadInput;
  mpc->passType = kJVTLibPassType_MultiPass_NoFurtherPass;
  mpc->passEndReason = kJVTLibPassEnd_EndedByCaller;
  mpc->passEndQp = mpc->metaData.amqpState.nominalQp;
  return kNoErr;
}

// Without a controller only isValid is written; the other fields keep what the caller put there.
int MultipassGetProgressStatus(const MultiPassComp *mpc, JVTLibCompProgressStatus *status) {
  if (!status) return kParamErr;
  if (mpc) mpc->GetProgressStatus(status);
  status->isValid = 1;
  return kNoErr;
}
