// The motion-search object of the coarse search types: macroblock shapes.
#include "codec/motion/motion_search.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/core/decode_complexity.h"
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/motion_search_internal.h"

namespace {

// First slot and partition count of shapes 0..3.
constexpr int kSlotOfShape[4] = {0, 4, 6, 8};
// The shape numbers stand for 16x16, 16x8, 8x16 and 8x8, so shape s owns the slots from
// kSlotOfShape[s] up to kPartsOfShape[s] - 1 further on; shape 2 owns slots 6 and 7.
constexpr int kPartsOfShape[4] = {1, 2, 2, 4};

// A macroblock without a header reads as type 0xFF and so counts as not B, which limits
// SearchShapes to list 0.
bool IsB(const MacroBlockCtx *mb) {
  const uint8_t t = mb->mbHeaderPtr ? mb->mbHeaderPtr->mb_type_table : 0xFF;
  return t == kMBType_B || t == kMBType_B_Skip;
}

// The sums are cut to 16 bits and therefore wrap; the range test has to be made on the result.
PackedMv Add(PackedMv a, int32_t dx, int32_t dy) {
  return PackMv(static_cast<int16_t>(PackedMvX(a) + dx), static_cast<int16_t>(PackedMvY(a) + dy));
}

// True when one cost is more than twice the other and both are at least 1025. Costs 1100 and 2300
// differ (2200 < 2300), 1100 and 2200 do not, and 1000 against 5000 does not either because 1000
// is under the floor.
bool ListsDiffer(uint32_t c0, uint32_t c1) { return c0 >= 1025 && c1 >= 1025 && (2 * c0 < c1 || 2 * c1 < c0); }

}  // namespace

// The rate is that of the difference to the predictor, not of the vector itself, so the same
// vector can cost a different amount in each slot.
uint32_t MotionSearchMvCost(uint32_t lambda16, PackedMv v, PackedMv predictor) {
  return MvCostBits(lambda16, PackedMvX(v) - PackedMvX(predictor), PackedMvY(v) - PackedMvY(predictor), 0);
}

// A missing or empty list gives null, which Sad16x16QuadrantsAtMv and EvaluateBiPred both handle.
Frame *MotionSearchReference(const MacroBlockCtx *mb, uint32_t list) {
  Frame *const *refs = list ? mb->refPicList1 : mb->refPicList0;
  const uint32_t n = list ? mb->numRefIdxL1 : mb->numRefIdxL0;
  return refs && n ? refs[0] : nullptr;
}

void Sad16x16QuadrantsAtMv(const uint8_t *source, int32_t mbX, int32_t mbY, PackedMv mv, Frame *reference,
                           uint16_t q[4]) {
  // Filling the result first means that each early exit below leaves 0xFFFF in all four quadrants.
  for (int i = 0; i < 4; ++i) q[i] = 0xFFFF;
  if (!reference) return;
  // The kernel writes to a local array that is copied only on success, so a failed call cannot
  // leave partial values in q.
  if (SimdLevel == 1) {
    uint16_t sads[4];
    if (MotionCompSad16x16Quadrants_SSE2(reference, &mv, static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY),
                                         source, sads) == kNoErr)
      for (int i = 0; i < 4; ++i) q[i] = sads[i];
    return;
  }
  alignas(16) uint8_t prediction[256];
  if (MotionCompOneBlock(reference, &mv, mbX, mbY, 0, 0, 0x1010, prediction) != kNoErr) return;
  SadQuadrants16x16(source, prediction, q);
}

