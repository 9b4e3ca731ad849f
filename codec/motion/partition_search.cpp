// Window and sub-sample search of one partition in one list and reference.
// Every window position and every square point costs one 16x16 prediction
// of the whole macroblock, whose sixteen 4x4 SADs are summed into the SADs of
// all 41 partitions at once; later partitions and candidate types of the
// macroblock read them back from the slot.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/inter_search.h"

const int8_t kSquarePointX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int8_t kSquarePointY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

namespace {

constexpr uint16_t kSize16x16 = 0x1010;
// Windows reaching up to this many samples from the macroblock are copied
// whole when they reach past the picture edges.
constexpr int32_t kMaxWindowReach = kMaxFullSearchRadius;
constexpr int32_t kWindowAreaSide = kWindowAreaRowBytes;

int32_t ClampMvdComponent(int32_t d) { return d < -2047 ? -2047 : (d > 2047 ? 2047 : d); }
int16_t ClampMvComponent(int32_t v) { return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); }

PackedMv AddOffset(PackedMv c, int32_t dx, int32_t dy) {
  return PackMv(static_cast<int16_t>(PackedMvX(c) + dx), static_cast<int16_t>(PackedMvY(c) + dy));
}

uint32_t PartitionArray(const InterSearchParams *params) {
  return kPartitionArrayBase[params->shape] + params->partIndex;
}

// The whole macroblock predicted at v, then its partition SADs into entry j
// of the arrays. A prediction that cannot be formed stores 0xFFFF.
void MeasureMacroblockAt(const InterSearchParams *params, PackedMv v, uint16_t *const arrays[kNumPartitionArrays],
                         uint32_t j) {
  alignas(16) uint8_t prediction[256];
  const bool formed =
      MotionCompOneBlock(params->refPicture, &v, params->mbX, params->mbY, 0, 0, kSize16x16, prediction) == kNoErr;
  if (!params->only16x16) {
    alignas(16) int16_t sad4x4[16];
    if (formed) {
      const int32_t rowBytes = static_cast<int32_t>(params->rowBytes);
      (SimdLevel == 1 ? SadSubBlocks16x16_SSE2 : SadSubBlocks16x16)(params->mbSource, rowBytes, prediction, sad4x4);
      AccumulatePartitionSads(sad4x4, params->noSub8x8, arrays, j);
    } else {
      for (int a = 0; a < kNumPartitionArrays; ++a)
        if (arrays[a]) arrays[a][j] = 0xFFFF;
    }
    return;
  }
  uint32_t sad = 0xFFFF;
  if (formed) sad = (SimdLevel == 1 ? Sad16x16_SSE2 : Sad16x16)(params->mbSourceCopy, prediction);
  arrays[0][j] = static_cast<uint16_t>(sad > 0xFFFF ? 0xFFFF : sad);
}

// Partitions smaller than 8x8 are searched in reference 0 only (the seed's
// reference of the refinement types is 0 as well), so the slots of other
// references need no sub-8x8 sums.
uint32_t NoSub8x8Sums(const InterSearchParams *params) {
  return params->noSub8x8 || (params->refIdx != 0 && !params->refinementSearch);
}

// A partition smaller than 8x8 whose sums are kept: it reads the arrays a
// partition with NoSub8x8Sums leaves unsummed.
bool ReadsSub8x8Sums(const InterSearchParams *params) {
  return PartitionArray(params) >= kPartitionArrayBase[4] && !NoSub8x8Sums(params);
}

// The partition SADs of eight macroblock blocks at once.
void PartitionSadsOf8(const InterSearchParams *params, const uint8_t *const blocks[8], const int32_t rowBytes[8],
                      uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  const uint32_t noSub8x8 = NoSub8x8Sums(params);
  (SimdLevel == 1 ? PartitionSadsOf8Blocks_SSE2 : PartitionSadsOf8Blocks)(
      params->mbSource, static_cast<int32_t>(params->rowBytes), blocks, rowBytes, noSub8x8, arrays, j);
}

