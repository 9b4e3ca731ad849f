// Direct-mode prediction.
#include "codec/mb/direct_pred.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/motion_field.h"

// Resets the macroblock to undecided direct partitions: both references absent and mode
// kPredMode_Direct. The derivations below later fill in each partition's indices and final mode.
// predInfo must be non-null and aligned to 16 bytes.
int SetDirect16x16B_MbParts(MbPredInfo *predInfo) {
  if (predInfo == nullptr || (reinterpret_cast<uintptr_t>(predInfo) & 15) != 0) return kErrBadInput;
  MbPartEntry entry;
  memset(&entry, 0, sizeof(entry));
  entry.refIdxL0 = kRefIdxNone;
  entry.refIdxL1 = kRefIdxNone;
  entry.mbPartPredMode = kPredMode_Direct;
  // With 8x8 inference one motion serves each quadrant, so 4 entries are enough; otherwise each of
  // the 16 4x4 blocks has its own.
  const int n = predInfo->direct_8x8_inference_flag ? 4 : 16;
  for (int i = 0; i < n; ++i) predInfo->interMbParts.uu[i] = entry;
  // The layout is kept in entry 0 alone, where SelectColocated looks for it. It must be set after
  // the loop, which overwrites that entry.
  predInfo->interMbParts.uu[0].u.map4x4ToPartIdx = n == 4 ? kLayoutDirect8x8 : kLayoutDirect4x4;
  predInfo->numMbPart = static_cast<uint32_t>(n);
  predInfo->mbPredMode = kPredMode_Direct;
  return kNoErr;
}

namespace {

// Picture record fields, in the terms of the direct modes.
bool FieldCoded(const Frame *f) { return f->pixels.heightsAreField != 0; }
uint32_t BottomFieldFlag(const Frame *f) { return f->pixels.fieldParity; }
uint32_t ParityByte(const Frame *f) { return f->pixels.isBottomField; }
int32_t FieldPoc(const Frame *f, uint32_t bottom) { return bottom ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt; }

// 4x4 block maps (scan order).
constexpr uint8_t kDirect8x8Corner[16] = {0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10, 15, 15, 15, 15};
// Two frame macroblocks cover the height of one field macroblock, so row y lands on row 2y of the
// pair, taken modulo 4. Block 2 (row 1) maps to block 8 (row 2), and block 8 (row 2) to block 0 of
// the lower macroblock, which the caller selects with blk > 7.
constexpr uint8_t kFrameToFieldBlock[16] = {0, 1, 8, 9, 4, 5, 12, 13, 0, 1, 8, 9, 4, 5, 12, 13};
// The reverse mapping: row y of a frame macroblock lies on row y / 2 of the field macroblock, plus
// 2 when the first index is 1. Block 10 (row 3) maps to block 2 for an even macroblock row and to
// block 10 for an odd one.
constexpr uint8_t kFieldToFrameBlock[2][16] = {{0, 1, 0, 1, 4, 5, 4, 5, 2, 3, 2, 3, 6, 7, 6, 7},
                                               {8, 9, 8, 9, 12, 13, 12, 13, 10, 11, 10, 11, 14, 15, 14, 15}};

// The stored entry of an intra macroblock, for a picture without motion.
// A constant, so that the lookups below need no initialisation guard.
constexpr MbPartEntry kIntraEntry = {{0, 0}, {0, 0}, kRefIdxNone, kRefIdxNone, {kLayoutIntraStored}, 0, 0, 0, 0};

// Gives the first entry of a stored macroblock and never null: a missing picture, motion field or
// macroblock reads as intra. Callers can therefore dereference the result unchecked.
const MbPartEntry *StoredMb(const Frame *pic, uint32_t mbAddr) {
  if (pic == nullptr || pic->motionField == nullptr) return &kIntraEntry;
  const MbPartEntry *e = pic->motionField->GetMbParts(mbAddr);
  return e != nullptr ? e : &kIntraEntry;
}

uint8_t StoredMode(const Frame *pic, uint32_t mbAddr) { return StoredMb(pic, mbAddr)[0].fieldFlag; }

// An unknown layout number falls back to 16x16, so PartitionLayoutTable is not indexed past its
// end.
uint16_t ValidLayout(uint16_t layout) { return layout < kPartitionLayoutRecords ? layout : kLayout16x16; }

// Division truncates, so -3 becomes -1; an arithmetic right shift would give -2.
int16_t HalveTowardZero(int v) { return static_cast<int16_t>(v / 2); }

}  // namespace

