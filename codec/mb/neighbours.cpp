// Neighbour links and per-macroblock storage.
#include "codec/mb/neighbours.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/neighbours_internal.h"

namespace {

bool IsFieldMb(const MbInfo *info) { return info->cabacSEInfo.mb_field_decoding_flag != 0; }

// Clears the current record for a new macroblock.
void ClearCurrentMbInfo(MacroBlockCtx *ctx) {
  MbInfo *cur = ctx->currMbInfo;
  if (cur == nullptr) return;
  memset(cur->nonZeroCount, 0, sizeof(cur->nonZeroCount));
  memset(cur->intraPredModes, kIntraModeUnavailable, sizeof(cur->intraPredModes));
  // A set keepCabacSEInfo preserves the syntax elements already in the record; the counts and
  // intra modes above are cleared regardless.
  if (ctx->isCABAC && !ctx->keepCabacSEInfo) ResetCabacSEInfo(&cur->cabacSEInfo);
}

}  // namespace

void SetNeighbourMbPtrs_Frame(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx) {
  // Signed 64-bit copies keep the address sums below from wrapping as unsigned values would.
  const int64_t x = ctx->mbx;
  const int64_t n = ctx->CurrMbAddr;
  const int64_t w = ctx->PicWidthInMbs;
  const int64_t first = firstMbAddress;
  ctx->mbA = (x >= 1 && n > first) ? &rowCur[x - 1] : nullptr;
  // A neighbour counts only if its address is not before the slice start. With w = 10, first = 13
  // and macroblock 23 at column 3, B (13) and C (14) are linked, but D (12) is not. The column
  // tests keep C and D from crossing the picture's edges.
  ctx->mbB = (n >= first + w) ? &rowAbove[x] : nullptr;
  ctx->mbC = (x < w - 1 && n >= first + w - 1) ? &rowAbove[x + 1] : nullptr;
  ctx->mbD = (x > 0 && n >= first + w + 1) ? &rowAbove[x - 1] : nullptr;
  ctx->mbA2 = nullptr;
  // The previous macroblock follows address order: in column 0 it is the last one of the row
  // above, which is no spatial neighbour.
  if (x > 0)
    ctx->mbPrev = ctx->mbA;
  else
    ctx->mbPrev = n > first ? &rowAbove[w - 1] : nullptr;
  ClearCurrentMbInfo(ctx);
}

void SetNeighbourMbPtrs_FieldPic(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx) {
  // A field picture is a picture of its own: its neighbours have the
  // addresses and the availability of a frame picture's.
  SetNeighbourMbPtrs_Frame(firstMbAddress, rowAbove, rowCur, ctx);
  const PicMotionField *field = ctx->currPic != nullptr ? ctx->currPic->motionField : nullptr;
  // Without a motion field the frame links stay as set, with the mbParts their records already
  // had.
  if (field == nullptr || field->mbParts == nullptr) return;
  const int64_t n = ctx->CurrMbAddr;
  const int64_t w = ctx->PicWidthInMbs;
  // The linked records take their partitions again from the field's motion,
  // where the neighbours were stored when they were decoded.
  struct Link {
    MbInfo *record;
    int64_t address;
  } links[] = {{ctx->mbA, n - 1}, {ctx->mbB, n - w}, {ctx->mbC, n - w + 1}, {ctx->mbD, n - w - 1}};
  // The assignment changes the shared row record, not a copy, so other users of that record see
  // the new pointer too. Addresses outside the field's slots are skipped.
  for (const Link &l : links)
    if (l.record != nullptr && l.address >= 0 && uint64_t(l.address) < field->numMbSlots)
      l.record->mbParts = field->mbParts[l.address];
}

