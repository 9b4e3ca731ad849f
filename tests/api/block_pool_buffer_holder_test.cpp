/*
 * Checks the life of a BufferHolder record: initialising clears it, and freeing returns the blocks
 * it owns while leaving borrowed bytes alone. Ownership is judged by comparing the allocator's
 * live block count before and after.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/memory.h"
#include "jvtlib/decoder.h"

namespace {

TEST(BufferHolder, InitLeavesAnEmptyRecordThatOwnsNothing) {
  BufferHolder h;
  // Filled with a nonzero pattern so that a checked field the initialiser missed would show.
  std::memset(&h, 0xA7, sizeof(h));
  BufferHolderInit(&h);
  EXPECT_EQ(h.numSamples, 0u);
  EXPECT_EQ(h.data[0], nullptr);
  EXPECT_EQ(h.data[1], nullptr);
  EXPECT_EQ(h.size[0], 0u);
  EXPECT_EQ(h.capacity[1], 0u);
  EXPECT_EQ(h.ownsBuffers, 0);
  EXPECT_EQ(h.flag, 0);
  BufferHolderFree(&h);  // owns nothing: nothing happens
  BufferHolderFree(nullptr);
}

TEST(BufferHolder, FreeReleasesOwnedBlocksNeverAViewIntoThem) {
  const long live = MemoryTestHook_LiveBlocks();
  uint8_t caller[64];
  struct Case {
    const char *name;
    bool second;  // two samples collected
    bool split;   // the second part is a view into the first sample
  };
  for (const Case &c : {Case{"one sample", false, false}, Case{"two samples", true, false},
                        Case{"split pair", false, true}, Case{"split after two", true, true}}) {
    SCOPED_TRACE(c.name);
    BufferHolder h;
    BufferHolderInit(&h);
    h.ownedBuffers[0] = static_cast<uint8_t *>(JvtMalloc(80));
    h.capacity[0] = 80;
    h.data[0] = h.ownedBuffers[0];
    h.size[0] = 64;
    if (c.second) {
      h.ownedBuffers[1] = static_cast<uint8_t *>(JvtMalloc(80));
      h.capacity[1] = 80;
      h.data[1] = h.ownedBuffers[1];
    }
    // Points 20 bytes into the first block, which must not be freed as a block of its own. In the
    // last case the second block is then reachable only through `ownedBuffers`.
    if (c.split) h.data[1] = h.data[0] + 20;
    h.ownsBuffers = 1;
    BufferHolderFree(&h);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
    EXPECT_EQ(h.ownsBuffers, 0);
    EXPECT_EQ(h.data[1], nullptr);
  }
  // A record over the caller's bytes frees nothing.
  BufferHolder view;
  BufferHolderInit(&view);
  view.data[0] = caller;
  view.size[0] = sizeof(caller);
  BufferHolderFree(&view);
  // The pointer is kept as well, since the record owned nothing.
  EXPECT_EQ(view.data[0], caller);
}

}  // namespace