// Finds the colocated macroblock, block and partition for one direct partition. It starts from the
// same address and block in colPic and adjusts them where the current and colocated pictures
// differ in frame or field structure. The entries in col point into the stored motion and are not
// copies, so that motion must outlive them.
void SelectColocated(MacroBlockCtx *ctx, uint32_t partIdx, ColocatedInfo *col) {
  const MbPredInfo *predInfo = ctx->mbPredInfoPtr;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[ValidLayout(predInfo->interMbParts.uu[0].u.map4x4ToPartIdx)];
  // The partition is represented by its first 4x4 block; an index outside the layout falls back to
  // block 0.
  uint32_t blk = partIdx < 16 && rec.firstBlockOfPart[partIdx] < 16 ? rec.firstBlockOfPart[partIdx] : 0;
  // Inference takes the block at the macroblock's outer corner of the quadrant: blocks 4 to 7 all
  // use block 5, and 12 to 15 use block 15.
  if (predInfo->direct_8x8_inference_flag) blk = kDirect8x8Corner[blk];

  const Frame *colPic = ctx->colPic;
  const uint32_t n = static_cast<uint32_t>(ctx->CurrMbAddr);
  // The width is a divisor below, hence the minimum of 1.
  const uint32_t w = ctx->PicWidthInMbs != 0 ? ctx->PicWidthInMbs : 1;
  // The lower macroblock of a field pair (odd address) belongs to the bottom field, so the
  // colocated field must have that same parity.
  if (colPic != nullptr && ctx->mbFieldMode == 2 && FieldCoded(colPic) && BottomFieldFlag(colPic) != (n & 1) &&
      colPic->pairedField != nullptr)
    colPic = colPic->pairedField;

  uint32_t mbAddrCol = n, block = blk;
  const uint32_t rowParity = static_cast<uint32_t>(ctx->mby) & 1;
  if (colPic != nullptr) {
    if (ctx->field_pic_flag) {
      if (ctx->colocatedStructure == 1) {
        if (StoredMode(colPic, n) == 0) {
          // Field row r covers frame rows 2r and 2r + 1. With w = 4 and n = 9 (row 2, column 1),
          // blocks 0 to 7 use address 17 and blocks 8 to 15 use 21.
          mbAddrCol = (2 * (n / w) + (blk > 7)) * w + n % w;
          block = kFrameToFieldBlock[blk];
        } else if (StoredMode(colPic, 2 * n) == 1) {
          // In a frame stored as macroblock pairs, field macroblock n corresponds to pair n at
          // addresses 2n and 2n + 1. For a frame-coded pair the block's half selects the upper or
          // lower one.
          mbAddrCol = 2 * n + (blk > 7);
          block = kFrameToFieldBlock[blk];
        } else {
          // A field-coded pair already separates the parities, so the member of the current
          // field's parity is taken and the block stays the same.
          mbAddrCol = 2 * n + (ctx->currPic != nullptr ? ParityByte(ctx->currPic) : ctx->bottom_field_flag);
        }
      }
    } else if (!ctx->MbaffFrameFlag) {
      if (ctx->colocatedStructure == 2) {
        // Two frame rows share one field row. With w = 4 and n = 13 (row 3, column 1) the address
        // is 5, and the odd row selects the lower half of that macroblock.
        mbAddrCol = (n / (2 * w)) * w + n % w;
        block = kFieldToFrameBlock[rowParity][blk];
      }
    } else if (FieldCoded(colPic) || ctx->colocatedStructure == 2) {
      // Both members of pair n / 2 fall on the single field macroblock with that address. A field
      // macroblock matches it block for block; a frame macroblock covers only half of it and needs
      // the row mapping.
      mbAddrCol = n / 2;
      if (ctx->mbFieldMode != 2) block = kFieldToFrameBlock[rowParity][blk];
    } else if (ctx->mbFieldMode != 2 && StoredMode(colPic, n) == 2) {
      const int64_t poc = ctx->currPicPOC;
      // The pair holds one macroblock per field, so the field nearer in picture order count is
      // used. On equal distance the bottom one wins.
      const bool bottom = std::llabs(poc - colPic->TopFieldOrderCnt) >= std::llabs(poc - colPic->BottomFieldOrderCnt);
      mbAddrCol = (n & ~1u) + (bottom ? 1 : 0);
      block = kFieldToFrameBlock[rowParity][blk];
    } else if (ctx->mbFieldMode == 2 && StoredMode(colPic, n) == 1) {
      // The current field macroblock spans the whole frame-coded pair, so its upper half reads the
      // even address and its lower half the odd one.
      mbAddrCol = (n & ~1u) + (blk > 7);
      block = kFrameToFieldBlock[blk];
    }
  }

  col->colPic = colPic;
  col->mbAddrCol = mbAddrCol;
  col->colBlock = block;
  col->colMbParts = StoredMb(colPic, mbAddrCol);
  const uint16_t layout = ValidLayout(col->colMbParts[0].u.map4x4ToPartIdx);
  // The block is turned into a partition through the colocated macroblock's own layout, which can
  // differ from the current one.
  col->colPart = &col->colMbParts[PartitionLayoutTable[layout].partIdxOfBlock[block]];
  col->colFieldMode = col->colMbParts[0].fieldFlag;
  ctx->colocatedMbParts = col->colMbParts;
}

