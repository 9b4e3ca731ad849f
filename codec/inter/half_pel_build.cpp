// The derived planes of a reference picture, built on first use.
#include "codec/inter/half_pel_build.h"

#include <atomic>

#include "codec/core/os_services.h"

namespace {

std::atomic<long> gHalvesBuilt{0};

// One half of a two-half build: claims it when nobody has, else notes that it
// must be waited for. Returns true when the caller must wait on `lock`.
template <typename Build>
bool ClaimHalf(std::atomic<uint32_t> &pending, MutexRecord *lock, HalfPelPlanes *r, Build build) {
  if (pending.load(std::memory_order_acquire) == 0) return true;
  MutexLock(lock);
  if (pending.load(std::memory_order_acquire) != 0) {
    pending.store(0, std::memory_order_release);
    build(r);
    gHalvesBuilt.fetch_add(1, std::memory_order_relaxed);
  }
  MutexUnlock(lock);
  return false;
}

void WaitHalf(MutexRecord *lock) {
  MutexLock(lock);
  MutexUnlock(lock);
}

// The border is written once per staleness, under the top half's lock,
// before either half filters from it.
void RefreshBorderOnceLocked(HalfPelPlanes *r) {
  if (!r->borderPending.load(std::memory_order_acquire)) return;
  HalfPelPlanes_RefreshBorder(r);
  r->borderPending.store(0, std::memory_order_release);
}

// Enough bands to keep every thread busy and to even out their lengths,
// each at least one macroblock row.
constexpr int kMaxPlaneBands = 64;

struct PlaneBand {
  HalfPelPlanes *planes;
  uint32_t firstMbRow;
  uint32_t endMbRow;
  bool topBand;
};

void ComputePlaneBand(void *argument) {
  const PlaneBand *band = static_cast<const PlaneBand *>(argument);
  HalfPelPlanes_ComputeRows(band->planes, band->firstMbRow, band->endMbRow, band->topBand);
}

// Splits rows first .. end - 1 into `parts` bands (at least one, so that a
// half without rows still writes its edge band).
int AddBands(PlaneBand *bands, int at, HalfPelPlanes *r, uint32_t first, uint32_t end, bool topBand, int parts) {
  const uint32_t rows = end - first;
  if (uint32_t(parts) > rows) parts = rows ? int(rows) : 1;
  for (int k = 0; k < parts; ++k) {
    const uint32_t a = first + uint32_t(uint64_t(rows) * uint32_t(k) / uint32_t(parts));
    const uint32_t b = first + uint32_t(uint64_t(rows) * uint32_t(k + 1) / uint32_t(parts));
    bands[at++] = PlaneBand{r, a, b, topBand && k == 0};
  }
  return at;
}

}  // namespace

long HalfPelPlanes_TestHook_HalvesBuilt() { return gHalvesBuilt.load(std::memory_order_relaxed); }

int HalfPelPlanes_EnsureTiled(HalfPelPlanes *r) {
  const int status = HalfPelPlanes_EnsureAllocated(r);
  if (status != 0) return status;
  const bool waitTop = ClaimHalf(r->tileTopPending, r->tileLockTop, r, HalfPelPlanes_TileTop);
  const bool waitBottom = ClaimHalf(r->tileBottomPending, r->tileLockBottom, r, HalfPelPlanes_TileBottom);
  if (waitTop) WaitHalf(r->tileLockTop);
  if (waitBottom) WaitHalf(r->tileLockBottom);
  r->tilesPending.store(0, std::memory_order_release);
  return 0;
}

int HalfPelPlanes_EnsureComputed(HalfPelPlanes *r) {
  const int status = HalfPelPlanes_EnsureAllocated(r);
  if (status != 0) return status;
  // Both halves filter from the refreshed border, so it is written once, by
  // the first thread here, before either half is claimed.
  if (r->borderPending.load(std::memory_order_acquire)) {
    MutexLock(r->planeLockTop);
    RefreshBorderOnceLocked(r);
    MutexUnlock(r->planeLockTop);
  }
  const bool waitTop = ClaimHalf(r->planeTopPending, r->planeLockTop, r, HalfPelPlanes_ComputeTop);
  const bool waitBottom = ClaimHalf(r->planeBottomPending, r->planeLockBottom, r, HalfPelPlanes_ComputeBottom);
  if (waitTop) WaitHalf(r->planeLockTop);
  if (waitBottom) WaitHalf(r->planeLockBottom);
  r->planesPending.store(0, std::memory_order_release);
  return 0;
}

int HalfPelPlanes_ComputeInBands(HalfPelPlanes *r, ThreadPool *pool) {
  if (!r || r->planesPending.load(std::memory_order_acquire) == 0) return 0;
  const int threads = ThreadPoolGetThreadCount(pool);
  if (threads <= 1) return HalfPelPlanes_EnsureComputed(r);
  const int status = HalfPelPlanes_EnsureAllocated(r);
  if (status != 0) return status;
  // Top before bottom, as every other taker of both.
  MutexLock(r->planeLockTop);
  MutexLock(r->planeLockBottom);
  RefreshBorderOnceLocked(r);
  const bool top = r->planeTopPending.load(std::memory_order_acquire) != 0;
  const bool bottom = r->planeBottomPending.load(std::memory_order_acquire) != 0;
  const uint32_t half = HalfPelPlanes_TopHalfMbRows(r);
  const int perHalf = threads < kMaxPlaneBands / 2 ? threads : kMaxPlaneBands / 2;
  PlaneBand bands[kMaxPlaneBands];
  ThreadTask tasks[kMaxPlaneBands];
  int count = 0;
  if (top) count = AddBands(bands, count, r, 0, half, true, perHalf);
  if (bottom) count = AddBands(bands, count, r, half, HalfPelPlanes_PlaneMbRows(r), false, perHalf);
  for (int k = 0; k < count; ++k) tasks[k] = ThreadTask{ComputePlaneBand, &bands[k]};
  if (!r->borderOnly.load(std::memory_order_acquire)) ThreadedBatchProcess(pool, tasks, uint32_t(count));
  if (top) {
    r->planeTopPending.store(0, std::memory_order_release);
    gHalvesBuilt.fetch_add(1, std::memory_order_relaxed);
  }
  if (bottom) {
    r->planeBottomPending.store(0, std::memory_order_release);
    gHalvesBuilt.fetch_add(1, std::memory_order_relaxed);
  }
  MutexUnlock(r->planeLockBottom);
  MutexUnlock(r->planeLockTop);
  r->planesPending.store(0, std::memory_order_release);
  return 0;
}
