// Macroblock motion-compensation drivers of the encoder and the decoder:
// every partition of the current macroblock becomes a partition record, the
// references' tiles are made ready, and one engine fetches and combines the
// predictions with the portable kernels or, for unweighted fetches when
// SSE2 is in use, the SSE2 kernels.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/chroma_rows.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/inter/mc_partitions.h"

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : (v < lo ? lo : v); }

inline HalfPelPlanes *PlanesOf(const McListPart &p) { return PlanesOfPart(p); }

// Fills one list part. Returns 0, or an error for a reference that the
// lists do not hold or whose planes cannot be built.
int SetUpListPart(const MacroBlockCtx *ctx, McUser user, McPlanesNeeded needed, int list, int32_t refIdx,
                  const int16_t *mv, int predKind, McListPart *p) {
  p->mvX = mv[0];
  p->mvY = mv[1];
  // The chroma vector starts as the luma vector. Only its vertical part may change below, when the
  // current and reference fields differ in parity.
  p->chromaMvX = mv[0];
  p->chromaMvY = mv[1];
  p->predKind = predKind;
  p->refIdx = refIdx;
  p->fieldPlanes = nullptr;
  Frame **refList = list ? ctx->refPicList1 : ctx->refPicList0;
  const bool mbaffField = user == kUserDecoField && ctx->mbFieldMode == 2;
  // For a field macroblock of an MBAFF frame each list slot holds a frame that serves two indices,
  // so indices 2 and 3 both name slot 1.
  const int32_t slot = mbaffField ? refIdx >> 1 : refIdx;
  // The range tests come before the slot is read, so a bad index from the stream never reaches the
  // list.
  if (!refList || refIdx < 0 || slot >= kRefPicListSlots || !refList[slot]) {
    DebugFprintf(stderr, "{MotionCompMacroblock} ERROR: no reference picture for list %d index %d, will bail ...\n",
                 list, refIdx);
    return kErrBadStream;
  }
  p->refPic = refList[slot];
  const FramePixels &ref = p->refPic->pixels;
  if (mbaffField) {
    // Even indices read the field of the macroblock's own parity.
    const bool currentBottom = ctx->bottom_field_flag != 0;
    // An odd index flips the parity. For a bottom macroblock, index 3 gives the top field and
    // index 2 the bottom field, both of the frame in slot 1.
    const bool refBottom = ((refIdx & 1) != 0) != currentBottom;
    p->fieldPlanes = refBottom ? ref.halfPelPlanesBottom : ref.halfPelPlanesTop;
    if (!p->fieldPlanes) {
      DebugFprintf(stderr, "{MotionCompMacroblock_DecoField} ERROR: reference has no field records, will bail ...\n");
      return kErrBadStream;
    }
    // Chroma rows of opposite fields are offset by a quarter of a chroma sample. In eighth-sample
    // units that is 2: subtracted for a top field reading a bottom one, added the other way round.
    if (!currentBottom && refBottom) p->chromaMvY -= 2;
    if (currentBottom && !refBottom) p->chromaMvY += 2;
  } else if (user != kUserDecoFrame && ctx->field_pic_flag) {
    const bool currentBottom = ctx->bottom_field_flag != 0;
    const bool refBottom = ref.isBottomField != 0;
    if (!currentBottom && refBottom) p->chromaMvY -= 2;
    if (currentBottom && !refBottom) p->chromaMvY += 2;
  }
  // This must follow the choice of fieldPlanes above, because a field part readies the planes of
  // its field and not those of the frame.
  HalfPelPlanes *planes = PlanesOf(*p);
  if (!planes) return kErrMissingRecord;
  // The encoder allocates its references' planes before coding, but
  // allocating here too costs one load and keeps every path safe.
  return needed == kNeedTiles ? HalfPelPlanes_ReadyTiles(planes) : HalfPelPlanes_ReadyPlanes(planes);
}

