// The list decisions of the faster search case by case, the mb_type table of
// two-partition B macroblocks, the early-stop tests, the neighbour and
// temporal candidates of the 16x16 search and the stored 16x16 outcome.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/motion/motion_search_faster.h"
#include "codec/syntax/code_length.h"

namespace {

PackedMv Mv(int x, int y) { return PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)); }

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Motion cost lambda x |d| per component, so that the tests can add it up.
struct Linear {
  std::vector<uint32_t> t;
  explicit Linear(uint32_t l) : t(2 * 16384 + 1) {
    for (int d = -16384; d <= 16384; ++d) t[d + 16384] = l * static_cast<uint32_t>(d < 0 ? -d : d);
  }
  const uint32_t *Middle() const { return t.data() + 16384; }
};

// One decision: the three costs and what is chosen.
struct C {
  uint32_t c0, c1, cB;
  uint8_t choice, mode;
  uint32_t cost;
};

}  // namespace

TEST(FasterListDecision, B16x16) {
  const uint32_t L = 10;
  const C cases[] = {
      {100, 50, 200, 1, kPredMode_Pred_L0, 130},  // list 0 beats bi although list 1 is cheaper
      {300, 100, 200, 2, kPredMode_Pred_L1, 130},
      {300, 300, 200, 3, kPredMode_BiPred, 250},
      {220, 300, 200, 3, kPredMode_BiPred, 250},  // equal with the penalties: bi
      {kNone, 100, 200, 2, kPredMode_Pred_L1, 130},  // an all-ones cost never wraps into a winner
      {kNone, kNone, kNone, 3, kPredMode_BiPred, kNone},
  };
  for (const C &c : cases) {
    const FasterListChoice r = DecideFasterB16x16(c.c0, c.c1, c.cB, L);
    EXPECT_EQ(r.choice, c.choice) << c.c0 << " " << c.c1 << " " << c.cB;
    EXPECT_EQ(r.predMode, c.mode);
    EXPECT_EQ(r.cost, c.cost);
  }
}

TEST(FasterListDecision, BPartitionOf16x8Or8x16) {
  const uint32_t L = 10;
  const C cases[] = {
      {100, 100, 200, 0, kPredMode_Pred_L0, 100},  // tie: list 0
      {100, 99, 0, 1, kPredMode_Pred_L1, 99},      // list 1 is tested before bi
      {100, 200, 89, 2, kPredMode_BiPred, 89},     // lambda enters the comparison only
      {100, 200, 90, 0, kPredMode_Pred_L0, 100},
      {100, 200, kNone, 0, kPredMode_Pred_L0, 100},
  };
  for (const C &c : cases) {
    const FasterListChoice r = DecideFasterBPartition(c.c0, c.c1, c.cB, L);
    EXPECT_EQ(r.choice, c.choice) << c.c0 << " " << c.c1 << " " << c.cB;
    EXPECT_EQ(r.predMode, c.mode);
    EXPECT_EQ(r.cost, c.cost);
  }
  const uint8_t types16x8[9] = {4, 8, 12, 10, 6, 14, 16, 18, 20};
  const uint8_t types8x16[9] = {5, 9, 13, 11, 7, 15, 17, 19, 21};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(kBMbTypeByPartitionLists[0][a][b], types16x8[3 * a + b]);
      EXPECT_EQ(kBMbTypeByPartitionLists[1][a][b], types8x16[3 * a + b]);
    }
  EXPECT_EQ(kBMbTypeByPartitionLists[0][1][2], 14);  // list 1 then bi
  EXPECT_EQ(kUeCodeLengthTable[14], 7u);
}

