// Window table, slot buffers and the window and sub-sample search of one
// partition, against a brute-force search with the same costs, order and
// tie rules, and on pictures moved by known vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/motion/inter_search.h"
#include "tests/motion/support/search_model.h"

using searchtest::OffsetTable;
using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {


TEST(FullSearchOffsets, TableOfSearchTypes) {
  struct Case {
    uint32_t type, mvr, refine, radius, count, padded;
  } cases[] = {
      {0, 16, 0, 16, 1089, 1096}, {2, 16, 2, 2, 25, 32}, {3, 16, 3, 3, 9, 16}, {3, 16, 1, 1, 1, 8},
      {4, 16, 4, 4, 25, 32},      {5, 16, 1, 1, 9, 16},  {2, 16, 0, 0, 1, 8},
      // The radius is capped, so the count stays in 16 bits and the slots small.
      {0, 2047, 0, kMaxFullSearchRadius, 65 * 65, 8 * ((65 * 65 + 7) / 8)},
  };
  for (const Case &c : cases) {
    OffsetTable t(c.type, c.mvr, c.refine);
    EXPECT_EQ(t.radius, c.radius) << c.type << " " << c.refine;
    EXPECT_EQ(t.count, c.count) << c.type << " " << c.refine;
    EXPECT_EQ(t.padded, c.padded) << c.type << " " << c.refine;
    const int step = (c.type == 3 || c.type == 4) ? 8 : 4;
    std::set<std::pair<int, int>> seen;
    for (uint32_t i = 0; i < t.count; ++i) {
      EXPECT_EQ(t.xs[i] % step, 0);
      EXPECT_EQ(t.ys[i] % step, 0);
      EXPECT_LE(std::abs(t.xs[i]), static_cast<int>(4 * c.radius));
      EXPECT_LE(std::abs(t.ys[i]), static_cast<int>(4 * c.radius));
      EXPECT_TRUE(seen.insert(t.At(i)).second) << "position " << i << " twice";
    }
    for (uint32_t i = t.count; i < t.padded; ++i) EXPECT_EQ(t.At(i), std::make_pair(0, 0));
    // Every prefix of (2k + 1)^2 positions is the square of k rings.
    for (uint32_t k = 0; (2 * k + 1) * (2 * k + 1) <= t.count; ++k)
      for (uint32_t i = 0; i < (2 * k + 1) * (2 * k + 1); ++i) {
        EXPECT_LE(std::abs(t.xs[i]), static_cast<int>(k) * step);
        EXPECT_LE(std::abs(t.ys[i]), static_cast<int>(k) * step);
      }
  }
}

TEST(FullSearchOffsets, RingOrderOfTheFirstRings) {
  OffsetTable t(0, 16, 0);
  const std::pair<int, int> expected[] = {
      {0, 0},    {0, -4},  {0, 4},   {-4, -4}, {4, -4},  {-4, 0},  {4, 0},  {-4, 4}, {4, 4},
      {-4, -8},  {-4, 8},  {0, -8},  {0, 8},   {4, -8},  {4, 8},   {-8, -8}, {8, -8}, {-8, -4},
      {8, -4},   {-8, 0},  {8, 0},   {-8, 4},  {8, 4},   {-8, 8},  {8, 8}};
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(t.At(i), expected[i]) << i;
}

TEST(FullSearchOffsets, FastTypeHasNoTable) {
  uint32_t radius = 7, count = 7, padded = 7;
  int16_t *xs = reinterpret_cast<int16_t *>(1), *ys = xs;
  EXPECT_EQ(BuildFullSearchOffsets(1, 16, 0, &radius, &count, &padded, &xs, &ys), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(xs, nullptr);
  EXPECT_EQ(ys, nullptr);
}

struct Slots {
  std::unique_ptr<SliceMeSlot[]> l0{new SliceMeSlot[kSliceMeSlotsPerList]};
  std::unique_ptr<SliceMeSlot[]> l1{new SliceMeSlot[kSliceMeSlotsPerList]};
  uint32_t type;
  Slots(uint32_t t, const OffsetTable &table) : type(t) {
    EXPECT_EQ(InitSliceMeBuffers(l0.get(), l1.get(), t, table.count, table.padded, table.xs, table.ys), 0);
    PrepareSliceMeSlots(l0.get(), l1.get(), kSliceMeSlotsPerList, kSliceMeSlotsPerList);
  }
  ~Slots() { DisposeSliceMeBuffers(l0.get(), l1.get(), type); }
};

TEST(SliceMeBuffers, EveryTypeHasSlotsAndResetClearsThem) {
  for (uint32_t type = 0; type < kNumInterDecisions; ++type) {
    OffsetTable table(type, 4, 2);
    Slots s(type, table);
    for (SliceMeSlot *list : {s.l0.get(), s.l1.get()})
      for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
        SliceMeSlot &slot = list[i];
        // The fast type measures sub-sample squares too, so its slots need
        // the square buffers.
        ASSERT_NE(slot.subPelBuffer, nullptr) << type;
        EXPECT_EQ(slot.count, table.count);
        EXPECT_EQ(slot.sadBuffer != nullptr, table.count != 0);
        EXPECT_EQ(slot.subPelArrays[63][40], slot.subPelBuffer + (41 * 63 + 40) * 8);
        slot.sadsDone = 1, slot.subPelMemoCount = 5, slot.resultMemoCount = 3;
      }
    ResetSliceMeBuffers(s.l0.get(), s.l1.get());
    for (SliceMeSlot *list : {s.l0.get(), s.l1.get()})
      for (int i = 0; i < kSliceMeSlotsPerList; ++i)
        EXPECT_EQ(list[i].sadsDone + list[i].subPelMemoCount + list[i].resultMemoCount, 0u);
  }
}

// A slice prepares the slots of the references it searches, as their
// number grows; every prepared slot has the tables a slot prepared first
// has, and a slot prepared earlier keeps what its searches measured.
TEST(SliceMeBuffers, PreparingMakesTheTablesOfTheSlotsInUseOnly) {
  OffsetTable table(0, 3, 0);
  std::unique_ptr<SliceMeSlot[]> l0(new SliceMeSlot[kSliceMeSlotsPerList]), l1(new SliceMeSlot[kSliceMeSlotsPerList]);
  ASSERT_EQ(InitSliceMeBuffers(l0.get(), l1.get(), 0, table.count, table.padded, table.xs, table.ys), 0);
  for (SliceMeSlot *list : {l0.get(), l1.get()})
    for (int i = 0; i < kSliceMeSlotsPerList; ++i) EXPECT_EQ(list[i].prepared, 0u);
  struct Case {
    uint32_t numL0, numL1;
  } cases[] = {{0, 0}, {1, 0}, {3, 2}, {2, 5}, {40, 33}};
  uint32_t most[2] = {0, 0};
  for (const Case &c : cases) {
    PrepareSliceMeSlots(l0.get(), l1.get(), c.numL0, c.numL1);
    const uint32_t n[2] = {c.numL0, c.numL1};
    for (int list = 0; list < 2; ++list) {
      const uint32_t earlier = most[list];
      most[list] = std::max(most[list], std::min<uint32_t>(n[list], kSliceMeSlotsPerList));
      SliceMeSlot *slots = list ? l1.get() : l0.get();
      for (uint32_t i = 0; i < uint32_t(kSliceMeSlotsPerList); ++i) {
        SliceMeSlot &slot = slots[i];
        ASSERT_EQ(slot.prepared, i < most[list] ? 1u : 0u) << list << " " << i;
        if (!slot.prepared) continue;
        EXPECT_EQ(slot.sadsDone, i < earlier ? 1u : 0u) << "the window an earlier search measured was lost";
        EXPECT_EQ(slot.sadArrays[40], slot.sadBuffer + 40 * table.padded);
        EXPECT_EQ(slot.subPelArrays[63][40], slot.subPelBuffer + (41 * 63 + 40) * 8);
        EXPECT_EQ(slot.extent, l0[0].extent);
        EXPECT_EQ(std::memcmp(slot.areaOffsets, l0[0].areaOffsets, sizeof(int32_t) * table.padded), 0);
        EXPECT_EQ(std::memcmp(slot.groupReach, l0[0].groupReach, sizeof(uint16_t) * table.padded / 8), 0);
      }
    }
    // The prepared slots searched: the next case must not clear them.
    for (SliceMeSlot *list : {l0.get(), l1.get()})
      for (int i = 0; i < kSliceMeSlotsPerList; ++i) list[i].sadsDone = list[i].prepared;
  }
  EXPECT_EQ(l0[0].extent, 12);
  EXPECT_EQ(l0[0].areaOffsets[1], -kWindowAreaRowBytes);  // the ring above the centre starts at (0, -1)
  DisposeSliceMeBuffers(l0.get(), l1.get(), 0);
  // Slots without buffers (a type the encoder does not know) stay unprepared.
  ASSERT_EQ(InitSliceMeBuffers(l0.get(), l1.get(), kNumInterDecisions, table.count, table.padded, table.xs, table.ys),
            0);
  PrepareSliceMeSlots(l0.get(), l1.get(), 2, 2);
  EXPECT_EQ(l0[0].prepared + l1[1].prepared, 0u);
}

TEST(SliceMeBuffers, AllocationFailuresReportOutOfMemoryAndLeaveNothing) {
  const long live = MemoryTestHook_LiveBlocks();
  for (long countdown : {0L, 1L}) {
    uint32_t radius = 7, count = 7, padded = 7;
    int16_t *xs = nullptr, *ys = nullptr;
    MemoryTestHook_FailAfter(countdown);
    EXPECT_EQ(BuildFullSearchOffsets(0, 8, 0, &radius, &count, &padded, &xs, &ys), kMemFullErr);
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(count, 7u);  // outputs as they were
    EXPECT_EQ(xs, nullptr);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
  }
  OffsetTable table(0, 8, 0);
  std::unique_ptr<SliceMeSlot[]> l0(new SliceMeSlot[kSliceMeSlotsPerList]), l1(new SliceMeSlot[kSliceMeSlotsPerList]);
  const long withTable = MemoryTestHook_LiveBlocks();
  // Early, in the middle and at the last of the 320 buffers (five per slot).
  for (long countdown : {0L, 1L, 77L, 127L, 319L}) {
    MemoryTestHook_FailAfter(countdown);
    EXPECT_EQ(InitSliceMeBuffers(l0.get(), l1.get(), 0, table.count, table.padded, table.xs, table.ys), kMemFullErr)
        << countdown;
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), withTable) << countdown;
    for (int i = 0; i < kSliceMeSlotsPerList; ++i) {
      EXPECT_EQ(l0[i].sadBuffer, nullptr);
      EXPECT_EQ(l1[i].subPelBuffer, nullptr);
    }
  }
}

