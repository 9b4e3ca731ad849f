/*
 * Holds the motion, mode decision and motion candidates of each macroblock of a picture and
 * condenses them into frame figures: average cost, vector spread and percentages of macroblock
 * kinds. The arrays are in raster order, so index n stands for y * widthInMbs + x. FrameMotionInfo
 * allocates its arrays in Init, while FrameMbMotionCandidates may wait until EnsureRecords. The
 * cost figures hold reset values until one of the averaging methods runs over filled records.
 */
#include "codec/core/frame_motion_info.h"

#include <cmath>
#include <initializer_list>

#include "codec/core/memory.h"
#include "codec/core/status.h"

// Rounds up to whole macroblocks: 1080 samples give 1095 >> 4 = 68. The 64-bit sum keeps a size
// near the 32-bit limit from wrapping to a tiny count.
static uint32_t S_MbCount(uint32_t samples) { return static_cast<uint32_t>((static_cast<uint64_t>(samples) + 15) >> 4); }

// Overwrites the array pointers without freeing them, so a record that was in use needs Release
// first. The decision records get no values here; they mean nothing until MbDecisionInfo::Set or
// another writer fills them.
int FrameMotionInfo::Init(uint32_t widthInSamples, uint32_t heightInSamples) {
  widthInMbs = S_MbCount(widthInSamples);
  heightInMbs = S_MbCount(heightInSamples);
  uint64_t count = static_cast<uint64_t>(widthInMbs) * heightInMbs;
  numMbs = static_cast<uint32_t>(count);
  mbMotion = nullptr;
  mbDecision = nullptr;
  // The 64-bit product is checked before anything is allocated, and both pointers are already
  // null, so Release after this failure has nothing to free.
  if (count > (1u << 24)) return kMemFullErr;
  mbMotion = static_cast<MbMotionInfo *>(AlignedAlloc16(count * sizeof(MbMotionInfo)));
  mbDecision = static_cast<MbDecisionInfo *>(AlignedAlloc16(count * sizeof(MbDecisionInfo)));
  if (!mbMotion || !mbDecision) {
    Release();
    return kMemFullErr;
  }
  for (uint64_t n = 0; n < count; n++) {
    MbMotionInfo &m = mbMotion[n];
    m.refIdxL0 = m.refIdxL1 = kMotionRefIdxUnused;
    m.mvL0 = m.mvL1 = kMotionNoMv;
    m.predMode = 0;
    for (MbMotionCost &c : m.cost) {
      c.total = 0xFFFFFFFFu;
      c.sad = c.mvCost = 0xFFFF;
    }
  }
  mvSpread = 0;
  sceneMotionMbCount = 0;
  ResetCosts();
  return kNoErr;
}

void FrameMotionInfo::Release() {
  AlignedFree16(mbMotion);
  AlignedFree16(mbDecision);
  mbMotion = nullptr;
  mbDecision = nullptr;
}

void FrameMotionInfo::ResetCosts() {
  costSum = 0xFFFFFFFFu;
  costAverage = 0xFFFF;
  precompCostAverage = 0xFFFF;
}

// Leaves sad and the size and position of the partitions alone; a caller that relies on them has
// to write them itself.
void ResetRecord(MbMotionCandidates *record) {
  record->cost = kMotionCandidateCostNone;
  record->numPartitions = 0;
  for (PartitionCandidate &p : record->partitions) {
    p.cost = kMotionCandidateCostNone;
    p.refIdxL0 = p.refIdxL1 = kMotionRefIdxUnused;
  }
}

int FrameMbMotionCandidates::Init(uint32_t widthInSamples, uint32_t heightInSamples) {
  InitDeferred(widthInSamples, heightInSamples);
  const int status = EnsureRecords();
  // Zero dimensions make later loops over the macroblocks run no times instead of indexing a null
  // array.
  if (status != kNoErr) widthInMbs = heightInMbs = 0;
  return status;
}

int FrameMbMotionCandidates::InitDeferred(uint32_t widthInSamples, uint32_t heightInSamples) {
  records = nullptr;
  widthInMbs = S_MbCount(widthInSamples);
  heightInMbs = S_MbCount(heightInSamples);
  maxRefIdxL0 = maxRefIdxL1 = 0;
  analysed = 0;
  costSum = 0xFFFFFFFFu;
  costAverage = -1;
  return kNoErr;
}

