#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/binding_slots.h"
#include "host/host_binding.h"
#include "host/pixel_buffer_routines.h"
#include "host/platform_routines.h"
#include "host/processor_fixed_routines.h"
#include "tests/host/support/fake_host.h"

namespace {

// Threads that make their first host call at the same moment: the library is
// loaded and bound once, and every call is served by the host.
TEST(HostBindingThreads, ConcurrentFirstCallsBindOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  HostBinding_SetLoaderForTest(&kFakeLoader);
  for (int round = 0; round < kRounds; ++round) {
    HostBinding_ResetForTest();
    gFake.Reset();
    std::atomic<int> ready{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        const bool ok = t % 2 ? WVPixelBufferQueryWidth(HostRef(t)) ==
                                    uint32_t(FakeAnswer(kHostSelector_PixelBufferQueryWidth))
                              : HostQueryProcessorKind() == uint32_t(FakeAnswer(kHostSelector_QueryProcessorKind));
        served.fetch_add(ok ? 1 : 0);
      });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(served.load(), kThreads);
    EXPECT_EQ(gFake.loads, 1);
    EXPECT_EQ(gFake.lookups.size(), 3u);
    EXPECT_EQ(gFake.versionReads, 1);
    EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformIsInitialized), 1);
    EXPECT_EQ(HostBinderHookSlot.load(), nullptr);
  }
  HostBinding_ResetForTest();
  HostBinding_SetLoaderForTest(nullptr);
}

// A library that cannot be bound: concurrent callers all get the unbound
// answer, and no slot ever points anywhere but its default.
TEST(HostBindingThreads, ConcurrentCallsToALibraryThatLacksAnEntryAllAnswerUnbound) {
  HostBinding_SetLoaderForTest(&kFakeLoader);
  HostBinding_ResetForTest();
  gFake.Reset();
  gFake.lacks[1] = true;
  std::atomic<int> unbound{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> sawBound{false};
  std::thread watcher([&] {
    while (!stop.load())
      if (HostDispatcherSlot.load() != static_cast<HostDispatcherEntry>(&HostUnboundDefault)) sawBound = true;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) unbound.fetch_add(uint32_t(HostQueryProcessorKind()) == 0x0031F7D1u);
    });
  for (std::thread &thread : threads) thread.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(unbound.load(), 60);
  EXPECT_FALSE(sawBound.load());
  EXPECT_TRUE(gFake.dispatches.empty());
  HostBinding_ResetForTest();
  HostBinding_SetLoaderForTest(nullptr);
}

}  // namespace

namespace {

// Explicit initialisation and termination from many threads: the platform is
// initialised at each first use and terminated at each last, in pairs.
TEST(HostBindingThreads, InitAndTermFromManyThreadsStayPaired) {
  HostBinding_SetLoaderForTest(&kFakeLoader);
  HostBinding_ResetForTest();
  gFake.Reset();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(HostInit(0), 0);
        HostTerm();
      }
    });
  for (std::thread &thread : threads) thread.join();
  const int inits = gFake.DispatchCount(kHostSelector_PlatformInitialize);
  EXPECT_GE(inits, 1);
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformTerminate), inits);
  EXPECT_EQ(gFake.frees, gFake.loads);
  EXPECT_EQ(HostDispatcherSlot.load(), static_cast<HostDispatcherEntry>(&HostUnboundDefault));
  HostBinding_ResetForTest();
  HostBinding_SetLoaderForTest(nullptr);
}

}  // namespace