// Implicit weights of a bi-predicted field macroblock of an MBAFF frame,
// from the counts of the current macroblock's field and the two reference
// fields.
void SetFieldImplicitWeights(const MacroBlockCtx *ctx, McPartitionRecord *rec) {
  // Without a current picture there is no order count to measure from, so fieldImplicit keeps the
  // zero that CollectPartitionsOf cleared it to.
  if (!ctx->currPic) return;
  rec->fieldImplicit = 1;
  MbaffFieldImplicitWeights(ctx, rec->part[0].refIdx, rec->part[1].refIdx, rec->part[0].refPic, rec->part[1].refPic,
                            &rec->fieldImplicitW0, &rec->fieldImplicitW1);
}

// Field order count of one field of a frame; the frame's count when the
// frame lacks that field.
inline int32_t FieldPoc(const Frame *f, bool bottom) {
  const int32_t poc = bottom ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt;
  return poc == kFrameNoFieldOrderCnt ? f->PicOrderCnt : poc;
}

}  // namespace

// Uses the same parity rule as SetUpListPart, so the order counts belong to the fields that are
// actually read. Both references must be non-null, and one long-term reference is enough to set
// the long-term argument.
void MbaffFieldImplicitWeights(const MacroBlockCtx *ctx, int32_t refIdxL0, int32_t refIdxL1, const Frame *ref0,
                               const Frame *ref1, int32_t *w0, int32_t *w1) {
  const bool currentBottom = ctx->bottom_field_flag != 0;
  const bool bottom0 = ((refIdxL0 & 1) != 0) != currentBottom;
  const bool bottom1 = ((refIdxL1 & 1) != 0) != currentBottom;
  ImplicitBiPredWeights(FieldPoc(ctx->currPic, currentBottom), FieldPoc(ref0, bottom0), FieldPoc(ref1, bottom1),
                        ref0->isLongTerm || ref1->isLongTerm, w0, w1);
}

// Takes the motion from the current macroblock's info. If that is null, CollectPartitionsOf
// rejects the macroblock unless it has no partitions.
int CollectPartitions(const MacroBlockCtx *ctx, McUser user, McPlanesNeeded needed, PartitionGroups *g) {
  const MbPredInfo *info = ctx->mbPredInfoPtr;
  return CollectPartitionsOf(ctx, user, needed, info->interMbParts, info->numMbPart,
                             ctx->currMbInfo ? ctx->currMbInfo->mbParts : nullptr, g);
}

