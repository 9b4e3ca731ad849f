// Motion of the normal mode decision's inter candidates without a search
// object: per partition and list the window and sub-sample search in the
// reference slots, the partition's motion and differences stored, and the
// sub-macroblock types of 8x8 candidates chosen by cost.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/mb_routines.h"

namespace {

constexpr uint32_t kCostNone = 0xFFFFFFFFu;

// The test compares a with the room left above b, so the sum cannot wrap; a total that has once
// taken in kCostNone stays kCostNone.
uint32_t AddSaturating(uint32_t a, uint32_t b) { return a > kCostNone - b ? kCostNone : a + b; }

bool IsPTable(uint8_t t) { return t == kMBType_P_SP || t == kMBType_P_Skip; }
bool IsBTable(uint8_t t) { return t == kMBType_B || t == kMBType_B_Skip; }

// Shape of a partition of w x h samples (the mb_type and sub_mb_type tables
// give the same shapes).
uint8_t ShapeOfSize(uint32_t w, uint32_t h) {
  if (w == 16) return h == 16 ? 0 : 1;
  if (w == 8 && h == 16) return 2;
  if (w == 8) return h == 8 ? 3 : 4;
  return h == 8 ? 5 : 6;
}

// Null when the list is not set, or r is past its active count or the slots.
Frame *Reference(const MacroBlockCtx *mb, uint32_t list, uint32_t r) {
  Frame *const *refs = list ? mb->refPicList1 : mb->refPicList0;
  const uint32_t n = list ? mb->numRefIdxL1 : mb->numRefIdxL0;
  return refs && r < n && r < static_cast<uint32_t>(kSliceMeSlotsPerList) ? refs[r] : nullptr;
}

void Unpack(const PackedMv mv[2], int16_t out[4]) {
  out[0] = PackedMvX(mv[0]), out[1] = PackedMvY(mv[0]), out[2] = PackedMvX(mv[1]), out[3] = PackedMvY(mv[1]);
}

// The partition predicted from the lists its entry uses, averaged for
// bi-prediction; false when a reference or its planes are missing.
bool PredictPartition(const InterSearchParams *params, const MbPartEntry &e, const PackedMv mv[2], uint8_t *out) {
  const MacroBlockCtx *mb = params->mbCtx;
  // Width goes in the low byte and height in the high byte, so 16x8 becomes 0x0810.
  const uint16_t size = static_cast<uint16_t>(params->width | params->height << 8);
  const uint32_t mode = e.mbPartPredMode;
  alignas(16) uint8_t pred[2][256];
  for (uint32_t list = 0; list < 2; ++list) {
    if (!(mode == kPredMode_BiPred || mode == kPredMode_Pred_L0 + list)) continue;
    Frame *ref = Reference(mb, list, list ? e.refIdxL1 : e.refIdxL0);
    if (!ref || MotionCompOneBlock(ref, &mv[list], params->mbX, params->mbY, params->offsetX, params->offsetY, size,
                                   pred[list]) != kNoErr)
      return false;
  }
  // Callers have already checked that mode is list 0, list 1 or both; with another value neither
  // buffer would be filled. The single-list copy moves 256 bytes whatever the partition's size, so
  // out must hold that many.
  if (mode == kPredMode_BiPred)
    AverageBlock(out, pred[0], pred[1], size);
  else
    std::memcpy(out, pred[mode == kPredMode_Pred_L1 ? 1 : 0], 256);
  return true;
}

uint32_t PartitionSad(const InterSearchParams *params, const uint8_t *prediction) {
  const uint16_t size = static_cast<uint16_t>(params->width | params->height << 8);
  return (SimdLevel == 1 ? SadPlusMvCost_SSE2 : SadPlusMvCost)(params->partSource,
                                                               static_cast<int32_t>(params->rowBytes), prediction,
                                                               nullptr, 0, size, 0);
}

MbPartEntry *Store(MacroBlockCtx *mb) { return mb->currMbInfo ? mb->currMbInfo->mbParts : nullptr; }

// Entry 0 carries the block-to-partition map of the whole macroblock. The store needs it before
// motion is written, or its entries would follow an older layout.
void CopyLayoutToStore(MacroBlockCtx *mb) {
  if (MbPartEntry *s = Store(mb)) s[0].u.map4x4ToPartIdx = mb->mbPredInfoPtr->interMbParts.uu[0].u.map4x4ToPartIdx;
}

// The searched motion of partition q into the prediction record (as
// differences) and into the store.
void KeepPartitionMotion(MacroBlockCtx *mb, uint32_t q, const PackedMv mvp[2], const PackedMv mv[2]) {
  int16_t p4[4], v4[4];
  Unpack(mvp, p4);
  Unpack(mv, v4);
  SetPartitionMvd(q, p4, v4, mb);
  const MbPartEntry &e = mb->mbPredInfoPtr->interMbParts.uu[q];
  StorePartitionMotion(mb, mv[0], mv[1], e.mbPartPredMode, e.refIdxL0, e.refIdxL1, q);
}

// Prediction direction of each B sub_mb_type.
constexpr uint8_t kSubMbDirectionB[13] = {3, 4, 5, 6, 4, 4, 5, 5, 6, 6, 4, 5, 6};

// What has to be put back for one partition once a later sub-type has overwritten it: predictors,
// vectors, references and the mode in force after the search.
struct KeptPartition {
  PackedMv mvp[2];
  PackedMv mv[2];
  uint8_t refIdxL0, refIdxL1, mode;
};

// Settles the four 8x8 blocks in order: each sub-type is laid out and searched, and the cheapest
// is put back before the next block starts, since that block's predictors can come from it.
// Returns the saturated sum of the best costs.
uint32_t Estimate8x8Candidate(InterSearchParams *params, uint32_t partCosts[16]) {
  MacroBlockCtx *mb = params->mbCtx;
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const bool isP = IsPTable(h->mb_type_table);
  const uint32_t d8 = pi->direct_8x8_inference_flag;
  const bool reduced = params->noSub8x8 || (params->flags & kSearchFlagQuick8x8);
  uint32_t types;
  if (isP) {
    // P_8x8ref0 is searched, and coded, as P_8x8.
    h->mb_type_table = kMBType_P_SP;
    h->mb_type = 3;
    types = reduced ? 1 : 4;
  } else {
    h->mb_type_table = kMBType_B;
    h->mb_type = kMBTypeIndex_B_8x8;
    // Types 0 to 3 are direct, list 0, list 1 and bi-predicted 8x8; a limit of 3 therefore drops
    // bi-prediction, and 13 adds the smaller splits.
    types = reduced ? ((params->flags & kSearchFlagNoBiPred) ? 3 : 4) : 13;
  }
  const uint8_t table = h->mb_type_table;
  // Four 8x8 sub-macroblocks to start from.
  pi->interMbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
  for (int b = 0; b < 4; ++b) h->sub_mb_type[b] = isP ? 0 : 1;
  SetSubMbPredInfo(d8, table, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, pi, 0, 3);
  uint32_t total = 0;
  // f is the first partition of block b and depends on the splits chosen before: if block 0 ends
  // as four 4x4 pieces, block 1 starts at partition 4.
  uint32_t f = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    uint32_t best = kCostNone, bestType = 0, bestCount = 0;
    uint32_t costL0 = kCostNone, costL1 = kCostNone;
    bool okL0 = true, okL1 = true, okBi = true;
    KeptPartition kept[4] = {};
    MbPartEntry keptStore[4] = {};
    for (uint32_t s = 0; s < types; ++s) {
      if (!isP && s >= 4) {
        // Types from 4 up are smaller splits, tried only if the 8x8 form in the same direction did
        // well enough. Type 12 has direction 6, both lists, so it is passed over when okBi is
        // false.
        const uint8_t d = kSubMbDirectionB[s];
        if ((d == 4 && !okL0) || (d == 5 && !okL1) || (d == 6 && !okBi)) continue;
      }
      h->sub_mb_type[b] = s;
      for (uint32_t later = b + 1; later < 4; ++later) h->sub_mb_type[later] = 1;
      // The layout is rebuilt from b to the last block because a change in b's partition count
      // renumbers those after it. A type that cannot be laid out is dropped.
      if (SetSubMbPredInfo(d8, table, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, pi, b, 3) != kNoErr) continue;
      const uint32_t n = h->numSubMbPart[b];
      CopyLayoutToStore(mb);
      // These store entries may still hold motion of the type tried before, which must not serve
      // as neighbours for this one.
      if (MbPartEntry *store = Store(mb)) ClearInterMbParts(reinterpret_cast<InterMbParts *>(store), f, f + n);
      uint32_t sum = 0;
      KeptPartition now[4] = {};
      for (uint32_t q = f; q < f + n; ++q) {
        PackedMv v[2];
        sum = AddSaturating(sum, EstimatePartitionMotion(params, q, v));
        KeepPartitionInSubPicture(params->subPicture, mb, q, v);
        KeepPartitionMotion(mb, q, params->mvp, v);
        // Read after the search, since EstimatePartitionMotion sets the references and a direct
        // partition has its mode replaced there.
        const MbPartEntry &e = pi->interMbParts.uu[q];
        now[q - f] = KeptPartition{{params->mvp[0], params->mvp[1]}, {v[0], v[1]}, e.refIdxL0, e.refIdxL1,
                                   e.mbPartPredMode};
      }
      if (sum < best) {
        best = sum, bestType = s, bestCount = n;
        std::memcpy(kept, now, sizeof(kept));
        if (MbPartEntry *store = Store(mb)) std::memcpy(keptStore, store + f, sizeof(MbPartEntry) * n);
        // Each partition is given the mean of the block's cost: a sum of 1000 over four pieces
        // records 250 for each.
        for (uint32_t q = f; q < f + n; ++q) partCosts[q] = sum / n;
      }
      if (!isP) {
        if (s == 1) costL0 = sum;
        if (s == 2) costL1 = sum;
        // By type 3 the three 8x8 directions have been tried, so the limits for types 4 to 12 can
        // be set.
        if (s == 3) BSubMbPermissions(costL0, costL1, sum, &okL0, &okL1, &okBi);
      }
    }
    total = AddSaturating(total, best);
    h->sub_mb_type[b] = bestType;
    // The records still describe the last type tried, so block b is laid out once more for the
    // winner before its motion is put back.
    SetSubMbPredInfo(d8, table, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, pi, b, b);
    CopyLayoutToStore(mb);
    if (MbPartEntry *store = Store(mb)) std::memcpy(store + f, keptStore, sizeof(MbPartEntry) * bestCount);
    for (uint32_t i = 0; i < bestCount; ++i) {
      MbPartEntry &e = pi->interMbParts.uu[f + i];
      e.refIdxL0 = kept[i].refIdxL0;
      e.refIdxL1 = kept[i].refIdxL1;
      e.mbPartPredMode = kept[i].mode;
      KeepPartitionMotion(mb, f + i, kept[i].mvp, kept[i].mv);
    }
    f += bestCount;
  }
  if (!isP) {
    // Direct vectors depend on the final neighbours.
    uint32_t q = 0;
    for (uint32_t b = 0; b < 4; ++b) {
      const uint32_t n = h->numSubMbPart[b];
      if (h->sub_mb_type[b] == 0) {
        for (uint32_t i = 0; i < n; ++i) {
          int16_t v[4];
          // The vectors are derived again and put in the store only; the block costs and the total
          // stay as searched. If derivation fails, the earlier motion remains.
          if (MoVecDecoSetDirectMvs(mb, q + i, v) != 0) continue;
          const MbPartEntry &e = pi->interMbParts.uu[q + i];
          StorePartitionMotion(mb, PackMv(v[0], v[1]), PackMv(v[2], v[3]), e.mbPartPredMode, e.refIdxL0, e.refIdxL1,
                               q + i);
        }
      }
      q += n;
    }
  }
  return total;
}

}  // namespace

