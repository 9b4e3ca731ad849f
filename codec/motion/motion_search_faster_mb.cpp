// Macroblock drivers of the faster motion search: the candidate lists of
// each shape, the partition chain (a finished partition's motion changes the
// next one's predictor), the list decision of B pictures, the quarter-sample
// refinement of the winner and the winner's motion into the macroblock.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/motion_search_faster.h"
#include "codec/syntax/code_length.h"
#include "codec/transform/satd.h"

namespace {

// Marks a cost that could not be measured. As the largest uint32_t it loses a less-than comparison
// against a real cost, and AddSat keeps it at the top instead of wrapping.
constexpr uint32_t kNone = 0xFFFFFFFFu;

PackedMv MvOf(const int16_t *xy) { return PackMv(xy[0], xy[1]); }

int16_t Clamp2048(int16_t v) { return v < -2048 ? int16_t(-2048) : (v > 2047 ? int16_t(2047) : v); }

// Both components are limited to -2048..2047, so (3000, -5) becomes (2047, -5). This is applied to
// vectors on their way into the store; resultMv and the costs keep the searched value.
PackedMv ClampMv(PackedMv v) { return PackMv(Clamp2048(PackedMvX(v)), Clamp2048(PackedMvY(v))); }

// The test subtracts on the right so that it cannot overflow itself: with a = 0xFFFFFFF0 and b =
// 0x20 the limit is 0xFFFFFFDF, a is above it, and the sum stays at kNone. A plain sum would wrap
// to 0x10 and win the comparison.
uint32_t AddSat(uint32_t a, uint32_t b) { return a > kNone - b ? kNone : a + b; }

bool IsB(const MacroBlockCtx *mb) {
  const uint8_t t = mb->mbHeaderPtr->mb_type_table;
  return t == kMBType_B || t == kMBType_B_Skip;
}

}  // namespace

// Maps a type to shape 0 (16x16), 1 (16x8), 2 (8x16) or 3 (8x8). Type 0 of a B macroblock gives 6,
// which lies outside the four shapes, so callers must test it before indexing a shape table. P
// type 4 folds into shape 3.
uint32_t FasterShapeOfMbType(bool b, uint32_t mbType) {
  if (!b) return mbType >= 3 ? 3u : mbType;
  if (mbType == 0) return 6;
  if (mbType <= 3) return 0;
  if (mbType == 22) return 3;
  return (mbType & 1) ? 2u : 1u;  // 4, 6, ... are 16x8; 5, 7, ... 8x16
}

// A zeroed record would look like one that uses reference 0, so both reference indices are set to
// the unused mark after the reset.
void ClearMb16x16MotionResults(Mb16x16MotionResult *records, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    records[i] = Mb16x16MotionResult{};
    records[i].refIdxL0 = records[i].refIdxL1 = kMotionRefIdxUnused;
  }
}

// The differences can be negative, so mvCostTable must point inside its array with valid entries
// on both sides of it.
uint32_t MotionSearchFasterSP::MvCost(PackedMv v, PackedMv m) const {
  return mvCostTable[PackedMvY(v) - PackedMvY(m)] + mvCostTable[PackedMvX(v) - PackedMvX(m)];
}

// Has to run before the searches of a macroblock: they read the pointers kept here, and costs or
// list choices of the previous macroblock would otherwise leak into this one. The record may be
// null, in which case no 16x16 result is stored.
void MotionSearchFasterSP::AttachMb(MacroBlockCtx *mb, const FasterCandidateSources &src,
                                    Mb16x16MotionResult *record, int32_t refDist, int32_t picPos) {
  mbCtx = mb;
  sources = src;
  currentRecord = record;
  refDistance = refDist;
  picPosition = picPos;
  for (uint32_t s = 0; s < 4; ++s) shapeCost[s] = kNone, chosenMbType[s] = 0;
  partListChoice[0] = partListChoice[1] = 0;
  std::memset(subMbChoice, 0, sizeof(subMbChoice));
}