// The window arrays of the first count positions, whose blocks lie at
// centreBlock + offsets[j] with rows rowBytes apart; the entries past the
// count (up to the padded count) repeat the last group's first position.
void SadsOfWindowOffsets(const InterSearchParams *params, SliceMeSlot *slot, uint32_t count,
                         const uint8_t *centreBlock, int32_t rowBytes, const int32_t *offsets) {
  const uint32_t full = count / 8;
  const uint32_t noSub8x8 = NoSub8x8Sums(params);
  const auto sads = SimdLevel == 1 ? PartitionSadsOfOffsets_SSE2 : PartitionSadsOfOffsets;
  sads(params->mbSource, static_cast<int32_t>(params->rowBytes), centreBlock, rowBytes, offsets, full, noSub8x8,
       slot->sadArrays, 0);
  if (count % 8) {
    const uint32_t j0 = 8 * full;
    int32_t last[8];
    for (uint32_t k = 0; k < 8; ++k) last[k] = offsets[j0 + k < count ? j0 + k : j0];
    sads(params->mbSource, static_cast<int32_t>(params->rowBytes), centreBlock, rowBytes, last, 1, noSub8x8,
         slot->sadArrays, j0);
  }
}

// The reference's tiles are ready, so that every prediction can be formed;
// false also where only the 16x16 SAD of the source copy is wanted.
bool BatchedSadsApply(const InterSearchParams *params) {
  return !params->only16x16 && HalfPelPlanes_ReadyTiles(params->refPicture->pixels.halfPelPlanes) == kNoErr;
}

}  // namespace

void PartitionSadsOf8Blocks(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *const blocks[8],
                            const int32_t blockRowBytes[8], uint32_t noSub8x8,
                            uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  for (uint32_t k = 0; k < 8; ++k) {
    alignas(16) uint8_t block[256];
    for (int y = 0; y < 16; ++y) std::memcpy(block + 16 * y, blocks[k] + static_cast<intptr_t>(y) * blockRowBytes[k], 16);
    alignas(16) int16_t sad4x4[16];
    SadSubBlocks16x16(source, sourceRowBytes, block, sad4x4);
    AccumulatePartitionSads(sad4x4, noSub8x8, arrays, j + k);
  }
}

void PartitionSadsOfOffsets(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *base, int32_t rowBytes,
                            const int32_t *offsets, uint32_t groups, uint32_t noSub8x8,
                            uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  for (uint32_t g = 0; g < groups; ++g) {
    const uint8_t *blocks[8];
    int32_t blockRowBytes[8];
    for (uint32_t k = 0; k < 8; ++k) {
      blocks[k] = base + offsets[8 * g + k];
      blockRowBytes[k] = rowBytes;
    }
    PartitionSadsOf8Blocks(source, sourceRowBytes, blocks, blockRowBytes, noSub8x8, arrays, j + 8 * g);
  }
}

void AccumulatePartitionSads(const int16_t sad4x4[16], uint32_t noSub8x8, uint16_t *const arrays[kNumPartitionArrays],
                             uint32_t j) {
  const uint16_t *s = reinterpret_cast<const uint16_t *>(sad4x4);
  uint16_t e[4];
  for (int b = 0; b < 4; ++b) {
    if (!noSub8x8) {
      for (int k = 0; k < 4; ++k) arrays[25 + 4 * b + k][j] = s[4 * b + k];
      arrays[9 + 2 * b][j] = static_cast<uint16_t>(s[4 * b] + s[4 * b + 1]);
      arrays[10 + 2 * b][j] = static_cast<uint16_t>(s[4 * b + 2] + s[4 * b + 3]);
      arrays[17 + 2 * b][j] = static_cast<uint16_t>(s[4 * b] + s[4 * b + 2]);
      arrays[18 + 2 * b][j] = static_cast<uint16_t>(s[4 * b + 1] + s[4 * b + 3]);
    }
    e[b] = static_cast<uint16_t>(s[4 * b] + s[4 * b + 1] + s[4 * b + 2] + s[4 * b + 3]);
    arrays[5 + b][j] = e[b];
  }
  arrays[1][j] = static_cast<uint16_t>(e[0] + e[1]);
  arrays[2][j] = static_cast<uint16_t>(e[2] + e[3]);
  arrays[3][j] = static_cast<uint16_t>(e[0] + e[2]);
  arrays[4][j] = static_cast<uint16_t>(e[1] + e[3]);
  arrays[0][j] = static_cast<uint16_t>(e[0] + e[1] + e[2] + e[3]);
}

