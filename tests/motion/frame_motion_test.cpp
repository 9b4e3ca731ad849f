// Frame motion analysis and its step search: against a brute-force step
// search with the same costs and order, batched against unbatched, on
// pictures moved by known vectors, and the list choice.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/thread_pool.h"
#include "codec/motion/frame_motion.h"
#include "tests/motion/support/search_model.h"

using searchtest::Analysed;
using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {

// The step search written out from its rules, with model SADs.
struct ModelStep {
  Picture &ref, &cur;
  int mbX, mbY;
  uint32_t lambda;
  int32_t R;  // quarter samples
  uint32_t Sad(PackedMv v) const { return searchtest::ModelBlockSad(ref, cur, 16 * mbX, 16 * mbY, 16, 16, v); }
  void Run(PackedMv start, uint16_t startSad, PackedMv *out, uint32_t *total, uint16_t *sad, uint16_t *mvCost) const {
    static const int kX[8] = {0, 0, 1, 1, 1, -1, -1, -1}, kY[8] = {-1, 1, 0, -1, 1, 0, -1, 1};
    int shift = startSad > 1200 ? 5 : 3;
    int cx = X(start) & ~3, cy = Y(start) & ~3;
    uint32_t bt = startSad;
    uint16_t bs = startSad, bm = 0;
    for (;;) {
      auto outside = [&] { return std::abs(cx) + (1 << shift) > R || std::abs(cy) + (1 << shift) > R; };
      while (shift > 2 && outside()) --shift;
      if (outside()) break;
      const int s = 1 << shift;
      int nx = cx, ny = cy;
      uint32_t nt = bt;
      uint16_t ns = bs, nm = bm;
      for (int k = 0; k < 8; ++k) {
        const PackedMv p = PackMv(static_cast<int16_t>(cx + kX[k] * s), static_cast<int16_t>(cy + kY[k] * s));
        const uint16_t m = static_cast<uint16_t>(searchtest::ModelMvCost(lambda, p, start, 1));
        const uint16_t d = static_cast<uint16_t>(Sad(p));
        if (static_cast<uint32_t>(d) + m < nt) nx = X(p), ny = Y(p), nt = d + m, ns = d, nm = m;
      }
      if (nx == cx && ny == cy) {
        if (shift == 2) break;
        --shift;
      } else {
        cx = nx, cy = ny, bt = nt, bs = ns, bm = nm;
      }
    }
    *out = PackMv(static_cast<int16_t>(cx), static_cast<int16_t>(cy));
    *total = bt, *sad = bs, *mvCost = bm;
  }
};

void PrepareContext(MbAnalysisContext *c, Picture &cur, int mbX, int mbY, uint32_t range, uint32_t lambda) {
  std::memset(static_cast<void *>(c), 0, sizeof(*c));
  c->searchRange = range;
  c->searchRangeQpel = 4 * range;
  c->lambdaInt = lambda;
  c->sadLimit = 0xFFFF;
  c->LoadSource(cur.frame(), static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY),
                static_cast<uint32_t>(mbY * (cur.Width() / 16) + mbX));
}