// Must succeed before records are used after InitDeferred. Repeated calls are cheap and keep the
// existing contents.
int FrameMbMotionCandidates::EnsureRecords() {
  if (records) return kNoErr;
  const uint64_t count = static_cast<uint64_t>(widthInMbs) * heightInMbs;
  if (count > (1u << 24)) return kMemFullErr;
  records = static_cast<MbMotionCandidates *>(AlignedCalloc16(count * sizeof(MbMotionCandidates)));
  if (!records) return kMemFullErr;
  for (uint64_t n = 0; n < count; n++) ResetRecord(&records[n]);
  return kNoErr;
}

void FrameMbMotionCandidates::Reset() {
  // ResetRecord keeps the old sad values, and clearing this flag stops ComputeAverageCost from
  // averaging them.
  analysed = 0;
  costSum = 0xFFFFFFFFu;
  uint64_t count = static_cast<uint64_t>(widthInMbs) * heightInMbs;
  if (records)
    for (uint64_t n = 0; n < count; n++) ResetRecord(&records[n]);
}

void FrameMbMotionCandidates::Release() {
  AlignedFree16(records);
  records = nullptr;
}

const uint8_t kPartitionsPerShape[kNumShapes] = {1, 2, 2, 4, 8, 8, 16};
// The high byte is the height and the low byte the width: 0x0810 is 16 wide and 8 high, matching
// the second partition at y = 8 in SetShape. Partition count times area is 256 samples for every
// shape.
const uint16_t kShapeSize[kNumShapes] = {0x1010, 0x0810, 0x1008, 0x0808, 0x0408, 0x0804, 0x0404};

void MbDecisionInfo::Set(uint8_t t, uint8_t i, const RdCost &intra, const RdCost &inter) {
  intraCost = intra;
  interCost = inter;
  // With t = 0, i = 0 marks NxN and i = 25 sets neither intra size flag; t = 1 sets only isIntra.
  if (t == 0 || t == 1) {
    isIntra = 1;
    isIntra16x16 = t == 0 && i != 0 && i != 25;
    isIntraNxN = t == 0 && i == 0;
    isInter = hasSubMbPartitions = isSkipped = usesList0 = usesList1 = 0;
    return;
  }
  const bool p = t == 2 || t == 4, b = t == 3 || t == 5;
  isIntra = isIntra16x16 = isIntraNxN = 0;
  isInter = 1;
  isSkipped = t == 4 || t == 5;
  hasSubMbPartitions = (p && (i == 3 || i == 4)) || (b && i == 22);
  // For B types the exclusions pick the lists: i = 4 uses list 0 only, i = 6 list 1 only, and i =
  // 8 both.
  usesList0 = p || (b && i != 2 && i != 6 && i != 7);
  usesList1 = b && i != 1 && i != 4 && i != 5;
}

void FrameMotionInfo::GetMbMotion(uint32_t n, uint8_t refIdx[2], uint32_t mv[2], uint32_t cost[6],
                                  uint32_t *predMode) const {
  const MbMotionInfo &m = mbMotion[n];
  refIdx[0] = m.refIdxL0;
  refIdx[1] = m.refIdxL1;
  mv[0] = m.mvL0;
  mv[1] = m.mvL1;
  for (int k = 0; k < 3; ++k) {
    cost[2 * k] = m.cost[k].total;
    // The odd entries pack two values, sad in the low half and mvCost in the high half: 0x0123 and
    // 0x0045 become 0x00450123.
    cost[2 * k + 1] = m.cost[k].sad | static_cast<uint32_t>(m.cost[k].mvCost) << 16;
  }
  *predMode = m.predMode;
}

