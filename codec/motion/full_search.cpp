// The full-search window table and the per-reference search buffers of a
// slice context.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/motion/inter_search.h"

// Builds one table of window offsets and gives every slot of both lists its search buffers over
// it. The slots keep the table's pointers rather than copies, so the table has to outlive them.
// Work on a slot is split: InitSliceMeBuffers only allocates, and PrepareSliceMeSlots later
// derives the pointer and distance tables for the slots a macroblock will search.
// ResetSliceMeBuffers then starts each macroblock afresh without touching buffers or tables.
const uint8_t kPartitionArrayBase[7] = {0, 1, 3, 5, 9, 17, 25};

namespace {

bool HasWindow(uint32_t interDecision) {
  return interDecision == kInterDecisionRdOpt ||
         (interDecision >= kInterDecisionFastRdOpt && interDecision < kNumInterDecisions);
}

// Types 3 and 4 search even offsets only.
uint32_t WindowStep(uint32_t interDecision) {
  return interDecision == kInterDecisionFastRdOptCoarse || interDecision == kInterDecisionFastRdOptCoarse8x8 ? 2 : 1;
}

// Everything of the record but the sub-sample array table, which only a
// prepared slot reads.
void ClearSlot(SliceMeSlot *slot) { std::memset(slot, 0, offsetof(SliceMeSlot, subPelArrays)); }

// Clearing after the frees nulls the pointers and `prepared`, so DisposeSliceMeBuffers can pass
// again over a slot that AllocateSlot already released.
void ReleaseSlot(SliceMeSlot *slot) {
  AlignedFree16(slot->sadBuffer);
  AlignedFree16(slot->subPelBuffer);
  AlignedFree16(slot->blockOffsets);
  AlignedFree16(slot->areaOffsets);
  AlignedFree16(slot->groupReach);
  ClearSlot(slot);
}

// Buffers of one slot and its window; false when one cannot be allocated
// (nothing then stays allocated in the slot). The slot comes cleared.
bool AllocateSlot(SliceMeSlot *slot, uint32_t count, uint32_t paddedCount, const int16_t *xOffsets,
                  const int16_t *yOffsets) {
  // With no window only the sub-sample buffer is allocated, and the window pointers stay null from
  // the earlier clearing.
  if (paddedCount) {
    slot->sadBuffer = static_cast<uint16_t *>(AlignedAlloc16(sizeof(uint16_t) * kNumPartitionArrays * paddedCount));
    if (!slot->sadBuffer) return false;
    slot->blockOffsets = static_cast<int32_t *>(AlignedAlloc16(sizeof(int32_t) * paddedCount));
    // Zeroed because PrepareSlot fills only the first `count` entries; the padding then points at
    // the centre block.
    slot->areaOffsets = static_cast<int32_t *>(AlignedCalloc16(sizeof(int32_t) * paddedCount));
    slot->groupReach = static_cast<uint16_t *>(AlignedAlloc16(sizeof(uint16_t) * ((paddedCount + 7) / 8)));
    if (!slot->blockOffsets || !slot->areaOffsets || !slot->groupReach) {
      ReleaseSlot(slot);
      return false;
    }
  }
  slot->subPelBuffer =
      static_cast<uint16_t *>(AlignedAlloc16(sizeof(uint16_t) * kSubPelMemoEntries * kNumPartitionArrays * 8));
  if (!slot->subPelBuffer) {
    ReleaseSlot(slot);
    return false;
  }
  slot->count = count;
  slot->paddedCount = paddedCount;
  slot->xOffsets = xOffsets;
  slot->yOffsets = yOffsets;
  return true;
}

// The tables of a slot with buffers, from its buffers and its window.
void PrepareSlot(SliceMeSlot *slot) {
  const uint32_t count = slot->count, paddedCount = slot->paddedCount;
  const int16_t *xOffsets = slot->xOffsets, *yOffsets = slot->yOffsets;
  if (slot->sadBuffer)
    for (int a = 0; a < kNumPartitionArrays; ++a) slot->sadArrays[a] = slot->sadBuffer + a * paddedCount;
  // Each memo entry owns 41 arrays of 8 SADs, so entry 1, array 2 starts at element (41 + 2) * 8 =
  // 344.
  for (uint32_t m = 0; m < kSubPelMemoEntries; ++m)
    for (int a = 0; a < kNumPartitionArrays; ++a) slot->subPelArrays[m][a] = slot->subPelBuffer + (41 * m + a) * 8;
  slot->extent = 0;
  for (uint32_t j = 0; j < count; ++j) {
    for (const int32_t v : {int32_t(xOffsets[j]), int32_t(yOffsets[j])})
      slot->extent = std::max(slot->extent, v < 0 ? -v : v);
    // Quarter samples become whole samples, then a byte distance in rows of 80 bytes: offset (-8,
    // 4) gives 1 * 80 - 2 = 78.
    slot->areaOffsets[j] = (yOffsets[j] >> 2) * kWindowAreaRowBytes + (xOffsets[j] >> 2);
  }
  // Entries past the count are 0 (or, without a table, there are none). A
  // whole group's reach also covers every whole group after it, from the
  // last one back.
  const uint32_t groups = (paddedCount + 7) / 8, wholeGroups = count / 8;
  // `later` carries the minimum over the whole groups behind the current one. With 25 positions
  // padded to 32, the last group holds padding and gets 0 without lowering `later`; going back,
  // the whole groups get 8, 4 and 0. Merging the padded group would turn all of them into 0.
  int32_t later = 0x7FFF;
  for (uint32_t g = groups; g-- > 0;) {
    int32_t reach = 0x7FFF;
    for (uint32_t j = 8 * g; j < 8 * g + 8; ++j) {
      const int32_t x = j < count ? xOffsets[j] : 0, y = j < count ? yOffsets[j] : 0;
      reach = std::min(reach, std::max(x < 0 ? -x : x, y < 0 ? -y : y));
    }
    if (g < wholeGroups) reach = later = std::min(reach, later);
    slot->groupReach[g] = static_cast<uint16_t>(std::min(reach, 0x7FFF));
  }
  slot->prepared = 1;
}

}  // namespace

