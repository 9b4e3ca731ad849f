// Macroblock classes of the fast intra decision: the activity tests at low
// and high qp, the texture test of quiet macroblocks, the other
// classifications and the map's allocation.
#include <gtest/gtest.h>

#include <vector>

#include "codec/core/memory.h"
#include "codec/ratecontrol/mb_class_map.h"

namespace {

// A map of w x h macroblocks with its activities and a luma plane.
struct ClassFixture {
  int32_t w, h;
  MbClassMap *map;
  std::vector<uint32_t> activity;
  std::vector<uint8_t> luma;
  TextureStats stats{};
  ClassFixture(int32_t w_, int32_t h_, uint32_t a)
      : w(w_), h(h_), map(MbClassMapNew(w_, h_)), activity(size_t(4 * w_ * h_), a), luma(size_t(256 * w_ * h_), 128) {
    stats.blockActivity = activity.data();
  }
  ~ClassFixture() { MbClassMapDispose(map); }
  uint32_t RowBytes() const { return uint32_t(16 * w); }
  uint8_t *Mb(int32_t n) { return luma.data() + size_t(16) * (n / w) * RowBytes() + size_t(16) * (n % w); }
  std::vector<int> Classes() {
    std::vector<int> c;
    for (int32_t n = 0; n < w * h; ++n) c.push_back(MbClassOf(map, uint32_t(n)));
    return c;
  }
};

TEST(MbClassMap, EqualActivitiesAreQuietAtBothQps) {
  for (int8_t qp : {int8_t(20), int8_t(34), int8_t(35), int8_t(51)}) {
    SCOPED_TRACE(int(qp));
    ClassFixture f(3, 2, 700);
    ComputeMbClasses(f.map, f.luma.data(), f.RowBytes(), qp, &f.stats);
    // Flat samples: the texture test says flat (0) at low qp.
    EXPECT_EQ(f.Classes(), std::vector<int>(6, qp <= 34 ? 0 : 5));
  }
}

TEST(MbClassMap, ActivityThresholds) {
  struct Case {
    int8_t qp;
    uint32_t base, raised, first;  // every block base, block 7 (macroblock 1) raised, block 0 first
    int expect;                    // class of macroblock 1
  };
  // Every case keeps the mean at 1000: the low-qp threshold; at qp 35 it is
  // trunc(1.3125 x 1000) = 1312, at qp 51 trunc(6.3125 x 1000) = 6312.
  const Case cases[] = {
      {34, 1000, 1000, 1000, 0}, {34, 1000, 1016, 984, 15}, {35, 1000, 1312, 688, 5},
      {35, 1000, 1313, 687, 50}, {51, 1000, 2000, 0, 5},    {51, 0, 16000, 0, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raised);
    ClassFixture f(2, 2, c.base);
    f.activity[7] = c.raised;
    f.activity[0] = c.first;
    ComputeMbClasses(f.map, f.luma.data(), f.RowBytes(), c.qp, &f.stats);
    EXPECT_EQ(f.Classes()[1], c.expect);
    EXPECT_EQ(f.Classes()[0], c.qp > 34 ? 5 : 0);
  }
}

TEST(MbClassMap, QuietMacroblocksTakeTheTextureTest) {
  ClassFixture f(4, 1, 10);
  uint32_t rb = f.RowBytes();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      f.Mb(1)[y * rb + x] = uint8_t(8 * x);          // columns constant: vertical structure
      f.Mb(2)[y * rb + x] = uint8_t(8 * y);          // rows constant: horizontal structure
      f.Mb(3)[y * rb + x] = uint8_t((x ^ y) & 1 ? 250 : 0);  // texture
    }
  ComputeMbClassesLowQp(f.map, f.luma.data(), rb, &f.stats);
  EXPECT_EQ(f.Classes(), (std::vector<int>{0, 2, 1, kMbClassQuietTextured}));
  ComputeMbClassesByTexture(f.map, f.luma.data(), rb);
  EXPECT_EQ(f.Classes(), (std::vector<int>{0, 2, 1, 50}));
  ComputeMbClassesByGradient(f.map, f.luma.data(), rb);
  // Samples change down the rows of macroblock 2 (vertical gradient), along
  // the columns of macroblock 1 (horizontal gradient).
  EXPECT_EQ(f.Classes(), (std::vector<int>{0, 2, 1, 50}));
}

TEST(MbClassMap, AllocationFailuresLeaveNothing) {
  const long before = MemoryTestHook_LiveBlocks();
  for (long k = 0; k < 2; ++k) {
    MemoryTestHook_FailAfter(k);
    EXPECT_EQ(MbClassMapNew(4, 4), nullptr) << k;
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
  }
  MbClassMap *map = MbClassMapNew(4, 4);
  ASSERT_NE(map, nullptr);
  MbClassMapDispose(map);
  MbClassMapDispose(nullptr);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

TEST(MbClassMap, PaintShowsClassesAndBlockValues) {
  MbClassMap *map = MbClassMapNew(2, 1);
  ASSERT_NE(map, nullptr);
  map->buffer[0] = 50;
  map->buffer[kMbClassEntryBytes] = 12;
  for (int k = 0; k < 16; ++k) map->buffer[kMbClassEntryBytes + 1 + k] = uint8_t(100 + k);
  std::vector<uint8_t> picture(32 * 16, 0);
  PaintMbClasses(picture.data(), map->buffer, 2, 1);
  EXPECT_EQ(picture[15 * 32 + 15], 50);
  EXPECT_EQ(picture[16], 100);               // block 0 at (0, 0)
  EXPECT_EQ(picture[16 + 8], 104);           // block 4 at (2, 0)
  EXPECT_EQ(picture[4 * 32 + 16], 102);      // block 2 at (0, 1)
  EXPECT_EQ(picture[15 * 32 + 31], 115);     // block 15 at (3, 3)
  MbClassMapDispose(map);
}

}  // namespace
