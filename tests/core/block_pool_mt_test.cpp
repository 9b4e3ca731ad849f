/*
 * Runs one block pool from several threads at once and checks that its bookkeeping still adds up
 * after they have joined. The first test takes and returns bare chunks; the second draws units
 * through one arena per thread, so the pool is what the threads share. Workers count trouble in an
 * atomic, and the main thread asserts on it after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/memory.h"

namespace {

// Threads take and return chunks of one pool at once; a chunk is never held
// by two threads together (each stamps its chunks and checks the stamp).
TEST(BlockPoolThreads, ConcurrentTakeAndReturnNeverShareAChunk) {
  const long liveBefore = MemoryTestHook_LiveBlocks();
  BlockPool pool;
  ASSERT_EQ(BlockPoolInit(&pool), 0);
  constexpr int kThreads = 6;
  constexpr size_t kSize = 256;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; round++) {
        uint8_t *held[5];
        // Between 1 and 5 chunks, shifted by the thread number so that threads differ within a
        // round: in round 3, thread 0 takes 4 and thread 1 takes 5.
        int n = 1 + (round + t) % 5;
        for (int i = 0; i < n; i++) {
          held[i] = BlockPoolTakeChunk(&pool, kSize);
          if (!held[i]) {
            clashes++;
            // Entries from i on hold no chunk, so the stamp check and the return below must stop
            // there.
            n = i;
            break;
          }
          std::memset(held[i], t + 1, kSize);
        }
        for (int i = 0; i < n; i++)
          for (size_t k = 0; k < kSize; k++)
            if (held[i][k] != t + 1) {
              clashes++;
              break;
            }
        BlockPoolReturnChunks(&pool, held, n);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  // The plain counters can be read here because no worker touches the pool after the joins.
  EXPECT_EQ(pool.inUseCount, 0u);
  EXPECT_EQ(pool.freeCount, pool.blockCount * kBlockPoolChunksPerBlock);
  BlockPoolFree(&pool);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), liveBefore);
}

// One arena per thread on a shared pool, as the slice decoders use them.
TEST(BlockPoolThreads, ArenasPerThreadFillAndEmpty) {
  BlockPool pool;
  ASSERT_EQ(BlockPoolInit(&pool), 0);
  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      BlockArena arena;
      BlockArenaInit(&arena, &pool, 8160);
      for (int picture = 0; picture < 20; picture++) {
        for (int mb = 0; mb < 2000; mb++) {
          uint8_t *units = static_cast<uint8_t *>(BlockArenaAlloc(&arena, 1 + mb % 16));
          if (!units) {
            failures++;
            break;
          }
          units[0] = static_cast<uint8_t>(t);
        }
        BlockArenaEmpty(&arena);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pool.inUseCount, 0u);
  BlockPoolFree(&pool);
}

}  // namespace
