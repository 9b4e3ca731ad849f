/*
 * Cuts the mode decision short by comparing a macroblock with its neighbours. The intra and skip
 * tests read the picture's per-macroblock motion and decision records, so a neighbour's results
 * must be stored there before the next macroblock asks. When those records are absent, both tests
 * give the answer that keeps the search going. The sub-pel test instead reads the vectors of the
 * prediction attached to the context and withdraws a choice already made.
 */
#include "codec/encoder/decision/md_pruning.h"

#include <cstdlib>

#include "codec/core/frame.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/mb/mb_types.h"

namespace {

// The left, top, top-right and top-left neighbours the context has, as
// macroblock addresses (-1 when absent).
void NeighbourAddresses(const MacroBlockCtx *mb, int32_t out[4]) {
  // The neighbour pointers serve only as presence flags; the addresses come from raster order.
  // With a width of 10, macroblock 25 gives 24, 15, 16 and 14.
  const int32_t n = mb->CurrMbAddr, w = int32_t(mb->PicWidthInMbs);
  out[0] = mb->mbA ? n - 1 : -1;
  out[1] = mb->mbB ? n - w : -1;
  out[2] = mb->mbC ? n - w + 1 : -1;
  out[3] = mb->mbD ? n - w - 1 : -1;
}

const FrameMotionInfo *MotionOf(const MacroBlockCtx *mb) {
  const Frame *pic = mb->currPic;
  // Covers the current macroblock's address as well, so callers index its records directly;
  // neighbour addresses still have to pass Valid.
  if (!pic || !pic->motionInfo.mbMotion || !pic->motionInfo.mbDecision || mb->CurrMbAddr < 0 ||
      uint32_t(mb->CurrMbAddr) >= pic->motionInfo.numMbs)
    return nullptr;
  return &pic->motionInfo;
}

bool Valid(const FrameMotionInfo *f, int32_t n) { return n >= 0 && uint32_t(n) < f->numMbs; }

// Missing statistics count as 0, so without them two macroblocks compare as equally textured.
int32_t Activity(const MacroBlockCtx *mb, int32_t n) {
  const TextureStats &t = mb->currPic->textureStats;
  return t.mbTextureRoot && n >= 0 && uint32_t(n) < t.numMbs ? int32_t(t.mbTextureRoot[n]) : 0;
}

uint32_t SadOf(const MbMotionInfo &m, int list) { return m.cost[list].sad; }

bool TryIntra(const MacroBlockCtx *mb, bool hd) {
  const FrameMotionInfo *f = MotionOf(mb);
  if (!f) return true;
  const MbMotionInfo &cur = f->mbMotion[mb->CurrMbAddr];
  if (cur.predMode == 0) return true;
  if (hd) {
    const TextureStats &t = mb->currPic->textureStats;
    // One entry below 3 among the macroblock's four keeps intra, whatever the neighbours' motion
    // says.
    if (t.blockActivity && uint32_t(mb->CurrMbAddr) < t.numMbs)
      for (int k = 0; k < 4; ++k)
        if (t.blockActivity[4 * mb->CurrMbAddr + k] < 3) return true;
  }
  int32_t nb[4];
  NeighbourAddresses(mb, nb);
  // A single neighbour that agrees in a single list is enough to drop intra.
  for (int32_t a : nb) {
    if (!Valid(f, a) || !f->mbDecision[a].isInter) continue;
    const MbMotionInfo &o = f->mbMotion[a];
    if (o.predMode == 0) continue;
    for (int list = 0; list < 2; ++list) {
      const uint8_t rc = list ? cur.refIdxL1 : cur.refIdxL0, ro = list ? o.refIdxL1 : o.refIdxL0;
      if (rc != 0 || ro != 0) continue;
      const PackedMv vc = list ? cur.mvL1 : cur.mvL0, vo = list ? o.mvL1 : o.mvL0;
      const int32_t dx = std::abs(PackedMvX(vo) - PackedMvX(vc)), dy = std::abs(PackedMvY(vo) - PackedMvY(vc));
      const int32_t diff = std::abs(int32_t(SadOf(o, list)) - int32_t(SadOf(cur, list)));
      // The SAD difference is a whole percentage of the current SAD. With 999 here, a neighbour's
      // 1448 gives 44 and drops intra, while 1449 gives 45 and does not.
      if (dx < 16 && dy < 16 && diff * 100 / (int32_t(SadOf(cur, list)) + 1) < 45) return false;
    }
  }
  return true;
}

}  // namespace

bool ShouldTryIntraContextual(const MacroBlockCtx *mb) { return TryIntra(mb, false); }

