// The third-layout builds: each one fills a first-layout context with the
// fields its twin reads and runs the twin.

#include "codec/inter/mc_layout_c.h"

#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/mc_partitions.h"
#include "codec/mb/mb_context_c.h"

namespace {

// What the kernels read of a context: the field bytes (which rows of an
// MBAFF reference a field macroblock reads, and which index its weights
// take) and the weighting state.
void KernelView(const MacroBlockCtxC &c, MacroBlockCtx *v) {
  // Only these three fields are copied, so a kernel run on this view must get its reference,
  // rectangle and partition record as arguments; the position and the lists stay at their initial
  // values.
  v->mbFieldMode = c.mbFieldMode;
  v->bottom_field_flag = c.bottomField;
  v->mbPredInfoPtr = c.mbPredInfo;
}

// What the drivers read: the position, the lists and, for the field
// driver, the parity bytes of a field picture. The drivers serve frame
// macroblocks and field pictures only, so the view has no MBAFF field mode.
bool DriverView(const MacroBlockCtxC *c, const char *who, MacroBlockCtx *v) {
  // The tests short-circuit, so a null record is never dereferenced. On failure nothing has been
  // written to the view.
  if (!c || !c->mbPredInfo || !c->refPicLists) {
    DebugFprintf(stderr, "{%s} ERROR: context, weighting state or lists missing, will bail ...\n", who);
    return false;
  }
  v->mbx = static_cast<int32_t>(c->mbX);
  // Both row fields get the same value because no macroblock pair is involved here.
  v->mby = v->mbyOwn = static_cast<int32_t>(c->mbY);
  v->field_pic_flag = c->fieldPic;
  v->bottom_field_flag = c->bottomField;
  v->mbPredInfoPtr = c->mbPredInfo;
  v->refPicList0 = c->refPicLists[0];
  v->refPicList1 = c->refPicLists[1];
  return true;
}

// Runs in two stages: the partitions are collected into local records, then predicted. The view
// lives on the stack and borrows the record's pointers, so it must not outlive this call.
int MotionCompAs(MacroBlockCtxC *ctx, const MbPredDest *dest, McUser user, const char *who) {
  MacroBlockCtx view{};
  // DriverView goes first so that a missing record is logged under the caller's name; a null dest
  // gives the same status without a message.
  if (!DriverView(ctx, who, &view) || !dest) return kErrBadInput;
  PartitionGroups groups;
  // Partitions, their count and the vectors come straight from ctx, since the view does not carry
  // them. dest is not passed here, so a failure leaves it untouched.
  const int status = CollectPartitionsOf(&view, user, kNeedTiles, ctx->mbParts, ctx->numMbParts, ctx->mbMotion, &groups);
  if (status != 0) return status;
  // The last argument keeps prediction on the portable kernels, whatever SimdLevel holds.
  MotionCompPartitionGroups(&view, groups, dest, false);
  return 0;
}

int ReconstructAs(MacroBlockCtxC *ctx, bool field, const char *who) {
  // The position is tested before it is narrowed to 32 bits and turned into pixel addresses below.
  if (!ctx || !ctx->curPicPixels || !MbInsidePicture(*ctx->curPicPixels, ctx->mbX, ctx->mbY, field)) {
    DebugFprintf(stderr, "{%s} ERROR: no picture, or the macroblock lies outside it, will bail ...\n", who);
    return kErrBadInput;
  }
  const FramePixels &fp = *ctx->curPicPixels;
  const int32_t mbx = static_cast<int32_t>(ctx->mbX), mby = static_cast<int32_t>(ctx->mbY);
  // dest points into the picture itself. For the bottom field of a field-form record, macroblock
  // row 0 covers luma rows 1, 3, ... 31.
  const MbPredDest dest = field ? MbFieldPosition(fp, mbx, mby, ctx->bottomField != 0) : MbFramePosition(fp, mbx, mby);
  const int status = field ? MotionCompMacroblock_DecoFieldC(ctx, &dest) : MotionCompMacroblock_DecoC(ctx, &dest);
  // Stopping here keeps the residual from being added to pixels that were not predicted.
  if (status != 0) return status;
  // Must follow the prediction, which it reads back from dest: a predicted 250 plus a residual of
  // 10 is stored as 255. Only level 1 selects SSE2, and a relaxed load is enough because no other
  // data depends on its order.
  AddMbResidual(SimdLevel.load(std::memory_order_relaxed) == 1, dest, ctx->lumaResidual, ctx->chromaResidual);
  return 0;
}

}  // namespace

void WeightBlockExplicitC(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtxC *ctx,
                          const McPartitionRecord *part, int32_t l0Offset) {
  // The braces value-initialise the view, so fields KernelView skips are not indeterminate.
  MacroBlockCtx view{};
  KernelView(*ctx, &view);
  WeightBlockExplicit(dst, src, count, bi, &view, part, l0Offset);
}

void WeightBlockExplicitChromaC(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtxC *ctx,
                                const McPartitionRecord *part, int32_t l0Offset) {
  MacroBlockCtx view{};
  KernelView(*ctx, &view);
  WeightBlockExplicitChroma(dst, src, count, bi, &view, part, l0Offset);
}

// ctx is dereferenced even when weighted is 0, so it must not be null.
void FetchTiledBlockC(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                      int weighted, int bi, const MacroBlockCtxC *ctx, const McPartitionRecord *part,
                      int32_t l0Offset) {
  MacroBlockCtx view{};
  KernelView(*ctx, &view);
  FetchTiledBlock(dst, dstPitch, planes, rect, plane, weighted, bi, &view, part, l0Offset);
}

void FetchTiledBlockQpelC(const MacroBlockCtxC *ctx, const McBlockRect *rect, const HalfPelPlanes *planes,
                          uint8_t phase, uint8_t *dst, int32_t dstPitch, int weighted, int bi,
                          const McPartitionRecord *part, int32_t l0Offset) {
  MacroBlockCtx view{};
  KernelView(*ctx, &view);
  FetchTiledBlockQpel(&view, rect, planes, phase, dst, dstPitch, weighted, bi, part, l0Offset);
}

// The reference picture comes from ref, not from the context's lists, which the view leaves unset.
void MotionCompChromaBilinearC(uint8_t *dst, int32_t dstPitch, const FramePixels *ref, const McBlockRect *rect, int dx,
                               int dy, int weighted, int bi, const MacroBlockCtxC *ctx, const McPartitionRecord *part,
                               int32_t l0Offset, int slot) {
  MacroBlockCtx view{};
  KernelView(*ctx, &view);
  MotionCompChromaBilinear(dst, dstPitch, ref, rect, dx, dy, weighted, bi, &view, part, l0Offset, slot);
}

int MotionCompMacroblock_DecoC(MacroBlockCtxC *ctx, const MbPredDest *dest) {
  return MotionCompAs(ctx, dest, kUserDecoFrame, "MotionCompMacroblock_DecoC");
}

// The user value makes the collection step apply the parity correction, using the parity bytes
// DriverView copied.
int MotionCompMacroblock_DecoFieldC(MacroBlockCtxC *ctx, const MbPredDest *dest) {
  return MotionCompAs(ctx, dest, kUserDecoField, "MotionCompMacroblock_DecoFieldC");
}

int ReconstructInterMacroBlockC_Frame(MacroBlockCtxC *ctx) {
  return ReconstructAs(ctx, false, "ReconstructInterMacroBlockC_Frame");
}

int ReconstructInterMacroBlockC_Field(MacroBlockCtxC *ctx) {
  return ReconstructAs(ctx, true, "ReconstructInterMacroBlockC_Field");
}
