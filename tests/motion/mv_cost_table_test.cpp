// Motion-vector cost tables and search point lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/motion/mv_cost_table.h"
#include "codec/motion/search_point_list.h"
#include "codec/syntax/code_length.h"

// Checks cost tables and point lists against values worked out by hand. The table tests request
// tables through one set of slots, where a table stays cached until disposal, and index them with
// signed differences around a centre pointer. The list tests build lists by type, range and step,
// then compare counts, order and packed coordinates. Failure paths use an allocation hook that
// must be switched off again before the next allocation.
TEST(MvCostTable, EntriesAreCodeLengthTimesLambda) {
  MvCostTableSlots slots;
  ASSERT_EQ(MvCostTableSlots_Init(&slots), 0);
  for (uint32_t lambda : {0u, 1u, 17u, 91u}) {
    const uint32_t *t = nullptr;
    ASSERT_EQ(GetMvCostTable(&slots, lambda, &t), 0);
    EXPECT_EQ(slots.slot[lambda].load(), t);
    EXPECT_EQ(t[0], lambda);
    EXPECT_EQ(t[1], 3 * lambda);
    EXPECT_EQ(t[-1], 3 * lambda);
    // Signed Exp-Golomb maps -3 to code number 6; 6 + 1 = 7 has three bits, so the code takes 2 *
    // 3 - 1 = 5 bits.
    EXPECT_EQ(t[-3], 5 * lambda);
    EXPECT_EQ(t[7], 7 * lambda);
    EXPECT_EQ(t[16384], 31 * lambda);
    EXPECT_EQ(t[-16384], 31 * lambda);
    for (int32_t m = -16384; m <= 16384; ++m) ASSERT_EQ(t[m], SeCodeLength(m) * lambda) << m;
    const uint32_t *again = nullptr;
    ASSERT_EQ(GetMvCostTable(&slots, lambda, &again), 0);
    EXPECT_EQ(again, t);
  }
  // A non-null start value, never dereferenced, shows that a rejected lambda overwrites the output
  // with null.
  const uint32_t *t = reinterpret_cast<const uint32_t *>(1);
  EXPECT_EQ(GetMvCostTable(&slots, 92, &t), kParamErr);
  EXPECT_EQ(t, nullptr);
  MvCostTableSlots_Dispose(&slots);
  MvCostTableSlots_Dispose(&slots);
}

