/*
 * Models how far a decoder runs ahead of display and turns that into a limit on the decode time of
 * the next picture. GetDesiredDecodeTimeInUsec probes mCheckAndMaybeAddFrame without committing
 * the frame, and AddFrame commits it afterwards, in display order. With storage, frames committed
 * in index order are recorded. ResetState rewinds the running state but keeps those records, so a
 * later pass can replay frames it skips and steer towards the end target. FindStretch searches the
 * same records for the frames that fall furthest behind.
 */
#include "codec/ratecontrol/dpb_model.h"

#include <algorithm>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// Saturates instead of wrapping, so sums made in 64 bits stop at the int32_t limits when durations
// are huge.
int32_t S_ClampI32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool DpbIsIntraSliceType(uint8_t sliceType) {
  return sliceType == 2 || sliceType == 4 || sliceType == 7 || sliceType == 9;
}

// Overwrites the whole object, frameRecords_ included, without freeing anything, so a model that
// owns records must go through FreeStorage first. controlEnabled_ ends up 0, and until it is set
// GetDesiredDecodeTimeInUsec returns estimates unchanged.
void DPB::Reset() {
  *this = DPB{};
  dpbSizeInFrames_ = 4;
  allowedDeficitUsec_ = 100000;
  perFrameOverheadUsec_ = 2000;
}

void DPB::Init(uint32_t numFrames) {
  Reset();
  dpbSizeInFrames_ = numFrames;
}

// Storage is optional: a count of 0, a byte size beyond size_t or a failed allocation leaves
// hasStorage_ at 0 and the model runs without records. Nothing is returned, so that flag is how a
// caller can tell.
void DPB::InitWithStorage(uint32_t numFrames, uint64_t numFramesStored) {
  Init(numFrames);
  if (numFramesStored == 0) return;
  if (numFramesStored > SIZE_MAX / sizeof(DpbFrameRecord)) return;
  frameRecords_ = static_cast<DpbFrameRecord *>(AlignedCalloc16(size_t(numFramesStored) * sizeof(DpbFrameRecord)));
  if (!frameRecords_) return;
  numFramesStored_ = numFramesStored;
  hasStorage_ = 1;
}

// Rewinds for another pass over the same frames. The records, numFramesKnown_ and the
// end-correction fields stay, because the next pass measures itself against them.
void DPB::ResetState() {
  numFramesAdded_ = 0;
  uSecAhead_ = 0;
  maxUSecAhead_ = 0;
  avgDecodeTimeUsec_ = 0;
  lastIFrame_ = 0;
  nextExpectedDispOrdIdx_ = 0;
  broken_ = 0;
}

int DPB::FreeStorage() {
  if (!frameRecords_) return kNoErr;
  // Read before the fields are cleared below, since the result depends on hasStorage_ as it was.
  const bool usable = dpbSizeInFrames_ > 1 && hasStorage_;
  AlignedFree16(frameRecords_);
  frameRecords_ = nullptr;
  hasStorage_ = 0;
  numFramesStored_ = 0;
  return usable ? kNoErr : kErrMissingRecord;
}

// Halves before multiplying, so an odd duration is rounded down first: 33333 with 4 buffer frames
// gives 16666 x 3 = 49998.
int32_t DPB::EndTarget(uint32_t frameDurationUsec) const {
  return S_ClampI32(int64_t(frameDurationUsec / 2) * (int64_t(dpbSizeInFrames_) - 1));
}

