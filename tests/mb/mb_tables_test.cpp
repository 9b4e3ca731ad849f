// Chroma QP tables and address routines, default scaling lists, field-scan
// maps, scaling-list fall-back and the context set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/syntax/param_sets.h"
#include "tests/common/test_data.h"
#include "tests/mb/support/mb_table_files.h"

namespace {

using oracle::ReadTableRows;

// Each table row gives a luma-side index and the chroma QP it maps to. Both lookup forms are
// checked from the same row, so the plain and the packed table cannot drift apart.
TEST(ChromaQp, TableMatchesRecommendation) {
  JVT_REQUIRE_SHARED();
  int checked = 0;
  for (const auto &r : ReadTableRows("chroma_qp.txt")) {
    const int qpi = std::stoi(r[0]);
    EXPECT_EQ(std::stoi(r[1]), kChromaQpTable[qpi]) << qpi;
    const int c = kChromaQpTable[qpi];
    // The packed form keeps the remainder by 6 from bit 5 upwards and the quotient in the low
    // bits. For 39 the remainder is 3 and the quotient 6, so the entry is 96 + 6 = 102.
    EXPECT_EQ(((c % 6) << 5) | (c / 6), kPackedChromaQpAtZero[qpi]) << qpi;
    ++checked;
  }
  // Without this count an empty or shortened table file would let the loop pass with nothing
  // compared.
  EXPECT_EQ(52, checked);
}

TEST(ChromaQp, ClippedLookups) {
  // QP and offset are added, then the sum is clipped to 0..51 before the lookup. 51 + 12 = 63 and
  // 40 + 12 = 52 both end at 51, which maps to 39, while 0 - 12 ends at 0.
  EXPECT_EQ(39, GetChromaQp(51, 12));
  EXPECT_EQ(39, GetChromaQp(40, 12));
  EXPECT_EQ(0, GetChromaQp(0, -12));
  EXPECT_EQ(29, GetChromaQp(30, 0));
  EXPECT_EQ(0, GetPackedChromaQp(0, -12));
  EXPECT_EQ(102, GetPackedChromaQp(51, 12));
  // Values that a damaged parameter set could hand over stay inside the table.
  EXPECT_EQ(102, GetPackedChromaQp(127, 127));
  EXPECT_EQ(0, GetPackedChromaQp(-128, -128));
  EXPECT_EQ(39, GetChromaQp(127, 127));
  // The packed table is indexed directly with QP plus offset, so it needs valid entries on both
  // sides of 0..51. Offsets of -12..12 give a range of -12..63, and the padding repeats the end
  // values 0 and 102.
  for (int q = -12; q < 0; ++q) EXPECT_EQ(0, kPackedChromaQpAtZero[q]);
  for (int q = 52; q <= 63; ++q) EXPECT_EQ(102, kPackedChromaQpAtZero[q]);
}

TEST(MbAddress, NeighbourAddresses) {
  struct Case {
    int n, w, left, above, aboveRight, aboveLeft;
  } cases[] = {{0, 1, -1, -1, -1, -1}, {3, 1, -1, 2, -1, -1}, {0, 4, -1, -1, -1, -1}, {5, 4, 4, 1, 2, 0},
               {4, 4, -1, 0, 1, -1},   {7, 4, 6, 3, -1, 2},   {2, 4, 1, -1, -1, -1}};
  // Addresses run row by row and -1 stands for no neighbour. With width 4, address 5 is column 1
  // of row 1, so its neighbours are 4, 1, 2 and 0. Address 4 has nothing to its left and address 7
  // nothing above right, although plain arithmetic would land in another row.
  for (const Case &c : cases) {
    EXPECT_EQ(c.left, MbAddrLeft(c.n, c.w)) << c.n << "/" << c.w;
    EXPECT_EQ(c.above, MbAddrAbove(c.n, c.w)) << c.n << "/" << c.w;
    EXPECT_EQ(c.aboveRight, MbAddrAboveRight(c.n, c.w)) << c.n << "/" << c.w;
    EXPECT_EQ(c.aboveLeft, MbAddrAboveLeft(c.n, c.w)) << c.n << "/" << c.w;
  }
  // Bits count from the least significant end: 0x82 has bits 1 and 7 set. A bit position past the
  // value's set bits, such as 9 in 0xFF, reads as 0.
  EXPECT_EQ(1u, TestBit(0x82, 1));
  EXPECT_EQ(0u, TestBit(0x82, 2));
  EXPECT_EQ(0u, TestBit(0xFF, 9));
}

TEST(ScalingTables, DefaultsAndFieldScanMatchRecommendation) {
  JVT_REQUIRE_SHARED();
  const std::map<std::string, std::pair<const uint8_t *, int>> lists = {
      {"Default_4x4_Intra", {kDefault4x4Intra, 16}}, {"Default_4x4_Inter", {kDefault4x4Inter, 16}},
      {"Default_8x8_Intra", {kDefault8x8Intra, 64}}, {"Default_8x8_Inter", {kDefault8x8Inter, 64}}};
  int found = 0;
  for (const auto &r : ReadTableRows("scaling_lists_default.txt")) {
    if (r[0] != "L") continue;
    const auto it = lists.find(r[1]);
    // This has to be an ASSERT, because the lines below dereference the iterator, which a name
    // outside the map would leave at end().
    ASSERT_NE(lists.end(), it) << r[1];
    // A row holds the tag, the name and then the weights, hence the two extra words. Checking the
    // length first keeps r[2 + i] inside the row.
    ASSERT_EQ(static_cast<size_t>(it->second.second + 2), r.size());
    for (int i = 0; i < it->second.second; ++i) EXPECT_EQ(std::stoi(r[2 + i]), it->second.first[i]) << r[1] << " " << i;
    ++found;
  }
  EXPECT_EQ(4, found);
  // Zigzag index k lands on the field-scan index of the same coefficient.
  std::map<int, int> zzRaster4, fldIndexOfRaster4, zzRaster8, fldIndexOfRaster8;
  // The zigzag map goes from scan index to raster position, the field map the other way round, so
  // that chaining the two turns a zigzag index into a field-scan index.
  for (const auto &r : ReadTableRows("scan_tables.txt")) {
    const int idx = std::stoi(r[1]);
    if (r[0] == "S4") {
      zzRaster4[idx] = std::stoi(r[4]);
      fldIndexOfRaster4[std::stoi(r[7])] = idx;
    } else {
      zzRaster8[idx] = std::stoi(r[4]);
      fldIndexOfRaster8[std::stoi(r[7])] = idx;
    }
  }
  ASSERT_EQ(16u, zzRaster4.size());
  ASSERT_EQ(64u, zzRaster8.size());
  // For example, the coefficient in the first column one row down has zigzag index 2 and
  // field-scan index 1, so entry 2 of the 4x4 map must be 1.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(fldIndexOfRaster4[zzRaster4[k]], kZigzagToField4x4[k]) << k;
  for (int k = 0; k < 64; ++k) EXPECT_EQ(fldIndexOfRaster8[zzRaster8[k]], kZigzagToField8x8[k]) << k;
}

// GoogleTest builds a new fixture for each test, so parameter changes do not leak between tests.
// Within one test the same context is set up repeatedly, and g() shows the state after the latest
// call.
struct ScalingFixture : ::testing::Test {
  std::unique_ptr<SeqParamSet> sps{new SeqParamSet()};
  std::unique_ptr<PicParamSet> pps{new PicParamSet()};
  std::unique_ptr<SliceHeader> sh{new SliceHeader()};
  std::unique_ptr<MacroBlockCtx> ctx{new MacroBlockCtx()};
  const MbScalingListGroup &g() const { return ctx->MbScalingLists; }
};

TEST_F(ScalingFixture, FlatWithoutMatrices) {
  pps->transform_8x8_mode_flag = 1;
  // The value 7 is a marker: it can only survive if the set-up leaves the field lists alone.
  memset(ctx->MbScalingLists.ScalingList4x4Field, 7, sizeof(ctx->MbScalingLists.ScalingList4x4Field));
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  // Flat lists keep the flat path and bare levels, also with the 8x8 transform.
  EXPECT_EQ(0, g().useScalingPath);
  EXPECT_EQ(0, g().scalingMatrixPresent);
  EXPECT_EQ(16, g().ScalingList8x8[1][63]);
  EXPECT_EQ(7, g().ScalingList4x4Field[0][0]);  // progressive: field copies untouched
  // A field picture needs the field copies, so the marker must now give way to the flat weight 16.
  sh->field_pic_flag = 1;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(16, g().ScalingList4x4Field[0][0]);
  EXPECT_EQ(-50, SetUpScalingLists(nullptr, pps.get(), sh.get(), ctx.get()));
}

TEST_F(ScalingFixture, WeightedPathOnlyWhenSomeListIsNotFlat) {
  pps->transform_8x8_mode_flag = 1;
  sps->seq_scaling_matrix_present_flag = 1;
  // The eight flags cover the 4x4 lists as 0 to 5 and the 8x8 lists as 6 and 7.
  memset(sps->seq_scaling_list_present_flag, 1, 8);
  for (auto &l : sps->ScalingList4x4) memset(l, 16, 16);
  for (auto &l : sps->ScalingList8x8) memset(l, 16, 64);
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(1, g().scalingMatrixPresent);
  EXPECT_EQ(0, g().useScalingPath);  // every list sent, every weight 16
  // One differing weight, the last of the last list, must be enough to leave the flat path, so a
  // scan that stops early would fail here.
  sps->ScalingList8x8[1][63] = 17;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(1, g().useScalingPath);
  sps->ScalingList8x8[1][63] = 16;
  // The other extreme is the first weight of a 4x4 list, below 16 this time. The 8x8 weight was
  // put back first, so this list alone can trigger the path.
  sps->ScalingList4x4[4][0] = 15;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(1, g().useScalingPath);
  // An absent list falls back to a default list, which is not flat.
  sps->ScalingList4x4[4][0] = 16;
  // Flag 6 belongs to ScalingList8x8[0]. That list still holds sixteens, but with its flag clear
  // the stored weights must be ignored.
  sps->seq_scaling_list_present_flag[6] = 0;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(1, g().useScalingPath);
}

TEST_F(ScalingFixture, SequenceFallBackRuleA) {
  sps->seq_scaling_matrix_present_flag = 1;
  // List 0 parsed, 1 absent (copies 0), 2 default, 3 absent (default inter),
  // 4 parsed, 5 absent (copies 4), 6 absent (default), 7 parsed.
  const uint8_t present[8] = {1, 0, 1, 0, 1, 0, 0, 1};
  memcpy(sps->seq_scaling_list_present_flag, present, 8);
  // List 2 is marked present as well, which shows that the default flag wins over the weights
  // stored for the list.
  sps->UseDefaultScalingMatrixFlag[2] = 1;
  for (int k = 0; k < 16; ++k) {
    // Rising values, 50 to 65 and 90 to 105, expose a copy that changes the order, which constant
    // lists would hide.
    sps->ScalingList4x4[0][k] = static_cast<uint8_t>(50 + k);
    sps->ScalingList4x4[4][k] = static_cast<uint8_t>(90 + k);
  }
  for (int k = 0; k < 64; ++k) sps->ScalingList8x8[1][k] = static_cast<uint8_t>(100 + k);
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(1, g().scalingMatrixPresent);
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[1], sps->ScalingList4x4[0], 16));
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[2], kDefault4x4Intra, 16));
  // List 3 starts the inter group, so it takes the inter default and does not copy list 2 before
  // it.
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[3], kDefault4x4Inter, 16));
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[5], sps->ScalingList4x4[4], 16));
  EXPECT_EQ(0, memcmp(g().ScalingList8x8[0], kDefault8x8Intra, 64));
  EXPECT_EQ(0, memcmp(g().ScalingList8x8[1], sps->ScalingList8x8[1], 64));
}

