// Motion-vector decoding of inter macroblocks.
#include "codec/mb/mv_decode.h"

#include <cstdio>
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/direct_pred.h"
#include "codec/mb/mv_decode_internal.h"
#include "codec/mb/mv_pred.h"

const uint8_t IS_P_MB_LUT[6] = {0, 0, 1, 0, 1, 0};
const uint8_t IS_B_MB_LUT[6] = {0, 0, 0, 1, 0, 1};

int S_CanCoalesce__cd(const uint8_t *predictionMode, uint32_t numParts, const MbPartEntry *entries) {
  const uint8_t m = *predictionMode;
  if (m != kPredMode_BiPred && m != kPredMode_Pred_L0 && m != kPredMode_Pred_L1) {
    DebugFprintf(stderr,
                 "{S_CanCoalesce__cd} ERROR: predictionMode\t!=\tkPredMode_BiPred &&\tpredictionMode\t!=\tkPredMode_Pred_L0 "
                 "&&\tpredictionMode\t!=\tkPredMode_Pred_L1  \n");
  }
  if (numParts != 4 && numParts != 16) {
    DebugFprintf(stderr, "{S_CanCoalesce__cd} ERROR: numParts != 4 \n");
    numParts = 4;
  }
  for (uint32_t i = 1; i < numParts; ++i) {
    if (entries[i].mbPartPredMode != m) {
      DebugFprintf(stderr, "{S_CanCoalesce__cd} ERROR: predictionMode16Array[ix*16] != predictionMode \n");
      return 0;
    }
  }
  const bool l0 = m == kPredMode_Pred_L0 || m == kPredMode_BiPred;
  const bool l1 = m == kPredMode_Pred_L1 || m == kPredMode_BiPred;
  for (uint32_t i = 1; i < numParts; ++i) {
    if (l0 && (entries[i].refIdxL0 != entries[0].refIdxL0 || memcmp(entries[i].mvL0, entries[0].mvL0, 4) != 0)) return 0;
    if (l1 && (entries[i].refIdxL1 != entries[0].refIdxL1 || memcmp(entries[i].mvL1, entries[0].mvL1, 4) != 0)) return 0;
  }
  return 1;
}

namespace {

void AddMv(int16_t *mv, const int16_t *mvp) {
  // 16-bit additions that wrap.
  mv[0] = static_cast<int16_t>(static_cast<uint16_t>(mv[0]) + static_cast<uint16_t>(mvp[0]));
  mv[1] = static_cast<int16_t>(static_cast<uint16_t>(mv[1]) + static_cast<uint16_t>(mvp[1]));
}

// A derived direct partition, kept for the partitions after it.
struct DirectReuse {
  bool valid = false;
  // The colocated selection gives every block of the macroblock this same
  // partition: a frame picture without MBAFF maps all blocks into one
  // colocated macroblock, and that macroblock has one partition.
  bool wholeMb = false;
  ColocatedInfo col{};
  uint8_t refIdxL0 = kRefIdxNone, refIdxL1 = kRefIdxNone, mode = kPredMode_NA;
  int16_t mvp[4] = {0, 0, 0, 0};
  void Keep(const MacroBlockCtx *ctx, const ColocatedInfo &c, const MbPartEntry &entry, const int16_t *v) {
    valid = true;
    const uint16_t layout = c.colMbParts[0].u.map4x4ToPartIdx;
    const bool onePartition =
        layout == kLayout16x16 || layout == kLayoutIntraStored || layout >= kPartitionLayoutRecords;
    wholeMb = onePartition && c.colPart == c.colMbParts && !ctx->field_pic_flag && !ctx->MbaffFrameFlag;
    col = c;
    refIdxL0 = entry.refIdxL0;
    refIdxL1 = entry.refIdxL1;
    mode = entry.mbPartPredMode;
    memcpy(mvp, v, sizeof(mvp));
  }
};

// Everything of the colocated selection that the spatial and temporal
// derivations read: the picture, the macroblock (its address enters the
// parity tests), its stored entries and the partition.
bool SameColocatedMotion(const ColocatedInfo &a, const ColocatedInfo &b) {
  return a.colPart == b.colPart && a.colMbParts == b.colMbParts && a.mbAddrCol == b.mbAddrCol &&
         a.colPic == b.colPic && a.colFieldMode == b.colFieldMode;
}

bool UsesL0(uint8_t mode) { return mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred; }
bool UsesL1(uint8_t mode) { return mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred; }

// True when the n entries hold the vectors of the first one.
bool SameStartVectors(const MbPartEntry *e, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    if (memcmp(e[i].mvL0, e[0].mvL0, 4) != 0 || memcmp(e[i].mvL1, e[0].mvL1, 4) != 0) return false;
  return true;
}

void CopyEntries(MbPartEntry *dst, const MbPartEntry *src, uint32_t n, bool sse2) {
  if (sse2)
    CopyMbPartEntries_SSE2(dst, src, n);
  else
    memcpy(dst, src, n * sizeof(MbPartEntry));
}

}  // namespace