// Checks the partitions and sorts them into group 0 (bi-predicted) and group 1 (one list). After
// an error the groups may hold a half-filled record, so callers must drop them and predict
// nothing.
int CollectPartitionsOf(const MacroBlockCtx *ctx, McUser user, McPlanesNeeded needed, const InterMbParts &parts,
                        uint32_t n, const MbPartEntry *motion, PartitionGroups *g) {
  // Cleared before any return, so a macroblock without partitions yields two empty groups and
  // success.
  g->counts[0] = g->counts[1] = 0;
  const MbPredInfo *info = ctx->mbPredInfoPtr;
  if (n == 0) return 0;
  // The layout number is read from the first entry and holds for the whole macroblock.
  const uint16_t layout = parts.uu[0].u.map4x4ToPartIdx;
  // The limit of 16 bounds the reads of the layout row and the number of records, and the layout
  // test guards the table lookup below.
  if (n > 16 || layout >= kPartitionLayoutRecords || !motion) {
    DebugFprintf(stderr, "{MotionCompMacroblock} ERROR: %u partitions with layout %u, will bail ...\n", n, layout);
    return kErrBadStream;
  }
  const PartitionLayoutRecord &row = PartitionLayoutTable[layout];
  const bool implicitField = user == kUserDecoField && ctx->mbFieldMode == 2 &&
                             info->predWeightTables.weighted_bipred_idc == 2;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t block = row.firstBlockOfPart[i];
    const int width = row.partSize[i][0], height = row.partSize[i][1];
    const MbPartEntry &entry = parts.uu[i];
    const MbPartEntry &mv = motion[i];
    const int kind = entry.mbPartPredMode;
    const bool sizeOk = (width == 4 || width == 8 || width == 16) && (height == 4 || height == 8 || height == 16);
    // Block and size are tested before use: block indexes the scan tables, and the size later
    // decides how much is written into 16x16 buffers.
    if (block > 15 || !sizeOk || kind < kPredMode_Pred_L0 || kind > kPredMode_BiPred) {
      DebugFprintf(stderr, "{MotionCompMacroblock} ERROR: partition %u (block %u, %dx%d, mode %d), will bail ...\n",
                   i, block, width, height, kind);
      return kErrBadStream;
    }
    const int group = kind == kPredMode_BiPred ? 0 : 1;
    McPartitionRecord *rec = &g->records[group][g->counts[group]++];
    // Clearing leaves part[1] empty for one-list records and fieldImplicit at 0 unless
    // SetFieldImplicitWeights sets it.
    std::memset(rec, 0, sizeof(*rec));
    rec->blockX = kBlockScanX[block];
    rec->blockY = kBlockScanY[block];
    rec->width = width;
    rec->height = height;
    int status;
    if (kind == kPredMode_BiPred) {
      status = SetUpListPart(ctx, user, needed, 0, entry.refIdxL0, mv.mvL0, kind, &rec->part[0]);
      if (status == 0) status = SetUpListPart(ctx, user, needed, 1, entry.refIdxL1, mv.mvL1, kind, &rec->part[1]);
      // The weights need both reference pictures, so this waits until both parts have been set up.
      if (status == 0 && implicitField) SetFieldImplicitWeights(ctx, rec);
    } else if (kind == kPredMode_Pred_L0) {
      status = SetUpListPart(ctx, user, needed, 0, entry.refIdxL0, mv.mvL0, kind, &rec->part[0]);
    } else {
      // A list 1 prediction also goes into part[0], so one-list records are read from slot 0
      // whichever list they use.
      status = SetUpListPart(ctx, user, needed, 1, entry.refIdxL1, mv.mvL1, kind, &rec->part[0]);
    }
    if (status != 0) return status;
  }
  return 0;
}

// Field planes take precedence. Without them refPic is dereferenced, so the part must already have
// its reference.
HalfPelPlanes *PlanesOfPart(const McListPart &p) {
  return p.fieldPlanes ? p.fieldPlanes : p.refPic->pixels.halfPelPlanes;
}