// A B macroblock is accepted with one representative type per shape, since its lists are decided
// later by FinishPartition. Other B types return false and Search then does nothing.
bool MotionSearchFasterSP::SetShapeFromMbType() {
  const uint32_t t = mbCtx->mbHeaderPtr->mb_type;
  if (!IsB(mbCtx)) {
    shape = FasterShapeOfMbType(false, t);
    return true;
  }
  switch (t) {
    case 1: shape = 0; return true;
    case 4: shape = 1; return true;
    case 5: shape = 2; return true;
    case 22: shape = 3; return true;
    default: return false;
  }
}

// Fills the predictors and the starting candidates of the current shape for one or two lists. The
// 16x8, 8x16 and 8x8 lists reuse resultMv of other shapes, so those searches have to come earlier
// for the candidates to belong to this macroblock.
void MotionSearchFasterSP::GetMvPredictors() {
  const uint32_t lists = isBPicture ? 2 : 1;
  int16_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  switch (shape) {
    case 0: MoVecDecoGetMvp16x16(mbCtx, a); break;
    case 1: MoVecDecoGetMvp16x8(mbCtx, a, b); break;
    case 2: MoVecDecoGetMvp8x16(mbCtx, a, b); break;
    default: MoVecDecoGetMvp8x8(mbCtx, a); break;
  }
  for (uint32_t l = 0; l < lists; ++l) {
    // The predictor arrays hold x and y of list 0 followed by x and y of list 1; a belongs to the
    // first partition and b to the second.
    const PackedMv m = MvOf(a + 2 * l), m2 = MvOf(b + 2 * l);
    PackedMv *c = candidates[l];
    switch (shape) {
      case 0:
        mvp[l][0] = m;
        c[0] = m;
        numCandidates[l] = 1;
        break;
      case 1:
        // The second predictor is provisional. FinishPartition computes it again once the first
        // partition's motion is in the store.
        mvp[l][4] = m, mvp[l][5] = m2;
        // Slot 0 is the 16x16 vector, and slots 8 and 9 are the two upper 8x8 blocks, which cover
        // the upper 16x8 partition. The 8x16 case takes 8 and 10, the left column, for the same
        // reason.
        c[0] = m, c[1] = resultMv[l][0], c[2] = resultMv[l][8], c[3] = resultMv[l][9];
        numCandidates[l] = 4;
        break;
      case 2:
        mvp[l][6] = m, mvp[l][7] = m2;
        c[0] = m, c[1] = resultMv[l][0], c[2] = resultMv[l][8], c[3] = resultMv[l][10];
        numCandidates[l] = 4;
        break;
      default:
        mvp[l][8] = m;
        c[0] = m, c[1] = resultMv[l][0];
        numCandidates[l] = 2;
        break;
    }
  }
  if (shape == 0) AddNeighbourCandidates16x16(sources, mbAddr);
}

// Prepares the candidates of the partition after p. For 16x8 and 8x16 the two covering 8x8 vectors
// are swapped for those of the lower or right half. For 8x8 the finished block's vector is
// appended, so a list that starts with two entries can reach five by the last block.
void MotionSearchFasterSP::StorePartitionResult(uint32_t l, uint32_t p) {
  if (shape == 3 && p < 3) {
    if (numCandidates[l] < kFasterSlots) candidates[l][numCandidates[l]++] = resultMv[l][8 + p];
  } else if (shape == 1 && p == 0) {
    candidates[l][2] = resultMv[l][10], candidates[l][3] = resultMv[l][11];
    numCandidates[l] = 4;
  } else if (shape == 2 && p == 0) {
    candidates[l][2] = resultMv[l][9], candidates[l][3] = resultMv[l][11];
    numCandidates[l] = 4;
  }
}

