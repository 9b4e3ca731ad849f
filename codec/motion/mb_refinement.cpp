// Macroblock-level refinement of a frame-search record.
#include "codec/motion/mb_refinement.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/block_cost.h"

#include "codec/inter/inter.h"

namespace {

constexpr uint32_t kCostNone = 0xFFFFFFFFu;

// Keeps a vector difference within the index range used for kSignedExpGolombBits, which is read
// with negative indices too; a difference of 3000 is counted as 2047.
int32_t Clamp2047(int32_t v) { return v < -2047 ? -2047 : (v > 2047 ? 2047 : v); }

PackedMv Offset(PackedMv v, int32_t dx, int32_t dy) {
  return PackMv(static_cast<int16_t>(PackedMvX(v) + dx), static_cast<int16_t>(PackedMvY(v) + dy));
}

uint32_t AddSaturating(uint32_t a, uint32_t b) { return a > kCostNone - b ? kCostNone : a + b; }

// The refinement of one partition at the given steps, per used list; a
// bi-predicted partition costs the mean of its lists' best costs.
uint32_t RefinePartition(const FrameSearchParams *params, const MbMotionEvalRecord *record, PartitionCandidate *p,
                         const int32_t *steps, int count) {
  uint32_t listCost[2] = {kCostNone, kCostNone};
  uint32_t used = 0;
  for (uint32_t list = 0; list < 2; ++list) {
    if ((list ? p->refIdxL1 : p->refIdxL0) == kMotionRefIdxUnused) continue;
    ++used;
    // Each step moves the vector in p, so the next step starts from the last one's best point; the
    // cost kept is that of the final step.
    for (int i = 0; i < count; ++i) listCost[list] = RefinePartitionSubPelStep(params, record, p, list, steps[i]);
  }
  // Widened to 64 bits so that the sum cannot wrap; costs of 800 and 1000 give 900.
  if (used == 2) return static_cast<uint32_t>((static_cast<uint64_t>(listCost[0]) + listCost[1]) / 2);
  return used ? (listCost[0] != kCostNone ? listCost[0] : listCost[1]) : kCostNone;
}

Frame *Reference(const MbMotionEvalRecord *record, uint32_t list, uint8_t refIdx) {
  Frame *const *pictures = record->refPictures[list];
  return pictures && refIdx < record->refCounts[list][0] ? pictures[refIdx] : nullptr;
}

// The four 8x8 SADs of the 16x16 prediction at v; false when the
// reference cannot be read.
bool QuadrantSadsAt(const MbMotionEvalRecord *record, Frame *ref, PackedMv v, uint32_t q[4]) {
  alignas(16) uint8_t pred[256];
  if (!ref || MotionCompOneBlock(ref, &v, record->mbx, record->mby, 0, 0, 0x1010, pred) != 0) return false;
  int16_t s[16];
  if (SimdLevel == 1)
    SadSubBlocks16x16_SSE2(record->source, record->stride, pred, s);
  else
    SadSubBlocks16x16(record->source, record->stride, pred, s);
  // s holds sixteen 4x4 SADs with the four of each 8x8 block next to each other, so entries 0 to 3
  // sum to the first block.
  for (int b = 0; b < 4; ++b)
    q[b] = static_cast<uint32_t>(s[4 * b]) + static_cast<uint32_t>(s[4 * b + 1]) + static_cast<uint32_t>(s[4 * b + 2]) +
           static_cast<uint32_t>(s[4 * b + 3]);
  return true;
}

// Position and size of split slot k (see SplitShapeBests).
struct SlotGeometry {
  uint8_t x, y, w, h;
};
// Slot 0 is the square, 1 and 2 the 16x8 halves, 3 and 4 the 8x16 halves, 5 to 8 the blocks.
// UpdateShapeBests uses the same order, so the two must change together.
constexpr SlotGeometry kSlots[9] = {{0, 0, 16, 16}, {0, 0, 16, 8}, {0, 8, 16, 8}, {0, 0, 8, 16}, {8, 0, 8, 16},
                                    {0, 0, 8, 8},   {8, 0, 8, 8},  {0, 8, 8, 8},  {8, 8, 8, 8}};
// The first slot and the slot count of each shape.
constexpr uint8_t kShapeFirstSlot[4] = {0, 1, 3, 5};
constexpr uint8_t kShapeSlots[4] = {1, 2, 2, 4};

}  // namespace