namespace {

// The luma and chroma block of one list part, clamped to the picture or
// field that the part reads (so that the block stays inside its tiles).
void BlockRect(const MacroBlockCtx *ctx, const McPartitionRecord &rec, const McListPart &p, McBlockRect *rect) {
  // The limits come from the planes the part reads, so a field part is clamped to the height of
  // its field.
  const HalfPelSource src = HalfPelPlanes_TileSource(PlanesOf(p));
  const int32_t W = static_cast<int32_t>(src.mbw) * 16, H = static_cast<int32_t>(src.mbh) * 16;
  // The two macroblocks of a field pair share one row in the field: rows 6 and 7 of the frame both
  // become row 3.
  const int32_t mby = ctx->mbFieldMode == 2 ? ctx->mby >> 1 : ctx->mby;
  const int32_t x = 16 * ctx->mbx + rec.blockX;
  const int32_t y = 16 * mby + rec.blockY;
  // These are the limits that ClampOrigin applies to the separate planes, so both forms clamp a
  // block to the same place.
  rect->left = Clamp(x + (p.mvX >> 2), -19, W + 2);
  rect->top = Clamp(y + (p.mvY >> 2), -19, H + 2);
  // Right and bottom are inclusive: left = -19 with width 16 gives right = -4. They follow from
  // the clamped corner, so clamping moves the block but never shrinks it.
  rect->right = rect->left + rec.width - 1;
  rect->bottom = rect->top + rec.height - 1;
  rect->chromaLeft = Clamp(x + (p.chromaMvX >> 2), -16, W - 1);
  rect->chromaTop = Clamp(y + (p.chromaMvY >> 2), -16, H - 1);
  rect->chromaRight = rect->chromaLeft + rec.width - 1;
  rect->chromaBottom = rect->chromaTop + rec.height - 1;
}

// Predicts one list part of a record into luma / chroma at the given
// pitches, weighting when asked.
void PredictPart(const MacroBlockCtx *ctx, const McPartitionRecord &rec, int slot, uint8_t *luma, int32_t lumaPitch,
                 uint8_t *chroma, int32_t chromaPitch, int weighted, int bi, int32_t l0LumaOffset,
                 int32_t l0ChromaOffset, bool sse2) {
  const McListPart &p = rec.part[slot];
  McBlockRect rect;
  BlockRect(ctx, rec, p, &rect);
  const HalfPelPlanes *planes = PlanesOf(p);
  // The index has the horizontal fraction in its upper two bits, as in LumaOperands: a vector of
  // (3, 0) reads entry 12.
  const uint8_t e = QuarterPelPlaneTable[(p.mvX & 3) * 4 + (p.mvY & 3)];
  // With both fractions even the sample lies in one plane, so e & 3 is enough. An odd one, as in
  // (3, 0), needs the average of two.
  const bool single = ((p.mvX | p.mvY) & 1) == 0;
  // The SSE2 fetches take no weighting arguments, so a weighted part must use the portable ones.
  // Exactly one of the four luma calls below runs.
  const bool fast = sse2 && !weighted;
  if (single && fast) FetchTiledBlock_SSE2(planes, luma, &rect, e & 3, lumaPitch);
  if (single && !fast) FetchTiledBlock(luma, lumaPitch, planes, &rect, e & 3, weighted, bi, ctx, &rec, l0LumaOffset);
  if (!single && fast) FetchTiledBlockQpel_SSE2(luma, &rect, planes, e, lumaPitch);
  if (!single && !fast)
    FetchTiledBlockQpel(ctx, &rect, planes, e, luma, lumaPitch, weighted, bi, &rec, l0LumaOffset);
  // Chroma is fetched through the picture's own pixels, not the half-sample planes, with the
  // vector's low three bits as the eighth-sample fraction.
  const FramePixels *ref = &p.refPic->pixels;
  if (fast)
    MotionCompChromaBilinear_SSE2(ref, &rect, p.chromaMvX & 7, p.chromaMvY & 7, chroma, chromaPitch, ctx, p.refIdx);
  else
    MotionCompChromaBilinear(chroma, chromaPitch, ref, &rect, p.chromaMvX & 7, p.chromaMvY & 7, weighted, bi, ctx,
                             &rec, l0ChromaOffset, slot);
}

}  // namespace

