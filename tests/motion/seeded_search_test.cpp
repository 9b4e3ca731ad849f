// The 16x16 seeding from the frame motion: centres, seed references, window
// counts, the refinement written back into the picture's record, the
// uniform-neighbourhood narrowing and the composite-picture rows.
#include <gtest/gtest.h>

#include <memory>

#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "tests/motion/support/search_model.h"

using searchtest::Analysed;
using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {

// A macroblock at (x, y) of cur: P with ref0, or B with ref1 as well.
struct Mb : searchtest::MbFixture {
  Frame *r0[1], *r1[1];
  Mb(Picture &cur, Picture &ref0, Picture *ref1, int x, int y)
      : MbFixture(cur, (r0[0] = ref0.frame(), r0), 1, (r1[0] = ref1 ? ref1->frame() : nullptr, r1), ref1 ? 1 : 0, x,
                  y) {}
};

struct Out {
  int16_t centre[4] = {99, 99, 99, 99};
  uint8_t seed[2] = {0, 0};
  uint16_t count[2] = {0, 0};
};

TEST(SearchMb16x16FromFrameMotion, SeedsFromTheRecordOrThePredictor) {
  twin::Rng rng(51);
  Picture ref(64, 64);
  ref.FillSmooth(rng, 3);
  Analysed cur(64, 64);
  cur.FillMoved(ref, PackMv(20, -12));
  {
    // Without the refinement: the predictors' centres, no seed, the table's counts.
    Mb mb(cur, ref, nullptr, 1, 1);
    cur.At(1, 1).refIdxL0 = 0, cur.At(1, 1).mvL0 = PackMv(40, 40), cur.At(1, 1).predMode = 4;
    Out o;
    SearchMb16x16FromFrameMotion(&mb.ctx, 25, 25, 0, 1, 2, 64, o.centre, o.seed, o.count);
    EXPECT_EQ(o.centre[0], 0);
    EXPECT_EQ(o.centre[1], 0);
    EXPECT_EQ(o.seed[0], kMotionRefIdxUnused);
    EXPECT_EQ(o.seed[1], kMotionRefIdxUnused);
    EXPECT_EQ(o.count[0], 25);
    EXPECT_EQ(o.count[1], 25);
  }
  {
    // An analysed vector within two samples of the predictor is the centre
    // as it stands (divided toward zero), without a search.
    Mb mb(cur, ref, nullptr, 1, 1);
    cur.At(1, 1) = MbMotionInfo{};
    ResetMbMotionInfo(&cur.At(1, 1));
    cur.At(1, 1).refIdxL0 = 0, cur.At(1, 1).mvL0 = PackMv(7, -8), cur.At(1, 1).predMode = 4;
    Out o;
    SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 0, 2, 64, o.centre, o.seed, o.count);
    EXPECT_EQ(o.centre[0], 1);
    EXPECT_EQ(o.centre[1], -2);
    EXPECT_EQ(o.seed[0], 0);
    EXPECT_EQ(cur.At(1, 1).cost[0].total, 0xFFFFFFFFu);  // untouched
  }
  {
    // No list-0 motion in the record: refined from the predictor, and the
    // record then holds the found vector and its cost.
    Mb mb(cur, ref, nullptr, 2, 1);
    Out o;
    SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 0, 2, 64, o.centre, o.seed, o.count);
    EXPECT_EQ(o.seed[0], kMotionRefIdxUnused);
    const MbMotionInfo &m = cur.At(2, 1);
    EXPECT_EQ(m.refIdxL0, 0);
    EXPECT_EQ(m.mvL0, PackMv(20, -12));
    EXPECT_EQ(m.cost[0].sad, 0);
    EXPECT_EQ(m.cost[0].total, m.cost[0].mvCost);
    EXPECT_EQ(o.centre[0], 20 / 4);
    EXPECT_EQ(o.centre[1], -12 / 4);
  }
}

TEST(SearchMb16x16FromFrameMotion, UniformNeighbourhoodNarrowsTheWindow) {
  twin::Rng rng(52);
  Picture ref(64, 64);
  ref.FillSmooth(rng, 3);
  Analysed cur(64, 64);
  cur.FillMoved(ref, PackMv(0, 0));
  struct Case {
    uint32_t interior;
    int disturb;  // added to one neighbour's x
    uint32_t countL0;
    uint16_t want;
  } cases[] = {
      {1, 0, 25, 9},
      // 16 macroblocks: the neighbours must agree exactly.
      {1, 1, 25, 25},
      {0, 0, 25, 25},
      // A table of fewer positions than the square keeps its own count.
      {1, 0, 1, 1},
  };
  for (const Case &k : cases) {
    for (uint32_t n = 0; n < cur.fmi().numMbs; ++n) {
      MbMotionInfo &m = cur.fmi().mbMotion[n];
      ResetMbMotionInfo(&m);
      m.refIdxL0 = 0, m.mvL0 = 0, m.predMode = 4;
      m.cost[0] = MbMotionCost{0, 0, 0};
    }
    cur.At(2, 2).mvL0 = PackMv(static_cast<int16_t>(k.disturb), 0);
    Mb mb(cur, ref, nullptr, 1, 1);
    Out o;
    SearchMb16x16FromFrameMotion(&mb.ctx, k.countL0, 0, 1, k.interior, 2, 64, o.centre, o.seed, o.count);
    EXPECT_EQ(o.count[0], k.want) << k.interior << " " << k.disturb << " " << k.countL0;
  }
}