void ComputeWindowSads(InterSearchParams *params, SliceMeSlot *slot) {
  const uint32_t list = params->list & 1;
  // Never more positions than the slot's table holds.
  uint32_t count = params->windowCount[list];
  if (count > slot->count) count = slot->count;
  const int32_t cx = 4 * params->centre[list][0], cy = 4 * params->centre[list][1];
  auto position = [&](uint32_t j) {
    return PackMv(static_cast<int16_t>(cx + slot->xOffsets[j]), static_cast<int16_t>(cy + slot->yOffsets[j]));
  };
  slot->sadsDone = 1;
  if (!BatchedSadsApply(params)) {
    slot->windowSub8x8Sums = params->noSub8x8 ? 0 : 1;
    for (uint32_t j = 0; j < count; ++j) MeasureMacroblockAt(params, position(j), slot->sadArrays, j);
    return;
  }
  slot->windowSub8x8Sums = NoSub8x8Sums(params) ? 0 : 1;
  // Window positions are whole samples: a block inside the picture is read
  // from the reference's own rows, which hold the same samples as its tiles;
  // only blocks reaching past the picture edges are fetched. Eight positions
  // at a time; the entries past the count (up to the padded count) repeat
  // the group's first position. The slot keeps the byte offsets of its
  // table's blocks for the row pitch of the last reference read in place.
  const HalfPelSource ref = HalfPelPlanes_TileSource(params->refPicture->pixels.halfPelPlanes);
  const int32_t maxX = static_cast<int32_t>(ref.mbw) * 16 - 16, maxY = static_cast<int32_t>(ref.mbh) * 16 - 16;
  const int32_t mbx = 16 * params->mbX, mby = 16 * params->mbY;
  // The whole window inside the picture (and its vectors inside 16 bits):
  // every block is read in place.
  const int32_t e = slot->extent;
  if (cx - e >= -32768 && cx + e <= 32767 && cy - e >= -32768 && cy + e <= 32767 && mbx + ((cx - e) >> 2) >= 0 &&
      mbx + ((cx + e) >> 2) <= maxX && mby + ((cy - e) >> 2) >= 0 && mby + ((cy + e) >> 2) <= maxY) {
    const intptr_t stride = ref.rowStep;
    const uint8_t *centreBlock = ref.firstRow + (mby + (cy >> 2)) * stride + mbx + (cx >> 2);
    if (slot->blockOffsetRowBytes != ref.rowStep || ref.rowStep == 0) {
      for (uint32_t j = 0; j < slot->count; ++j)
        slot->blockOffsets[j] = (slot->yOffsets[j] >> 2) * ref.rowStep + (slot->xOffsets[j] >> 2);
      slot->blockOffsetRowBytes = ref.rowStep;
    }
    SadsOfWindowOffsets(params, slot, count, centreBlock, ref.rowStep, slot->blockOffsets);
    return;
  }
  if (cx - e >= -32768 && cx + e <= 32767 && cy - e >= -32768 && cy + e <= 32767 && e <= 4 * kMaxWindowReach &&
      maxX >= 0 && maxY >= 0) {
    // A window reaching past the picture edges: its area is copied once,
    // every sample outside the picture that of the nearest edge sample, as
    // the tiles hold them, and every block is read from the copy.
    const int32_t reach = e >> 2, side = 16 + 2 * reach;
    const int32_t left = mbx + (cx >> 2) - reach, top = mby + (cy >> 2) - reach;
    const int32_t width = maxX + 16, height = maxY + 16;
    alignas(16) uint8_t area[kWindowAreaSide * kWindowAreaSide];
    for (int32_t y = 0; y < side; ++y) {
      const int32_t row = std::clamp(top + y, 0, height - 1);
      const uint8_t *samples = ref.firstRow + static_cast<intptr_t>(row) * ref.rowStep;
      uint8_t *out = area + y * kWindowAreaSide;
      // Columns left of, inside and right of the picture.
      const int32_t inFrom = std::clamp(-left, 0, side), inTo = std::clamp(width - left, inFrom, side);
      std::memset(out, samples[0], static_cast<size_t>(inFrom));
      std::memcpy(out + inFrom, samples + left + inFrom, static_cast<size_t>(inTo - inFrom));
      std::memset(out + inTo, samples[width - 1], static_cast<size_t>(side - inTo));
    }
    SadsOfWindowOffsets(params, slot, count, area + reach * kWindowAreaSide + reach, kWindowAreaSide,
                        slot->areaOffsets);
    return;
  }
  alignas(16) uint8_t fetched[8][256];
  for (uint32_t j0 = 0; j0 < count; j0 += 8) {
    const uint8_t *blocks[8];
    int32_t rowBytes[8];
    for (uint32_t k = 0; k < 8; ++k) {
      const PackedMv v = position(j0 + k < count ? j0 + k : j0);
      const int32_t vx = PackedMvX(v), vy = PackedMvY(v);
      const int32_t x = mbx + (vx >> 2), y = mby + (vy >> 2);
      if (((vx | vy) & 3) == 0 && x >= 0 && y >= 0 && x <= maxX && y <= maxY) {
        blocks[k] = ref.firstRow + static_cast<intptr_t>(y) * ref.rowStep + x;
        rowBytes[k] = ref.rowStep;
      } else {
        MotionCompOneBlock(params->refPicture, &v, params->mbX, params->mbY, 0, 0, kSize16x16, fetched[k]);
        blocks[k] = fetched[k];
        rowBytes[k] = 16;
      }
    }
    PartitionSadsOf8(params, blocks, rowBytes, slot->sadArrays, j0);
  }
}

