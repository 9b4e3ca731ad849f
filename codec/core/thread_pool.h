// The codec library's worker threads and its batch runner. A pool of N threads
// is N-1 workers plus the calling thread, which always runs task 0 of its own
// batch. One batch at a time per pool; a task must not start a batch on the
// pool that runs it.
#pragma once

#include <cstdint>

#include "codec/core/os_services.h"

typedef void (*ThreadTaskRoutine)(void *argument);

struct ThreadTask {
  ThreadTaskRoutine routine;
  void *argument;
};

struct ThreadPool;

struct ThreadPoolWorker {
  ThreadPool *pool;
  SemaphoreRecord *start;
  ThreadRecord *thread;
  SemaphoreRecord *done;
};

struct ThreadPool {
  MutexRecord *mutex;
  ThreadTask *tasks;
  uint32_t taskCount;  // kThreadPoolStop tells the workers to end
  uint32_t nextTask;
  ThreadPoolWorker **workers;
  int32_t numWorkers;  // requested thread count - 1
};

constexpr uint32_t kThreadPoolStop = 0xFFFFFFFFu;

// Null when the pool record cannot be allocated. A thread count of 0 counts as 1.
ThreadPool *ThreadPoolNew(int threadCount);
void ThreadPoolDispose(ThreadPool *pool);
int ThreadPoolGetThreadCount(const ThreadPool *pool);
void ThreadedBatchProcess(ThreadPool *pool, ThreadTask *tasks, uint32_t count);
