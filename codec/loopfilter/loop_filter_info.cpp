/*
 * Allocates, resets and frees the per-macroblock arrays that the deblocking filter reads, and
 * holds the table of per-slice filter parameters. LoopFilter_Init must succeed before the other
 * functions have anything to work on, and LoopFilter_Dispose undoes it, also after a partial
 * allocation. Array sizes follow from the picture size in macroblocks, and mbCapacity is the bound
 * that later writes are checked against. The slice table starts small and grows on demand under
 * sliceParamsLock, while mbStateLock guards the bulk writes to mbState.
 */
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/loopfilter/loop_filter.h"

static constexpr uint32_t kInitialSliceParams = 64;

// The retired slice-table list and its count are not set here, yet growth and LoopFilter_Dispose
// read them, so they must already be zero on entry.
int LoopFilter_Init(LoopFilterInfo *info, uint32_t widthMbs, uint32_t heightMbs) {
  if (!info || widthMbs == 0 || heightMbs == 0 || widthMbs > 0xFFFF || heightMbs > 0xFFFF) return kParamErr;
  // With both sides at most 65535 the product is at most 4294836225, so the narrowing to 32 bits
  // below loses nothing.
  const size_t n = static_cast<size_t>(widthMbs) * heightMbs;
  info->numberOfMbCols = widthMbs;
  info->numberOfMbRows = heightMbs;
  info->numberOfBlockCols = 4 * widthMbs;
  info->numberOfMbs = static_cast<uint32_t>(n);
  info->mbCapacity = static_cast<uint32_t>(n);
  info->blockMotionGrid = static_cast<const MbPartEntry **>(AlignedCalloc16(16 * n * sizeof(void *)));
  info->mbCodedMask = static_cast<uint32_t *>(AlignedCalloc16(4 * n));
  info->mbBs = static_cast<uint8_t *>(AlignedAlloc64(kLfBsRecordBytes * n));
  info->mbQpY = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->mbQpCb = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->mbQpCr = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->mbTransform8x8 = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->mbPairKind = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->mbSliceIndex = static_cast<uint32_t *>(AlignedCalloc16(4 * n));
  info->sliceParams =
      static_cast<SliceLoopFilterParams *>(AlignedCalloc16(kInitialSliceParams * sizeof(SliceLoopFilterParams)));
  info->sliceParamsCapacity = kInitialSliceParams;
  info->sliceParamsLock = MutexCreate();
  info->mbStateLock = MutexCreate();
  info->mbState = static_cast<uint8_t *>(AlignedCalloc16(n));
  info->outRowBuffer = nullptr;
  // One check after all allocations is enough, because LoopFilter_Dispose releases whatever was
  // obtained.
  if (!info->blockMotionGrid || !info->mbCodedMask || !info->mbBs || !info->mbQpY || !info->mbQpCb ||
      !info->mbQpCr || !info->mbTransform8x8 || !info->mbPairKind || !info->mbSliceIndex || !info->sliceParams ||
      !info->sliceParamsLock || !info->mbStateLock || !info->mbState) {
    DebugFprintf(stderr, "{LoopFilter_Init} ERROR: out of memory, will bail ...\n");
    LoopFilter_Dispose(info);
    return kMemFullErr;
  }
  return kNoErr;
}

void LoopFilter_Dispose(LoopFilterInfo *info) {
  if (!info) return;
  AlignedFree16(info->blockMotionGrid);
  AlignedFree16(info->mbCodedMask);
  AlignedFree64(info->mbBs);
  AlignedFree16(info->mbQpY);
  AlignedFree16(info->mbQpCb);
  AlignedFree16(info->mbQpCr);
  AlignedFree16(info->mbTransform8x8);
  AlignedFree16(info->mbPairKind);
  AlignedFree16(info->mbSliceIndex);
  AlignedFree16(info->sliceParams);
  AlignedFree16(info->mbState);
  AlignedFree16(info->outRowBuffer);
  // The retired arrays go before the list that holds their addresses. No thread may still be
  // filtering at this point, since one could be reading a retired array.
  for (uint32_t i = 0; i < info->retiredSliceParamsCount; i++) AlignedFree16(info->retiredSliceParams[i]);
  JvtFree(info->retiredSliceParams);
  MutexDispose(info->sliceParamsLock);
  MutexDispose(info->mbStateLock);
  // With pointers and mbCapacity cleared, later calls to the reset, state and slice-store
  // functions return early instead of touching freed memory.
  std::memset(info, 0, sizeof *info);
}

