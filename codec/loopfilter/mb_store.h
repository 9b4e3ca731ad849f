// What the macroblock layer leaves behind for the loop filter and for later
// pictures after each macroblock: its final motion in the picture motion
// field with the loop filter's block-motion grid, and its coded-coefficient
// masks.
#pragma once

#include <cstdint>

#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/mb_context.h"

// Stores the current macroblock's final motion in the current picture's
// motion field (inter: its entries and block-grid pointers; intra: the
// default entry of its field mode) and points currMbInfo->mbParts (and, with
// CABAC, mbPartsEnc) at it. The _Mbaff form uses mbyOwn as the row.
// Returns 0; -88 when the address is beyond the motion field, -108 when the
// worker's arena has no room, -1 without a picture or motion field.
int StoreMbMotionToMotionField(MacroBlockCtx *ctx, uint32_t threadIndex);
int StoreMbMotionToMotionField_Mbaff(MacroBlockCtx *ctx, uint32_t threadIndex);

// Coded-coefficient masks of a macroblock into the loop filter's
// per-macroblock records: byte 0 luma 4x4 columns 0 (high nibble) and 1,
// byte 1 columns 2 and 3, byte 2 rows 0 and 1, byte 3 rows 2 and 3; in a
// column nibble bits 3..0 stand for rows 0..3, in a row nibble for columns.
void StoreMbNonZeroCoefMask(LoopFilterInfo *lfi, uint32_t mbx, uint32_t mby, const uint8_t *nonZeroCount);
void StoreMbNonZeroCoefMask_SSE2(LoopFilterInfo *lfi, uint32_t mbx, uint32_t mby, const uint8_t *nonZeroCount);
