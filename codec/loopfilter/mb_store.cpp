/*
 * Records the results of a decoded macroblock where the loop filter and later motion lookups find
 * them. The mask functions differ only in how the mask is computed and share one bounds-checked
 * write. The motion functions differ only in the row they pass on; both take the slot from
 * CurrMbAddr and finish by redirecting the current macroblock's motion pointer to the stored
 * entries.
 */
#include "codec/loopfilter/mb_store.h"

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/neighbours.h"

namespace {
void StoreMask(LoopFilterInfo *lfi, uint32_t mbx, uint32_t mby, uint32_t mask) {
  if (lfi == nullptr || lfi->mbCodedMask == nullptr) return;
  const uint64_t index = static_cast<uint64_t>(lfi->numberOfMbCols) * mby + mbx;
  // The column needs its own test: with 10 columns, column 10 of row 0 would give index 10, the
  // first macroblock of row 1.
  if (mbx >= lfi->numberOfMbCols || (lfi->mbCapacity != 0 && index >= lfi->mbCapacity)) return;
  lfi->mbCodedMask[index] = mask;
}
}  // namespace

void StoreMbNonZeroCoefMask(LoopFilterInfo *lfi, uint32_t mbx, uint32_t mby, const uint8_t *nonZeroCount) {
  StoreMask(lfi, mbx, mby, MbNonZeroCoefMask(nonZeroCount));
}

void StoreMbNonZeroCoefMask_SSE2(LoopFilterInfo *lfi, uint32_t mbx, uint32_t mby, const uint8_t *nonZeroCount) {
  StoreMask(lfi, mbx, mby, MbNonZeroCoefMask_SSE2(nonZeroCount));
}

namespace {
int StoreMotion(MacroBlockCtx *ctx, uint32_t threadIndex, uint32_t row) {
  if (ctx->currPic == nullptr || ctx->currPic->motionField == nullptr || ctx->currMbInfo == nullptr)
    return kErrBadInput;
  PicMotionField *field = ctx->currPic->motionField;
  const uint32_t addr = static_cast<uint32_t>(ctx->CurrMbAddr);
  const uint32_t count = ctx->mbPredInfoPtr != nullptr ? ctx->mbPredInfoPtr->numMbPart : 0;
  MbInfo *cur = ctx->currMbInfo;
  MbPartEntry *stored = nullptr;
  // On entry cur->mbParts is the source of the entries; after success it points at the stored
  // ones.
  if (count > 0) {
    if (addr >= field->numMbSlots) return kErrMbAddrBeyondField;
    if (cur->mbParts == nullptr || count > 16) return kErrBadInput;
    // The grid is written only where the loop filter's arrays cover the
    // macroblock.
    const MbPartEntry **grid = nullptr;
    const LoopFilterInfo *lfi = ctx->lfiPtr;
    if (lfi != nullptr && lfi->blockMotionGrid != nullptr && static_cast<uint32_t>(ctx->mbx) < lfi->numberOfMbCols &&
        lfi->numberOfMbCols == field->widthMbs &&
        static_cast<uint64_t>(row) * lfi->numberOfMbCols + ctx->mbx < lfi->mbCapacity)
      grid = lfi->blockMotionGrid;
    stored = PicMotionFieldStoreMb(field, addr, ctx->mbx, row, threadIndex, cur->mbParts, count, grid, ctx->mbFieldMode);
    // Returning here leaves cur->mbParts unchanged.
    if (stored == nullptr) return kMemFullErr;
  } else if (addr < field->numMbSlots && ctx->mbFieldMode < 3) {
    stored = field->defaultEntryPtrs[ctx->mbFieldMode];
    field->mbParts[addr] = stored;
  }
  cur->mbParts = stored;
  if (ctx->isCABAC) cur->cabacSEInfo.mbPartsEnc = stored;
  return kNoErr;
}
}  // namespace

int StoreMbMotionToMotionField(MacroBlockCtx *ctx, uint32_t threadIndex) {
  return StoreMotion(ctx, threadIndex, static_cast<uint32_t>(ctx->mby));
}

int StoreMbMotionToMotionField_Mbaff(MacroBlockCtx *ctx, uint32_t threadIndex) {
  return StoreMotion(ctx, threadIndex, static_cast<uint32_t>(ctx->mbyOwn));
}