void LoopFilter_ResetMbArray(LoopFilterInfo *loopFilterInfo) {
  if (!loopFilterInfo || !loopFilterInfo->mbCodedMask || loopFilterInfo->numberOfMbs == 0) return;
  uint32_t n = loopFilterInfo->numberOfMbs;
  if (n > loopFilterInfo->mbCapacity) n = loopFilterInfo->mbCapacity;
  std::memset(loopFilterInfo->mbCodedMask, 0, static_cast<size_t>(n) * 4);
}

// Mode 1 is the only one that counts as off, so a single slice with another mode gives true; zero
// slices give false.
bool AnySliceNeedsDeblocking(const LoopFilterInfo *lfi, uint32_t sliceCount) {
  if (!lfi) return false;
  for (uint32_t i = 0; i < sliceCount; i++)
    if (LoopFilter_SliceParamsOf(lfi, i)->filterMode != 1) return true;
  return false;
}

void LF_SetMbStates(LoopFilterInfo *info, uint32_t first, uint32_t end, uint8_t state) {
  if (!info || !info->mbState) return;
  // The range is half open and cut to the array: with a capacity of 100, first 90 and end 120 set
  // entries 90 to 99.
  if (end > info->mbCapacity) end = info->mbCapacity;
  if (first >= end) return;
  MutexGuard guard(info->mbStateLock);
  std::memset(info->mbState + first, state, end - first);
}

// Growth keeps the replaced array alive (retired) so that threads still
// deblocking other slices of the picture never read freed memory.
int StoreSliceLoopFilterParams(LoopFilterInfo *info, uint32_t sliceIndex, const SliceLoopFilterParams *params) {
  if (!info || !params) return kParamErr;
  if (sliceIndex >= info->mbCapacity || sliceIndex > 0xFFFF) {
    DebugFprintf(stderr, "{StoreSliceLoopFilterParams} ERROR: sliceIndex beyond the picture, will bail ...\n");
    return kParamErr;
  }
  MutexGuard guard(info->sliceParamsLock);
  if (sliceIndex >= info->sliceParamsCapacity) {
    // Index 64 on a full table of 64 asks for 130 entries, which a picture of 99 macroblocks cuts
    // to 99; that still holds the index, as it was checked against mbCapacity above.
    uint32_t capacity = 2 * sliceIndex + 2;
    if (capacity > info->mbCapacity) capacity = info->mbCapacity;
    if (capacity <= sliceIndex) capacity = sliceIndex + 1;
    auto *grown = static_cast<SliceLoopFilterParams *>(AlignedCalloc16(capacity * sizeof(SliceLoopFilterParams)));
    auto **retired = static_cast<SliceLoopFilterParams **>(
        JvtMalloc((info->retiredSliceParamsCount + 1) * sizeof(SliceLoopFilterParams *)));
    // Both allocations are settled before info changes, so a failure leaves the old table in use.
    if (!grown || !retired) {
      AlignedFree16(grown);
      JvtFree(retired);
      DebugFprintf(stderr, "{StoreSliceLoopFilterParams} ERROR: out of memory, will bail ...\n");
      return kMemFullErr;
    }
    std::memcpy(grown, info->sliceParams, info->sliceParamsCapacity * sizeof(SliceLoopFilterParams));
    if (info->retiredSliceParamsCount)
      std::memcpy(retired, info->retiredSliceParams, info->retiredSliceParamsCount * sizeof(SliceLoopFilterParams *));
    // The old table joins the list and is freed only in LoopFilter_Dispose.
    retired[info->retiredSliceParamsCount] = info->sliceParams;
    JvtFree(info->retiredSliceParams);
    info->retiredSliceParams = retired;
    info->retiredSliceParamsCount++;
    info->sliceParams = grown;
    info->sliceParamsCapacity = capacity;
  }
  info->sliceParams[sliceIndex] = *params;
  return kNoErr;
}
