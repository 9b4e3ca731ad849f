// The derived planes of a reference picture, built on first use.
#include "codec/inter/half_pel_build.h"

#include <atomic>
#include <thread>

#include <emmintrin.h>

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

void ComputePlaneBand(void *argument) {
  HalfPelPlaneBand *band = static_cast<HalfPelPlaneBand *>(argument);
  HalfPelPlanes_ComputeRows(band->planes, band->firstMbRow, band->endMbRow, band->topBand != 0);
  HalfPelPlaneBands *set = band->set;
  if (set->bandsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last band of the set: every record it builds is ready.
  for (int i = 0; i < set->recordCount; ++i) {
    const HalfPelPlaneBands::Record &record = set->records[i];
    if (record.top) {
      record.planes->planeTopPending.store(0, std::memory_order_release);
      gHalvesBuilt.fetch_add(1, std::memory_order_relaxed);
    }
    if (record.bottom) {
      record.planes->planeBottomPending.store(0, std::memory_order_release);
      gHalvesBuilt.fetch_add(1, std::memory_order_relaxed);
    }
    record.planes->planesPending.store(0, std::memory_order_release);
  }
  set->done.store(1, std::memory_order_release);
}

// Splits rows first .. end - 1 into `parts` bands (at least one, so that a
// half without rows still writes its edge band).
void AddBands(HalfPelPlaneBands *set, HalfPelPlanes *r, uint32_t first, uint32_t end, bool topBand, int parts) {
  const uint32_t rows = end - first;
  if (uint32_t(parts) > rows) parts = rows ? int(rows) : 1;
  for (int k = 0; k < parts; ++k) {
    const uint32_t a = first + uint32_t(uint64_t(rows) * uint32_t(k) / uint32_t(parts));
    const uint32_t b = first + uint32_t(uint64_t(rows) * uint32_t(k + 1) / uint32_t(parts));
    set->bands[set->bandCount++] = HalfPelPlaneBand{r, a, b, uint8_t(topBand && k == 0), set};
  }
}

// Adds r's pending halves; the caller holds both of r's locks.
void AddLocked(HalfPelPlaneBands *set, HalfPelPlanes *r, int threadCount) {
  RefreshBorderOnceLocked(r);
  const bool top = r->planeTopPending.load(std::memory_order_acquire) != 0;
  const bool bottom = r->planeBottomPending.load(std::memory_order_acquire) != 0;
  if (!top && !bottom) return;
  // Each record's halves get an equal share of the room left.
  const int room = (HalfPelPlaneBands::kMaxBands - set->bandCount) / 2;
  const int perHalf = threadCount < room ? threadCount : room;
  if (perHalf < 1) return;
  const uint32_t half = HalfPelPlanes_TopHalfMbRows(r);
  // A record marked border-only computes nothing: one empty band a half.
  const bool compute = !r->borderOnly.load(std::memory_order_acquire);
  if (top) AddBands(set, r, 0, compute ? half : 0, true, compute ? perHalf : 1);
  if (bottom)
    AddBands(set, r, compute ? half : 0, compute ? HalfPelPlanes_PlaneMbRows(r) : 0, false, compute ? perHalf : 1);
  set->records[set->recordCount++] = HalfPelPlaneBands::Record{r, uint8_t(top), uint8_t(bottom)};
  set->bandsLeft.store(set->bandCount, std::memory_order_relaxed);
  set->done.store(0, std::memory_order_release);
}

bool Listed(const HalfPelPlaneBands *set, const HalfPelPlanes *r) {
  for (int i = 0; i < set->recordCount; ++i)
    if (set->records[i].planes == r) return true;
  return false;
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

void HalfPelPlaneBands_Reset(HalfPelPlaneBands *set) {
  set->bandCount = 0;
  set->recordCount = 0;
  set->bandsLeft.store(0, std::memory_order_relaxed);
  set->done.store(1, std::memory_order_release);
}

int HalfPelPlaneBands_Add(HalfPelPlaneBands *set, HalfPelPlanes *r, int threadCount) {
  if (!r || r->planesPending.load(std::memory_order_acquire) == 0) return 0;
  if (set->recordCount == HalfPelPlaneBands::kMaxRecords || Listed(set, r)) return 0;
  const int status = HalfPelPlanes_EnsureAllocated(r);
  if (status != 0) return status;
  // Top before bottom, as every other taker of both.
  MutexLock(r->planeLockTop);
  MutexLock(r->planeLockBottom);
  AddLocked(set, r, threadCount < 1 ? 1 : threadCount);
  MutexUnlock(r->planeLockBottom);
  MutexUnlock(r->planeLockTop);
  return 0;
}

uint32_t HalfPelPlaneBands_Tasks(HalfPelPlaneBands *set, ThreadTask *tasks) {
  for (int k = 0; k < set->bandCount; ++k) tasks[k] = ThreadTask{ComputePlaneBand, &set->bands[k]};
  return uint32_t(set->bandCount);
}

void HalfPelPlaneBands_Wait(const HalfPelPlaneBands *set) {
  for (uint32_t spins = 0; set->done.load(std::memory_order_acquire) == 0; ++spins) {
    if (spins < 256) _mm_pause();
    else std::this_thread::yield();
  }
}

int HalfPelPlanes_ComputeInBands(HalfPelPlanes *r, ThreadPool *pool) {
  if (!r || r->planesPending.load(std::memory_order_acquire) == 0) return 0;
  const int threads = ThreadPoolGetThreadCount(pool);
  if (threads <= 1) return HalfPelPlanes_EnsureComputed(r);
  const int status = HalfPelPlanes_EnsureAllocated(r);
  if (status != 0) return status;
  HalfPelPlaneBands set;
  HalfPelPlaneBands_Reset(&set);
  // Both locks are held over the batch: a request from another thread
  // meanwhile waits for the bands as it would for the halves.
  MutexLock(r->planeLockTop);
  MutexLock(r->planeLockBottom);
  AddLocked(&set, r, threads);
  ThreadTask tasks[HalfPelPlaneBands::kMaxBands];
  ThreadedBatchProcess(pool, tasks, HalfPelPlaneBands_Tasks(&set, tasks));
  MutexUnlock(r->planeLockBottom);
  MutexUnlock(r->planeLockTop);
  return 0;
}
