/*
 * Resets the encoder's macroblock records and stores finished macroblocks into the rolling row and
 * the picture's motion field. The row stores share StoreMbInfoWith, which takes the record copy
 * and the motion store as arguments, so that different forms of these two run through the same
 * steps. It copies the record first, lets StoreMbMotionWith place the partitions, and then
 * redirects the row's motion pointer to the stored ones. The row must still hold the upper
 * macroblock when a store begins, because that record is saved before it is overwritten.
 */
#include "codec/encoder/context/mb_slice_ctx.h"

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/neighbours.h"
#include "codec/encoder/context/mb_slice_ctx_internal.h"
#include "codec/core/frame.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

void ClearCountsAndModes(MbInfo *record) {
  memset(record->nonZeroCount, 0, sizeof(record->nonZeroCount));
  memset(record->intraPredModes, kIntraModeUnavailable, sizeof(record->intraPredModes));
}

void CopyRecord(MbInfo *dst, const MbInfo *src) { *dst = *src; }

MbPartEntry *StoreMotion(PicMotionField *field, uint32_t CurrMbAddr, uint32_t mbx, uint32_t mby, uint32_t arenaIndex,
                         const MbPartEntry *partitions, uint32_t count, const MbPartEntry **grid, uint8_t fieldByte) {
  return PicMotionFieldStoreMbForEncoder(field, CurrMbAddr, mbx, mby, arenaIndex, partitions, count, grid, fieldByte);
}

}  // namespace

// A negative count does nothing here, while the CAVLC form reports it as an error.
void ResetMBContextArray(int32_t count, MbInfo *records) {
  if (records == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    ClearCountsAndModes(&records[i]);
    records[i].mbParts = nullptr;
    ResetCabacSEInfo(&records[i].cabacSEInfo);
  }
}

int32_t ResetMBContextArray_CAVLC(int32_t count, MbInfo *records) {
  if (records == nullptr || count < 0) {
    DebugFprintf(stderr, "{ResetMBContextArray_CAVLC} ERROR: mbContextPtr == NULL || total < 0, will bail ... \n");
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    ClearCountsAndModes(&records[i]);
    records[i].mbParts = nullptr;
  }
  return 0;
}

void ResetMbCandidate(uint32_t withCabac, MbInfo *record) {
  ClearCountsAndModes(record);
  if (withCabac) ResetMbInfoCabacSEInfo(record);
}

namespace mbslice {

PicMotionField *MotionFieldOf(const MacroBlockCtx *ctx) {
  return ctx->currPic != nullptr ? ctx->currPic->motionField : nullptr;
}

// Gives the loop filter's grid only when it has the motion field's width and the macroblock lies
// inside it; otherwise the motion is stored without a grid. With 120 columns, x = 5 and y = 2 need
// index 245 to be below mbCapacity. Signs are tested before the casts, and 64 bits keep the
// product from wrapping.
const MbPartEntry **GridOf(const MacroBlockCtx *ctx, const PicMotionField *field) {
  const LoopFilterInfo *lfi = ctx->lfiPtr;
  if (lfi == nullptr || lfi->blockMotionGrid == nullptr || ctx->mbx < 0 || ctx->mby < 0) return nullptr;
  const uint64_t x = uint64_t(ctx->mbx), y = uint64_t(ctx->mby);
  if (x >= lfi->numberOfMbCols || lfi->numberOfMbCols != field->widthMbs ||
      y * lfi->numberOfMbCols + x >= lfi->mbCapacity)
    return nullptr;
  return lfi->blockMotionGrid;
}

// A null in *stored is an error only together with kMemFullErr. Without a motion field, or with no
// partitions and an address or field mode out of range, the result is null with kNoErr.
int32_t StoreMbMotionWith(MacroBlockCtx *mbCtx, uint32_t arenaIndex, MotionStore store, MbPartEntry **stored) {
  PicMotionField *field = MotionFieldOf(mbCtx);
  const uint32_t addr = uint32_t(mbCtx->CurrMbAddr);
  const uint32_t count = mbCtx->mbPredInfoPtr != nullptr ? mbCtx->mbPredInfoPtr->numMbPart : 0;
  *stored = nullptr;
  if (field != nullptr && count > 0) {
    *stored = store(field, addr, uint32_t(mbCtx->mbx), uint32_t(mbCtx->mby), arenaIndex, mbCtx->currMbInfo->mbParts,
                    count, GridOf(mbCtx, field), mbCtx->mbFieldMode);
    if (*stored == nullptr) {
      DebugFprintf(stderr, "{StoreMbInfo} ERROR: no room for the macroblock's motion, will bail ...\n");
      return kMemFullErr;
    }
  } else if (field != nullptr && addr < field->numMbSlots && mbCtx->mbFieldMode < 3) {
    *stored = field->defaultEntryPtrs[mbCtx->mbFieldMode];
    // The shared entry is entered for this address too, so the picture's table does not keep an
    // older pointer.
    field->mbParts[addr] = *stored;
  }
  return kNoErr;
}

int32_t StoreMbInfoWith(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex, RecordCopy copy, MotionStore store,
                        StoreSlot slot) {
  uint32_t x = uint32_t(mbCtx->mbx);
  if (slot == StoreSlot::kPairRow) {
    // With PicWidthInMbs = 10 the row has 20 slots, and CurrMbAddr 47 goes to slot 7.
    x = uint32_t(mbCtx->CurrMbAddr) % (2u * uint32_t(mbCtx->PicWidthInMbs));
  } else if (mbCtx->mbB != nullptr) {
    // Must come before the next copy, which overwrites the upper neighbour in row[x]; the next
    // macroblock to the right needs it as its upper-left one.
    copy(&row[mbCtx->PicWidthInMbs], &row[x]);
  }
  copy(&row[x], mbCtx->currMbInfo);
  MbPartEntry *stored;
  const int32_t status = StoreMbMotionWith(mbCtx, arenaIndex, store, &stored);
  // The copied record still points at the current macroblock's partitions, so the pointer is
  // replaced even after a failure, then with null.
  row[x].mbParts = stored;
  if (mbCtx->isCABAC && slot != StoreSlot::kKeepCabacMotion) row[x].cabacSEInfo.mbPartsEnc = stored;
  return status;
}

}  // namespace mbslice

int32_t StoreMbInfo(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex) {
  return mbslice::StoreMbInfoWith(mbCtx, row, arenaIndex, CopyRecord, StoreMotion, mbslice::StoreSlot::kColumn);
}

int32_t StoreMbInfoPairRow(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex) {
  return mbslice::StoreMbInfoWith(mbCtx, row, arenaIndex, CopyRecord, StoreMotion, mbslice::StoreSlot::kPairRow);
}

// Drops the status, so a full arena and a missing motion field both show as null.
MbPartEntry *StoreMbMotionOnly(MacroBlockCtx *mbCtx, uint32_t arenaIndex) {
  MbPartEntry *stored;
  mbslice::StoreMbMotionWith(mbCtx, arenaIndex, StoreMotion, &stored);
  return stored;
}
