// The motion-search object of the coarse search types: sub-macroblocks and
// the candidate's motion.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/motion_search.h"
#include "codec/motion/motion_search_internal.h"
#include "codec/motion/search_kernels.h"

namespace {

// The cost of a block that could not be measured. Sums that may include it are formed in 64 bits,
// because in 32 bits two of them would wrap.
constexpr uint32_t kCostNone = 0xFFFFFFFFu;

// First slot and sub-partition count of the sub-shape codes 3..6.
constexpr int kSubSlotOfCode[7] = {0, 0, 0, 0, 4, 6, 8};
// Code 3 is the whole 8x8 block in slot 0, code 4 is two 8x4 parts in slots 4 and 5, code 5 two
// 4x8 parts in slots 6 and 7, and code 6 four 4x4 parts in slots 8 to 11.
constexpr int kSubPartsOfCode[7] = {0, 0, 0, 1, 2, 2, 4};

// Shapes of the mb_type tables (direct and the 8x8 types aside).
constexpr int8_t kShapeOfPMbType[5] = {0, 1, 2, 3, 3};
// Even types from 4 to 21 are 16x8 and odd ones 8x16. Type 0 and unknown types give -1, on which
// SetMbCandidateMotion gives up with kCostNone.
int ShapeOfBMbType(uint32_t index) {
  if (index >= 1 && index <= 3) return 0;
  if (index >= 4 && index <= 21) return index % 2 == 0 ? 1 : 2;
  if (index == kMBTypeIndex_B_8x8) return 3;
  return -1;
}

PackedMv Add(PackedMv a, int32_t dx, int32_t dy) {
  return PackMv(static_cast<int16_t>(PackedMvX(a) + dx), static_cast<int16_t>(PackedMvY(a) + dy));
}

int16_t Clamp2048(int32_t v) { return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); }

}  // namespace

// Returns 0 for direct, 1 or 2 for one list and 3 for both. With c0 = 100 and c1 = 90, list 1
// leads; cB = 67 wins since 268 < 270, while 68 gives 272 and loses. Direct wins a tie, so 0 also
// comes out when all four costs are kCostNone.
uint8_t ChooseBSubMb(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t direct) {
  // The products in 64 bits, so that large costs compare as they are.
  uint8_t choice = 1;
  uint32_t best = c0;
  if (c0 > c1) choice = 2, best = c1;
  if (4 * static_cast<uint64_t>(cB) < 3 * static_cast<uint64_t>(best)) choice = 3, best = cB;
  return direct <= best ? 0 : choice;
}

// Writes one SAD per 4x4 block, grouped by quadrant: block 1 of quadrant 3 lies at x = 12, y = 8
// and goes to out[13]. Entries of a quadrant whose flag is 0 are left untouched. A block sums to
// at most 16 * 255 = 4080, which fits 16 bits.
void Sad4x4Blocks16x16(const uint8_t *source, const uint8_t *prediction, const uint8_t *quadrantFlags,
                       uint16_t out[16]) {
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    if (quadrantFlags && !quadrantFlags[quadrant]) continue;
    for (int k = 0; k < 4; ++k) {
      const int x = 8 * (quadrant & 1) + 4 * (k & 1), y = 8 * (quadrant >> 1) + 4 * (k >> 1);
      uint32_t sad = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int d = source[16 * (y + r) + x + c] - prediction[16 * (y + r) + x + c];
          sad += static_cast<uint32_t>(d < 0 ? -d : d);
        }
      out[4 * quadrant + k] = static_cast<uint16_t>(sad);
    }
  }
}

// Predicts the whole macroblock with one vector first. On false, out has not been written and must
// not be read.
bool Sad4x4Blocks16x16(Frame *reference, PackedMv mv, int32_t mbX, int32_t mbY, const uint8_t *source,
                       const uint8_t *quadrantFlags, uint16_t out[16]) {
  alignas(16) uint8_t prediction[256];
  if (!reference || MotionCompOneBlock(reference, &mv, mbX, mbY, 0, 0, 0x1010, prediction) != kNoErr) return false;
  Sad4x4Blocks16x16(source, prediction, quadrantFlags, out);
  return true;
}

