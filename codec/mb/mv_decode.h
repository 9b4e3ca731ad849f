// Final motion of an inter macroblock: reference indices that the stream
// leaves out are inferred, vectors become prediction plus difference,
// direct partitions are derived, picture ids attached, unused lists cleared,
// equal direct motion merged, and the entries copied to currMbInfo->mbParts.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

// IS_P_MB_LUT and its B twin, by mb_type_table.
extern const uint8_t IS_P_MB_LUT[6];
extern const uint8_t IS_B_MB_LUT[6];

// Every form returns 0, or -1 for a macroblock it cannot decode: a parsed
// reference index beyond the active list, a direct partition left without
// references, no partition store, a partition count outside 1..16; the
// P-slice forms also for a macroblock that is not a P macroblock.
int DecodeMotionVectorDecoderOnly(MacroBlockCtx *ctx);
// Frame and field pictures only (mbFieldMode 0): SSE2 selectors and copies.
int DecodeMotionVectorDecoderOnly_SSE2(MacroBlockCtx *ctx);
// As the two forms above, and on success also copies the final entries and
// numMbPart into *copy, a second MbPredInfo inside a record of the caller's.
int DecodeMotionVectorDecoderOnlyWithCopy(MacroBlockCtx *ctx, MbPredInfo *copy);
int DecodeMotionVectorDecoderOnlyWithCopy_SSE2(MacroBlockCtx *ctx, MbPredInfo *copy);
int DecodeMotionVectorDecoderOnly_Frame_PredSlice(MacroBlockCtx *ctx);
int DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2(MacroBlockCtx *ctx);

// Picture ids of one entry from its reference indices (halved in a field
// macroblock of an MBAFF frame). Returns 0.
int SetPartitionRefPicIds(MacroBlockCtx *ctx, uint32_t partIdx);

// 1 when all entries have entry 0's mode and, for the lists that mode uses,
// its vector and reference index.
int S_CanCoalesce__cd(const uint8_t *predictionMode, uint32_t numParts, const MbPartEntry *entries);