// Decides which directions are worth splitting further. With costL0 1000 and costL1 1800 both
// lists pass, since 1800 is within twice 1000, and bi-prediction passes up to costBi 834, as 834 *
// 12 / 10 is 1000. kCostNone doubles to 0xFFFFFFFE, so a list with no result does not bar the
// other.
void BSubMbPermissions(uint32_t costL0, uint32_t costL1, uint32_t costBi, bool *okL0, bool *okL1, bool *okBi) {
  // Unsigned 32-bit arithmetic throughout, the division truncating.
  *okL0 = costL0 < 3200 && costL0 <= 2 * costL1;
  *okL1 = costL1 < 3200 && costL1 <= 2 * costL0;
  // The bound of 3200 is tested before the product, so costBi * 12 cannot overflow.
  const uint32_t cheaper = costL0 < costL1 ? costL0 : costL1;
  *okBi = costBi < 3200 && costBi * 12 / 10 <= cheaper;
}

// Fills the search parameters shared by a macroblock's partitions. slotsL0 and slotsL1 must be set
// beforehand, as their counts are read here. The return value is the vector range in quarter
// samples.
uint32_t InitInterSearchParams(InterSearchParams *params, uint32_t flags, MacroBlockCtx *mb, uint32_t interDecision,
                               uint32_t mvRangeRefinement, uint32_t step, uint32_t mvRangeMax, uint32_t interior,
                               const MeSubPictureWindow *window) {
  (void)step;  // the window table already has its step
  params->flags = flags;
  params->interDecision = static_cast<uint8_t>(interDecision);
  params->lambdaInt = MotionLambdaInt(mb->lambda);
  params->noSub8x8 = flags & kSearchFlagNoSub8x8;
  params->only16x16 = flags & kSearchFlagOnly16x16;
  params->refinementSearch = interDecision >= 2 && interDecision <= 5;
  params->mbX = static_cast<uint16_t>(mb->mbx);
  params->mbY = static_cast<uint16_t>(mb->mby);
  params->mbPixX = static_cast<uint16_t>(16 * mb->mbx);
  params->mbPixY = static_cast<uint16_t>(16 * mb->mby);
  params->mbQpelX = static_cast<uint16_t>(64 * mb->mbx);
  params->mbQpelY = static_cast<uint16_t>(64 * mb->mby);
  const FramePixels &fp = mb->currPic->pixels;
  params->rowBytes = fp.yRowBytes;
  params->mbSource = fp.yOrigin + static_cast<intptr_t>(16 * mb->mby) * fp.yRowBytes + 16 * mb->mbx;
  params->numRefs[0] = static_cast<uint8_t>(mb->numRefIdxL0 > 32 ? 32 : mb->numRefIdxL0);
  params->numRefs[1] = static_cast<uint8_t>(mb->numRefIdxL1 > 32 ? 32 : mb->numRefIdxL1);
  params->mbCtx = mb;
  params->rangeMaxQpel = 4 * mvRangeMax;
  params->integerOnly = window && window->subPictureEdge;
  params->subPicture = window && window->composite ? window : nullptr;
  const uint32_t countL0 = params->slotsL0 ? params->slotsL0[0].count : 0;
  const uint32_t countL1 = params->slotsL1 ? params->slotsL1[0].count : 0;
  int16_t centre[4];
  SearchMb16x16FromFrameMotion(mb, countL0, countL1, params->refinementSearch, interior, mvRangeRefinement, mvRangeMax,
                               centre, params->seedRefIdx, params->windowCount, window);
  for (int i = 0; i < 2; ++i) params->centre[i][0] = centre[2 * i], params->centre[i][1] = centre[2 * i + 1];
  return 4 * mvRangeMax;
}