// The three update methods share their rules: s is in the quadrant order of Sad4x4Blocks16x16,
// m[k] is the vector cost of quadrant k, and first to last is inclusive. The strict comparison
// keeps the earlier vector on a tie.
void MotionSearch::SubMbUpdate4x4(uint32_t l, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                                  uint32_t last) {
  for (uint32_t k = first; k <= last; ++k)
    for (int j = 0; j < 4; ++j) {
      const uint32_t c = s[4 * k + j] + m[k];
      if (c < subCost[k][l][8 + j]) subCost[k][l][8 + j] = c, subMv[k][l][8 + j] = v;
    }
}

void MotionSearch::SubMbUpdate8x4(uint32_t l, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                                  uint32_t last) {
  for (uint32_t k = first; k <= last; ++k) {
    // Blocks 0 and 1 of a quadrant form its upper 8x4 half, 2 and 3 the lower. The vector cost is
    // charged to each half, as each would carry its own vector.
    const uint32_t top = static_cast<uint32_t>(s[4 * k]) + s[4 * k + 1] + m[k];
    const uint32_t bottom = static_cast<uint32_t>(s[4 * k + 2]) + s[4 * k + 3] + m[k];
    if (top < subCost[k][l][4]) subCost[k][l][4] = top, subMv[k][l][4] = v;
    if (bottom < subCost[k][l][5]) subCost[k][l][5] = bottom, subMv[k][l][5] = v;
  }
}

void MotionSearch::SubMbUpdate4x8(uint32_t l, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                                  uint32_t last) {
  for (uint32_t k = first; k <= last; ++k) {
    // The left 4x8 half is made of blocks 0 and 2, the right one of blocks 1 and 3.
    const uint32_t left = static_cast<uint32_t>(s[4 * k]) + s[4 * k + 2] + m[k];
    const uint32_t right = static_cast<uint32_t>(s[4 * k + 1]) + s[4 * k + 3] + m[k];
    if (left < subCost[k][l][6]) subCost[k][l][6] = left, subMv[k][l][6] = v;
    if (right < subCost[k][l][7]) subCost[k][l][7] = right, subMv[k][l][7] = v;
  }
}

// Tries the points around the 8x8 vector of each quadrant, which must already be in subMv slot 0.
// One compensation of the macroblock gives the SADs of all four quadrants, so every vector tried
// competes for every sub-partition.
void MotionSearch::_FindSubMbMvsWithOneRef_IntPel(const uint32_t *points, uint32_t count, Frame *reference,
                                                  uint32_t l) {
  PackedMv searched[4];
  uint32_t numSearched = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const PackedMv c = subMv[k][l][0];
    bool near = false;
    // A centre within 8 units of a searched one in both directions is skipped, because its
    // quadrant already took part in that search. After (20, 4), the centre (28, -4) is skipped and
    // (29, 4) is searched.
    for (uint32_t i = 0; i < numSearched && !near; ++i)
      near = std::abs(PackedMvX(c) - PackedMvX(searched[i])) <= 8 && std::abs(PackedMvY(c) - PackedMvY(searched[i])) <= 8;
    if (near) continue;
    searched[numSearched++] = c;
    for (uint32_t i = 0; i < count; ++i) {
      const PackedMv v = Add(c, PackedMvX(points[i]), PackedMvY(points[i]));
      uint16_t s[16];
      if (!Sad4x4Blocks16x16(reference, v, mbX, mbY, source, nullptr, s)) continue;
      uint32_t m[4];
      // The cost is taken against the quadrant's own 8x8 result, which stands in for the real
      // predictor; that one is known only when the partitions are stored in order.
      for (int j = 0; j < 4; ++j) m[j] = MotionSearchMvCost(lambda16, v, resultMv[l][8 + j]);
      SubMbUpdate4x4(l, v, s, m, 0, 3);
      SubMbUpdate8x4(l, v, s, m, 0, 3);
      SubMbUpdate4x8(l, v, s, m, 0, 3);
    }
  }
}