// The geometry of partition array a: (x, y, w, h) in the macroblock.
struct Geometry {
  int x, y, w, h;
};
Geometry GeometryOf(int a) {
  if (a == 0) return {0, 0, 16, 16};
  if (a <= 2) return {0, 8 * (a - 1), 16, 8};
  if (a <= 4) return {8 * (a - 3), 0, 8, 16};
  if (a <= 8) return {8 * ((a - 5) & 1), 8 * ((a - 5) >> 1), 8, 8};
  if (a <= 16) {
    const int b = (a - 9) >> 1, half = (a - 9) & 1;
    return {8 * (b & 1), 8 * (b >> 1) + 4 * half, 8, 4};
  }
  if (a <= 24) {
    const int b = (a - 17) >> 1, half = (a - 17) & 1;
    return {8 * (b & 1) + 4 * half, 8 * (b >> 1), 4, 8};
  }
  const int b = (a - 25) >> 2, k = (a - 25) & 3;
  return {8 * (b & 1) + 4 * (k & 1), 8 * (b >> 1) + 4 * (k >> 1), 4, 4};
}

TEST(AccumulatePartitionSads, EverySumFromTheSixteenBlocks) {
  twin::Rng rng(5);
  std::vector<uint16_t> storage(kNumPartitionArrays * 8, 0xAAAA);
  uint16_t *arrays[kNumPartitionArrays];
  for (int a = 0; a < kNumPartitionArrays; ++a) arrays[a] = &storage[8 * a];
  for (int round = 0; round < 16; ++round) {
    int16_t s[16];
    for (int16_t &v : s) v = static_cast<int16_t>(round == 0 ? 4080 : rng.Range(0, 4080));
    const uint32_t j = round & 7;
    AccumulatePartitionSads(s, 0, arrays, j);
    for (int a = 0; a < kNumPartitionArrays; ++a) {
      const Geometry g = GeometryOf(a);
      uint32_t sum = 0;
      for (int blk = 0; blk < 16; ++blk) {
        // 4x4 block blk in scan order sits at (8 (b & 1) + 4 (k & 1), 8 (b >> 1) + 4 (k >> 1)).
        const int b = blk >> 2, k = blk & 3;
        const int bx = 8 * (b & 1) + 4 * (k & 1), by = 8 * (b >> 1) + 4 * (k >> 1);
        if (bx >= g.x && bx < g.x + g.w && by >= g.y && by < g.y + g.h) sum += static_cast<uint32_t>(s[blk]);
      }
      ASSERT_EQ(arrays[a][j], sum) << a;
    }
  }
  // Without the sub-8x8 partitions their arrays are left alone.
  int16_t s[16] = {};
  arrays[25][3] = 0x1234;
  AccumulatePartitionSads(s, kSearchFlagNoSub8x8, arrays, 3);
  EXPECT_EQ(arrays[25][3], 0x1234);
  EXPECT_EQ(arrays[0][3], 0);
}

