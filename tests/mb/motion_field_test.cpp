// Picture motion field: stored entries, block-grid pointers for every
// layout, intra default entries, and the store of the current macroblock.
#include "codec/loopfilter/mb_store.h"
#include "codec/mb/motion_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/neighbours.h"
#include "tests/mb/support/mb_motion_world.h"
#include "tests/mb/support/motion_field_world.h"

namespace {

// The references give short names to parts of world, so world has to be declared before them:
// members are initialised in declaration order. The field is 3 x 2 macroblocks, and the grid has
// 12 blocks to a row.
struct FieldFixture : ::testing::Test {
  static constexpr uint32_t kW = 3, kH = 2;
  oracle::MotionFieldWorld world{kW, kH};
  BlockArena &arena = world.arena;
  PicMotionField &field = world.field;
  std::vector<MbPartEntry *> &slots = world.slots;
  std::vector<const MbPartEntry *> &grid = world.grid;
};

TEST_F(FieldFixture, DefaultEntries) {
  for (int mode = 0; mode < 3; ++mode) {
    const MbPartEntry &e = field.defaultEntries[mode];
    EXPECT_EQ(kRefIdxNone, e.refIdxL0);
    EXPECT_EQ(kRefIdxNone, e.refIdxL1);
    EXPECT_EQ(kLayoutIntraStored, e.u.map4x4ToPartIdx);
    EXPECT_EQ(mode, e.fieldFlag);
    EXPECT_EQ(&e, field.defaultEntryPtrs[mode]);
    EXPECT_TRUE(field.IsDefaultEntry(&e));
    // The bytes the frame allocator writes: 8, 9 = 32; 10 = 3; 11 = 1; 14 = mode.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&e);
    EXPECT_EQ(32, b[8]);
    EXPECT_EQ(3, b[10]);
    EXPECT_EQ(1, b[11]);
    EXPECT_EQ(mode, b[14]);
  }
  // Address 99 is far beyond the six macroblocks and yields the default entry of mode 0 rather
  // than a null pointer.
  EXPECT_EQ(&field.defaultEntries[0], field.GetMbParts(99));
}

TEST_F(FieldFixture, GridPointersForEveryLayout) {
  for (int layout = 0; layout < 259; ++layout) {
    const auto rects = oracle::PartitionRects(layout);
    const uint32_t n = static_cast<uint32_t>(rects.size());
    MbPartEntry src[16] = {};
    // Each partition gets its own vector value, so a lost or reordered entry is recognised after
    // the copy.
    for (uint32_t i = 0; i < n; ++i) src[i].mvL0[0] = static_cast<int16_t>(100 + i);
    // The layout is read from the first entry; the other entries do not need it.
    src[0].u.map4x4ToPartIdx = static_cast<uint16_t>(layout);
    // Spreads the layouts over all six positions: layout 256 goes to address 4, which is column 1
    // of row 1.
    const uint32_t addr = layout % (kW * kH), x = addr % kW, m = addr / kW;
    // Odd layouts use the ordinary store and even ones the encoder's, under the same expectations.
    // The last argument, 2, must arrive as the field flag.
    MbPartEntry *stored = layout & 1 ? PicMotionFieldStoreMb(&field, addr, x, m, 0, src, n, grid.data(), 2)
                                     : PicMotionFieldStoreMbForEncoder(&field, addr, x, m, 0, src, n, grid.data(), 2);
    ASSERT_NE(nullptr, stored) << layout;
    EXPECT_EQ(stored, field.GetMbParts(addr));
    EXPECT_EQ(2, stored[0].fieldFlag);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(100 + static_cast<int>(i), stored[i].mvL0[0]);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // The grid covers the whole picture, one pointer per 4x4 block. For address 4 the top left
        // block is at 4 x 12 + 4 = 52.
        const MbPartEntry *g = grid[(4 * m + r) * 4 * kW + 4 * x + c];
        EXPECT_EQ(stored + oracle::PartitionAt(layout, 4 * c, 4 * r), g) << layout << " " << r << "," << c;
      }
    }
  }
}

// A count below the layout's partitions (a damaged macroblock) must not point
// blocks past the stored entries: such blocks take the first entry.
TEST_F(FieldFixture, GridOfFewerEntriesThanTheLayoutHas) {
  struct Case {
    uint16_t layout;
    uint32_t n;
  };
  for (const Case &k : {Case{kLayout16x8, 1}, Case{kLayoutDirect8x8, 2}, Case{kLayoutDirect4x4, 9}}) {
    const auto rects = oracle::PartitionRects(k.layout);
    // Confirms that the case really supplies too few entries; otherwise the fall-back below would
    // not be reached.
    ASSERT_GT(rects.size(), k.n);
    MbPartEntry src[16] = {};
    src[0].u.map4x4ToPartIdx = k.layout;
    MbPartEntry *stored = PicMotionFieldStoreMb(&field, 4, 1, 1, 0, src, k.n, grid.data(), 0);
    ASSERT_NE(nullptr, stored);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const uint32_t part = uint32_t(oracle::PartitionAt(k.layout, 4 * c, 4 * r));
        // With nine entries for sixteen 4x4 partitions, blocks of partitions 0 to 8 keep their own
        // entry and those of 9 to 15 point at entry 0.
        EXPECT_EQ(stored + (part < k.n ? part : 0), grid[(4 * 1 + r) * 4 * kW + 4 * 1 + c])
            << k.layout << " n " << k.n << " " << r << "," << c;
      }
  }
}