void SetNeighbourMbPtrs_Mbaff(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx,
                              uint32_t rowIndex) {
  const int64_t r = rowIndex;
  const int64_t n = ctx->CurrMbAddr;
  const int64_t w2 = 2 * static_cast<int64_t>(ctx->PicWidthInMbs);
  const int64_t first = firstMbAddress;
  ctx->mbA = ctx->mbB = ctx->mbC = ctx->mbD = ctx->mbA2 = nullptr;

  if (n & 1) {
    // For a bottom macroblock the left pair starts at n - 3, so n > first + 2 means that pair lies
    // in the slice; r > 2 rules out column 0, where r is 1.
    const bool leftPair = r > 2 && n > first + 2;
    uint8_t fieldMode;
    // Mode 1 is frame, 2 is field and 0 not yet known. An unknown bottom macroblock takes the mode
    // inferred at its top one, so the top must be linked first.
    if (ctx->mbFieldMode != 0) {
      fieldMode = ctx->mbFieldMode;
      ctx->inferredMbFieldMode = 0;
    } else {
      fieldMode = ctx->inferredMbFieldMode;
    }
    ctx->bottom_field_flag = fieldMode == 2;
    ctx->mbPrev = &rowCur[r - 1];
    // A bottom frame macroblock has its own pair's top macroblock above it and no C neighbour.
    if (fieldMode != 2) {
      if (leftPair) {
        ctx->mbA = &rowCur[r - 2];
        ctx->mbD = &rowCur[r - 3];
        // In a left field pair, even pair rows are in the top macroblock and odd rows in the
        // bottom one. Row 15, just above this macroblock, is therefore in the bottom one, while
        // rows from 16 on alternate, so A is the top macroblock and A2 the bottom one.
        if (IsFieldMb(&rowCur[r - 3])) ctx->mbD = &rowCur[r - 2];
        if (IsFieldMb(&rowCur[r - 2])) {
          ctx->mbA = &rowCur[r - 3];
          ctx->mbA2 = &rowCur[r - 2];
        }
      }
      ctx->mbB = &rowCur[r - 1];
      ctx->mbC = nullptr;
    } else {
      if (leftPair) {
        ctx->mbA = &rowCur[r - 2];
        // A bottom-field macroblock covers the odd rows of the whole pair. Beside a left frame
        // pair its upper half meets the top macroblock and its lower half the bottom one, hence
        // both links.
        if (!IsFieldMb(&rowCur[r - 2])) {
          ctx->mbA = &rowCur[r - 3];
          ctx->mbA2 = &rowCur[r - 2];
        }
      }
      if (n >= first + w2) ctx->mbB = &rowAbove[r];
      if (r < w2 - 2 && n >= first + w2 - 2) ctx->mbC = &rowAbove[r + 2];
      if (r >= 2 && n >= first + w2 + 2) ctx->mbD = &rowAbove[r - 2];
    }
  } else {
    if (r > 1 && n > first) ctx->mbA = &rowCur[r - 2];
    uint8_t fieldMode;
    if (ctx->mbFieldMode != 0) {
      fieldMode = ctx->mbFieldMode;
      ctx->inferredMbFieldMode = 0;
    } else {
      // The mode is inferred from the left pair, then from the pair above, and is frame if neither
      // is in the slice. Looking at one record is enough because both macroblocks of a pair share
      // the flag.
      if (ctx->mbA != nullptr)
        fieldMode = static_cast<uint8_t>(1 + IsFieldMb(ctx->mbA));
      else if (n >= first + w2)
        fieldMode = static_cast<uint8_t>(1 + IsFieldMb(&rowAbove[r]));
      else
        fieldMode = 1;
      ctx->inferredMbFieldMode = fieldMode;
    }
    ctx->bottom_field_flag = 0;
    // A frame macroblock borders the bottom macroblock of the pair above; a field one starts from
    // the top macroblock, its own parity. With r = 4, B, C and D are entries 5, 7 and 3 for frame,
    // or 4, 6 and 2 for field.
    const int64_t t = fieldMode == 2 ? r : r + 1;
    if (n >= first + w2) ctx->mbB = &rowAbove[t];
    if (r < w2 - 2 && n >= first + w2 - 2) ctx->mbC = &rowAbove[t + 2];
    if (r > 1 && n >= first + w2 + 2) ctx->mbD = &rowAbove[t - 2];
    // The previous macroblock belongs to the slice: none at the slice start,
    // even in the middle of a pair row.
    if (n <= first)
      ctx->mbPrev = nullptr;
    else
      ctx->mbPrev = r > 0 ? &rowCur[r - 1] : &rowAbove[w2 - 1];
    if (ctx->mbA != nullptr) ctx->mbA2 = &rowCur[r - 1];
    // For a top field macroblock, a neighbouring pair coded as frame is represented by its bottom
    // macroblock. Each of B, C and D is judged by its own pair, so the three can differ.
    if (fieldMode == 2) {
      if (ctx->mbB != nullptr && !IsFieldMb(ctx->mbB)) ctx->mbB = &rowAbove[r + 1];
      if (ctx->mbD != nullptr && !IsFieldMb(ctx->mbD)) ctx->mbD = &rowAbove[r - 1];
      if (ctx->mbC != nullptr && !IsFieldMb(ctx->mbC)) ctx->mbC = &rowAbove[r + 3];
    }
  }
  ClearCurrentMbInfo(ctx);
}