// Computes the state after frame i and commits it when add is nonzero. Even with add 0, recorded
// frames that were skipped are committed on the way, so a probe can move the model forward up to
// i.
int32_t DPB::mCheckAndMaybeAddFrame(uint32_t d, uint32_t f, uint8_t t, uint32_t i, uint8_t add) {
  const uint32_t n = dpbSizeInFrames_;
  if (n <= 1) return maxUSecAhead_;
  if (hasStorage_ && i < numFramesStored_) {
    // Frames that this pass does not code again keep their earlier result.
    while (nextExpectedDispOrdIdx_ < i) {
      const DpbFrameRecord r = frameRecords_[nextExpectedDispOrdIdx_];
      // The nested call gets the expected index itself, so it passes over this loop, stores the
      // record again and advances the index, which is what ends the loop.
      AddFrame(r.decodeTimeUsec, r.frameDurationUsec, r.sliceType, nextExpectedDispOrdIdx_);
    }
    // Frame i is already in the model and must not be counted twice.
    if (nextExpectedDispOrdIdx_ > i) return maxUSecAhead_;
  }
  const bool filling = numFramesAdded_ < n - 1;
  const int64_t cost = int64_t(perFrameOverheadUsec_) + d;
  int32_t s;
  if (filling && !moreFramesBeforeStart_) {
    // Starting from an empty buffer, a filling frame adds twice its duration: 33333 with a decode
    // time of 20000 and an overhead of 2000 leaves 66666 - 22000 = 44666 after the first frame.
    s = S_ClampI32(int64_t(uSecAhead_) + 2 * int64_t(f) - cost);
  } else if (numFramesAdded_ == 0 && moreFramesBeforeStart_) {
    // A pass that begins mid-stream starts from a half-full buffer: n = 4, f = 40000, d = 30000
    // and an overhead of 2000 give 60000 + 40000 - 32000 = 68000.
    s = S_ClampI32(int64_t(f / 2) * (n - 1) + f - cost);
  } else {
    // A full buffer has no room for more pictures, so the lead stops growing at maxUSecAhead_.
    s = S_ClampI32(std::min<int64_t>(int64_t(uSecAhead_) + f - cost, maxUSecAhead_));
  }
  if (!add) return s;

  if (DpbIsIntraSliceType(t)) lastIFrame_ = numFramesAdded_;
  if (filling) {
    if (!moreFramesBeforeStart_) {
      // Grows by one duration per filling frame and so reaches n - 1 durations when filling ends,
      // the amount the branch below sets at once.
      maxUSecAhead_ = S_ClampI32(int64_t(maxUSecAhead_) + f);
      if (avgDecodeTimeUsec_ == 0) avgDecodeTimeUsec_ = d;
    } else if (numFramesAdded_ == 0) {
      maxUSecAhead_ = S_ClampI32(int64_t(n - 1) * f);
      avgDecodeTimeUsec_ = d;
    }
  }
  if (moreFramesAfterEnd_) {
    if (!endCorrectionOn_) {
      // Reaching the ceiling restarts the search for the low point. Once endCorrectionOn_ is set
      // the marks freeze, which keeps worstStartIdx_ steady for GetDesiredDecodeTimeInUsec.
      if (s >= maxUSecAhead_) {
        worstStartIdx_ = worstIdx_ = i;
        uSecAheadWorst_ = maxUSecAhead_;
      } else if (s < uSecAheadWorst_) {
        uSecAheadWorst_ = s;
        worstIdx_ = i;
      }
    }
    if (numFramesKnown_ > 0 && i == numFramesKnown_ - 1 && s < EndTarget(f)) broken_ = 1;
  }
  ++numFramesAdded_;
  // Running average with a weight of 1/32 for the new frame: 16000 followed by 48000 gives 17000.
  avgDecodeTimeUsec_ = static_cast<uint32_t>((31 * uint64_t(avgDecodeTimeUsec_) + d) / 32);
  uSecAhead_ = s;
  if (int64_t(s) < -int64_t(allowedDeficitUsec_)) broken_ = 1;
  if (hasStorage_) {
    // Grows by the frame directly after the known ones, so a repeated pass over known frames
    // leaves the count alone.
    if (numFramesKnown_ == i && i < UINT32_MAX) numFramesKnown_ = i + 1;
    if (i == nextExpectedDispOrdIdx_ && i < numFramesStored_) {
      frameRecords_[i] = DpbFrameRecord{d, f, s, t};
      ++nextExpectedDispOrdIdx_;
    }
  }
  return s;
}