namespace {

// Fills out with the left, above, above-right and above-left records at distance d, null where
// unavailable. The address must lie in first up to but not including last. The x and y tests are
// needed as well: in a picture 10 wide, n = 20 is at x = 0, and n - 1 = 19 would be the far end of
// the row above.
void Neighbours(FrameMotionInfo *f, uint32_t n, int32_t first, int32_t last, uint32_t x, uint32_t y, uint32_t d,
                MbMotionInfo *out[4]) {
  const int64_t w = f->widthInMbs, at = n;
  auto pick = [&](bool inside, int64_t addr) -> MbMotionInfo * {
    return inside && addr >= first && addr < last ? &f->mbMotion[addr] : nullptr;
  };
  out[0] = pick(x >= d, at - d);
  out[1] = pick(y >= d, at - d * w);
  out[2] = pick(y >= d && x + d < w, at - d * w + d);
  out[3] = pick(x >= d && y >= d, at - d * w - d);
}

// Over the records of f and, when given, of `other` together.
uint32_t Percent(const FrameMotionInfo *f, uint8_t MbDecisionInfo::*flag, const FrameMotionInfo *other = nullptr) {
  uint32_t numMbs = 0, count = 0;
  for (const FrameMotionInfo *r : {f, other}) {
    if (!r || !r->mbDecision) continue;
    numMbs += r->numMbs;
    for (uint32_t n = 0; n < r->numMbs; ++n) count += r->mbDecision[n].*flag ? 1 : 0;
  }
  if (!numMbs) return 0;
  // Rounds to nearest: 3 of 8 give (4 + 300) / 8 = 38.
  return static_cast<uint32_t>((numMbs / 2 + 100ull * count) / numMbs);
}

}  // namespace

void FrameMotionInfo::GetNeighbourMbMotionInfos(uint32_t n, int32_t first, int32_t last, uint32_t x, uint32_t y,
                                                MbMotionInfo *out[4]) {
  Neighbours(this, n, first, last, x, y, 1, out);
}

void FrameMotionInfo::GetNeighbourMbMotionInfosAtDistance2(uint32_t n, int32_t first, int32_t last, uint32_t x,
                                                           uint32_t y, MbMotionInfo *out[4]) {
  Neighbours(this, n, first, last, x, y, 2, out);
}

uint32_t FrameMotionInfo::GetPercentSkippedMbs(const FrameMotionInfo *otherField) const {
  return Percent(this, &MbDecisionInfo::isSkipped, otherField);
}
uint32_t FrameMotionInfo::GetPercentIntraMbs(const FrameMotionInfo *otherField) const {
  return Percent(this, &MbDecisionInfo::isIntra, otherField);
}
uint32_t FrameMotionInfo::GetPercentList0Mbs() const { return Percent(this, &MbDecisionInfo::usesList0); }
uint32_t FrameMotionInfo::GetPercentList1Mbs() const { return Percent(this, &MbDecisionInfo::usesList1); }

uint32_t FrameMotionInfo::GetMbClass(uint32_t n) const {
  const MbDecisionInfo &d = mbDecision[n];
  // Skipped is tested first because a skipped macroblock also has isInter set.
  return d.isSkipped ? 3 : (d.isInter ? 2 : (d.isIntra ? 1 : 0));
}

void FrameMotionInfo::ComputeAverageCostSubsampled(uint8_t everyMb) {
  // A step of 2 in both directions samples about a quarter of the macroblocks.
  const uint32_t s = everyMb ? 1 : 2;
  uint32_t sum = 0, count = 0;
  for (uint32_t y = 0; y < heightInMbs; y += s)
    for (uint32_t x = 0; x < widthInMbs; x += s) {
      const MbMotionInfo &m = mbMotion[y * widthInMbs + x];
      // Only the codes 4..6 name a cost entry.
      if (m.predMode < 4 || m.predMode > 6) continue;
      sum += m.cost[m.predMode - 4].sad;
      count++;
    }
  costSum = sum;
  costAverage = static_cast<uint16_t>(count ? (count / 2 + sum) / count : 0);
}

void FrameMotionInfo::ComputeAverageCost() { ComputeAverageCostSubsampled(1); }