TEST(LogStepSearch16x16, EqualsTheModelAndTheBatchedForm) {
  twin::Rng rng(31);
  Picture ref(80, 64), cur(80, 64);
  for (int round = 0; round < 40; ++round) {
    if (round % 4 == 0) {
      ref.FillRandom(rng), cur.FillRandom(rng);
    } else {
      ref.FillTextured(rng);
      cur.FillMoved(ref, PackMv(static_cast<int16_t>(4 * rng.Range(-12, 12)), static_cast<int16_t>(4 * rng.Range(-12, 12))));
    }
    static const int kMbs[4][2] = {{0, 0}, {4, 0}, {0, 3}, {4, 3}};
    const int mbX = round < 8 ? kMbs[round & 3][0] : rng.Range(0, 4);
    const int mbY = round < 8 ? kMbs[round & 3][1] : rng.Range(0, 3);
    const uint32_t range = round % 5 == 1 ? 4 : 16 + 8 * (round % 3);
    const uint32_t lambda = round & 1 ? 0 : static_cast<uint32_t>(rng.Range(1, 30) << 16);
    const PackedMv start = PackMv(static_cast<int16_t>(rng.Range(-40, 40)), static_cast<int16_t>(rng.Range(-40, 40)));
    // Start SADs on both sides of the step choice.
    const uint16_t startSad = static_cast<uint16_t>(round % 3 == 0 ? 1200 + (round & 1) : rng.Range(0, 20000));
    ModelStep model{ref, cur, mbX, mbY, lambda, static_cast<int32_t>(4 * range)};
    PackedMv want;
    uint32_t wantTotal;
    uint16_t wantSad, wantMv;
    model.Run(start, startSad, &want, &wantTotal, &wantSad, &wantMv);
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope simd(level);
      for (int batched = 0; batched < 2; ++batched) {
        MbAnalysisContext c;
        PrepareContext(&c, cur, mbX, mbY, range, lambda);
        PackedMv mv;
        uint32_t cost[2];
        (batched ? LogStepSearch16x16Batched : LogStepSearch16x16)(&c, ref.frame(), start, startSad, &mv, cost);
        ASSERT_EQ(mv, want) << "round " << round << " level " << level << " batched " << batched;
        ASSERT_EQ(cost[0], wantTotal) << round;
        ASSERT_EQ(cost[1], static_cast<uint32_t>(wantSad) | static_cast<uint32_t>(wantMv) << 16) << round;
      }
    }
  }
}

TEST(LogStepSearch16x16, EdgeCasesOfStartAndRange) {
  twin::Rng rng(32);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  cur.FillMoved(ref, PackMv(8, 4));
  struct Case {
    PackedMv start;
    uint16_t startSad;
    uint32_t range;
    int firstShift;  // the step the search starts with after the range check
  } cases[] = {
      {PackMv(0, 0), 1200, 16, 3},
      {PackMv(0, 0), 1201, 16, 5},
      // 60 + 8 > 64 and 60 + 32 > 64: down to the one-sample step.
      {PackMv(60, 0), 5000, 16, 2},
  };
  for (const Case &k : cases) {
    MbAnalysisContext c;
    PrepareContext(&c, cur, 1, 1, k.range, 0);
    c.InitStepSearch(k.start, k.startSad);
    EXPECT_EQ(c.stepShift, k.startSad > 1200 ? 5u : 3u);
    PackedMv mv;
    uint32_t cost[2];
    LogStepSearch16x16(&c, ref.frame(), k.start, k.startSad, &mv, cost);
    ModelStep model{ref, cur, 1, 1, 0, static_cast<int32_t>(4 * k.range)};
    PackedMv want;
    uint32_t t;
    uint16_t s, m;
    model.Run(k.start, k.startSad, &want, &t, &s, &m);
    EXPECT_EQ(mv, want);
    EXPECT_EQ(cost[0], t);
    EXPECT_EQ(cost[1] >> 16, 0u);  // lambda 0: no motion cost
  }
  // A start at the range limit stays where it is, with its own SAD and no
  // motion cost; its fraction is cleared.
  MbAnalysisContext c;
  PrepareContext(&c, cur, 1, 1, 16, 3 << 16);
  PackedMv mv;
  uint32_t cost[2];
  LogStepSearch16x16(&c, ref.frame(), PackMv(63, -2), 777, &mv, cost);
  EXPECT_EQ(mv, PackMv(60, -4));
  EXPECT_EQ(cost[0], 777u);
  EXPECT_EQ(cost[1], 777u);
}