// Read in step with kRefinePatternY. The first 9 points are the centre and its eight neighbours,
// the other 16 the ring at distance 2, so loops of 9 or 25 cover a 3x3 or 5x5 square. The centre
// comes first and wins ties.
const int8_t kRefinePatternX[25] = {0, 0, 0, -1, 1, -1, 1, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, 2, -2, 2};
const int8_t kRefinePatternY[25] = {0, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, -2, -1, -1, 0, 0, 1, 1, 2, 2};
// Tenths by which a split's cost is raised before it is compared with the square: 1.1 for the two
// half shapes, 1.3 for four 8x8 blocks.
const uint32_t kSplitShapeFactor[4] = {10, 11, 11, 13};

uint32_t ResidualSad16x16(const int16_t *residual, int32_t stride) {
  uint64_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(std::abs(residual[y * stride + x]));
  return sum > kCostNone ? kCostNone : static_cast<uint32_t>(sum);
}

// The two chroma planes lie interleaved, c picking one. Each 4x4 block is summed with sign, so
// opposite errors cancel, and the absolute sums are added and divided by 16: a residual of 3
// throughout gives 48 per block, 192 in all and a magnitude of 12.
void ChromaDcMagnitudes(const int16_t *residual, int32_t stride, uint32_t magnitudes[2]) {
  for (int c = 0; c < 2; ++c) {
    uint32_t total = 0;
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        int32_t dc = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) dc += residual[(4 * by + y) * stride + 2 * (4 * bx + x) + c];
        total += static_cast<uint32_t>(std::abs(dc));
      }
    magnitudes[c] = total >> 4;
  }
}

void ComputeResidual16x16(const uint8_t *source, int32_t sourceStride, const uint8_t *prediction, int16_t *residual,
                          int32_t residualStride) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      residual[y * residualStride + x] =
          static_cast<int16_t>(static_cast<int32_t>(source[y * sourceStride + x]) - prediction[16 * y + x]);
}

// Gives 4 for list 0, 5 for list 1, 6 for both and 0 for none; DeriveMbTypeFromRecord does
// arithmetic on these numbers.
uint8_t PredModeOfRefIdx(uint8_t refIdxL0, uint8_t refIdxL1) {
  const bool l0 = refIdxL0 != kMotionRefIdxUnused, l1 = refIdxL1 != kMotionRefIdxUnused;
  return l0 && l1 ? 6 : (l0 ? 4 : (l1 ? 5 : 0));
}

bool MvWithinRange(PackedMv mv, int32_t range) {
  return std::abs(PackedMvX(mv)) <= range && std::abs(PackedMvY(mv)) <= range;
}

bool BlockPositionWithinPicture(int32_t x, int32_t y, int32_t width, int32_t height) {
  return x >= -16 && x <= width && y >= -16 && y <= height;
}

uint32_t PartitionMvBits(const PartitionCandidate &p, const PackedMv pred[2]) {
  uint32_t bits = 0;
  for (uint32_t list = 0; list < 2; ++list) {
    const uint8_t ref = list ? p.refIdxL1 : p.refIdxL0;
    if (ref == kMotionRefIdxUnused) continue;
    const PackedMv mv = list ? p.mvL1 : p.mvL0;
    bits += kSignedExpGolombBits[Clamp2047(PackedMvX(mv) - PackedMvX(pred[list]))];
    bits += kSignedExpGolombBits[Clamp2047(PackedMvY(mv) - PackedMvY(pred[list]))];
    bits += kRefIdxCodeBits[ref & 127];
  }
  return bits;
}

// lambda is a 16.16 fixed-point weight, and the shift drops the fraction for each partition
// separately: with lambda 98304, or 1.5, two partitions of 1 bit cost 1 each, 2 in total rather
// than 3.
uint32_t RecordMvCost(uint32_t lambda, const MbMotionCandidates &record, const PackedMv (*preds)[2]) {
  const uint32_t n = record.numPartitions < 16 ? record.numPartitions : 16;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i)
    total += (static_cast<uint64_t>(PartitionMvBits(record.partitions[i], preds[i])) * lambda) >> 16;
  return total > kCostNone ? kCostNone : static_cast<uint32_t>(total);
}

