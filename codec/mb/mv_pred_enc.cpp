// Encoder-side motion-vector prediction and direct motion.
#include "codec/mb/mv_pred_enc.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_pred_internal.h"
#include "codec/mb/neighbours.h"

namespace {

bool IsDirect(const MacroBlockCtx *ctx, uint32_t partIdx) {
  return ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0].mbPartPredMode == kPredMode_Direct;
}

// Frame neighbours with the current macroblock's partitions from its store.
void FetchFromStore(const MacroBlockCtx *ctx, uint32_t partIdx, CachedMvpInfo *cache) {
  // Neighbours inside the macroblock come from currMbInfo->mbParts, so a partition must be stored
  // before a later one is predicted. The direct flag is taken from MbPredInfo instead, not from
  // the store.
  FetchMvpNeighboursFrom(ctx, ctx->currMbInfo->mbParts, partIdx, cache, false, IsDirect(ctx, partIdx));
}

// The colocated partition of a direct partition: macroblock CurrMbAddr of
// the first list-1 picture, the partition's first block (its corner with
// direct_8x8_inference_flag).
void EncoderColocated(MacroBlockCtx *ctx, uint32_t partIdx, ColocatedInfo *col) {
  const Frame *first = ctx->refPicList1 != nullptr && ctx->numRefIdxL1 > 0 ? ctx->refPicList1[0] : nullptr;
  // Without a list-1 picture colPic becomes null; the call still goes on to SelectColocated.
  ctx->colPic = const_cast<Frame *>(first);
  ctx->colocatedStructure = 0;
  const uint8_t field = ctx->field_pic_flag, mbaff = ctx->MbaffFrameFlag, mode = ctx->mbFieldMode;
  // The three field flags are zeroed just for the SelectColocated call and put back after it, so
  // the selection runs as for a plain frame macroblock. colPic and colocatedStructure keep their
  // new values.
  ctx->field_pic_flag = 0;
  ctx->MbaffFrameFlag = 0;
  ctx->mbFieldMode = 0;
  SelectColocated(ctx, partIdx, col);
  ctx->field_pic_flag = field;
  ctx->MbaffFrameFlag = mbaff;
  ctx->mbFieldMode = mode;
}

}  // namespace

uint32_t MoVecDecoCanonicalToRef(const MacroBlockCtx *ctx, uint32_t picId) { return bigCanonicalToRef(ctx, picId); }

// The entry is copied out before availability is looked at, so out is written even when the result
// is false.
bool MoVecDecoFetchNeighbourB(const MacroBlockCtx *ctx, uint32_t partIdx, MbPartEntry *out) {
  CachedMvpInfo cache;
  FetchFromStore(ctx, partIdx, &cache);
  *out = cache.slot[kMvpB];
  return cache.available[kMvpB] != 0;
}

void MoVecDecoGetMvp(MacroBlockCtx *ctx, uint32_t partIdx, int16_t *out) {
  CachedMvpInfo cache;
  FetchFromStore(ctx, partIdx, &cache);
  // This early exit writes only the list-0 pair; out[2] and out[3] keep what the caller put there.
  if (ctx->mbHeaderPtr->mb_type_table == kMBType_P_Skip && PSkipPredictsZero(&cache)) {
    out[0] = out[1] = 0;
    return;
  }
  uint32_t w, h;
  PartitionShapeForMvp(ctx, ctx->mbPredInfoPtr->interMbParts.uu, partIdx, &w, &h);
  const MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  // The reference indices compared with the neighbours' come from MbPredInfo, so they must be
  // inferred or set before this call. Both skip arguments are 0, so no list that is predicted gets
  // left out.
  SelectMvp(&cache, partIdx, w, h, MvpRefIdx{{e.refIdxL0, e.refIdxL1}}, PredictsList1(ctx), true, out, 0, 0);
}

