// The decode-complexity model: per-macroblock statistics of a picture, the
// estimate of its decode time, and the restriction levels of the encoder.
#include <cmath>

#include "codec/core/decode_complexity.h"
#include "codec/core/os_services.h"
#include "codec/mb/mb_context.h"

namespace {

bool IsIntraSliceType(uint8_t sliceType) { return sliceType == 2 || sliceType == 4 || sliceType == 7 || sliceType == 9; }

// Looks at the low four bits only, one per 8x8 luma block, so the result of 0 to 4 always fits
// lumaCbpBitCount. Pattern 11 (binary 1011) gives 3.
uint32_t SetBits4(uint32_t v) { return (v & 1) + (v >> 1 & 1) + (v >> 2 & 1) + (v >> 3 & 1); }

// A template because the intra and inter groups share these field names without sharing a type
// here.
template <typename Group>
void CountBlockPattern(Group &g, const MbHeader &h, bool skipped) {
  // A skipped macroblock carries no residual, so it goes to the zero buckets whatever its header's
  // pattern fields hold.
  if (skipped) {
    g.lumaCbpBitCount[0]++;
    g.chromaCbp[0]++;
    return;
  }
  if (h.CodedBlockPatternLuma) {
    g.numCodedLuma++;
    g.lumaCbpBitCount[SetBits4(h.CodedBlockPatternLuma)]++;
  } else {
    g.lumaCbpBitCount[0]++;
  }
  if (h.CodedBlockPatternChroma) {
    g.numCodedChroma++;
    // The check keeps the index inside the three chroma buckets; a larger value still counts as
    // coded.
    if (h.CodedBlockPatternChroma <= 2) g.chromaCbp[h.CodedBlockPatternChroma]++;
  } else {
    g.chromaCbp[0]++;
  }
}

// Sums only the fields both groups have in common; DecodeComplexityInfo::Add merges the
// group-specific ones itself.
template <typename Group>
void AddGroup(Group &a, const Group &b) {
  a.bits += b.bits;
  a.numCodedLuma += b.numCodedLuma;
  a.numCodedChroma += b.numCodedChroma;
  for (int i = 0; i < 5; ++i) a.lumaCbpBitCount[i] += b.lumaCbpBitCount[i];
  for (int i = 0; i < 3; ++i) a.chromaCbp[i] += b.chromaCbp[i];
}

// Counter row of an inter macroblock: 0..3 for subPelClass, 4 for the skip
// row, -1 when its vectors are not counted.
int InterRow(const MbHeader &h, uint32_t direct8x8Inference) {
  const uint32_t i = h.mb_type;
  switch (h.mb_type_table) {
    case kMBType_P_Skip: return 4;
    // Indices 0, 1 and 2 are 16x16, 16x8 and 8x16 and serve directly as rows; 3 and 4 are the two
    // 8x8 types and share row 3.
    case kMBType_P_SP: return i <= 2 ? static_cast<int>(i) : (i <= 4 ? 3 : -1);
    case kMBType_B_Skip: return direct8x8Inference ? 3 : -1;
    case kMBType_B:
      if (i == 0) return direct8x8Inference ? 3 : -1;
      if (i <= 3) return 0;
      if (i <= 21) return (i & 1) ? 2 : 1;  // 16x8 at even indices, 8x16 at odd ones
      return i == 22 ? 3 : -1;
    default: return -1;
  }
}

// Cycles per counted vector, indexed like inter.subPelClass: partition row first, then sub-pel
// class. Ten vectors in row 1, class 2 add 21330 cycles.
constexpr uint32_t kSubPelWeight[4][4] = {
    {1625, 1921, 2242, 2242}, {1612, 1909, 2133, 2133}, {1760, 2084, 2328, 2328}, {2800, 3316, 3704, 3704}};

// The restriction levels: QP base (0 nominal, 1 current + 1) and step, then
// the weights and flags.
struct LevelRow {
  uint8_t fromCurrent;
  int8_t qpStep;
  uint8_t preferIntPel;
  float weightIntPel;
  uint8_t preferFastSubPel;
  float weightSubPelMediumHard;
  uint8_t forceNo8x8, forceIntPel, forceNoMediumAndHardSubPel;
};
// Indexed by restriction level. Levels 1 to 4 only raise QP, 5 to 8 return to the nominal QP and
// limit motion search instead, 9 to 12 combine both, and 13 to 15 force integer vectors. Only
// levels 4 and 15 build on the current QP.
constexpr LevelRow kLevels[16] = {
    {0, 0, 0, 1.0f, 0, 1.0f, 0, 0, 0},   {0, 1, 0, 1.0f, 0, 1.0f, 0, 0, 0},   {0, 2, 0, 1.0f, 0, 1.0f, 0, 0, 0},
    {0, 3, 0, 1.0f, 0, 1.0f, 0, 0, 0},   {1, 1, 0, 1.0f, 0, 1.0f, 0, 0, 0},   {0, 0, 0, 1.0f, 1, 1.02f, 0, 0, 0},
    {0, 0, 0, 1.0f, 1, 1.05f, 0, 0, 0},  {0, 0, 0, 1.0f, 1, 1.1f, 1, 0, 0},   {0, 0, 1, 0.95f, 1, 1.15f, 1, 0, 0},
    {0, 2, 0, 1.0f, 1, 1.02f, 0, 0, 0},  {0, 2, 0, 1.0f, 1, 1.05f, 0, 0, 0},  {0, 3, 0, 1.0f, 1, 1.1f, 1, 0, 0},
    {0, 3, 1, 0.95f, 1, 1.15f, 1, 0, 0}, {0, 3, 1, 1.0f, 1, 1.0f, 1, 1, 1},   {0, 4, 1, 1.0f, 1, 1.0f, 1, 1, 1},
    {1, 1, 1, 1.0f, 1, 1.0f, 1, 1, 1}};

}  // namespace