// Works out size, position, shape and source pointer of one partition from the layout map in entry
// 0, so the map must be current before the call.
void SetUpPartition(MbHeader *header, MbPredInfo *predInfo, uint32_t partition, InterSearchParams *params) {
  (void)header;  // the shape follows from the partition's size
  const uint16_t layout = predInfo->interMbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  const uint32_t p = partition & 15;
  uint32_t w = rec.partSize[p][0], h = rec.partSize[p][1];
  if (!w || !h) w = h = 16;
  const uint32_t first = rec.firstBlockOfPart[p] < 16 ? rec.firstBlockOfPart[p] : 0;
  params->width = static_cast<uint8_t>(w);
  params->height = static_cast<uint8_t>(h);
  params->offsetX = kBlockScanX[first];
  params->offsetY = kBlockScanY[first];
  params->shape = ShapeOfSize(w, h);
  // With up to four partitions the number itself serves as index. With more, the index counts
  // blocks of this shape across the macroblock: an 8x4 starting at block 6 has b 1 and k 2, giving
  // 2 * 1 + 1 = 3.
  if (predInfo->numMbPart <= 4) {
    params->partIndex = static_cast<uint8_t>(p);
  } else {
    const uint32_t b = first >> 2, k = first & 3;
    switch (params->shape) {
      case 3: params->partIndex = static_cast<uint8_t>(b); break;
      case 4: params->partIndex = static_cast<uint8_t>(2 * b + (k >> 1)); break;
      case 5: params->partIndex = static_cast<uint8_t>(2 * b + (k & 1)); break;
      case 6: params->partIndex = static_cast<uint8_t>(first); break;
      default: params->partIndex = static_cast<uint8_t>(p); break;
    }
  }
  params->partX = static_cast<uint16_t>(params->mbPixX + params->offsetX);
  params->partY = static_cast<uint16_t>(params->mbPixY + params->offsetY);
  params->partQpelX = static_cast<uint16_t>(params->mbQpelX + 4 * params->offsetX);
  params->partQpelY = static_cast<uint16_t>(params->mbQpelY + 4 * params->offsetY);
  params->partSource = params->mbSource + static_cast<intptr_t>(params->rowBytes) * params->offsetY + params->offsetX;
}

