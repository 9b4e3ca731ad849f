// Memory helpers of the codec library. Every library allocation goes through
// these routines, so that out-of-memory paths can be exercised in tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jvtlib/system.h"

// Plain heap records (8-byte aligned, as the runtime heap gives).
void *JvtMalloc(size_t size);
void *JvtCalloc(size_t count, size_t size);
void JvtFree(void *block);

// A 16-byte aligned block like AlignedAlloc16's, released with AlignedFree16
// (AlignedAlloc16, AlignedCalloc16 and AlignedFree16 are in jvtlib/system.h).
void *AlignedAlloc16_Copy(size_t size);

// Blocks aligned to the allocator alignment (64); the 32-bit word before the
// block holds its distance from the start of the heap block.
void *AlignedAlloc64(size_t size);
void AlignedFree64(void *block);

struct MemoryAlignmentSettings {
  uint64_t alignment;  // 64
  uint64_t mask;       // alignment - 1
  uint64_t shift;      // log2(alignment)
};
extern MemoryAlignmentSettings gMemoryAlignment;

typedef void (*ClearCoefRowsRoutine)(void *start, int n);
// The transform routines clear coefficient blocks through this slot.
extern ClearCoefRowsRoutine ClearCoefRowsSlot;

void InitMemoryAlignment();

// Zero-fills n consecutive 32-byte blocks.
void ZeroBlocks32(void *start, int n);

// Test hook: the allocation that comes `countdown` allocations from now (0 =
// the next one) fails, and so does every later one until the hook is reset
// with -1. Counts every routine above.
void MemoryTestHook_FailAfter(long countdown);
// Number of blocks allocated and not yet released, for leak checks in tests.
long MemoryTestHook_LiveBlocks();