TEST(ChooseMbPredMode, TableOfListChoices) {
  struct Case {
    uint32_t t0, t1, tb;
    uint16_t s0, s1, sb;
    uint8_t mode;
  } cases[] = {
      // Within twice of each other, bi within twice of both: bi even when dearer.
      {100, 150, 190, 100, 150, 190, 6},
      // Bi beyond twice a list: list 1 whenever it qualifies.
      {100, 150, 201, 100, 150, 201, 5},
      {100, 201, 300, 100, 201, 300, 4},
      {201, 100, 300, 201, 100, 300, 5},
      // A single list: the other's all-ones total doubles to 0xFFFFFFFE.
      {500, 0xFFFFFFFFu, 0xFFFFFFFFu, 500, 0xFFFF, 0xFFFF, 4},
      {0xFFFFFFFFu, 500, 0xFFFFFFFFu, 0xFFFF, 500, 0xFFFF, 5},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0xFFFF, 0},
  };
  for (const Case &k : cases) {
    MbMotionCost cost[3] = {{k.t0, k.s0, 0}, {k.t1, k.s1, 0}, {k.tb, k.sb, 0}};
    EXPECT_EQ(ChooseMbPredMode(cost, 0xFFFF), k.mode) << k.t0 << " " << k.t1 << " " << k.tb;
  }
}


bool SameRecord(const MbMotionInfo &a, const MbMotionInfo &b) {
  bool same = a.refIdxL0 == b.refIdxL0 && a.refIdxL1 == b.refIdxL1 && a.mvL0 == b.mvL0 && a.mvL1 == b.mvL1 &&
              a.predMode == b.predMode;
  for (int i = 0; i < 3; ++i)
    same = same && a.cost[i].total == b.cost[i].total && a.cost[i].sad == b.cost[i].sad &&
           a.cost[i].mvCost == b.cost[i].mvCost;
  return same;
}

TEST(AnalyseFrameMotion, MovedPictureGivesItsVectorAndNoCost) {
  twin::Rng rng(33);
  const PackedMv moves[] = {PackMv(12, -8), PackMv(-20, 4), PackMv(0, 16)};
  for (PackedMv move : moves) {
    // Smooth content: the eight-sample first steps follow its slopes.
    Picture ref(96, 80);
    ref.FillSmooth(rng, 3);
    Analysed cur(96, 80);
    cur.FillMoved(ref, move);
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope simd(level);
      AnalyseFrameMotion(nullptr, 16, ref.frame(), nullptr, 0, cur.frame(), &cur.fmi());
      const FrameMotionInfo &f = cur.fmi();
      for (uint32_t y = 1; y + 1 < f.heightInMbs; ++y)
        for (uint32_t x = 1; x + 1 < f.widthInMbs; ++x) {
          const MbMotionInfo &m = f.mbMotion[y * f.widthInMbs + x];
          ASSERT_EQ(m.mvL0, move) << x << "," << y;
          ASSERT_EQ(m.cost[0].sad, 0);
          ASSERT_EQ(m.predMode, 4);
          // Only list 0: the list-1 fields keep their initial values.
          ASSERT_EQ(m.refIdxL1, kMotionRefIdxUnused);
          ASSERT_EQ(m.mvL1, kMotionNoMv);
          ASSERT_EQ(m.cost[1].total, 0xFFFFFFFFu);
        }
    }
  }
}

TEST(AnalyseFrameMotion, WithoutReferencesNothingIsTouched) {
  Analysed cur(48, 48);
  cur.fmi().mbMotion[0].predMode = 77;
  cur.fmi().costAverage = 1234;
  AnalyseFrameMotion(nullptr, 16, nullptr, nullptr, 0, cur.frame(), &cur.fmi());
  EXPECT_EQ(cur.fmi().mbMotion[0].predMode, 77);
  EXPECT_EQ(cur.fmi().costAverage, 1234);
}

TEST(EvaluateMbMotionPredictors, ColocatedCandidatesHalveTheListZeroVector) {
  twin::Rng rng(34);
  Picture cur(64, 64);
  cur.FillTextured(rng);
  // cur = refL0 at (-12, 4) = refL1 at (8, -8), both integer vectors.
  Picture refL0(64, 64);
  refL0.FillMoved(cur, PackMv(12, -4));
  Analysed refL1(64, 64);
  refL1.FillMoved(cur, PackMv(-8, 8));
  const uint32_t mbAddr = 1 * 4 + 1;
  for (MbMotionInfo *m = refL1.fmi().mbMotion; m != refL1.fmi().mbMotion + refL1.fmi().numMbs; ++m)
    ResetMbMotionInfo(m);
  refL1.fmi().mbMotion[mbAddr].refIdxL0 = 0;
  refL1.fmi().mbMotion[mbAddr].mvL0 = PackMv(-20, 12);  // halves to (-10, 6), cleared to (-12, 4)
  MbAnalysisContext c;
  PrepareContext(&c, cur, 1, 1, 16, 0);
  c.refL0 = refL0.frame();
  c.refL1 = refL1.frame();
  MbMotionInfo candidate;
  EvaluateMbMotionPredictors(&c, &candidate);
  EXPECT_EQ(candidate.mvL0, PackMv(-12, 4));
  EXPECT_EQ(candidate.mvL1, PackMv(8, -8));
  EXPECT_EQ(candidate.cost[0].sad, 0);
  EXPECT_EQ(candidate.cost[1].sad, 0);
  EXPECT_EQ(candidate.predMode, 6);
}

