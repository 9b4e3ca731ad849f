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
    if (r->borderPending.load(std::memory_order_acquire)) {
      HalfPelPlanes_RefreshBorder(r);
      r->borderPending.store(0, std::memory_order_release);
    }
    MutexUnlock(r->planeLockTop);
  }
  const bool waitTop = ClaimHalf(r->planeTopPending, r->planeLockTop, r, HalfPelPlanes_ComputeTop);
  const bool waitBottom = ClaimHalf(r->planeBottomPending, r->planeLockBottom, r, HalfPelPlanes_ComputeBottom);
  if (waitTop) WaitHalf(r->planeLockTop);
  if (waitBottom) WaitHalf(r->planeLockBottom);
  r->planesPending.store(0, std::memory_order_release);
  return 0;
}