uint32_t EstimateMbDecodeCost(uint32_t) { return 0; }

void GetDecodeComplexityRestriction(uint32_t, uint32_t, uint8_t *level, int32_t *targetComplexity) {
  *level = 0;
  *targetComplexity = -1;
}

void PrintDecodeTimeHeader(uint32_t) {
  // The 100 matches the division by 100 cycles per microsecond in EstimateDecodeTimeInUsec; the
  // two must change together.
  DebugPrintf("Estimated decode time at %d MHz\n", 100);
  DebugPrintf("Frame #, est usecs, ");
  DebugPrintf(",    lumaQp, Frm_nBits, FrameType, Hdr_nBits");
  DebugPrintf("\n");
}

void DecodeComplexityInfo::Add(const DecodeComplexityInfo &o) {
  numLumaSamples += o.numLumaSamples;
  frameBits += o.frameBits;
  headerBits += o.headerBits;
  qpSum += o.qpSum;
  AddGroup(intra, o.intra);
  for (int i = 0; i < 4; ++i) intra.intra16x16Mode[i] += o.intra.intra16x16Mode[i];
  for (int i = 0; i < 3; ++i) intra.intra4x4ModeClass[i] += o.intra.intra4x4ModeClass[i];
  inter.numMbs += o.inter.numMbs;
  AddGroup(inter, o.inter);
  for (int s = 0; s < 4; ++s)
    for (int c = 0; c < 4; ++c) inter.subPelClass[s][c] += o.inter.subPelClass[s][c];
  for (int c = 0; c < 4; ++c) inter.skipSubPelClass[c] += o.inter.skipSubPelClass[c];
  inter.longVerticalMvSamples += o.inter.longVerticalMvSamples;
  // The vector range is widened, not summed, so the merged record spans both inputs.
  for (int k = 0; k < 2; ++k) {
    if (o.inter.minMv[k] < inter.minMv[k]) inter.minMv[k] = o.inter.minMv[k];
    if (o.inter.maxMv[k] > inter.maxMv[k]) inter.maxMv[k] = o.inter.maxMv[k];
  }
}