TEST(AnalyseMotionMbRangeSubsampled, EveryOtherMacroblockEqualsAtBothLevels) {
  twin::Rng rng(35);
  Picture ref(128, 96);
  ref.FillSmooth(rng, 3);
  Analysed a(128, 96), b(128, 96);
  a.FillMoved(ref, PackMv(-8, 12));
  b.FillMoved(ref, PackMv(-8, 12));
  for (uint8_t everyMb = 0; everyMb < 2; ++everyMb) {
    for (MbMotionInfo *m = a.fmi().mbMotion; m != a.fmi().mbMotion + a.fmi().numMbs; ++m) m->predMode = 99;
    for (MbMotionInfo *m = b.fmi().mbMotion; m != b.fmi().mbMotion + b.fmi().numMbs; ++m) m->predMode = 99;
    {
      twin::SimdLevelScope simd(1);
      AnalyseMotionMbRangeSubsampled(16, ref.frame(), nullptr, 0, a.fmi().numMbs, 0, everyMb, a.frame(), &a.fmi());
    }
    {
      twin::SimdLevelScope simd(0);
      AnalyseMotionMbRangeSubsampled(16, ref.frame(), nullptr, 0, b.fmi().numMbs, 0, everyMb, b.frame(), &b.fmi());
    }
    const uint32_t s = everyMb ? 1 : 2;
    for (uint32_t n = 0; n < a.fmi().numMbs; ++n) {
      const uint32_t x = n % a.fmi().widthInMbs, y = n / a.fmi().widthInMbs;
      ASSERT_TRUE(SameRecord(a.fmi().mbMotion[n], b.fmi().mbMotion[n])) << n;
      if (x % s || y % s) {
        ASSERT_EQ(a.fmi().mbMotion[n].predMode, 99) << n;  // not analysed: kept
      } else if (x > 0 && y > 0 && x + 1 < a.fmi().widthInMbs && y + 1 < a.fmi().heightInMbs) {
        ASSERT_EQ(a.fmi().mbMotion[n].mvL0, PackMv(-8, 12)) << n;
      }
    }
  }
}

TEST(AnalyseFrameMotion, OneMacroblockPictureWithTheWholeRange) {
  // The largest range on a picture of one macroblock: the steps reach far
  // outside it and are predicted from the clamped picture.
  twin::Rng rng(36);
  Picture ref(16, 16);
  ref.FillRandom(rng);
  Analysed cur(16, 16);
  cur.FillRandom(rng);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    AnalyseFrameMotion(nullptr, 2047, ref.frame(), ref.frame(), 7 << 16, cur.frame(), &cur.fmi());
    const MbMotionInfo &m = cur.fmi().mbMotion[0];
    EXPECT_LE(std::abs(X(m.mvL0)), 4 * 2047);
    EXPECT_LE(std::abs(Y(m.mvL0)), 4 * 2047);
    for (int batched = 0; batched < 2; ++batched) {
      MbAnalysisContext c;
      PrepareContext(&c, cur, 0, 0, 2047, 0);
      PackedMv mv;
      uint32_t cost[2];
      (batched ? LogStepSearch16x16Batched : LogStepSearch16x16)(&c, ref.frame(), PackMv(-8000, 8000), 0xFFFF, &mv, cost);
      EXPECT_LE(std::abs(X(mv)), 4 * 2047);
    }
  }
}

}  // namespace
