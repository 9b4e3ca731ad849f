#include "codec/core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

MemoryAlignmentSettings gMemoryAlignment = {0, 0, 0};
ClearCoefRowsRoutine ClearCoefRowsSlot = nullptr;

static std::atomic<long> gFailCountdown{-1};
static std::atomic<long> gLiveBlocks{0};

// True when the hook says this allocation must fail.
static bool InjectFailure() {
  long n = gFailCountdown.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (n == 0) return true;
    if (gFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

static void *Counted(void *block) {
  if (block) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

static void Released(void *block) {
  if (block) gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

void MemoryTestHook_FailAfter(long countdown) { gFailCountdown.store(countdown, std::memory_order_relaxed); }

long MemoryTestHook_LiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }

void *JvtMalloc(size_t size) {
  if (InjectFailure()) return nullptr;
  return Counted(std::malloc(size ? size : 1));
}

void *JvtCalloc(size_t count, size_t size) {
  if (InjectFailure()) return nullptr;
  if (count == 0 || size == 0) count = size = 1;
  return Counted(std::calloc(count, size));
}

void JvtFree(void *block) {
  Released(block);
  std::free(block);
}

void *AlignedAlloc16(size_t size) {
  if (InjectFailure()) return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment.
  size_t rounded = (size + 15) & ~static_cast<size_t>(15);
  if (rounded < size) return nullptr;
  return Counted(std::aligned_alloc(16, rounded ? rounded : 16));
}

void *AlignedAlloc16_Copy(size_t size) { return AlignedAlloc16(size); }

void *AlignedCalloc16(size_t size) {
  // The C library's calloc hands out 16-byte aligned blocks on this platform
  // and leaves fresh pages from the system as they are (already zero), so a
  // large record that is mostly never touched costs no page faults; a block
  // that is not aligned takes the explicit path.
  if (InjectFailure()) return nullptr;
  void *block = std::calloc(1, size ? size : 16);
  if (!block || (reinterpret_cast<uintptr_t>(block) & 15) == 0) return Counted(block);
  std::free(block);
  const size_t rounded = (size + 15) & ~static_cast<size_t>(15);
  if (rounded < size) return nullptr;
  block = std::aligned_alloc(16, rounded);
  if (block) std::memset(block, 0, size);
  return Counted(block);
}

void AlignedFree16(void *block) {
  Released(block);
  std::free(block);
}

void *AlignedAlloc64(size_t size) {
  const size_t alignment = 64;
  if (size > SIZE_MAX - alignment) return nullptr;
  if (InjectFailure()) return nullptr;
  uint8_t *start = static_cast<uint8_t *>(std::malloc(size + alignment));
  if (!start) return nullptr;
  // The first multiple of the alignment strictly above the start, so that the
  // distance word always lies inside the heap block.
  uint8_t *p = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(start) + alignment) & ~(alignment - 1));
  uint32_t distance = static_cast<uint32_t>(p - start);
  std::memcpy(p - 4, &distance, 4);
  return Counted(p);
}

void AlignedFree64(void *block) {
  if (!block) return;
  uint8_t *p = static_cast<uint8_t *>(block);
  uint32_t distance;
  std::memcpy(&distance, p - 4, 4);
  Released(block);
  std::free(p - distance);
}

void ZeroBlocks32(void *start, int n) {
  if (n > 0) std::memset(start, 0, static_cast<size_t>(n) * 32);
}

void InitMemoryAlignment() {
  gMemoryAlignment.alignment = 64;
  gMemoryAlignment.mask = 63;
  gMemoryAlignment.shift = 6;
  ClearCoefRowsSlot = ZeroBlocks32;
}
