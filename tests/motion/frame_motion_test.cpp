// Frame motion analysis and its step search: against a brute-force step
// search with the same costs and order, batched against unbatched, on
// pictures moved by known vectors, and the list choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

namespace {

// A neighbour record that uses `list` with reference byte `ref` at v.
MbMotionInfo Neighbour(int list, PackedMv v, uint8_t ref = 0) {
  MbMotionInfo m;
  ResetMbMotionInfo(&m);
  (list ? m.refIdxL1 : m.refIdxL0) = ref;
  (list ? m.mvL1 : m.mvL0) = v;
  return m;
}

TEST(SearchMbMotionFrameLevel, TableOfListsAndSeeds) {
  // ref0 and ref1 hold the current picture at move0 and move1 (whole
  // samples); the macroblock (2, 2) is far enough inside for exact matches.
  struct Case {
    bool l0, l1;
    PackedMv move0, move1;
    uint32_t range;
    int seedRef;  // -1: no neighbour; else the list-0 reference byte of a left neighbour at move0
    uint8_t mode;
    bool exact;  // the vectors found are the moves, with SAD 0
  } cases[] = {
      {true, false, PackMv(12, -8), 0, 16, -1, 4, true},
      {false, true, 0, PackMv(-8, 4), 16, -1, 5, true},
      {true, true, PackMv(12, -8), PackMv(-8, 4), 16, -1, 6, true},
      // A range of two samples: the step search alone cannot reach the move,
      // the neighbour's vector seeds it there.
      {true, false, PackMv(40, -24), 0, 2, 0, 4, true},
      // Only reference 0 of the list is a candidate.
      {true, false, PackMv(40, -24), 0, 2, 1, 4, false},
  };
  twin::Rng rng(37);
  for (const Case &k : cases) {
    Picture cur(96, 80), ref0(96, 80), ref1(96, 80);
    cur.FillSmooth(rng, 3);
    // cur(p) = ref(p + move) for ref(q) = cur(q - move).
    ref0.FillMoved(cur, PackMv(static_cast<int16_t>(-X(k.move0)), static_cast<int16_t>(-Y(k.move0))));
    ref1.FillMoved(cur, PackMv(static_cast<int16_t>(-X(k.move1)), static_cast<int16_t>(-Y(k.move1))));
    MbMotionInfo seed = Neighbour(0, k.move0, static_cast<uint8_t>(k.seedRef < 0 ? 0 : k.seedRef));
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope simd(level);
      MbAnalysisContext c;
      PrepareContext(&c, cur, 2, 2, k.range, 0);
      c.refL0 = k.l0 ? ref0.frame() : nullptr;
      c.refL1 = k.l1 ? ref1.frame() : nullptr;
      if (k.seedRef >= 0) c.neighbours[0] = &seed;
      MbMotionInfo out;
      std::memset(static_cast<void *>(&out), 0x5A, sizeof(out));
      SearchMbMotionFrameLevel(&c, &out);
      // The two stages one after the other.
      MbMotionInfo candidate, staged;
      EvaluateMbMotionPredictors(&c, &candidate);
      RefineMbMotion(&c, &candidate, &staged);
      ASSERT_TRUE(SameRecord(out, staged)) << X(k.move0) << " level " << level;
      EXPECT_EQ(out.predMode, k.mode);
      EXPECT_EQ(out.refIdxL0, k.l0 ? 0 : kMotionRefIdxUnused);
      EXPECT_EQ(out.refIdxL1, k.l1 ? 0 : kMotionRefIdxUnused);
      if (!k.l0) { EXPECT_EQ(out.mvL0, kMotionNoMv); }
      if (!k.l1) { EXPECT_EQ(out.mvL1, kMotionNoMv); }
      if (!(k.l0 && k.l1)) { EXPECT_EQ(out.cost[2].total, 0xFFFFFFFFu); }
      if (k.exact) {
        if (k.l0) { EXPECT_EQ(out.mvL0, k.move0); }
        if (k.l1) { EXPECT_EQ(out.mvL1, k.move1); }
        if (k.l0) { EXPECT_EQ(out.cost[0].sad, 0); }
        if (k.l1) { EXPECT_EQ(out.cost[1].sad, 0); }
      } else {
        EXPECT_LE(std::abs(X(out.mvL0)), static_cast<int>(4 * k.range));
        EXPECT_LE(std::abs(Y(out.mvL0)), static_cast<int>(4 * k.range));
        EXPECT_GT(out.cost[0].sad, 0);
      }
    }
  }
}

TEST(MbAnalysisContext, SetNeighboursHandsTheFourToThePredictors) {
  twin::Rng rng(38);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  const PackedMv move = PackMv(8, -12);
  cur.FillMoved(ref, move);
  MbMotionInfo good0 = Neighbour(0, move), good1 = Neighbour(1, move), otherRef = Neighbour(0, move, 1),
               unused = Neighbour(0, move, kMotionRefIdxUnused);
  MbMotionInfo *const kNone = nullptr;
  struct Case {
    MbMotionInfo *set[4];  // left, top, top-right, top-left
    PackedMv want0, want1;
  } cases[] = {
      {{kNone, kNone, kNone, kNone}, 0, 0},
      {{kNone, kNone, kNone, &good0}, move, 0},
      {{kNone, &good0, kNone, kNone}, move, 0},
      {{&otherRef, &unused, &otherRef, &unused}, 0, 0},
      {{kNone, kNone, &good1, kNone}, 0, move},
      {{&good1, &otherRef, kNone, &good0}, move, move},
  };
  MbMotionInfo stale = Neighbour(0, PackMv(4, 4));
  for (const Case &k : cases) {
    MbAnalysisContext c;
    PrepareContext(&c, cur, 1, 1, 16, 0);
    c.refL0 = c.refL1 = ref.frame();
    MbMotionInfo *const before[4] = {&stale, &stale, &stale, &stale};
    c.SetNeighbours(before);
    c.SetNeighbours(k.set);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c.neighbours[i], k.set[i]) << i;
    MbMotionInfo candidate;
    EvaluateMbMotionPredictors(&c, &candidate);
    EXPECT_EQ(candidate.mvL0, k.want0);
    EXPECT_EQ(candidate.mvL1, k.want1);
    if (k.want0 == move) { EXPECT_EQ(candidate.cost[0].sad, 0); }
    if (k.want1 == move) { EXPECT_EQ(candidate.cost[1].sad, 0); }
  }
}