TEST(SearchMb16x16FromFrameMotion, ThresholdByPictureSize) {
  struct Case {
    uint32_t mbs, threshold;
  } cases[] = {{99, 0}, {100, 4}, {396, 4}, {397, 8}, {1200, 8}, {1201, 16}, {8160, 16}};
  for (const Case &k : cases) EXPECT_EQ(UniformMotionThreshold(k.mbs), k.threshold) << k.mbs;
}

TEST(SearchMb16x16FromFrameMotion, CompositeRowsStayInsideTheSubPicture) {
  twin::Rng rng(53);
  Picture ref(64, 64);
  ref.FillSmooth(rng, 3);
  Analysed cur(64, 64);
  cur.FillMoved(ref, PackMv(0, 40));
  cur.At(1, 1).refIdxL0 = 0, cur.At(1, 1).mvL0 = PackMv(0, 40), cur.At(1, 1).predMode = 4;
  cur.At(1, 1).cost[0] = MbMotionCost{0, 0, 0};
  Mb mb(cur, ref, nullptr, 1, 1);
  MeSubPictureWindow w{1, 0, 4, 42, 0, 48, 0};
  Out o;
  // Centre row 10: 10 + 16 + 16 + r 2 > 42, so it moves up to 42 - 2 - 16 - 16.
  SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 1, 2, 64, o.centre, o.seed, o.count, &w);
  EXPECT_EQ(o.centre[1], 8);
  EXPECT_EQ(o.count[0], 25);  // composite pictures are never narrowed
  // Then the top bound: 8 - 2 + 16 < 30 moves it down to 30 + 2 - 16.
  w.tightTop = 30;
  SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 1, 2, 64, o.centre, o.seed, o.count, &w);
  EXPECT_EQ(o.centre[1], 16);
  // At a sub-picture edge the plain bounds hold.
  w.subPictureEdge = 1;
  SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 1, 2, 64, o.centre, o.seed, o.count, &w);
  EXPECT_EQ(o.centre[1], 10);
  // A window wider than the refinement range keeps its own rows inside the
  // tight bounds 30..42: radius 5 moves the centre up to 42 - 5 - 16 - 16,
  // then the top bound wins with 30 + 5 - 16.
  w.subPictureEdge = 0;
  w.windowRadius = 5;
  SearchMb16x16FromFrameMotion(&mb.ctx, 25, 0, 1, 1, 2, 64, o.centre, o.seed, o.count, &w);
  EXPECT_EQ(o.centre[1], 19);
}

// A partition's vector that reads outside its sub-picture moves to the
// nearest whole-sample row inside it; one that fits stays.
TEST(KeepPartitionInSubPicture, VerticalComponentsMoveInside) {
  Picture ref(64, 96);
  Analysed cur(64, 96);
  Mb mb(cur, ref, nullptr, 1, 2);  // macroblock rows 32..47
  MeSubPictureWindow w{1, 0, 4, 42, 0, 47, 0};
  mb.ctx.mbPredInfoPtr->interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
  struct Case {
    int16_t y, expect;
  } cases[] = {
      {0, 0},     // rows 32..47 fit
      {4, 0},     // rows 33..48 reach below 47: back to 32
      {-2, -4},      // fractional rows 31..46 pass the tight bottom 42: whole row 31
      {-40, -40},    // rows 22..37 fit
      {-150, -128},  // above the top: row 0
  };
  for (const Case &c : cases) {
    PackedMv mv[2] = {PackMv(12, c.y), PackMv(-3, c.y)};
    KeepPartitionInSubPicture(&w, &mb.ctx, 0, mv);
    EXPECT_EQ(PackedMvY(mv[0]), c.expect) << c.y;
    EXPECT_EQ(PackedMvY(mv[1]), c.expect) << c.y;
    EXPECT_EQ(PackedMvX(mv[0]), 12);
  }
  EXPECT_FALSE(VectorStaysInSubPicture(w, -6, 32, 16));  // fractional, 30 + 15 > 42
  EXPECT_TRUE(VectorStaysInSubPicture(w, -8, 32, 8));    // whole, rows 30..37
}

}  // namespace