// Measures the averaged prediction of the two list winners. The cost is set to kNone first, so an
// early return for a missing list, reference or failed compensation leaves bi-prediction out of
// the decision.
void MotionSearchFasterSP::EvaluateBiPred(uint32_t p) {
  const uint32_t slot = uint32_t(kShapeResultOffset[shape]) + p;
  biCost[slot] = kNone;
  if (resultCost[0][slot] == kNone || resultCost[1][slot] == kNone || !reference[0] || !reference[1]) return;
  // The offset tables hold four entries per shape, so the second 8x16 partition is entry 4 * 2 + 1
  // = 9.
  const uint32_t k = 4 * shape + p;
  const int x0 = kPartitionOffsetX[k], y0 = kPartitionOffsetY[k];
  const int w = kShapeWidthHeight[shape][0], h = kShapeWidthHeight[shape][1];
  const uint16_t size = uint16_t(w | (h << 8));
  alignas(16) uint8_t p0[256], p1[256], avg[256];
  if (SimdLevel == 1) {
    // The average lands at the partition's place in the macroblock.
    if (MotionCompBiPredBlock_SSE2(reference[0], reference[1], &resultMv[0][slot], &resultMv[1][slot], mbX, mbY, x0,
                                   y0, size, avg + 16 * y0 + x0) != 0)
      return;
  } else {
    if (MotionCompOneBlock(reference[0], &resultMv[0][slot], mbX, mbY, x0, y0, size, p0) != 0 ||
        MotionCompOneBlock(reference[1], &resultMv[1][slot], mbX, mbY, x0, y0, size, p1) != 0)
      return;
    // The average rounds up at one half: samples 10 and 13 give (10 + 13 + 1) >> 1 = 12. It is
    // written at the partition's place in the macroblock, so source and average share the same
    // offsets below.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) avg[16 * (y0 + r) + x0 + c] = uint8_t((p0[16 * r + c] + p1[16 * r + c] + 1) >> 1);
  }
  const uint8_t *src = srcMb;
  uint32_t d = 0;
  if (shape == 0) {
    d = SimdLevel == 1 ? Satd16x16_SSE2(src, 16, avg, 16) : Satd16x16(src, 16, avg, 16);
  } else {
    // Smaller shapes are summed in 8x8 transforms: two for 16x8 and 8x16, one for 8x8.
    for (int by = y0; by < y0 + h; by += 8)
      for (int bx = x0; bx < x0 + w; bx += 8) {
        const int32_t s = SimdLevel == 1 ? Satd8x8_SSE2(src + 16 * by + bx, 16, avg + 16 * by + bx, 16)
                                         : Satd8x8(src + 16 * by + bx, 16, avg + 16 * by + bx, 16);
        d += uint32_t(s);
      }
  }
  biCost[slot] = AddSat(AddSat(d, MvCost(resultMv[0][slot], mvp[0][slot])), MvCost(resultMv[1][slot], mvp[1][slot]));
}