void SetNeighbourMbPtrs_Comp(uint32_t firstMbAddress, MbInfo *rollingRow, MacroBlockCtx *ctx) {
  const int64_t x = ctx->mbx;
  const int64_t n = ctx->CurrMbAddr;
  const int64_t w = ctx->PicWidthInMbs;
  const int64_t first = firstMbAddress;
  MbInfo *row = rollingRow;
  ctx->mbA = ctx->mbB = ctx->mbC = ctx->mbD = ctx->mbPrev = ctx->mbA2 = nullptr;
  // Entries before x already hold the current row, while those from x on still hold the row above.
  // The left macroblock has therefore replaced D's entry, and the caller must have saved D in
  // row[w] beforehand.
  if (x > 0 && n - 1 >= first) {
    ctx->mbA = &row[x - 1];
    if (n - w - 1 >= first) ctx->mbD = &row[w];
  }
  if (n - w >= first) ctx->mbB = &row[x];
  if (x + 1 < w && n - w + 1 >= first) ctx->mbC = &row[x + 1];
  if (n - 1 >= first) ctx->mbPrev = x > 0 ? &row[x - 1] : &row[w - 1];
  MbInfo *cur = ctx->currMbInfo;
  if (cur == nullptr) return;
  memset(cur->nonZeroCount, 0, sizeof(cur->nonZeroCount));
  memset(cur->intraPredModes, kIntraModeUnavailable, sizeof(cur->intraPredModes));
  if (ctx->isCABAC) {
    if (!ctx->keepCabacSEInfo) ResetCabacSEInfo(&cur->cabacSEInfo);
    // Must follow the reset, which sets mbPartsEnc to null.
    cur->cabacSEInfo.mbPartsEnc = cur->mbParts;
  }
}

void SetTopPairCabacSEInfo(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx,
                           uint32_t rowIndex, CABACSEInfo **out) {
  (void)rowCur;
  const int64_t n = ctx->CurrMbAddr;
  const int64_t w2 = 2 * static_cast<int64_t>(ctx->PicWidthInMbs);
  out[1] = n >= static_cast<int64_t>(firstMbAddress) + w2 ? &rowAbove[rowIndex].cabacSEInfo : nullptr;
}

void ResetCabacSEInfo(CABACSEInfo *info) {
  info->mb_skip_flag = 0;
  info->mb_type_table = 255;
  info->mb_type = 255;
  info->intra_chroma_pred_mode = 255;
  info->CodedBlockPatternLuma = 255;
  info->CodedBlockPatternChroma = 255;
  info->cb_flag_bits[0] = info->cb_flag_bits[1] = 0;
  memset(info->mvd_l0, 0, sizeof(info->mvd_l0));
  memset(info->mvd_l1, 0, sizeof(info->mvd_l1));
  memset(info->ref_idx_l0, kRefIdxNone, sizeof(info->ref_idx_l0));
  memset(info->ref_idx_l1, kRefIdxNone, sizeof(info->ref_idx_l1));
  // Callers that need the motion pointer have to set it again after a reset.
  info->mbPartsEnc = nullptr;
  info->mb_qp_delta = 0;
}

void ClearInterMbParts(InterMbParts *parts, uint32_t first, uint32_t last) {
  if (last > 16) last = 16;
  // The layout word lives inside entry 0, so clearing from index 0 would erase it; it is put back
  // whatever the range. An empty range changes nothing.
  const uint16_t layout = parts->uu[0].u.map4x4ToPartIdx;
  for (uint32_t i = first; i < last; ++i) {
    memset(&parts->uu[i], 0, sizeof(parts->uu[i]));
    parts->uu[i].refIdxL0 = kRefIdxNone;
    parts->uu[i].refIdxL1 = kRefIdxNone;
  }
  parts->uu[0].u.map4x4ToPartIdx = layout;
}

void StorePartitionRefIdx(MacroBlockCtx *ctx, uint32_t partIdx) {
  if (partIdx >= 16 || ctx->currMbInfo == nullptr || ctx->currMbInfo->mbParts == nullptr) return;
  const MbPartEntry &src = ctx->mbPredInfoPtr->interMbParts.uu[partIdx];
  MbPartEntry &dst = ctx->currMbInfo->mbParts[partIdx];
  const uint8_t mode = src.mbPartPredMode;
  // P_Skip stores its list-0 index whatever the entry's mode. A list that is not used keeps its
  // old index in the store, unlike in StorePartitionMotion, which marks it as absent.
  if (ctx->mbHeaderPtr->mb_type_table == kMBType_P_Skip || mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred)
    dst.refIdxL0 = src.refIdxL0;
  if (mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred) dst.refIdxL1 = src.refIdxL1;
}