void MoVecDecoInferRefIdx(MacroBlockCtx *ctx) {
  MbPredInfo *p = ctx->mbPredInfoPtr;
  const MbHeader *h = ctx->mbHeaderPtr;
  MbPartEntry *e = p->interMbParts.uu;
  const uint32_t n = p->numMbPart < 16 ? p->numMbPart : 16;
  if (h->mb_type_table == kMBType_P_SP || h->mb_type_table == kMBType_P_Skip) {
    // With one active reference the index can only be 0. A field macroblock (mode 2) is excluded
    // because each frame reference then counts as two fields, so one active frame still leaves
    // indices 0 and 1 to choose from.
    if ((p->num_ref_idx_l0_active_minus1 == 0 && ctx->mbFieldMode != 2) ||
        (h->mb_type_table == kMBType_P_SP && h->mb_type == kMBTypeIndex_P_8x8ref0))
      for (uint32_t i = 0; i < n; ++i) e[i].refIdxL0 = 0;
  } else if (h->mb_type_table == kMBType_B || h->mb_type_table == kMBType_B_Skip) {
    for (uint32_t i = 0; i < n; ++i) {
      // Only the lists a partition uses are touched, so a direct partition keeps its indices for
      // the direct derivation to fill.
      const uint8_t m = e[i].mbPartPredMode;
      if (p->num_ref_idx_l1_active_minus1 == 0 && (m == kPredMode_Pred_L1 || m == kPredMode_BiPred)) e[i].refIdxL1 = 0;
      if (p->num_ref_idx_l0_active_minus1 == 0 && (m == kPredMode_Pred_L0 || m == kPredMode_BiPred)) e[i].refIdxL0 = 0;
    }
  }
}

void MoVecDecoGetSpatialDirectRefs(MacroBlockCtx *ctx, SpatialDirectRefs *record) {
  if (!ctx->mbPredInfoPtr->direct_spatial_mv_pred_flag) {
    memset(&record->cache, 0, sizeof(record->cache));
    record->refIdx[0] = record->refIdx[1] = 0;
    record->directZeroPrediction = 0;
    record->mvpKnown = false;
    return;
  }
  // Finds the first direct partition. The bound stops the search at the last partition, so the
  // index stays in range even if none is direct: with modes L0, Direct, L0, L0 it ends at 1, with
  // four non-direct partitions at 3.
  uint32_t first = 0;
  while (first + 1 < ctx->mbPredInfoPtr->numMbPart && !IsDirect(ctx, first)) ++first;
  GetSpatialDirectRefs(ctx, first, record, InsideSource::kMbStore, false);
}

int MoVecDecoGetMvpForDirectMode(MacroBlockCtx *ctx, uint32_t partIdx, const SpatialDirectRefs *record,
                                 int16_t *out) {
  ColocatedInfo col;
  EncoderColocated(ctx, partIdx, &col);
  // A reference, not a copy: the check on the last line must see the indices as they stand after
  // DecodeTemporalDirectMvs has run. The record argument is used only on the spatial path.
  MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  if (ctx->mbPredInfoPtr->direct_spatial_mv_pred_flag) return DeriveSpatialDirect(ctx, partIdx, record, col.colPart, out, false);
  if (const int status = DecodeTemporalDirectMvs(ctx, partIdx, &col, out); status != kNoErr) return status;
  return e.refIdxL0 == kRefIdxNone && e.refIdxL1 == kRefIdxNone ? kErrBadInput : kNoErr;
}

int MoVecDecoSetDirectMvs(MacroBlockCtx *ctx, uint32_t partIdx, int16_t *out) {
  SpatialDirectRefs record;
  MoVecDecoGetSpatialDirectRefs(ctx, &record);
  const int status = MoVecDecoGetMvpForDirectMode(ctx, partIdx, &record, out);
  // Runs even when the derivation failed, and moves reference indices only. The vectors go to the
  // caller through out and have to be stored separately.
  StorePartitionRefIdx(ctx, partIdx);
  return status;
}

int MoVecDecoPrepareMb(MacroBlockCtx *ctx, SpatialDirectRefs *record) {
  MbPartEntry *store = ctx->currMbInfo->mbParts;
  // The layout word goes first: the neighbour fetch reads it from entry 0 of the store, and the
  // spatial record below is built from that same store.
  store[0].u.map4x4ToPartIdx = ctx->mbPredInfoPtr->interMbParts.uu[0].u.map4x4ToPartIdx;
  MoVecDecoInferRefIdx(ctx);
  if (record != nullptr) MoVecDecoGetSpatialDirectRefs(ctx, record);
  const Frame *first = ctx->refPicList1 != nullptr && ctx->numRefIdxL1 > 0 ? ctx->refPicList1[0] : nullptr;
  // colocatedMbParts is null when there is no list-1 picture or it carries no motion field, so
  // users of it must test for that.
  ctx->colocatedMbParts = first != nullptr && first->motionField != nullptr
                              ? first->motionField->GetMbParts(static_cast<uint32_t>(ctx->CurrMbAddr))
                              : nullptr;
  return kNoErr;
}

