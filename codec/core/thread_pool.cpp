#include "codec/core/thread_pool.h"

#include "codec/core/memory.h"

// The shared task loop: take the next index under the pool mutex until none
// is left. Index 0 is never handed out here; the caller runs it.
static void ThreadPoolRunTasks(ThreadPool *pool) {
  for (;;) {
    ThreadTask *task = nullptr;
    MutexLock(pool->mutex);
    if (pool->nextTask != pool->taskCount) {
      task = &pool->tasks[pool->nextTask];
      pool->nextTask++;
    }
    MutexUnlock(pool->mutex);
    if (!task) return;
    task->routine(task->argument);
  }
}

static uint32_t WorkerMain(void *argument) {
  ThreadPoolWorker *worker = static_cast<ThreadPoolWorker *>(argument);
  ThreadPool *pool = worker->pool;
  for (;;) {
    SemaphoreWait(worker->start);
    MutexLock(pool->mutex);
    uint32_t count = pool->taskCount;
    MutexUnlock(pool->mutex);
    if (count == kThreadPoolStop) return 0;
    ThreadPoolRunTasks(pool);
    SemaphorePost(worker->done);
  }
}

static void WorkerDispose(ThreadPoolWorker *worker) {
  if (!worker) return;
  ThreadDispose(worker->thread);
  SemaphoreDispose(worker->start);
  SemaphoreDispose(worker->done);
  JvtFree(worker);
}

// A worker whose semaphores or thread could not be made is not kept: its slot
// stays empty and is skipped, so that no task is ever handed to a thread that
// does not run.
static ThreadPoolWorker *WorkerCreate(ThreadPool *pool) {
  ThreadPoolWorker *worker = static_cast<ThreadPoolWorker *>(JvtCalloc(1, sizeof(ThreadPoolWorker)));
  if (!worker) return nullptr;
  worker->pool = pool;
  worker->start = SemaphoreCreate(1, 0);
  worker->done = SemaphoreCreate(1, 0);
  if (worker->start && worker->done) worker->thread = ThreadCreate(WorkerMain, worker);
  if (!ThreadStarted(worker->thread)) {
    WorkerDispose(worker);
    return nullptr;
  }
  return worker;
}

ThreadPool *ThreadPoolNew(int threadCount) {
  if (threadCount < 1) threadCount = 1;
  ThreadPool *pool = static_cast<ThreadPool *>(JvtCalloc(1, sizeof(ThreadPool)));
  if (!pool) return nullptr;
  pool->mutex = MutexCreate();
  if (!pool->mutex) {
    JvtFree(pool);
    return nullptr;
  }
  pool->numWorkers = threadCount - 1;
  if (pool->numWorkers >= 1) {
    pool->workers = static_cast<ThreadPoolWorker **>(JvtCalloc(pool->numWorkers, sizeof(ThreadPoolWorker *)));
    if (!pool->workers) {
      pool->numWorkers = 0;
    } else {
      // Live workers are packed at the front; the count is what started.
      int live = 0;
      for (int i = 0; i < pool->numWorkers; i++) {
        ThreadPoolWorker *worker = WorkerCreate(pool);
        if (worker) pool->workers[live++] = worker;
      }
      pool->numWorkers = live;
    }
  }
  return pool;
}

void ThreadPoolDispose(ThreadPool *pool) {
  if (!pool) return;
  MutexLock(pool->mutex);
  pool->taskCount = kThreadPoolStop;
  MutexUnlock(pool->mutex);
  for (int i = 0; i < pool->numWorkers; i++) {
    ThreadPoolWorker *worker = pool->workers[i];
    SemaphorePost(worker->start);
    ThreadJoin(worker->thread);
    WorkerDispose(worker);
  }
  JvtFree(pool->workers);
  MutexDispose(pool->mutex);
  JvtFree(pool);
}

int ThreadPoolGetThreadCount(const ThreadPool *pool) { return pool ? pool->numWorkers + 1 : 1; }

void ThreadedBatchProcess(ThreadPool *pool, ThreadTask *tasks, uint32_t count) {
  if (count == 0) return;
  if (!pool || pool->numWorkers <= 0) {
    for (uint32_t i = 0; i < count; i++) tasks[i].routine(tasks[i].argument);
    return;
  }
  const uint32_t workers = static_cast<uint32_t>(pool->numWorkers);
  // Every worker is idle on its start semaphore; the posts below publish these
  // stores to them.
  pool->tasks = tasks;
  pool->taskCount = count;
  pool->nextTask = 1;
  const uint32_t wake = count - 1 < workers ? count - 1 : workers;
  const bool callerJoinsLoop = count > workers + 1;
  for (uint32_t i = 0; i < wake; i++) SemaphorePost(pool->workers[i]->start);
  tasks[0].routine(tasks[0].argument);
  if (callerJoinsLoop) ThreadPoolRunTasks(pool);
  for (uint32_t i = 0; i < wake; i++) SemaphoreWait(pool->workers[i]->done);
}