TEST_F(ScalingFixture, PictureFallBackRuleBAndFieldCopies) {
  sps->seq_scaling_matrix_present_flag = 1;
  memset(sps->seq_scaling_list_present_flag, 1, 8);
  // Every list has its own constant, so one weight is enough to tell which list a result came
  // from.
  for (int i = 0; i < 6; ++i) memset(sps->ScalingList4x4[i], 20 + i, 16);
  for (int i = 0; i < 2; ++i) memset(sps->ScalingList8x8[i], 30 + i, 64);
  pps->pic_scaling_matrix_present_flag = 1;
  const uint8_t present[8] = {0, 1, 0, 0, 0, 0, 0, 1};
  memcpy(pps->pic_scaling_list_present_flag, present, 8);
  memset(pps->ScalingList4x4[1], 77, 16);
  pps->UseDefaultScalingMatrixFlag[7] = 1;
  // Field copies are also needed when single macroblocks may be field coded, even though
  // field_pic_flag is not set here.
  sps->mb_adaptive_frame_field_flag = 1;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(20, g().ScalingList4x4[0][5]);  // rule B: the sequence-level list
  EXPECT_EQ(77, g().ScalingList4x4[1][5]);
  EXPECT_EQ(77, g().ScalingList4x4[2][5]);  // previous list
  EXPECT_EQ(23, g().ScalingList4x4[3][5]);
  // Fall-back runs down the chain: list 3 takes 23 from the sequence, 4 copies 3 and 5 copies 4.
  // Reading the sequence list directly would give 25.
  EXPECT_EQ(23, g().ScalingList4x4[5][5]);
  EXPECT_EQ(30, g().ScalingList8x8[0][9]);
  EXPECT_EQ(0, memcmp(g().ScalingList8x8[1], kDefault8x8Inter, 64));
  // The field copy holds the same weights moved to field-scan positions. The default inter list is
  // used because its weights differ, so a missing permutation shows.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(g().ScalingList8x8[1][k], g().ScalingList8x8Field[1][kZigzagToField8x8[k]]);
  // Without sequence lists, rule A applies to the picture's absent lists.
  sps->seq_scaling_matrix_present_flag = 0;
  ASSERT_EQ(0, SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx.get()));
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[0], kDefault4x4Intra, 16));
  EXPECT_EQ(0, memcmp(g().ScalingList4x4[3], kDefault4x4Inter, 16));
}

