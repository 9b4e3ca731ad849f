// The encoder's motion-vector predictors and direct motion (frame
// macroblocks): its mode decision and motion search work on the same
// records as the decoder, with the current macroblock's own partitions read
// from its store (currMbInfo->mbParts), which it fills partition by
// partition with StorePartitionMotion.
#pragma once

#include <cstdint>

#include "codec/mb/direct_pred.h"
#include "codec/mb/mb_context.h"

// Predictor of a non-direct partition: out = L0 (x, y), L1 (x, y); list 1
// only for the B tables; (0, 0) for list 0 when the P_Skip rule says so.
void MoVecDecoGetMvp(MacroBlockCtx *ctx, uint32_t partIdx, int16_t *out);
// Direct vectors of one direct partition from the macroblock's direct
// record; sets its reference indices and mode. 0, or -1 when neither list
// has a reference.
int MoVecDecoGetMvpForDirectMode(MacroBlockCtx *ctx, uint32_t partIdx, const SpatialDirectRefs *record,
                                 int16_t *out);
// The direct record of the macroblock: spatial references from the
// macroblock's neighbours, or 0 and 0 in temporal mode.
void MoVecDecoGetSpatialDirectRefs(MacroBlockCtx *ctx, SpatialDirectRefs *record);
int MoVecDecoSetDirectMvs(MacroBlockCtx *ctx, uint32_t partIdx, int16_t *out);
// Every partition's final motion into the store. 0 or the first failure.
int MoVecDecoGetMvpsOfMb(MacroBlockCtx *ctx);
// Layout word into the store, reference-index inference, the colocated
// macroblock (and the direct record when one is given). Returns 0.
int MoVecDecoPrepareMb(MacroBlockCtx *ctx, SpatialDirectRefs *record = nullptr);
void MoVecDecoInferRefIdx(MacroBlockCtx *ctx);
// Same operation as bigCanonicalToRef.
uint32_t MoVecDecoCanonicalToRef(const MacroBlockCtx *ctx, uint32_t picId);
// Neighbour B (above) of partition partIdx alone, as the predictors fetch
// it from the store: its partition entry (reference index 32 and zero
// vectors when absent); returns whether it is available.
bool MoVecDecoFetchNeighbourB(const MacroBlockCtx *ctx, uint32_t partIdx, MbPartEntry *out);
// The smaller of two signed values.
inline int32_t MoVecDecoMinSigned(int32_t a, int32_t b) { return a < b ? a : b; }
inline int16_t MoVecDecoMinSigned16(int16_t a, int16_t b) { return a < b ? a : b; }

// Predictors of the search shapes with reference index 0 in both lists; the
// header (types and sub-macroblock fields), the partitions with their
// reference indices and the layout words are restored. After 16x8 and 8x16
// the store holds partition 0's predictor as its motion.
void MoVecDecoGetMvp16x16(MacroBlockCtx *ctx, int16_t *out);
void MoVecDecoGetMvp16x8(MacroBlockCtx *ctx, int16_t *out0, int16_t *out1);
void MoVecDecoGetMvp8x16(MacroBlockCtx *ctx, int16_t *out0, int16_t *out1);
void MoVecDecoGetMvp8x8(MacroBlockCtx *ctx, int16_t *out);