uint32_t ComputeDesiredDecodeTime(int32_t potential, int32_t budget, int32_t allowance, int32_t comfort,
                                  uint32_t e, uint32_t framesSinceLastI, bool specialI, uint32_t avg) {
  if (potential >= comfort) return e;
  const uint32_t budgetU = static_cast<uint32_t>(budget);
  if (allowance <= 0) return budgetU;
  if (!specialI) {
    // The cap adds a sixteenth of the remaining tolerance to the budget. Budget 31333, potential
    // -20000 and allowance 100000 give 31333 + 5000 = 36333. An estimate of 48000 is first cut to
    // 42000, then to the cap, and to 34062 if the average is over budget too.
    const uint32_t cap = static_cast<uint32_t>(S_ClampI32(int64_t(budget) + ((int64_t(potential) + allowance) >> 4)));
    uint32_t desired;
    if (potential > 0) {
      desired = std::min(e, cap);
    } else if (potential > -(allowance >> 1)) {
      const uint32_t d = e > budgetU ? static_cast<uint32_t>(uint64_t(e) * 7 / 8) : e;
      desired = std::min(d, cap);
    } else {
      desired = budgetU;
    }
    if (avg > budgetU && e > budgetU) desired = static_cast<uint32_t>(uint64_t(desired) * 15 / 16);
    return desired;
  }
  if (potential >= 0) return e;
  const int64_t one = int64_t(1) << 23;
  // Potential as a share of the allowance with 23 fraction bits, negative here. More than 30
  // frames after the last intra picture the factor is 1 + 0.15 x ratio down to -0.8 and 1.6 + 0.9
  // x ratio below; both give 0.88 where they meet. At -0.5 an estimate of 60000 becomes about
  // 55500, or about 51000 with the 0.3 slope used nearer to an intra picture.
  const int64_t ratio = (int64_t(potential) * one) / allowance;
  int64_t factor;
  if (framesSinceLastI > 30 && double(ratio) > -6710886.4)
    factor = int64_t(double(ratio) * 0.15) + one;
  else if (framesSinceLastI > 30)
    factor = int64_t(double(ratio) * 0.9 + 5033164.8) + one;
  else
    factor = int64_t(double(ratio) * 0.3) + one;
  // So far behind that no share of the estimate is left: the budget.
  if (factor <= 0) return budgetU;
  return static_cast<uint32_t>((factor * int64_t(e)) >> 23);
}