// Tests the 3x3 square around the current vector of one list at the given spacing, moves p's
// vector to the cheapest point and returns its cost. If no point can be evaluated the vector stays
// and kCostNone is returned.
uint32_t RefinePartitionSubPelStep(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                   PartitionCandidate *p, uint32_t list, int32_t step) {
  // The probe has the other list switched off, so a point is judged on this list alone even in a
  // bi-predicted partition.
  PartitionCandidate probe = *p;
  (list ? probe.refIdxL0 : probe.refIdxL1) = kMotionRefIdxUnused;
  const PackedMv centre = list ? p->mvL1 : p->mvL0;
  PackedMv best = centre;
  uint32_t bestCost = kCostNone;
  for (int k = 0; k < 9; ++k) {
    const PackedMv v = Offset(centre, step * kRefinePatternX[k], step * kRefinePatternY[k]);
    (list ? probe.mvL1 : probe.mvL0) = v;
    uint32_t cost = kCostNone;
    EvaluatePartitionCandidate(params, record, &probe, &cost);
    if (cost < bestCost) bestCost = cost, best = v;
  }
  (list ? p->mvL1 : p->mvL0) = best;
  return bestCost;
}

// Refines each partition at half then quarter-sample spacing and rewrites its cost and the
// record's total. mvCost is not touched.
uint32_t RefineRecordSubPel(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                            MbMotionCandidates *candidates) {
  const uint32_t n = candidates->numPartitions < 16 ? candidates->numPartitions : 16;
  const int32_t halfThenQuarter[2] = {2, 1};
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    PartitionCandidate &p = candidates->partitions[i];
    p.cost = RefinePartition(params, record, &p, halfThenQuarter, 2);
    total = AddSaturating(total, p.cost);
  }
  candidates->cost = total;
  return total;
}

uint32_t RefinePartitionSubPel(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                               PartitionCandidate *p) {
  const int32_t halfThenQuarter[2] = {2, 1};
  p->cost = RefinePartition(params, record, p, halfThenQuarter, 2);
  return p->cost;
}

// Replaces the record by one 16x16 partition with entry's motion, costed afresh, since entry's own
// cost may cover a smaller block. mvCost is carried across the reset and still belongs to the
// former contents.
uint32_t SetRecordTo16x16FromEntry(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                   const PartitionCandidate &entry, MbMotionCandidates *out) {
  // Copied before the reset because entry may be a partition of out itself, as in
  // MergeRecordPartitions and TrySplitRecord.
  PartitionCandidate one = entry;
  one.x = one.y = 0;
  one.size = 0x1010;
  EvaluatePartitionCandidate(params, record, &one, &one.cost);
  const uint32_t mvCost = out->mvCost;
  ResetRecord(out);
  out->mvCost = mvCost;
  out->numPartitions = 1;
  out->partitions[0] = one;
  out->cost = one.cost;
  return one.cost;
}

namespace {

// SAD of every partition (into cost) and the lambda-weighted bits against
// the record's own predictors (into mvCost); their sum.
uint32_t MergeCandidateTotal(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                             const RecordPredictorSource &predictors, MbMotionCandidates *r) {
  EvaluateCandidatePartitions(params, record, r);
  PackedMv preds[16][2] = {};
  predictors(*r, preds);
  r->mvCost = RecordMvCost(params->lambda, *r, preds);
  return AddSaturating(r->cost, r->mvCost);
}

// Two partitions of the given size from blocks a and b of an 8x8 record.
void PairFromBlocks(const MbMotionCandidates &blocks, uint32_t a, uint32_t b, bool is16x8, MbMotionCandidates *out) {
  ResetRecord(out);
  out->numPartitions = 2;
  for (uint32_t i = 0; i < 2; ++i) {
    // References and vectors are taken over from the block; the cost copied with them is stale
    // until MergeCandidateTotal runs.
    PartitionCandidate p = blocks.partitions[i ? b : a];
    p.x = is16x8 ? 0 : 8 * i;
    p.y = is16x8 ? 8 * i : 0;
    p.size = is16x8 ? 0x0810 : 0x1008;
    out->partitions[i] = p;
  }
}

}  // namespace