bool ShouldTryIntraContextualHD(const MacroBlockCtx *mb) { return TryIntra(mb, true); }

// *distortionTooHigh is written only once motion has been found, so the caller must set it
// beforehand.
bool ShouldStopAfterSkip(const RdCost *skipCost, const MacroBlockCtx *mb, bool *distortionTooHigh) {
  const FrameMotionInfo *f = MotionOf(mb);
  if (!f) return false;
  const MbMotionInfo &cur = f->mbMotion[mb->CurrMbAddr];
  if (cur.predMode == 0) return false;
  const int32_t act = Activity(mb, mb->CurrMbAddr);
  const bool bSlice = IsBSliceType(mb->slice_type);
  int64_t maxD = -1;
  bool found = false;
  int32_t nb[4];
  NeighbourAddresses(mb, nb);
  for (int32_t a : nb) {
    if (!Valid(f, a)) continue;
    const MbDecisionInfo &d = f->mbDecision[a];
    // Taken before the match tests, and the loop runs on after a match, so maxD covers every valid
    // neighbour, skipped or not.
    if (int64_t(int32_t(d.interCost.distortion)) > maxD) maxD = int32_t(d.interCost.distortion);
    const MbMotionInfo &o = f->mbMotion[a];
    if (found || !d.isSkipped || o.predMode == 0 || cur.refIdxL0 == kMotionRefIdxUnused || o.refIdxL0 != cur.refIdxL0)
      continue;
    int32_t dx = std::abs(PackedMvX(o.mvL0) - PackedMvX(cur.mvL0));
    int32_t dy = std::abs(PackedMvY(o.mvL0) - PackedMvY(cur.mvL0));
    if (bSlice && cur.refIdxL1 != kMotionRefIdxUnused && o.refIdxL1 == cur.refIdxL1) {
      dx += std::abs(PackedMvX(o.mvL1) - PackedMvX(cur.mvL1));
      dy += std::abs(PackedMvY(o.mvL1) - PackedMvY(cur.mvL1));
    }
    const int64_t neighbourCost = d.interCost.cost;
    // Negative when this skip is cheaper, which passes. Against a neighbour's 999, a cost of 1098
    // gives 9 and passes, 1099 gives 10 and fails.
    const int64_t relCost = (int64_t(skipCost->cost) - neighbourCost) * 100 / (neighbourCost + 1);
    const int64_t relAct = int64_t(std::abs(act - Activity(mb, a))) * 100 / (act + 1);
    found = relAct < 55 && relCost < 10 && dx == 0 && dy == 0;
  }
  // Both limits must be exceeded: with maxD 400 and lambda 30, the distortion has to be above 800
  // as well as 750.
  const bool tooHigh = maxD >= 0 && int64_t(skipCost->distortion) > 2 * maxD &&
                       int64_t(skipCost->distortion) > 25 * int64_t(mb->lambda);
  *distortionTooHigh = tooHigh;
  return found && !tooHigh;
}

// A false return leaves all four outputs untouched.
bool RejectSkipForHardSubPel(const MacroBlockCtx *mb, const DecodeComplexityOptions *opt, int *bestIndex,
                             RdCost *bestCost, int *runnerIndex, RdCost *runnerCost) {
  if (!opt || !opt->forceNoMediumAndHardSubPel || *bestIndex == kNoCandidateIndex) return false;
  const MbPredInfo *pi = mb->mbPredInfoPtr;
  const MbPartEntry *store = mb->currMbInfo ? mb->currMbInfo->mbParts : nullptr;
  if (!pi || !store) return false;
  bool reject = false;
  const uint32_t n = pi->numMbPart < 16 ? pi->numMbPart : 16;
  for (uint32_t i = 0; i < n && !reject; ++i) {
    const uint8_t mode = pi->interMbParts.uu[i].mbPartPredMode;
    const int16_t *lists[2] = {store[i].mvL0, store[i].mvL1};
    for (int list = 0; list < 2; ++list) {
      if (!(mode == kPredMode_BiPred || mode == kPredMode_Pred_L0 + list)) continue;
      // The low two bits are the vector's fraction, for negative vectors too: -1 gives 3.
      if (ClassifySubPelPosition(uint8_t(lists[list][0] & 3), uint8_t(lists[list][1] & 3)) > 1) reject = true;
    }
  }
  if (!reject) return false;
  *bestIndex = kNoCandidateIndex;
  *bestCost = RdCostWorst();
  // The runner-up is dropped without a look at its own vectors, so neither candidate stays
  // selected.
  if (*runnerIndex != kNoCandidateIndex) {
    *runnerIndex = kNoCandidateIndex;
    *runnerCost = RdCostWorst();
  }
  return true;
}
