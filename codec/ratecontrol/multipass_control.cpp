// The multipass controller between passes: creation, the choice of the next
// pass and its QPs, the level search, and the progress counters.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "jvtlib/params.h"

namespace {

constexpr uint32_t kNoFurtherPass = kJVTLibPassType_MultiPass_NoFurtherPass;

// Entries are read from index 1 to count. An empty list gives zero, and the result is not
// positive.
int32_t DeepestSegment(const UnderflowSegmentList &list) {
  int32_t deepest = 0;
  for (uint32_t i = 0; i < list.count; i++) deepest = std::min(deepest, list.entries[i + 1].lowestScaledTime);
  return deepest;
}

uint64_t TotalSegmentDepth(const UnderflowSegmentList &list) {
  uint64_t depth = 0;
  for (uint32_t i = 0; i < list.count; i++) depth += static_cast<uint64_t>(-static_cast<int64_t>(list.entries[i + 1].lowestScaledTime));
  return depth;
}

// Thresholds of the rate error in percent x 1024, by the average skip
// percentage of the pass.
int32_t RefFramesOnlyThreshold(int32_t p) {
  if (p >= 90) return 10240;
  if (p <= 65) return 36864;
  // Falls linearly from 36 percent at a skip of 65 to 10 percent at 90. At 80 it gives 266252 / 25
  // = 10650, plus 10240 = 20890, about 20.4 percent.
  return (2396172 - 26624 * p) / 25 + 10240;
}

int32_t KeepFasterThreshold(int32_t p) {
  if (p >= 90) return 5120;
  if (p <= 50) return 20480;
  // Falls from 20 percent at a skip of 50 to 5 percent at 90. At 70 it gives 307220 / 40 = 7680,
  // plus 5120 = 12800, or 12.5 percent.
  return (1382420 - 15360 * p) / 40 + 5120;
}

int32_t TruncX1024(double err) {
  const double v = err * 1024.0;
  // Handled before the cast, which is undefined for values outside the integer's range. NaN fails
  // the v < 0 test and so counts as a huge positive error.
  if (!std::isfinite(v)) return v < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

int32_t MultipassRefFramesOnlyThreshold(int32_t avgSkipPercent) { return RefFramesOnlyThreshold(avgSkipPercent); }
int32_t MultipassKeepFasterThreshold(int32_t avgSkipPercent) { return KeepFasterThreshold(avgSkipPercent); }

// Needs zeroed storage: an early failure returns before cpbPtr and dpbPtr are cleared, and
// MultiPassCompNew then calls Dispose, which reads both.
int MultiPassComp::Init(uint32_t numFrames, const jvtLibParams *params) {
  nFrames = numFrames;
  maskingOn = params->refLumaSadForQpAdjustment > 0;
  passType = params->maxPasses > 0 ? kJVTLibPassType_MultiPass_InitialPass : 0;
  variableFramePattern = params->precompFrameTypeSelection == 1;
  lastPassWasFast = params->mpFasterEncode != 0;
  int status = frameCache.Init(numFrames, params->multipassCacheInLibrary != 0);
  if (status == kNoErr) status = metaData.Init(numFrames, params);
  if (status != kNoErr) return status;
  bufferControlOn = dpbState = limitGopSize = forceExtrapolation = multiPassFlag = 0;
  passEndReason = kJVTLibPassEnd_None;
  passEndQp = 0;
  cpbPtr = nullptr;
  dpbPtr = nullptr;
  underflowSegments.Release();
  frameCursor = -1;
  uint32_t bandwidth = 0;
  if (params->cpbSizeInSecOfPlaybackTime > 0) {
    bandwidth = params->cpbMaxSustainableTransmissionBandWidthInBitPerSec;
    // Size in bits, rounded and capped at the 32-bit maximum: 8000000 bits/s for 1.5 s gives
    // 12000000.
    const double size = std::min(bandwidth * params->cpbSizeInSecOfPlaybackTime + 0.5, 4294967295.0);
    const uint32_t rate = bandwidth ? bandwidth : params->targetBitsPerSec;
    limitGopSize = params->limitGopSize != 0;
    status = CPB::New(&cpbPtr, rate, static_cast<uint32_t>(size), params->bufferModel == 1, params->framesPerSec,
                      numFrames, static_cast<uint32_t>(std::max(params->nFramesToSkipB4Encode, 0)),
                      params->numberOfCpbLeakageRates);
    if (status == kNoErr) status = cpbPtr->SetBoundaryConditions(params->moreFramesBeforeStart, params->moreFramesAfterEnd);
    if (status != kNoErr) return status;
    // Buffer control depends on masking: without a reference SAD the CPB model exists, but the
    // pass decision does not search it for underflows.
    bufferControlOn = maskingOn;
    if (bufferControlOn) {
      const uint32_t windows = std::min<uint32_t>(params->numberOfCpbLeakageRates, kCpbMaxLeakageWindows);
      for (uint32_t k = 0; k < windows; k++) {
        cpbPtr->leakageBits_[k] = params->cpbLeakageRateBits[k];
        cpbPtr->leakageWindowTicks_[k] = CpbLeakageWindowTicks(params->cpbLeakageRateWindowInMillisecs[k]);
      }
    }
  }
  // PrepareForNextPass moves dpbState from 1 to 2 when a broken model calls for its control pass;
  // the decision after that pass ends the passes.
  if (params->lowComplexityDecode) {
    dpbState = 1;
    dpbPtr = static_cast<DPB *>(AlignedCalloc16(sizeof(DPB)));
    if (!dpbPtr) return kMemFullErr;
    dpbPtr->InitWithStorage(4, numFrames);
    dpbPtr->moreFramesBeforeStart_ = static_cast<uint32_t>(params->moreFramesBeforeStart);
    dpbPtr->moreFramesAfterEnd_ = static_cast<uint32_t>(params->moreFramesAfterEnd);
  }
  nPrepassLeft = 1;
  nNormalFastPassLeft = 2;
  nNormalSlowPassLeft = 1;
  // These counts feed the progress report and do not steer the pass decision. A bandwidth of 12
  // Mbit/s against a target of 5 gives 4, as 12 < 15, which maxPasses 3 cuts to 3.
  if (bufferControlOn && static_cast<uint64_t>(bandwidth) < 3ull * params->targetBitsPerSec) nNormalFastPassLeft = 4;
  nNormalFastPassLeft = std::min<uint32_t>(nNormalFastPassLeft, params->maxPasses);
  if (!params->mpFasterEncode) {
    nNormalSlowPassLeft = nNormalFastPassLeft;
    nNormalFastPassLeft = 0;
  } else if (params->maxPasses == 1) {
    nNormalSlowPassLeft = 1;
    nNormalFastPassLeft = 0;
  }
  frameTable.Init(numFrames, params);
  frameTable.refLumaSad = params->refLumaSadForQpAdjustment;
  frameTable.nominalQp = params->qp;
  if (!(params->qp == params->iq && params->qp == params->pq && params->qp == params->bq)) {
    DebugPrintf("{MultiPassComp::Init} ERROR: multipass takes one QP for all picture types, not qp %d, iq %d, pq %d, "
                "bq %d, will bail ...\n",
                params->qp, params->iq, params->pq, params->bq);
    return kParamErr;
  }
  // Control files are not supported: the name is refused and never opened.
  if (params->mpcFileName && params->mpcFileName[0]) {
    DebugPrintf("{MultiPassComp::Init} ERROR: multipass control files are not supported (mpcFileName %s), will bail "
                "...\n",
                params->mpcFileName);
    return kErrBadInput;
  }
  dhbfLayers = params->dhbfLayers;
  numBframes = params->numBframes;
  useNonRefP = params->useNonRefP;
  idrIntervalInPictures = params->idrIntervalInPictures;
  return kNoErr;
}

int MultiPassCompNew(uint32_t nFrames, const jvtLibParams *params, MultiPassComp **out) {
  *out = static_cast<MultiPassComp *>(AlignedCalloc16(sizeof(MultiPassComp)));
  if (!*out) return kMemFullErr;
  const int status = (*out)->Init(nFrames, params);
  if (status != kNoErr) {
    (*out)->Dispose();
    AlignedFree16(*out);
    *out = nullptr;
  }
  return status;
}

// The pointer is nulled after freeing, so a second call does nothing; mpc itself must not be null.
void MultiPassCompDispose(MultiPassComp **mpc) {
  if (!*mpc) return;
  (*mpc)->Dispose();
  AlignedFree16(*mpc);
  *mpc = nullptr;
}

void MultiPassComp::Dispose() {
  passType = kJVTLibPassType_MultiPass_InitialPass;
  frameCache.Release();
  metaData.Dispose();
  DisposeCPB(&cpbPtr);
  if (dpbPtr) {
    AlignedFree16(dpbPtr->frameRecords_);
    AlignedFree16(dpbPtr);
    dpbPtr = nullptr;
  }
  frameTable.Release();
  underflowSegments.Release();
}

void MultiPassComp::BeginPass(uint32_t type) {
  // Only the initial pass empties the frame cache here. passType is not touched, since
  // PrepareForNextPass sets it.
  if (type == kJVTLibPassType_MultiPass_InitialPass) frameCache.count = 0;
  metaData.Reset();
  if (cpbPtr) cpbPtr->Reset();
  if (dpbPtr) dpbPtr->ResetState();
}

// Turns the initial pass's statistics into the first nominal QP, kept in the search state shared
// with the later steps. With rcType 0 the caller's QP is used, clamped to 0..51.
void MultiPassComp::ProcessPrePass(const jvtLibParams *params) {
  AmqpSearchState &a = metaData.amqpState;
  int32_t q = params->qp;
  if (maskingOn) a.refLumaSad = a.refLumaSadCopy = metaData.complexity70thPercentile;
  if (params->rcType != 0) {
    const double avg = RoundTo1024ths(metaData.GetAvgQp());
    const double weighted = RoundTo1024ths(metaData.GetWeightedAvgQp());
    const double e = metaData.GetBitRateErrorMilliPercent(
                         static_cast<int32_t>(std::min<uint32_t>(params->targetBitsPerSec, INT32_MAX)),
                         static_cast<uint64_t>(std::max(0.0, params->cpbSizeInSecOfPlaybackTime * 1000.0)), 0) *
                     0.001;
    // A weighted average above the plain one lowers the start by two thirds of the gap, and each
    // 10 percent of rate error moves it by one QP. Averages of 26 and 29 with an error of 20
    // percent give 26 - 2 + 2 = 26.
    const double base = avg >= weighted ? avg : avg - RoundTo1024ths((weighted - avg) / 1.5);
    const double t = std::clamp(base + e / 10.0, 0.0, 51.0);
    q = static_cast<int32_t>(t + 0.5);
    // The nFrames test keeps nFrames - 1 from wrapping when there are no frames.
    if (maskingOn && nFrames > 0) q = metaData.FindNominalQpForAmqp(q, t, a.refLumaSad, 0, nFrames - 1);
  }
  a.nominalQp = std::clamp(std::clamp(q, -128, 127), 0, 51);
}

void MultiPassComp::MarkNonRefFramesToSkip() {
  // Old marks go first, so without a reference-frame bit target no frame stays marked.
  frameTable.ClearAllSkipEncoding();
  if (!metaData.HasTargetSumRefFrameBits() || !metaData.pixTypeByDisplay) return;
  for (uint32_t i = 0; i < nFrames && i < metaData.nFrames_; i++)
    if (!IsReferencePixType(metaData.pixTypeByDisplay[i])) frameTable.SetSkipEncoding(i);
}

// Proposes the next QP from the rate error in percent, positive when the stream is too large. An
// iPictureExcess of exactly -1.0 means there is none. The caller may still override the returned
// type.
uint32_t MultiPassComp::ProcessFileSizePass(const jvtLibParams * /*params*/, double err, uint32_t /*budget*/,
                                            double iPictureExcess) {
  AmqpSearchState &a = metaData.amqpState;
  uint32_t next = kJVTLibPassType_MultiPass_FileSizePass;
  const bool noExcess = iPictureExcess == -1.0;
  if (noExcess && a.nominalQp >= 45 && err > 5.0) return EndPasses(kJVTLibPassEnd_QpAtTop);
  if (noExcess && a.nominalQp <= 12 && err < -5.0) return EndPasses(kJVTLibPassEnd_QpAtBottom);
  // Within 5 percent the rate is met. At or under the target the search still goes on, because the
  // caller can turn this end into a full-quality pass, which then uses the QP found here.
  if (noExcess && err > -5.0 && err < 5.0) {
    next = EndPasses(kJVTLibPassEnd_RateMet);
    if (err > 0) return next;
  }
  // A step that finds no further QP ends the passes, unless the rate was
  // met already.
  auto stuck = [&] { return next == kNoFurtherPass ? next : EndPasses(kJVTLibPassEnd_QpSearchStuck); };
  const double amqp = RoundTo1024ths(metaData.GetAvgQp());
  int r;
  if (!noExcess) {
    r = metaData.SaveStatsForAmQpInterpExtrap(err, amqp, 1);
    err += iPictureExcess;
  } else {
    r = metaData.SaveStatsForAmQpInterpExtrap(err, amqp, 0);
  }
  if (r != 0) {
    // Without buffer control the search ends here. With it the search goes on, and the flag lets
    // the next decision correct the buffer or end the passes.
    if (!bufferControlOn) return stuck();
    a.bufferControlStarted = 1;
  }
  double e = err;
  // hardFailure persists between passes: once a step has left the QP range, later calls skip the
  // QP search until forceExtrapolation clears it.
  if (a.hardFailure == 0 || forceExtrapolation) {
    a.hardFailure = 0;
    if (!noExcess) {
      metaData.CoarseAdjustment(err, amqp, 1);
      if (a.nominalQp < 0 || a.nominalQp > 51) {
        // The I-picture step gives up: the saved QP and SAD return, and hardFailure lets the next
        // decision start buffer control.
        a.nominalQp = a.savedQp;
        a.refLumaSad = a.savedRefLumaSad;
        a.hardFailure = 1;
      }
    } else {
      const bool sameSign = (a.err0 < 0) == (a.err1 < 0);
      // Forced when the error exceeds 35 percent with both saved errors on the same side of the
      // target, so that they do not bracket it, or after the fast options were dropped.
      const uint32_t force = (std::fabs(err) > 35.0 && sameSign) || forceExtrapolation;
      metaData.CoarseAdjustment(err, amqp, force);
    }
    if (a.nominalQp < 0 || a.nominalQp > 51) {
      a.hardFailure = 1;
      // Puts the point with the smaller error into slot 1, moving all four values together so that
      // each QP keeps its own error. With errors of -4 in slot 0 and 9 in slot 1, the QP that gave
      // -4 is used again.
      if (std::fabs(a.err1) > std::fabs(a.err0)) {
        std::swap(a.qp0, a.qp1);
        std::swap(a.amqp0, a.amqp1);
        std::swap(a.refLumaSad0, a.refLumaSad1);
        std::swap(a.err0, a.err1);
      }
      a.nominalQp = a.qp1;
      e = a.err1;
    }
  }
  // With the QP back at a tried value, only the reference SAD is left to vary. Without masking, or
  // with no positive SAD found, the search is stuck.
  if (a.hardFailure && noExcess) {
    if (!maskingOn) return stuck();
    const int32_t s = metaData.AdjustRefLumaSad(e, a.refLumaSad, amqp);
    if (s <= 0) return stuck();
    a.refLumaSad = s;
  }
  MarkNonRefFramesToSkip();
  return next;
}

// Decides in stages, where a later one can override an earlier one: rate or buffer step, pass
// limit and fast options, QP range, last buffer pass, DPB pass. The outcome is then committed to
// the frame table, counters and passType. Call it once after each pass, since it advances
// passCount.
int MultiPassComp::PrepareForNextPass(uint32_t *nextPassType, uint32_t *useFastOptions, jvtLibParams *params) {
  const jvtLibParams *P = params;
  AmqpSearchState &a = metaData.amqpState;
  const uint32_t passCount = a.passCount;
  const int64_t maxPasses = P->maxPasses;
  const int64_t bps = P->targetBitsPerSec;
  // The rate error keeps this start value after the initial pass, where it counts as far above the
  // target.
  double err = 10000.0, iPictureExcess = -1.0;
  uint32_t budget = 0;
  int result = kNoErr;
  uint32_t next = kJVTLibPassType_MultiPass_FileSizePass;
  bool allocationFailed = false;

  if (P->frameAnalysisType == 1 && passCount == 0 && P->maxShiftOfIdrAndI > 0) {
    DetermineFrameTypesAndSceneChanges_();
    GatherTextureStats(P);
  }
  if (passCount == 0) RetypePicturesWithoutFutureReferences_();
  *useFastOptions = P->mpFasterEncode;
  metaData.ComputePassStatistics();
  if (passCount == 0) {
    ProcessPrePass(P);
    next = kJVTLibPassType_MultiPass_FileSizePass;
    if (!frameTable.records && frameTable.AllocateRecords() != kNoErr) {
      result = kMemFullErr;
      allocationFailed = true;
    } else {
      frameTable.frameMaskingMode = P->frameMaskingMode;
    }
  } else {
    if (bufferControlOn) {
      underflowSegments.count = 0;
      const uint8_t keepOnlyWindowViolations = P->leakageRateRunCpb != 0 && P->numberOfCpbLeakageRates > 0;
      if (nFrames > 1 && cpbPtr)
        cpbPtr->FindUnderflowSegmentsWithFixes(&underflowSegments, metaData.pixTypeByDisplay, metaData.bitsByDecode,
                                               metaData.decodeToDisplay, &iPictureExcess, keepOnlyWindowViolations,
                                               metaData.nFrames_);
      if (P->cpbRcMode == 1 && a.bufferControlStarted == 0 && underflowSegments.count > 0 && cpbPtr) {
        const uint64_t depth = std::min<uint64_t>(TotalSegmentDepth(underflowSegments), UINT32_MAX);
        // Nine eighths of the bits that cover the summed depths: 800000 bits give 900000. The
        // budget enters the rate error below.
        budget = static_cast<uint32_t>((static_cast<uint64_t>(cpbPtr->TicksToBits(static_cast<uint32_t>(depth))) * 9) >> 3);
      }
    }
    if (bps > 0) {
      const uint64_t shortDuration = static_cast<uint64_t>(std::max(0.0, P->cpbSizeInSecOfPlaybackTime * 1000.0));
      err = a.targetSumRefFrameBitsU64_ == 0
                ? metaData.GetBitRateErrorMilliPercent(static_cast<int32_t>(std::min<int64_t>(bps, INT32_MAX)),
                                                       shortDuration, budget) * 0.001
                : metaData.GetRefFrameBitsErrorMilliPercent(a.targetSumRefFrameBitsU64_) * 0.001;
    } else {
      err = 0.0;
    }
    if (!bufferControlOn && P->mpFrameSampling == 1) {
      const int32_t t = TruncX1024(err);
      const int32_t T = RefFramesOnlyThreshold(static_cast<int32_t>(metaData.avgSkipPercent));
      // A close enough rate moves the search to reference pictures only, with a target scaled from
      // their present sum: 1100000 bits at 10 percent over become 1000000. T is at most 36
      // percent, so the divisor stays well above zero. Once the error leaves the band, the target
      // is dropped.
      if (bps > 0 && a.targetSumRefFrameBitsU64_ == 0 && -T <= t && t <= T) {
        a.targetSumRefFrameBitsU64_ = static_cast<uint64_t>(static_cast<double>(metaData.sumRefBits) * 100.0 / (100.0 + err));
      } else if (a.targetSumRefFrameBitsU64_ != 0 && (t < -T || t > T)) {
        a.targetSumRefFrameBitsU64_ = 0;
      }
    }
    bool fileSizeStep = false;
    if (bps == 0) {
      next = EndPasses(kJVTLibPassEnd_NoRateTarget);
    } else if (bufferControlOn && underflowSegments.count > 0) {
      if (a.bufferControlStarted == 0) {
        // An I-picture excess counts only when it is larger than the rate error; otherwise it is
        // reset to the value for none.
        if (iPictureExcess > 0 && iPictureExcess <= err) iPictureExcess = -1.0;
        if (iPictureExcess > err && iPictureExcess > 0 && a.hardFailure == 0) {
          a.iPictureFlag = 1;
        } else if ((iPictureExcess < 0 || a.hardFailure) && a.iPictureFlag) {
          a.bufferControlStarted = 1;
        } else if (err < 5.0 && ((P->cpbRcMode == 1 && err > -5.0) || (P->cpbRcMode == 0 && err > -20.0))) {
          // Buffer control waits until the rate is near. At a QP above 12, an error of -12 starts
          // it in mode 0 but takes another file-size pass in mode 1.
          a.bufferControlStarted = 1;
        } else if (a.nominalQp <= 12 && err < -5.0) {
          a.bufferControlStarted = 1;
        }
      }
      if (a.bufferControlStarted) {
        next = ProcessBufferControl(P, err, passCount);
        if (next == kNoFurtherPass) EndPasses(kJVTLibPassEnd_BufferFits);
      } else {
        fileSizeStep = true;
      }
    } else if (bufferControlOn) {
      const double bpt = cpbPtr ? cpbPtr->bitsPerTick_ : 0.0;
      const uint32_t skipLast = cpbPtr ? cpbPtr->endScaledTimeInCPB_ <= 0 : 0;
      if (limitGopSize && cpbPtr && (std::fabs(err) < 5.0 || a.bufferControlStarted) &&
          cpbPtr->HasOversizedIdrGroup(bpt, skipLast)) {
        // The groups go into the underflow list, so the later tests on its count apply to them
        // too.
        cpbPtr->FindOversizedIdrGroups(bpt, &underflowSegments, skipLast);
        a.bufferControlStarted = std::max<uint32_t>(a.bufferControlStarted, 1);
        next = ProcessBufferControl(P, err, passCount);
        if (next == kNoFurtherPass) EndPasses(kJVTLibPassEnd_BufferFits);
      } else if (a.bufferControlStarted > 0 || a.iPictureFlag) {
        next = EndPasses(kJVTLibPassEnd_BufferFits);
      } else {
        fileSizeStep = true;
      }
    } else {
      fileSizeStep = true;
    }
    if (fileSizeStep) {
      if (!bufferControlOn && P->mpFasterEncode) {
        const int32_t t2 = KeepFasterThreshold(static_cast<int32_t>(metaData.avgSkipPercent));
        const int32_t t = TruncX1024(err);
        // An error inside the threshold ends the fast phase: at an average skip of 70 the limit is
        // 12800, so 8 percent (8192) switches to full quality.
        if (-t2 < t && t < t2) *useFastOptions = 0;
      }
      next = ProcessFileSizePass(P, err, budget, iPictureExcess);
    }
  }
  if (!allocationFailed && P->frameAnalysisType == 0 && passCount == 1 && P->maxShiftOfIdrAndI > 0)
    TweakFrameTypesForComplexityReduction_();

  // passCount is 0 after the initial pass, so with maxPasses 3 the limit takes effect at the
  // fourth decision.
  if (static_cast<int64_t>(passCount) >= maxPasses) {
    // A decision that ended the passes already keeps its own reason.
    if (next != kNoFurtherPass) next = EndPasses(kJVTLibPassEnd_PassLimit);
  } else if (P->mpFasterEncode && !lastPassWasFast && next != kNoFurtherPass && underflowSegments.count == 0) {
    *useFastOptions = 0;
    // A full-quality pass is final when buffer control is on or the rate is within 7.5 percent;
    // otherwise another one corrects the QP.
    next = (bufferControlOn || (err > -7.5 && err < 7.5)) ? EndPasses(kJVTLibPassEnd_FullQualityPassDone)
                                                          : kJVTLibPassType_MultiPass_FileSizePass;
  } else if (!bufferControlOn && next == kNoFurtherPass && lastPassWasFast) {
    next = kJVTLibPassType_MultiPass_FileSizePass;
    *useFastOptions = 0;
  }
  // The stop at the ends of the QP range leaves the stream of the pass that
  // ended; a pre-pass that only analysed the pictures left none.
  const bool picturesCoded = passCount > 0 || !P->precompOnly;
  if (picturesCoded && bps > 0 && iPictureExcess == -1.0) {
    // nominalQp may already be the next pass's value: a step from 40 to 47 while 12 percent over
    // ends here. After an initial pass that coded pictures, any QP above 45 does too.
    if (a.nominalQp > 45 && err > 5.0)
      next = EndPasses(kJVTLibPassEnd_QpAtTop);
    else if (a.nominalQp < 12 && err < -5.0 && underflowSegments.count == 0)
      next = EndPasses(kJVTLibPassEnd_QpAtBottom);
    else if (metaData.terminateMultipass)
      next = EndPasses(kJVTLibPassEnd_BufferQpsAtTop);
  }
  if (bufferControlOn && underflowSegments.count > 0 && static_cast<int64_t>(passCount) < maxPasses &&
      (static_cast<int64_t>(passCount) >= maxPasses - 1 || next == kNoFurtherPass)) {
    // Overrides an end chosen above while segments remain and the limit allows another pass. Type
    // changes precede the choice of frames, so that it works on the new types.
    next = kJVTLibPassType_MultiPass_LastCpbControlPass;
    if (DeepestSegment(underflowSegments) < -9000 && P->mustFitBuffer &&
        static_cast<int64_t>(passCount) >= maxPasses - 1 && P->cpbConformanceMode == 0)
      ChangeFrameTypesForLastBufferControlPass_();
    ChooseFramesToEncodeAgainForBufferControl_(1);
  }
  if (dpbState == 2) {
    next = EndPasses(kJVTLibPassEnd_DpbControlDone);
  } else if (dpbState == 1 && (static_cast<int64_t>(passCount) >= maxPasses - 1 || next == kNoFurtherPass) && dpbPtr &&
             dpbPtr->broken_) {
    // Replaces whatever was decided above, even an end at the pass limit. Earlier skip and
    // re-encode marks are cleared so they do not carry into this pass.
    next = kJVTLibPassType_MultiPass_DpbControlPass;
    result = frameTable.ClearAllSkipEncoding();
    frameTable.ClearAllAllowFrameReencode();
    dpbState = 2;
  }
  if (next != kNoFurtherPass) {
    // Clears a reason left by an end that a later rule overrode.
    passEndReason = kJVTLibPassEnd_None;
    metaData.SetFrameQpsForNextPass(a.nominalQp, a.refLumaSad, &frameTable);
    frameTable.nominalQp = static_cast<uint8_t>(std::clamp(a.nominalQp, 0, 51));
    frameTable.refLumaSad = a.refLumaSad;
    metaData.frameMaskingMode = frameTable.frameMaskingMode;
    if (!bufferControlOn && (static_cast<int64_t>(passCount) == maxPasses - 1 || bps == 0)) *useFastOptions = 0;
    if (nPrepassLeft != 0) {
      nPrepassLeft = 0;
    } else {
      // lastPassWasFast still describes the pass just finished, so it must be updated after this.
      // The count is not lowered below 1, because another pass is coming.
      uint32_t &counter = lastPassWasFast ? nNormalFastPassLeft : nNormalSlowPassLeft;
      if (counter > 1) counter -= 1;
    }
    if (*useFastOptions == 0) nNormalFastPassLeft = 0;
  } else {
    nPrepassLeft = nNormalFastPassLeft = nNormalSlowPassLeft = 0;
  }
  forceExtrapolation = 0;
  // On full-quality options the marks and the reference target go, so that all frames are coded
  // and judged. If the finished pass was fast, the next file-size step searches the QP again even
  // after a hard failure.
  if (P->mpFasterEncode && *useFastOptions == 0) {
    if (frameTable.records) {
      frameTable.ClearAllSkipEncoding();
      frameTable.ClearAllAllowFrameReencode();
    }
    a.targetSumRefFrameBitsU64_ = 0;
    forceExtrapolation = bps != 0 && lastPassWasFast;
  }
  lastPassWasFast = static_cast<uint8_t>(*useFastOptions != 0);
  a.passCount += 1;
  passType = static_cast<uint8_t>(next);
  *nextPassType = next;
  return result;
}

uint32_t MultiPassComp::EndPasses(uint8_t reason) {
  passEndReason = reason;
  // Takes the QP at the moment of the call; a search step that moves nominalQp afterwards does not
  // change it.
  passEndQp = metaData.amqpState.nominalQp;
  return kNoFurtherPass;
}

// Copies out what PrepareForNextPass left in the frame table, so it belongs after that call. Equal
// QPs for all picture types keep the rule Init checks.
void MultiPassComp::SetParamsForNextPass(jvtLibParams *params) const {
  if (maskingOn) params->refLumaSadForQpAdjustment = static_cast<int16_t>(std::clamp(frameTable.refLumaSad, -1, 32767));
  params->qp = params->iq = params->pq = params->bq = frameTable.nominalQp;
  if (params->rcType != 0) params->rcType = 0;
  if (variableFramePattern) {
    params->numBframes = 4;
    params->numNonRefFrames = params->fieldEncode ? 8 : 4;
  }
}

namespace {

// H.264 levels 1 .. 5.1 with MaxBR (1000 bits/s) and MaxCPB (1000 bits).
struct LevelRow { uint32_t levelIdc, maxBR, maxCPB; };
// Order matters: the search takes the first row that holds, index 1 is the row reported as level
// 1b, and index 15 is the last resort.
const LevelRow kLevelRows[16] = {
    {10, 64, 175},       {11, 128, 350},      {11, 192, 500},      {12, 384, 1000},
    {13, 768, 2000},     {20, 2000, 2000},    {21, 4000, 4000},    {22, 4000, 4000},
    {30, 10000, 10000},  {31, 14000, 14000},  {32, 20000, 20000},  {40, 20000, 25000},
    {41, 50000, 62500},  {42, 50000, 62500},  {50, 135000, 135000}, {51, 240000, 240000},
};

}  // namespace

// Replays the recorded frame sizes through a new CPB model for each level, lowest first, until one
// has no underflow. A single frame or no recorded sizes gives row 0. If all rows underflow, or a
// model cannot be made, row 15 is reported; only the second case returns an error.
int MultiPassComp::DetermineLevelFromCPB(uint32_t *levelIdc, uint32_t *isLevel1b, double fps,
                                         uint32_t nFramesToSkipB4Encode) const {
  uint32_t k = 0;
  int status = kNoErr;
  const uint32_t n = std::min(nFrames, metaData.nFrames_);
  if (nFrames > 1 && metaData.bitsByDecode) {
    for (;;) {
      CPB *cpb = nullptr;
      status = CPB::New(&cpb, kLevelRows[k].maxBR * 1000, kLevelRows[k].maxCPB * 1000, 0, fps, nFrames,
                        nFramesToSkipB4Encode, 0);
      if (status != kNoErr) {
        DisposeCPB(&cpb);
        k = 15;
        break;
      }
      cpb->Reset();
      bool underflow = false;
      for (uint32_t d = 0; d < n && !underflow; d++) {
        const double rate = metaData.fpsByDecode ? metaData.fpsByDecode[d] : 0.0;
        // Duration in 90 kHz ticks, rounded: 25 frames per second gives 3600. Without a recorded
        // rate the model's own frame duration is used.
        const int32_t duration = rate > 0 ? static_cast<int32_t>(std::min(90000.0 / rate + 0.5, 2147483647.0))
                                          : cpb->frameDuration_;
        int32_t scaled, removal;
        underflow = cpb->AddUnit(metaData.bitsByDecode[d], duration, 0, 1, &scaled, &removal);
      }
      DisposeCPB(&cpb);
      if (!underflow || k >= 15) break;
      k++;
    }
  }
  *levelIdc = kLevelRows[k].levelIdc;
  *isLevel1b = k == 1;
  return status;
}

// Hands out fixed pass costs with the current counters; a null status is ignored.
void MultiPassComp::GetProgressStatus(JVTLibCompProgressStatus *status) const {
  if (!status) return;
  const float costs[5] = {0.1f, 0.3f, 0.3f, 0.6f, 0.2f};
  std::copy(costs, costs + 5, status->passCost);
  status->nPrepassLeft = nPrepassLeft;
  status->nNormalFastPassLeft = nNormalFastPassLeft;
  status->nNormalSlowPassLeft = nNormalSlowPassLeft;
}