// Linear search for picture ids above the range of picIdToRefIdxL0. The lowest matching index
// wins, and kRefIdxNone reports that the picture is not in list 0.
uint32_t bigCanonicalToRef(const MacroBlockCtx *ctx, uint32_t picId) {
  const uint32_t n = ctx->numRefIdxL0 < 32 ? ctx->numRefIdxL0 : 32;
  for (uint32_t i = 0; i < n; ++i)
    if (ctx->refIdxToPicId[i] == picId) return i;
  return kRefIdxNone;
}

// Fetches the colocated vector and its reference, and returns the list 0 index that refers to the
// same picture now. The vector is not scaled here; DecodeTemporalDirectMvs does that.
uint32_t DecodeColocatedMbInfoForTemporalDirect__cd(const ColocatedInfo *col, int16_t *mvCol, uint32_t *refIdxCol,
                                                    uint32_t *altIdx, uint32_t mbAddrCol, uint32_t currFieldPicFlag,
                                                    const MacroBlockCtx *ctx, const Frame **refPic) {
  const MbPartEntry &p = *col->colPart;
  *altIdx = kRefIdxNone;
  if (p.refIdxL0 == kRefIdxNone && p.refIdxL1 == kRefIdxNone) {
    // Intra colocated macroblock: zero motion towards the first list-0 picture.
    mvCol[0] = mvCol[1] = 0;
    *refIdxCol = 0;
    const Frame *pic = ctx->refPicList0 != nullptr && ctx->numRefIdxL0 > 0 ? ctx->refPicList0[0] : nullptr;
    // The lower macroblock of a field pair refers to the other field when the list holds the one
    // with parity 0.
    if (pic != nullptr && ctx->mbFieldMode == 2 && (ctx->CurrMbAddr & 1) && BottomFieldFlag(pic) == 0 &&
        pic->pairedField != nullptr)
      pic = pic->pairedField;
    *refPic = pic;
    return 0;
  }
  // List 0 motion has priority; list 1 is used only when the colocated partition has no list 0
  // reference.
  const bool useL0 = p.refIdxL0 != kRefIdxNone;
  mvCol[0] = useL0 ? p.mvL0[0] : p.mvL1[0];
  mvCol[1] = useL0 ? p.mvL0[1] : p.mvL1[1];
  *refIdxCol = useL0 ? p.refIdxL0 : p.refIdxL1;
  const uint32_t id = useL0 ? p.picIdL0 : p.picIdL1;
  const uint32_t refIdxL0 = id <= 40 ? ctx->picIdToRefIdxL0[id] : bigCanonicalToRef(ctx, id);
  const Frame *pic = ctx->picIdToFrame[id];
  *refPic = pic;
  const bool pairField = currFieldPicFlag && col->colFieldMode == 2 && (*refIdxCol & 1) && pic != nullptr &&
                         FieldCoded(pic) && (mbAddrCol & 1) == 0;
  *altIdx = pairField ? ctx->pairIdToRefIdxL0Field[id] : ctx->pairIdToRefIdxL0Frame[id];
  return refIdxL0;
}

