#include "codec/core/block_pool.h"

#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/status.h"

// Makes room for `extra` more entries in a pointer list, growing it to
// 2 x capacity + step entries (or more, when that is still short).
static bool S_GrowList(uint8_t ***list, uint32_t count, uint32_t *capacity, uint32_t extra, uint32_t step) {
  if (*capacity - count >= extra) return true;
  uint64_t wanted = 2ull * *capacity + step;
  if (wanted < static_cast<uint64_t>(count) + extra) wanted = static_cast<uint64_t>(count) + extra;
  if (wanted > 0x3FFFFFFFull) return false;
  uint8_t **grown = static_cast<uint8_t **>(JvtMalloc(static_cast<size_t>(wanted) * sizeof(uint8_t *)));
  if (!grown) return false;
  if (count) std::memcpy(grown, *list, count * sizeof(uint8_t *));
  JvtFree(*list);
  *list = grown;
  *capacity = static_cast<uint32_t>(wanted);
  return true;
}

int BlockPoolInit(BlockPool *pool) {
  if (!pool) return kParamErr;
  std::memset(pool, 0, sizeof(*pool));
  pool->inUseLock = MutexCreate();
  pool->freeLock = MutexCreate();
  if (!pool->inUseLock || !pool->freeLock) {
    DebugFprintf(stderr, "{BlockPoolInit} ERROR: lock creation failed, will bail ...\n");
    BlockPoolFree(pool);
    return kMemFullErr;
  }
  return 0;
}

uint8_t *BlockPoolTakeChunk(BlockPool *pool, size_t size) {
  if (!pool || size == 0) return nullptr;
  uint8_t *chunk = nullptr;
  {
    // The emptiness test and the take share the lock, so two threads never
    // take the same last entry.
    MutexGuard guard(pool->freeLock);
    if (pool->chunkSize != 0 && size > pool->chunkSize) {
      DebugFprintf(stderr, "{BlockPoolTakeChunk} ERROR: size %zu > chunk size %zu, will bail ...\n", size,
                   pool->chunkSize);
      return nullptr;
    }
    if (pool->freeCount > 0) chunk = pool->freeList[--pool->freeCount];
  }
  if (!chunk) {
    if (size > (SIZE_MAX >> 4)) return nullptr;
    uint8_t *block = static_cast<uint8_t *>(AlignedAlloc16(size * kBlockPoolChunksPerBlock));
    if (!block) {
      DebugFprintf(stderr, "{BlockPoolTakeChunk} ERROR: out of memory, will bail ...\n");
      return nullptr;
    }
    MutexGuard guard(pool->freeLock);
    if (pool->chunkSize != 0 && size > pool->chunkSize) {
      AlignedFree16(block);
      return nullptr;
    }
    if (!S_GrowList(&pool->blocks, pool->blockCount, &pool->blockCapacity, 1, 16)) {
      AlignedFree16(block);
      return nullptr;
    }
    pool->chunkSize = size;
    pool->blocks[pool->blockCount++] = block;
    // Without room on the free list the seven spare chunks stay unused
    // until the pool is freed; the block list still owns them.
    if (S_GrowList(&pool->freeList, pool->freeCount, &pool->freeCapacity, kBlockPoolChunksPerBlock - 1, 16)) {
      for (uint32_t i = 1; i < kBlockPoolChunksPerBlock; i++) pool->freeList[pool->freeCount++] = block + i * size;
    }
    chunk = block;
  }
  bool tracked;
  {
    MutexGuard guard(pool->inUseLock);
    tracked = S_GrowList(&pool->inUse, pool->inUseCount, &pool->inUseCapacity, 1, 2);
    if (tracked) pool->inUse[pool->inUseCount++] = chunk;
  }
  if (!tracked) {
    // Hand the chunk back rather than lose track of it.
    MutexGuard guard(pool->freeLock);
    if (S_GrowList(&pool->freeList, pool->freeCount, &pool->freeCapacity, 1, 2))
      pool->freeList[pool->freeCount++] = chunk;
    return nullptr;
  }
  return chunk;
}

