/*
 * Checks the pool and its arenas on one thread, down to exact counters and addresses. A pool gets
 * its memory in blocks of eight equal chunks and hands returned chunks out again, last returned
 * first. An arena takes chunks from the pool and serves 16-byte units by moving forward through
 * the current chunk, until BlockArenaEmpty gives the chunks back. Allocation failures are provoked
 * through a memory test hook, which has to be switched off with -1 before normal work goes on.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/memory.h"
#include "tests/core/support/block_pool_fixture.h"

namespace {

using BlockPoolTest = apitest::BlockPoolLeakTest;

TEST(BlockArenaRefill, UnitsFromRefillBase) {
  struct Case {
    uint32_t base;
    uint32_t units;
  };
  // 4096 and 4097 sit on the two sides of a step: the first still gives 256 units, the second
  // already 512.
  const Case cases[] = {{0, 256}, {1, 256}, {99, 256}, {4096, 256}, {4097, 512}, {8160, 512}, {16320, 1024}};
  for (const Case &c : cases) EXPECT_EQ(BlockArenaRefillUnits(c.base), c.units) << "base " << c.base;
}

TEST_F(BlockPoolTest, FirstRequestAllocatesEightChunksAndTheNextSevenNothing) {
  const size_t size = 4096;
  uint8_t *first = BlockPoolTakeChunk(&blockPool_, size);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(blockPool_.blockCount, 1u);
  EXPECT_EQ(blockPool_.freeCount, 7u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  const long live = MemoryTestHook_LiveBlocks();
  std::set<uint8_t *> seen = {first};
  for (int i = 0; i < 7; i++) {
    uint8_t *chunk = BlockPoolTakeChunk(&blockPool_, size);
    ASSERT_NE(chunk, nullptr);
    EXPECT_TRUE(seen.insert(chunk).second);
    EXPECT_GE(chunk, first);
    EXPECT_LT(chunk, first + 8 * size);
  }
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), live) << "the seven later chunks must come from the first block";
  EXPECT_EQ(blockPool_.inUseCount, 8u);
  EXPECT_EQ(blockPool_.freeCount, 0u);
  // Eight chunks are out and none is free, so the ninth take has to bring in a second block.
  ASSERT_NE(BlockPoolTakeChunk(&blockPool_, size), nullptr);
  EXPECT_EQ(blockPool_.blockCount, 2u);
}

TEST_F(BlockPoolTest, ReturnedChunksComeBackLastReturnedFirst) {
  uint8_t *chunks[3];
  for (uint8_t *&c : chunks) c = BlockPoolTakeChunk(&blockPool_, 256);
  BlockPoolReturnChunks(&blockPool_, chunks, 3);
  EXPECT_EQ(blockPool_.inUseCount, 0u);
  EXPECT_EQ(BlockPoolTakeChunk(&blockPool_, 256), chunks[2]);
  EXPECT_EQ(BlockPoolTakeChunk(&blockPool_, 256), chunks[1]);
  EXPECT_EQ(BlockPoolTakeChunk(&blockPool_, 256), chunks[0]);
}

TEST_F(BlockPoolTest, ForeignChunkAndLargerSizeAreRefused) {
  uint8_t *chunk = BlockPoolTakeChunk(&blockPool_, 512);
  ASSERT_NE(chunk, nullptr);
  uint8_t foreign[16];
  uint8_t *list[] = {foreign};
  const uint32_t freeBefore = blockPool_.freeCount;
  BlockPoolReturnChunks(&blockPool_, list, 1);
  EXPECT_EQ(blockPool_.freeCount, freeBefore);
  // Seven chunks are free at this point, but they hold 512 bytes each, so a request for 1024 gets
  // null instead of a short chunk.
  EXPECT_EQ(BlockPoolTakeChunk(&blockPool_, 1024), nullptr) << "a chunk smaller than asked for";
  EXPECT_NE(BlockPoolTakeChunk(&blockPool_, 512), nullptr);
}

TEST_F(BlockPoolTest, OutOfMemoryGivesNullAndLeaksNothing) {
  for (long fail = 0; fail < 4; fail++) {
    BlockPool pool;
    ASSERT_EQ(BlockPoolInit(&pool), 0);
    // Armed after BlockPoolInit, so the failure hits the takes. Nine chunks need two blocks, and
    // with at most three allocations let through the ninth take cannot succeed.
    MemoryTestHook_FailAfter(fail);
    uint8_t *chunks[9] = {};
    int got = 0;
    for (uint8_t *&c : chunks) {
      c = BlockPoolTakeChunk(&pool, 4096);
      if (c) got++;
    }
    MemoryTestHook_FailAfter(-1);
    EXPECT_LT(got, 9) << "fail after " << fail;
    // Takes that failed left null entries in the array; the full count of nine is passed all the
    // same.
    BlockPoolReturnChunks(&pool, chunks, 9);
    BlockPoolFree(&pool);
  }
  MemoryTestHook_FailAfter(0);
  BlockPool failed;
  EXPECT_EQ(BlockPoolInit(&failed), -108);
  MemoryTestHook_FailAfter(-1);
}

TEST_F(BlockPoolTest, ArenaHandsOutUnitsByBump) {
  BlockArena arena;
  BlockArenaInit(&arena, &blockPool_, 99);
  uint8_t *a = static_cast<uint8_t *>(BlockArenaAlloc(&arena, 1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(arena.numChunks, 1u);
  EXPECT_EQ(arena.unitsLeft, 255);
  uint8_t *b = static_cast<uint8_t *>(BlockArenaAlloc(&arena, 16));
  EXPECT_EQ(b, a + 16);
  // Reserve shows the next free unit without using it up: 1 + 16 units are gone, so it lies 272
  // bytes past a, and unitsLeft stays at 239.
  EXPECT_EQ(BlockArenaReserve(&arena), a + 17 * 16);
  EXPECT_EQ(arena.unitsLeft, 255 - 16);
  EXPECT_EQ(BlockArenaAlloc(&arena, 17), nullptr);
  BlockArenaEmpty(&arena);
  EXPECT_EQ(arena.numChunks, 0u);
  EXPECT_EQ(arena.unitsLeft, 0);
}

TEST_F(BlockPoolTest, ArenaRefillsWhenFewerThanSixteenUnitsAreLeft) {
  BlockArena arena;
  BlockArenaInit(&arena, &blockPool_, 99);
  uint8_t *start = static_cast<uint8_t *>(BlockArenaAlloc(&arena, 16));
  for (int i = 0; i < 14; i++) BlockArenaAlloc(&arena, 16);  // 240 units used
  BlockArenaAlloc(&arena, 1);                                // 15 left
  EXPECT_EQ(arena.unitsLeft, 15);
  // The 15 units left cannot hold 16, so they are given up and a new chunk of 256 units is
  // started, which leaves 240.
  uint8_t *next = static_cast<uint8_t *>(BlockArenaAlloc(&arena, 16));
  EXPECT_EQ(arena.numChunks, 2u);
  EXPECT_TRUE(next < start || next >= start + 4096) << "a request of 16 units never straddles chunks";
  EXPECT_EQ(arena.unitsLeft, 240);
  BlockArenaEmpty(&arena);
  EXPECT_EQ(blockPool_.inUseCount, 0u);
}

TEST_F(BlockPoolTest, ArenaStopsAtItsChunkSlots) {
  BlockArena arena;
  BlockArenaInit(&arena, &blockPool_, 1);
  for (uint32_t i = 0; i < kBlockArenaMaxChunks; i++) {
    ASSERT_NE(BlockArenaAlloc(&arena, 16), nullptr);
    arena.unitsLeft = 0;  // force a refill on every request
  }
  EXPECT_EQ(arena.numChunks, kBlockArenaMaxChunks);
  // With every chunk slot used and no units left, even a single unit is refused, although the pool
  // itself could still supply chunks.
  EXPECT_EQ(BlockArenaAlloc(&arena, 1), nullptr);
  EXPECT_EQ(BlockArenaReserve(&arena), nullptr);
  BlockArenaEmpty(&arena);
  EXPECT_EQ(blockPool_.inUseCount, 0u);
  EXPECT_EQ(blockPool_.freeCount, blockPool_.blockCount * kBlockPoolChunksPerBlock);
}

TEST_F(BlockPoolTest, DeleteFreesTheRecordOnlyWithBitZero) {
  BlockArena *arena = static_cast<BlockArena *>(JvtMalloc(sizeof(BlockArena)));
  BlockArenaInit(arena, &blockPool_, 10);
  ASSERT_NE(BlockArenaAlloc(arena, 4), nullptr);
  BlockArenaDelete(arena, 0);
  EXPECT_EQ(arena->numChunks, 0u);
  // Bit 0 frees the record itself, so arena must not be read after this call; the check below
  // looks at the pool instead.
  BlockArenaDelete(arena, 1);
  EXPECT_EQ(blockPool_.inUseCount, 0u);
}

}  // namespace
