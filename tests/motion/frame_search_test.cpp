// Frame-level search of the fast inter decision: the evaluation record's
// costs, the square-step search against a model walk with the same costs,
// order and limits, the co-located candidates, the further references at
// zero motion, and whole pictures moved by known vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/thread_pool.h"
#include "codec/motion/frame_search.h"
#include "tests/motion/support/search_model.h"

using searchtest::Picture;
using searchtest::Searched;
using searchtest::X;
using searchtest::Y;

namespace {


// The arrays l0 and l1 are members so that the one-entry lists handed to SetRefList live as long
// as the record that is built on them.
struct Eval {
  MbMotionEvalRecord r{};
  Frame *l0[1], *l1[1];
  FrameSearchParams p{};
  Eval(Picture &cur, Frame *ref0, Frame *ref1, int mbx, int mby, int32_t range, uint32_t lambda) {
    l0[0] = ref0, l1[0] = ref1;
    // The address counts macroblocks row by row: in a picture 64 samples wide, (1, 1) gives 1 * 4
    // + 1 = 5.
    r.SetPosition(mbx, mby, mby * (cur.Width() / 16) + mbx);
    r.SetSource(&cur.Luma(16 * mbx, 16 * mby), cur.RowBytes(), cur.frame());
    // A null reference becomes an empty list: a null array with both counts 0.
    r.SetRefList(0, ref0 ? l0 : nullptr, ref0 ? 1 : 0, ref0 ? 1 : 0);
    r.SetRefList(1, ref1 ? l1 : nullptr, ref1 ? 1 : 0, ref1 ? 1 : 0);
    p.Reset();
    p.searchRange = range;
    p.lambda = lambda;
    p.hasL0 = ref0 != nullptr, p.hasL1 = ref1 != nullptr, p.hasBoth = p.hasL0 && p.hasL1;
  }
};

TEST(PredictPartitionAndSad, BiPredictionRoundsUp) {
  Picture ref0(32, 32), ref1(32, 32), cur(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ref0.Luma(x, y) = 10, ref1.Luma(x, y) = 11, cur.Luma(x, y) = 11;
  ref0.Touched(), ref1.Touched();
  Eval e(cur, ref0.frame(), ref1.frame(), 1, 1, 16, 0);
  PartitionCandidate c{};
  c.size = 0x0808;
  c.x = c.y = 8;  // a partition at (8, 8) against the source at (8, 8)
  c.refIdxL0 = 0, c.refIdxL1 = 0;
  uint32_t cost;
  EvaluatePartitionCandidate(&e.p, &e.r, &c, &cost);
  EXPECT_EQ(cost, 0u);  // (10 + 11 + 1) >> 1 = 11
  // With list 0 alone each of the 64 samples is off by 11 - 10 = 1, and lambda 0 adds nothing for
  // the vector.
  c.refIdxL1 = kMotionRefIdxUnused;
  EvaluatePartitionCandidate(&e.p, &e.r, &c, &cost);
  EXPECT_EQ(cost, 64u);
  c.refIdxL0 = kMotionRefIdxUnused, c.refIdxL1 = 0;
  EvaluatePartitionCandidate(&e.p, &e.r, &c, &cost);
  EXPECT_EQ(cost, 0u);
}

// The walk written out without the skip bookkeeping: a point already
// measured cannot win again, since only a strictly lower cost replaces the
// best; the visit count includes every point, measured or not.
struct ModelWalk {
  Picture &ref, &cur;
  int mbx, mby;
  int32_t range;
  uint32_t lambda;
  uint32_t Sad(int x, int y) const {
    return searchtest::ModelBlockSad(ref, cur, 16 * mbx, 16 * mby, 16, 16, PackMv(static_cast<int16_t>(4 * x),
                                                                                   static_cast<int16_t>(4 * y)));
  }
  // Besides the range, the block may lie at most just outside the picture. In an 80-sample-wide
  // picture with mbx 4, x may reach 16, since 64 + 16 = 80.
  bool Inside(int x, int y) const {
    return std::abs(x) <= range && std::abs(y) <= range && 16 * mbx + x >= -16 && 16 * mbx + x <= ref.Width() &&
           16 * mby + y >= -16 && 16 * mby + y <= ref.Height();
  }
  // The seed is measured at its quarter-sample vector and starts at its
  // integer part.
  void Run(PackedMv seed, int *bx, int *by, uint32_t *cost, uint32_t *sad) const {
    uint32_t best = Sad(0, 0);
    int x = 0, y = 0;
    const int seedX = X(seed) >> 2, seedY = Y(seed) >> 2;
    // A seed whose integer part is zero is not measured, even when it has a fraction; the zero
    // vector already stands for it.
    if ((seedX || seedY) && Inside(seedX, seedY)) {
      // The fractional seed's SAD is kept although the walk starts at the integer point, which is
      // not measured itself. If no neighbour costs less, the result pairs the integer vector with
      // the fractional SAD.
      const uint32_t s = searchtest::ModelBlockSad(ref, cur, 16 * mbx, 16 * mby, 16, 16, seed);
      if (s < best) best = s, x = seedX, y = seedY;
    }
    *bx = x, *by = y, *cost = best, *sad = best;
    if (best == 0) return;
    // Step 8 needs both a range of at least 8 and a poor start; otherwise the walk begins at 2.
    // The start counts as the first visit.
    int step = range >= 8 && best > 1200 ? 8 : 2, visits = 1;
    // The vector cost is taken against the starting point for the whole walk, while the centre
    // (cx, cy) moves with the best.
    const int px = x, py = y;
    int cx = x, cy = y;
    for (;;) {
      for (int k = 0; k < 9; ++k) {
        // The square is visited row by row from (-step, -step); k = 4 is the centre and is passed
        // over.
        const int qx = cx + step * (k % 3 - 1), qy = cy + step * (k / 3 - 1);
        if (k != 4 && Inside(qx, qy)) {
          const uint32_t s = Sad(qx, qy);
          const uint32_t c = s + searchtest::ModelMvCost(lambda, PackMv(static_cast<int16_t>(4 * qx), static_cast<int16_t>(4 * qy)),
                                                         PackMv(static_cast<int16_t>(4 * px), static_cast<int16_t>(4 * py)), 1);
          // The best changes at once, but the centre moves only after the whole square, so later
          // points of this square do not shift.
          if (c < *cost) *cost = c, *sad = s, *bx = qx, *by = qy;
          if (c == 0) return;
        }
        // Each square adds nine visits, counting the centre and points outside the limits. After
        // fourteen squares the count is 1 + 14 * 9 = 127, so the walk ends after the first point
        // of the fifteenth.
        if (visits == 127) return;
        if (k != 8) ++visits;
      }
      // The square at step 1 is the last one, even when it found a better point.
      if (step == 1) return;
      // The step halves only when the centre stayed best; after a move the same step is tried
      // again around the new centre.
      if (*bx == cx && *by == cy) step /= 2;
      cx = *bx, cy = *by;
      ++visits;
    }
  }
};

TEST(SquareStepSearch16x16, EqualsTheModelWalk) {
  twin::Rng rng(71);
  Picture ref(80, 64), cur(80, 64);
  for (int round = 0; round < 30; ++round) {
    if (round % 3 == 0) {
      ref.FillRandom(rng), cur.FillRandom(rng);
    } else {
      ref.FillSmooth(rng, 2);
      cur.FillMoved(ref, PackMv(static_cast<int16_t>(4 * rng.Range(-14, 14)), static_cast<int16_t>(4 * rng.Range(-14, 14))));
    }
    // The picture has 5x4 macroblocks, and the first eight rounds visit its four corners twice,
    // where the position limits cut the search.
    static const int kMbs[4][2] = {{0, 0}, {4, 0}, {0, 3}, {4, 3}};
    const int mbx = round < 8 ? kMbs[round & 3][0] : rng.Range(0, 4);
    const int mby = round < 8 ? kMbs[round & 3][1] : rng.Range(0, 3);
    // Ranges 7 and 8 lie on either side of the condition for step 8. With seeds of up to 10
    // samples they also leave some seeds out of range.
    const int32_t range = round % 5 == 0 ? 7 : (round % 5 == 1 ? 8 : 24);
    const uint32_t lambda = round & 1 ? 0 : static_cast<uint32_t>(rng.Range(1, 20) << 16);
    Eval e(cur, ref.frame(), nullptr, mbx, mby, range, lambda);
    MbMotionCandidates seed;
    ResetRecord(&seed);
    seed.numPartitions = 1;
    const int sx = rng.Range(-10, 10), sy = rng.Range(-10, 10);
    seed.partitions[0].refIdxL0 = 0;
    // The fraction of 0 to 3 quarter samples is dropped again by the shift: 4 * -3 + 1 = -11, and
    // -11 >> 2 = -3.
    seed.partitions[0].mvL0 = PackMv(static_cast<int16_t>(4 * sx + (round & 3)), static_cast<int16_t>(4 * sy));
    MbMotionCandidates result;
    SquareStepSearch16x16(&e.p, &e.r, &seed, 0, &result);
    int bx, by;
    uint32_t cost, sad;
    ModelWalk{ref, cur, mbx, mby, range, lambda}.Run(seed.partitions[0].mvL0, &bx, &by, &cost, &sad);
    ASSERT_EQ(result.partitions[0].mvL0, PackMv(static_cast<int16_t>(4 * bx), static_cast<int16_t>(4 * by)))
        << "round " << round;
    ASSERT_EQ(result.cost, cost) << round;
    ASSERT_EQ(result.sad, sad) << round;
    ASSERT_EQ(result.partitions[0].refIdxL1, kMotionRefIdxUnused);
  }
}

TEST(EvaluateMb16x16Candidates, ColocatedCandidatesOfTheListOneReference) {
  twin::Rng rng(72);
  Searched colPic(64, 64);
  Searched cur(64, 64);
  cur.FillSmooth(rng, 2);
  // cur = ref0 at (-4, 0) and = ref1 at (0, -4).
  Picture ref0(64, 64);
  ref0.FillMoved(cur, PackMv(4, 0));
  Picture &ref1Pixels = colPic;
  ref1Pixels.FillMoved(cur, PackMv(0, 4));
  colPic.set().analysed = 1;
  // Record 5 is macroblock (1, 1) of a picture four macroblocks wide, the same position that is
  // evaluated below.
  MbMotionCandidates &col = colPic.set().records[5];
  ResetRecord(&col);
  col.cost = 10;
  col.numPartitions = 1;
  col.partitions[0].mvL0 = PackMv(-6, 5);  // halves to (-3, 2): forward (-4, 0), backward (0, -4)
  Eval e(cur, ref0.frame(), colPic.frame(), 1, 1, 16, 0);
  MbMotionCandidates c0, c1;
  EvaluateMb16x16Candidates(&c1, &e.p, &e.r, &c0, 0, 16);
  EXPECT_EQ(c0.partitions[0].mvL0, PackMv(-4, 0));
  EXPECT_EQ(c1.partitions[0].mvL1, PackMv(0, -4));
  // Both vectors undo the moves exactly and lambda is 0, so no distortion or vector bits remain.
  EXPECT_EQ(c0.cost, 0u);
  EXPECT_EQ(c1.cost, 0u);
}

TEST(RunFrameMotionSearch, MovedPictureAndFurtherReferencesAtZeroMotion) {
  twin::Rng rng(73);
  Picture ref0(96, 64);
  ref0.FillSmooth(rng, 3);
  Searched cur(96, 64);
  cur.FillMoved(ref0, PackMv(8, -12));
  {
    Frame *list0[1] = {ref0.frame()};
    FrameSearchRefLists lists{{list0, nullptr}, {1, 0}};
    RunFrameMotionSearch(nullptr, 0, 32, 4.0, ref0.frame(), nullptr, cur.frame(), &lists);
    const FrameMbMotionCandidates &s = cur.set();
    EXPECT_EQ(s.analysed, 1u);
    EXPECT_EQ(s.maxRefIdxL0, 0u);
    // Only macroblocks away from the border are checked: columns 1 to 4 and rows 1 to 2 of 6x4.
    for (uint32_t y = 1; y + 1 < s.heightInMbs; ++y)
      for (uint32_t x = 1; x + 1 < s.widthInMbs; ++x) {
        const MbMotionCandidates &r = s.records[y * s.widthInMbs + x];
        ASSERT_EQ(r.partitions[0].mvL0, PackMv(8, -12)) << x << "," << y;
        ASSERT_EQ(r.sad, 0u);
        ASSERT_EQ(r.partitions[0].refIdxL1, kMotionRefIdxUnused);
      }
  }
  for (int simd : {0, 1}) {
    // A second reference equal to the picture wins at zero motion, priced
    // with either form of the 16x16 prediction.
    twin::SimdLevelScope scope(simd);
    Picture same(96, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) same.Luma(x, y) = cur.Luma(x, y);
    same.Touched();
    Frame *list0[2] = {ref0.frame(), same.frame()};
    FrameSearchRefLists lists{{list0, nullptr}, {2, 0}};
    RunFrameMotionSearch(nullptr, 0, 32, 4.0, ref0.frame(), nullptr, cur.frame(), &lists);
    EXPECT_EQ(cur.set().maxRefIdxL0, 1u) << "simd " << simd;
    // Record 7 is macroblock (1, 1), which reference 0 already predicts exactly at (8, -12). The
    // copy therefore cannot win by a lower SAD, only by its cheaper motion.
    const MbMotionCandidates &r = cur.set().records[7];
    EXPECT_EQ(r.partitions[0].refIdxL0, 1) << "simd " << simd;
    EXPECT_EQ(r.partitions[0].mvL0, 0u) << "simd " << simd;
  }
}

TEST(RunFrameMotionSearch, WithoutReferencesNothingChanges) {
  Searched cur(48, 48);
  cur.set().analysed = 0;
  // An arbitrary value that shows whether the call wrote to the record.
  cur.set().records[0].cost = 1234;
  RunFrameMotionSearch(nullptr, 0, 16, 1.0, nullptr, nullptr, cur.frame(), nullptr);
  EXPECT_EQ(cur.set().analysed, 0u);
  EXPECT_EQ(cur.set().records[0].cost, 1234u);
}

}  // namespace
