/*
 * Checks how a frame pool hands out, takes back and grows its frames, using 32x32 frames built on
 * the fixture's block pool. A take uses the free list first; when that is empty it collects the
 * frames nobody holds, and only when there are none does it create one more, up to a fixed limit.
 * The tests release a frame by clearing its hold flag, not by a call, so they set inGop or
 * consumerHold on a frame that must stay out.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/memory.h"
#include "tests/core/support/block_pool_fixture.h"

namespace {

class FramePoolTest : public apitest::BlockPoolLeakTest {
 protected:
  void TearDown() override {
    // The frames were built on blockPool_, which belongs to the base fixture, so they must be gone
    // before the base teardown runs.
    FramePoolDispose(&pool_);
    BlockPoolLeakTest::TearDown();
  }
  int Init(uint32_t n, uint32_t code = kStructure_FramesOnly, uint8_t cls = 1) {
    return FramePoolInit(&pool_, n, 32, 32, code, 1, cls, &blockPool_);
  }
  FramePool pool_{};
};

TEST_F(FramePoolTest, InitPutsEveryFrameOnTheFreeList) {
  ASSERT_EQ(Init(3), 0);
  EXPECT_EQ(pool_.numFrames, 3u);
  EXPECT_EQ(pool_.numFreeFrames, 3u);
  EXPECT_EQ(pool_.initialNumFrames, 3u);
  EXPECT_EQ(FramePoolSpareCapacity(&pool_), 252u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(pool_.freeFrames[i], pool_.allFrames[i]);
    EXPECT_EQ(pool_.allFrames[i]->pixTypeClass, 1);
    EXPECT_EQ(pool_.allFrames[i]->pixels.fieldCapable, 1);
  }
}

TEST_F(FramePoolTest, TakesTheLastFreeEntryAndResetsItsOrigins) {
  ASSERT_EQ(Init(2), 0);
  Frame *last = pool_.allFrames[1];
  last->pixels.yOrigin += 7;
  last->pixels.uvOrigin += 3;
  Frame *f = FramePoolGetFreeFrame(&pool_, 1);
  EXPECT_EQ(f, last);
  EXPECT_EQ(pool_.numFreeFrames, 1u);
  EXPECT_EQ(pool_.freeFrames[1], nullptr);
  EXPECT_EQ(f->pixels.yOrigin, f->pixels.yOriginOwn);
  EXPECT_EQ(f->pixels.uvOrigin, f->pixels.uvOriginOwn);
  f->consumerHold = 1;
  EXPECT_EQ(FramePoolGetFreeFrame(&pool_, 1), pool_.allFrames[0]);
}

TEST_F(FramePoolTest, EmptyFreeListIsRefilledWithEveryReleasedFrame) {
  ASSERT_EQ(Init(4), 0);
  std::vector<Frame *> taken;
  for (int i = 0; i < 4; i++) {
    Frame *f = FramePoolGetFreeFrame(&pool_, 1);
    ASSERT_NE(f, nullptr);
    f->inGop = 1;
    // This mark does not hold a frame: frames 0 and 2 keep it when inGop is cleared and are still
    // collected, and its return to 0 shows that they were reset.
    f->isReference = 1;
    taken.push_back(f);
  }
  EXPECT_EQ(pool_.numFreeFrames, 0u);
  // Release frames 0 and 2 (in creation order); the next take collects
  // both, resets them and hands out the last one found.
  pool_.allFrames[0]->inGop = 0;
  pool_.allFrames[2]->inGop = 0;
  Frame *f = FramePoolGetFreeFrame(&pool_, 1);
  EXPECT_EQ(f, pool_.allFrames[2]);
  EXPECT_EQ(f->isReference, 0) << "collected frames are reset";
  EXPECT_EQ(pool_.numFreeFrames, 1u);
  EXPECT_EQ(pool_.freeFrames[0], pool_.allFrames[0]);
  EXPECT_EQ(pool_.allFrames[1]->isReference, 1) << "held frames are left alone";
  EXPECT_EQ(pool_.numFrames, 4u);
}

TEST_F(FramePoolTest, GrowsOneFrameWhenAllAreHeld) {
  ASSERT_EQ(Init(1, kStructure_FramesOnly, 1), 0);
  Frame *a = FramePoolGetFreeFrame(&pool_, 1);
  a->consumerHold = 1;
  Frame *b = FramePoolGetFreeFrame(&pool_, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  // The only frame is held by consumerHold alone, so nothing can be collected and the count goes
  // from 1 to 2.
  EXPECT_EQ(pool_.numFrames, 2u);
  EXPECT_EQ(pool_.allFrames[1], b);
  EXPECT_EQ(b->pixTypeClass, 1);
  EXPECT_EQ(b->pixels.yWidthZ, 32u);
}

TEST_F(FramePoolTest, AtTheLimitARequestFailsAndChangesNothing) {
  ASSERT_EQ(Init(0), 0);
  std::set<Frame *> seen;
  for (uint32_t i = 0; i < kFramePoolMaxFrames; i++) {
    Frame *f = FramePoolGetFreeFrame(&pool_, 1);
    ASSERT_NE(f, nullptr) << i;
    EXPECT_TRUE(seen.insert(f).second);
    f->inGop = 1;
  }
  EXPECT_EQ(FramePoolSpareCapacity(&pool_), 0u);
  EXPECT_EQ(FramePoolGetFreeFrame(&pool_, 1), nullptr);
  EXPECT_EQ(pool_.numFrames, kFramePoolMaxFrames);
  EXPECT_EQ(pool_.numFreeFrames, 0u);
  pool_.allFrames[100]->inGop = 0;
  EXPECT_EQ(FramePoolGetFreeFrame(&pool_, 1), pool_.allFrames[100]);
}

TEST_F(FramePoolTest, PlaceholderFramesCanBePooled) {
  ASSERT_EQ(Init(2, kStructure_NoPixels, 1), 0);
  Frame *f = FramePoolGetFreeFrame(&pool_, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->isPlaceholder, 1);
  EXPECT_EQ(f->pixels.buffer, nullptr);
}

TEST_F(FramePoolTest, OutOfMemoryInInitAndGrowthLeaksNothing) {
  for (long fail = 0; fail < 40; fail++) {
    FramePool pool{};
    // The first fail allocations succeed and later ones fail until the hook is set back to -1, so
    // each round breaks FramePoolInit one allocation further on.
    MemoryTestHook_FailAfter(fail);
    const int status = FramePoolInit(&pool, 2, 32, 32, kStructure_Encoder, 1, 0, &blockPool_);
    MemoryTestHook_FailAfter(-1);
    if (status == 0) {
      FramePoolDispose(&pool);
      break;
    }
    EXPECT_TRUE(status == 1 || status == -108) << status;
    // This pool is not disposed after a failure, so FramePoolInit must itself have released what
    // it had built.
    EXPECT_EQ(pool.numFrames, 0u);
  }
  ASSERT_EQ(Init(0, kStructure_Encoder, 0), 0);
  // Three allocations succeed and the next fails, which stops the growth partway through building
  // one frame.
  MemoryTestHook_FailAfter(3);
  EXPECT_EQ(FramePoolGetFreeFrame(&pool_, 0), nullptr);
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(pool_.numFrames, 0u);
  EXPECT_NE(FramePoolGetFreeFrame(&pool_, 0), nullptr);
}

}  // namespace
