/*
 * Searches the motion vectors of one macroblock, one partition and one list at a time, and turns
 * the resulting costs into prediction choices. InitForMb must run first; the shape, the predictors
 * and the candidates have to be in place before SearchPartition, which goes from predictors
 * through whole-sample patterns to half- and quarter-sample steps. The stages hand over through
 * the running best vector, cost and direction and through the kernel parameters of the current
 * partition. Finished 16x16 results are stored in per-macroblock records, from which neighbouring
 * macroblocks and other pictures draw their candidates.
 */
#include "codec/motion/motion_search_faster.h"

#include <cstring>
#include <type_traits>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/motion/mb_routines.h"

namespace {

// Both components wrap to 16 bits.
PackedMv Add(PackedMv a, PackedMv b) {
  return PackMv(static_cast<int16_t>(PackedMvX(a) + PackedMvX(b)), static_cast<int16_t>(PackedMvY(a) + PackedMvY(b)));
}

// The block position the integer kernels read for centre + offset: the
// centre's whole-sample part moved by the (whole-sample) offset.
PackedMv IntegerPoint(PackedMv centre, PackedMv offset) {
  // The shift rounds towards minus infinity: a centre of 7 with offset 4 gives 4 * 1 + 4 = 8, and
  // a centre of -3 counts as -4.
  return PackMv(static_cast<int16_t>(4 * (PackedMvX(centre) >> 2) + PackedMvX(offset)),
                static_cast<int16_t>(4 * (PackedMvY(centre) >> 2) + PackedMvY(offset)));
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// trunc(x * 1024) in 32 bits; a non-finite or out-of-range value saturates.
uint32_t Weight1024(double x) {
  // The tests are negated so that a NaN, which fails every comparison, returns 0 and never reaches
  // the conversion, where it would be undefined. A weight of 0.9 gives 921.
  const double v = x * 1024.0;
  if (!(v > 0.0)) return 0;
  if (!(v < 4294967295.0)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// The product is formed in 32 bits, so cost times weight has to stay below 2^32. Cost 1000 at
// weight 921 gives 899.
uint32_t Scale1024(uint32_t cost, uint32_t weight) { return (cost * weight) >> 10; }

}  // namespace

// The eight neighbours one whole sample away. SetKernelOffsets turns them into address offsets in
// this same order, so the two must stay in step.
const PackedMv kFasterSquarePoints[8] = {PackMv(0, -4),  PackMv(0, 4),  PackMv(-4, 0), PackMv(4, 0),
                                         PackMv(-4, -4), PackMv(-4, 4), PackMv(4, -4), PackMv(4, 4)};

// Costs become 0xFFFFFFFF, which any real result undercuts, and a cutoff entry of 0xFF means that
// no partition has been noted yet.
void MotionSearchFasterSP::ResetResults() {
  std::memset(resultMv, 0xFF, sizeof(resultMv));
  std::memset(mvp, 0xFF, sizeof(mvp));
  std::memset(resultCost, 0xFF, sizeof(resultCost));
  std::memset(biCost, 0xFF, sizeof(biCost));
  std::memset(qpelCutoffPart, 0xFF, sizeof(qpelCutoffPart));
}

// Takes over the per-macroblock settings and drops everything remembered from the previous
// macroblock. It leaves the predictors filled with 0xFF, so they have to be set after this call.
void MotionSearchFasterSP::InitForMb(const FasterSearchMbSetup &s) {
  searchRange = s.searchRange;
  searchRangeQpel = 4 * s.searchRange;
  sliceFirstMbAddr = s.sliceFirstMbAddr;
  lambda = s.lambda;
  curPicture = s.curPicture;
  reference[0] = s.reference[0];
  reference[1] = s.reference[1];
  srcRowBytes = curPicture->pixels.yRowBytes;
  mbX = s.mbX;
  mbY = s.mbY;
  mbAddr = s.mbAddr;
  picWidth = static_cast<int32_t>(curPicture->pixels.yWidthZ);
  picHeight = static_cast<int32_t>(curPicture->pixels.yHeightZ);
  isBPicture = s.isBPicture;
  srcMbInPicture = curPicture->pixels.yOrigin + (static_cast<intptr_t>(srcRowBytes) * mbY + mbX) * 16;
  ResetResults();
  // Raising the generation invalidates the whole memo without touching it. When the counter wraps
  // to 0 the table is cleared and counting restarts at 1, so that very old entries cannot match
  // again.
  if (++satdGeneration == 0) {
    std::memset(satdMemo, 0, sizeof(satdMemo));
    satdGeneration = 1;
  }
  mvCostTable = s.mvCostTable;
  // Without a caller's buffer, the prediction at the predictor vector goes to the object's own
  // first buffer.
  outputBuf = s.outputBuf ? s.outputBuf : predBuf[0];
  predAtMvpWritten[0] = predAtMvpWritten[1] = 0;
  planesFailed = 0;
  preferIntPel = preferFastSubPel = forceNoMediumAndHardSubPel = 0;
  dcEnable = s.dc ? s.dc->enable : 0;
  if (dcEnable) {
    preferIntPel = s.dc->preferIntPel;
    preferFastSubPel = s.dc->preferFastSubPel;
    forceNoMediumAndHardSubPel = s.dc->forceNoMediumAndHardSubPel;
    weightIntPel = s.dc->weightIntPel;
    weightSubPelMediumHard = s.dc->weightSubPelMediumHard;
    weightIntPel1024 = Weight1024(weightIntPel);
    weightMediumHard1024 = Weight1024(weightSubPelMediumHard);
    // The inverse weights let RescaleBestCost undo the bias: 0.9 is stored as 921 and its inverse
    // as 1137.
    invWeightIntPel1024 = Weight1024(1.0 / weightIntPel);
    invWeightMediumHard1024 = Weight1024(1.0 / weightSubPelMediumHard);
  }
  hexIterations = s.hexIterations;
  qpelIterations = s.qpelIterations;
  hpelIterations = s.hpelIterations;
  verticalLimit = s.verticalLimit;
  integerOnly = s.integerOnly;
  subPelRowMin = s.subPelRowMin;
  subPelRowMax = s.subPelRowMax;
  fullPelRowMin = s.fullPelRowMin;
  fullPelRowMax = s.fullPelRowMax;
  // A limit outside 1 to 511 is replaced by 512 samples, which gives vertical vectors from -2048
  // to 2047 in quarter samples.
  const int32_t levelLimit = s.levelMvLimitY > 0 && s.levelMvLimitY < 512 ? s.levelMvLimitY : 512;
  mvYMin = -4 * levelLimit;
  mvYMax = 4 * levelLimit - 1;
  mbCtx = nullptr;
  currentRecord = nullptr;
  sources = FasterCandidateSources{};
  // Has to follow the assignments above, since it reads the range, the iteration counts, the
  // decode flag and the vertical limits.
  SetSearchWindow();
  if (SimdLevel == 1)
    LoadSourceMb_SSE2(curPicture, mbX, mbY, srcMb, nullptr);
  else
    LoadSourceMb(curPicture, mbX, mbY, srcMb, nullptr);
  // Needs srcMb to be loaded already; SetUpPartition later points into the result with 64 bytes
  // per 8x8 block.
  SplitSourceMbInto8x8_SSE2(srcMb, srcMbBlocks);
}

// Sets the window into which EvaluatePredictors clamps its candidates. Without decode options the
// limit keeps room for later steps, 2 per half-sample pass and 1 per quarter-sample pass: range 64
// with one and two passes gives 256 - 32 - 2 - 2 = 220. With them the full range applies, as the
// biased acceptance tests the range itself.
void MotionSearchFasterSP::SetSearchWindow() {
  const int32_t limit = dcEnable ? static_cast<int32_t>(searchRangeQpel)
                                 : static_cast<int32_t>(4 * searchRange) - 32 - 2 * static_cast<int32_t>(hpelIterations) -
                                       static_cast<int32_t>(qpelIterations);
  const int16_t L = Clamp16(limit);
  const int32_t mbCols = picWidth / 16, mbRows = picHeight / 16;
  // The macroblock may hang 8 samples over the picture edge, capped at 496 samples of motion. For
  // column 2 of 20 the bounds are -40 and 280, which puts the left edge between -8 and 312.
  int32_t minX = -8 - 16 * mbX, minY = -8 - 16 * mbY;
  if (minX <= -496) minX = -496;
  if (minY <= -496) minY = -496;
  int32_t maxX = (mbCols - mbX) * 16 - 8, maxY = (mbRows - mbY) * 16 - 8;
  if (maxX >= 496) maxX = 496;
  if (maxY >= 496) maxY = 496;
  const int32_t negL = -static_cast<int32_t>(L);
  windowMin[0] = Clamp16(4 * minX > negL ? 4 * minX : negL);
  windowMin[1] = Clamp16(4 * minY > negL ? 4 * minY : negL);
  windowMax[0] = Clamp16(4 * maxX < L ? 4 * maxX : L);
  windowMax[1] = Clamp16(4 * maxY < L ? 4 * maxY : L);
  // The vertical vector limit is applied last so that the window cannot exceed it.
  if (windowMin[1] < mvYMin) windowMin[1] = Clamp16(mvYMin);
  if (windowMax[1] > mvYMax) windowMax[1] = Clamp16(mvYMax);
}

// Prepares kernels, cost tables and reachable bounds for one partition of the current shape; the
// later stages all read what is set here. On failure the result slot is left untouched and
// planesFailed stays set until the next InitForMb.
int MotionSearchFasterSP::SetUpPartition(uint32_t list, uint32_t p) {
  const uint32_t k = 4 * shape + p;
  const uint32_t slot = static_cast<uint32_t>(kShapeResultOffset[shape]) + p;
  kernelParams.x = 16 * mbX + kPartitionOffsetX[k];
  kernelParams.y = 16 * mbY + kPartitionOffsetY[k];
  SetReachableRegion();
  kernelParams.source = srcMb + 16 * kPartitionOffsetY[k] + kPartitionOffsetX[k];
  kernelParams.source8x8 = srcMbBlocks + 64 * ((kPartitionOffsetY[k] >> 3) * 2 + (kPartitionOffsetX[k] >> 3));
  kernelParams.shape = static_cast<int32_t>(shape);
  searchList = list;
  partFirstBlock = static_cast<uint8_t>((kPartitionOffsetY[k] >> 3) * 2 + (kPartitionOffsetX[k] >> 3));
  static constexpr uint8_t kBlockBitsByShape[4] = {15, 3, 5, 1};
  // One bit per 8x8 block in raster order. The lower 16x8 starts at block 2 and gets 3 << 2 = 12,
  // blocks 2 and 3; the right 8x16 gets 5 << 1 = 10, blocks 1 and 3.
  partBlockBits = static_cast<uint8_t>(kBlockBitsByShape[shape] << partFirstBlock);
  // Shifting the table pointers by the predictor lets mvCostX[x] give the cost of x minus the
  // predictor directly. The table is therefore indexed with negative differences too.
  mvCostX = mvCostTable - PackedMvX(mvp[list][slot]);
  mvCostY = mvCostTable - PackedMvY(mvp[list][slot]);
  if (!reference[list] || SetUpKernelPlanes(&kernelParams, reference[list]) != kNoErr) {
    planesFailed = 1;
    return kMemFullErr;
  }
  // The offsets depend on the row stride alone, so they are rebuilt only when it changes.
  if (kernelParams.rowBytes != patternOffsetsRowBytes) SetKernelOffsets(kernelParams.rowBytes);
  return kNoErr;
}

// Converts pattern points from quarter samples to byte distances, hexagon entries first and square
// entries from index 8. With 64-byte rows the point (-4, 4) becomes 64 - 1 = 63.
void MotionSearchFasterSP::SetKernelOffsets(int32_t rowBytes) {
  const intptr_t r = rowBytes;
  patternOffsetsRowBytes = rowBytes;
  for (int i = 0; i < 8; ++i) {
    patternOffsets[i] = int32_t((PackedMvY(kHexagonPattern6Pt[i]) >> 2) * r + (PackedMvX(kHexagonPattern6Pt[i]) >> 2));
    patternOffsets[8 + i] =
        int32_t((PackedMvY(kFasterSquarePoints[i]) >> 2) * r + (PackedMvX(kFasterSquarePoints[i]) >> 2));
  }
}

// Reads the partition's position and shape, so both must be set before the call.
void MotionSearchFasterSP::SetReachableRegion() {
  // The block at (x + (v >> 2), y + (v >> 2)) stays inside the margin exactly
  // when v lies in these quarter-sample bounds.
  const int32_t w = kShapeWidthHeight[shape][0], h = kShapeWidthHeight[shape][1];
  reachMin[0] = 4 * (-kFasterRegionMargin - kernelParams.x);
  reachMin[1] = 4 * (-kFasterRegionMargin - kernelParams.y);
  // The added 3 admits the fractional positions behind the last whole sample, because v >> 2 is
  // the same from 4n to 4n + 3.
  reachMax[0] = 4 * (picWidth + kFasterRegionMargin - 1 - w - kernelParams.x) + 3;
  reachMax[1] = 4 * (picHeight + kFasterRegionMargin - 1 - h - kernelParams.y) + 3;
  if (reachMin[1] < mvYMin) reachMin[1] = mvYMin;
  if (reachMax[1] > mvYMax) reachMax[1] = mvYMax;
}

uint16_t MotionSearchFasterSP::SadAt(PackedMv v) const {
  uint16_t c = 0xFFFF;
  kSadAtOneMv[shape](v, &kernelParams, &c);
  return c;
}

// Turns the run-time shape into a template argument, so that the block selection is settled at
// compile time.
uint16_t MotionSearchFasterSP::SatdAt(PackedMv v) {
  switch (shape) {
    case 0: return SatdAtShape<0>(v);
    case 1: return SatdAtShape<1>(v);
    case 2: return SatdAtShape<2>(v);
    default: return SatdAtShape<3>(v);
  }
}

// Sums remembered SATDs of 8x8 blocks. Partitions of different shapes share them: once 16x16 has
// been measured at v, an 8x8 partition at v needs no kernel call while its entry survives.
template <int S>
uint16_t MotionSearchFasterSP::SatdAtShape(PackedMv v) {
  // Each list has its own table, indexed by the top bits of a multiplicative hash. Colliding
  // vectors simply replace each other, which costs a new measurement but never gives a wrong
  // value, since the full vector is compared.
  SatdMemo &m = satdMemo[searchList & 1][(v * 0x9E3779B1u) >> (32 - kSatdMemoSlotBits)];
  if (m.mv != v || m.generation != satdGeneration) m.mv = v, m.generation = satdGeneration, m.known = 0;
  const uint32_t f = partFirstBlock;
  // Only the partition's blocks not yet measured at v are measured, each by
  // an 8x8 kernel.
  const uint32_t missing = partBlockBits & ~m.known;
  if (missing) {
    if constexpr (S == 0) {
      SatdOf8x8BlocksAtSubPelMv16x16_SSE2(v, &kernelParams, missing, m.blocks);
    } else if constexpr (S == 1) {
      SatdOf8x8BlocksAtSubPelMv16x8_SSE2(v, &kernelParams, missing >> f, m.blocks + f);
    } else if constexpr (S == 2) {
      uint16_t b[2];
      // The kernel wants its two blocks in bits 0 and 1, but they lie two apart in the mask. With
      // f = 1 and missing = 10 the terms are 1 and 2, so both are requested. Only requested
      // results are copied, which protects the known ones.
      SatdOf8x8BlocksAtSubPelMv8x16_SSE2(v, &kernelParams, (missing >> f & 1) | (missing >> (f + 1) & 2), b);
      if (missing >> f & 1) m.blocks[f] = b[0];
      if (missing >> (f + 2) & 1) m.blocks[f + 2] = b[1];
    } else {
      SatdAtSubPelMv8x8_SSE2(v, &kernelParams, m.blocks + f);
    }
    m.known = static_cast<uint8_t>(m.known | missing);
  }
  uint32_t sum;
  if constexpr (S == 0)
    sum = uint32_t(m.blocks[0]) + m.blocks[1] + m.blocks[2] + m.blocks[3];
  else if constexpr (S == 1)
    sum = uint32_t(m.blocks[f]) + m.blocks[f + 1];
  else if constexpr (S == 2)
    sum = uint32_t(m.blocks[f]) + m.blocks[f + 2];
  else
    sum = m.blocks[f];
  // Saturation keeps a very large sum from wrapping into a small one that would win.
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

void MotionSearchFasterSP::AcceptCandidateWithDecodeBias(PackedMv v, uint16_t distortion, int32_t direction) {
  // The range is tested before the cost tables are read, so vectors outside it are neither looked
  // up nor accepted.
  if (static_cast<uint32_t>(Abs(PackedMvX(v))) > searchRangeQpel ||
      static_cast<uint32_t>(Abs(PackedMvY(v))) > searchRangeQpel)
    return;
  uint32_t cost = mvCostY[PackedMvY(v)] + mvCostX[PackedMvX(v)] + distortion;
  if (dcEnable) {
    const uint8_t cls = ClassifySubPelPosition(PackedMvX(v) & 3, PackedMvY(v) & 3);
    if (preferIntPel && cls == 0) cost = Scale1024(cost, weightIntPel1024);
    // A forbidden position gets the largest cost, which can never be strictly below bestCost.
    if (preferFastSubPel && (cls == 2 || cls == 3))
      cost = forceNoMediumAndHardSubPel ? 0xFFFFFFFFu : Scale1024(cost, weightMediumHard1024);
  }
  // The strict comparison lets the earlier candidate win a tie. The direction tells the pattern
  // search which point moved it.
  if (cost < bestCost) bestMv = v, bestCost = cost, bestDirection = direction;
}

// Takes the weight of the winning position's class out again, so that stored costs are comparable
// between partitions. Truncation loses a little: 1000 at weight 0.9 becomes 899 and returns as
// 998.
void MotionSearchFasterSP::RescaleBestCost() {
  const uint8_t cls = ClassifySubPelPosition(PackedMvX(bestMv) & 3, PackedMvY(bestMv) & 3);
  if (preferIntPel && cls == 0) bestCost = Scale1024(bestCost, invWeightIntPel1024);
  if (preferFastSubPel && (cls == 2 || cls == 3)) bestCost = Scale1024(bestCost, invWeightMediumHard1024);
}

// Tries the candidate vectors, remembers the best of them, possibly fractional, in listCost and
// listMv, and leaves a whole-sample start for IntegerSearch.
void MotionSearchFasterSP::EvaluatePredictors(uint32_t list, uint32_t p) {
  const uint32_t k = 4 * shape + p;
  // The 16x16 pass measures the zero vector for the partitions of all shapes at once. Other shapes
  // only read the table, so 16x16 has to be searched first for each list.
  if (shape == 0) SadByPartitionAtZeroMv16x16_SSE2(&kernelParams, zeroMvSad[list]);
  PackedMv *c = candidates[list];
  const uint32_t count = numCandidates[list] > kFasterSlots ? kFasterSlots : numCandidates[list];
  // Entries past the count are written before they are next read, so only
  // the counted ones are clamped.
  for (uint32_t i = 0; i < count; ++i) {
    int16_t x = PackedMvX(c[i]), y = PackedMvY(c[i]);
    // The upper bound is applied after the lower one and so decides when the window is empty.
    x = x < windowMin[0] ? windowMin[0] : x;
    y = y < windowMin[1] ? windowMin[1] : y;
    x = x > windowMax[0] ? windowMax[0] : x;
    y = y > windowMax[1] ? windowMax[1] : y;
    c[i] = PackMv(x, y);
  }
  predAtMvpWritten[list] = 0;
  // The whole-sample candidates whose SAD was measured, so that the rounded
  // start is not measured again when it is one of them.
  PackedMv measuredMv[kFasterSlots];
  uint16_t measuredSad[kFasterSlots];
  uint32_t measured = 0;
  auto measure = [&](PackedMv v) {
    const uint16_t d = SadAt(v);
    // The mask tests the two fraction bits of both packed components. Each candidate is measured
    // at most once, so the arrays cannot overflow.
    if ((v & 0x00030003u) == 0) measuredMv[measured] = v, measuredSad[measured++] = d;
    return d;
  };
  if (count > 0) {
    const PackedMv c0 = c[0];
    uint16_t d = 0xFFFF;
    if (!Reachable(c0)) {
      // An empty window (a very small search range) can leave its corner
      // outside the planes; such a candidate is not evaluated.
    } else if (c0 == 0) {
      d = zeroMvSad[list][k];
    } else if (isBPicture && directUniform && c0 == directMv[p][list] && c0 == mvp[list][0]) {
      // Here the SAD is taken from the prediction in predBuf[list], which must already belong to
      // this vector. The 16x16 pass fills the values for the other shapes too.
      if (shape == 0) SadByPartitionOfPrediction16x16_SSE2(&kernelParams, predBuf[list], directSad[list]);
      d = directSad[list][k];
    } else if (!isBPicture && shape == 0 && c0 == mvp[list][0]) {
      // In P pictures the prediction at the 16x16 predictor is kept in outputBuf, and the flag
      // tells later code that it is there.
      PredictAndSadAtMv16x16_SSE2(c0, &kernelParams, outputBuf, &d);
      predAtMvpWritten[list] = 1;
    } else {
      d = measure(c0);
    }
    if (Reachable(c0)) AcceptCandidate(c0, d, 0);
  }
  for (uint32_t i = 1; i < count; ++i) {
    bool seen = false;
    // Clamping can make different candidates equal, so duplicates are looked for after it.
    for (uint32_t j = 0; j < i && !seen; ++j) seen = c[j] == c[i];
    if (seen || !Reachable(c[i])) continue;
    AcceptCandidate(c[i], c[i] == 0 ? zeroMvSad[list][k] : measure(c[i]), 0);
  }
  listCost[list] = bestCost;
  listMv[list] = bestMv;
  if (bestCost != 0xFFFFFFFFu) {
    // Rounds to the nearest whole sample with halves going up: 5 becomes 4, 6 becomes 8, -3
    // becomes -4 and -2 becomes 0.
    const PackedMv r = PackMv(static_cast<int16_t>((PackedMvX(bestMv) + 2) & ~3),
                              static_cast<int16_t>((PackedMvY(bestMv) + 2) & ~3));
    if (r != bestMv && Reachable(r)) {
      // Clearing the cost forces the move to the rounded start even if it is worse; the fractional
      // best is safe in listCost and can return in HalfPelRefine.
      bestCost = 0xFFFFFFFFu;
      int32_t known = r == 0 ? zeroMvSad[list][k] : -1;
      for (uint32_t i = 0; i < measured && known < 0; ++i)
        if (measuredMv[i] == r) known = measuredSad[i];
      AcceptCandidate(r, known >= 0 ? uint16_t(known) : SadAt(r), 0);
    }
  }
  // The zero vector competes last, so a poor set of predictors cannot keep the search away from
  // it.
  AcceptCandidate(0, zeroMvSad[list][k], 0);
}

// Runs one full hexagon, then follows its best direction with three-point edges, and finishes with
// a square of one whole sample.
void MotionSearchFasterSP::IntegerSearch(uint32_t list) {
  const intptr_t r = kernelParams.rowBytes;
  // Evaluates centre + offset of each given pattern entry with the pattern
  // kernel when every point is reachable, else the reachable ones one by one.
  // The region is a rectangle, so the pattern is inside when its bounding
  // box is.
  // The point count is a constant of each pattern, so that the loops over
  // the points unroll.
  auto evaluate = [&](auto countConstant, PackedMv centre, const PackedMv *offsets, const int32_t *addressOffsets,
                      int firstDirection, const int32_t box[4], const SadAtAddressesKernel *kernel) {
    constexpr int count = decltype(countConstant)::value;
    const int32_t baseX = 4 * (PackedMvX(centre) >> 2), baseY = 4 * (PackedMvY(centre) >> 2);
    // IntegerPoint wraps to 16 bits; the bounds compare the wrapped values.
    const int16_t loX = int16_t(baseX + box[0]), loY = int16_t(baseY + box[1]);
    const int16_t hiX = int16_t(baseX + box[2]), hiY = int16_t(baseY + box[3]);
    // Checking two opposite corners is enough for a rectangle; the order tests catch boxes whose
    // corners wrapped.
    if (loX <= hiX && loY <= hiY && Reachable(PackMv(loX, loY)) && Reachable(PackMv(hiX, hiY))) {
      uint16_t sads[8];
      const uint8_t *addresses[8];
      const uint8_t *base = kernelParams.fullPlane + (kernelParams.y + (baseY >> 2)) * r + kernelParams.x + (baseX >> 2);
#pragma GCC unroll 8
      for (int i = 0; i < count; ++i) addresses[i] = base + addressOffsets[i];
      kernel[shape](addresses, &kernelParams, sads);
      // Two loops, so that the range test of the acceptance drops out of
      // the loop without it.
      if (dcEnable) {
#pragma GCC unroll 8
        for (int i = 0; i < count; ++i) AcceptCandidate(Add(centre, offsets[i]), sads[i], firstDirection + i);
      } else {
#pragma GCC unroll 8
        for (int i = 0; i < count; ++i) AcceptCandidate(Add(centre, offsets[i]), sads[i], firstDirection + i);
      }
      return;
    }
    for (int i = 0; i < count; ++i) {
      const PackedMv ip = IntegerPoint(centre, offsets[i]);
      if (!Reachable(ip)) continue;
      AcceptCandidate(Add(centre, offsets[i]), SadAt(ip), firstDirection + i);
    }
  };
  // Bounding boxes (x0, y0, x1, y1) of the hexagon and the square; an edge
  // step takes its three points' box.
  static constexpr int32_t kHexagonBox[4] = {-8, -8, 8, 8};
  static constexpr int32_t kSquareBox[4] = {-4, -4, 4, 4};
  // The value -2 means that no point improved the best; it is below the -1 that an edge step can
  // report.
  bestDirection = -2;
  evaluate(std::integral_constant<int, 6>{}, bestMv, kHexagonPattern6Pt + 1, patternOffsets + 1, 0, kHexagonBox,
           kSadAt6PointHexagon);
  // The full hexagon counts as the first iteration. Moving along the hexagon leaves only three new
  // points, so each further step tests that edge alone and stops when none improves.
  for (uint32_t step = 1; step < hexIterations && bestDirection != -2; ++step) {
    const int32_t e = kHexagonDirectionMod6[bestDirection + 1];
    const PackedMv centre = bestMv;
    bestDirection = -2;
    int32_t box[4] = {PackedMvX(kHexagonPattern6Pt[e]), PackedMvY(kHexagonPattern6Pt[e]),
                      PackedMvX(kHexagonPattern6Pt[e]), PackedMvY(kHexagonPattern6Pt[e])};
    for (int i = 1; i < 3; ++i) {
      const int32_t ox = PackedMvX(kHexagonPattern6Pt[e + i]), oy = PackedMvY(kHexagonPattern6Pt[e + i]);
      box[0] = ox < box[0] ? ox : box[0], box[2] = ox > box[2] ? ox : box[2];
      box[1] = oy < box[1] ? oy : box[1], box[3] = oy > box[3] ? oy : box[3];
    }
    // Directions are numbered from e - 1, so with e = 0 the first point reports -1. The lookup
    // above adds 1 to make this a valid index.
    evaluate(std::integral_constant<int, 3>{}, centre, kHexagonPattern6Pt + e, patternOffsets + e, e - 1, box,
             kSadAt3PointHexagonEdge);
  }
  {
    // The square runs once, also when the hexagon never moved, and covers the neighbours the wider
    // pattern stepped over.
    const PackedMv centre = bestMv;
    bestDirection = -2;
    evaluate(std::integral_constant<int, 8>{}, centre, kFasterSquarePoints, patternOffsets + 8, 0, kSquareBox,
             kSadAt8PointSquare);
  }
  if (dcEnable) {
    // The saved predictor cost and the whole-sample cost get their class weights here, so that
    // HalfPelRefine compares them on one scale.
    if (preferIntPel) bestCost = Scale1024(bestCost, weightIntPel1024);
    const uint8_t cls = ClassifySubPelPosition(PackedMvX(listMv[list]) & 3, PackedMvY(listMv[list]) & 3);
    if (preferIntPel && cls == 0) listCost[list] = Scale1024(listCost[list], weightIntPel1024);
    if (preferFastSubPel && (cls == 2 || cls == 3))
      listCost[list] = forceNoMediumAndHardSubPel ? 0xFFFFFFFFu : Scale1024(listCost[list], weightMediumHard1024);
  }
  if (verticalLimit) {
    // The displaced macroblock's rows stay inside the band; with whole-sample
    // positions only, no sub-sample pass runs for the rest of the macroblock.
    int32_t lo = subPelRowMin, hi = subPelRowMax;
    if (integerOnly) {
      hpelIterations = qpelIterations = 0;
      // The maximal cost keeps HalfPelRefine from going back to a predictor that may be
      // fractional.
      listCost[list] = 0xFFFFFFFFu;
      lo = fullPelRowMin;
      hi = fullPelRowMax;
    }
    // The rows are those of the whole macroblock, not of the partition. With mbY = 2, hi = 47 and
    // a vertical vector of 12, the top is 35 and the bottom 50, so the vector is pulled back to 4
    // * (47 - 32 - 15) = 0.
    const int32_t top = 16 * mbY + (PackedMvY(bestMv) >> 2);
    if (top + 15 > hi)
      bestMv = PackMv(PackedMvX(bestMv), Clamp16(4 * (hi - 16 * mbY - 15)));
    else if (top < lo)
      bestMv = PackMv(PackedMvX(bestMv), Clamp16(4 * (lo - 16 * mbY)));
  }
}

void MotionSearchFasterSP::HalfPelRefine(uint32_t list) {
  // A fractional predictor that beat the whole-sample result becomes the centre again.
  if (listCost[list] < bestCost) bestCost = listCost[list], bestMv = listMv[list];
  // Each pass starts from the best of the one before; there is no early stop.
  for (uint32_t pass = 0; pass < hpelIterations; ++pass) {
    const PackedMv centre = bestMv;
    // The four points two quarter samples from the centre are all reachable
    // when the centre is that far inside the rectangle.
    const int32_t cx = PackedMvX(centre), cy = PackedMvY(centre);
    const bool all = cx - 2 >= reachMin[0] && cx + 2 <= reachMax[0] && cy - 2 >= reachMin[1] && cy + 2 <= reachMax[1];
    uint16_t sads[4];
    if (all) kSadAt4HalfPelPoints[shape](centre, &kernelParams, sads);
    for (int i = 0; i < 4; ++i) {
      const PackedMv v = Add(centre, kHalfPelDiamond[i]);
      if (!all && !Reachable(v)) continue;
      AcceptSubPel(v, all ? sads[i] : SadAt(v), 0);
    }
  }
  const PackedMv best = bestMv;
  // The measure changes from SAD to SATD here. The two cannot be compared, so the cost is cleared
  // and the winner measured again before the quarter-sample passes.
  bestCost = 0xFFFFFFFFu;
  if (Reachable(best)) AcceptSubPel(best, SatdAt(best), 0);
}

bool MotionSearchFasterSP::QuarterPelPasses(bool skipPrevious) {
  switch (shape) {
    case 0: return QuarterPelDiamond<0>(skipPrevious);
    case 1: return QuarterPelDiamond<1>(skipPrevious);
    case 2: return QuarterPelDiamond<2>(skipPrevious);
    default: return QuarterPelDiamond<3>(skipPrevious);
  }
}

// Follows the best of four neighbours until a pass brings no gain or the passes run out. Returns
// whether the first pass moved; bestDirection stays at -2 unless the last pass still moved.
template <int S>
bool MotionSearchFasterSP::QuarterPelDiamond(bool skipPrevious) {
  bestDirection = -2;
  bool firstMoved = false;
  PackedMv centre = bestMv, prev = 0;
  for (uint32_t pass = 0; pass < qpelIterations; ++pass) {
    // After a move the old centre is one of the new neighbours and has already been measured. The
    // first pass has no old centre, hence the test on pass.
    const bool skip = skipPrevious && pass > 0;
    // The region is a rectangle: with the four points inside, none is
    // tested on its own.
    const int32_t cx = PackedMvX(centre), cy = PackedMvY(centre);
    const bool inside = cx > reachMin[0] && cx < reachMax[0] && cy > reachMin[1] && cy < reachMax[1];
    bestDirection = -2;
    for (int i = 0; i < 4; ++i) {
      const PackedMv v = Add(centre, kQuarterPelDiamond[i]);
      if ((skip && v == prev) || (!inside && !Reachable(v))) continue;
      AcceptSubPel(v, SatdAtShape<S>(v), i);
    }
    if (bestDirection == -2) break;
    if (pass == 0) firstMoved = true;
    prev = centre;
    centre = bestMv;
  }
  return firstMoved;
}

void MotionSearchFasterSP::QuarterPelRefine(uint32_t list, uint32_t p) {
  QuarterPelPasses(true);
  // Notes, per shape and list, the first partition that was still moving when its passes ran out;
  // later ones do not overwrite it.
  if (bestDirection != -2 && qpelCutoffPart[shape][list] == 0xFF) qpelCutoffPart[shape][list] = static_cast<uint8_t>(p);
}

// The stages must run in this order, as each starts from the best left by the one before. If
// set-up fails, the slot keeps the value it had, 0xFFFFFFFF after InitForMb.
int MotionSearchFasterSP::SearchPartition(uint32_t list, uint32_t p, bool withQpel) {
  const int status = SetUpPartition(list, p);
  if (status != kNoErr) return status;
  bestCost = 0xFFFFFFFFu;
  bestMv = 0;
  bestDirection = -2;
  EvaluatePredictors(list, p);
  IntegerSearch(list);
  HalfPelRefine(list);
  if (withQpel) QuarterPelRefine(list, p);
  // Done before storing, so that resultCost holds costs without the decode bias.
  if (dcEnable) RescaleBestCost();
  const uint32_t slot = static_cast<uint32_t>(kShapeResultOffset[shape]) + p;
  resultCost[list][slot] = bestCost;
  resultMv[list][slot] = bestMv;
  return kNoErr;
}

// directUniform stays 1 only if all four blocks are bi-predicted with the vectors of block 0. Then
// one vector per list describes the macroblock, the condition for the direct shortcut in
// EvaluatePredictors.
void MotionSearchFasterSP::SetDirectCandidates(const PackedMv mv[4][2], const uint32_t ref[4][2],
                                               const uint8_t mode[4], const uint32_t cost[4]) {
  std::memcpy(directMv, mv, sizeof(directMv));
  std::memcpy(directRef, ref, sizeof(directRef));
  std::memcpy(directMode, mode, sizeof(directMode));
  std::memcpy(directCost, cost, sizeof(directCost));
  directUniform = 1;
  for (int b = 0; b < 4; ++b)
    if (mode[b] != kPredMode_BiPred || mv[b][0] != mv[0][0] || mv[b][1] != mv[0][1]) directUniform = 0;
}

// ---------------------------------------------------------------------------
// Macroblock-level decisions and candidates

const uint8_t kBMbTypeByPartitionLists[2][3][3] = {{{4, 8, 12}, {10, 6, 14}, {16, 18, 20}},
                                                   {{5, 9, 13}, {11, 7, 15}, {17, 19, 21}}};

namespace {

// Saturating keeps an unset cost of 0xFFFFFFFF the worst one instead of letting it wrap to a small
// number.
uint32_t AddSat(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

}  // namespace

FasterListChoice DecideFasterB16x16(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t lambda) {
  // A single list is charged 3 lambda and bi-prediction 5 lambda; with lambda 10, costs of 1000
  // and 985 become 1030 and 1035.
  const uint32_t a = AddSat(c0, 3 * lambda), b = AddSat(c1, 3 * lambda), bi = AddSat(cB, 5 * lambda);
  if (a < bi) return {1, kPredMode_Pred_L0, a};
  if (b < bi) return {2, kPredMode_Pred_L1, b};
  return {3, kPredMode_BiPred, bi};
}

FasterListChoice DecideFasterBPartition(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t lambda) {
  if (c1 < c0) return {1, kPredMode_Pred_L1, c1};
  // Bi-prediction must beat list 0 by more than lambda, yet the returned cost is cB without it.
  // With lambda 20 and c0 = 500, a cB of 479 wins and 480 does not.
  if (AddSat(lambda, cB) < c0) return {2, kPredMode_BiPred, cB};
  return {0, kPredMode_Pred_L0, c0};
}

// Ties go to list 0 before list 1, to a single list before bi-prediction and to all of these
// before direct. With lambda 10 and costs 500, 520, 485 and direct 530, the totals are 530, 550,
// 535 and 540, so list 0 is chosen.
FasterListChoice DecideFasterB8x8(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t directCost, uint32_t lambda) {
  const uint32_t cD = directCost == 0xFFFFFFFFu ? 0xFFFFFFFFu : AddSat(directCost, lambda);
  const uint32_t a = AddSat(c0, 3 * lambda), b = AddSat(c1, 3 * lambda), bi = AddSat(cB, 5 * lambda);
  FasterListChoice r;
  if (a <= b) {
    r = {1, kPredMode_Pred_L0, a};
    if (bi < a) r = {3, kPredMode_BiPred, bi};
  } else {
    r = {2, kPredMode_Pred_L1, b};
    if (bi < b) r = {3, kPredMode_BiPred, bi};
  }
  if (cD < r.cost) r = {0, kPredMode_Direct, cD};
  return r;
}

// Takes the vector cost out of the list-0 result and compares the remaining distortion with 300
// lambda; with lambda 4 it has to be below 1200. The 16x16 list-0 search must have been done.
bool MotionSearchFasterSP::IsGoodEnough16x16() const {
  const PackedMv v = resultMv[0][0], m = mvp[0][0];
  const uint32_t mvCost = mvCostTable[PackedMvY(v) - PackedMvY(m)] + mvCostTable[PackedMvX(v) - PackedMvX(m)];
  return resultCost[0][0] - mvCost < 300 * lambda;
}

// Adds the list-0 vector costs of slots 9 and 10 to best and tests whether cand reaches the sum.
// With best 1000 and costs 30 and 50, 1080 passes and 1079 does not.
bool MotionSearchFasterSP::ExceedsPartitionPairMvCost(uint32_t best, uint32_t cand) const {
  uint32_t sum = best;
  for (int slot : {9, 10}) {
    const PackedMv v = resultMv[0][slot], m = mvp[0][slot];
    sum += mvCostTable[PackedMvY(v) - PackedMvY(m)] + mvCostTable[PackedMvX(v) - PackedMvX(m)];
  }
  return cand >= sum;
}

void MotionSearchFasterSP::AddNeighbourCandidates16x16(const FasterCandidateSources &src, uint32_t currMbAddr) {
  auto append = [&](uint32_t list, PackedMv v) {
    // Candidates beyond the last slot are dropped, so the order of the calls is the priority:
    // direct vectors, then neighbours, then records of the reference pictures.
    if (numCandidates[list] < kFasterSlots) candidates[list][numCandidates[list]++] = v;
  };
  if (isBPicture) {
    if (directRef[0][0] != kMotionRefIdxUnused) append(0, directMv[0][0]);
    if (directRef[0][1] != kMotionRefIdxUnused) append(1, directMv[0][1]);
  }
  // Signed 64-bit addresses let the subtractions below go negative at the picture's start instead
  // of wrapping.
  const int64_t W = src.picWidthInMbs;
  const int64_t cur = currMbAddr;
  if (src.current) {
    for (int64_t a : {cur - 1, cur - W, cur - (W - 1), cur - (W + 1)}) {
      // Only macroblocks of this slice that precede the current one count. In a picture one
      // macroblock wide, the above-right address equals cur and is rejected here.
      if (a < static_cast<int64_t>(sliceFirstMbAddr) || a >= cur) continue;
      const Mb16x16MotionResult &r = src.current[a];
      if (r.notSearched) continue;
      if (!isBPicture) {
        append(0, r.mvL0);
      } else {
        // A bi-predicted neighbour supplies a candidate to both lists, a single-list one only to
        // its own.
        if (r.predMode == kPredMode_Pred_L0 || r.predMode == kPredMode_BiPred) append(0, r.mvL0);
        if (r.predMode == kPredMode_Pred_L1 || r.predMode == kPredMode_BiPred) append(1, r.mvL1);
      }
    }
  }
  // Scales a vector from distance d to distance t in 64 bits, truncating towards zero: 8 over
  // distance 2 becomes 4 over distance 1.
  auto scaled = [](int16_t c, int64_t t, int64_t d) { return static_cast<int16_t>(c * t / d); };
  for (uint32_t list = 0; list < (isBPicture ? 2u : 1u); ++list) {
    const Mb16x16MotionResult *records = src.reference[list];
    if (!records) continue;
    for (int64_t a : {cur, cur - 1, cur - W}) {
      if (a < 0) break;
      const Mb16x16MotionResult &r = records[a];
      // Requiring a positive distance also rules out a division by zero in the scaling.
      if (r.notSearched || r.predMode != kPredMode_Pred_L0 || r.refDistance <= 0) continue;
      const int64_t d = r.refDistance;
      const int64_t t = static_cast<int64_t>(src.picPosition) - r.picPosition;
      const int16_t x = PackedMvX(r.mvL0), y = PackedMvY(r.mvL0);
      if (list == 0)
        append(0, PackMv(scaled(x, t, d), scaled(y, t, d)));
      else
        append(1, PackMv(static_cast<int16_t>(-scaled(x, t + d, d)), static_cast<int16_t>(-scaled(y, t + d, d))));
    }
  }
}

// Writes the record that AddNeighbourCandidates16x16 reads for other macroblocks. In B pictures
// refDistance and picPosition are left as they were.
void MotionSearchFasterSP::StoreBest16x16(Mb16x16MotionResult *record, uint8_t chosenMbB16x16, int32_t refDistance,
                                          int32_t picPosition) const {
  auto netCost = [&](uint32_t list) {
    const PackedMv v = resultMv[list][0], m = mvp[list][0];
    const uint32_t mvCost = mvCostTable[PackedMvY(v) - PackedMvY(m)] + mvCostTable[PackedMvX(v) - PackedMvX(m)];
    // The difference is floored at 0, since a stored cost that went through rescaling can end up
    // below the vector cost.
    return resultCost[list][0] > mvCost ? resultCost[list][0] - mvCost : 0u;
  };
  record->notSearched = 0;
  record->refIdxL0 = record->refIdxL1 = kMotionRefIdxUnused;
  record->costL0 = netCost(0);
  record->mvL0 = resultMv[0][0];
  if (!isBPicture) {
    record->predMode = kPredMode_Pred_L0;
    record->refDistance = refDistance;
    record->picPosition = picPosition;
    record->refIdxL0 = 0;
    return;
  }
  record->mvL1 = resultMv[1][0];
  // Choice codes 1 to 3 become prediction modes by adding 3, so the mode constants have to keep
  // that distance. The tests below then give index 0 to each list the mode uses, both for
  // bi-prediction.
  record->predMode = static_cast<uint8_t>(chosenMbB16x16 + 3);
  record->costL1 = netCost(1);
  if (record->predMode != kPredMode_Pred_L0) record->refIdxL1 = 0;
  if (record->predMode != kPredMode_Pred_L1) record->refIdxL0 = 0;
}