TEST(FasterListDecision, B8x8WithDirect) {
  struct D {
    uint32_t c0, c1, cB, cD;
    uint8_t choice, mode;
    uint32_t cost;
  };
  const uint32_t L = 10;
  const D cases[] = {
      {100, 100, 500, kNone, 1, kPredMode_Pred_L0, 130},  // equal lists: list 0
      {100, 90, 500, kNone, 2, kPredMode_Pred_L1, 120},
      {100, 90, 60, kNone, 3, kPredMode_BiPred, 110},     // bi beats the cheaper list
      {100, 200, 79, kNone, 3, kPredMode_BiPred, 129},
      {100, 200, 80, kNone, 1, kPredMode_Pred_L0, 130},   // equal with bi: the list stays
      {100, 200, 500, 119, 0, kPredMode_Direct, 129},     // direct only when strictly cheaper
      {100, 200, 500, 120, 1, kPredMode_Pred_L0, 130},
      {kNone, kNone, kNone, 5, 0, kPredMode_Direct, 15},
      {kNone, kNone, kNone, kNone, 1, kPredMode_Pred_L0, kNone},
  };
  for (const D &c : cases) {
    const FasterListChoice r = DecideFasterB8x8(c.c0, c.c1, c.cB, c.cD, L);
    EXPECT_EQ(r.choice, c.choice) << c.c0 << " " << c.c1 << " " << c.cB << " " << c.cD;
    EXPECT_EQ(r.predMode, c.mode);
    EXPECT_EQ(r.cost, c.cost);
  }
}

TEST(FasterEarlyStops, GoodEnoughAndPartitionPair) {
  Linear table(1);
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  s->mvCostTable = table.Middle();
  s->lambda = 2;
  s->mvp[0][0] = Mv(4, 0);
  s->resultMv[0][0] = Mv(10, -2);  // motion cost 8
  s->resultCost[0][0] = 8 + 599;
  EXPECT_TRUE(s->IsGoodEnough16x16());
  s->resultCost[0][0] = 8 + 600;
  EXPECT_FALSE(s->IsGoodEnough16x16());
  s->resultCost[0][0] = 7;  // below its own motion cost: wraps
  EXPECT_FALSE(s->IsGoodEnough16x16());
  s->mvp[0][9] = Mv(0, 0), s->resultMv[0][9] = Mv(3, 0);
  s->mvp[0][10] = Mv(1, 1), s->resultMv[0][10] = Mv(1, 5);
  EXPECT_TRUE(s->ExceedsPartitionPairMvCost(100, 107));
  EXPECT_FALSE(s->ExceedsPartitionPairMvCost(100, 106));
}