// ---------------------------------------------------------------------------
// The search against a brute-force model

struct SearchCase {
  uint32_t type;
  int mbX, mbY;
  int array;  // partition array
  uint32_t lambda;
  int centreX, centreY;  // samples
  PackedMv mvp;
  uint32_t windowCount;
  uint32_t integerOnly;
  uint32_t rangeQpel;
};

// Brute force: every window position, then the squares, with the costs and
// tie rules the search promises.
struct ModelSearch {
  Picture &ref, &cur;
  const SearchCase &c;
  const OffsetTable &table;
  Geometry g;
  uint32_t numRefs;
  ModelSearch(Picture &r, Picture &p, const SearchCase &sc, const OffsetTable &t, uint32_t n)
      : ref(r), cur(p), c(sc), table(t), g(GeometryOf(sc.array)), numRefs(n) {}

  uint32_t Cost(PackedMv v) const {
    return searchtest::ModelBlockSad(ref, cur, 16 * c.mbX + g.x, 16 * c.mbY + g.y, g.w, g.h, v) +
           searchtest::ModelMvCost(c.lambda, v, c.mvp, numRefs);
  }
  static PackedMv Clamp(int x, int y) {
    auto cl = [](int v) { return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); };
    return PackMv(cl(x), cl(y));
  }
  std::pair<PackedMv, uint32_t> Run() const {
    int bx = 4 * c.centreX, by = 4 * c.centreY;
    uint32_t best = 0xFFFFFFFFu, bestLen = 0xFFFFFFFFu;
    const uint32_t n = std::min(c.windowCount, table.count);
    if (n) {
      const int cx = bx, cy = by;
      for (uint32_t j = 0; j < n; ++j) {
        const int x = cx + table.xs[j], y = cy + table.ys[j];
        const uint32_t cost = Cost(PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)));
        const uint32_t len = static_cast<uint32_t>(std::abs(searchtest::ClampMvd(x - X(c.mvp))) +
                                                   std::abs(searchtest::ClampMvd(y - Y(c.mvp))));
        if (cost < best || (cost == best && len < bestLen)) best = cost, bestLen = len, bx = x, by = y;
      }
      const PackedMv cl = Clamp(bx, by);
      bx = X(cl), by = Y(cl);
    }
    if (c.integerOnly) return {PackMv(static_cast<int16_t>(bx), static_cast<int16_t>(by)), best};
    const bool coarse = c.type == 3 || c.type == 4;
    const int R = static_cast<int>(c.rangeQpel);
    for (int s = coarse ? 4 : 2; s > 0;) {
      const int px = bx, py = by;
      const bool atRange = bx - 4 <= -R || by - 4 <= -R || bx + 4 >= R || by + 4 >= R;
      if (!(coarse && s == 4 && atRange)) {
        int nx = bx, ny = by;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            const int x = px + dx * s, y = py + dy * s;
            const uint32_t cost = Cost(PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)));
            if (cost < best) best = cost, nx = x, ny = y;
          }
        const PackedMv cl = Clamp(nx, ny);
        bx = X(cl), by = Y(cl);
      }
      if (!(s == 4 && (bx != px || by != py))) s /= 2;
    }
    return {PackMv(static_cast<int16_t>(bx), static_cast<int16_t>(by)), best};
  }
};