// Picks the prediction of partition p, adds its cost to the shape and passes its motion on to the
// next partition. It needs the result slots of p, and biCost in B pictures, to be final.
void MotionSearchFasterSP::FinishPartition(uint32_t p) {
  const uint32_t slot = uint32_t(kShapeResultOffset[shape]) + p;
  const uint32_t n = kPartitionsPerShape[shape];
  const uint32_t c0 = resultCost[0][slot], c1 = resultCost[1][slot], cB = biCost[slot];
  MbPartEntry &e = mbCtx->mbPredInfoPtr->interMbParts.uu[p];
  const uint32_t lam = lambda;
  uint8_t mode = kPredMode_Pred_L0;
  uint32_t cost = c0;
  if (!isBPicture) {
    // A P 8x8 block has one sub type here, 0, which is charged one lambda.
    if (shape == 3) subMbChoice[p] = 0, cost = AddSat(c0, lam);
  } else if (shape == 0) {
    const FasterListChoice r = DecideFasterB16x16(c0, c1, cB, lam);
    chosenMbType[0] = r.choice, mode = r.predMode, cost = r.cost;
  } else if (shape == 1 || shape == 2) {
    const FasterListChoice r = DecideFasterBPartition(c0, c1, cB, lam);
    partListChoice[p] = r.choice, mode = r.predMode, cost = r.cost;
  } else {
    const FasterListChoice r = DecideFasterB8x8(c0, c1, cB, directCost[p], lam);
    subMbChoice[p] = r.choice, mode = r.predMode, cost = r.cost;
    chosenMbType[3] = 22;
  }
  e.mbPartPredMode = mode;
  shapeCost[shape] = AddSat(shapeCost[shape] == kNone ? 0 : shapeCost[shape], cost);
  if (isBPicture && (shape == 1 || shape == 2) && p == 1) {
    // The macroblock type depends on the list choices of both halves, so it and its code length
    // can be added only after the second one.
    chosenMbType[shape] = kBMbTypeByPartitionLists[shape - 1][partListChoice[0]][partListChoice[1]];
    shapeCost[shape] = AddSat(shapeCost[shape], kUeCodeLengthTable[chosenMbType[shape]] * lam);
  }
  if (isBPicture && shape == 3 && p == 3) shapeCost[3] = AddSat(shapeCost[3], 9 * lam);
  if (shape == 0) return;
  // The partition goes into the store so that the next one's predictor sees
  // it.
  PackedMv v0 = ClampMv(resultMv[0][slot]), v1 = ClampMv(resultMv[1][slot]);
  if (mode == kPredMode_Direct) {
    // Direct motion is not transmitted, so the entry takes the derived mode and vectors in place
    // of the searched ones. Later predictors then see the motion the block really has.
    mode = directMode[p];
    e.mbPartPredMode = mode;
    v0 = directMv[p][0], v1 = directMv[p][1];
  }
  // Anything but pure list 1 uses list 0, and in B pictures anything but pure list 0 uses list 1.
  // An unused list is stored with a zero vector and no reference.
  const bool useL0 = mode != kPredMode_Pred_L1, useL1 = isBPicture && mode != kPredMode_Pred_L0;
  e.refIdxL0 = useL0 ? 0 : kRefIdxNone;
  e.refIdxL1 = useL1 ? 0 : kRefIdxNone;
  StorePartitionMotion(mbCtx, useL0 ? v0 : 0, useL1 ? v1 : 0, mode, e.refIdxL0, e.refIdxL1, p);
  if (p + 1 < n) {
    MbPartEntry &next = mbCtx->mbPredInfoPtr->interMbParts.uu[p + 1];
    next.refIdxL0 = 0;
    // The next partition's lists are not chosen yet. It is set up as bi-predicted with reference 0
    // so that one call yields the predictors of both lists; its own FinishPartition replaces this.
    next.mbPartPredMode = isBPicture ? kPredMode_BiPred : kPredMode_Pred_L0;
    next.refIdxL1 = isBPicture ? 0 : kRefIdxNone;
    int16_t m[4] = {0, 0, 0, 0};
    MoVecDecoGetMvp(mbCtx, p + 1, m);
    mvp[0][slot + 1] = MvOf(m), mvp[1][slot + 1] = MvOf(m + 2);
    // Candidate 0 is the predictor, so it has to follow the new value.
    candidates[0][0] = mvp[0][slot + 1], candidates[1][0] = mvp[1][slot + 1];
  }
}

// Searches list 0 alone and makes no list decision.
void MotionSearchFasterSP::Search16x16() {
  shape = 0;
  GetMvPredictors();
  shapeCost[0] = 0;
  SearchPartition(0, 0, false);
  shapeCost[0] = resultCost[0][0];
  if (currentRecord) StoreBest16x16(currentRecord, uint8_t(chosenMbType[0]), refDistance, picPosition);
}

// Per partition the order is fixed: both lists are searched, then the average is measured from
// their winners, then FinishPartition decides and renews the predictor on which the next search
// depends.
void MotionSearchFasterSP::Search() {
  if (!SetShapeFromMbType()) return;
  const uint32_t lists = isBPicture ? 2 : 1;
  const uint32_t n = kPartitionsPerShape[shape];
  shapeCost[shape] = 0;
  if (shape != 0) MoVecDecoPrepareMb(mbCtx);
  GetMvPredictors();
  for (uint32_t p = 0; p < n; ++p) {
    for (uint32_t l = 0; l < lists; ++l) {
      SearchPartition(l, p, true);
      StorePartitionResult(l, p);
    }
    if (isBPicture) EvaluateBiPred(p);
    FinishPartition(p);
  }
  if (shape == 0 && currentRecord) StoreBest16x16(currentRecord, uint8_t(chosenMbType[0]), refDistance, picPosition);
}