namespace {
// Picture id of a reference index of list 0 or 1; a field macroblock of an
// MBAFF frame indexes its field references at twice the frame index.
uint8_t PicIdOfRefIdx(const MacroBlockCtx *ctx, uint32_t refIdx, int list) {
  // Index 5 in a field macroblock becomes 2, the frame it belongs to. The "none" value is kept
  // whole, as halving it to 16 would name a real entry.
  uint32_t halved = (ctx->mbFieldMode == 2 && refIdx != kRefIdxNone) ? refIdx >> 1 : refIdx;
  // The "none" value itself passes this test, so each list's part of the table needs an entry for
  // it.
  if (halved > kRefIdxNone) return 0;
  return ctx->refIdxToPicId[list * kRefIdxToPicIdL1Base + halved];
}
}  // namespace

void StorePartitionMotion(MacroBlockCtx *ctx, PackedMv mvL0, PackedMv mvL1, uint32_t predMode, uint32_t refIdxL0,
                          uint32_t refIdxL1, uint32_t partIdx) {
  if (partIdx >= 16 || ctx->currMbInfo == nullptr || ctx->currMbInfo->mbParts == nullptr) return;
  MbPartEntry &e = ctx->currMbInfo->mbParts[partIdx];
  // A single-list mode marks the other list absent but leaves its old vector in place, so readers
  // must check the reference index before using a vector. Modes outside the three cases, such as
  // direct, store nothing.
  switch (predMode) {
    case kPredMode_Pred_L0:
      memcpy(e.mvL0, &mvL0, sizeof(e.mvL0));
      e.refIdxL0 = static_cast<uint8_t>(refIdxL0);
      e.refIdxL1 = kRefIdxNone;
      e.picIdL0 = PicIdOfRefIdx(ctx, refIdxL0, 0);
      e.picIdL1 = 0;
      break;
    case kPredMode_Pred_L1:
      memcpy(e.mvL1, &mvL1, sizeof(e.mvL1));
      e.refIdxL0 = kRefIdxNone;
      e.refIdxL1 = static_cast<uint8_t>(refIdxL1);
      e.picIdL0 = 0;
      e.picIdL1 = PicIdOfRefIdx(ctx, refIdxL1, 1);
      break;
    case kPredMode_BiPred:
      memcpy(e.mvL0, &mvL0, sizeof(e.mvL0));
      memcpy(e.mvL1, &mvL1, sizeof(e.mvL1));
      e.refIdxL0 = static_cast<uint8_t>(refIdxL0);
      e.refIdxL1 = static_cast<uint8_t>(refIdxL1);
      e.picIdL0 = PicIdOfRefIdx(ctx, refIdxL0, 0);
      e.picIdL1 = PicIdOfRefIdx(ctx, refIdxL1, 1);
      break;
    default:
      break;
  }
}

uint32_t MbNonZeroCoefMask(const uint8_t *nonZeroCount) {
  uint32_t scanBits = 0;
  // Sets bit b when block b has coefficients: counts in blocks 0 and 5 alone give 33.
  // MaskOfScanBits then rearranges the bits into columns and rows.
  for (uint32_t b = 0; b < 16; ++b)
    if (nonZeroCount[b] != 0) scanBits |= 1u << b;
  return MaskOfScanBits(scanBits);
}

uint32_t GetCavlcNC_Intra16x16Dc(const uint8_t *countsA, const uint8_t *countsB, const MacroBlockCtx *ctx) {
  int nA = 0;
  if (countsA != nullptr) {
    // The left neighbour of block 0 is normally block 5, the top right one. For a bottom frame
    // macroblock beside a field pair, its first row is pair row 16, which is row 8 of the top
    // field macroblock, so block 13 is the one alongside.
    const bool bottomFrameMbWithFieldLeft = ctx->mbFieldMode == 1 && (ctx->CurrMbAddr & 1) && ctx->mbA != nullptr &&
                                            IsFieldMb(ctx->mbA);
    nA = countsA[bottomFrameMbWithFieldLeft ? 13 : 5];
  }
  const int nB = countsB != nullptr ? countsB[10] : 0;
  int nC;
  // Two neighbours are averaged with rounding up: 2 and 5 give 4, class 2. One neighbour counts
  // alone, and with none nA is still 0, giving class 0.
  if (countsA != nullptr && countsB != nullptr)
    nC = (nA + nB + 1) >> 1;
  else if (countsB != nullptr)
    nC = nB;
  else
    nC = nA;
  if (nC < 2) return 0;
  if (nC < 4) return 1;
  if (nC < 8) return 2;
  return 3;
}