int ShapeOfArray(int a) {
  int shape = 6;
  while (kPartitionArrayBase[shape] > a) --shape;
  return shape;
}

// The parameter block of one partition of the macroblock, list 0.
struct Search {
  MbHeader header{};
  MacroBlockCtx mb{};
  InterSearchParams p{};
  alignas(16) uint8_t copy[256];
  Search(Picture &ref, Picture &cur, const SearchCase &c, uint32_t numRefs, uint32_t flags = 0) {
    mb.mbHeaderPtr = &header;
    header.mb_type_table = kMBType_P_SP;
    const Geometry g = GeometryOf(c.array);
    p.list = 0;
    p.refPicture = ref.frame();
    p.shape = static_cast<uint8_t>(ShapeOfArray(c.array));
    p.partIndex = static_cast<uint8_t>(c.array - kPartitionArrayBase[p.shape]);
    p.offsetX = static_cast<uint16_t>(g.x);
    p.offsetY = static_cast<uint16_t>(g.y);
    p.width = static_cast<uint8_t>(g.w);
    p.height = static_cast<uint8_t>(g.h);
    p.mbX = static_cast<uint16_t>(c.mbX);
    p.mbY = static_cast<uint16_t>(c.mbY);
    p.rowBytes = static_cast<uint32_t>(cur.RowBytes());
    p.mbSource = &cur.Luma(16 * c.mbX, 16 * c.mbY);
    p.partSource = p.mbSource + p.rowBytes * g.y + g.x;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) copy[16 * y + x] = cur.Luma(16 * c.mbX + x, 16 * c.mbY + y);
    p.mbSourceCopy = copy;
    p.mvp[0] = c.mvp;
    p.interDecision = static_cast<uint8_t>(c.type);
    p.lambdaInt = c.lambda;
    p.flags = flags;
    p.noSub8x8 = flags & kSearchFlagNoSub8x8;
    p.only16x16 = flags & kSearchFlagOnly16x16;
    p.centre[0][0] = static_cast<int16_t>(c.centreX);
    p.centre[0][1] = static_cast<int16_t>(c.centreY);
    p.windowCount[0] = static_cast<uint16_t>(c.windowCount);
    p.numRefs[0] = static_cast<uint8_t>(numRefs);
    p.mbCtx = &mb;
    p.rangeMaxQpel = c.rangeQpel;
    p.integerOnly = c.integerOnly;
  }
};