// Refines the split chosen for quadrant k in steps of 2 and then 1. Codes outside 4 to 6 have no
// split to refine and return at once.
void MotionSearch::_FindSubMbMvsWithOneRef_SubPel(Frame *reference, uint32_t l, uint32_t k) {
  const uint8_t code = _mbShapeSubMb[k];
  if (code < 4 || code > 6) return;
  const int first = kSubSlotOfCode[code], n = kSubPartsOfCode[code];
  for (int32_t level = 2; level >= 1; --level) {
    for (int i = 0; i < n; ++i) {
      // The centre is copied, so the eight points stay around it even while the updates below
      // replace the stored vector.
      const PackedMv c = subMv[k][l][first + i];
      // A step is tried only from a vector on the next coarser grid. (6, 0) is skipped at level 2,
      // as 6 % 4 is not 0, and refined at level 1. This also skips a part that an earlier part's
      // search has already moved to a finer position.
      if (PackedMvX(c) % (2 * level) || PackedMvY(c) % (2 * level)) continue;
      for (int p = 0; p < 8; ++p) {
        const PackedMv v = Add(c, kSquarePointX[p] * level, kSquarePointY[p] * level);
        uint16_t s[16];
        if (!Sad4x4Blocks16x16(reference, v, mbX, mbY, source, nullptr, s)) continue;
        uint32_t m[4] = {0, 0, 0, 0};
        // The other quadrants keep a cost of 0, which is harmless because the updates below are
        // limited to quadrant k.
        m[k] = MotionSearchMvCost(lambda16, v, resultMv[l][8 + k]);
        if (code == 4) SubMbUpdate8x4(l, v, s, m, k, k);
        if (code == 5) SubMbUpdate4x8(l, v, s, m, k, k);
        if (code == 6) SubMbUpdate4x4(l, v, s, m, k, k);
      }
    }
  }
}

// Splits the 8x8 blocks of macroblocks other than B, using list 0. Whole-block vectors and costs
// must be in slot 0 beforehand. SearchBSubMb clears subMbType for these macroblocks, so it must
// not run between this and SetMbCandidateMotion.
void MotionSearch::FindSubMbMvs(MacroBlockCtx *mb) {
  const uint8_t t = mb->mbHeaderPtr ? mb->mbHeaderPtr->mb_type_table : 0xFF;
  if (t == kMBType_B || t == kMBType_B_Skip) return;
  Frame *ref = MotionSearchReference(mb, 0);
  for (int k = 0; k < 4; ++k)
    for (int s = 4; s < 12; ++s) subCost[k][0][s] = kCostNone;
  const SearchPointList &P = pointLists[useFullRangeList ? 3 : 2];
  if (P.points) _FindSubMbMvsWithOneRef_IntPel(P.points, P.count, ref, 0);
  uint32_t parts = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // The sums are 64 bits wide so that unmeasured parts stay expensive. A split must be strictly
    // cheaper: against 100 for the whole block, 48 + 51 selects 8x4, and a 4x8 sum of 99 does not
    // replace it.
    uint64_t best = subCost[k][0][0];
    uint8_t code = 3;
    for (uint8_t c = 4; c <= 6; ++c) {
      uint64_t sum = 0;
      for (int i = 0; i < kSubPartsOfCode[c]; ++i) sum += subCost[k][0][kSubSlotOfCode[c] + i];
      if (sum < best) best = sum, code = c;
    }
    if (code == 3) {
      subMv[k][0][0] = resultMv[0][8 + k];
      subCost[k][0][0] = resultCost[0][8 + k];
      subMbType[k] = 0;
      _mbShapeSubMb[k] = 3;
    } else {
      subMbType[k] = static_cast<uint8_t>(code - 3);
      _mbShapeSubMb[k] = code;
      _FindSubMbMvsWithOneRef_SubPel(ref, 0, k);
      // Parts that all end with the same vector describe the motion of an unsplit block, so the
      // type and shape return to 8x8.
      bool same = true;
      for (int i = 1; i < kSubPartsOfCode[code]; ++i)
        same = same && subMv[k][0][kSubSlotOfCode[code] + i] == subMv[k][0][kSubSlotOfCode[code]];
      if (same) {
        subMbType[k] = 0;
        _mbShapeSubMb[k] = 3;
      }
    }
    // Lists the partitions in coding order so that a partition number can be turned into quadrant
    // and part. With shape codes 3, 4, 3, 6 there are 8 partitions, and number 2 is part 1 of
    // quadrant 1.
    for (int i = 0; i < kSubPartsOfCode[_mbShapeSubMb[k]] && parts < 16; ++i) {
      partSubMb[parts] = static_cast<uint8_t>(k);
      partSubIdx[parts++] = static_cast<uint8_t>(i);
    }
  }
}

