/*
 * Builds motion-vector cost tables on demand and keeps them in per-lambda slots until disposal.
 * Init must precede lookups, and Dispose invalidates the pointers they returned, so searching
 * threads must be finished by then.
 */
#include "codec/motion/mv_cost_table.h"

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/code_length.h"

namespace {

std::atomic<long> gTablesBuilt{0};

}  // namespace

int MvCostTableSlots_Init(MvCostTableSlots *slots) {
  for (auto &s : slots->slot) s.store(nullptr, std::memory_order_relaxed);
  slots->lock = MutexCreate();
  return slots->lock ? kNoErr : kMemFullErr;
}

void MvCostTableSlots_Dispose(MvCostTableSlots *slots) {
  if (!slots) return;
  for (auto &s : slots->slot) {
    const uint32_t *t = s.exchange(nullptr);
    // The slot points at the middle entry, so step back to the start of the allocation.
    if (t) AlignedFree16(const_cast<uint32_t *>(t - kMvCostTableHalf));
  }
  if (slots->lock) MutexDispose(slots->lock);
  slots->lock = nullptr;
}

int GetMvCostTable(MvCostTableSlots *slots, uint32_t lambda, const uint32_t **table) {
  *table = nullptr;
  if (lambda >= kMvCostTableLambdas) return kParamErr;
  std::atomic<const uint32_t *> &slot = slots->slot[lambda];
  const uint32_t *t = slot.load(std::memory_order_acquire);
  if (!t) {
    MutexGuard guard(slots->lock);
    t = slot.load(std::memory_order_acquire);
    if (!t) {
      uint32_t *block = static_cast<uint32_t *>(AlignedAlloc16(sizeof(uint32_t) * (2 * kMvCostTableHalf + 1)));
      if (!block) return kMemFullErr;
      uint32_t *mid = block + kMvCostTableHalf;
      for (int32_t m = 0; m <= kMvCostTableHalf; ++m) {
        // Component m has code number 2m-1 and -m has 2m, equally long codes: for m = 3, 5 and 6
        // both take 5 bits.
        const uint32_t cost = UeCodeLength(m > 0 ? static_cast<uint32_t>(2 * m - 1) : 0u) * lambda;
        mid[m] = cost;
        mid[-m] = cost;
      }
      gTablesBuilt.fetch_add(1, std::memory_order_relaxed);
      // Stored after the fill, so a reader without the lock never sees a partial table.
      slot.store(mid, std::memory_order_release);
      t = mid;
    }
  }
  *table = t;
  return kNoErr;
}

// Disposal does not lower this count.
long MvCostTable_TestHook_TablesBuilt() { return gTablesBuilt.load(); }