void FullSearchWindowSize(uint32_t interDecision, uint32_t mvRange, uint32_t mvRangeRefinement, uint32_t *radius,
                          uint32_t *count, uint32_t *paddedCount) {
  *radius = *count = *paddedCount = 0;
  if (!HasWindow(interDecision)) return;
  uint32_t r = interDecision == kInterDecisionRdOpt ? mvRange : mvRangeRefinement;
  if (r > kMaxFullSearchRadius) r = kMaxFullSearchRadius;
  // Positions per side. With step 2 an odd radius rounds down: r = 5 allows 0, 2 and 4 each way,
  // so k = 5, giving 25 positions padded to 32.
  const uint32_t k = WindowStep(interDecision) == 1 ? 2 * r + 1 : 2 * (r / 2) + 1;
  *radius = r;
  *count = k * k;
  *paddedCount = 8 * ((k * k + 7) / 8);
}

int BuildFullSearchOffsets(uint32_t interDecision, uint32_t mvRange, uint32_t mvRangeRefinement, uint32_t *radius,
                           uint32_t *count, uint32_t *paddedCount, int16_t **xOffsets, int16_t **yOffsets) {
  // Only the arrays and `count` are written on this path; radius and paddedCount keep the caller's
  // values. InitSliceMeBuffers copes by zeroing both counts when the arrays are null.
  if (!HasWindow(interDecision)) {
    *xOffsets = *yOffsets = nullptr;
    *count = 0;
    return kNoErr;
  }
  uint32_t r, n, padded;
  FullSearchWindowSize(interDecision, mvRange, mvRangeRefinement, &r, &n, &padded);
  const int32_t s = static_cast<int32_t>(WindowStep(interDecision));
  // Zeroed memory supplies the padding entries, which the ring loop never writes.
  int16_t *xs = static_cast<int16_t *>(AlignedCalloc16(sizeof(int16_t) * padded));
  int16_t *ys = static_cast<int16_t *>(AlignedCalloc16(sizeof(int16_t) * padded));
  if (!xs || !ys) {
    AlignedFree16(xs);
    AlignedFree16(ys);
    return kMemFullErr;
  }
  uint32_t i = 1;  // entry 0 is the centre
  const int32_t radiusI = static_cast<int32_t>(r);
  // Ring d takes its top and bottom rows without corners, then its left and right columns with
  // them, so no position repeats. At d = s that is 2 + 6 = 8 entries. The rings must add up to n -
  // 1, so any change here has to match FullSearchWindowSize.
  for (int32_t d = s; d <= radiusI; d += s) {
    for (int32_t x = -d + s; x <= d - s; x += s) {
      xs[i] = static_cast<int16_t>(4 * x), ys[i++] = static_cast<int16_t>(-4 * d);
      xs[i] = static_cast<int16_t>(4 * x), ys[i++] = static_cast<int16_t>(4 * d);
    }
    for (int32_t y = -d; y <= d; y += s) {
      xs[i] = static_cast<int16_t>(-4 * d), ys[i++] = static_cast<int16_t>(4 * y);
      xs[i] = static_cast<int16_t>(4 * d), ys[i++] = static_cast<int16_t>(4 * y);
    }
  }
  *radius = r;
  *count = n;
  *paddedCount = padded;
  *xOffsets = xs;
  *yOffsets = ys;
  return kNoErr;
}

