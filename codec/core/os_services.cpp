#include "codec/core/os_services.h"

#include <cpuid.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <new>

#include "codec/core/memory.h"
#include "platform/registry.h"

std::atomic<int> SimdLevel{kSimdLevelUnknown};

struct ThreadRecord {
  pthread_t handle;
  bool started;
  ThreadStartRoutine routine;
  void *argument;
};

// A counting semaphore with a maximum, on a mutex and a condition variable.
// The library's std::counting_semaphore can sleep for ever: its wait takes
// the counter's value before spinning and then sleeps on that value, so a
// release that lands between the two (the counter back at the value it
// first read) wakes nobody and the waiter sleeps with the count available.
// Four slice threads taking one pool lock reached that within seconds.
class CountedSemaphore {
 public:
  CountedSemaphore(int maximum, int initial) : count_(initial), maximum_(maximum) {}
  void Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }
  // False, with nothing changed, when the count is at its maximum.
  bool Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ >= maximum_) return false;
      ++count_;
    }
    available_.notify_one();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  int count_;
  const int maximum_;
};

struct MutexRecord {
  CountedSemaphore semaphore{1, 1};
};

struct SemaphoreRecord {
  CountedSemaphore semaphore;
  SemaphoreRecord(int maximumCount, int initialCount) : semaphore(maximumCount, initialCount) {}
};

struct EventRecord {
  bool signalled;
};

template <class T, class... Args>
static T *NewRecord(Args... args) {
  void *memory = JvtMalloc(sizeof(T));
  return memory ? new (memory) T(args...) : nullptr;
}

template <class T>
static void DeleteRecord(T *record) {
  if (!record) return;
  record->~T();
  JvtFree(record);
}

static void *ThreadEntry(void *argument) {
  ThreadRecord *thread = static_cast<ThreadRecord *>(argument);
  thread->routine(thread->argument);
  return nullptr;
}

ThreadRecord *ThreadCreate(ThreadStartRoutine routine, void *argument) {
  ThreadRecord *thread = NewRecord<ThreadRecord>();
  if (!thread) return nullptr;
  thread->routine = routine;
  thread->argument = argument;
  thread->started = pthread_create(&thread->handle, nullptr, ThreadEntry, thread) == 0;
  return thread;
}

bool ThreadStarted(const ThreadRecord *thread) { return thread && thread->started; }

int ThreadJoin(ThreadRecord *thread) {
  if (thread && thread->started) {
    pthread_join(thread->handle, nullptr);
    thread->started = false;
  }
  return 0;
}

void ThreadDispose(ThreadRecord *thread) { DeleteRecord(thread); }

MutexRecord *MutexCreate() { return NewRecord<MutexRecord>(); }

void MutexLock(MutexRecord *mutex) {
  if (mutex) mutex->semaphore.Acquire();
}

int MutexUnlock(MutexRecord *mutex) {
  if (!mutex) return 0;
  return mutex->semaphore.Release() ? 1 : 0;
}

void MutexDispose(MutexRecord *mutex) { DeleteRecord(mutex); }

SemaphoreRecord *SemaphoreCreate(int maximumCount, int initialCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  return NewRecord<SemaphoreRecord>(maximumCount, initialCount);
}

void SemaphoreWait(SemaphoreRecord *semaphore) {
  if (semaphore) semaphore->semaphore.Acquire();
}

// A post beyond the maximum fails, as the OS semaphore's release does.
void SemaphorePost(SemaphoreRecord *semaphore) {
  if (semaphore) semaphore->semaphore.Release();
}

void SemaphoreDispose(SemaphoreRecord *semaphore) { DeleteRecord(semaphore); }

EventRecord *EventCreate() { return NewRecord<EventRecord>(); }

void EventDispose(EventRecord *event) { DeleteRecord(event); }

int GetCpuArchitecture() { return 4; }

// The processors this process may run on (its CPU set, which taskset or a
// container narrows), not all the machine has; the machine's count when the
// set cannot be read.
int GetNumberOfProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

int GetCpuMHz() {
  uint32_t mhz = 0;
  if (PlatformRegistryReadDword(kPlatformRootLocalMachine, "Hardware\\Description\\System\\CentralProcessor\\0",
                                "~MHz", &mhz) != 0)
    return 0;
  return static_cast<int32_t>(mhz);
}

int IsSSE2Supported() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return (edx >> 26) & 1;
}

FILE *CreateNewFileForWriting(const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) return nullptr;
  FILE *file = fdopen(descriptor, "wb");
  if (file == nullptr) close(descriptor);
  return file;
}

void DetectSimdLevel() {
  int expected = kSimdLevelUnknown;
  SimdLevel.compare_exchange_strong(expected, IsSSE2Supported(), std::memory_order_relaxed);
}

void SimdLevel_ResetForTest() { SimdLevel.store(kSimdLevelUnknown, std::memory_order_relaxed); }

static bool LogEnabled() {
  static const bool enabled = std::getenv("JVTLIB_LOG") != nullptr;
  return enabled;
}

void DebugPrintf(const char *format, ...) {
  if (!LogEnabled()) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void DebugFprintf(FILE *stream, const char *format, ...) {
  if (!LogEnabled()) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