TEST(EvaluateMbMotionPredictorsSubsampled, KernelsInsideTheBorderClampedBeyond) {
  // Neighbour vectors (quarter samples, fractions cleared by the stage) of
  // macroblock (mbX, mbY) of a 64x64 picture; the luma border is 32 samples.
  const PackedMv kNo = kMotionNoMv;  // no neighbour in that slot
  const PackedMv M = PackMv(8, -4);  // the true motion
  struct Case {
    int mbX, mbY;
    PackedMv v[4];
    uint32_t candidates;  // distinct candidates, the zero vector included
  } cases[] = {
      {1, 1, {kNo, kNo, kNo, kNo}, 1},
      {1, 1, {M, kNo, kNo, kNo}, 2},
      {1, 1, {PackMv(-20, 12), M, kNo, kNo}, 3},
      {1, 1, {PackMv(-20, 12), PackMv(16, 16), M, kNo}, 4},
      {1, 1, {PackMv(-20, 12), PackMv(16, 16), PackMv(4, -40), M}, 5},
      {1, 1, {M, PackMv(-20, 12), kNo, kNo}, 3},
      {1, 1, {M, PackMv(-20, 12), PackMv(16, 16), kNo}, 4},
      {1, 1, {M, PackMv(-20, 12), PackMv(16, 16), PackMv(4, -40)}, 5},
      // No candidate is the motion: every SAD is above 0.
      {1, 1, {PackMv(8, 0), PackMv(0, -4), kNo, kNo}, 3},
      {1, 1, {PackMv(8, 0), PackMv(0, -4), PackMv(4, 4), kNo}, 4},
      {1, 1, {PackMv(8, 0), PackMv(0, -4), PackMv(16, 16), PackMv(4, -40)}, 5},
      {2, 1, {PackMv(-40, 0), PackMv(12, -8), PackMv(0, -4), PackMv(8, 0)}, 5},
      // Fractions cleared: (9, -2) is M, (3, 3) the zero vector.
      {1, 1, {PackMv(9, -2), M, 0, PackMv(3, 3)}, 2},
      // Blocks exactly on the border's edges.
      {0, 0, {PackMv(-128, -128), M, kNo, kNo}, 3},
      {3, 3, {PackMv(128, 128), PackMv(-128, 128), PackMv(128, -128), M}, 5},
      // One block a sample beyond the border, or far beyond it.
      {0, 0, {PackMv(0, -132), M, kNo, kNo}, 3},
      {0, 0, {PackMv(-132, 0), kNo, kNo, kNo}, 2},
      {3, 3, {M, PackMv(132, 0), kNo, kNo}, 3},
      {3, 3, {PackMv(4, 4), M, PackMv(-8, -8), PackMv(0, 132)}, 5},
      {1, 0, {PackMv(0, -4000), PackMv(-4000, 4000), M, kNo}, 4},
  };
  twin::Rng rng(39);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  cur.FillMoved(ref, M);
  for (const Case &k : cases) {
    MbMotionInfo records[4];
    MbMotionInfo *pointers[4] = {};
    std::vector<PackedMv> points{0};
    for (int i = 0; i < 4; ++i) {
      if (k.v[i] == kNo) continue;
      records[i] = Neighbour(0, k.v[i]);
      pointers[i] = &records[i];
      const PackedMv p = PackMv(static_cast<int16_t>(X(k.v[i]) & ~3), static_cast<int16_t>(Y(k.v[i]) & ~3));
      bool seen = false;
      for (PackedMv q : points) seen = seen || q == p;
      if (!seen) points.push_back(p);
    }
    ASSERT_EQ(points.size(), k.candidates);
    // The earliest candidate with the lowest SAD of the clamped reference.
    PackedMv want = 0;
    uint32_t wantSad = 0xFFFFFFFFu;
    for (PackedMv p : points) {
      const uint32_t sad = searchtest::ModelBlockSad(ref, cur, 16 * k.mbX, 16 * k.mbY, 16, 16, p);
      if (sad < wantSad) want = p, wantSad = sad;
    }
    for (int level = 1; level >= 0; --level) {
      twin::SimdLevelScope simd(level);
      MbAnalysisContext c;
      PrepareContext(&c, cur, k.mbX, k.mbY, 16, 0);
      c.refL0 = ref.frame();
      c.refL1 = nullptr;
      c.SetNeighbours(pointers);
      MbMotionInfo candidate;
      EvaluateMbMotionPredictorsSubsampled(&c, &candidate);
      ASSERT_EQ(candidate.mvL0, want) << k.mbX << "," << k.mbY << " " << k.candidates << " level " << level;
      EXPECT_EQ(candidate.cost[0].sad, wantSad);
      EXPECT_EQ(candidate.cost[0].total, wantSad);
      EXPECT_EQ(candidate.cost[0].mvCost, 0);
      EXPECT_EQ(candidate.refIdxL0, 0);
      EXPECT_EQ(candidate.refIdxL1, kMotionRefIdxUnused);
      EXPECT_EQ(candidate.predMode, 4);
    }
  }
}

}  // namespace