TEST(SearchPartitionInSlot, EqualsBruteForceOnRandomPicturesAndAtCorners) {
  twin::Rng rng(77);
  Picture ref(64, 48), cur(64, 48);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (int round = 0; round < 24; ++round) {
      // Random pictures, and smooth ones whose costs have real minima.
      if (round % 3 == 0) {
        ref.FillRandom(rng), cur.FillRandom(rng);
      } else {
        ref.FillSmooth(rng);
        cur.FillMoved(ref, PackMv(static_cast<int16_t>(rng.Range(-20, 20)), static_cast<int16_t>(rng.Range(-20, 20))));
      }
      static const uint32_t kTypes[] = {0, 2, 3, 4, 5};
      SearchCase c{};
      c.type = kTypes[round % 5];
      // Corners first, then anywhere.
      static const int kMbs[4][2] = {{0, 0}, {3, 0}, {0, 2}, {3, 2}};
      c.mbX = round < 8 ? kMbs[round & 3][0] : rng.Range(0, 3);
      c.mbY = round < 8 ? kMbs[round & 3][1] : rng.Range(0, 2);
      // A reference other than the first is searched by partitions of 8x8
      // and up only; its slot keeps no sub-8x8 sums.
      const uint8_t refIdx = round % 4 == 1 && c.type == 0 ? 1 : 0;
      const int lastArray = refIdx ? 8 : kNumPartitionArrays - 1;
      c.array = rng.Range(0, lastArray);
      c.lambda = round & 1 ? 0 : static_cast<uint32_t>(rng.Range(1, 40) << 16);
      c.centreX = rng.Range(-3, 3), c.centreY = rng.Range(-3, 3);
      c.mvp = PackMv(static_cast<int16_t>(rng.Range(-30, 30)), static_cast<int16_t>(rng.Range(-30, 30)));
      OffsetTable table(c.type, 3, 2);
      c.windowCount = round % 7 == 3 ? 9 : table.count;
      c.integerOnly = round % 11 == 5;
      c.rangeQpel = round % 4 == 2 ? 12 : 4 * 64;
      Slots slots(c.type, table);
      const uint32_t numRefs = 1 + round % 3;
      Search s(ref, cur, c, numRefs);
      s.p.refIdx = refIdx;
      s.p.refinementSearch = c.type >= 2;
      PackedMv mv = 0;
      const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[refIdx], &mv);
      const auto expected = ModelSearch(ref, cur, c, table, numRefs).Run();
      ASSERT_EQ(mv, expected.first) << "round " << round << " level " << level << " (" << X(mv) << "," << Y(mv)
                                    << ") want (" << X(expected.first) << "," << Y(expected.first) << ")";
      ASSERT_EQ(cost, expected.second) << "round " << round;
      // Every other partition searched in the same slot reuses the window
      // SADs and remembered squares and still matches the model.
      for (int more = 0; more < 3; ++more) {
        SearchCase c2 = c;
        c2.array = rng.Range(0, lastArray);
        Search s2(ref, cur, c2, numRefs);
        s2.p.refIdx = refIdx;
        s2.p.refinementSearch = c2.type >= 2;
        const uint32_t cost2 = SearchPartitionInSlot(&s2.p, &slots.l0[refIdx], &mv);
        const auto e2 = ModelSearch(ref, cur, c2, table, numRefs).Run();
        ASSERT_EQ(mv, e2.first) << "round " << round << " array " << c2.array;
        ASSERT_EQ(cost2, e2.second);
      }
    }
  }
}