// Builds all four lists even after a failure and returns the first failing status. A negative
// range counts as 0 and a step below 1 as 1.
int MotionSearch::Init(int type, int range, int step) {
  searchType = static_cast<uint32_t>(type);
  const uint32_t r = range < 0 ? 0 : static_cast<uint32_t>(range);
  const uint32_t s = step < 1 ? 1 : static_cast<uint32_t>(step);
  for (SearchPointList &l : pointLists) l.Init();
  // Ranges up to 4 are kept and larger ones are halved for list 0, while list 1 takes the full
  // range: range 16 gives 8 and 16, range 4 gives 4 and 4. The last list uses a quarter of the
  // range, here 4, or 1 for the small ranges.
  int status = pointLists[0].Build(1, r <= 4 ? r : r >> 1, s);
  int next = pointLists[1].Build(1, r, s);
  if (status == kNoErr) status = next;
  next = pointLists[2].Build(3, 0, 1);
  if (status == kNoErr) status = next;
  next = pointLists[3].Build(2, r <= 4 ? 1 : r >> 2, 1);
  if (status == kNoErr) status = next;
  return status;
}

void MotionSearch::FreeLists() {
  for (SearchPointList &l : pointLists) l.Clear();
}

// The 0xFF fill turns costs into 0xFFFFFFFF, so that the first real cost offered to a slot is
// taken; the vectors hold no usable value until then.
void MotionSearch::ResetResults() {
  std::memset(resultMv, 0xFF, sizeof(resultMv));
  std::memset(mvp, 0xFF, sizeof(mvp));
  std::memset(resultCost, 0xFF, sizeof(resultCost));
  std::memset(biCost, 0xFF, sizeof(biCost));
  std::memset(usable, 0, sizeof(usable));
  std::memset(subMbType, 0, sizeof(subMbType));
  std::memset(_mbShapeSubMb, 0, sizeof(_mbShapeSubMb));
}

// Both lists are switched on here even for P macroblocks, where only list 0 is searched.
void MotionSearch::ResetUsable() {
  if (force16x16) {
    std::memset(usable, 0, sizeof(usable));
    usable[0][0] = usable[1][0] = 1;
  } else {
    std::memset(usable, 1, sizeof(usable));
  }
}

void MotionSearch::FindMbMvs(MacroBlockCtx *mb, uint32_t mvRangeMax, uint8_t referenceByte, int8_t usageCode,
                             bool only16x16, const DecodeComplexityOptions *opt) {
  force16x16 = only16x16;
  // The object is reused from one macroblock to the next, so the flags are cleared before the
  // options are looked at. The two weights may stay stale because they are read only under
  // preferIntPel and preferFastSubPel.
  dcEnable = preferIntPel = preferFastSubPel = forceNo8x8 = forceIntPel = forceNoMediumAndHardSubPel = 0;
  if (opt && opt->enable) {
    dcEnable = opt->enable;
    preferIntPel = opt->preferIntPel;
    preferFastSubPel = opt->preferFastSubPel;
    weightIntPel = opt->weightIntPel;
    weightSubPelMediumHard = opt->weightSubPelMediumHard;
    forceNo8x8 = opt->forceNo8x8;
    forceIntPel = opt->forceIntPel;
    // With options enabled this value replaces the only16x16 argument instead of being combined
    // with it.
    force16x16 = opt->force16x16;
    forceNoMediumAndHardSubPel = opt->forceNoMediumAndHardSubPel;
    // With a zero referenceByte the search is cut to 16x16 and the sub-sample weight grows by
    // 0.05, for instance from 1.10 to 1.15.
    if (!referenceByte) {
      force16x16 = 1;
      weightSubPelMediumHard = weightSubPelMediumHard + 0.05f;
    }
  }
  // force16x16 must be final at this point: InitForMb uses it to choose which predictors to
  // compute and which slots to switch on.
  InitForMb(mb, mvRangeMax, referenceByte, usageCode);
  SearchShapes(mb);
}