// Looks for a cheaper partitioning that reuses motion already found. Partitions that move alike
// collapse to 16x16 at once; otherwise the record itself sets the mark, and a plain 8x8 grid is
// also tried as four 16x8 pairs, four 8x16 pairs and four squares. The lowest SAD plus vector cost
// is written to r.
uint32_t MergeRecordPartitions(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                               const RecordPredictorSource &predictors, MbMotionCandidates *r) {
  if (r->numPartitions > 1 && r->numPartitions <= 16 && AllPartitionsHaveSameMotion(r)) {
    SetRecordTo16x16FromEntry(params, record, r->partitions[0], r);
    return MergeCandidateTotal(params, record, predictors, r);
  }
  MbMotionCandidates best = *r;
  uint32_t bestTotal = MergeCandidateTotal(params, record, predictors, &best);
  bool blocks8x8 = r->numPartitions == 4;
  // Blocks must be 8x8 and stand in raster order, since the pairings below pick them by index.
  for (uint32_t i = 0; blocks8x8 && i < 4; ++i)
    blocks8x8 = r->partitions[i].size == 0x0808 && r->partitions[i].x == 8 * (i & 1) && r->partitions[i].y == 8 * (i >> 1);
  if (blocks8x8) {
    const MbMotionCandidates blocks = *r;
    auto offer = [&](MbMotionCandidates &candidate) {
      const uint32_t total = MergeCandidateTotal(params, record, predictors, &candidate);
      if (total < bestTotal) bestTotal = total, best = candidate;
    };
    MbMotionCandidates candidate;
    for (uint32_t top = 0; top < 2; ++top)
      for (uint32_t bottom = 2; bottom < 4; ++bottom) PairFromBlocks(blocks, top, bottom, true, &candidate), offer(candidate);
    for (uint32_t left = 0; left < 4; left += 2)
      for (uint32_t right = 1; right < 4; right += 2) PairFromBlocks(blocks, left, right, false, &candidate), offer(candidate);
    for (uint32_t i = 0; i < 4; ++i) {
      candidate.mvCost = 0;
      SetRecordTo16x16FromEntry(params, record, blocks.partitions[i], &candidate);
      offer(candidate);
    }
  }
  *r = best;
  return bestTotal;
}

// Costs of 1000, 950, 920 and 800 pick 8x16 as the better half shape, but 920 * 11 / 10 is 1012,
// above 1000, so the square stays. The blocks come to 800 * 13 / 10 = 1040 and fail too; at 760
// they would come to 988 and win.
uint32_t ChooseSplitShape(const uint32_t shapeCost[4]) {
  uint32_t shape = shapeCost[2] < shapeCost[1] ? 2 : 1;
  if (shapeCost[0] < static_cast<uint64_t>(kSplitShapeFactor[shape]) * shapeCost[shape] / 10) shape = 0;
  if (static_cast<uint64_t>(shapeCost[3]) * 13 / 10 < shapeCost[shape]) shape = 3;
  return shape;
}

// One set of quadrant SADs gives the cost of all nine slots at vector v. Each slot keeps its own
// best vector, so the halves and blocks can end up with different motion.
void UpdateShapeBests(SplitShapeBests *bests, const uint32_t q[4], PackedMv v) {
  const uint32_t c[9] = {q[0] + q[1] + q[2] + q[3], q[0] + q[1], q[2] + q[3], q[0] + q[2], q[1] + q[3],
                         q[0], q[1], q[2], q[3]};
  for (int k = 0; k < 9; ++k)
    if (c[k] < bests->cost[k]) bests->cost[k] = c[k], bests->mv[k] = v;
}

// Brings the shapes to the cost of one 8x8 block, so that they can be compared: a square of 1000
// scales to 250, a best half of 480 to 240.
void ScaleShapeBestsTo8x8(const SplitShapeBests &bests, uint32_t scaled[4]) {
  const uint32_t *c = bests.cost;
  scaled[0] = c[0] / 4;
  scaled[1] = (c[1] < c[2] ? c[1] : c[2]) / 2;
  scaled[2] = (c[3] < c[4] ? c[3] : c[4]) / 2;
  uint32_t m = c[5];
  for (int k = 6; k < 9; ++k) m = c[k] < m ? c[k] : m;
  scaled[3] = m;
}