// Writes the list 0 vector to out[0..1] and the list 1 vector to out[2..3], and fills the
// partition's indices, picture ids and mode. All of these are written even when the status reports
// a bad reference, so the partition is left with zero vectors and index 0.
int DecodeTemporalDirectMvs(MacroBlockCtx *ctx, uint32_t partIdx, const ColocatedInfo *col, int16_t *out) {
  MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  const bool currFieldPic = ctx->currPic != nullptr ? ctx->currPic->isFieldPicture != 0 : ctx->field_pic_flag != 0;
  int16_t mvCol[2];
  uint32_t refIdxCol, alt;
  const Frame *refPic = nullptr;
  uint32_t refIdxL0 = DecodeColocatedMbInfoForTemporalDirect__cd(col, mvCol, &refIdxCol, &alt, col->mbAddrCol,
                                                                 currFieldPic, ctx, &refPic);
  const uint32_t numL0 = ctx->numRefIdxL0 < 32 ? ctx->numRefIdxL0 : 32;
  const Frame *pic1 = ctx->refPicList1 != nullptr && ctx->numRefIdxL1 > 0 ? ctx->refPicList1[0] : nullptr;
  // An index beyond the active list leaves pic0 null, which leads to the error branch.
  const Frame *pic0 = ctx->refPicList0 != nullptr && refIdxL0 < numL0 ? ctx->refPicList0[refIdxL0] : nullptr;

  int16_t mvL0[2] = {0, 0}, mvL1[2] = {0, 0};
  // An inter colocated block whose reference is not among the active list-0
  // pictures has no temporal motion: a stream must not code one.
  int status = kNoErr;
  if (pic0 == nullptr || pic1 == nullptr) {
    // The colocated reference is not in list 0 (or a list is missing): zero
    // motion towards list-0 index 0, so that no list is read past its end.
    refIdxL0 = 0;
    status = kErrBadInput;
  } else {
    const bool colFieldMb = col->colFieldMode == 2;
    const bool colFieldPic = col->colPic != nullptr && FieldCoded(col->colPic);
    const uint32_t parity = static_cast<uint32_t>(ctx->CurrMbAddr) & 1;
    if (ctx->mbFieldMode == 2) {
      if (colFieldMb || colFieldPic) {
        // Indices of a field macroblock count fields, two per frame: the low bit is 0 for the
        // field of the same parity and 1 for the opposite one. Frame index 3 with the opposite
        // parity becomes 7.
        const uint32_t bit = colFieldMb ? (refIdxCol & 1) : (refPic != nullptr && BottomFieldFlag(refPic) != parity);
        refIdxL0 = 2 * refIdxL0 + bit;
      } else if (col->colFieldMode == 1) {
        refIdxL0 = 2 * refIdxL0;
      }
    } else if (currFieldPic && colFieldMb && (refIdxCol & 1)) {
      if (refPic != nullptr && !FieldCoded(refPic)) {
        refIdxL0 = refIdxL0 + 1;
      } else if (alt < numL0) {
        refIdxL0 = alt;
        // pic0 has to follow the new index, because its order count enters the distances below.
        pic0 = ctx->refPicList0[alt];
      }
    }
    // Vertical motion is halved going from frame to field rows and doubled the other way;
    // horizontal motion stays as it is. The chain applies at most one adjustment, so a vector is
    // not scaled twice.
    if (ctx->colocatedStructure == 1 && !colFieldMb)
      mvCol[1] = HalveTowardZero(mvCol[1]);
    else if (ctx->colocatedStructure == 2 && ctx->mbFieldMode != 2)
      mvCol[1] = static_cast<int16_t>(mvCol[1] * 2);
    else if (ctx->mbFieldMode == 2 && col->colFieldMode == 1)
      mvCol[1] = HalveTowardZero(mvCol[1]);
    else if (ctx->mbFieldMode == 1 && colFieldMb)
      mvCol[1] = static_cast<int16_t>(mvCol[1] * 2);

    int64_t tb, td;
    if (ctx->mbFieldMode == 2 && ctx->currPic != nullptr) {
      // An odd field index refers to the opposite parity. For the lower macroblock (parity 1),
      // index 3 uses the top field's order count and index 2 the bottom field's.
      const uint32_t q = (refIdxL0 & 1) ? 1 - parity : parity;
      tb = static_cast<int64_t>(FieldPoc(ctx->currPic, parity)) - FieldPoc(pic0, q);
      td = static_cast<int64_t>(FieldPoc(pic1, parity)) - FieldPoc(pic0, q);
    } else {
      tb = static_cast<int64_t>(ctx->currPicPOC) - pic0->PicOrderCnt;
      td = static_cast<int64_t>(pic1->PicOrderCnt) - pic0->PicOrderCnt;
    }
    // Distances do not apply to a long-term reference, and td is the divisor below. In both cases
    // the colocated vector is used unscaled for list 0, and list 1 stays zero.
    if (pic0->isLongTerm || td == 0) {
      mvL0[0] = mvCol[0];
      mvL0[1] = mvCol[1];
    } else {
      tb = tb < -128 ? -128 : (tb > 127 ? 127 : tb);
      td = td < -128 ? -128 : (td > 127 ? 127 : td);
      // Fixed-point form of tb / td, where 256 stands for 1. With tb = 2 and td = 4, tx is 4096
      // and scale is 128; a colocated component of 10 gives 5 for list 0 and 5 - 10 = -5 for list
      // 1.
      const int64_t tx = (16384 + std::llabs(td / 2)) / td;
      int64_t scale = (tb * tx + 32) >> 6;
      scale = scale < -1024 ? -1024 : (scale > 1023 ? 1023 : scale);
      for (int c = 0; c < 2; ++c) {
        mvL0[c] = static_cast<int16_t>((scale * mvCol[c] + 128) >> 8);
        mvL1[c] = static_cast<int16_t>(mvL0[c] - mvCol[c]);
      }
    }
  }
  const uint32_t limit = ctx->mbFieldMode == 2 ? 2 * numL0 : numL0;
  // The index adjustments above can step past the list, so the result is checked once more before
  // it is stored and used for a look-up.
  if (refIdxL0 >= limit) refIdxL0 = 0;
  e.refIdxL0 = static_cast<uint8_t>(refIdxL0);
  e.refIdxL1 = 0;
  // refIdxToPicId has one entry per frame, so a field index is halved first: 7 looks up entry 3.
  const uint32_t halved = ctx->mbFieldMode == 2 ? refIdxL0 >> 1 : refIdxL0;
  e.picIdL0 = ctx->refIdxToPicId[halved];
  e.picIdL1 = ctx->refIdxToPicId[kRefIdxToPicIdL1Base];
  e.mbPartPredMode = kPredMode_BiPred;
  out[0] = mvL0[0];
  out[1] = mvL0[1];
  out[2] = mvL1[0];
  out[3] = mvL1[1];
  return status;
}