// An I_NxN macroblock adds up to sixteen mode counts, one per 4x4 position; any other intra
// macroblock adds exactly one to intra16x16Mode.
void DecodeComplexityInfo::accumulateComplexityForIntraMB(const MacroBlockCtx &mb) {
  const MbHeader &h = *mb.mbHeaderPtr;
  if (h.mb_type_table != kMBType_I || h.mb_type != kMBTypeIndex_I_NxN) {
    // Intra16x16PredMode of the I table's indices 1..24; I_PCM and SI count as vertical.
    const bool intra16x16 = h.mb_type_table == kMBType_I && h.mb_type >= 1 && h.mb_type <= 24;
    intra.intra16x16Mode[intra16x16 ? (h.mb_type - 1) % 4 : 0]++;
    return;
  }
  if (!mb.currMbInfo) return;
  // Modes for the 8x8 transform sit in entries 16 to 31, those for 4x4 blocks in entries 0 to 15.
  const uint8_t *modes = mb.currMbInfo->intraPredModes + (mb.currMbInfo->transform8x8 ? 16 : 0);
  for (int k = 0; k < 16; ++k) {
    const uint8_t m = modes[k];
    if (m <= 1)
      intra.intra4x4ModeClass[0]++;
    else if (m <= 4)
      intra.intra4x4ModeClass[1]++;
    else if (m <= 8)
      intra.intra4x4ModeClass[2]++;
  }
}

void DecodeComplexityInfo::accumulateComplexityForInterMB(const MacroBlockCtx &mb) {
  const MbPredInfo &p = *mb.mbPredInfoPtr;
  // At most four partitions are walked below; a macroblock with more adds nothing to the vector
  // statistics, though AccumulateMb still counts its bits and block pattern.
  if (p.numMbPart > 4) return;
  const int row = InterRow(*mb.mbHeaderPtr, p.direct_8x8_inference_flag);
  if (row < 0) return;
  // The vectors are those of the macroblock's stored motion: the prediction
  // record holds the vector differences while an encoder writes them, the
  // final vectors only once a decoder has decoded them. The stored entries
  // of an encoder carry no prediction mode; the prediction record's serves.
  const MbPartEntry *parts = mb.currMbInfo ? mb.currMbInfo->mbParts : nullptr;
  if (!parts) return;
  uint32_t *counters = row == 4 ? inter.skipSubPelClass : inter.subPelClass[row];
  const uint16_t layout = parts[0].u.map4x4ToPartIdx;
  // An unknown layout falls back to 16x16 so the table is never read past its end.
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  for (uint32_t k = 0; k < p.numMbPart; ++k) {
    const MbPartEntry &e = parts[k];
    const uint32_t area = static_cast<uint32_t>(rec.partSize[k][0]) * rec.partSize[k][1];
    const uint8_t mode = e.mbPartPredMode >= kPredMode_Pred_L0 && e.mbPartPredMode <= kPredMode_BiPred
                             ? e.mbPartPredMode
                             : p.interMbParts.uu[k].mbPartPredMode;
    const bool l0 = mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred;
    const bool l1 = mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred;
    for (int list = 0; list < 2; ++list) {
      // A bi-predicted partition passes for both lists, so it counts two vectors and may add its
      // area twice.
      if (!(list ? l1 : l0)) continue;
      const int16_t *mv = list ? e.mvL1 : e.mvL0;
      // The low two bits are the quarter-sample fraction, also for negative vectors: -5 gives 3,
      // as -5 is -2 * 4 + 3.
      counters[ClassifySubPelPosition(static_cast<uint8_t>(mv[0] & 3), static_cast<uint8_t>(mv[1] & 3))]++;
      // The shift rounds down, so the limits are not symmetric in quarter samples: 112 is the
      // first positive value counted (28 rows), -109 the first negative one (-28).
      const int32_t rows = mv[1] >> 2;
      if (rows >= 28 || rows <= -28) inter.longVerticalMvSamples += area;
      for (int c = 0; c < 2; ++c) {
        if (mv[c] < inter.minMv[c]) inter.minMv[c] = mv[c];
        if (mv[c] > inter.maxMv[c]) inter.maxMv[c] = mv[c];
      }
    }
  }
}

