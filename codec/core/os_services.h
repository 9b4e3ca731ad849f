// Thin layer over the operating system: threads, locks, semaphores, processor
// queries, the SIMD level and the log sinks.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "jvtlib/system.h"

struct ThreadRecord;
struct MutexRecord;
struct SemaphoreRecord;
struct EventRecord;

typedef uint32_t (*ThreadStartRoutine)(void *argument);

// Starts a thread at once. Returns null when the record cannot be allocated;
// a thread that the OS refuses leaves a record whose ThreadStarted() is false.
ThreadRecord *ThreadCreate(ThreadStartRoutine routine, void *argument);
bool ThreadStarted(const ThreadRecord *thread);
int ThreadJoin(ThreadRecord *thread);
void ThreadDispose(ThreadRecord *thread);

// A binary semaphore: no owner, any thread may unlock it, locking it twice
// from one thread blocks that thread.
MutexRecord *MutexCreate();
void MutexLock(MutexRecord *mutex);
int MutexUnlock(MutexRecord *mutex);  // nonzero on success
void MutexDispose(MutexRecord *mutex);

SemaphoreRecord *SemaphoreCreate(int maximumCount, int initialCount);
void SemaphoreWait(SemaphoreRecord *semaphore);
void SemaphorePost(SemaphoreRecord *semaphore);
void SemaphoreDispose(SemaphoreRecord *semaphore);

EventRecord *EventCreate();
void EventDispose(EventRecord *event);

// Lock guard for MutexRecord.
class MutexGuard {
 public:
  explicit MutexGuard(MutexRecord *mutex) : mutex_(mutex) { MutexLock(mutex_); }
  ~MutexGuard() { MutexUnlock(mutex_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  MutexRecord *mutex_;
};


// 999 until the processor is examined, then 1 (SSE2 forms in use) or 0.
// Call sites pick a routine's form with `SimdLevel == 1`.
extern std::atomic<int> SimdLevel;
constexpr int kSimdLevelUnknown = 999;

// Sets SimdLevel from the processor when it is still unknown.
void DetectSimdLevel();
// Test hook: back to the unknown state, as at process start.
void SimdLevel_ResetForTest();

// Log sinks. They discard their text unless the environment variable
// JVTLIB_LOG is set, in which case it goes to standard error.
void DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void DebugFprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