TEST_F(FieldFixture, RejectsOutOfRange) {
  MbPartEntry src[16] = {};
  src[0].u.map4x4ToPartIdx = kLayout16x16;
  // One argument at a time is out of bounds: address 6 of 6, column 3 of 3, two worker numbers,
  // and 17 entries where a macroblock has at most 16.
  EXPECT_EQ(nullptr, PicMotionFieldStoreMb(&field, kW * kH, 0, 0, 0, src, 1, grid.data(), 0));
  EXPECT_EQ(nullptr, PicMotionFieldStoreMb(&field, 0, kW, 0, 0, src, 1, grid.data(), 0));
  EXPECT_EQ(nullptr, PicMotionFieldStoreMb(&field, 0, 0, 0, 1, src, 1, grid.data(), 0));  // worker without an arena
  EXPECT_EQ(nullptr, PicMotionFieldStoreMb(&field, 0, 0, 0, 2, src, 1, grid.data(), 0));
  EXPECT_EQ(nullptr, PicMotionFieldStoreMb(&field, 0, 0, 0, 0, src, 17, grid.data(), 0));
  // The refused calls aimed at macroblock 0 must not have replaced its default entry.
  EXPECT_EQ(field.defaultEntryPtrs[0], slots[0]);
}

TEST_F(FieldFixture, CurrentMacroblockStore) {
  std::unique_ptr<Frame> pic(new Frame());
  pic->motionField = &field;
  std::unique_ptr<MbPredInfo> predInfo(new MbPredInfo());
  MbInfo info{};
  MbPartEntry scratch[16] = {};
  scratch[0].u.map4x4ToPartIdx = kLayout16x8;
  scratch[1].mvL1[1] = 7;
  // On input mbParts points to the working entries. The store copies them into the field and
  // redirects the pointer to the copy, so later reads see the stored version.
  info.mbParts = scratch;
  LoopFilterInfo lfi{};
  lfi.blockMotionGrid = grid.data();
  lfi.numberOfMbCols = kW;
  lfi.mbCapacity = kW * kH;
  MacroBlockCtx ctx{};
  ctx.currPic = pic.get();
  ctx.currMbInfo = &info;
  ctx.mbPredInfoPtr = predInfo.get();
  ctx.lfiPtr = &lfi;
  ctx.isCABAC = 1;
  ctx.CurrMbAddr = 4;
  ctx.mbx = 1;
  ctx.mby = 1;
  predInfo->numMbPart = 2;
  ASSERT_EQ(0, StoreMbMotionToMotionField(&ctx, 0));
  ASSERT_NE(scratch, info.mbParts);
  EXPECT_EQ(info.mbParts, slots[4]);
  EXPECT_EQ(info.mbParts, info.cabacSEInfo.mbPartsEnc);
  EXPECT_EQ(7, info.mbParts[1].mvL1[1]);
  // The bottom right block, at grid position 7 x 12 + 7 = 91, lies in the lower 16x8 half and so
  // points at the second entry.
  EXPECT_EQ(info.mbParts + 1, grid[(4 * 1 + 3) * 4 * kW + 4 * 1 + 3]);

  // Intra: the default entry of the field mode, grid untouched.
  ctx.CurrMbAddr = 5;
  ctx.mbx = 2;
  ctx.mbFieldMode = 1;
  ctx.mbyOwn = 1;
  // A partition count of 0 is what marks the macroblock as intra, and mbFieldMode 1 then selects
  // default entry 1.
  predInfo->numMbPart = 0;
  ASSERT_EQ(0, StoreMbMotionToMotionField_Mbaff(&ctx, 0));
  EXPECT_EQ(field.defaultEntryPtrs[1], info.mbParts);
  EXPECT_EQ(field.defaultEntryPtrs[1], slots[5]);
  // Beyond the field: intra gets no entry, inter fails.
  ctx.CurrMbAddr = 6;
  ASSERT_EQ(0, StoreMbMotionToMotionField(&ctx, 0));
  EXPECT_EQ(nullptr, info.mbParts);
  // The intra call has just set mbParts to null, so the working entries must be attached again for
  // the inter case.
  info.mbParts = scratch;
  predInfo->numMbPart = 1;
  EXPECT_EQ(-88, StoreMbMotionToMotionField(&ctx, 0));
  // Without a current picture there is no field to store into, and the status is -1 instead of
  // -88.
  ctx.currPic = nullptr;
  EXPECT_EQ(-1, StoreMbMotionToMotionField(&ctx, 0));
}

}  // namespace
