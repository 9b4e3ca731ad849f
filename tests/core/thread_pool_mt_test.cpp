/*
 * Checks that a thread pool runs each task of a batch exactly once, with task 0 on the calling
 * thread, for pools with several workers, with none, and with workers that could not be made. A
 * task stamps its counter with its thread and its place in the running order. The batch call
 * returns when the tasks are done, so the tests read the counters without locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/thread_pool.h"

namespace {

struct Counter {
  // Atomic, so that a task run by two threads at once still counts as 2. The other fields are
  // plain, as a single run writes them.
  std::atomic<int> runs{0};
  std::thread::id thread;
  int order = -1;
};

struct Batch {
  std::vector<Counter> counters;
  std::vector<ThreadTask> tasks;
  std::atomic<int> sequence{0};
};

void CountTask(void *argument) {
  auto *pair = static_cast<std::pair<Batch *, int> *>(argument);
  Counter &c = pair->first->counters[pair->second];
  c.runs.fetch_add(1);
  c.thread = std::this_thread::get_id();
  c.order = pair->first->sequence.fetch_add(1);
}

// Runs a batch of n counting tasks and returns the counters.
void RunBatch(ThreadPool *pool, int n, Batch *batch, std::vector<std::pair<Batch *, int>> *args) {
  // Built at full size and moved in as a whole: a Counter holds an atomic and can be neither
  // copied nor moved, so the vector cannot grow by push_back.
  batch->counters = std::vector<Counter>(n);
  args->clear();
  // The arguments are complete before the second loop takes their addresses, since push_back may
  // move the elements.
  for (int i = 0; i < n; i++) args->push_back({batch, i});
  batch->tasks.clear();
  for (int i = 0; i < n; i++) batch->tasks.push_back({CountTask, &(*args)[i]});
  ThreadedBatchProcess(pool, batch->tasks.data(), n);
}

TEST(ThreadPool, EveryTaskRunsOnceAndTaskZeroOnTheCaller) {
  for (int threads : {2, 3, 5}) {
    ThreadPool *pool = ThreadPoolNew(threads);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(ThreadPoolGetThreadCount(pool), threads);
    // The thread count includes the caller. Five threads mean 4 workers and batches of 0 to 13
    // tasks, from fewer tasks than threads to several for each.
    const int workers = threads - 1;
    for (int repeat = 0; repeat < 20; repeat++) {
      for (int n = 0; n <= 3 * workers + 1; n++) {
        Batch batch;
        std::vector<std::pair<Batch *, int>> args;
        RunBatch(pool, n, &batch, &args);
        for (int i = 0; i < n; i++) EXPECT_EQ(batch.counters[i].runs.load(), 1) << "task " << i << " of " << n;
        if (n > 0) {
          EXPECT_EQ(batch.counters[0].thread, std::this_thread::get_id());
        }
      }
    }
    ThreadPoolDispose(pool);
  }
}

TEST(ThreadPool, PoolWithoutWorkersRunsInIndexOrder) {
  for (int threads : {0, 1}) {
    ThreadPool *pool = ThreadPoolNew(threads);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ThreadPoolGetThreadCount(pool), 1);
    Batch batch;
    std::vector<std::pair<Batch *, int>> args;
    RunBatch(pool, 9, &batch, &args);
    for (int i = 0; i < 9; i++) {
      EXPECT_EQ(batch.counters[i].order, i);
      EXPECT_EQ(batch.counters[i].thread, std::this_thread::get_id());
    }
    ThreadPoolDispose(pool);
  }
}

TEST(ThreadPool, DisposalJoinsEveryWorkerAndFreesEverything) {
  long before = MemoryTestHook_LiveBlocks();
  ThreadPool *pool = ThreadPoolNew(6);
  ASSERT_NE(pool, nullptr);
  Batch batch;
  std::vector<std::pair<Batch *, int>> args;
  RunBatch(pool, 4, &batch, &args);
  ThreadPoolDispose(pool);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
  ThreadPoolDispose(nullptr);
}

// Workers that cannot be made are left out; their share of a batch is run by
// the threads that exist.
TEST(ThreadPool, WorkersThatFailToStartLoseNoTasks) {
  long before = MemoryTestHook_LiveBlocks();
  // Pool record, mutex and worker array succeed; the first worker's
  // allocations fail, later ones succeed.
  for (long failAt = 0; failAt < 12; failAt++) {
    MemoryTestHook_FailAfter(failAt);
    ThreadPool *pool = ThreadPoolNew(4);
    MemoryTestHook_FailAfter(-1);
    // Creation may fail altogether when an early allocation does; the block count at the end shows
    // that nothing was kept.
    if (!pool) continue;
    for (int n = 0; n <= 10; n++) {
      Batch batch;
      std::vector<std::pair<Batch *, int>> args;
      RunBatch(pool, n, &batch, &args);
      for (int i = 0; i < n; i++) EXPECT_EQ(batch.counters[i].runs.load(), 1) << "fail at " << failAt;
    }
    ThreadPoolDispose(pool);
  }
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

}  // namespace