// Derives what the direct partitions of a macroblock share: one reference index per list and the
// neighbour cache. It must run before DeriveSpatialDirect, which reads both.
void GetSpatialDirectRefs(const MacroBlockCtx *ctx, uint32_t firstDirectPart, SpatialDirectRefs *refs,
                          InsideSource inside, bool fieldScaling) {
  FetchMvpNeighbours(ctx, firstDirectPart, &refs->cache, inside, fieldScaling);
  for (int list = 0; list < 2; ++list) {
    // Takes the smallest index among the three neighbours. The start value lies above kRefIdxNone,
    // and anything above that marker is folded back to it, so the list counts as unused only if no
    // neighbour has a smaller index. Neighbours 2, none and 0 give 0.
    uint32_t m = kRefIdxNone + 1;
    for (int n = 0; n < 3; ++n) {
      const uint32_t r = list == 0 ? refs->cache.slot[n].refIdxL0 : refs->cache.slot[n].refIdxL1;
      if (r < m) m = r;
    }
    refs->refIdx[list] = m > kRefIdxNone ? kRefIdxNone : m;
  }
  refs->directZeroPrediction = 0;
  refs->mvpKnown = false;
  // With no reference in either list the partition still predicts from index 0 of both lists, with
  // zero vectors that need no median.
  if (refs->refIdx[0] == kRefIdxNone && refs->refIdx[1] == kRefIdxNone) {
    refs->refIdx[0] = refs->refIdx[1] = 0;
    refs->directZeroPrediction = 1;
  }
}