void MotionSearch::InitForMb(MacroBlockCtx *mb, uint32_t mvRangeMax, uint8_t referenceByte, int8_t usageCode) {
  useFullRangeList = referenceByte != 0;
  usage = static_cast<uint32_t>(static_cast<uint8_t>(usageCode));
  ResetResults();
  lambda16 = MotionLambdaInt(mb->lambda);
  mbX = mb->mbx;
  mbY = mb->mby;
  mbAddr = static_cast<uint32_t>(mb->CurrMbAddr);
  curPicture = mb->currPic;
  srcRowBytes = curPicture->pixels.yRowBytes;
  srcMbInPicture = curPicture->pixels.yOrigin + static_cast<intptr_t>(16 * mbY) * srcRowBytes + 16 * mbX;
  int16_t o[4], o1[4];
  MoVecDecoGetMvp16x16(mb, o);
  mvp[0][0] = PackMv(o[0], o[1]);
  mvp[1][0] = PackMv(o[2], o[3]);
  // With force16x16 set, the predictors of the other shapes keep their 0xFF fill, which is
  // harmless because EvaluateCandidateAllShapes returns before it reads them.
  if (!force16x16) {
    MoVecDecoGetMvp16x8(mb, o, o1);
    mvp[0][4] = PackMv(o[0], o[1]), mvp[1][4] = PackMv(o[2], o[3]);
    mvp[0][5] = PackMv(o1[0], o1[1]), mvp[1][5] = PackMv(o1[2], o1[3]);
    MoVecDecoGetMvp8x16(mb, o, o1);
    mvp[0][6] = PackMv(o[0], o[1]), mvp[1][6] = PackMv(o[2], o[3]);
    mvp[0][7] = PackMv(o1[0], o1[1]), mvp[1][7] = PackMv(o1[2], o1[3]);
    MoVecDecoGetMvp8x8(mb, o);
    // All four 8x8 slots share one predictor; EvaluateCandidateAllShapes relies on this when it
    // reads only slot 8.
    for (int s = 8; s < 12; ++s) mvp[0][s] = PackMv(o[0], o[1]), mvp[1][s] = PackMv(o[2], o[3]);
  }
  // The flag doubles as the index: 0 selects the list with the reduced range, 1 the one with the
  // full range.
  const SearchPointList &P = pointLists[useFullRangeList];
  int16_t centre[4];
  uint8_t seedRef[2];
  uint16_t counts[2];
  SearchMb16x16FromFrameMotion(mb, P.count, P.count, 1, interior, P.range, mvRangeMax, centre, seedRef, counts,
                               subPicture);
  // The seed search returns whole samples, while the vectors here are in quarter samples: a centre
  // of 5 becomes 20.
  seedMv[0] = PackMv(static_cast<int16_t>(4 * centre[0]), static_cast<int16_t>(4 * centre[1]));
  seedMv[1] = PackMv(static_cast<int16_t>(4 * centre[2]), static_cast<int16_t>(4 * centre[3]));
  searchRangeQpel = 4 * mvRangeMax;
  ResetUsable();
  // Cached centres were measured against the previous macroblock, so keeping them would suppress
  // needed evaluations in this one.
  refineCacheCount[0] = refineCacheCount[1] = 0;
}

// One 16x16 prediction serves all shapes, because each partition is a sum of quadrants. Quadrant
// SADs 100, 200, 300, 400 give 1000 for 16x16, 300 and 700 for 16x8, and 400 and 600 for 8x16. The
// comparison is strict, so the earlier vector wins a tie. Slots that were switched off are updated
// as well.
void MotionSearch::EvaluateCandidateAllShapes(uint32_t l, PackedMv v, const uint16_t q[4]) {
  auto offer = [&](int s, uint32_t sad, PackedMv predictor) {
    const uint32_t c = sad + MotionSearchMvCost(lambda16, v, predictor);
    if (c < resultCost[l][s]) resultCost[l][s] = c, resultMv[l][s] = v;
  };
  offer(0, static_cast<uint32_t>(q[0]) + q[1] + q[2] + q[3], mvp[l][0]);
  if (force16x16) return;
  offer(4, static_cast<uint32_t>(q[0]) + q[1], mvp[l][4]);
  offer(5, static_cast<uint32_t>(q[2]) + q[3], mvp[l][5]);
  offer(6, static_cast<uint32_t>(q[0]) + q[2], mvp[l][6]);
  offer(7, static_cast<uint32_t>(q[1]) + q[3], mvp[l][7]);
  for (int k = 0; k < 4; ++k) offer(8 + k, q[k], mvp[l][8]);
}