void ComputeSquareSads(const InterSearchParams *params, uint16_t *const arrays[kNumPartitionArrays], PackedMv c,
                       uint32_t s, const SliceMeSlot *measured) {
  const int32_t step = static_cast<int32_t>(s);
  auto point = [&](uint32_t k) { return AddOffset(c, kSquarePointX[k] * step, kSquarePointY[k] * step); };
  if (!BatchedSadsApply(params)) {
    for (uint32_t k = 0; k < 8; ++k) MeasureMacroblockAt(params, point(k), arrays, k);
    return;
  }
  const uint32_t noSub8x8 = NoSub8x8Sums(params);
  // Per point, the square entry and point that measured its vector already
  // (with every sum wanted here), or -1.
  int32_t fromEntry[8], fromPoint[8];
  for (uint32_t k = 0; k < 8; ++k) fromEntry[k] = -1;
  const uint32_t entries = measured ? std::min(measured->subPelMemoCount, kSubPelMemoEntries) : 0;
  // Squares of one step share points only when their centres lie two steps
  // apart or closer in both components. Squares of other steps are not
  // looked at: the half-sample squares are centred on whole samples and the
  // quarter-sample ones on half samples, so their points do not meet.
  const int32_t cx = PackedMvX(c), cy = PackedMvY(c);
  for (uint32_t m = 0; m < entries; ++m) {
    const SubPelMemoEntry &e = measured->subPelMemo[m];
    if (e.step != s || (!noSub8x8 && !e.sub8x8Sums)) continue;
    const int32_t dx = cx - PackedMvX(e.centre), dy = cy - PackedMvY(e.centre);
    if (dx < -2 * step || dx > 2 * step || dy < -2 * step || dy > 2 * step) continue;
    for (uint32_t k = 0; k < 8; ++k) {
      // Point k relative to the other centre, in steps.
      const int32_t px = dx + kSquarePointX[k] * step, py = dy + kSquarePointY[k] * step;
      if (fromEntry[k] >= 0 || px % step || py % step) continue;
      const int32_t qx = px / step, qy = py / step;
      if (qx < -1 || qx > 1 || qy < -1 || qy > 1 || (qx == 0 && qy == 0)) continue;
      const int32_t raster = 3 * (qy + 1) + qx + 1;
      const int32_t i = raster < 4 ? raster : raster - 1;
      if (AddOffset(e.centre, kSquarePointX[i] * step, kSquarePointY[i] * step) != point(k)) continue;
      fromEntry[k] = static_cast<int32_t>(m);
      fromPoint[k] = i;
    }
  }
  alignas(16) uint8_t predictions[8][256];
  const uint8_t *blocks[8];
  int32_t rowBytes[8];
  int32_t predicted = -1;
  for (uint32_t k = 0; k < 8; ++k) {
    rowBytes[k] = 16;
    if (fromEntry[k] >= 0) continue;
    const PackedMv v = point(k);
    MotionCompOneBlock(params->refPicture, &v, params->mbX, params->mbY, 0, 0, kSize16x16, predictions[k]);
    blocks[k] = predictions[k];
    if (predicted < 0) predicted = static_cast<int32_t>(k);
  }
  if (predicted >= 0) {
    // The copied points are measured on a predicted block and then replaced.
    for (uint32_t k = 0; k < 8; ++k)
      if (fromEntry[k] >= 0) blocks[k] = predictions[predicted];
    PartitionSadsOf8(params, blocks, rowBytes, arrays, 0);
  }
  const int lastArray = noSub8x8 ? kPartitionArrayBase[4] : kNumPartitionArrays;
  for (uint32_t k = 0; k < 8; ++k) {
    if (fromEntry[k] < 0) continue;
    uint16_t *const *from = measured->subPelArrays[fromEntry[k]];
    for (int a = 0; a < lastArray; ++a) arrays[a][k] = from[a][fromPoint[k]];
  }
}