int MoVecDecoGetMvpsOfMb(MacroBlockCtx *ctx) {
  MbPredInfo *p = ctx->mbPredInfoPtr;
  if (ctx->currMbInfo == nullptr || ctx->currMbInfo->mbParts == nullptr) return kErrBadInput;
  const uint32_t n = p->numMbPart < 16 ? p->numMbPart : 16;
  SpatialDirectRefs record;
  // The direct record belongs to the whole macroblock, so it is built once, at the first direct
  // partition, and reused for the others.
  bool recordReady = false;
  // Ascending order matters: each pass ends by storing its partition, and later partitions read it
  // back as a neighbour. A failure returns at once and leaves the earlier partitions stored.
  for (uint32_t i = 0; i < n; ++i) {
    MbPartEntry &e = p->interMbParts.uu[i];
    int16_t mvp[4] = {0, 0, 0, 0};
    if (e.mbPartPredMode == kPredMode_Direct) {
      if (!recordReady) {
        MoVecDecoGetSpatialDirectRefs(ctx, &record);
        recordReady = true;
      }
      const int status = MoVecDecoGetMvpForDirectMode(ctx, i, &record, mvp);
      if (status != kNoErr) return status;
    } else {
      MoVecDecoGetMvp(ctx, i, mvp);
    }
    // The entry's vectors are differences added to the predictor, and the sum wraps to 16 bits:
    // 32767 + 2 gives -32767. The entry itself stays unchanged; only the store receives the
    // result.
    const int16_t l0x = static_cast<int16_t>(e.mvL0[0] + mvp[0]), l0y = static_cast<int16_t>(e.mvL0[1] + mvp[1]);
    const int16_t l1x = static_cast<int16_t>(e.mvL1[0] + mvp[2]), l1y = static_cast<int16_t>(e.mvL1[1] + mvp[3]);
    // The mode and indices are read after the prediction because the direct derivation sets them
    // in this same entry. P tables store list 0 whatever mode the entry holds.
    const uint8_t mode = (ctx->mbHeaderPtr->mb_type_table == kMBType_P_SP || ctx->mbHeaderPtr->mb_type_table == kMBType_P_Skip)
                             ? static_cast<uint8_t>(kPredMode_Pred_L0)
                             : e.mbPartPredMode;
    StorePartitionMotion(ctx, PackMv(l0x, l0y), PackMv(l1x, l1y), mode, e.refIdxL0, e.refIdxL1, i);
  }
  return kNoErr;
}

