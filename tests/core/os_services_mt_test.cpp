#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "platform/registry.h"

namespace {

struct Handoff {
  MutexRecord *mutex;
  std::atomic<bool> unlocked{false};
};

uint32_t UnlockFromAnotherThread(void *argument) {
  auto *h = static_cast<Handoff *>(argument);
  h->unlocked = true;
  MutexUnlock(h->mutex);
  return 0;
}

// The library's lock has no owner: a thread that did not lock it may unlock
// it, and that wakes the thread waiting for it.
TEST(OsServices, MutexIsABinarySemaphoreAnyThreadMayUnlock) {
  Handoff h;
  h.mutex = MutexCreate();
  ASSERT_NE(h.mutex, nullptr);
  MutexLock(h.mutex);
  ThreadRecord *thread = ThreadCreate(UnlockFromAnotherThread, &h);
  ASSERT_TRUE(ThreadStarted(thread));
  MutexLock(h.mutex);  // blocks until the other thread has unlocked
  EXPECT_TRUE(h.unlocked.load());
  EXPECT_NE(MutexUnlock(h.mutex), 0);
  EXPECT_EQ(ThreadJoin(thread), 0);
  ThreadDispose(thread);
  MutexDispose(h.mutex);
}

uint32_t PostTwice(void *argument) {
  auto *s = static_cast<SemaphoreRecord *>(argument);
  SemaphorePost(s);
  return 0;
}

TEST(OsServices, SemaphorePostsWakeWaitersAndStopAtTheMaximum) {
  SemaphoreRecord *s = SemaphoreCreate(1, 0);
  ASSERT_NE(s, nullptr);
  ThreadRecord *thread = ThreadCreate(PostTwice, s);
  SemaphoreWait(s);
  ThreadJoin(thread);
  ThreadDispose(thread);
  // Beyond the maximum a post is refused: two posts, then one wait must
  // leave the count at zero again (a second wait would block).
  SemaphorePost(s);
  SemaphorePost(s);
  SemaphoreWait(s);
  SemaphoreDispose(s);
  EXPECT_EQ(SemaphoreCreate(1, 2), nullptr);
}

struct Contention {
  MutexRecord *mutex;
  long counter = 0;
};

uint32_t LockManyTimes(void *argument) {
  auto *c = static_cast<Contention *>(argument);
  for (int i = 0; i < 200000; ++i) {
    MutexLock(c->mutex);
    ++c->counter;
    MutexUnlock(c->mutex);
  }
  return 0;
}

// Several threads taking one lock in a tight loop, as the slice threads
// take the block pool's lock: every take must come back (a lost wake-up
// leaves a thread asleep with the lock free) and none may overlap.
TEST(OsServices, ContendedMutexNeitherSleepsForEverNorLetsTwoIn) {
  Contention c;
  c.mutex = MutexCreate();
  ASSERT_NE(c.mutex, nullptr);
  ThreadRecord *threads[4];
  for (ThreadRecord *&t : threads) {
    t = ThreadCreate(LockManyTimes, &c);
    ASSERT_TRUE(ThreadStarted(t));
  }
  for (ThreadRecord *t : threads) {
    ThreadJoin(t);
    ThreadDispose(t);
  }
  EXPECT_EQ(c.counter, 4 * 200000L);
  // Unlocking a lock nobody holds is refused rather than letting two in.
  EXPECT_EQ(MutexUnlock(c.mutex), 0);
  MutexLock(c.mutex);
  EXPECT_NE(MutexUnlock(c.mutex), 0);
  MutexDispose(c.mutex);
}

// Each record of the layer is one allocation of the library's allocator:
// distinct records, null when that allocation fails, released again by its
// dispose, which accepts null.
TEST(OsServices, RecordsAreOneAllocationEachAndNullWhenItFails) {
  struct Case {
    const char *name;
    void *(*create)();
    void (*dispose)(void *);
  } cases[] = {
      {"mutex", [] { return static_cast<void *>(MutexCreate()); },
       [](void *r) { MutexDispose(static_cast<MutexRecord *>(r)); }},
      {"semaphore", [] { return static_cast<void *>(SemaphoreCreate(1, 0)); },
       [](void *r) { SemaphoreDispose(static_cast<SemaphoreRecord *>(r)); }},
      {"event", [] { return static_cast<void *>(EventCreate()); },
       [](void *r) { EventDispose(static_cast<EventRecord *>(r)); }},
  };
  const long before = MemoryTestHook_LiveBlocks();
  for (const Case &c : cases) {
    void *a = c.create();
    void *b = c.create();
    ASSERT_NE(a, nullptr) << c.name;
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_NE(a, b) << c.name;
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before + 2) << c.name;
    c.dispose(a);
    c.dispose(b);
    c.dispose(nullptr);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before) << c.name;
    MemoryTestHook_FailAfter(0);
    EXPECT_EQ(c.create(), nullptr) << c.name;
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before) << c.name;
  }
}

TEST(OsServices, ProcessorQueries) {
  EXPECT_EQ(GetCpuArchitecture(), 4);
  EXPECT_GE(GetNumberOfProcessors(), 1);
  EXPECT_EQ(IsSSE2Supported(), 1);  // every x86-64 processor has it
}

// The processor count is the CPU set the caller may run on, not the
// machine's: a thread held to one processor counts one.
TEST(OsServices, ProcessorCountIsTheCpuSetOfTheCaller) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  EXPECT_EQ(GetNumberOfProcessors(), CPU_COUNT(&own));
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &own)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  int narrowed = -1, counted = -1;
  std::thread held([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed = pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    counted = GetNumberOfProcessors();
  });
  held.join();
  if (narrowed != 0) GTEST_SKIP() << "this thread's CPU set cannot be narrowed here";
  EXPECT_EQ(counted, 1);
  // The narrowing was the other thread's own.
  EXPECT_EQ(GetNumberOfProcessors(), CPU_COUNT(&own));
}

TEST(OsServices, CpuClockComesFromTheRegistryAndIsZeroWithoutIt) {
  std::string path = testing::TempDir() + "/registry.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("HKLM\\Hardware\\Description\\System\\CentralProcessor\\0|~MHz|2400\n", f);
  std::fclose(f);
  PlatformRegistry_SetFileForTest(path.c_str());
  EXPECT_EQ(GetCpuMHz(), 2400);

  f = std::fopen(path.c_str(), "w");
  std::fputs("HKLM\\Hardware\\Description\\System\\CentralProcessor\\0|Other|1\n", f);
  std::fclose(f);
  EXPECT_EQ(GetCpuMHz(), 0);

  PlatformRegistry_SetFileForTest((path + ".missing").c_str());
  EXPECT_EQ(GetCpuMHz(), 0);
  PlatformRegistry_SetFileForTest(nullptr);
  std::remove(path.c_str());
}

TEST(OsServices, SimdLevelIsDetectedOnceAndCanBeResetForTests) {
  SimdLevel_ResetForTest();
  EXPECT_EQ(SimdLevel.load(), kSimdLevelUnknown);
  DetectSimdLevel();
  EXPECT_EQ(SimdLevel.load(), 1);
  SimdLevel.store(0);  // as a "-dontUseSSE2" option leaves it
  DetectSimdLevel();
  EXPECT_EQ(SimdLevel.load(), 0);
  SimdLevel_ResetForTest();
  EXPECT_EQ(SimdLevel.load(), kSimdLevelUnknown);
}

}  // namespace