// Bi-predicted records go through local buffers and are combined into dest, then one-list records
// are written straight to dest. The combining calls get no partition positions, so running them
// last would overwrite the one-list blocks.
void MotionCompPartitionGroups(const MacroBlockCtx *ctx, const PartitionGroups &g, const MbPredDest *dest,
                               bool sse2) {
  const PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  const int idc = t.weighted_bipred_idc;
  if (g.counts[0] > 0) {
    alignas(16) uint8_t luma[2][256];
    alignas(16) uint8_t chroma[2][128];
    // Cleared so that a macroblock whose partitions leave gaps never shows
    // stale stack bytes.
    std::memset(luma, 0, sizeof(luma));
    std::memset(chroma, 0, sizeof(chroma));
    // Adding this to a position in list 1's block gives the same position in list 0's. It is -256
    // for luma and -128 for chroma, which lets the weighted list 1 pass find its list 0 samples.
    const int32_t lumaOffset = static_cast<int32_t>(luma[0] - luma[1]);
    const int32_t chromaOffset = static_cast<int32_t>(chroma[0] - chroma[1]);
    // All of list 0 is predicted before list 1 starts, because a weighted list 1 pass needs the
    // finished list 0 samples.
    for (int list = 0; list < 2; list++)
      for (int k = 0; k < g.counts[0]; k++) {
        const McPartitionRecord &rec = g.records[0][k];
        // List 0 is stored unweighted, and any weighting happens in the list 1 pass.
        const int weighted = list ? idc : 0;
        // Buffers keep the macroblock layout: a block at (8, 4) starts at luma byte 4 * 16 + 8 =
        // 72 and chroma byte 2 * 16 + 8 = 40.
        PredictPart(ctx, rec, list, luma[list] + rec.blockY * 16 + rec.blockX, 16,
                    chroma[list] + (rec.blockY >> 1) * 16 + rec.blockX, 16, weighted, weighted, lumaOffset,
                    chromaOffset, sse2);
      }
    // The plain average is right only without weighting. With another idc the list 1 pass has
    // dealt with the weights, so idc is passed on for the portable routine to choose between
    // copying and averaging.
    if (idc == 0 && sse2)
      AverageBlockRows_SSE2(dest->luma, dest->chroma, dest->lumaPitch, dest->chromaPitch, luma[0], luma[1],
                            chroma[0], chroma[1]);
    else
      CopyOrAverageBlock(dest->luma, dest->lumaPitch, dest->chroma, dest->chromaPitch, luma[0], luma[1], chroma[0],
                         chroma[1], idc);
  }
  // Implicit weighting (idc 2) derives its weights from two references, so it does not turn on
  // weighting for one-list partitions.
  const int weighted = (t.weighted_pred_flag != 0 || idc == 1) ? 1 : 0;
  for (int k = 0; k < g.counts[1]; k++) {
    const McPartitionRecord &rec = g.records[1][k];
    // The offsets are 0 because a one-list block has no list 0 partner to combine with.
    PredictPart(ctx, rec, 0, dest->luma + rec.blockY * dest->lumaPitch + rec.blockX, dest->lumaPitch,
                dest->chroma + (rec.blockY >> 1) * dest->chromaPitch + rec.blockX, dest->chromaPitch, weighted, 0, 0, 0,
                sse2);
  }
}

namespace {

// All partitions are checked and their tiles readied before the first sample is written, so an
// error leaves dest untouched.
int MotionCompMacroblockAs(MacroBlockCtx *ctx, const MbPredDest *dest, McUser user) {
  PartitionGroups groups;
  const int status = CollectPartitions(ctx, user, kNeedTiles, &groups);
  if (status != 0) return status;
  // A relaxed load is enough, since the value only picks the kernels and no other data depends on
  // its order.
  bool sse2 = SimdLevel.load(std::memory_order_relaxed) == 1;
  // For this user any non-zero mbFieldMode selects the portable kernels for the whole macroblock,
  // both groups included.
  if (user == kUserDecoField && ctx->mbFieldMode != 0) sse2 = false;
  MotionCompPartitionGroups(ctx, groups, dest, sse2);
  return 0;
}

}  // namespace

// With this user a field picture gets the chroma parity correction in SetUpListPart, but
// mbFieldMode does not select field planes there.
int MotionCompMacroblock(MacroBlockCtx *ctx, const MbPredDest *dest) {
  return MotionCompMacroblockAs(ctx, dest, kUserEncoder);
}

// With this user SetUpListPart skips both field branches, so the chroma vector stays equal to the
// luma vector.
int MotionCompMacroblock_Deco(MacroBlockCtx *ctx, const MbPredDest *dest) {
  return MotionCompMacroblockAs(ctx, dest, kUserDecoFrame);
}

// The only entry that reads single fields of a frame reference and derives implicit weights for
// each partition, both when mbFieldMode is 2.
int MotionCompMacroblock_DecoField(MacroBlockCtx *ctx, const MbPredDest *dest) {
  return MotionCompMacroblockAs(ctx, dest, kUserDecoField);
}
