// Frame motion analysis and its logarithmic step search.
#include "codec/motion/frame_motion.h"

#include <cmath>
#include <cstdlib>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/thread_pool.h"
#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/search_kernels.h"

// The order of the points matters for ties: StepSearch replaces its best only on a strictly lower
// cost, so the earlier of two equal points wins. kSquareKernelSlot depends on this order too.
const int16_t kStepSearchPointsX[8] = {0, 0, 1, 1, 1, -1, -1, -1};
const int16_t kStepSearchPointsY[8] = {-1, 1, 0, -1, 1, 0, -1, 1};

namespace {

// Result slot of the one-sample square kernel for each step-search point:
// the kernel measures (0,-1), (0,1), (-1,0), (1,0), (-1,-1), (-1,1), (1,-1),
// (1,1).
constexpr int kSquareKernelSlot[8] = {0, 1, 3, 6, 7, 2, 4, 5};

// The luma border that a full-sample read may reach, in samples.
constexpr int32_t kLumaBorder = 32;

PackedMv ClearFraction(PackedMv mv) {
  // Masking the two fraction bits rounds toward minus infinity in quarter samples: 7 becomes 4 and
  // -5 becomes -8.
  return PackMv(static_cast<int16_t>(PackedMvX(mv) & ~3), static_cast<int16_t>(PackedMvY(mv) & ~3));
}

// Packs the macroblock column into the low 16 bits and the row into the high 16, the form the
// MotionCompSad calls take.
uint32_t Position(const MbAnalysisContext *c) { return static_cast<uint32_t>(c->mbX) | static_cast<uint32_t>(c->mbY) << 16; }

// Prices the distance of p from the start vector, so staying near the start is cheap. The result
// is cut to 16 bits, the width of the stored vector cost.
uint16_t MvCost16(const MbAnalysisContext *c, PackedMv p, PackedMv start) {
  const uint32_t cost =
      MvCostBits(c->lambdaInt, PackedMvX(p) - PackedMvX(start), PackedMvY(p) - PackedMvY(start), 1);
  return static_cast<uint16_t>(cost);
}

// True when the 16x16 blocks at centre +- reach samples lie inside the
// reference's bordered luma, so that full-sample reads need no clamping.
bool InsideBorder(const Frame *reference, const MbAnalysisContext *c, int32_t cx, int32_t cy, int32_t reach) {
  // Dimensions are rounded down to whole macroblocks before the border is added.
  const int32_t W = static_cast<int32_t>(reference->pixels.yWidthZ / 16 * 16);
  const int32_t H = static_cast<int32_t>(reference->pixels.yHeightZ / 16 * 16);
  const int32_t x = 16 * c->mbX + cx, y = 16 * c->mbY + cy;
  // The test covers the whole 16x16 block, not just its corner: at mbX 0 a centre of -32 passes
  // with reach 0 and fails with reach 1.
  return x - reach >= -kLumaBorder && x + reach + 16 <= W + kLumaBorder && y - reach >= -kLumaBorder &&
         y + reach + 16 <= H + kLumaBorder;
}

// The SADs of one pass: per point, or batched from the full-sample plane.
typedef void (*PassSads)(MbAnalysisContext *c, Frame *reference, int32_t s, uint16_t sads[8]);

// Measures the points by motion compensation one at a time; it serves as the fall-back of the
// batched form.
void PassSadsPerPoint(MbAnalysisContext *c, Frame *reference, int32_t s, uint16_t sads[8]) {
  for (int k = 0; k < 8; ++k) {
    const PackedMv p = PackMv(static_cast<int16_t>(PackedMvX(c->centre) + kStepSearchPointsX[k] * s),
                              static_cast<int16_t>(PackedMvY(c->centre) + kStepSearchPointsY[k] * s));
    sads[k] = MotionCompSad16x16AtMv(c->sourcePtr, Position(c), reference, p);
  }
}

// Gives the same eight SADs as the per-point form but reads them straight from the reference's
// full-sample plane.
void PassSadsBatched(MbAnalysisContext *c, Frame *reference, int32_t s, uint16_t sads[8]) {
  SearchKernelParams kp{};
  // The search centre has its fraction bits cleared, so the shift to whole samples loses nothing.
  const int32_t cx = PackedMvX(c->centre) >> 2, cy = PackedMvY(c->centre) >> 2;
  // Steps are in quarter samples: s = 32 reaches 8 samples and s = 4 reaches one.
  const int32_t reach = s >> 2;
  // Off the bordered plane, or without planes, the clamped predictions give
  // the same SADs.
  if (SimdLevel != 1 || !InsideBorder(reference, c, cx, cy, reach) || SetUpKernelPlanes(&kp, reference) != 0) {
    PassSadsPerPoint(c, reference, s, sads);
    return;
  }
  kp.source = c->sourcePtr;
  const uint8_t *origin = kp.fullPlane + static_cast<intptr_t>(16 * c->mbY + cy) * kp.rowBytes + 16 * c->mbX + cx;
  // At the smallest step the points form a one-sample square, for which there is an eight-point
  // kernel with its own point order.
  if (s == 4) {
    static const int8_t kSlotX[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    static const int8_t kSlotY[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
    const uint8_t *addresses[8];
    for (int i = 0; i < 8; ++i) addresses[i] = origin + kSlotY[i] * kp.rowBytes + kSlotX[i];
    uint16_t costs[8];
    SadAt8PointSquare16x16_SSE2(addresses, &kp, costs);
    // Puts the kernel's results back into step-search order: point 2, (1, 0), is read from slot 3.
    for (int k = 0; k < 8; ++k) sads[k] = costs[kSquareKernelSlot[k]];
    return;
  }
  // Wider steps go in two groups of four, already in step-search order, so the SADs need no
  // reordering.
  for (int half = 0; half < 2; ++half) {
    const uint8_t *addresses[4];
    for (int i = 0; i < 4; ++i) {
      const int k = 4 * half + i;
      addresses[i] = origin + kStepSearchPointsY[k] * reach * kp.rowBytes + kStepSearchPointsX[k] * reach;
    }
    SadAt4Points16x16_SSE2(addresses, &kp, sads + 4 * half);
  }
}

// The 16x16 SADs at up to five whole-sample candidates, read from the
// reference's full-sample plane by the multi-point kernels. False, with
// nothing measured, without SSE2, without planes, or when a candidate's block
// leaves the bordered plane.
bool CandidateSadsFromPlane(MbAnalysisContext *c, Frame *reference, const PackedMv *points, uint32_t count,
                            uint16_t sads[5]) {
  // The kernels below are SSE2 code, so any other level leaves the measuring to the caller.
  if (SimdLevel != 1) return false;
  // All candidates are checked before the first is measured; one outside the border sends the
  // whole set to the fall-back.
  for (uint32_t i = 0; i < count; ++i)
    if (!InsideBorder(reference, c, PackedMvX(points[i]) >> 2, PackedMvY(points[i]) >> 2, 0)) return false;
  SearchKernelParams kp{};
  if (SetUpKernelPlanes(&kp, reference) != 0) return false;
  kp.source = c->sourcePtr;
  const uint8_t *addresses[5];
  for (uint32_t i = 0; i < count; ++i)
    addresses[i] = kp.fullPlane + static_cast<intptr_t>(16 * c->mbY + (PackedMvY(points[i]) >> 2)) * kp.rowBytes +
                   16 * c->mbX + (PackedMvX(points[i]) >> 2);
  // The count is 1 to 5: the caller's list starts with the zero vector and gains at most one entry
  // from each of four neighbours.
  switch (count) {
    case 1:
      SadAtPoint16x16_SSE2(addresses[0], &kp, sads);
      break;
    case 2:
      SadAtPoint16x16_SSE2(addresses[0], &kp, sads);
      SadAtPoint16x16_SSE2(addresses[1], &kp, sads + 1);
      break;
    case 3:
      SadAt3PointHexagonEdge16x16_SSE2(addresses, &kp, sads);
      break;
    case 4:
      SadAt4Points16x16_SSE2(addresses, &kp, sads);
      break;
    default:
      SadAt4Points16x16_SSE2(addresses, &kp, sads);
      SadAtPoint16x16_SSE2(addresses[4], &kp, sads + 4);
      break;
  }
  return true;
}

// Descends from startMv over eight-point patterns. A better point becomes the new centre at the
// same step; when none is better, the step halves. The search ends because a move strictly lowers
// bestTotal and the step can shrink no further than one sample.
void StepSearch(MbAnalysisContext *c, Frame *reference, PackedMv startMv, uint16_t startSad, PackedMv *bestMv,
                uint32_t bestCost[2], PassSads measure) {
  // Loads centre, step and best costs into the context, so any earlier search state there is lost.
  c->InitStepSearch(startMv, startSad);
  const int32_t R = static_cast<int32_t>(c->searchRangeQpel);
  for (;;) {
    // The step is in quarter samples, so shift 5 means 8 samples, 3 means 2 and 2 means 1.
    int32_t s = 1 << c->stepShift;
    auto outside = [&]() {
      // Keeps the whole pattern within +-R. With R = 64 and a centre at 40, a step of 32 would
      // reach 72, so the step drops to 16, which reaches 56.
      return std::abs(PackedMvX(c->centre)) + s > R || std::abs(PackedMvY(c->centre)) + s > R;
    };
    while (c->stepShift > 2 && outside()) s = 1 << --c->stepShift;
    // Even the one-sample pattern would leave the range, so the present centre is the result.
    if (outside()) break;
    uint16_t sads[8];
    measure(c, reference, s, sads);
    // The comparison starts from the centre's own cost, so a point that merely equals it does not
    // move the search.
    PackedMv best = c->centre;
    uint32_t total = c->bestTotal;
    uint16_t sad = c->bestSad, mvCost = c->bestMvCost;
    for (int k = 0; k < 8; ++k) {
      const PackedMv p = PackMv(static_cast<int16_t>(PackedMvX(c->centre) + kStepSearchPointsX[k] * s),
                                static_cast<int16_t>(PackedMvY(c->centre) + kStepSearchPointsY[k] * s));
      // The cost is measured from startMv and not from the moving centre, which keeps totals from
      // different passes comparable.
      const uint16_t cost = MvCost16(c, p, startMv);
      const uint32_t t = static_cast<uint32_t>(sads[k]) + cost;
      if (t < total) best = p, total = t, sad = sads[k], mvCost = cost;
    }
    if (best == c->centre) {
      // The one-sample pattern brought no gain, which ends the search.
      if (c->stepShift == 2) break;
      --c->stepShift;
    } else {
      // Centre and its three costs must move together; the next pass compares against them.
      c->centre = best;
      c->bestTotal = total;
      c->bestSad = sad;
      c->bestMvCost = mvCost;
    }
  }
  *bestMv = c->centre;
  bestCost[0] = c->bestTotal;
  // Packs the SAD into the low half and the vector cost into the high half; Refine splits them
  // again.
  bestCost[1] = static_cast<uint32_t>(c->bestSad) | static_cast<uint32_t>(c->bestMvCost) << 16;
}

Frame *RefOf(const MbAnalysisContext *c, int list) { return list ? c->refL1 : c->refL0; }
uint8_t &RefIdxOf(MbMotionInfo *m, int list) { return list ? m->refIdxL1 : m->refIdxL0; }
uint8_t RefIdxOf(const MbMotionInfo *m, int list) { return list ? m->refIdxL1 : m->refIdxL0; }
uint32_t &MvOf(MbMotionInfo *m, int list) { return list ? m->mvL1 : m->mvL0; }
uint32_t MvOf(const MbMotionInfo *m, int list) { return list ? m->mvL1 : m->mvL0; }

// Codes the lists in use as 4 for list 0, 5 for list 1 and 6 for both. The last return also yields
// 5 when neither is used.
uint8_t PredModeOfCandidate(const MbMotionInfo *c) {
  const bool l0 = c->refIdxL0 != kMotionRefIdxUnused, l1 = c->refIdxL1 != kMotionRefIdxUnused;
  if (l0 && !l1) return 4;
  return l0 && l1 ? 6 : 5;
}

void SetCost(MbMotionCost *cost, uint32_t total, uint16_t sad, uint16_t mvCost) {
  cost->total = total;
  cost->sad = sad;
  cost->mvCost = mvCost;
}

// The co-located candidate of list 0 or list 1: half the co-located list-0
// vector (negated for list 1), halves truncated toward zero, fractions
// cleared.
PackedMv ColocatedCandidate(PackedMv colocated, int list) {
  // Division truncates toward zero and the sign flips before the fraction is cleared, so the two
  // lists need not mirror each other: a component of -14 halves to -7, giving -8 for list 0 and 4
  // for list 1.
  int32_t x = PackedMvX(colocated) / 2, y = PackedMvY(colocated) / 2;
  if (list) x = -x, y = -y;
  return ClearFraction(PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)));
}

void LoadLuma(const Frame *picture, uint32_t x, uint32_t y, uint8_t *out) {
  (SimdLevel == 0 ? LoadSourceMb : LoadSourceMb_SSE2)(picture, static_cast<int32_t>(x), static_cast<int32_t>(y), out,
                                                       nullptr);
}

// Sets what stays constant over a range; source and neighbours are set per macroblock.
void PrepareRange(MbAnalysisContext *c, uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t lambdaInt) {
  c->searchRange = searchRange;
  c->searchRangeQpel = 4 * searchRange;
  c->refL0 = refL0;
  c->refL1 = refL1;
  c->lambdaInt = lambdaInt;
  // ChooseMbPredMode wants a SAD strictly below this limit, so the 0xFFFF that ResetMbMotionInfo
  // writes marks a list as unusable.
  c->sadLimit = 0xFFFF;
}

// The last macroblock of a range: never beyond the record.
uint32_t RangeEnd(const FrameMotionInfo *fmi, uint32_t end) { return end < fmi->numMbs ? end : fmi->numMbs; }

// Needs a motion record and a picture that covers it in whole macroblocks; a larger picture is
// accepted.
bool PictureMatches(const Frame *picture, const FrameMotionInfo *fmi) {
  return fmi->mbMotion && picture->pixels.yWidthZ / 16 >= fmi->widthInMbs &&
         picture->pixels.yHeightZ / 16 >= fmi->heightInMbs;
}

// The arguments of one thread's share. The pointers are borrowed, so picture, references and
// record must outlive the job.
struct MotionAnalysisJob {
  uint32_t first, end;
  const Frame *picture;
  Frame *refL0, *refL1;
  uint32_t searchRange, lambdaInt;
  FrameMotionInfo *fmi;
};

void AnalyseFrameMotionJob(void *argument) {
  const MotionAnalysisJob *job = static_cast<const MotionAnalysisJob *>(argument);
  AnalyseMotionMbRange(job->searchRange, job->refL0, job->refL1, job->first, job->end, job->lambdaInt, job->picture,
                       job->fmi);
}

}  // namespace