// Continues from the vector and cost an earlier search left in the slot, in list 0 only.
void MotionSearchFasterSP::RefineSubPel16x16() {
  const uint32_t slot = uint32_t(kShapeResultOffset[shape]);
  shapeCost[shape] = 0;
  if (SetUpPartition(0, 0) != kNoErr) return;
  bestCost = resultCost[0][slot];
  bestMv = resultMv[0][slot];
  if (dcEnable) {
    const uint8_t cls = ClassifySubPelPosition(PackedMvX(bestMv) & 3, PackedMvY(bestMv) & 3);
    // The starting cost is scaled by weight / 1024 to bias the comparison: with a weight of 922, a
    // cost of 1000 becomes 900, and a finer position must beat that. RescaleBestCost follows
    // before the cost is stored.
    if (preferIntPel && cls == 0) bestCost = (bestCost * weightIntPel1024) >> 10;
    if (preferFastSubPel && (cls == 2 || cls == 3))
      bestCost = forceNoMediumAndHardSubPel ? kNone : (bestCost * weightMediumHard1024) >> 10;
  }
  QuarterPelRefine(0, 0);
  if (dcEnable) RescaleBestCost();
  resultCost[0][slot] = bestCost;
  resultMv[0][slot] = bestMv;
  shapeCost[shape] = bestCost;
  if (currentRecord) StoreBest16x16(currentRecord, uint8_t(chosenMbType[0]), refDistance, picPosition);
}