// PrepareSlot still reads these arrays through the slots, so free them only once no slot will be
// prepared or searched again.
void FreeFullSearchOffsets(int16_t *xOffsets, int16_t *yOffsets) {
  AlignedFree16(xOffsets);
  AlignedFree16(yOffsets);
}

int InitSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t interDecision, uint32_t count,
                       uint32_t paddedCount, const int16_t *xOffsets, const int16_t *yOffsets) {
  // All slots are cleared before the first allocation, so a failure part way can dispose of the
  // whole set without freeing stray pointers. Buffers a slot still holds would be lost here;
  // dispose of them first.
  for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
    ClearSlot(&slotsL0[i]);
    ClearSlot(&slotsL1[i]);
  }
  // An unknown type succeeds with empty slots, which PrepareSliceMeSlots then passes over.
  if (interDecision >= kNumInterDecisions) return kNoErr;
  // A table without offsets serves no window, whatever count it claims.
  if (!xOffsets || !yOffsets) count = paddedCount = 0;
  // Keeps PrepareSlot's writes to areaOffsets inside its paddedCount entries.
  if (count > paddedCount) count = paddedCount;
  for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
    if (!AllocateSlot(&slotsL0[i], count, paddedCount, xOffsets, yOffsets) ||
        !AllocateSlot(&slotsL1[i], count, paddedCount, xOffsets, yOffsets)) {
      DisposeSliceMeBuffers(slotsL0, slotsL1, interDecision);
      return kMemFullErr;
    }
  }
  return kNoErr;
}

// A null subPelBuffer marks a slot without buffers, since AllocateSlot never succeeds without one.
void PrepareSliceMeSlots(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t numL0, uint32_t numL1) {
  const uint32_t most = kSliceMeSlotsPerList;
  for (const auto &[slots, n] : {std::pair{slotsL0, numL0}, std::pair{slotsL1, numL1}})
    for (uint32_t i = 0; i < std::min(n, most); ++i)
      if (!slots[i].prepared && slots[i].subPelBuffer) PrepareSlot(&slots[i]);
}

void DisposeSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t interDecision) {
  (void)interDecision;  // every type has buffers
  for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
    ReleaseSlot(&slotsL0[i]);
    ReleaseSlot(&slotsL1[i]);
  }
}

void ResetSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1) {
  for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
    for (SliceMeSlot *slot : {&slotsL0[i], &slotsL1[i]}) {
      slot->sadsDone = 0;
      slot->subPelMemoCount = 0;
      slot->resultMemoCount = 0;
    }
  }
}