// The spread is the square root of the horizontal plus the vertical variance of the list 0
// vectors. Every macroblock counts, whatever its predMode.
void FrameMotionInfo::ComputeMvSpread() {
  if (!numMbs) {
    mvSpread = 0;
    return;
  }
  int32_t sx = 0, sy = 0, sxx = 0, syy = 0;
  for (uint32_t n = 0; n < numMbs; ++n) {
    // The low half is the horizontal component and the high half the vertical; the 16-bit cast
    // restores the sign, so 0xFFFC reads as -4.
    const int32_t x = static_cast<int16_t>(mbMotion[n].mvL0 & 0xFFFF), y = static_cast<int16_t>(mbMotion[n].mvL0 >> 16);
    // The sums wrap in 32 bits, as they always have.
    sx = static_cast<int32_t>(static_cast<uint32_t>(sx) + static_cast<uint32_t>(x));
    sy = static_cast<int32_t>(static_cast<uint32_t>(sy) + static_cast<uint32_t>(y));
    sxx = static_cast<int32_t>(static_cast<uint32_t>(sxx) + static_cast<uint32_t>(x * x));
    syy = static_cast<int32_t>(static_cast<uint32_t>(syy) + static_cast<uint32_t>(y * y));
  }
  // The count is signed so that negative sums divide as negative numbers.
  const int32_t count = static_cast<int32_t>(numMbs);
  const int32_t meanX = (count / 2 + sx) / count, meanY = (count / 2 + sy) / count;
  const double v = static_cast<double>(syy) / count - static_cast<double>(meanY) * meanY -
                   static_cast<double>(meanX) * meanX + static_cast<double>(sxx) / count;
  // The means are rounded, so v can drop below zero: x values 1 and 2 have mean 2, and 5 / 2 - 4 =
  // -1.5. The clamp keeps the root defined.
  const float root = static_cast<float>(std::sqrt(v > 0 ? v : 0.0));
  mvSpread = static_cast<int32_t>(root);
}

void FrameMbMotionCandidates::ComputeAverageCost() {
  // Without an analysis or records the previous figures stay as they are.
  if (!analysed || !records) return;
  const uint32_t n = widthInMbs * heightInMbs;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum += records[k].sad;
  costSum = sum;
  costAverage = n ? static_cast<int32_t>((static_cast<int64_t>(sum) + n / 2) / n) : 0;
}

void SetShape(uint32_t shape, MbMotionCandidates *record) {
  ResetRecord(record);
  // An unknown shape leaves a reset record with no partitions.
  if (shape >= static_cast<uint32_t>(kNumShapes)) return;
  record->numPartitions = kPartitionsPerShape[shape];
  for (uint32_t p = 0; p < record->numPartitions; ++p) record->partitions[p].size = kShapeSize[shape];
  static const uint8_t kPos[4][4][2] = {{{0, 0}}, {{0, 0}, {0, 8}}, {{0, 0}, {8, 0}}, {{0, 0}, {8, 0}, {0, 8}, {8, 8}}};
  // Shapes 4 and above get only a count and sizes here; their x and y are not written.
  if (shape < 4)
    for (uint32_t p = 0; p < record->numPartitions; ++p) {
      record->partitions[p].x = kPos[shape][p][0];
      record->partitions[p].y = kPos[shape][p][1];
    }
}

// With countedOnly, destination partitions beyond numPartitions keep their old contents, so
// readers must stop at that count.
void CopyRecord(bool countedOnly, const MbMotionCandidates *source, MbMotionCandidates *destination) {
  if (!countedOnly) {
    *destination = *source;
    return;
  }
  destination->cost = source->cost;
  destination->sad = source->sad;
  destination->numPartitions = source->numPartitions;
  const uint32_t n = source->numPartitions < 16 ? source->numPartitions : 16;
  for (uint32_t p = 0; p < n; ++p) destination->partitions[p] = source->partitions[p];
}

// The caller's array is read in raster order and needs an entry for each macroblock.
void FrameMotionInfo::DebugDumpSad(const int32_t *sads, int32_t analysed, std::FILE *out) const {
  if (out == nullptr || sads == nullptr) return;
  std::fprintf(out, "{FrameMotionInfo::DebugDumpSad} Sad Array %dx%d, analyzed=%d\n", int(widthInMbs),
               int(heightInMbs), int(analysed));
  for (uint32_t y = 0; y < heightInMbs; ++y) {
    for (uint32_t x = 0; x < widthInMbs; ++x) {
      std::fprintf(out, " %5d", int(sads[y * widthInMbs + x]));
      // Breaks after five values, but not at the row end, where the outer loop adds its own: a
      // width of 10 breaks here only after x = 4.
      if (x % 5 == 4 && x + 1 < widthInMbs) std::fputc('\n', out);
    }
    std::fputc('\n', out);
  }
}
