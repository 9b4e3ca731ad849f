// A test fixture with a fresh block pool, freed after each test, and the
// check that the test left no memory block behind.
#pragma once

#include <gtest/gtest.h>

#include "codec/core/block_pool.h"
#include "codec/core/memory.h"

namespace apitest {

class BlockPoolLeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = MemoryTestHook_LiveBlocks();
    ASSERT_EQ(BlockPoolInit(&blockPool_), 0);
  }
  void TearDown() override {
    BlockPoolFree(&blockPool_);
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live_) << "leak";
  }
  BlockPool blockPool_;
  long live_ = 0;
};

}  // namespace apitest
