// Motion storage of pictures: a pool of equal-size chunks shared by every
// thread of one decoder handle or encoder core, and per-worker arenas that
// take whole chunks from it and hand out 16-byte units without locking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/os_services.h"

// Chunks are allocated eight at a time and kept until BlockPoolFree.
struct BlockPool {
  MutexRecord *inUseLock;  // guards the in-use list
  MutexRecord *freeLock;   // guards the free list and the block list; never held with inUseLock
  uint8_t **inUse;         // chunks handed out
  uint32_t inUseCount;
  uint32_t inUseCapacity;
  uint8_t **freeList;  // chunks ready to hand out, last returned first
  uint32_t freeCount;
  uint32_t freeCapacity;
  uint8_t **blocks;  // the allocations of eight chunks each, freed at the end
  uint32_t blockCount;
  uint32_t blockCapacity;
  // Bytes of every chunk, fixed by the first request; 0 before it. Guarded
  // by freeLock.
  size_t chunkSize;
};

constexpr uint32_t kBlockPoolChunksPerBlock = 8;
constexpr uint32_t kBlockArenaMaxChunks = 256;
constexpr uint32_t kBlockArenaUnitBytes = 16;
constexpr uint32_t kBlockArenaMaxUnitsPerAlloc = 16;

// Creates both locks with the three lists empty. 0, or -108 when a lock
// cannot be created (nothing is kept).
int BlockPoolInit(BlockPool *pool);
// A chunk of `size` bytes (16-byte aligned), or null when memory runs out
// or `size` is larger than the pool's chunk size.
uint8_t *BlockPoolTakeChunk(BlockPool *pool, size_t size);
// Moves chunks from the in-use list back to the free list. A chunk that is
// not in the in-use list is ignored.
void BlockPoolReturnChunks(BlockPool *pool, uint8_t *const *chunks, uint32_t count);
// Frees every chunk and both locks; the pool is empty afterwards. Safe on a
// zero-filled or already freed pool.
void BlockPoolFree(BlockPool *pool);

struct BlockArena {
  BlockPool *pool;
  uint8_t *nextFree;
  uint8_t *chunks[kBlockArenaMaxChunks];
  uint32_t numChunks;
  int32_t unitsLeft;    // units of 16 bytes left in the current chunk
  uint32_t refillBase;  // macroblock slots of the picture
};

void BlockArenaInit(BlockArena *arena, BlockPool *pool, uint32_t refillBase);
// Units of 16 bytes in one chunk for an arena with this refill base: the
// base / 16 rounded up, then up to a multiple of 256.
uint32_t BlockArenaRefillUnits(uint32_t refillBase);
// Takes a fresh chunk when fewer than 16 units are left; false when none can
// be had. The allocation and the reservation below call it only then.
bool BlockArenaRefill(BlockArena *arena);
// The address of n consecutive 16-byte units (n at most 16), or null when n
// is out of range, memory runs out or the arena has used all its chunk slots.
// Inline: every stored macroblock takes its units here, and the common case
// is a pointer bump.
inline void *BlockArenaAlloc(BlockArena *arena, uint32_t n) {
  if (!arena || n > kBlockArenaMaxUnitsPerAlloc) return nullptr;
  if (arena->unitsLeft < static_cast<int32_t>(kBlockArenaMaxUnitsPerAlloc) && !BlockArenaRefill(arena)) return nullptr;
  uint8_t *units = arena->nextFree;
  arena->nextFree += n * kBlockArenaUnitBytes;
  arena->unitsLeft -= static_cast<int32_t>(n);
  return units;
}
// BlockArenaAlloc from arenas[idx]; null also when the array or that arena is
// absent (the caller checks idx against the array's length).
inline void *BlockArenaAllocAt(BlockArena *const *arenas, uint32_t idx, uint32_t n) {
  return arenas != nullptr ? BlockArenaAlloc(arenas[idx], n) : nullptr;
}
// Makes sure at least 16 units are left and returns the next free unit
// without taking it; null as for BlockArenaAlloc. Inline for the same reason.
inline void *BlockArenaReserve(BlockArena *arena) {
  if (!arena) return nullptr;
  if (arena->unitsLeft < static_cast<int32_t>(kBlockArenaMaxUnitsPerAlloc) && !BlockArenaRefill(arena)) return nullptr;
  return arena->nextFree;
}
// Returns all chunks of the arena to its pool.
void BlockArenaEmpty(BlockArena *arena);
// BlockArenaEmpty, then frees the record (JvtFree) when bit 0 of flags is set.
void BlockArenaDelete(BlockArena *arena, uint32_t flags);