// Tries to replace a 16x16 partition by halves or blocks: the whole square is measured at a
// pattern of points, the best shape is picked from the slot costs and its partitions are refined.
// Returns the shape, 1 to 3, or 0 for no split, in which case out may already be overwritten and
// must not be used.
uint32_t TrySplit16x16Partition(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                const MbMotionCandidates &in, int32_t step, MbMotionCandidates *out) {
  if (in.numPartitions != 1 || in.partitions[0].size != 0x1010) return 0;
  const PartitionCandidate &square = in.partitions[0];
  const bool used[2] = {square.refIdxL0 != kMotionRefIdxUnused, square.refIdxL1 != kMotionRefIdxUnused};
  if (!used[0] && !used[1]) return 0;
  const int points = (step == 4 && square.cost >= 1000) ? 25 : 9;
  SplitShapeBests bests[2];
  for (uint32_t list = 0; list < 2; ++list) {
    for (int k = 0; k < 9; ++k) bests[list].cost[k] = kCostNone, bests[list].mv[k] = 0;
    if (!used[list]) continue;
    Frame *ref = Reference(record, list, list ? square.refIdxL1 : square.refIdxL0);
    const PackedMv mv = list ? square.mvL1 : square.mvL0;
    // Clearing the two low bits drops to a whole sample, downwards for negative values as well: -5
    // becomes -8.
    const int32_t bx = PackedMvX(mv) & ~3, by = PackedMvY(mv) & ~3;
    for (int k = 0; k < points; ++k) {
      const PackedMv v = PackMv(static_cast<int16_t>(bx + step * kRefinePatternX[k]),
                                static_cast<int16_t>(by + step * kRefinePatternY[k]));
      uint32_t q[4];
      if (QuadrantSadsAt(record, ref, v, q)) UpdateShapeBests(&bests[list], q, v);
    }
  }
  // The list of each slot and its cost.
  uint32_t slotCost[9];
  uint8_t slotLists[9];  // bit 0 list 0, bit 1 list 1
  for (int k = 0; k < 9; ++k) {
    const uint32_t c0 = bests[0].cost[k], c1 = bests[1].cost[k];
    // A list stands alone if the other costs over a fifth more. With c0 800 and c1 1000, 960 is
    // below 1000 and list 0 wins; with c1 950 neither passes, and both are used at an estimated
    // (800 + 950 + 1) / 2 = 875.
    if (!used[1] || (used[0] && static_cast<uint64_t>(c0) * 12 / 10 < c1)) {
      slotLists[k] = 1, slotCost[k] = c0;
    } else if (!used[0] || static_cast<uint64_t>(c1) * 12 / 10 < c0) {
      slotLists[k] = 2, slotCost[k] = c1;
    } else {
      slotLists[k] = 3, slotCost[k] = static_cast<uint32_t>((static_cast<uint64_t>(c0) + c1 + 1) / 2);
    }
  }
  uint32_t shapeCost[4];
  for (int s = 0; s < 4; ++s) {
    uint32_t sum = 0;
    for (int k = kShapeFirstSlot[s]; k < kShapeFirstSlot[s] + kShapeSlots[s]; ++k) sum = AddSaturating(sum, slotCost[k]);
    shapeCost[s] = sum;
  }
  const uint32_t shape = ChooseSplitShape(shapeCost);
  if (shape == 0) return 0;
  ResetRecord(out);
  out->numPartitions = kShapeSlots[shape];
  const int32_t halfThenQuarter[2] = {2, 1}, quarter[1] = {1};
  uint32_t total = 0;
  for (uint32_t i = 0; i < out->numPartitions; ++i) {
    const int k = kShapeFirstSlot[shape] + static_cast<int>(i);
    PartitionCandidate &p = out->partitions[i];
    p.x = kSlots[k].x, p.y = kSlots[k].y;
    p.size = static_cast<uint16_t>(kSlots[k].w | kSlots[k].h << 8);
    p.refIdxL0 = (slotLists[k] & 1) ? square.refIdxL0 : kMotionRefIdxUnused;
    p.refIdxL1 = (slotLists[k] & 2) ? square.refIdxL1 : kMotionRefIdxUnused;
    p.mvL0 = (slotLists[k] & 1) ? bests[0].mv[k] : 0;
    p.mvL1 = (slotLists[k] & 2) ? bests[1].mv[k] : 0;
    // Step 4 left whole-sample vectors, so half and quarter follow; after step 2 only the quarter
    // remains. The slot cost was an estimate and is replaced here.
    p.cost = step == 4 ? RefinePartition(params, record, &p, halfThenQuarter, 2) : RefinePartition(params, record, &p, quarter, 1);
    total = AddSaturating(total, p.cost);
  }
  out->cost = total;
  // The choice is checked again with refined costs: a square of 1000 stays against two halves
  // totalling 920 (1012) but yields at 900 (990).
  if (square.cost < static_cast<uint64_t>(kSplitShapeFactor[shape]) * total / 10) return 0;
  return shape;
}

// Tries the whole-sample spacing first and half-sample only if that gives no split. r changes only
// on success.
bool TrySplitRecord(const FrameSearchParams *params, const MbMotionEvalRecord *record, MbMotionCandidates *r) {
  if (!params->splitFlag || r->numPartitions != 1) return false;
  MbMotionCandidates split;
  if (!TrySplit16x16Partition(params, record, *r, 4, &split) && !TrySplit16x16Partition(params, record, *r, 2, &split))
    return false;
  // Refinement can bring the pieces back to one motion; the record then becomes 16x16 again, and
  // the function still returns true.
  if (AllPartitionsHaveSameMotion(&split)) SetRecordTo16x16FromEntry(params, record, split.partitions[0], &split);
  const uint32_t mvCost = r->mvCost;
  *r = split;
  r->mvCost = mvCost;
  return true;
}