// Finds one partition's motion in the mode its entry names. Vectors go to mv, references to the
// entry and the matching predictors to params->mvp, which callers must use before the next
// partition overwrites it.
uint32_t EstimatePartitionMotion(InterSearchParams *params, uint32_t partition, PackedMv mv[2]) {
  MacroBlockCtx *mb = params->mbCtx;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  MbPartEntry &e = pi->interMbParts.uu[partition & 15];
  mv[0] = mv[1] = 0;
  e.refIdxL0 = e.refIdxL1 = kMotionRefIdxUnused;
  SetUpPartition(mb->mbHeaderPtr, pi, partition, params);
  const uint32_t d = e.mbPartPredMode;
  if (d == kPredMode_Direct) {
    int16_t v[4] = {0, 0, 0, 0};
    if (MoVecDecoSetDirectMvs(mb, partition, v) != 0) return kCostNone;
    mv[0] = PackMv(v[0], v[1]), mv[1] = PackMv(v[2], v[3]);
    // Direct motion is inferred, so vector and predictor are made equal and the stored difference
    // is zero.
    params->mvp[0] = mv[0], params->mvp[1] = mv[1];
    // Read again because the entry said direct until MoVecDecoSetDirectMvs ran; if it still does,
    // there are no lists to predict from and the cost is kCostNone.
    const uint32_t mode = e.mbPartPredMode;
    if (mode < kPredMode_Pred_L0 || mode > kPredMode_BiPred) return kCostNone;
    if (!PartitionStaysInSubPicture(params->subPicture, mb, partition, mv, mode)) return kCostNone;
    alignas(16) uint8_t prediction[256];
    if (!PredictPartition(params, e, mv, prediction)) return kCostNone;
    return PartitionSad(params, prediction);
  }
  if (d < kPredMode_Pred_L0 || d > kPredMode_BiPred) return kCostNone;
  uint32_t listCost[2] = {kCostNone, kCostNone};
  PackedMv keptMvp[2] = {0, 0};
  for (uint32_t list = 0; list < 2; ++list) {
    if (!(d == kPredMode_BiPred || d == kPredMode_Pred_L0 + list)) continue;
    uint32_t firstRef = 0, endRef = params->numRefs[list];
    if (params->refinementSearch) {
      // Refinement searches the seed reference alone, or 0 when the seed has none.
      firstRef = params->seedRefIdx[list] == kMotionRefIdxUnused ? 0 : params->seedRefIdx[list];
      endRef = firstRef + 1;
    } else if (params->width < 8 || params->height < 8) {
      // H.264 codes one reference per list for each 8x8 block, so the pieces of a split block must
      // agree; holding them to reference 0 ensures that.
      endRef = 1;
    }
    SliceMeSlot *slots = list ? params->slotsL1 : params->slotsL0;
    uint32_t bestRef = 0;
    for (uint32_t r = firstRef; r < endRef; ++r) {
      Frame *ref = Reference(mb, list, r);
      if (!ref || !slots) continue;
      params->list = list;
      params->refIdx = static_cast<uint8_t>(r);
      params->refPicture = ref;
      (list ? e.refIdxL1 : e.refIdxL0) = static_cast<uint8_t>(r);
      int16_t p4[4] = {0, 0, 0, 0};
      // The predictor depends on the reference index, which is why r is written to the entry first
      // and the predictor fetched again for each reference.
      MoVecDecoGetMvp(mb, partition, p4);
      params->mvp[0] = PackMv(p4[0], p4[1]);
      params->mvp[1] = PackMv(p4[2], p4[3]);
      PackedMv v = 0;
      const uint32_t cost = SearchPartitionInSlot(params, &slots[r], &v);
      if (cost < listCost[list]) {
        listCost[list] = cost, bestRef = r, mv[list] = v;
        keptMvp[list] = params->mvp[list];
      }
    }
    (list ? e.refIdxL1 : e.refIdxL0) = static_cast<uint8_t>(bestRef);
  }
  // The loop leaves the predictors of the last reference tried; the differences need those of the
  // winners.
  params->mvp[0] = keptMvp[0], params->mvp[1] = keptMvp[1];
  if (d == kPredMode_Pred_L0) return listCost[0];
  if (d == kPredMode_Pred_L1) return listCost[1];
  if (listCost[0] == kCostNone || listCost[1] == kCostNone) return kCostNone;
  alignas(16) uint8_t prediction[256];
  if (!PredictPartition(params, e, mv, prediction)) return kCostNone;
  // The list costs are not added up: the averaged block is measured afresh and the vector bits of
  // both lists are added to that SAD.
  uint32_t cost = PartitionSad(params, prediction);
  for (uint32_t list = 0; list < 2; ++list)
    cost += MvCostBits(params->lambdaInt, PackedMvX(mv[list]) - PackedMvX(keptMvp[list]),
                       PackedMvY(mv[list]) - PackedMvY(keptMvp[list]), params->numRefs[list]);
  return cost;
}