uint32_t DPB::GetDesiredDecodeTimeInUsec(uint32_t e, uint32_t f, uint8_t t, uint32_t i) {
  const uint32_t n = dpbSizeInFrames_;
  const uint32_t framesSinceLastI = numFramesAdded_ - lastIFrame_;
  const bool specialI = DpbIsIntraSliceType(t) && framesSinceLastI > 5;
  if (n <= 1 || !controlEnabled_ || numFramesAdded_ < n - 1) return e;
  const int32_t potential = mCheckAndMaybeAddFrame(e, f, t, i, 0);
  int32_t budget = S_ClampI32(int64_t(f) - perFrameOverheadUsec_);
  const int32_t allowed = S_ClampI32(allowedDeficitUsec_);
  const int32_t comfort = S_ClampI32(f);
  if (!(hasStorage_ && i < numFramesKnown_ && moreFramesAfterEnd_)) {
    return ComputeDesiredDecodeTime(potential, budget, allowed, comfort, e, framesSinceLastI, specialI,
                                    avgDecodeTimeUsec_);
  }
  const int32_t endTarget = EndTarget(f);
  const uint32_t lastKnown = numFramesKnown_ - 1;
  // Tested at the first frame after filling. If the recorded pass ended below the target, the gap
  // is made up in this one: target 49998 and a recorded 20000 leave a deficit of 29998.
  if (i == n - 1 && lastKnown < numFramesStored_ && frameRecords_[lastKnown].uSecAhead < endTarget) {
    endCorrectionOn_ = 1;
    endDeficitUsec_ = S_ClampI32(int64_t(endTarget) - frameRecords_[lastKnown].uSecAhead);
    endCorrectionIdx_ = lastKnown;
  }
  uint32_t desired;
  if (endCorrectionOn_ && i >= worstStartIdx_) {
    if (i < numFramesStored_) {
      const int64_t diff = int64_t(frameRecords_[i].uSecAhead) - potential + endDeficitUsec_;
      if (diff > 0) {
        // Spreads the missing lead evenly over the frames left: 50000 with 300 known frames at
        // index 200 lowers the budget by 500.
        const int64_t reduction = diff / (int64_t(numFramesKnown_) - i);
        if (reduction > 0 && reduction < budget) budget = S_ClampI32(budget - reduction);
      }
    }
    const int32_t allowance = S_ClampI32(int64_t(allowed) - endDeficitUsec_);
    // The end deficit has used up the tolerated deficit: the model cannot
    // meet its end any more.
    if (allowance <= 0) broken_ = 1;
    desired = ComputeDesiredDecodeTime(potential, budget, allowance, endTarget, e, framesSinceLastI, specialI,
                                       avgDecodeTimeUsec_);
  } else {
    desired = ComputeDesiredDecodeTime(potential, budget, allowed, comfort, e, framesSinceLastI, specialI,
                                       avgDecodeTimeUsec_);
  }
  if (i == lastKnown) {
    // The last frame has no successor to make up a shortfall, so its limit is probed and cut by
    // exactly what is missing: 30000 with a shortfall of 12000 becomes 18000.
    const int32_t s = mCheckAndMaybeAddFrame(desired, f, t, i, 0);
    if (s < endTarget) {
      const int64_t shortfall = int64_t(endTarget) - s;
      if (int64_t(desired) > shortfall) {
        desired = static_cast<uint32_t>(desired - shortfall);
        DebugPrintf("{DPB::GetDesiredDecodeTimeInUsec} displayOdrIdx = %d: last frame - force desiredDecodeTime to %d\n",
                    int(i), int(desired));
      } else {
        DebugPrintf(
            "{DPB::GetDesiredDecodeTimeInUsec} displayOdrIdx = %d: last frame - no way to satisfy the end boundary "
            "condition\n",
            int(i));
      }
    }
  }
  return desired;
}

bool DPB::FindStretch(uint32_t from, uint32_t end, uint32_t *start, uint32_t *worstIdx, int32_t *worst) const {
  const uint64_t known = std::min<uint64_t>(numFramesKnown_, numFramesStored_);
  *start = *worstIdx = from;
  *worst = INT32_MAX;
  if (!hasStorage_ || dpbSizeInFrames_ <= 1 || from >= known) return false;
  // The ceiling is n - 1 durations after filling, so this recovers about one frame duration.
  const int32_t oneFrameAhead = maxUSecAhead_ / int32_t(dpbSizeInFrames_ - 1);
  uint32_t lastAhead = from;
  // The 64-bit index lets end be UINT32_MAX without wrapping; end itself is included.
  for (uint64_t i = from; i < known && i <= end; ++i) {
    const int32_t s = frameRecords_[i].uSecAhead;
    if (s >= oneFrameAhead) lastAhead = uint32_t(i);
    // The strict comparison keeps the earliest of equal low points. With about 33333 per frame,
    // leads of 40000, 35000, 10000 and -120000 give start 1 and worst 3.
    if (s < *worst) {
      *worst = s;
      *worstIdx = uint32_t(i);
      *start = lastAhead;
    }
  }
  return int64_t(*worst) < -int64_t(allowedDeficitUsec_);
}

bool DPB::FindNextFramesForRecode(uint32_t fromIdx, uint32_t *startIdx, uint32_t *endIdx, uint32_t *worstIdx,
                                  int32_t *worstUSecAhead) const {
  const bool found = FindStretch(fromIdx, UINT32_MAX, startIdx, worstIdx, worstUSecAhead);
  *endIdx = *worstIdx;
  return found;
}

bool DPB::FindNextFramesForRecode2(uint32_t displayOdrIdx, uint32_t *startDispOdrIdx, uint32_t endDispOdrIdx,
                                   uint32_t *dispOdrIdxForWorstUSecAhead, int32_t *uSecAheadWorst) const {
  return FindStretch(displayOdrIdx, endDispOdrIdx, startDispOdrIdx, dispOdrIdxForWorstUSecAhead, uSecAheadWorst);
}