namespace {

// What setting a search shape changes in the macroblock's records: the
// header's type and sub-macroblock fields, the partitions and their count,
// and the store's layout word.
struct SavedShape {
  MbHeader header;
  uint32_t numMbPart, mbPredMode;
  InterMbParts parts;
  uint16_t layoutStore;
};

// Of the store only the layout word is kept, not its motion entries. currMbInfo and its mbParts
// must be non-null here, as nothing checks them.
void SaveShape(const MacroBlockCtx *ctx, SavedShape *s) {
  s->header = *ctx->mbHeaderPtr;
  s->numMbPart = ctx->mbPredInfoPtr->numMbPart;
  s->mbPredMode = ctx->mbPredInfoPtr->mbPredMode;
  s->parts = ctx->mbPredInfoPtr->interMbParts;
  s->layoutStore = ctx->currMbInfo->mbParts[0].u.map4x4ToPartIdx;
}

void RestoreShape(MacroBlockCtx *ctx, const SavedShape &s) {
  *ctx->mbHeaderPtr = s.header;
  ctx->mbPredInfoPtr->numMbPart = s.numMbPart;
  ctx->mbPredInfoPtr->mbPredMode = s.mbPredMode;
  ctx->mbPredInfoPtr->interMbParts = s.parts;
  ctx->currMbInfo->mbParts[0].u.map4x4ToPartIdx = s.layoutStore;
}

bool BPicture(const MacroBlockCtx *ctx) { return IsBSliceType(ctx->slice_type); }

// Sets the macroblock to a search shape (P index or B index) with reference
// index 0 in both lists of its partitions.
void SetSearchShape(MacroBlockCtx *ctx, uint8_t pIndex, uint8_t bIndex) {
  const bool b = BPicture(ctx);
  MbHeader *h = ctx->mbHeaderPtr;
  h->mb_type_table = b ? kMBType_B : kMBType_P_SP;
  h->mb_type = b ? bIndex : pIndex;
  // Rewrites the partition records for the new type, which is why callers save the shape first.
  SetMbPredInfo(h->mb_type_table, h->mb_type, 0, ctx->mbPredInfoPtr, 1);
  if (h->mb_type == (b ? kMBTypeIndex_B_8x8 : 3)) {
    h->sub_mb_type[0] = b ? 3 : 0;  // one 8x8 partition: B_Bi_8x8 or P_L0_8x8
    SetSubMbPredInfo(1, h->mb_type_table, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, ctx->mbPredInfoPtr, 0, 0);
  }
  // Two entries are enough: the search shapes are asked for partition 0 and, for 16x8 and 8x16,
  // partition 1.
  for (int i = 0; i < 2; ++i) ctx->mbPredInfoPtr->interMbParts.uu[i].refIdxL0 = ctx->mbPredInfoPtr->interMbParts.uu[i].refIdxL1 = 0;
  // The store's layout word has to match the new shape, or the neighbour fetch would divide the
  // macroblock by the old one.
  ctx->currMbInfo->mbParts[0].u.map4x4ToPartIdx = ctx->mbPredInfoPtr->interMbParts.uu[0].u.map4x4ToPartIdx;
}

// The order is fixed: predict partition 0, store it, then predict partition 1, which may take
// partition 0 as a neighbour. Each output needs room for four values, list 0 then list 1.
void TwoPartitionPredictors(MacroBlockCtx *ctx, uint8_t pIndex, uint8_t bIndex, int16_t *out0, int16_t *out1) {
  SavedShape saved;
  SaveShape(ctx, &saved);
  SetSearchShape(ctx, pIndex, bIndex);
  MoVecDecoGetMvp(ctx, 0, out0);
  // Partition 1 sees partition 0 with its own predictor as motion.
  const uint8_t mode = BPicture(ctx) ? kPredMode_BiPred : kPredMode_Pred_L0;
  StorePartitionMotion(ctx, PackMv(out0[0], out0[1]), PackMv(out0[2], out0[3]), mode, 0, 0, 0);
  MoVecDecoGetMvp(ctx, 1, out1);
  RestoreShape(ctx, saved);
}

}  // namespace

void MoVecDecoGetMvp16x16(MacroBlockCtx *ctx, int16_t *out) {
  // A P macroblock already in the searched form (one list-0 16x16 partition
  // with reference 0) predicts as it stands.
  const MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[0];
  // This shortcut avoids copying the records out and back. The store's layout word is tested as
  // well as the partition's, since the fetch depends on it.
  if (!BPicture(ctx) && ctx->mbHeaderPtr->mb_type_table == kMBType_P_SP && ctx->mbHeaderPtr->mb_type == 0 &&
      e.u.map4x4ToPartIdx == kLayout16x16 && e.mbPartPredMode == kPredMode_Pred_L0 && e.refIdxL0 == 0 &&
      ctx->currMbInfo->mbParts[0].u.map4x4ToPartIdx == kLayout16x16) {
    MoVecDecoGetMvp(ctx, 0, out);
    return;
  }
  SavedShape saved;
  SaveShape(ctx, &saved);
  // Type 0 serves P pictures and type 3 B pictures; the B type is bi-predicted, so one call yields
  // the predictors of both lists.
  SetSearchShape(ctx, 0, 3);
  MoVecDecoGetMvp(ctx, 0, out);
  RestoreShape(ctx, saved);
}

void MoVecDecoGetMvp16x8(MacroBlockCtx *ctx, int16_t *out0, int16_t *out1) { TwoPartitionPredictors(ctx, 1, 20, out0, out1); }

void MoVecDecoGetMvp8x16(MacroBlockCtx *ctx, int16_t *out0, int16_t *out1) { TwoPartitionPredictors(ctx, 2, 21, out0, out1); }

// Only partition 0, the upper left 8x8 block, is predicted, and nothing is written to the store's
// motion.
void MoVecDecoGetMvp8x8(MacroBlockCtx *ctx, int16_t *out) {
  SavedShape saved;
  SaveShape(ctx, &saved);
  SetSearchShape(ctx, 3, kMBTypeIndex_B_8x8);
  MoVecDecoGetMvp(ctx, 0, out);
  RestoreShape(ctx, saved);
}
