// Macroblock-level refinement of a frame-search record.
#include "codec/motion/mb_refinement.h"

#include <cstdlib>

#include "codec/inter/inter.h"

namespace {

constexpr uint32_t kCostNone = 0xFFFFFFFFu;

int32_t Clamp2047(int32_t v) { return v < -2047 ? -2047 : (v > 2047 ? 2047 : v); }

PackedMv Offset(PackedMv v, int32_t dx, int32_t dy) {
  return PackMv(static_cast<int16_t>(PackedMvX(v) + dx), static_cast<int16_t>(PackedMvY(v) + dy));
}

uint32_t AddSaturating(uint32_t a, uint32_t b) { return a > kCostNone - b ? kCostNone : a + b; }

}  // namespace

const int8_t kRefinePatternX[25] = {0, 0, 0, -1, 1, -1, 1, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, 2, -2, 2};
const int8_t kRefinePatternY[25] = {0, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, -2, -1, -1, 0, 0, 1, 1, 2, 2};
const uint32_t kSplitShapeFactor[4] = {10, 11, 11, 13};

uint32_t ResidualSad16x16(const int16_t *residual, int32_t stride) {
  uint64_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(std::abs(residual[y * stride + x]));
  return sum > kCostNone ? kCostNone : static_cast<uint32_t>(sum);
}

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

uint32_t RecordMvCost(uint32_t lambda, const MbMotionCandidates &record, const PackedMv (*preds)[2]) {
  const uint32_t n = record.numPartitions < 16 ? record.numPartitions : 16;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i)
    total += (static_cast<uint64_t>(PartitionMvBits(record.partitions[i], preds[i])) * lambda) >> 16;
  return total > kCostNone ? kCostNone : static_cast<uint32_t>(total);
}

uint32_t RefinePartitionSubPelStep(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                   PartitionCandidate *p, uint32_t list, int32_t step) {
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

uint32_t RefineRecordSubPel(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                            MbMotionCandidates *candidates) {
  const uint32_t n = candidates->numPartitions < 16 ? candidates->numPartitions : 16;
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    PartitionCandidate &p = candidates->partitions[i];
    uint32_t listCost[2] = {kCostNone, kCostNone};
    uint32_t used = 0;
    for (uint32_t list = 0; list < 2; ++list) {
      if ((list ? p.refIdxL1 : p.refIdxL0) == kMotionRefIdxUnused) continue;
      ++used;
      RefinePartitionSubPelStep(params, record, &p, list, 2);
      listCost[list] = RefinePartitionSubPelStep(params, record, &p, list, 1);
    }
    if (used == 2)
      p.cost = static_cast<uint32_t>((static_cast<uint64_t>(listCost[0]) + listCost[1]) / 2);
    else
      p.cost = used ? (listCost[0] != kCostNone ? listCost[0] : listCost[1]) : kCostNone;
    total = AddSaturating(total, p.cost);
  }
  candidates->cost = total;
  return total;
}

uint32_t ChooseSplitShape(const uint32_t shapeCost[4]) {
  uint32_t shape = shapeCost[2] < shapeCost[1] ? 2 : 1;
  if (shapeCost[0] < static_cast<uint64_t>(kSplitShapeFactor[shape]) * shapeCost[shape] / 10) shape = 0;
  if (static_cast<uint64_t>(shapeCost[3]) * 13 / 10 < shapeCost[shape]) shape = 3;
  return shape;
}