void MotionSearch::PruneShapes(uint32_t l) {
  if (force16x16) return;
  // This path only removes the 8x8 shape; no costs are compared.
  if (forceNo8x8) {
    for (int s = 8; s < 12; ++s) usable[l][s] = 0;
    return;
  }
  uint32_t T[4];
  for (int shape = 0; shape < 4; ++shape) {
    T[shape] = 0;
    for (int p = 0; p < kPartsOfShape[shape]; ++p) T[shape] += resultCost[l][kSlotOfShape[shape] + p];
  }
  int best = 0, worst = 0;
  for (int shape = 1; shape < 4; ++shape) {
    if (T[shape] < T[best]) best = shape;
    if (T[shape] > T[worst]) worst = shape;
  }
  auto off = [&](int shape) {
    for (int p = 0; p < kPartsOfShape[shape]; ++p) usable[l][kSlotOfShape[shape] + p] = 0;
  };
  // The most expensive shape goes when its total is above 4/3 of the best: against 3000, a total
  // of 4000 stays and 4001 is dropped.
  if (3 * T[worst] > 4 * T[best]) off(worst);
  if (usage != 6) return;
  // For usage 6 the margin is 2 percent when 16x16 is best and 5 percent otherwise. With a best
  // 16x16 total of 10000, another shape stays at 10200 and goes at 10201. The loop starts at shape
  // 1, so this test cannot remove 16x16.
  const uint32_t f = best ? 5 : 2;
  for (int shape = 1; shape < 4; ++shape) {
    if (shape == best || !usable[l][kSlotOfShape[shape]]) continue;
    if (T[shape] - T[best] > (f * T[best]) / 100) off(shape);
  }
}

// Works on single partitions, so one half of a 16x8 may keep list 0 while the other keeps list 1.
// It only clears flags, which saves the refinement of the losing list.
void MotionSearch::DropWeakerList() {
  const int shapes = force16x16 ? 1 : 4;
  for (int shape = 0; shape < shapes; ++shape)
    for (int p = 0; p < kPartsOfShape[shape]; ++p) {
      const int s = kSlotOfShape[shape] + p;
      const uint32_t c0 = resultCost[0][s], c1 = resultCost[1][s];
      if (!ListsDiffer(c0, c1)) continue;
      if (c1 < c0)
        usable[0][s] = 0;
      else
        usable[1][s] = 0;
    }
}

// Combines the best vector of each list as it stands after refinement; the two vectors are not
// searched again jointly.
void MotionSearch::EvaluateBiPred(MacroBlockCtx *mb) {
  Frame *ref0 = MotionSearchReference(mb, 0), *ref1 = MotionSearchReference(mb, 1);
  const int shapes = force16x16 ? 1 : 4;
  for (int shape = 0; shape < shapes; ++shape)
    for (int p = 0; p < kPartsOfShape[shape]; ++p) {
      const int s = kSlotOfShape[shape] + p;
      const uint32_t c0 = resultCost[0][s], c1 = resultCost[1][s];
      if (ListsDiffer(c0, c1)) {
        // Both flags are written, so this decision overrides whatever pruning left for the slot.
        usable[0][s] = c1 >= c0;
        usable[1][s] = c1 < c0;
        biCost[s] = 0x7FFFFFFF;
        continue;
      }
      const MotionSearchBlock b = MotionSearchBlockOfSlot(s);
      alignas(16) uint8_t pred0[256], pred1[256], average[256];
      bool predicted = ref0 && ref1;
      // The SSE2 routine delivers the average directly, whereas the portable path forms both
      // predictions and averages them afterwards.
      if (predicted && SimdLevel == 1) {
        predicted = MotionCompBiPredBlock_SSE2(ref0, ref1, &resultMv[0][s], &resultMv[1][s], mbX, mbY, b.x, b.y,
                                               b.size, average) == kNoErr;
      } else if (predicted) {
        predicted = MotionCompOneBlock(ref0, &resultMv[0][s], mbX, mbY, b.x, b.y, b.size, pred0) == kNoErr &&
                    MotionCompOneBlock(ref1, &resultMv[1][s], mbX, mbY, b.x, b.y, b.size, pred1) == kNoErr;
        if (predicted) AverageBlock(average, pred0, pred1, b.size);
      }
      if (!predicted) {
        biCost[s] = 0x7FFFFFFF;
        continue;
      }
      const uint32_t d = (SimdLevel == 1 ? SadPlusMvCost_SSE2 : SadPlusMvCost)(
          srcMbInPicture + static_cast<intptr_t>(b.y) * srcRowBytes + b.x, static_cast<int32_t>(srcRowBytes), average,
          nullptr, 0, b.size, 0);
      // Each vector is charged against the predictor of its own list, so bi-prediction pays for
      // two differences.
      biCost[s] = d + MotionSearchMvCost(lambda16, resultMv[0][s], mvp[0][s]) +
                  MotionSearchMvCost(lambda16, resultMv[1][s], mvp[1][s]);
    }
}