// Compares the direct prediction of each 8x8 block with its searched list 0, list 1 and averaged
// costs, and keeps the choice in subMbType. The 8x8 result slots must be filled before.
void MotionSearch::SearchBSubMb(MacroBlockCtx *mb) {
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const uint8_t t = h ? h->mb_type_table : 0xFF;
  if (t != kMBType_B && t != kMBType_B_Skip) {
    std::memset(subMbType, 0, sizeof(subMbType));
    return;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    // Sub type 0 is direct in a B macroblock; it is set here so that the partition data describes
    // a direct block while it is measured.
    h->sub_mb_type[k] = 0;
    uint32_t d = kCostNone;
    if (SetSubMbPredInfo(pi->direct_8x8_inference_flag, kMBType_B, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart,
                         pi, k, k) == kNoErr) {
      uint32_t first = 0;
      // Partitions are numbered through the macroblock, so the blocks before k are counted: with
      // four parts each, block 2 starts at partition 8.
      for (uint32_t j = 0; j < k; ++j) first += h->numSubMbPart[j];
      const uint32_t n = h->numSubMbPart[k];
      if (MbPartEntry *store = mb->currMbInfo ? mb->currMbInfo->mbParts : nullptr)
        ClearInterMbParts(reinterpret_cast<InterMbParts *>(store), first, first + n);
      // The distortion of the direct prediction over the whole 8x8 block,
      // partition by partition.
      d = 0;
      uint32_t mode = 0;
      for (uint32_t i = 0; i < n && d != kCostNone; ++i) {
        int16_t v[4];
        if (MoVecDecoSetDirectMvs(mb, first + i, v) != 0) {
          d = kCostNone;
          break;
        }
        const MbPartEntry &e = pi->interMbParts.uu[first + i];
        mode = e.mbPartPredMode;
        // A direct block is either one 8x8 part or four 4x4 parts, depending on the count
        // SetSubMbPredInfo produced.
        const uint16_t size = n == 1 ? 0x0808 : 0x0404;
        const int32_t x = 8 * static_cast<int32_t>(k & 1) + (n == 1 ? 0 : 4 * static_cast<int32_t>(i & 1));
        const int32_t y = 8 * static_cast<int32_t>(k >> 1) + (n == 1 ? 0 : 4 * static_cast<int32_t>(i >> 1));
        const PackedMv mv[2] = {PackMv(v[0], v[1]), PackMv(v[2], v[3])};
        alignas(16) uint8_t pred[2][256], average[256];
        bool formed = true;
        for (uint32_t l = 0; l < 2 && formed; ++l) {
          if (!(mode == kPredMode_BiPred || mode == kPredMode_Pred_L0 + l)) continue;
          Frame *const *refs = l ? mb->refPicList1 : mb->refPicList0;
          const uint32_t r = l ? e.refIdxL1 : e.refIdxL0;
          const uint32_t count = l ? mb->numRefIdxL1 : mb->numRefIdxL0;
          // Direct motion can name any reference, so the index is checked against the list before
          // use. A failure makes direct unavailable for the whole block, not just for this part.
          formed = refs && r < count && refs[r] &&
                   MotionCompOneBlock(refs[r], &mv[l], mbX, mbY, x, y, size, pred[l]) == kNoErr;
        }
        if (!formed || mode < kPredMode_Pred_L0 || mode > kPredMode_BiPred ||
            !PartitionStaysInSubPicture(subPicture, mb, first + i, mv, mode)) {
          d = kCostNone;
          break;
        }
        const uint8_t *p = pred[mode == kPredMode_Pred_L1 ? 1 : 0];
        if (mode == kPredMode_BiPred) {
          AverageBlock(average, pred[0], pred[1], size);
          p = average;
        }
        // The null table and zero arguments leave pure distortion, since direct motion sends no
        // vector.
        d += (SimdLevel == 1 ? SadPlusMvCost_SSE2 : SadPlusMvCost)(
            srcMbInPicture + static_cast<intptr_t>(y) * srcRowBytes + x, static_cast<int32_t>(srcRowBytes), p, nullptr,
            0, size, 0);
      }
      const uint8_t choice = ChooseBSubMb(resultCost[0][8 + k], resultCost[1][8 + k], biCost[8 + k], d);
      // The direct cost replaces the searched one under the derived mode, because
      // SetMbCandidateMotion looks costs up by the final mode of the partition.
      if (choice == 0) {
        if (mode == kPredMode_Pred_L0) resultCost[0][8 + k] = d;
        if (mode == kPredMode_Pred_L1) resultCost[1][8 + k] = d;
        if (mode == kPredMode_BiPred) biCost[8 + k] = d;
      }
      subMbType[k] = choice;
    }
  }
}