void DecodeComplexityInfo::AccumulateMb(const MacroBlockCtx &mb, uint32_t mbBits) {
  const MbHeader &h = *mb.mbHeaderPtr;
  const bool skipped = h.mb_type_table == kMBType_P_Skip || h.mb_type_table == kMBType_B_Skip;
  if (h.mb_type_table == kMBType_I || h.mb_type_table == kMBType_SI) {
    accumulateComplexityForIntraMB(mb);
    intra.bits += mbBits;
    CountBlockPattern(intra, h, false);
  } else {
    accumulateComplexityForInterMB(mb);
    inter.numMbs++;
    inter.bits += mbBits;
    CountBlockPattern(inter, h, skipped);
  }
  // 16 x 16 luma samples. qpSum stays a plain sum, so records can be merged and averaged later
  // over numLumaSamples / 256 macroblocks.
  numLumaSamples += 256;
  qpSum += h.QPY;
}

// Adds up weighted cycles of both groups plus a charge for frameBits, then converts them to
// microseconds at 100 MHz. The slice type selects the intra weights and the final scale; inter
// counts are included for either kind of picture.
uint32_t DecodeComplexityInfo::EstimateDecodeTimeInUsec(uint8_t sliceType) const {
  const bool intraPicture = IsIntraSliceType(sliceType);
  const IntraGroup &a = intra;
  // Macroblocks with at least one coded 8x8 luma block; each costs the same however many of its
  // blocks are coded.
  const uint32_t aCoded = a.lumaCbpBitCount[1] + a.lumaCbpBitCount[2] + a.lumaCbpBitCount[3] + a.lumaCbpBitCount[4];
  uint32_t intraCycles;
  // Widening the float keeps its rounding; a plain double 7.3 differs slightly and could shift
  // results.
  constexpr double kBitCycles = static_cast<double>(7.3f);
  if (intraPicture)
    intraCycles = a.chromaCbp[1] * 50 + a.chromaCbp[2] * 333 + (a.intra16x16Mode[0] + a.intra16x16Mode[1]) * 1870 +
                  a.intra16x16Mode[2] * 1818 + a.intra16x16Mode[3] * 2025 + aCoded * 523 +
                  static_cast<uint32_t>(static_cast<uint64_t>(a.bits * kBitCycles + 0.5));
  else
    intraCycles = a.chromaCbp[1] * 200 + a.chromaCbp[2] * 350 + (a.intra16x16Mode[0] + a.intra16x16Mode[1]) * 1800 +
                  a.intra16x16Mode[2] * 1830 + a.intra16x16Mode[3] * 2150 + aCoded * 500 + a.bits * 9;
  const InterGroup &b = inter;
  uint32_t interCycles = 0;
  for (int s = 0; s < 4; ++s)
    for (int c = 0; c < 4; ++c) interCycles += b.subPelClass[s][c] * kSubPelWeight[s][c];
  interCycles += b.skipSubPelClass[0] * 1300 + b.skipSubPelClass[1] * 1500 +
                 (b.skipSubPelClass[2] + b.skipSubPelClass[3]) * 1900 + b.chromaCbp[1] * 200 + b.chromaCbp[2] * 350 +
                 (b.lumaCbpBitCount[1] + b.lumaCbpBitCount[2] + b.lumaCbpBitCount[3] + b.lumaCbpBitCount[4]) * 700 +
                 b.bits * 10;
  // Widened before the addition so the sum of the two totals cannot wrap.
  const uint64_t s = static_cast<uint64_t>(intraCycles) + interCycles;
  uint64_t t;
  if (intraPicture) {
    const double v = static_cast<double>(s) * 8388608.0 + static_cast<double>(frameBits) * kBitCycles * 8388608.0;
    // Converting a double beyond the 64-bit range is undefined in C++, so the value saturates
    // first.
    t = v >= 18446744073709551615.0 ? ~0ull : static_cast<uint64_t>(v);
  } else {
    // 8808038 is about 1.05 * 2^23, which adds five percent to non-intra pictures: 1,000,000
    // cycles in total become 10500 microseconds.
    t = (s + 10ull * frameBits) * 8808038ull;
  }
  // Drops the 2^23 scale; the added 2^22 is one half, so the result rounds to nearest.
  return static_cast<uint32_t>((t / 100 + (1ull << 22)) >> 23);
}