// Translates partition shapes and lists into H.264 type numbers. False means the record has no
// such type, for instance a P partition using list 1; the outputs may be partly written by then.
bool DeriveMbTypeFromRecord(const MbMotionCandidates &record, bool isB, uint8_t *mbType, uint8_t subMbType[4]) {
  const uint32_t n = record.numPartitions;
  if (n < 1 || n > 16) return false;
  auto modeOf = [](const PartitionCandidate &p) { return PredModeOfRefIdx(p.refIdxL0, p.refIdxL1); };
  const uint16_t size = record.partitions[0].size;
  for (int b = 0; b < 4; ++b) subMbType[b] = 0;
  if (n == 1 && size == 0x1010) {
    const uint8_t m = modeOf(record.partitions[0]);
    if (!m) return false;
    *mbType = isB ? static_cast<uint8_t>(m - 3) : 0;
    return isB || m == 4;
  }
  if (n == 2 && (size == 0x0810 || size == 0x1008) && record.partitions[1].size == size) {
    const bool is16x8 = size == 0x0810;
    if (!isB) {
      *mbType = is16x8 ? 1 : 2;
      return modeOf(record.partitions[0]) == 4 && modeOf(record.partitions[1]) == 4;
    }
    // mb_type of the two partitions' modes (list 0, list 1, both).
    static const uint8_t kPairType[3][3] = {{4, 8, 12}, {10, 6, 14}, {16, 18, 20}};
    // An upper half from list 0 and a lower half from both lists give modes 4 and 6, entry 12;
    // side-by-side halves add 1 for 13.
    const uint8_t m0 = modeOf(record.partitions[0]), m1 = modeOf(record.partitions[1]);
    if (!m0 || !m1) return false;
    *mbType = static_cast<uint8_t>(kPairType[m0 - 4][m1 - 4] + (is16x8 ? 0 : 1));
    return true;
  }
  // Four 8x8 blocks, each split alike: the size of the partitions in each.
  *mbType = isB ? 22 : 3;
  for (uint32_t i = 0; i < n; ++i) {
    const PartitionCandidate &p = record.partitions[i];
    const uint32_t w = p.size & 0xFF, h = p.size >> 8;
    if (p.x >= 16 || p.y >= 16 || w > 8 || h > 8) return false;
    const int b = static_cast<int>((p.y / 8) * 2 + p.x / 8);
    const uint8_t m = modeOf(p);
    if (!m) return false;
    if (isB) {
      if (w != 8 || h != 8) return false;
      subMbType[b] = static_cast<uint8_t>(m - 3);
    } else {
      if (m != 4) return false;
      subMbType[b] = static_cast<uint8_t>(w == 8 ? (h == 8 ? 0 : 1) : (h == 8 ? 2 : 3));
    }
  }
  return true;
}

// Predicts each partition from its lists, pastes it into a 16x16 block and subtracts that from the
// source. On false the prediction may be half filled and the residual is untouched.
bool BuildMbPredictionAndResidual(const MbMotionEvalRecord *record, const MbMotionCandidates &r,
                                  uint8_t prediction[256], int16_t *residual, int32_t residualStride) {
  const uint32_t n = r.numPartitions < 16 ? r.numPartitions : 16;
  for (uint32_t i = 0; i < n; ++i) {
    const PartitionCandidate &p = r.partitions[i];
    const uint32_t w = p.size & 0xFF, h = p.size >> 8;
    if (!w || !h || p.x + w > 16 || p.y + h > 16) return false;
    alignas(16) uint8_t block[2][256];
    // Predictions are packed by the number of lists used, so a partition with only list 1 also
    // ends in block[0], which is what gets copied.
    int lists = 0;
    for (uint32_t list = 0; list < 2; ++list) {
      const uint8_t ref = list ? p.refIdxL1 : p.refIdxL0;
      if (ref == kMotionRefIdxUnused) continue;
      const PackedMv mv = list ? p.mvL1 : p.mvL0;
      Frame *picture = Reference(record, list, ref);
      if (!picture || MotionCompOneBlock(picture, &mv, record->mbx, record->mby, static_cast<int32_t>(p.x),
                                         static_cast<int32_t>(p.y), p.size, block[lists]) != 0)
        return false;
      ++lists;
    }
    if (!lists) return false;
    if (lists == 2) AverageBlock(block[0], block[0], block[1], p.size);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(prediction + 16 * (p.y + y) + p.x, block[0] + 16 * y, w);
  }
  ComputeResidual16x16(record->source, record->stride, prediction, residual, residualStride);
  return true;
}