TEST(SearchPartitionInSlot, SlotsServeMacroblockAfterMacroblockInAnyShapeOrder) {
  // One set of slots serves macroblock after macroblock, each searching
  // partitions of every size in its own order: the window and square arrays
  // of another macroblock must never be read. A moved picture whose
  // macroblocks all differ.
  twin::Rng rng(83);
  Picture ref(64, 48), cur(64, 48);
  ref.FillTextured(rng);
  cur.FillMoved(ref, PackMv(5, -3));
  const std::vector<std::vector<int>> macroblocks = {
      {0, 30}, {5, 12, 0}, {0}, {3, 40, 9}, {25, 1}, {2, 6}, {17, 24, 8}};
  OffsetTable table(0, 3, 2);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    Slots slots(0, table);
    for (size_t m = 0; m < macroblocks.size(); ++m) {
      ResetSliceMeBuffers(slots.l0.get(), slots.l1.get());
      for (int a : macroblocks[m]) {
        SearchCase c{0, static_cast<int>(m % 4), static_cast<int>(m % 3), a, 2 << 16, 1, -1, PackMv(4, -4),
                     table.count, 0, 256};
        Search s(ref, cur, c, 1);
        PackedMv mv;
        const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[0], &mv);
        const auto expected = ModelSearch(ref, cur, c, table, 1).Run();
        ASSERT_EQ(mv, expected.first) << "macroblock " << m << " array " << a << " level " << level;
        ASSERT_EQ(cost, expected.second) << "macroblock " << m << " array " << a << " level " << level;
      }
    }
  }
}

TEST(SearchPartitionInSlot, SmallPartitionsAfterOneWithoutTheirSumsAreMeasuredAgain) {
  // A macroblock whose first partition leaves the sums of partitions smaller
  // than 8x8 out (the 8x8-transform candidate) and whose later partitions
  // read them: the window and the squares measured for the first must not
  // hand the later ones arrays that were never summed.
  twin::Rng rng(85);
  Picture ref(64, 48), cur(64, 48);
  ref.FillTextured(rng);
  cur.FillMoved(ref, PackMv(5, -3));
  OffsetTable table(0, 3, 2);
  const struct {
    int first, later;
  } cases[] = {{0, 30}, {5, 12}, {3, 40}, {1, 9}};
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (const auto &k : cases) {
      Slots slots(0, table);
      ResetSliceMeBuffers(slots.l0.get(), slots.l1.get());
      for (int a : {k.first, k.later}) {
        SearchCase c{0, 1, 1, a, 2 << 16, 1, -1, PackMv(4, -4), table.count, 0, 256};
        Search s(ref, cur, c, 1);
        s.p.noSub8x8 = a == k.first ? kSearchFlagNoSub8x8 : 0;
        PackedMv mv;
        const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[0], &mv);
        if (a == k.first) continue;
        const auto expected = ModelSearch(ref, cur, c, table, 1).Run();
        ASSERT_EQ(mv, expected.first) << "arrays " << k.first << ", " << a << " level " << level;
        ASSERT_EQ(cost, expected.second) << "arrays " << k.first << ", " << a << " level " << level;
      }
    }
  }
}