uint32_t MotionLambdaInt(double lambda) {
  // Written as a negated comparison so that NaN gives 0 along with zero and negative values.
  if (!(lambda > 0)) return 0;
  // The square root becomes a 16.16 number: for lambda 4 the product is 131072, which is 2.0.
  const double v = std::trunc(RoundTo1024ths(std::sqrt(lambda) * 65536.0) + 0.5);
  // Saturates, because converting a double beyond the 32-bit range would be undefined.
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Must run before any measurement of the macroblock, since the SAD calls read sourcePtr and the
// position set here.
void MbAnalysisContext::LoadSource(const Frame *picture, uint32_t x, uint32_t y, uint32_t addr) {
  LoadLuma(picture, x, y, source);
  sourcePtr = source;
  mbX = static_cast<uint16_t>(x);
  mbY = static_cast<uint16_t>(y);
  mbAddr = addr;
}

void MbAnalysisContext::SetNeighbours(MbMotionInfo *const pointers[4]) {
  for (int i = 0; i < 4; ++i) neighbours[i] = pointers[i];
}

void MbAnalysisContext::InitStepSearch(PackedMv mv, uint16_t sad) {
  // A poor start, above 1200 or roughly 4.7 per sample, begins with 8-sample steps; a good one
  // begins with 2-sample steps.
  stepShift = sad > 1200 ? 5 : 3;
  bestSad = sad;
  // Vector costs are relative to the start, so the start itself costs nothing and its total is the
  // plain SAD.
  bestMvCost = 0;
  bestTotal = sad;
  centre = ClearFraction(mv);
}

void LogStepSearch16x16(MbAnalysisContext *context, Frame *reference, PackedMv startMv, uint16_t startSad,
                        PackedMv *bestMv, uint32_t bestCost[2]) {
  StepSearch(context, reference, startMv, startSad, bestMv, bestCost, PassSadsPerPoint);
}

void LogStepSearch16x16Batched(MbAnalysisContext *context, Frame *reference, PackedMv startMv, uint16_t startSad,
                               PackedMv *bestMv, uint32_t bestCost[2]) {
  StepSearch(context, reference, startMv, startSad, bestMv, bestCost, PassSadsBatched);
}

void ResetMbMotionInfo(MbMotionInfo *info) {
  info->refIdxL0 = info->refIdxL1 = kMotionRefIdxUnused;
  info->mvL0 = info->mvL1 = kMotionNoMv;
  info->predMode = 0;
  // The all-ones total marks a cost that was not measured, and ChooseMbPredMode rejects it.
  for (MbMotionCost &c : info->cost) SetCost(&c, 0xFFFFFFFFu, 0xFFFF, 0xFFFF);
}

// Picks a start vector per list by plain SAD, without a vector cost, from the zero vector, the
// neighbours' vectors and, with both references, the co-located vector. A list without a reference
// stays unused.
void EvaluateMbMotionPredictors(MbAnalysisContext *context, MbMotionInfo *candidate) {
  ResetMbMotionInfo(candidate);
  const uint32_t pos = Position(context);
  for (int list = 0; list < 2; ++list) {
    Frame *ref = RefOf(context, list);
    if (!ref) continue;
    PackedMv best = 0;
    uint16_t bestSad = MotionCompSad16x16AtMv(context->sourcePtr, pos, ref, 0);
    for (const MbMotionInfo *n : context->neighbours) {
      // Skips missing neighbours, those that do not use reference 0 of this list, and a vector
      // equal to the current best, whose SAD is already known.
      if (!n || RefIdxOf(n, list) != 0 || MvOf(n, list) == best) continue;
      const uint16_t sad = MotionCompSad16x16AtMv(context->sourcePtr, pos, ref, MvOf(n, list));
      if (sad < bestSad) best = MvOf(n, list), bestSad = sad;
    }
    RefIdxOf(candidate, list) = 0;
    MvOf(candidate, list) = best;
    SetCost(&candidate->cost[list], bestSad, bestSad, 0);
  }
  if (context->refL0 && context->refL1) {
    const FrameMotionInfo &colocated = context->refL1->motionInfo;
    // The list-1 reference may have no motion record, or a shorter one, so both are checked before
    // indexing.
    if (colocated.mbMotion && context->mbAddr < colocated.numMbs) {
      const MbMotionInfo &m = colocated.mbMotion[context->mbAddr];
      // The co-located vector counts only if it points to reference 0 of its own list 0.
      if (m.refIdxL0 == 0) {
        for (int list = 0; list < 2; ++list) {
          const PackedMv v = ColocatedCandidate(m.mvL0, list);
          const uint16_t sad = MotionCompSad16x16AtMv(context->sourcePtr, pos, RefOf(context, list), v);
          // Replaces the winner of the spatial candidates only on a strictly lower SAD.
          if (sad < candidate->cost[list].sad) {
            MvOf(candidate, list) = v;
            SetCost(&candidate->cost[list], sad, sad, 0);
          }
        }
      }
    }
  }
  candidate->predMode = PredModeOfCandidate(candidate);
}

// Takes the costs of list 0, list 1 and bi-prediction in that order and returns 4, 5 or 6, or 0
// when none is acceptable.
uint8_t ChooseMbPredMode(const MbMotionCost cost[3], uint32_t sadLimit) {
  const uint32_t T0 = cost[0].total, T1 = cost[1].total, Tb = cost[2].total;
  const uint32_t S0 = cost[0].sad, S1 = cost[1].sad, Sb = cost[2].sad;
  const uint32_t L = sadLimit;
  // A list passes if its total is at most twice the other's. The doubling wraps in 32 bits: an
  // unmeasured 0xFFFFFFFF becomes 0xFFFFFFFE, so a list used alone still passes.
  const bool ok0 = S0 < L && T0 <= 2 * T1 && T0 != 0xFFFFFFFFu;
  const bool ok1 = S1 < L && T1 <= 2 * T0 && T1 != 0xFFFFFFFFu;
  // Bi-prediction must hold against both single lists; its total already includes both vector
  // costs.
  const bool okB = Sb < L && Tb <= 2 * T0 && Tb <= 2 * T1 && Tb != 0xFFFFFFFFu;
  uint8_t mode = 0;
  if (ok0 && ok1 && okB)
    mode = 6;
  else if (ok1)
    mode = 5;
  else if (ok0)
    mode = 4;
  // Modes 4, 5 and 6 map to cost entries 0, 1 and 2.
  if (mode && cost[mode - 4].sad > L) mode = 0;
  return mode;
}

namespace {

// Runs a step search for each list the candidate uses, starting from its vector and SAD, then
// measures bi-prediction at the two results. The lists share the context, but StepSearch resets
// the search state each time.
void Refine(MbAnalysisContext *context, const MbMotionInfo *candidate, MbMotionInfo *out, bool batched) {
  ResetMbMotionInfo(out);
  for (int list = 0; list < 2; ++list) {
    if (RefIdxOf(candidate, list) != 0 || !RefOf(context, list)) continue;
    PackedMv v;
    uint32_t cost[2];
    (batched ? LogStepSearch16x16Batched : LogStepSearch16x16)(context, RefOf(context, list), MvOf(candidate, list),
                                                               candidate->cost[list].sad, &v, cost);
    RefIdxOf(out, list) = 0;
    MvOf(out, list) = v;
    // The low half of cost[1] is the SAD and the high half the vector cost, as StepSearch packed
    // them.
    SetCost(&out->cost[list], cost[0], static_cast<uint16_t>(cost[1]), static_cast<uint16_t>(cost[1] >> 16));
  }
  // Without both vectors there is nothing to average, and cost[2] keeps its reset values, which
  // rule out mode 6.
  if (context->refL0 && context->refL1 && out->refIdxL0 == 0 && out->refIdxL1 == 0) {
    const uint16_t biSad = MotionCompBiSad16x16AtMvs(context->sourcePtr, Position(context), context->refL0, out->mvL0,
                                                     context->refL1, out->mvL1);
    // Bi-prediction pays for both vectors, so the two costs add up, kept to 16 bits.
    const uint16_t mvCost = static_cast<uint16_t>(out->cost[0].mvCost + out->cost[1].mvCost);
    SetCost(&out->cost[2], static_cast<uint32_t>(biSad) + mvCost, biSad, mvCost);
  }
  out->predMode = ChooseMbPredMode(out->cost, context->sadLimit);
}

}  // namespace

void RefineMbMotion(MbAnalysisContext *context, const MbMotionInfo *candidate, MbMotionInfo *out) {
  Refine(context, candidate, out, false);
}

void RefineMbMotionSubsampled(MbAnalysisContext *context, const MbMotionInfo *candidate, MbMotionInfo *out) {
  Refine(context, candidate, out, true);
}

// Needs a context whose source, neighbours, references and range are already set.
void SearchMbMotionFrameLevel(MbAnalysisContext *context, MbMotionInfo *out) {
  MbMotionInfo candidate;
  EvaluateMbMotionPredictors(context, &candidate);
  RefineMbMotion(context, &candidate, out);
}

void AnalyseMotionMbRange(uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t first, uint32_t end,
                          uint32_t lambdaInt, const Frame *picture, FrameMotionInfo *fmi) {
  // Unusable input returns silently and leaves the motion record as it was.
  if (!picture || !fmi || !PictureMatches(picture, fmi) || (!refL0 && !refL1)) return;
  MbAnalysisContext context;
  PrepareRange(&context, searchRange, refL0, refL1, lambdaInt);
  // Clamps to the record, so a caller may pass an end beyond the last macroblock.
  end = RangeEnd(fmi, end);
  for (uint32_t a = first; a < end; ++a) {
    // Splits the raster address: with 10 macroblocks per row, address 23 is row 2, column 3.
    const uint32_t y = a / fmi->widthInMbs, x = a % fmi->widthInMbs;
    context.LoadSource(picture, x, y, a);
    fmi->GetNeighbourMbMotionInfos(a, static_cast<int32_t>(first), static_cast<int32_t>(end), x, y,
                                   context.neighbours);
    MbMotionInfo candidate;
    EvaluateMbMotionPredictors(&context, &candidate);
    // The result goes straight into the record, the same object that supplies neighbour pointers
    // for later macroblocks.
    RefineMbMotion(&context, &candidate, &fmi->mbMotion[a]);
  }
}

void AnalyseFrameMotion(ThreadPool *pool, uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t lambdaInt,
                        const Frame *picture, FrameMotionInfo *fmi) {
  if (!refL0 && !refL1) return;
  if (!picture || !fmi || !PictureMatches(picture, fmi)) return;
  const uint32_t n = fmi->numMbs;
  // The halves meet at n / 2 without gap or overlap: 99 macroblocks split into 0..48 and 49..98.
  MotionAnalysisJob jobs[2] = {{0, n / 2, picture, refL0, refL1, searchRange, lambdaInt, fmi},
                               {n / 2, n, picture, refL0, refL1, searchRange, lambdaInt, fmi}};
  // The tasks point to jobs on this stack frame, so the batch has to finish before this function
  // returns.
  ThreadTask tasks[2] = {{AnalyseFrameMotionJob, &jobs[0]}, {AnalyseFrameMotionJob, &jobs[1]}};
  ThreadedBatchProcess(pool, tasks, 2);
  // Averages over the whole record and therefore has to follow both halves.
  fmi->ComputeAverageCost();
}

// The cheaper form of EvaluateMbMotionPredictors: candidates are whole-sample vectors, duplicates
// are dropped before measuring, and there is no co-located candidate.
void EvaluateMbMotionPredictorsSubsampled(MbAnalysisContext *context, MbMotionInfo *candidate) {
  ResetMbMotionInfo(candidate);
  const uint32_t pos = Position(context);
  for (int list = 0; list < 2; ++list) {
    Frame *ref = RefOf(context, list);
    if (!ref) continue;
    // Entry 0 is the zero vector, so there is a candidate even without usable neighbours.
    PackedMv points[5] = {0};
    uint32_t count = 1;
    for (const MbMotionInfo *n : context->neighbours) {
      if (!n || RefIdxOf(n, list) != 0) continue;
      // Clearing the fraction lets the SADs come from the full-sample plane without interpolation.
      const PackedMv v = ClearFraction(MvOf(n, list));
      bool seen = false;
      // Compares after clearing, so vectors that differ only in their fraction are measured once.
      for (uint32_t i = 0; i < count; ++i) seen = seen || points[i] == v;
      if (!seen) points[count++] = v;
    }
    // Integer positions: the full-sample SADs, from the plane by the
    // multi-point kernels, or from the clamped predictions (which give the
    // same values) where a block leaves the bordered plane.
    uint16_t sads[5] = {0, 0, 0, 0, 0};
    if (!CandidateSadsFromPlane(context, ref, points, count, sads))
      for (uint32_t i = 0; i < count; ++i) sads[i] = MotionCompSad16x16AtMv(context->sourcePtr, pos, ref, points[i]);
    uint32_t best = 0;
    // Ties keep the earlier candidate, with the zero vector first.
    for (uint32_t i = 1; i < count; ++i)
      if (sads[i] < sads[best]) best = i;
    RefIdxOf(candidate, list) = 0;
    MvOf(candidate, list) = points[best];
    SetCost(&candidate->cost[list], sads[best], sads[best], 0);
  }
  candidate->predMode = PredModeOfCandidate(candidate);
}

void AnalyseMotionMbRangeSubsampled(uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t first, uint32_t end,
                                    uint32_t lambdaInt, uint8_t everyMb, const Frame *picture, FrameMotionInfo *fmi) {
  if (!picture || !fmi || !PictureMatches(picture, fmi) || (!refL0 && !refL1)) return;
  MbAnalysisContext context;
  PrepareRange(&context, searchRange, refL0, refL1, lambdaInt);
  // With a step of 2, one macroblock in four is analysed, at even rows and columns; the entries
  // between keep their old contents.
  const uint32_t s = everyMb ? 1 : 2;
  end = RangeEnd(fmi, end);
  for (uint32_t y = 0; y < fmi->heightInMbs; y += s) {
    for (uint32_t x = 0; x < fmi->widthInMbs; x += s) {
      const uint32_t a = y * fmi->widthInMbs + x;
      context.LoadSource(picture, x, y, a);
      // Looks up neighbours two macroblocks away, since with a step of 2 the adjacent ones are not
      // analysed.
      fmi->GetNeighbourMbMotionInfosAtDistance2(a, static_cast<int32_t>(first), static_cast<int32_t>(end), x, y,
                                                context.neighbours);
      MbMotionInfo candidate;
      EvaluateMbMotionPredictorsSubsampled(&context, &candidate);
      RefineMbMotionSubsampled(&context, &candidate, &fmi->mbMotion[a]);
    }
  }
}

// Stores per macroblock the SAD against the same position in refL0, that is the cost of a zero
// vector.
void CalculateZeroMotionCostL0(const Frame *refL0, const Frame *picture, FrameMotionInfo *fmi) {
  if (!fmi || !fmi->mbDecision) return;
  if (!refL0) {
    // Without a list-0 reference the values are set to 0 so that no old ones remain.
    for (uint32_t n = 0; n < fmi->numMbs; ++n) fmi->mbDecision[n].zeroMotionSadL0 = 0;
    return;
  }
  // The faster path that reads these runs only with SSE2.
  if (SimdLevel != 1 || !picture || !PictureMatches(picture, fmi) || !PictureMatches(refL0, fmi)) return;
  for (uint32_t n = 0; n < fmi->numMbs; ++n) {
    // Sad16x16_SSE2 uses aligned loads, so both copies need 16-byte alignment.
    alignas(16) uint8_t a[256], b[256];
    const uint32_t y = n / fmi->widthInMbs, x = n % fmi->widthInMbs;
    LoadLuma(picture, x, y, a);
    LoadLuma(refL0, x, y, b);
    fmi->mbDecision[n].zeroMotionSadL0 = Sad16x16_SSE2(a, b);
  }
}