// Refines the partitions of the type already chosen, without choosing lists again, and rebuilds
// the shape's cost from the results. The list modes come from the macroblock's entries and the sub
// choices from subMbChoice.
void MotionSearchFasterSP::RefineSubPelForMbType() {
  const bool b = IsB(mbCtx);
  const uint32_t t = mbCtx->mbHeaderPtr->mb_type;
  shape = FasterShapeOfMbType(b, t);
  if (shape > 3) return;
  shapeCost[shape] = 0;
  const uint32_t n = kPartitionsPerShape[shape];
  uint8_t refined[2] = {0, 0};
  const uint32_t lam = lambda;
  if (shape != 0) MoVecDecoPrepareMb(mbCtx);
  for (uint32_t p = 0; p < n; ++p) {
    const uint32_t slot = uint32_t(kShapeResultOffset[shape]) + p;
    MbPartEntry &e = mbCtx->mbPredInfoPtr->interMbParts.uu[p];
    // Direct blocks are recognised by their choice, because FinishPartition has already replaced
    // the direct mode in the entry with the derived one.
    const bool direct = b && shape == 3 && subMbChoice[p] == 0;
    const uint8_t mode = direct ? uint8_t(kPredMode_Direct)
                                : (b ? e.mbPartPredMode : uint8_t(kPredMode_Pred_L0));
    bool lists[2] = {false, false};
    if (!direct) {
      lists[0] = mode != kPredMode_Pred_L1;
      lists[1] = b && mode != kPredMode_Pred_L0;
    }
    const bool bi = lists[0] && lists[1];
    if (qpelIterations > 0) {
      for (uint32_t l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        // Partitions before the cutoff keep their unrefined vector. Once a list has been refined
        // the cutoff no longer applies to it, since later partitions then depend on a changed
        // predictor.
        if (!refined[l] && p < qpelCutoffPart[shape][l]) continue;
        if (SetUpPartition(l, p) != kNoErr) continue;
        const bool wasRefined = refined[l] != 0;
        bestMv = resultMv[l][slot];
        bestCost = resultCost[l][slot];
        if (dcEnable) {
          const uint8_t cls = ClassifySubPelPosition(PackedMvX(bestMv) & 3, PackedMvY(bestMv) & 3);
          if (cls == 0 && preferIntPel) bestCost = (bestCost * weightIntPel1024) >> 10;
          if ((cls == 2 || cls == 3) && preferFastSubPel) bestCost = (bestCost * weightMediumHard1024) >> 10;
        }
        // A partition after a refined one has a new predictor, so its
        // earlier centres are measured again.
        if (!QuarterPelPasses(!wasRefined)) continue;
        refined[l] = 1;
        if (dcEnable) RescaleBestCost();
        resultCost[l][slot] = bestCost;
        resultMv[l][slot] = bestMv;
      }
    }
    // The stored average cost belongs to the old vectors, so it is measured again when either list
    // has moved in this macroblock.
    if (bi && (refined[0] || refined[1])) EvaluateBiPred(p);
    const uint32_t c0 = resultCost[0][slot], c1 = resultCost[1][slot], cB = biCost[slot];
    uint32_t cost = c0;
    if (!b) {
      if (shape == 3) cost = AddSat(c0, lam);
    } else if (direct) {
      cost = directCost[p] == kNone ? kNone : AddSat(directCost[p], lam);
    } else {
      const uint32_t pick = mode == kPredMode_Pred_L0 ? c0 : (mode == kPredMode_Pred_L1 ? c1 : cB);
      // 16x16 and 8x8 pay 5 lambda for bi-prediction and 3 for a single list. The two-partition
      // shapes pay nothing here, as the code length of their type is added after the second
      // partition.
      const uint32_t penalty = (shape == 0 || shape == 3) ? (mode == kPredMode_BiPred ? 5 : 3) * lam : 0;
      cost = AddSat(pick, penalty);
    }
    shapeCost[shape] = AddSat(shapeCost[shape], cost);
    if (b && (shape == 1 || shape == 2) && p == 1)
      shapeCost[shape] = AddSat(shapeCost[shape], kUeCodeLengthTable[t] * lam);
    if (b && shape == 3 && p == 3) shapeCost[3] = AddSat(shapeCost[3], 9 * lam);
    // The partition into the store for the next one's predictor.
    PackedMv v0 = ClampMv(resultMv[0][slot]), v1 = ClampMv(resultMv[1][slot]);
    uint8_t storeMode = mode;
    if (direct) storeMode = directMode[p], v0 = directMv[p][0], v1 = directMv[p][1];
    e.mbPartPredMode = storeMode;
    const bool useL0 = storeMode != kPredMode_Pred_L1, useL1 = b && storeMode != kPredMode_Pred_L0;
    e.refIdxL0 = useL0 ? 0 : kRefIdxNone;
    e.refIdxL1 = useL1 ? 0 : kRefIdxNone;
    if (shape != 0) {
      StorePartitionMotion(mbCtx, useL0 ? v0 : 0, useL1 ? v1 : 0, storeMode, e.refIdxL0, e.refIdxL1, p);
      // If nothing was refined the motion before the next partition is unchanged, and its
      // predictor from the search still holds.
      if ((refined[0] || refined[1]) && p + 1 < n) {
        int16_t m[4] = {0, 0, 0, 0};
        MoVecDecoGetMvp(mbCtx, p + 1, m);
        mvp[0][slot + 1] = MvOf(m), mvp[1][slot + 1] = MvOf(m + 2);
      }
    }
  }
  if (shape == 0 && currentRecord) {
    const uint32_t choice = b ? t : 1;
    StoreBest16x16(currentRecord, uint8_t(choice), refDistance, picPosition);
  }
}

// Sets the sub types before SetPredInfo, which is given the same header, and returns its status. B
// blocks take their list choice as sub type, P blocks take 0.
int MotionSearchFasterSP::WriteMbMotion() {
  MbHeader *h = mbCtx->mbHeaderPtr;
  MbPredInfo *pi = mbCtx->mbPredInfoPtr;
  const bool b = IsB(mbCtx);
  const bool sub = (!b && (h->mb_type == 3 || h->mb_type == 4)) || (b && h->mb_type == 22);
  if (sub)
    for (int k = 0; k < 4; ++k) h->sub_mb_type[k] = b ? subMbChoice[k] : 0;
  return SetPredInfo(pi->direct_8x8_inference_flag, pi->chroma_format_idc, h, pi);
}