TEST(ComputeSquareSads, PointsOfEarlierSquaresAreCopiedOnlyWithTheSumsWanted) {
  // A second square sharing points with one measured before in the slot
  // gives the arrays it gives alone: shared points are copied, but not from
  // a square without the sums of partitions smaller than 8x8 when those are
  // wanted.
  twin::Rng rng(84);
  Picture ref(64, 48), cur(64, 48);
  ref.FillTextured(rng);
  cur.FillMoved(ref, PackMv(6, -2));
  OffsetTable table(0, 3, 2);
  struct Case {
    int firstX, firstY, firstStep, firstNoSub8x8, secondX, secondY, secondStep, secondNoSub8x8;
  } cases[] = {
      {8, -4, 2, 0, 12, -4, 2, 0},  // three points shared
      {8, -4, 2, 0, 12, 0, 2, 0},   // one corner
      {9, -3, 1, 0, 11, -1, 1, 0},  // quarter-sample squares
      {8, -4, 2, 1, 12, -4, 2, 0},  // the first lacks sums the second wants
      {8, -4, 2, 0, 12, -4, 2, 1},  // the second wants fewer sums
      {8, -4, 2, 0, 8, -4, 1, 0},   // no point in common
  };
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (const Case &k : cases) {
      Slots slots(0, table);
      SliceMeSlot &slot = slots.l0[0];
      SearchCase c{0, 1, 1, 0, 0, 0, 0, 0, table.count, 0, 256};
      Search s(ref, cur, c, 1);
      s.p.noSub8x8 = k.firstNoSub8x8 ? kSearchFlagNoSub8x8 : 0;
      const PackedMv first = PackMv(static_cast<int16_t>(k.firstX), static_cast<int16_t>(k.firstY));
      ComputeSquareSads(&s.p, slot.subPelArrays[0], first, static_cast<uint32_t>(k.firstStep), &slot);
      slot.subPelMemo[0] = SubPelMemoEntry{first, static_cast<uint32_t>(k.firstStep), k.firstNoSub8x8 ? 0u : 1u};
      slot.subPelMemoCount = 1;
      s.p.noSub8x8 = k.secondNoSub8x8 ? kSearchFlagNoSub8x8 : 0;
      const PackedMv second = PackMv(static_cast<int16_t>(k.secondX), static_cast<int16_t>(k.secondY));
      ComputeSquareSads(&s.p, slot.subPelArrays[1], second, static_cast<uint32_t>(k.secondStep), &slot);
      std::vector<uint16_t> alone(kNumPartitionArrays * 8);
      uint16_t *arrays[kNumPartitionArrays];
      for (int a = 0; a < kNumPartitionArrays; ++a) arrays[a] = &alone[8 * a];
      ComputeSquareSads(&s.p, arrays, second, static_cast<uint32_t>(k.secondStep));
      const int last = k.secondNoSub8x8 ? kPartitionArrayBase[4] : kNumPartitionArrays;
      for (int a = 0; a < last; ++a)
        for (int i = 0; i < 8; ++i)
          ASSERT_EQ(slot.subPelArrays[1][a][i], arrays[a][i])
              << "array " << a << " point " << i << " second (" << k.secondX << "," << k.secondY << ") level " << level;
    }
  }
}

TEST(SearchPartitionInSlot, OnlyThe16x16AndAFullSquareMemo) {
  twin::Rng rng(78);
  Picture ref(64, 48), cur(64, 48);
  ref.FillSmooth(rng);
  cur.FillMoved(ref, PackMv(7, -5));
  OffsetTable table(2, 16, 2);
  SearchCase c{2, 1, 1, 0, 2 << 16, 1, -1, PackMv(4, -4), table.count, 0, 256};
  const auto expected = ModelSearch(ref, cur, c, table, 1).Run();
  {
    Slots slots(2, table);
    Search s(ref, cur, c, 1, kSearchFlagOnly16x16);
    PackedMv mv;
    EXPECT_EQ(SearchPartitionInSlot(&s.p, &slots.l0[0], &mv), expected.second);
    EXPECT_EQ(mv, expected.first);
  }
  {
    // With all 64 squares taken, the partition's own SADs are measured.
    Slots slots(2, table);
    slots.l0[0].subPelMemoCount = kSubPelMemoEntries;
    for (SubPelMemoEntry &e : slots.l0[0].subPelMemo) e = SubPelMemoEntry{kMotionNoMv, 3, 0};
    Search s(ref, cur, c, 1);
    PackedMv mv;
    EXPECT_EQ(SearchPartitionInSlot(&s.p, &slots.l0[0], &mv), expected.second);
    EXPECT_EQ(mv, expected.first);
  }
}