// Writes the candidate's partition data, vectors and vector differences into the macroblock and
// returns its summed cost. The searches must have finished. kCostNone means the candidate cannot
// be used, and the macroblock may then be partly filled.
uint32_t MotionSearch::SetMbCandidateMotion(MacroBlockCtx *mb, uint32_t costs[16]) {
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const bool isP = h->mb_type_table == kMBType_P_SP || h->mb_type_table == kMBType_P_Skip;
  const bool isB = h->mb_type_table == kMBType_B || h->mb_type_table == kMBType_B_Skip;
  const bool is8x8 = (isP && (h->mb_type == 3 || h->mb_type == 4)) || (isB && h->mb_type == kMBTypeIndex_B_8x8);
  for (int i = 0; i < 16; ++i) costs[i] = kCostNone;
  int shape;
  if (isP)
    shape = h->mb_type < 5 ? kShapeOfPMbType[h->mb_type] : -1;
  else
    shape = isB ? ShapeOfBMbType(h->mb_type) : -1;
  if (shape < 0) return kCostNone;
  if (is8x8) {
    // B sub-macroblock choices 0..3 are the B sub_mb_types direct, L0, L1
    // and Bi of an 8x8 block.
    for (int k = 0; k < 4; ++k) h->sub_mb_type[k] = subMbType[k];
    pi->interMbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
    if (SetSubMbPredInfo(pi->direct_8x8_inference_flag, isP ? kMBType_P_SP : kMBType_B, h->sub_mb_type,
                         h->subMbPredMode, h->numSubMbPart, pi, 0, 3) != kNoErr)
      return kCostNone;
  } else if (SetPredInfo(pi->direct_8x8_inference_flag, pi->chroma_format_idc, h, pi) != kNoErr) {
    return kCostNone;
  }
  if (mb->currMbInfo && mb->currMbInfo->mbParts)
    mb->currMbInfo->mbParts[0].u.map4x4ToPartIdx = pi->interMbParts.uu[0].u.map4x4ToPartIdx;
  const uint32_t n = pi->numMbPart < 16 ? pi->numMbPart : 16;
  // More than four partitions means that at least one 8x8 block is split, so P vectors and costs
  // come from the sub-partition slots.
  const bool subPartitions = n > 4;
  uint64_t total = 0;
  // In B 8x8 blocks the partition p of block k is slot 8 + k.
  uint32_t partOfBlock[16] = {};
  if (is8x8) {
    uint32_t q = 0;
    // With part counts 1, 2, 1, 4 the table becomes 0, 1, 1, 2, 3, 3, 3, 3.
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t i = 0; i < h->numSubMbPart[k] && q < 16; ++i) partOfBlock[q++] = k;
  }
  for (uint32_t i = 0; i < n; ++i) {
    MbPartEntry &e = pi->interMbParts.uu[i];
    const uint32_t mode = e.mbPartPredMode;
    const int slot = kShapeResultOffset[shape] + static_cast<int>(is8x8 ? partOfBlock[i] : i);
    const bool needL0 = mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred;
    const bool needL1 = mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred;
    // Checks the lists this partition needs before its motion is written. Split blocks and direct
    // ones are not covered by the usable flags of the slot.
    if (!subPartitions && mode != kPredMode_Direct &&
        ((needL0 && !usable[0][slot]) || (isB && needL1 && !usable[1][slot]))) {
      for (uint32_t j = i; j < n; ++j) costs[j] = kCostNone;
      return kCostNone;
    }
    int16_t p4[4] = {0, 0, 0, 0}, v4[4];
    if (mode == kPredMode_Direct) {
      bool usableDirect = MoVecDecoSetDirectMvs(mb, i, v4) == 0;
      if (usableDirect) {
        const PackedMv derived[2] = {PackMv(v4[0], v4[1]), PackMv(v4[2], v4[3])};
        usableDirect = PartitionStaysInSubPicture(subPicture, mb, i, derived, e.mbPartPredMode);
      }
      if (!usableDirect) {
        for (uint32_t j = i; j < n; ++j) costs[j] = kCostNone;
        return kCostNone;
      }
      // The predictor is made equal to the derived vector, so the difference of a direct partition
      // comes out as zero.
      std::memcpy(p4, v4, sizeof(p4));
    } else {
      e.refIdxL0 = needL0 ? 0 : kRefIdxNone;
      e.refIdxL1 = needL1 ? 0 : kRefIdxNone;
      // The predictor depends on the reference indices set just above and on the motion of earlier
      // partitions, which is why each one is stored before the loop moves on.
      MoVecDecoGetMvp(mb, i, p4);
      PackedMv m0 = resultMv[0][slot], m1 = resultMv[1][slot];
      if (subPartitions && isP) {
        const uint32_t k = partSubMb[i], j = partSubIdx[i];
        const int first = kSubSlotOfCode[_mbShapeSubMb[k] & 7];
        m0 = subMv[k][0][first + j], m1 = subMv[k][1][first + j];
      }
      v4[0] = Clamp2048(PackedMvX(m0)), v4[1] = Clamp2048(PackedMvY(m0));
      v4[2] = Clamp2048(PackedMvX(m1)), v4[3] = Clamp2048(PackedMvY(m1));
      if (!needL0) v4[0] = v4[1] = 0;
      if (!needL1) v4[2] = v4[3] = 0;
      PackedMv kept[2] = {PackMv(v4[0], v4[1]), PackMv(v4[2], v4[3])};
      // Only the vertical components are taken back from the call. The difference is computed
      // afterwards, so it matches the vector that is stored.
      KeepPartitionInSubPicture(subPicture, mb, i, kept);
      v4[1] = PackedMvY(kept[0]), v4[3] = PackedMvY(kept[1]);
    }
    SetPartitionMvd(i, p4, v4, mb);
    const MbPartEntry &f = pi->interMbParts.uu[i];
    StorePartitionMotion(mb, PackMv(v4[0], v4[1]), PackMv(v4[2], v4[3]), f.mbPartPredMode, f.refIdxL0, f.refIdxL1, i);
    uint32_t cost;
    // Read again after the motion is set, because deriving direct motion replaces the direct mode
    // with the lists really used.
    const uint32_t finalMode = f.mbPartPredMode;
    if (finalMode == kPredMode_BiPred) {
      cost = biCost[slot];
    } else {
      const uint32_t l = finalMode == kPredMode_Pred_L1 ? 1 : 0;
      cost = resultCost[l][slot];
      if (subPartitions && isP) {
        const uint32_t k = partSubMb[i], j = partSubIdx[i];
        cost = subCost[k][l][kSubSlotOfCode[_mbShapeSubMb[k] & 7] + j];
      }
    }
    costs[i] = cost;
    total += cost;
  }
  // The 64-bit total is cut to kCostNone, so a candidate with an unmeasured partition cannot wrap
  // to a low cost.
  return total > kCostNone ? kCostNone : static_cast<uint32_t>(total);
}
