// Neighbour links of the current macroblock (A left, B above, C above right,
// D above left, the previous macroblock and, in MBAFF frames, the second left
// macroblock), the clearing of per-macroblock records, the small
// per-partition stores and the coded-coefficient masks of the loop filter.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

// Row arrays: frame and field pictures keep PicWidthInMbs + 1 records per
// row, entry x for column x; MBAFF frames keep 2 x (PicWidthInMbs + 1), the
// pair at column x in entries 2x (top) and 2x + 1 (bottom).
void SetNeighbourMbPtrs_Frame(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx);
// Field pictures: the links of the frame form (a field's neighbours have a
// frame picture's addresses and availability), then each linked record's
// mbParts taken again from the current picture's motion field.
void SetNeighbourMbPtrs_FieldPic(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx);
// rowIndex = 2 x mbx + (CurrMbAddr & 1). Also settles the macroblock's field
// mode (inferred for a pair whose flag is not yet known) and
// bottom_field_flag.
void SetNeighbourMbPtrs_Mbaff(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx,
                              uint32_t rowIndex);
// Encoder: one rolling row of PicWidthInMbs + 1 records, the last standing
// for the above-left neighbour.
void SetNeighbourMbPtrs_Comp(uint32_t firstMbAddress, MbInfo *rollingRow, MacroBlockCtx *ctx);

// The above pair's CABACSEInfo for the mb_field_decoding_flag context: out[1]
// is the above row's entry at rowIndex when the pair above is in the slice,
// else null; out[0] is left untouched.
void SetTopPairCabacSEInfo(uint32_t firstMbAddress, MbInfo *rowAbove, MbInfo *rowCur, MacroBlockCtx *ctx,
                           uint32_t rowIndex, CABACSEInfo **out);

void ResetCabacSEInfo(CABACSEInfo *info);
// The record's CABACSEInfo reset, its motion pointer following the
// record's. Inline: the encoder's mode decision resets every candidate.
inline void ResetMbInfoCabacSEInfo(MbInfo *info) {
  ResetCabacSEInfo(&info->cabacSEInfo);
  info->cabacSEInfo.mbPartsEnc = info->mbParts;
}

// Entries first .. last - 1 zeroed with both reference indices 32; entry 0's
// layout word keeps its value.
void ClearInterMbParts(InterMbParts *parts, uint32_t first, uint32_t last);

// Reference indices of a partition from MbPredInfo into the current MbInfo's
// store, by the lists that the partition uses.
void StorePartitionRefIdx(MacroBlockCtx *ctx, uint32_t partIdx);
// Final motion of a partition into the current MbInfo's store, with the
// picture ids of its references. Indices beyond 31 (63 halved in a field
// macroblock) store picture id 0.
void StorePartitionMotion(MacroBlockCtx *ctx, PackedMv mvL0, PackedMv mvL1, uint32_t predMode, uint32_t refIdxL0,
                          uint32_t refIdxL1, uint32_t partIdx);

// The coded-coefficient mask word of a macroblock, as the loop filter keeps
// it (codec/loopfilter/mb_store.h): byte 0 luma 4x4 columns 0 (high nibble)
// and 1, byte 1 columns 2 and 3, byte 2 rows 0 and 1, byte 3 rows 2 and 3;
// in a column nibble bits 3..0 stand for rows 0..3, in a row nibble for
// columns.
uint32_t MbNonZeroCoefMask(const uint8_t *nonZeroCount);
uint32_t MbNonZeroCoefMask_SSE2(const uint8_t *nonZeroCount);

// coeff_token table class (0..3) of the Intra16x16 DC block from the
// neighbours' coefficient counts (null when a neighbour is missing).
uint32_t GetCavlcNC_Intra16x16Dc(const uint8_t *countsA, const uint8_t *countsB, const MacroBlockCtx *ctx);