// Puts a decision into the macroblock: header types, prediction record, motion store and vector
// differences. kParamErr can come after the header has been changed, so the old contents cannot be
// relied on.
int WriteRecordToMb(MacroBlockCtx *mb, const MbMotionCandidates &r, uint32_t decision, PackedMv (*preds)[2]) {
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const bool isB = IsBSliceType(mb->slice_type);
  if (decision != kRecordAsSearched) {
    if (decision == kRecordAsDirect && !isB) return kParamErr;
    // Skip motion is inferred, not taken from r; the direct case derives the same motion and then
    // only changes the type.
    if (DecodeSkippedMacroBlockLayer(mb) != kNoErr || MoVecDecoPrepareMb(mb) != kNoErr ||
        MoVecDecoGetMvpsOfMb(mb) != kNoErr)
      return kParamErr;
    if (decision == kRecordAsDirect) h->mb_type_table = kMBType_B, h->mb_type = kMBTypeIndex_B_Direct_16x16;
    return kNoErr;
  }
  uint8_t type = 0, sub[4] = {};
  if (!DeriveMbTypeFromRecord(r, isB, &type, sub)) return kParamErr;
  h->mb_type_table = isB ? kMBType_B : kMBType_P_SP;
  h->mb_type = type;
  h->transform_size_8x8_flag = 0;
  if (SetMbPredInfo(h->mb_type_table, type, 0, pi, 1) != kNoErr) return kParamErr;
  if (type == (isB ? kMBTypeIndex_B_8x8 : 3)) {
    for (int b = 0; b < 4; ++b) h->sub_mb_type[b] = sub[b];
    if (SetSubMbPredInfo(pi->direct_8x8_inference_flag, h->mb_type_table, h->sub_mb_type, h->subMbPredMode,
                         h->numSubMbPart, pi, 0, 3) != kNoErr)
      return kParamErr;
  }
  // The record's partitions must stand in the macroblock's partition order.
  const uint16_t layout = pi->interMbParts.uu[0].u.map4x4ToPartIdx;
  // The layout built from the type must agree with the record in count, position and size, because
  // below index q is used for both.
  if (pi->numMbPart != r.numPartitions || layout >= kPartitionLayoutRecords) return kParamErr;
  const PartitionLayoutRecord &L = PartitionLayoutTable[layout];
  for (uint32_t q = 0; q < r.numPartitions; ++q) {
    const PartitionCandidate &p = r.partitions[q];
    const uint8_t block = L.firstBlockOfPart[q];
    if (block >= 16 || kBlockScanX[block] != p.x || kBlockScanY[block] != p.y || L.partSize[q][0] != (p.size & 0xFF) ||
        L.partSize[q][1] != (p.size >> 8))
      return kParamErr;
  }
  MbPartEntry *store = mb->currMbInfo->mbParts;
  store[0].u.map4x4ToPartIdx = layout;
  ClearInterMbParts(reinterpret_cast<InterMbParts *>(store), 0, r.numPartitions);
  for (uint32_t q = 0; q < r.numPartitions; ++q) {
    MbPartEntry &e = pi->interMbParts.uu[q];
    e.refIdxL0 = r.partitions[q].refIdxL0;
    e.refIdxL1 = r.partitions[q].refIdxL1;
  }
  for (uint32_t q = 0; q < r.numPartitions; ++q) {
    const PartitionCandidate &p = r.partitions[q];
    const MbPartEntry &e = pi->interMbParts.uu[q];
    int16_t mvp[4] = {};
    // Needs the reference index written above and the motion of partitions before q, which
    // StorePartitionMotion has stored by now.
    MoVecDecoGetMvp(mb, q, mvp);
    const bool l0 = p.refIdxL0 != kMotionRefIdxUnused, l1 = p.refIdxL1 != kMotionRefIdxUnused;
    const PackedMv mvL0 = l0 ? p.mvL0 : 0, mvL1 = l1 ? p.mvL1 : 0;
    // An unused list carries no difference.
    if (!l0) mvp[0] = mvp[1] = 0;
    if (!l1) mvp[2] = mvp[3] = 0;
    const int16_t mv[4] = {PackedMvX(mvL0), PackedMvY(mvL0), PackedMvX(mvL1), PackedMvY(mvL1)};
    SetPartitionMvd(q, mvp, mv, mb);
    StorePartitionMotion(mb, mvL0, mvL1, e.mbPartPredMode, e.refIdxL0, e.refIdxL1, q);
    if (preds) preds[q][0] = PackMv(mvp[0], mvp[1]), preds[q][1] = PackMv(mvp[2], mvp[3]);
  }
  return kNoErr;
}

