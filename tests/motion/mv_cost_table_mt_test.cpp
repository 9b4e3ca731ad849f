// Many threads asking for the same cost table at once build exactly one and
// all receive it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/motion/mv_cost_table.h"

// Races eight threads on freshly initialised slots in each of twenty rounds, alternating lambda 40
// and 41, and compares the build counter and pointers after the joins.
TEST(MvCostTableThreads, OneTableForOneLambda) {
  for (int round = 0; round < 20; ++round) {
    MvCostTableSlots slots;
    ASSERT_EQ(MvCostTableSlots_Init(&slots), 0);
    const long before = MvCostTable_TestHook_TablesBuilt();
    constexpr int kThreads = 8;
    std::vector<const uint32_t *> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        // Each thread writes only its own element of got, so no lock is needed; a failed request
        // leaves null there.
        const uint32_t *t = nullptr;
        if (GetMvCostTable(&slots, 40 + (round & 1), &t) == 0) got[i] = t;
      });
    for (auto &t : threads) t.join();
    EXPECT_EQ(MvCostTable_TestHook_TablesBuilt(), before + 1);
    for (const uint32_t *t : got) {
      ASSERT_EQ(t, got[0]);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t[-16384], 31u * (40 + (round & 1)));
    }
    MvCostTableSlots_Dispose(&slots);
  }
}