// Uses fixed point with 1028 as one: weight 0.9 becomes 925, and a cost of 1000 becomes 925000 /
// 1028 = 899. Lowering the whole-sample costs makes sub-sample positions earn their place.
void MotionSearch::WeightIntegerResults(float weight, uint32_t l) {
  const uint32_t k = static_cast<uint32_t>(std::trunc(static_cast<double>(weight) * 1028.0));
  resultCost[l][0] = resultCost[l][0] * k / 1028;
  if (force16x16) return;
  for (int s = 4; s < 12; ++s) resultCost[l][s] = resultCost[l][s] * k / 1028;
}

void MotionSearch::WeightSubPelQuadrantSads(PackedMv v, uint16_t q[4]) const {
  const uint8_t cls = ClassifySubPelPosition(uint8_t(PackedMvX(v) & 3u), uint8_t(PackedMvY(v) & 3u));
  // Classes 0 and 1 pass unweighted; higher ones are scaled, or set to 0xFFFF when they are
  // forbidden. Weight 1.1 becomes 1130, which turns a SAD of 1000 into 1099.
  if (cls < 2) return;
  const uint32_t k = static_cast<uint32_t>(std::trunc(static_cast<double>(weightSubPelMediumHard) * 1028.0));
  for (int i = 0; i < 4; ++i)
    q[i] = forceNoMediumAndHardSubPel ? 0xFFFF : static_cast<uint16_t>(static_cast<uint32_t>(q[i]) * k / 1028);
}