TEST(MacroBlockCtxSetUp, InitAttachAndReorder) {
  std::unique_ptr<MacroBlockCtx> ctx(new MacroBlockCtx());
  // Filling the context with 0x5A first means that the zeros, nulls and flat weights below must
  // come from the initialiser.
  memset(ctx.get(), 0x5A, sizeof(MacroBlockCtx));
  InitMacroBlockCtxForSlice(44, ctx.get());
  EXPECT_EQ(44u, ctx->PicWidthInMbs);
  EXPECT_EQ(nullptr, ctx->currPic);
  EXPECT_EQ(0, ctx->mbFieldMode);
  EXPECT_EQ(0u, ctx->numRefIdxL1);
  EXPECT_EQ(16, ctx->MbScalingLists.ScalingList8x8[1][63]);
  EXPECT_EQ(kEncSearchLimitAtSliceStart, ctx->encSearchLimit);
  MbHeader h;
  MbInfo i;
  int16_t buf[kMbCoefLevelsCount];
  AttachMacroBlockBuffers(&h, nullptr, &i, buf, ctx.get());
  EXPECT_EQ(&h, ctx->mbHeaderPtr);
  EXPECT_EQ(&i, ctx->currMbInfo);
  EXPECT_EQ(buf, ctx->mbSampleBuf);

  int16_t block[16];
  // With each level equal to its own index, the reordered block spells out the map itself:
  // position k receives the level that stood at kZigzagToField4x4[k].
  for (int k = 0; k < 16; ++k) block[k] = static_cast<int16_t>(k);
  ReorderCoefsFieldToZigzag(block);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(kZigzagToField4x4[k], block[k]);
  int16_t set[25 * 16];
  // The 400 levels are numbered from 0 to 15 within each block, so the same map entry is expected
  // at a given place in all 25 blocks.
  for (int k = 0; k < 25 * 16; ++k) set[k] = static_cast<int16_t>(k % 16);
  ReorderMbCoefsFieldToZigzag(set);
  for (int b = 0; b < 25; ++b) EXPECT_EQ(kZigzagToField4x4[3], set[16 * b + 3]) << b;
}

}  // namespace