// Loads the settings of a level, clamped to 15, and returns the QP to encode with. The QP is not
// stored, so the caller has to apply it.
int8_t DecodeComplexityOptions::Enable(uint8_t level, uint8_t currentQp) {
  if (level > 15) level = 15;
  // Reset has to come before the assignments below, which then hold whatever it leaves behind.
  // Level 0 still ends with enable and force16x16 set.
  if (level == 0) Reset();
  const LevelRow &r = kLevels[level];
  restrictionLevel = level;
  alpha = 0.0;
  preferIntPel = r.preferIntPel;
  weightIntPel = r.weightIntPel;
  preferFastSubPel = r.preferFastSubPel;
  weightSubPelMediumHard = r.weightSubPelMediumHard;
  forceNo8x8 = r.forceNo8x8;
  forceIntPel = r.forceIntPel;
  forceNoMediumAndHardSubPel = r.forceNoMediumAndHardSubPel;
  enable = 1;
  // Every picture under the restriction is held to 16x16 partitions, as the
  // encoder has always done.
  force16x16 = 1;
  // With a nominal QP of 26, level 3 gives 29. Level 4 with a current QP of 51 gives 52, which the
  // next line clamps to 51.
  const int8_t qp = static_cast<int8_t>((r.fromCurrent ? currentQp : nominalQp) + r.qpStep);
  return qp < 0 ? 0 : (qp > 51 ? 51 : qp);
}

bool DecodeComplexityOptions::GetNextRestrictionLevel(uint32_t estimatedUsec, uint32_t allowedUsec, uint8_t sliceType,
                                                       uint8_t *nextLevel) const {
  // An estimate equal to the allowance passes. On false *nextLevel is left unwritten. Otherwise
  // intra pictures go straight to level 4, which adds one to the current QP each time it is
  // applied, while others climb one level and stay at 15. Nothing changes here until the caller
  // passes the level to Enable.
  if (estimatedUsec <= allowedUsec) return false;
  *nextLevel = IsIntraSliceType(sliceType) ? 4 : (restrictionLevel >= 15 ? 15 : restrictionLevel + 1);
  return true;
}

void DecodeComplexityOptions::Print() const {
  DebugPrintf("DecodeComplexityOptions::Print() self 0x%p\n", static_cast<const void *>(this));
  DebugPrintf("\t enable: %d\n", enable);
  DebugPrintf("\t targetComplexity: %d\n", targetComplexity);
  DebugPrintf("\t restrictionLevel: %d\n", restrictionLevel);
  DebugPrintf("\t alpha: %f\n", alpha);
  DebugPrintf("\t preferIntPel: %d\n", preferIntPel);
  DebugPrintf("\t weightIntPel: %4.2f\n", static_cast<double>(weightIntPel));
  DebugPrintf("\t preferFastSubPel: %d\n", preferFastSubPel);
  DebugPrintf("\t weightSubPelMediumHard: %4.2f\n", static_cast<double>(weightSubPelMediumHard));
  DebugPrintf("\t forceNo8x8: %d\n", forceNo8x8);
  DebugPrintf("\t forceIntPel: %d\n", forceIntPel);
  DebugPrintf("\t force16x16: %d\n", force16x16);
  DebugPrintf("\t forceNoMediumAndHardSubPel: %d\n", forceNoMediumAndHardSubPel);
}