// Seeds each list from its point list, prunes, and then refines the surviving slots with a square
// whose step is halved per level. Bi-prediction comes last because it needs the final vectors of
// both lists.
void MotionSearch::SearchShapes(MacroBlockCtx *mb) {
  const uint32_t lists = IsB(mb) ? 2 : 1;
  (SimdLevel != 0 ? LoadSourceMb_SSE2 : LoadSourceMb)(curPicture, mbX, mbY, source, nullptr);
  const int32_t R = static_cast<int32_t>(searchRangeQpel);
  const SearchPointList &P = pointLists[useFullRangeList];
  for (uint32_t l = 0; l < lists; ++l) {
    Frame *ref = MotionSearchReference(mb, l);
    const uint32_t count = l ? P.countForList1 : P.countForList0;
    for (uint32_t i = 0; i < count && P.points; ++i) {
      const PackedMv v = Add(seedMv[l], PackedMvX(P.points[i]), PackedMvY(P.points[i]));
      if (std::abs(PackedMvX(v)) > R || std::abs(PackedMvY(v)) > R) continue;
      uint16_t q[4];
      Sad16x16QuadrantsAtMv(source, mbX, mbY, v, ref, q);
      EvaluateCandidateAllShapes(l, v, q);
    }
    PruneShapes(l);
  }
  if (lists == 2) DropWeakerList();

  // Levels are step sizes in quarter samples. Types 3 and 4 begin with whole-sample steps, the
  // others with half-sample steps.
  const uint32_t start = (searchType == 3 || searchType == 4) ? 4 : 2;
  for (uint32_t l = 0; l < lists; ++l) {
    Frame *ref = MotionSearchReference(mb, l);
    // A lowest level of 2 ends the loop before any sub-sample step, so a search starting at 2 does
    // no refinement at all.
    const uint32_t lowest = (forceIntPel || (verticalRestriction && integerOnly)) ? 2 : 0;
    bool subMbAreaSet = false;
    for (uint32_t level = start; level > lowest; level /= 2) {
      // The 8x8 results are saved before the half-sample pass and before weighting, so the
      // sub-macroblock searches receive whole-sample vectors with unweighted costs.
      if (level == 2) {
        for (int k = 0; k < 4; ++k) {
          subMv[k][l][0] = resultMv[l][8 + k];
          subCost[k][l][0] = resultCost[l][8 + k];
          _mbShapeSubMb[k] = 3;
        }
        subMbAreaSet = true;
        if (preferIntPel) WeightIntegerResults(weightIntPel, l);
      }
      const int shapes = force16x16 ? 1 : 4;
      for (int shape = 0; shape < shapes; ++shape)
        for (int p = 0; p < kPartsOfShape[shape]; ++p) {
          const int s = kSlotOfShape[shape] + p;
          if (!usable[l][s]) continue;
          for (;;) {
            const PackedMv c = resultMv[l][s];
            const int32_t cx = PackedMvX(c), cy = PackedMvY(c), L = static_cast<int32_t>(level);
            // Whole-sample steps can repeat, so they stop as soon as a neighbour would touch the
            // range limit.
            if (level == 4 && (searchType == 3 || searchType == 4) &&
                (cx - 4 <= -R || cy - 4 <= -R || cx + 4 >= R || cy + 4 >= R))
              break;
            // A centre off the coarser grid was already moved at this level by another slot's
            // evaluation. At level 2 a centre of (4, 2) is skipped because 2 is not a multiple of
            // 4.
            if (level <= 2 && ((cx % (2 * L)) != 0 || (cy % (2 * L)) != 0)) break;
            bool cached = false;
            // Every evaluation is offered to all shapes, so a second pass around the same centre
            // at the same level could bring nothing new.
            for (uint32_t i = 0; i < refineCacheCount[l] && !cached; ++i)
              cached = refineCache[l][i].centre == c && refineCache[l][i].level == level;
            if (!cached) {
              for (int k = 0; k < 8; ++k) {
                const PackedMv v = Add(c, kSquarePointX[k] * L, kSquarePointY[k] * L);
                uint16_t q[4];
                Sad16x16QuadrantsAtMv(source, mbX, mbY, v, ref, q);
                if (preferFastSubPel) WeightSubPelQuadrantSads(v, q);
                EvaluateCandidateAllShapes(l, v, q);
              }
              // A full cache only costs repeated work; the results do not depend on it.
              if (refineCacheCount[l] < 64)
                refineCache[l][refineCacheCount[l]++] = RefineCacheEntry{c, static_cast<uint8_t>(level)};
            }
            // Finer levels run once. The whole-sample level follows its best point until it stays
            // put, and it must end because each move strictly lowers the cost.
            if (level < 4 || resultMv[l][s] == c) break;
          }
        }
    }
    // The sub-macroblock searches start from this macroblock's 8x8 results,
    // also when the half-sample level was never reached.
    if (!subMbAreaSet)
      for (int k = 0; k < 4; ++k) {
        subMv[k][l][0] = resultMv[l][8 + k];
        subCost[k][l][0] = resultCost[l][8 + k];
        _mbShapeSubMb[k] = 3;
      }
  }
  // Refinement has changed the costs, also in slots that were off, so the shapes are judged
  // afresh. This must precede EvaluateBiPred, which settles the list flags for strongly differing
  // costs.
  if (usage == 6) {
    ResetUsable();
    PruneShapes(0);
    if (lists == 2) PruneShapes(1);
  }
  if (lists == 2) EvaluateBiPred(mb);
}
