// Luma motion-vector prediction of one inter partition: the neighbour
// fetch into a cache of whole partition entries, the median with its
// single-matching-reference rule, the directional rules of 16x8 and 8x16
// partitions, and the P_Skip rule.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

enum : uint32_t { kMvpA = 0, kMvpB = 1, kMvpC = 2 };

// Neighbour cache. An unavailable slot holds reference index 32 in both
// lists and zero vectors. Slot C holds D when C is not available.
struct alignas(16) CachedMvpInfo {
  MbPartEntry slot[3];
  uint32_t available[3];
  // The macroblock record each slot was read from (null for the current
  // macroblock or an unavailable slot); used for field scaling.
  const MbInfo *source[3];
};

// Where the current macroblock's own, already predicted partitions are read
// from: the decoder's MbPredInfo entries or the encoder's store in
// currMbInfo->mbParts.
enum class InsideSource { kPredInfo, kMbStore };

// Fills the cache for partition partIdx of the current macroblock. With
// fieldScaling, MBAFF neighbours of the other field mode are scaled to the
// current macroblock's units (reference index and vertical component).
void FetchMvpNeighbours(const MacroBlockCtx *ctx, uint32_t partIdx, CachedMvpInfo *cache,
                        InsideSource inside = InsideSource::kPredInfo, bool fieldScaling = true);

// P_Skip: true when the predictor is (0, 0) (A or B missing, or one of them
// a zero vector with reference index 0).
bool PSkipPredictsZero(const CachedMvpInfo *cache);

// Reference indices the selection compares against, per list.
struct MvpRefIdx {
  uint32_t refIdx[2];
};
// mvp of list 0 and, for the B tables, list 1, as out[0..3] = L0 x, y, L1 x,
// y. A list whose skip flag is set (and list 1 of a P macroblock) keeps what
// out held.
void GetMvpMedian(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx, const uint32_t *available,
                  int16_t *out, uint32_t skipL0, uint32_t skipL1);
void GetMvpOfPartition(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx,
                       const uint32_t *available, int16_t *out);
void GetMvpMedian_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx,
                       const uint32_t *available, int16_t *out, uint32_t skipL0, uint32_t skipL1);
void GetMvpOfPartition_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx,
                            const uint32_t *available, int16_t *out);

// The selections on explicit reference indices and partition shape
// (partition width and height in samples, 16x16 for a direct partition);
// used by the two forms above and by the encoder's predictors.
void SelectMvp(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height, const MvpRefIdx &ref,
               bool predictL1, bool directional, int16_t *out, uint32_t skipL0, uint32_t skipL1);
void SelectMvp_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height,
                    const MvpRefIdx &ref, bool predictL1, bool directional, int16_t *out, uint32_t skipL0,
                    uint32_t skipL1);

// Whether list 1 is predicted for the current macroblock type.
inline bool PredictsList1(const MacroBlockCtx *ctx) {
  const uint8_t t = ctx->mbHeaderPtr->mb_type_table;
  return t == kMBType_B || t == kMBType_B_Skip;
}