void EvaluateOffsetCandidates(const InterSearchParams *params, const uint16_t *sads, const int16_t *xOffsets,
                              const int16_t *yOffsets, const uint16_t *groupReach, PackedMv centre, uint32_t count,
                              PackedMv *best, uint32_t *bestCost, uint32_t *bestLength) {
  (void)groupReach;  // every position is priced
  const uint32_t list = params->list & 1;
  const PackedMv p = params->mvp[list];
  const int32_t refCode = params->numRefs[list];
  // MvCostBits of every position, its tables read in place.
  const uint32_t refBits = kRefIdxCodeBits[refCode & 127];
  const uint32_t lambda = params->lambdaInt;
  uint32_t cost = *bestCost;
  uint32_t length = bestLength ? *bestLength : 0;
  int64_t taken = -1;
  for (uint32_t j = 0; j < count; ++j) {
    const PackedMv v = AddOffset(centre, xOffsets[j], yOffsets[j]);
    const int32_t dx = ClampMvdComponent(PackedMvX(v) - PackedMvX(p));
    const int32_t dy = ClampMvdComponent(PackedMvY(v) - PackedMvY(p));
    const uint32_t bits = kSignedExpGolombBits[dx] + kSignedExpGolombBits[dy] + refBits;
    const uint32_t c = sads[j] + ((bits * lambda) >> 16);
    const uint32_t len = static_cast<uint32_t>(std::abs(dx) + std::abs(dy));
    if (c < cost || (bestLength && c == cost && len < length)) {
      cost = c;
      length = len;
      taken = j;
    }
  }
  PackedMv b = *best;
  if (taken >= 0) {
    b = AddOffset(centre, xOffsets[taken], yOffsets[taken]);
    *bestCost = cost;
    if (bestLength) *bestLength = length;
  }
  *best = PackMv(ClampMvComponent(PackedMvX(b)), ClampMvComponent(PackedMvY(b)));
}