TEST(FasterCandidates, NeighboursAndTemporal) {
  const uint32_t W = 4;
  auto rec = [](PackedMv m0, PackedMv m1, uint8_t mode, int32_t dist, int32_t pos, uint32_t notSearched) {
    Mb16x16MotionResult r{};
    r.mvL0 = m0, r.mvL1 = m1, r.predMode = mode, r.refDistance = dist, r.picPosition = pos;
    r.notSearched = notSearched;
    return r;
  };
  std::vector<Mb16x16MotionResult> cur(12), ref0(12), ref1(12);
  // Macroblock 6 (row 1, column 2): left 5, above 2, above right 3, above left 1.
  cur[5] = rec(Mv(1, 1), Mv(-1, -1), kPredMode_Pred_L0, 0, 0, 0);
  cur[2] = rec(Mv(2, 2), Mv(-2, -2), kPredMode_Pred_L1, 0, 0, 0);
  cur[3] = rec(Mv(3, 3), Mv(-3, -3), kPredMode_BiPred, 0, 0, 1);  // skip record: unused
  cur[1] = rec(Mv(4, 4), Mv(-4, -4), kPredMode_BiPred, 0, 0, 0);
  ref0[6] = rec(Mv(8, -12), 0, kPredMode_Pred_L0, 2, 4, 0);   // t = 3: (12, -18)
  ref0[5] = rec(Mv(8, 8), 0, kPredMode_Pred_L0, 0, 4, 0);     // distance 0: skipped
  ref0[2] = rec(Mv(9, 9), 0, kPredMode_Pred_L0, -1, 4, 0);    // negative distance: skipped
  ref1[6] = rec(Mv(6, 3), 0, kPredMode_Pred_L0, 3, 9, 0);     // t = -2, t' = 1: (-2, -1)
  ref1[5] = rec(Mv(6, 3), 0, kPredMode_Pred_L1, 3, 9, 0);     // not list 0: unused
  ref1[2] = rec(Mv(7, -7), 0, kPredMode_Pred_L0, 2, 9, 1);    // skip record: unused

  struct C {
    const char *name;
    uint8_t isB;
    uint32_t sliceFirst;
    std::vector<PackedMv> list0, list1;
  };
  const C cases[] = {
      {"P", 0, 0, {Mv(1, 1), Mv(2, 2), Mv(4, 4), Mv(12, -18)}, {}},
      {"P, slice starting at 3", 0, 3, {Mv(1, 1), Mv(12, -18)}, {}},
      {"B", 1, 0,
       {Mv(20, 20), Mv(1, 1), Mv(4, 4), Mv(12, -18)},
       {Mv(-20, -20), Mv(-2, -2), Mv(-4, -4), Mv(-2, -1)}},
  };
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  for (const C &c : cases) {
    s->isBPicture = c.isB;
    s->sliceFirstMbAddr = c.sliceFirst;
    for (int b = 0; b < 4; ++b) s->directMv[b][0] = Mv(20, 20), s->directMv[b][1] = Mv(-20, -20);
    s->directRef[0][0] = s->directRef[0][1] = 0;
    s->numCandidates[0] = s->numCandidates[1] = 0;
    FasterCandidateSources src{cur.data(), {ref0.data(), ref1.data()}, W, 7};
    s->AddNeighbourCandidates16x16(src, 6);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s->numCandidates[0], c.list0.size());
    for (size_t i = 0; i < c.list0.size(); ++i) EXPECT_EQ(s->candidates[0][i], c.list0[i]) << i;
    ASSERT_EQ(s->numCandidates[1], c.isB ? c.list1.size() : 0u);
    for (size_t i = 0; i < c.list1.size(); ++i) EXPECT_EQ(s->candidates[1][i], c.list1[i]) << i;
  }
  // The first macroblock of a picture reads no negative addresses; an
  // unusable reference array adds nothing.
  s->isBPicture = 0, s->sliceFirstMbAddr = 0, s->numCandidates[0] = 0;
  FasterCandidateSources none{cur.data(), {nullptr, nullptr}, W, 7};
  s->AddNeighbourCandidates16x16(none, 0);
  EXPECT_EQ(s->numCandidates[0], 0u);
}

TEST(FasterCandidates, StoredOutcome) {
  Linear table(1);
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  s->mvCostTable = table.Middle();
  s->mvp[0][0] = Mv(0, 0), s->resultMv[0][0] = Mv(4, 4), s->resultCost[0][0] = 100;
  s->mvp[1][0] = Mv(0, 0), s->resultMv[1][0] = Mv(-8, 0), s->resultCost[1][0] = 5;
  Mb16x16MotionResult r{};
  r.notSearched = 1;
  s->isBPicture = 0;
  s->StoreBest16x16(&r, 0, 2, 11);
  EXPECT_EQ(r.notSearched, 0u);
  EXPECT_EQ(r.costL0, 92u);
  EXPECT_EQ(r.predMode, kPredMode_Pred_L0);
  EXPECT_EQ(r.refIdxL0, 0);
  EXPECT_EQ(r.refIdxL1, kMotionRefIdxUnused);
  EXPECT_EQ(r.refDistance, 2);
  EXPECT_EQ(r.picPosition, 11);
  s->isBPicture = 1;
  struct C {
    uint8_t chosen, mode, ref0, ref1;
  };
  for (const C &c : {C{1, kPredMode_Pred_L0, 0, kMotionRefIdxUnused}, C{2, kPredMode_Pred_L1, kMotionRefIdxUnused, 0},
                     C{3, kPredMode_BiPred, 0, 0}}) {
    s->StoreBest16x16(&r, c.chosen, 99, 99);
    EXPECT_EQ(r.predMode, c.mode);
    EXPECT_EQ(r.refIdxL0, c.ref0);
    EXPECT_EQ(r.refIdxL1, c.ref1);
    EXPECT_EQ(r.costL1, 0u);  // 5 is below the motion cost 8
    EXPECT_EQ(r.refDistance, 2);  // not written in B pictures
  }
}
