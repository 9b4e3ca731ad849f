// Direct-mode motion of B_Skip, B_Direct_16x16 and direct 8x8
// sub-macroblocks: the set-up of the direct partitions, the colocated
// picture, macroblock and block, and the spatial and temporal derivations.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"
#include "codec/mb/mv_pred.h"

struct Frame;

// Direct partitions of a B_Skip or B_Direct_16x16 macroblock: 4 (8x8) with
// direct_8x8_inference_flag, else 16 (4x4); mode Direct, both indices 32,
// zero vectors. Returns 0, or -1 when predInfo is not 16-byte aligned.
int SetDirect16x16B_MbParts(MbPredInfo *predInfo);
// Same result with 16-byte stores.
int SetDirect16x16B_MbParts_SSE2(MbPredInfo *predInfo);

// The colocated macroblock and block of a direct partition.
struct ColocatedInfo {
  const Frame *colPic;         // after the parity choice of a field macroblock
  uint32_t mbAddrCol;
  uint32_t colBlock;           // 4x4 block (scan order) inside the colocated macroblock
  const MbPartEntry *colMbParts;  // its stored entries (a default entry when intra or missing)
  const MbPartEntry *colPart;     // the entry covering colBlock
  uint8_t colFieldMode;           // stored mode of the colocated macroblock (0, 1, 2)
};

// Colocated selection of the direct partition partIdx of the current
// macroblock; also sets ctx->colocatedMbParts.
void SelectColocated(MacroBlockCtx *ctx, uint32_t partIdx, ColocatedInfo *col);

// The smallest list-0 index below numRefIdxL0 whose picture id is picId; 32
// when there is none.
uint32_t bigCanonicalToRef(const MacroBlockCtx *ctx, uint32_t picId);

// Colocated motion for temporal direct: mvCol, refIdxCol and the
// alternative (pair) index from the colocated partition; the reference
// picture of that motion in *refPic (null when it is not known). Returns the
// list-0 index referring to it, 32 when the current list 0 lacks it.
uint32_t DecodeColocatedMbInfoForTemporalDirect__cd(const ColocatedInfo *col, int16_t *mvCol, uint32_t *refIdxCol,
                                                    uint32_t *altIdx, uint32_t mbAddrCol, uint32_t currFieldPicFlag,
                                                    const MacroBlockCtx *ctx, const Frame **refPic);

// Temporal vectors of one direct partition: out = mvL0 (x, y), mvL1 (x, y);
// sets the partition's reference indices, picture ids and mode (BiPred).
// Returns 0, or kErrBadInput when the colocated block's reference is not in
// the active list 0 (or a list is empty): the partition then gets zero
// motion towards list-0 index 0, and an encoder must not code it as direct.
int DecodeTemporalDirectMvs(MacroBlockCtx *ctx, uint32_t partIdx, const ColocatedInfo *col, int16_t *out);

// Spatial direct reference indices of the macroblock, from its 16x16
// neighbours.
struct SpatialDirectRefs {
  CachedMvpInfo cache;
  uint32_t refIdx[2];
  uint32_t directZeroPrediction;
  // The 16x16 predictor of both lists with refIdx, the same for every
  // direct partition of the macroblock: taken by the first partition that
  // needs it (GetSpatialDirectRefs clears the flag).
  mutable bool mvpKnown = false;
  mutable int16_t mvp[4] = {0, 0, 0, 0};
};
void GetSpatialDirectRefs(const MacroBlockCtx *ctx, uint32_t firstDirectPart, SpatialDirectRefs *refs,
                          InsideSource inside = InsideSource::kPredInfo, bool fieldScaling = true);

// colZeroFlag of a colocated partition: the first list-1 picture is
// short-term and the partition's list-0 motion (list 1 when list 0 is not
// used) has index 0 and both components in -1..1.
bool ColocatedIsStill(const MacroBlockCtx *ctx, const MbPartEntry *colPart);

// Spatial vectors of one direct partition with the macroblock's references:
// writes the partition's indices and mode and returns its vectors in out.
// Returns 0, or -1 when neither list has a reference.
int DeriveSpatialDirect(MacroBlockCtx *ctx, uint32_t partIdx, const SpatialDirectRefs *refs,
                        const MbPartEntry *colPart, int16_t *out, bool useSse2);

// Mode of a derived partition by the lists in use.
inline uint8_t DirectModeOf(uint32_t refIdxL0, uint32_t refIdxL1) {
  if (refIdxL0 != kRefIdxNone) return refIdxL1 != kRefIdxNone ? kPredMode_BiPred : kPredMode_Pred_L0;
  return refIdxL1 != kRefIdxNone ? kPredMode_Pred_L1 : kPredMode_NA;
}