uint32_t SearchPartitionWindow(InterSearchParams *params, SliceMeSlot *slot, PackedMv *mv) {
  const uint32_t list = params->list & 1;
  const uint32_t a = PartitionArray(params);
  const bool wantsSub8x8Sums = ReadsSub8x8Sums(params);
  PackedMv best = PackMv(static_cast<int16_t>(4 * params->centre[list][0]),
                         static_cast<int16_t>(4 * params->centre[list][1]));
  uint32_t bestCost = 0xFFFFFFFFu;
  uint32_t count = params->windowCount[list];
  if (count > slot->count) count = slot->count;
  if (count > 0) {
    uint32_t bestLength = 0xFFFFFFFFu;
    (SimdLevel == 1 ? EvaluateOffsetCandidates_SSE2 : EvaluateOffsetCandidates)(
        params, slot->sadArrays[a], slot->xOffsets, slot->yOffsets, slot->groupReach, best, count, &best, &bestCost,
        &bestLength);
  }
  if (params->integerOnly) {
    *mv = best;
    return bestCost;
  }
  const bool coarse = params->interDecision == kInterDecisionFastRdOptCoarse ||
                      params->interDecision == kInterDecisionFastRdOptCoarse8x8;
  const int32_t R = static_cast<int32_t>(params->rangeMaxQpel);
  uint32_t s = coarse ? 4 : 2;
  while (s > 0) {
    const PackedMv previous = best;
    const int32_t bx = PackedMvX(best), by = PackedMvY(best);
    const bool atRange = bx - 4 <= -R || by - 4 <= -R || bx + 4 >= R || by + 4 >= R;
    if (!(coarse && s == 4 && atRange)) {
      const uint16_t *sads = nullptr;
      uint32_t m = 0;
      while (m < slot->subPelMemoCount && !(slot->subPelMemo[m].centre == best && slot->subPelMemo[m].step == s)) ++m;
      if (m == slot->subPelMemoCount && m < kSubPelMemoEntries && slot->subPelBuffer) {
        ComputeSquareSads(params, slot->subPelArrays[m], best, s, slot);
        slot->subPelMemo[m] = SubPelMemoEntry{best, s, NoSub8x8Sums(params) ? 0u : 1u};
        slot->subPelMemoCount += 1;
      } else if (m < slot->subPelMemoCount && wantsSub8x8Sums && !slot->subPelMemo[m].sub8x8Sums) {
        // Measured first for a partition that left the smaller sums out.
        ComputeSquareSads(params, slot->subPelArrays[m], best, s, slot);
        slot->subPelMemo[m].sub8x8Sums = 1;
      }
      uint16_t alone[8];
      if (m < slot->subPelMemoCount) {
        sads = slot->subPelArrays[m][a];
      } else {
        // The memo is full: the eight SADs of this partition alone.
        const uint16_t size = static_cast<uint16_t>(params->width | params->height << 8);
        for (uint32_t k = 0; k < 8; ++k) {
          alignas(16) uint8_t prediction[256];
          const int32_t step = static_cast<int32_t>(s);
          const PackedMv pk = AddOffset(best, kSquarePointX[k] * step, kSquarePointY[k] * step);
          uint32_t sad = 0xFFFF;
          if (MotionCompOneBlock(params->refPicture, &pk, params->mbX, params->mbY, params->offsetX, params->offsetY,
                                 size, prediction) == kNoErr)
            sad = (SimdLevel == 1 ? SadPlusMvCost_SSE2 : SadPlusMvCost)(
                params->partSource, static_cast<int32_t>(params->rowBytes), prediction, nullptr, 0, size, 0);
          alone[k] = static_cast<uint16_t>(sad > 0xFFFF ? 0xFFFF : sad);
        }
        sads = alone;
      }
      int16_t xs[8], ys[8];
      for (int k = 0; k < 8; ++k) {
        xs[k] = static_cast<int16_t>(kSquarePointX[k] * static_cast<int32_t>(s));
        ys[k] = static_cast<int16_t>(kSquarePointY[k] * static_cast<int32_t>(s));
      }
      (SimdLevel == 1 ? EvaluateOffsetCandidates_SSE2 : EvaluateOffsetCandidates)(params, sads, xs, ys, nullptr, best, 8, &best,
                                                                                   &bestCost, nullptr);
    }
    if (!(s == 4 && best != previous)) s /= 2;
  }
  *mv = best;
  return bestCost;
}

uint32_t SearchPartitionInSlot(InterSearchParams *params, SliceMeSlot *slot, PackedMv *mv) {
  const MacroBlockCtx *mb = params->mbCtx;
  const uint8_t table = mb && mb->mbHeaderPtr ? mb->mbHeaderPtr->mb_type_table : 0xFF;
  const bool remember = table == kMBType_B || table == kMBType_B_Skip || params->shape == 3;
  const uint16_t size = static_cast<uint16_t>(params->width | params->height << 8);
  const PackedMv mvp = params->mvp[params->list & 1];
  if (remember) {
    for (uint32_t i = 0; i < slot->resultMemoCount; ++i) {
      const ResultMemoEntry &e = slot->resultMemo[i];
      if (e.partIndex == params->partIndex && e.size == size && e.mvp == mvp) {
        *mv = e.mv;
        return e.cost;
      }
    }
  }
  // A window measured first for a partition that left the sums of the
  // partitions smaller than 8x8 out is measured again for one that reads them.
  if (!slot->sadsDone || (ReadsSub8x8Sums(params) && !slot->windowSub8x8Sums))
    ComputeWindowSads(params, slot);
  const uint32_t cost = SearchPartitionWindow(params, slot, mv);
  if (remember && slot->resultMemoCount < kResultMemoEntries)
    slot->resultMemo[slot->resultMemoCount++] = ResultMemoEntry{params->partIndex, size, mvp, cost, *mv};
  return cost;
}