// Costs one inter candidate, whose type the header must already hold. An 8x8 candidate goes to
// Estimate8x8Candidate; others are laid out and searched partition by partition. Entries of
// partCosts that are not reached stay kCostNone.
uint32_t EstimateMbMotion(InterSearchParams *params, uint32_t partCosts[16]) {
  MacroBlockCtx *mb = params->mbCtx;
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const uint8_t t = h->mb_type_table, x = h->mb_type;
  const bool is8x8 = (IsPTable(t) && (x == 3 || x == 4)) || (IsBTable(t) && x == kMBTypeIndex_B_8x8);
  for (int i = 0; i < 16; ++i) partCosts[i] = kCostNone;
  // P with noSub8x8 bypasses the sub-type search and runs through the common loop below as four
  // fixed 8x8 partitions.
  if (is8x8 && !(IsPTable(t) && params->noSub8x8)) return Estimate8x8Candidate(params, partCosts);
  if (is8x8) {
    // Four P_L0_8x8 blocks; P_8x8ref0 becomes P_8x8, since its blocks may
    // take any reference.
    h->mb_type_table = kMBType_P_SP;
    h->mb_type = 3;
    for (int b = 0; b < 4; ++b) h->sub_mb_type[b] = 0;
    pi->interMbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
    SetSubMbPredInfo(pi->direct_8x8_inference_flag, kMBType_P_SP, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart,
                     pi, 0, 3);
  } else if (SetPredInfo(pi->direct_8x8_inference_flag, pi->chroma_format_idc, h, pi) != kNoErr) {
    return kCostNone;
  }
  CopyLayoutToStore(mb);
  uint32_t total = 0;
  const uint32_t n = pi->numMbPart < 16 ? pi->numMbPart : 16;
  for (uint32_t q = 0; q < n; ++q) {
    PackedMv v[2];
    const uint32_t c = EstimatePartitionMotion(params, q, v);
    total = AddSaturating(total, c);
    partCosts[q] = c;
    KeepPartitionInSubPicture(params->subPicture, mb, q, v);
    // Stored before the next partition is estimated, because that one may predict its vector from
    // this one.
    KeepPartitionMotion(mb, q, params->mvp, v);
  }
  return total;
}