int DecodeMotionVectors(MacroBlockCtx *ctx, const MvDecodeForm &form) {
  MbPredInfo *predInfo = ctx->mbPredInfoPtr;
  const MbHeader *header = ctx->mbHeaderPtr;
  MbPartEntry *e = predInfo->interMbParts.uu;
  const uint32_t table = header->mb_type_table;
  if (table > kMBType_B_Skip) return kErrBadInput;
  const bool isP = IS_P_MB_LUT[table] != 0;
  const bool isB = IS_B_MB_LUT[table] != 0;
  if (form.pOnly && !isP) return kErrBadInput;
  if (!isP && !isB) return kErrBadInput;
  uint32_t n = predInfo->numMbPart;
  if (n < 1 || n > 16 || ctx->currMbInfo == nullptr || ctx->currMbInfo->mbParts == nullptr) return kErrBadInput;
  if (e[0].u.map4x4ToPartIdx >= kPartitionLayoutRecords) return kErrBadInput;

  // 1. Reference indices the stream leaves out, and the parsed indices
  // checked against the active lists (a field macroblock has two fields per
  // frame entry), in one pass over the entries. directParts marks the
  // direct entries: their indices are derived below and checked after.
  const bool fieldMb = ctx->mbFieldMode == 2;
  const uint32_t limitL0 = (predInfo->num_ref_idx_l0_active_minus1 + 1u) * (fieldMb ? 2 : 1);
  const uint32_t limitL1 = (predInfo->num_ref_idx_l1_active_minus1 + 1u) * (fieldMb ? 2 : 1);
  const bool oneL0 = predInfo->num_ref_idx_l0_active_minus1 == 0 && !fieldMb;
  uint32_t directParts = 0;
  if (isP) {
    const bool zeroL0 = oneL0 || (table == kMBType_P_SP && header->mb_type == kMBTypeIndex_P_8x8ref0);
    for (uint32_t i = 0; i < n; ++i) {
      if (e[i].mbPartPredMode == kPredMode_Direct) directParts |= 1u << i;
      if (zeroL0) e[i].refIdxL0 = 0;
      else if (e[i].refIdxL0 >= limitL0) return kErrBadInput;
    }
  } else {
    // Only the lists a partition uses get an index. The parse leaves index 0
    // in every entry of a list with one active reference, also in the
    // entries that do not use it; a later partition of the same macroblock
    // must see such a list as unavailable (index 32, zero vector), not as
    // index 0 with the vector that prediction and difference give it.
    const bool oneL1 = predInfo->num_ref_idx_l1_active_minus1 == 0 && !fieldMb;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t mode = e[i].mbPartPredMode;
      if (mode == kPredMode_Direct) {
        directParts |= 1u << i;
        continue;
      }
      const bool l0 = UsesL0(mode), l1 = UsesL1(mode);
      if (!l0 && !l1) return kErrBadInput;
      if (!l1) e[i].refIdxL1 = kRefIdxNone;
      else if (oneL1) e[i].refIdxL1 = 0;
      else if (e[i].refIdxL1 >= limitL1) return kErrBadInput;
      if (!l0) e[i].refIdxL0 = kRefIdxNone;
      else if (oneL0) e[i].refIdxL0 = 0;
      else if (e[i].refIdxL0 >= limitL0) return kErrBadInput;
    }
  }

  // 2, 3. Prediction and vectors.
  // Skipped and direct 16x16 macroblocks whose partitions end with equal
  // motion become one partition (6.).
  const bool mergeable =
      table == kMBType_B_Skip || (table == kMBType_B && header->mb_type == kMBTypeIndex_B_Direct_16x16);
  bool merged = false;
  CachedMvpInfo cache;
  int16_t mvp[4];
  const bool sse2 = form.sse2;
  auto selectMedian = [&](uint32_t p, uint32_t skipL0, uint32_t skipL1) {
    if (sse2)
      GetMvpMedian_SSE2(&cache, p, ctx, cache.available, mvp, skipL0, skipL1);
    else
      GetMvpMedian(&cache, p, ctx, cache.available, mvp, skipL0, skipL1);
  };
  if (n == 1) {
    FetchMvpNeighbours(ctx, 0, &cache, InsideSource::kPredInfo, !form.frameOnly);
    memset(mvp, 0, sizeof(mvp));
    if (!(table == kMBType_P_Skip && PSkipPredictsZero(&cache))) selectMedian(0, 0, 0);
    AddMv(e[0].mvL0, mvp);
    AddMv(e[0].mvL1, mvp + 2);
  } else if (n == 2) {
    for (uint32_t p = 0; p < 2; ++p) {
      FetchMvpNeighbours(ctx, p, &cache, InsideSource::kPredInfo, !form.frameOnly);
      memset(mvp, 0, sizeof(mvp));
      if (sse2)
        GetMvpOfPartition_SSE2(&cache, p, ctx, cache.available, mvp);
      else
        GetMvpOfPartition(&cache, p, ctx, cache.available, mvp);
      AddMv(e[p].mvL0, mvp);
      AddMv(e[p].mvL1, mvp + 2);
    }
  } else {
    SpatialDirectRefs spatial;
    bool spatialReady = false;
    // The last derived direct partition. A direct partition's motion depends
    // on the macroblock's neighbours and references, which are the same for
    // all its direct partitions, and on its colocated partition; partitions
    // whose colocated partition is the same one (a colocated 16x16
    // macroblock, an intra one) take the derived motion over.
    DirectReuse last;
    // A skipped or direct 16x16 macroblock whose first partition takes its
    // motion from a colocated macroblock of one partition gives every
    // partition that motion: when the partitions also start from the same
    // vectors, they all end equal and merge into one partition below, so
    // that the first one stands for the macroblock.
    const bool wholeMbDirect = !form.pOnly && mergeable && directParts == (1u << n) - 1 && SameStartVectors(e, n);
    for (uint32_t p = 0; p < n; ++p) {
      memset(mvp, 0, sizeof(mvp));
      if (!form.pOnly && e[p].mbPartPredMode == kPredMode_Direct) {
        ColocatedInfo col;
        if (last.valid && last.wholeMb) {
          col = last.col;
          ctx->colocatedMbParts = col.colMbParts;
        } else {
          SelectColocated(ctx, p, &col);
        }
        if (last.valid && SameColocatedMotion(col, last.col)) {
          e[p].refIdxL0 = last.refIdxL0;
          e[p].refIdxL1 = last.refIdxL1;
          e[p].mbPartPredMode = last.mode;
          memcpy(mvp, last.mvp, sizeof(mvp));
        } else {
          if (predInfo->direct_spatial_mv_pred_flag) {
            if (!spatialReady) {
              GetSpatialDirectRefs(ctx, p, &spatial, InsideSource::kPredInfo, !form.frameOnly);
              spatialReady = true;
            }
            if (DeriveSpatialDirect(ctx, p, &spatial, col.colPart, mvp, sse2) != kNoErr) return kErrBadInput;
          } else {
            DecodeTemporalDirectMvs(ctx, p, &col, mvp);
          }
          if (e[p].refIdxL0 == kRefIdxNone && e[p].refIdxL1 == kRefIdxNone) return kErrBadInput;
          last.Keep(ctx, col, e[p], mvp);
        }
      } else {
        FetchMvpNeighbours(ctx, p, &cache, InsideSource::kPredInfo, !form.frameOnly);
        selectMedian(p, 0, 0);
      }
      AddMv(e[p].mvL0, mvp);
      AddMv(e[p].mvL1, mvp + 2);
      if (p == 0 && wholeMbDirect && last.valid && last.wholeMb) {
        n = 1;
        merged = true;
        break;
      }
    }
  }

  // 4, 5. Picture ids and the lists a partition does not use. Derived
  // indices come from neighbours and colocated motion; they too must address
  // the active lists (the parsed ones were checked above and stay as they
  // were).
  for (uint32_t p = 0; p < n; ++p) {
    if ((directParts >> p) & 1) {
      if (isValidRefIdx(e[p].refIdxL0) && e[p].refIdxL0 >= limitL0 && UsesL0(e[p].mbPartPredMode))
        return kErrBadInput;
      if (isB && isValidRefIdx(e[p].refIdxL1) && e[p].refIdxL1 >= limitL1 && UsesL1(e[p].mbPartPredMode))
        return kErrBadInput;
    }
    if (isP) e[p].mbPartPredMode = kPredMode_Pred_L0;
    SetPartitionRefPicIds(ctx, p);
    if (e[p].mbPartPredMode == kPredMode_Pred_L0) {
      e[p].refIdxL1 = kRefIdxNone;
      e[p].picIdL1 = 0;
      e[p].mvL1[0] = e[p].mvL1[1] = 0;
    } else if (e[p].mbPartPredMode == kPredMode_Pred_L1) {
      e[p].refIdxL0 = kRefIdxNone;
      e[p].picIdL0 = 0;
      e[p].mvL0[0] = e[p].mvL0[1] = 0;
    }
  }

  // 6. Direct macroblocks with equal motion become one 16x16 partition.
  if (merged || (n >= 4 && mergeable && S_CanCoalesce__cd(&e[0].mbPartPredMode, n, e))) {
    n = 1;
    predInfo->numMbPart = 1;
    e[0].u.map4x4ToPartIdx = kLayout16x16;
    ctx->currMbInfo->cabacSEInfo.numMbPart = 1;
  }
  // 7. The store of the current macroblock.
  CopyEntries(ctx->currMbInfo->mbParts, e, n, sse2);
  return kNoErr;
}

int DecodeMotionVectorDecoderOnly(MacroBlockCtx *ctx) { return DecodeMotionVectors(ctx, MvDecodeForm{false, false, false}); }

int DecodeMotionVectorDecoderOnlyWithCopy(MacroBlockCtx *ctx, MbPredInfo *copy) {
  const int status = DecodeMotionVectorDecoderOnly(ctx);
  if (status == 0 && copy) CopyFinalMotion(ctx->mbPredInfoPtr, copy);
  return status;
}

int DecodeMotionVectorDecoderOnly_Frame_PredSlice(MacroBlockCtx *ctx) {
  return DecodeMotionVectors(ctx, MvDecodeForm{false, true, true});
}