// Works by writing the record into the macroblock, so header and store are changed as a side
// effect. A record that cannot be written gets zero predictors.
void GetRecordMvPredictors(MacroBlockCtx *mb, const MbMotionCandidates &r, PackedMv (*preds)[2]) {
  const uint32_t n = r.numPartitions < 16 ? r.numPartitions : 16;
  if (WriteRecordToMb(mb, r, kRecordAsSearched, preds) != kNoErr)
    for (uint32_t q = 0; q < n; ++q) preds[q][0] = preds[q][1] = 0;
}

uint32_t DecideSkipOrDirectByRdCost(const FrameSearchParams *params, bool isB, const MbMotionCandidates &searched,
                                    const MbMotionCandidates &skip, const uint32_t chromaDc[2],
                                    const DecisionRdCostSource &rdCost) {
  if (isB && params->forceSkip) return kRecordAsSkip;
  const bool allowed = isB ? params->skipDirectFlagB != 0 : params->skipFlagP != 0;
  const uint64_t skipCost = skip.cost, searchedCost = searched.cost;
  // Skip is ruled out above one and a half times the searched cost: against 1000, 1500 goes on and
  // 1501 does not. It must also beat the searched cost with its vector bits, or be under 1000.
  if (!allowed || 2 * skipCost > 3 * searchedCost ||
      !(skipCost < searchedCost + searched.mvCost || skipCost < 1000))
    return kRecordAsSearched;
  const RdCost rdSkip = rdCost(kRecordAsSkip), rdSearched = rdCost(kRecordAsSearched);
  // Even a lower cost does not give skip while either chroma magnitude is 24 or more, since a
  // skipped macroblock carries no residual to correct it.
  const bool takeSkip = RdCostIsLower(rdSkip, rdSearched) && chromaDc[0] < 24 && chromaDc[1] < 24;
  if (!isB) return takeSkip ? kRecordAsSkip : kRecordAsSearched;
  const RdCost rdDirect = rdCost(kRecordAsDirect);
  if (!takeSkip) return RdCostIsLower(rdDirect, rdSearched) ? kRecordAsDirect : kRecordAsSearched;
  return RdCostIsLower(rdDirect, rdSkip) && RdCostIsLower(rdDirect, rdSearched) ? kRecordAsDirect : kRecordAsSkip;
}

int EvaluateSkipCandidate(MacroBlockCtx *mb, uint32_t decision, MbMotionCandidates *skip, int16_t lumaResidual[256],
                          int16_t chromaResidual[128]) {
  MbHeader *h = mb->mbHeaderPtr;
  // Writing the candidate changes the type, so it is saved here and put back on failure as well;
  // other fields that were written keep the candidate's values.
  const uint8_t table = h->mb_type_table, type = h->mb_type;
  int status = WriteRecordToMb(mb, *skip, decision, nullptr);
  if (status == kNoErr) status = MotionCompMbAtOwnPositionAndGetResidualScratch(mb, lumaResidual, chromaResidual);
  h->mb_type_table = table, h->mb_type = type;
  skip->cost = status == kNoErr ? ResidualSad16x16(lumaResidual, 16) : kCostNone;
  return status;
}

// Refinement comes first so that skip is weighed against the refined cost; splitting is tried
// last, and only if the searched motion stands. With a null skip no costs are compared.
uint32_t RefineAndDecideSkip(const FrameSearchParams *params, const MbMotionEvalRecord *record, MacroBlockCtx *mb,
                             MbMotionCandidates *r, const MbMotionCandidates *skip, const int16_t skipChroma[128],
                             const DecisionRdCostSource &rdCost) {
  RefineRecordSubPel(params, record, r);
  uint32_t decision = kRecordAsSearched;
  if (skip) {
    uint32_t chromaDc[2];
    ChromaDcMagnitudes(skipChroma, 16, chromaDc);
    decision = DecideSkipOrDirectByRdCost(params, IsBSliceType(mb->slice_type), *r, *skip, chromaDc,
                                          [&](uint32_t kind) {
                                            // The macroblock must hold the kind being costed. It
                                            // is left with the last one written, which need not be
                                            // the decision returned.
                                            WriteRecordToMb(mb, *r, kind, nullptr);
                                            return rdCost(kind);
                                          });
  }
  if (decision == kRecordAsSearched) TrySplitRecord(params, record, r);
  return decision;
}