// A table that cannot be allocated leaves its slot empty and reports -108;
// the next request builds it.
TEST(MvCostTable, AllocationFailureLeavesTheSlotEmpty) {
  const long before = MemoryTestHook_LiveBlocks();
  MvCostTableSlots slots;
  ASSERT_EQ(MvCostTableSlots_Init(&slots), 0);
  // Counted after Init, so the failed request is compared with the slots alone; before covers the
  // whole life of the slots.
  const long live = MemoryTestHook_LiveBlocks();
  MemoryTestHook_FailAfter(0);
  const uint32_t *t = nullptr;
  EXPECT_EQ(GetMvCostTable(&slots, 30, &t), kMemFullErr);
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(slots.slot[30].load(), nullptr);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
  EXPECT_EQ(GetMvCostTable(&slots, 30, &t), 0);
  EXPECT_EQ(t[2], 5u * 30);
  MvCostTableSlots_Dispose(&slots);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

TEST(SearchPointList, PointSequences) {
  auto P = [](int x, int y) {
    // Quarter-sample units, x in the low half. The 16-bit casts stop a negative x from spilling
    // into y: P(-1, 1) is 0x0004FFFC.
    return static_cast<uint32_t>(static_cast<uint16_t>(4 * x)) | (static_cast<uint32_t>(static_cast<uint16_t>(4 * y)) << 16);
  };
  struct Case {
    uint32_t type, range, step, count;
  } cases[] = {{3, 9, 1, 1}, {2, 1, 1, 9}, {1, 8, 2, 41}, {1, 7, 2, 25}, {1, 3, 2, 9},
               {2, 1, 2, 1}, {1, 1, 2, 1},  {2, 0, 1, 9}, {2, 4, 1, 81}, {1, 16, 1, 17 * 17 + 8 * 8}};
  for (const Case &c : cases) {
    SearchPointList list;
    list.Init();
    ASSERT_EQ(list.Build(c.type, c.range, c.step), 0);
    EXPECT_EQ(list.GetCount(), c.count) << c.type << " " << c.range << " " << c.step;
    EXPECT_EQ(list.countForList0, c.count);
    EXPECT_EQ(list.countForList1, c.count);
    EXPECT_EQ(list.points[0], P(0, 0));
    std::set<uint32_t> unique(list.points, list.points + list.count);
    EXPECT_EQ(unique.size(), list.count);
    list.Clear();
    EXPECT_EQ(list.points, nullptr);
    EXPECT_EQ(list.type, 0u);
  }
  SearchPointList list;
  list.Init();
  ASSERT_EQ(list.Build(2, 1, 1), 0);
  // The centre, then the points above and below it, then left and right pairs row by row, corners
  // included.
  const uint32_t want[9] = {P(0, 0), P(0, -1), P(0, 1), P(-1, -1), P(1, -1), P(-1, 0), P(1, 0), P(-1, 1), P(1, 1)};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list.points[i], want[i]) << i;
  // Range 8, step 2: the 5x5 grid of radius 4, then rings 6 and 8 in raster order.
  ASSERT_EQ(list.Build(1, 8, 2), 0);
  EXPECT_EQ(list.points[25], P(-6, -6));
  // Ring 6 has eight points from index 25; (-6, 6) follows three above and two beside the centre,
  // so 25 + 5 = 30.
  EXPECT_EQ(list.points[30], P(-6, 6));
  EXPECT_EQ(list.points[33], P(-8, -8));
  EXPECT_EQ(list.points[40], P(8, 8));
  EXPECT_EQ(list.GetStep(), 2u);
  EXPECT_EQ(list.Free(), 0);
  EXPECT_EQ(list.count, 0u);
}

// The counting form of the grid also gives the radius of its last ring.
TEST(SearchPointList, FillGridGivesItsLastRadius) {
  struct Case {
    // Range 7, step 2 reaches radii 2, 4 and 6, so 7 x 7 = 49 points; range 1, step 2 leaves only
    // the centre, radius 0.
    uint32_t range, step, count, last;
  } cases[] = {{0, 1, 9, 1}, {1, 1, 9, 1}, {4, 1, 81, 4}, {7, 2, 49, 6}, {8, 2, 81, 8}, {1, 2, 1, 0}};
  for (const Case &c : cases) {
    // The extra element is a sentinel that shows a write past the returned count.
    std::vector<uint32_t> points(c.count + 1, 0xDEADBEEF);
    uint32_t last = 99;
    EXPECT_EQ(SearchPointList::FillGrid(c.range, c.step, points.data(), &last), c.count) << c.range << " " << c.step;
    EXPECT_EQ(last, c.last) << c.range << " " << c.step;
    EXPECT_EQ(points[c.count], 0xDEADBEEF);
    std::vector<uint32_t> plain(c.count + 1, 0);
    EXPECT_EQ(SearchPointList::FillGrid(c.range, c.step, plain.data()), c.count);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + c.count, points.begin()));
  }
}

TEST(SearchPointList, Failures) {
  SearchPointList list;
  list.Init();
  EXPECT_EQ(list.Build(2, 4, 0), kParamErr);
  EXPECT_EQ(list.Build(4, 4, 1), kParamErr);
  EXPECT_EQ(list.Build(2, 200, 1), kParamErr);   // 401 x 401 points: beyond the 16-bit counts
  // In quarter samples 9000 becomes 36000, above the signed 16-bit limit of 32767.
  EXPECT_EQ(list.Build(2, 9000, 9000), kParamErr);  // offsets beyond 16-bit components
  EXPECT_EQ(list.points, nullptr);
  MemoryTestHook_FailAfter(0);
  EXPECT_EQ(list.Build(2, 2, 1), kMemFullErr);
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(list.points, nullptr);
}