void BlockPoolReturnChunks(BlockPool *pool, uint8_t *const *chunks, uint32_t count) {
  if (!pool || !chunks || count == 0) return;
  // In batches of at most one arena's chunks; only chunks found in the
  // in-use list go to the free list.
  uint8_t *local[kBlockArenaMaxChunks];
  uint32_t done = 0;
  while (done < count) {
    uint32_t batch = count - done < kBlockArenaMaxChunks ? count - done : kBlockArenaMaxChunks;
    uint32_t returned = 0;
    {
      MutexGuard guard(pool->inUseLock);
      for (uint32_t i = 0; i < batch; i++) {
        uint8_t *chunk = chunks[done + i];
        for (uint32_t k = 0; k < pool->inUseCount; k++) {
          if (pool->inUse[k] == chunk) {
            pool->inUse[k] = pool->inUse[--pool->inUseCount];
            local[returned++] = chunk;
            break;
          }
        }
      }
    }
    {
      MutexGuard guard(pool->freeLock);
      for (uint32_t i = 0; i < returned; i++) {
        // A chunk that finds no room stays owned by the block list.
        if (!S_GrowList(&pool->freeList, pool->freeCount, &pool->freeCapacity, 1, 2)) break;
        pool->freeList[pool->freeCount++] = local[i];
      }
    }
    done += batch;
  }
}

void BlockPoolFree(BlockPool *pool) {
  if (!pool) return;
  for (uint32_t i = 0; i < pool->blockCount; i++) AlignedFree16(pool->blocks[i]);
  JvtFree(pool->blocks);
  JvtFree(pool->freeList);
  JvtFree(pool->inUse);
  if (pool->inUseLock) MutexDispose(pool->inUseLock);
  if (pool->freeLock) MutexDispose(pool->freeLock);
  std::memset(pool, 0, sizeof(*pool));
}

void BlockArenaInit(BlockArena *arena, BlockPool *pool, uint32_t refillBase) {
  arena->pool = pool;
  arena->nextFree = nullptr;
  arena->numChunks = 0;
  arena->unitsLeft = 0;
  arena->refillBase = refillBase;
}

uint32_t BlockArenaRefillUnits(uint32_t refillBase) {
  uint64_t units = ((static_cast<uint64_t>(refillBase) * 16 + 255) >> 8);
  units = (units + 255) & ~static_cast<uint64_t>(255);
  if (units == 0) units = 256;
  // A picture never has more than a few hundred thousand macroblock slots;
  // the cap only keeps the chunk size inside 32 bits.
  if (units > (1u << 26)) units = 1u << 26;
  return static_cast<uint32_t>(units);
}

bool BlockArenaRefill(BlockArena *arena) {
  if (arena->unitsLeft >= static_cast<int32_t>(kBlockArenaMaxUnitsPerAlloc)) return true;
  if (arena->numChunks >= kBlockArenaMaxChunks) {
    DebugFprintf(stderr, "{BlockArenaAlloc} ERROR: numChunks >= %u, will bail ...\n", kBlockArenaMaxChunks);
    return false;
  }
  uint32_t units = BlockArenaRefillUnits(arena->refillBase);
  uint8_t *chunk = BlockPoolTakeChunk(arena->pool, static_cast<size_t>(units) * kBlockArenaUnitBytes);
  if (!chunk) return false;
  arena->chunks[arena->numChunks++] = chunk;
  arena->nextFree = chunk;
  arena->unitsLeft = static_cast<int32_t>(units);
  return true;
}

void BlockArenaEmpty(BlockArena *arena) {
  if (!arena) return;
  BlockPoolReturnChunks(arena->pool, arena->chunks, arena->numChunks);
  arena->numChunks = 0;
  arena->unitsLeft = 0;
  arena->nextFree = nullptr;
}

void BlockArenaDelete(BlockArena *arena, uint32_t flags) {
  if (!arena) return;
  BlockArenaEmpty(arena);
  if (flags & 1) JvtFree(arena);
}
