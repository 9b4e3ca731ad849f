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

// Picture ids of entry partIdx of the current macroblock's prediction
// record (mbPredInfoPtr) from its reference indices: picIdL0 =
// refIdxToPicId[refIdxL0'], picIdL1 = refIdxToPicId[33 + refIdxL1'], where
// refIdxLX' is refIdxLX halved in a field macroblock of an MBAFF frame
// (mbFieldMode 2) unless it is 32. An index still above 32 after that
// (which the decoder refuses before) gives picture id 0 rather than a read
// past its half; an entry index above 15 addresses entry 0. Returns 0.
// Inline: step 4 of the motion-vector decoder runs it for every partition.
inline int SetPartitionRefPicIds(MacroBlockCtx *ctx, uint32_t partIdx) {
  // Everything is read before the entry's byte stores, which may alias it.
  const uint8_t *refIdxToPicId = ctx->refIdxToPicId;
  MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  uint32_t r0 = e.refIdxL0, r1 = e.refIdxL1;
  // One test of the field mode: frame macroblocks take no halving tests.
  if (ctx->mbFieldMode == 2) [[unlikely]] {
    if (r0 != kRefIdxNone) r0 >>= 1;
    if (r1 != kRefIdxNone) r1 >>= 1;
  }
  const uint8_t picIdL0 = r0 <= kRefIdxNone ? refIdxToPicId[r0] : 0;
  const uint8_t picIdL1 = r1 <= kRefIdxNone ? refIdxToPicId[kRefIdxToPicIdL1Base + r1] : 0;
  e.picIdL0 = picIdL0;
  e.picIdL1 = picIdL1;
  return 0;
}

// 1 when all entries have entry 0's mode and, for the lists that mode uses,
// its vector and reference index.
int S_CanCoalesce__cd(const uint8_t *predictionMode, uint32_t numParts, const MbPartEntry *entries);
