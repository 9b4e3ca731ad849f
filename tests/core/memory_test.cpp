#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "codec/core/memory.h"

namespace {

TEST(Memory, AlignmentOfEveryAllocator) {
  for (size_t size : {0, 1, 15, 16, 17, 1000, 65536}) {
    void *a = AlignedAlloc16(size);
    void *b = AlignedCalloc16(size);
    void *c = AlignedAlloc64(size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
    for (size_t i = 0; i < size; i++) ASSERT_EQ(static_cast<uint8_t *>(b)[i], 0);
    std::memset(c, 0xFF, size);
    AlignedFree16(a);
    AlignedFree16(b);
    AlignedFree64(c);
  }
  AlignedFree16(nullptr);
  AlignedFree64(nullptr);
}

// The second 16-byte allocator behaves as the first for every size: a block
// aligned to 16 that holds the size, released with AlignedFree16, null for
// sizes that cannot be served and when the allocation fails.
TEST(Memory, AlignedAlloc16CopyIsAlignedAlloc16) {
  using Allocator = void *(*)(size_t);
  const Allocator allocators[] = {AlignedAlloc16, AlignedAlloc16_Copy};
  struct Case {
    size_t size;
    bool served;
  } cases[] = {{0, true},       {1, true},           {15, true},          {16, true}, {17, true},
               {1000, true},    {65536, true},       {SIZE_MAX, false},   {SIZE_MAX - 14, false}};
  const long before = MemoryTestHook_LiveBlocks();
  for (const Case &c : cases) {
    for (const Allocator allocate : allocators) {
      const char *name = allocate == AlignedAlloc16 ? "AlignedAlloc16" : "AlignedAlloc16_Copy";
      uint8_t *block = static_cast<uint8_t *>(allocate(c.size));
      ASSERT_EQ(block != nullptr, c.served) << name << " of " << c.size;
      if (!block) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << name << " of " << c.size;
      EXPECT_EQ(MemoryTestHook_LiveBlocks(), before + 1) << name << " of " << c.size;
      std::memset(block, 0xA5, c.size);
      AlignedFree16(block);
      EXPECT_EQ(MemoryTestHook_LiveBlocks(), before) << name << " of " << c.size;
      MemoryTestHook_FailAfter(0);
      EXPECT_EQ(allocate(c.size), nullptr) << name << " of " << c.size << " failing";
      MemoryTestHook_FailAfter(-1);
    }
  }
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

// The distance word before a 64-aligned block always lies inside the heap
// block: the pointer moves by a whole alignment even when the heap block is
// already aligned.
TEST(Memory, AlignedAlloc64DistanceWord) {
  for (int i = 0; i < 64; i++) {
    uint8_t *p = static_cast<uint8_t *>(AlignedAlloc64(static_cast<size_t>(i) * 8));
    ASSERT_NE(p, nullptr);
    uint32_t distance;
    std::memcpy(&distance, p - 4, 4);
    EXPECT_GE(distance, 8u);
    EXPECT_LE(distance, 64u);
    AlignedFree64(p);
  }
  EXPECT_EQ(AlignedAlloc64(SIZE_MAX - 8), nullptr);
}

TEST(Memory, InitSetsTheSettingsAndTheClearSlot) {
  InitMemoryAlignment();
  InitMemoryAlignment();
  EXPECT_EQ(gMemoryAlignment.alignment, 64u);
  EXPECT_EQ(gMemoryAlignment.mask, 63u);
  EXPECT_EQ(gMemoryAlignment.shift, 6u);
  ASSERT_EQ(ClearCoefRowsSlot, &ZeroBlocks32);
  alignas(16) uint8_t block[32 * 3 + 1];
  std::memset(block, 7, sizeof block);
  ClearCoefRowsSlot(block, 3);
  for (int i = 0; i < 96; i++) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(block[96], 7);
}

// A zeroed block may come from memory another block dirtied and gave back,
// small and large (the large ones are the decoder's records).
TEST(Memory, ZeroedBlocksAreZeroOnReusedMemory) {
  for (size_t size : {24, 4096, 400000}) {
    for (int round = 0; round < 3; round++) {
      void *dirty = AlignedAlloc16(size);
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xA5, size);
      AlignedFree16(dirty);
      auto *b = static_cast<uint8_t *>(AlignedCalloc16(size));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
      for (size_t i = 0; i < size; i++) ASSERT_EQ(b[i], 0) << size << " at " << i;
      std::memset(b, 0x5A, size);
      AlignedFree16(b);
    }
  }
}

TEST(Memory, FailureHookCountsEveryAllocatorAndLeaksNothing) {
  long before = MemoryTestHook_LiveBlocks();
  MemoryTestHook_FailAfter(2);
  void *a = JvtMalloc(10);
  void *b = AlignedAlloc16(10);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(AlignedAlloc64(10), nullptr);
  EXPECT_EQ(JvtCalloc(1, 10), nullptr);  // failures persist until reset
  MemoryTestHook_FailAfter(-1);
  void *c = AlignedCalloc16(10);
  EXPECT_NE(c, nullptr);
  JvtFree(a);
  AlignedFree16(b);
  AlignedFree16(c);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

}  // namespace
