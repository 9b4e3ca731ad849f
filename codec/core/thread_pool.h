// The codec library's worker threads and its batch runner. A pool of N threads
// is N-1 workers plus the calling thread, which always runs task 0 of its own
// batch. One batch at a time per pool; a task must not start a batch on the
// pool that runs it. A batch ends when its last task ends: a woken worker
// that comes late and finds nothing left is not waited for.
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
};

struct ThreadPool {
  MutexRecord *mutex;
  ThreadTask *tasks;
  uint32_t taskCount;  // kThreadPoolStop tells the workers to end
  uint32_t nextTask;
  ThreadPoolWorker **workers;
  int32_t numWorkers;  // requested thread count - 1
  // Under the mutex: tasks of the current batch handed out or still to be
  // handed out that have not finished (task 0 not counted), and whether the
  // caller sleeps on batchDone until the last of them ends.
  uint32_t tasksUnfinished;
  uint32_t callerWaiting;
  SemaphoreRecord *batchDone;
};

constexpr uint32_t kThreadPoolStop = 0xFFFFFFFFu;

// Null when the pool record cannot be allocated. A thread count of 0 counts as 1.
ThreadPool *ThreadPoolNew(int threadCount);
void ThreadPoolDispose(ThreadPool *pool);
int ThreadPoolGetThreadCount(const ThreadPool *pool);
void ThreadedBatchProcess(ThreadPool *pool, ThreadTask *tasks, uint32_t count);