TEST(SearchPartitionInSlot, MovedPicturesGiveTheExactVectorForEveryShape) {
  twin::Rng rng(79);
  // Several references, each moved differently against the current picture.
  const PackedMv moves[] = {PackMv(8, -4), PackMv(-6, 2), PackMv(5, 3), PackMv(-3, -7), PackMv(1, 10)};
  Picture cur(64, 64);
  cur.FillSmooth(rng);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (size_t r = 0; r < sizeof(moves) / sizeof(moves[0]); ++r) {
      // ref predicted at -v from the current picture would need inverse
      // interpolation; instead the current picture is the reference moved.
      Picture ref(64, 64);
      ref.FillTextured(rng);
      Picture moved(64, 64);
      moved.FillMoved(ref, moves[r]);
      OffsetTable table(0, 4, 0);
      Slots slots(0, table);
      for (int a = 0; a < kNumPartitionArrays; ++a) {
        // An interior macroblock: the motion stays inside the picture.
        // The predictor at the true motion. A 4x4 block's sixteen samples
        // leave local minima between the integer positions, which a heavier
        // motion cost around the predictor evens out.
        const uint32_t lambda = (a >= kPartitionArrayBase[6] ? 32 : 4) << 16;
        SearchCase c{0, 1, 1, a, lambda, X(moves[r]) / 4, Y(moves[r]) / 4, moves[r], table.count, 0, 256};
        Search s(ref, moved, c, 1);
        PackedMv mv;
        const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[r], &mv);
        ASSERT_EQ(mv, moves[r]) << "ref " << r << " array " << a << " got (" << X(mv) << "," << Y(mv) << ")";
        // SAD 0: only the motion cost of a zero difference remains.
        ASSERT_EQ(cost, searchtest::ModelMvCost(lambda, mv, mv, 1));
      }
    }
  }
}

TEST(SearchPartitionInSlot, WindowCountBeyondTheTableIsBounded) {
  twin::Rng rng(80);
  Picture ref(48, 48), cur(48, 48);
  ref.FillRandom(rng), cur.FillRandom(rng);
  // A one-position table asked for the 3 x 3 square reads only its position.
  OffsetTable table(3, 16, 1);
  ASSERT_EQ(table.count, 1u);
  Slots slots(3, table);
  SearchCase c{3, 1, 1, 25, 1 << 16, 0, 0, 0, 9, 1, 256};
  Search s(ref, cur, c, 1);
  PackedMv mv;
  const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[0], &mv);
  EXPECT_EQ(mv, 0u);
  EXPECT_EQ(cost, ModelSearch(ref, cur, c, table, 1).Run().second);
}

TEST(SearchPartitionInSlot, BMacroblocksRememberResults) {
  twin::Rng rng(81);
  Picture ref(48, 48), cur(48, 48);
  ref.FillSmooth(rng);
  cur.FillMoved(ref, PackMv(3, 2));
  OffsetTable table(2, 16, 1);
  Slots slots(2, table);
  SearchCase c{2, 1, 1, 1, 0, 0, 0, 0, table.count, 0, 256};
  Search s(ref, cur, c, 1);
  s.header.mb_type_table = kMBType_B;
  PackedMv mv;
  const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[0], &mv);
  EXPECT_EQ(slots.l0[0].resultMemoCount, 1u);
  // A remembered result comes back as it was kept.
  slots.l0[0].resultMemo[0].cost = 12345;
  PackedMv again;
  EXPECT_EQ(SearchPartitionInSlot(&s.p, &slots.l0[0], &again), 12345u);
  EXPECT_EQ(again, mv);
  (void)cost;
  // Another predictor is searched anew; after 20 results nothing more is kept.
  slots.l0[0].resultMemoCount = kResultMemoEntries;
  s.p.mvp[0] = PackMv(4, 4);
  SearchPartitionInSlot(&s.p, &slots.l0[0], &again);
  EXPECT_EQ(slots.l0[0].resultMemoCount, kResultMemoEntries);
}

TEST(SearchPartitionInSlot, FarCentresOnASmallPictureStayInsideIt) {
  // Window centres and predictors at the ends of the vector range on a
  // picture of one macroblock: every prediction is clamped to the padded
  // picture (the sanitizer flavour checks the reads), and results stay in
  // -2048..2047.
  twin::Rng rng(82);
  Picture ref(16, 16), cur(16, 16);
  ref.FillRandom(rng), cur.FillRandom(rng);
  OffsetTable table(3, 16, 4);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (int corner = 0; corner < 4; ++corner) {
      const int16_t cx = corner & 1 ? 511 : -512, cy = corner & 2 ? 511 : -512;
      Slots slots(3, table);
      SearchCase c{3, 0, 0, corner * 9, 1 << 16, cx, cy, PackMv(static_cast<int16_t>(4 * cx), static_cast<int16_t>(4 * cy)),
                   table.count, 0, 4 * 2047};
      Search s(ref, cur, c, 1);
      PackedMv mv;
      const uint32_t cost = SearchPartitionInSlot(&s.p, &slots.l0[0], &mv);
      EXPECT_EQ(cost, ModelSearch(ref, cur, c, table, 1).Run().second);
      EXPECT_GE(X(mv), -2048);
      EXPECT_LE(X(mv), 2047);
    }
  }
}

}  // namespace