// Tells whether the colocated block barely moves: index 0 and both vector components within -1 to
// 1. It also requires the first list 1 picture to exist and be short-term. An intra block does not
// count as still.
bool ColocatedIsStill(const MacroBlockCtx *ctx, const MbPartEntry *colPart) {
  const Frame *first = ctx->refPicList1 != nullptr && ctx->numRefIdxL1 > 0 ? ctx->refPicList1[0] : nullptr;
  if (first == nullptr || first->isLongTerm) return false;
  const int16_t *mv;
  if (colPart->refIdxL0 != kRefIdxNone) {
    // A list 0 reference decides alone; when its index is not 0, list 1 is not consulted.
    if (colPart->refIdxL0 != 0) return false;
    mv = colPart->mvL0;
  } else if (colPart->refIdxL1 != kRefIdxNone) {
    if (colPart->refIdxL1 != 0) return false;
    mv = colPart->mvL1;
  } else {
    return false;
  }
  return mv[0] >= -1 && mv[0] <= 1 && mv[1] >= -1 && mv[1] <= 1;
}

// Sets the partition's indices and mode from the shared refs, then its vectors. out is cleared
// before the first return, so each early exit yields zero vectors.
int DeriveSpatialDirect(MacroBlockCtx *ctx, uint32_t partIdx, const SpatialDirectRefs *refs,
                        const MbPartEntry *colPart, int16_t *out, bool useSse2) {
  MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  e.refIdxL0 = static_cast<uint8_t>(refs->refIdx[0]);
  e.refIdxL1 = static_cast<uint8_t>(refs->refIdx[1]);
  out[0] = out[1] = out[2] = out[3] = 0;
  e.mbPartPredMode = DirectModeOf(e.refIdxL0, e.refIdxL1);
  if (e.mbPartPredMode == kPredMode_NA) return kErrBadInput;
  if (refs->directZeroPrediction) return kNoErr;
  const bool still = ColocatedIsStill(ctx, colPart);
  // A list's vector is zero if the list is unused, or if its index is 0 and the colocated block is
  // still. A larger index uses the median even over a still block.
  const uint32_t zeroL0 = e.refIdxL0 == kRefIdxNone || (e.refIdxL0 == 0 && still);
  const uint32_t zeroL1 = e.refIdxL1 == kRefIdxNone || (e.refIdxL1 == 0 && still);
  if (zeroL0 && zeroL1) return kNoErr;
  if (!refs->mvpKnown) {
    // Every direct partition predicts as the whole macroblock with the same
    // indices, so one selection serves them all.
    refs->mvp[0] = refs->mvp[1] = refs->mvp[2] = refs->mvp[3] = 0;
    if (useSse2)
      GetMvpMedian_SSE2(&refs->cache, partIdx, ctx, refs->cache.available, refs->mvp, 0, 0);
    else
      GetMvpMedian(&refs->cache, partIdx, ctx, refs->cache.available, refs->mvp, 0, 0);
    // The result is cached in refs although the pointer is const, so a later partition reuses it
    // and GetSpatialDirectRefs must clear the flag for the next macroblock.
    refs->mvpKnown = true;
  }
  if (!zeroL0) out[0] = refs->mvp[0], out[1] = refs->mvp[1];
  if (!zeroL1) out[2] = refs->mvp[2], out[3] = refs->mvp[3];
  return kNoErr;
}
