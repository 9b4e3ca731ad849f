// Macroblock-level refinement of frame-search records against scalar models
// written here with the same costs, the same point order and the same tie
// rule: the sub-sample refinement on random pictures and at the picture's
// corners, the split-shape choice, the motion-vector bits and the residual
// measures of the skip decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "codec/motion/mb_refinement.h"
#include "tests/motion/support/search_model.h"

using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

PackedMv Mv(int x, int y) { return PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)); }

struct Eval {
  MbMotionEvalRecord r{};
  Frame *l0[1], *l1[1];
  FrameSearchParams p{};
  Eval(Picture &cur, Frame *ref0, Frame *ref1, int mbx, int mby) {
    l0[0] = ref0, l1[0] = ref1;
    r.SetPosition(mbx, mby, mby * (cur.Width() / 16) + mbx);
    r.SetSource(&cur.Luma(16 * mbx, 16 * mby), cur.RowBytes(), cur.frame());
    r.SetRefList(0, l0, 1, 1);
    r.SetRefList(1, l1, 1, 1);
    p.Reset();
  }
};

// The SAD of a partition predicted from one list or, with both, from the
// rounded mean of the two predictions.
uint32_t ModelSad(Picture &ref0, Picture &ref1, Picture &cur, int mbx, int mby, const PartitionCandidate &c) {
  const int px = 16 * mbx + int(c.x), py = 16 * mby + int(c.y), w = c.size & 0xFF, h = c.size >> 8;
  const bool l0 = c.refIdxL0 != kMotionRefIdxUnused, l1 = c.refIdxL1 != kMotionRefIdxUnused;
  if (l0 != l1) return searchtest::ModelBlockSad(l0 ? ref0 : ref1, cur, px, py, w, h, l0 ? c.mvL0 : c.mvL1);
  const intertest::RefView a = intertest::FrameView(&ref0.t.frame->pixels);
  const intertest::RefView b = intertest::FrameView(&ref1.t.frame->pixels);
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int pa = intertest::ModelLumaSample(a, px + x + (X(c.mvL0) >> 2), py + y + (Y(c.mvL0) >> 2),
                                                X(c.mvL0) & 3, Y(c.mvL0) & 3);
      const int pb = intertest::ModelLumaSample(b, px + x + (X(c.mvL1) >> 2), py + y + (Y(c.mvL1) >> 2),
                                                X(c.mvL1) & 3, Y(c.mvL1) & 3);
      sum += uint32_t(std::abs(cur.Luma(px + x, py + y) - ((pa + pb + 1) >> 1)));
    }
  return sum;
}

// The refinement written out: per used list, the nine points of the square
// (centre first, then (0,-1), (0,1), the corners and sides in the
// pattern's order) at distance 2 and then 1; a strictly lower cost wins.
uint32_t ModelRefine(Picture &ref0, Picture &ref1, Picture &cur, int mbx, int mby, PartitionCandidate *c) {
  static const int kx[9] = {0, 0, 0, -1, 1, -1, 1, -1, 1}, ky[9] = {0, -1, 1, -1, -1, 0, 0, 1, 1};
  uint32_t listCost[2] = {kNone, kNone};
  int used = 0;
  for (int list = 0; list < 2; ++list) {
    if ((list ? c->refIdxL1 : c->refIdxL0) == kMotionRefIdxUnused) continue;
    ++used;
    for (int step : {2, 1}) {
      PartitionCandidate probe = *c;
      (list ? probe.refIdxL0 : probe.refIdxL1) = kMotionRefIdxUnused;
      const PackedMv centre = list ? c->mvL1 : c->mvL0;
      PackedMv best = centre;
      uint32_t bestCost = kNone;
      for (int k = 0; k < 9; ++k) {
        const PackedMv v = Mv(X(centre) + step * kx[k], Y(centre) + step * ky[k]);
        (list ? probe.mvL1 : probe.mvL0) = v;
        const uint32_t s = ModelSad(ref0, ref1, cur, mbx, mby, probe);
        if (s < bestCost) bestCost = s, best = v;
      }
      (list ? c->mvL1 : c->mvL0) = best;
      listCost[list] = bestCost;
    }
  }
  if (used == 2) return uint32_t((uint64_t(listCost[0]) + listCost[1]) / 2);
  return listCost[0] != kNone ? listCost[0] : listCost[1];
}

PartitionCandidate Partition(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int lists, PackedMv v0, PackedMv v1) {
  PartitionCandidate c{};
  c.cost = kNone;
  c.x = x, c.y = y, c.size = uint16_t(w | h << 8);
  c.refIdxL0 = (lists & 1) ? 0 : kMotionRefIdxUnused;
  c.refIdxL1 = (lists & 2) ? 0 : kMotionRefIdxUnused;
  c.mvL0 = (lists & 1) ? v0 : 0;
  c.mvL1 = (lists & 2) ? v1 : 0;
  return c;
}

// Records of 16x16, 16x8, 8x16 and 8x8 partitions with list 0, list 1 and
// both, from random starting vectors, on random pictures and at the four
// corners of the picture (the vectors pointing out of it).
TEST(RefineRecordSubPel, EqualsTheModelOnRandomPicturesAndAtTheCorners) {
  twin::Rng rng(124);
  Picture ref0(64, 48), ref1(64, 48), cur(64, 48);
  struct Layout {
    uint32_t n, x[4], y[4], w, h;
  };
  const Layout layouts[] = {{1, {0}, {0}, 16, 16},
                            {2, {0, 0}, {0, 8}, 16, 8},
                            {2, {0, 8}, {0, 0}, 8, 16},
                            {4, {0, 8, 0, 8}, {0, 0, 8, 8}, 8, 8}};
  const int corners[4][2] = {{0, 0}, {3, 0}, {0, 2}, {3, 2}};
  for (int round = 0; round < 24; ++round) {
    ref0.FillRandom(rng), ref1.FillRandom(rng), cur.FillRandom(rng);
    const int mbx = round < 8 ? corners[round % 4][0] : int(rng.Next() % 4);
    const int mby = round < 8 ? corners[round % 4][1] : int(rng.Next() % 3);
    const Layout &L = layouts[round % 4];
    MbMotionCandidates rec{};
    MbMotionCandidates model{};
    rec.numPartitions = L.n;
    for (uint32_t i = 0; i < L.n; ++i) {
      const int lists = 1 + int(rng.Next() % 3);
      const int reach = round < 8 ? 80 : 24;
      auto random = [&]() { return int(rng.Next() % (2 * reach + 1)) - reach; };
      const int sx = round < 8 && corners[round % 4][0] == 0 ? -1 : 1;
      const PackedMv v0 = Mv(round < 8 ? sx * 70 : random(), random());
      const PackedMv v1 = Mv(random(), round < 8 ? -60 : random());
      rec.partitions[i] = Partition(L.x[i], L.y[i], L.w, L.h, lists, v0, v1);
    }
    model = rec;
    Eval e(cur, ref0.frame(), ref1.frame(), mbx, mby);
    const uint32_t total = RefineRecordSubPel(&e.p, &e.r, &rec);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < L.n; ++i) {
      const uint32_t c = ModelRefine(ref0, ref1, cur, mbx, mby, &model.partitions[i]);
      sum += c;
      EXPECT_EQ(rec.partitions[i].cost, c) << "round " << round << " partition " << i;
      EXPECT_EQ(rec.partitions[i].mvL0, model.partitions[i].mvL0) << "round " << round << " partition " << i;
      EXPECT_EQ(rec.partitions[i].mvL1, model.partitions[i].mvL1) << "round " << round << " partition " << i;
    }
    EXPECT_EQ(total, uint32_t(sum)) << "round " << round;
    EXPECT_EQ(rec.cost, total);
  }
}

// A current picture that is the reference moved by a quarter-sample
// vector: from a start within one sample the refinement lands on it at
// cost 0.
TEST(RefineRecordSubPel, FindsAKnownQuarterSampleVector) {
  twin::Rng rng(7);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  const PackedMv truth = Mv(5, -3);
  const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      cur.Luma(x, y) =
          uint8_t(intertest::ModelLumaSample(v, x + (X(truth) >> 2), y + (Y(truth) >> 2), X(truth) & 3, Y(truth) & 3));
  cur.Touched();
  Eval e(cur, ref.frame(), ref.frame(), 1, 1);
  MbMotionCandidates rec{};
  rec.numPartitions = 1;
  rec.partitions[0] = Partition(0, 0, 16, 16, 1, Mv(4, -4), 0);
  EXPECT_EQ(RefineRecordSubPel(&e.p, &e.r, &rec), 0u);
  EXPECT_EQ(rec.partitions[0].mvL0, truth);
}

TEST(ChooseSplitShape, FactorsAndTies) {
  struct Case {
    uint32_t c16x16, c16x8, c8x16, c8x8, shape;
  };
  const Case cases[] = {
      {1000, 500, 500, 900, 1},   // 8x16 only when strictly cheaper
      {1000, 600, 500, 900, 2},   // 8x16 cheaper
      {549, 500, 600, 900, 0},    // 549 < 11 * 500 / 10
      {550, 500, 600, 900, 1},    // 550 is not below 550
      {549, 500, 600, 384, 3},    // 13 * 384 / 10 = 499 < the chosen 16x16's 549
      {549, 500, 600, 423, 0},    // 13 * 423 / 10 truncates to 549: not below
      {549, 500, 600, 422, 3},
      {kNone, kNone, kNone, kNone, 0},  // no overflow: none is below 11/10 of none
  };
  for (const Case &c : cases) {
    const uint32_t costs[4] = {c.c16x16, c.c16x8, c.c8x16, c.c8x8};
    EXPECT_EQ(ChooseSplitShape(costs), c.shape) << c.c16x16 << " " << c.c16x8 << " " << c.c8x16 << " " << c.c8x8;
  }
}

TEST(RecordMvCost, BitsOfTheUsedListsAgainstThePredictors) {
  MbMotionCandidates rec{};
  rec.numPartitions = 2;
  rec.partitions[0] = Partition(0, 0, 16, 8, 1, Mv(9, -4), 0);
  rec.partitions[1] = Partition(0, 8, 16, 8, 3, Mv(3000, 0), Mv(-1, 2));
  rec.partitions[1].refIdxL1 = 2;
  const PackedMv preds[2][2] = {{Mv(1, 1), Mv(100, 100)}, {Mv(-3000, 0), Mv(0, 0)}};
  // Differences: partition 0 list 0 (8, -5); partition 1 list 0 (6000
  // clamped to 2047, 0) and list 1 (-1, 2) with reference index 2.
  const uint32_t bits0 = searchtest::SeBits(8) + searchtest::SeBits(-5) + kRefIdxCodeBits[0];
  const uint32_t bits1 = searchtest::SeBits(2047) + searchtest::SeBits(0) + kRefIdxCodeBits[0] +
                         searchtest::SeBits(-1) + searchtest::SeBits(2) + kRefIdxCodeBits[2];
  EXPECT_EQ(PartitionMvBits(rec.partitions[0], preds[0]), bits0);
  EXPECT_EQ(PartitionMvBits(rec.partitions[1], preds[1]), bits1);
  const uint32_t lambda = 3 << 16 | 0x8000;
  EXPECT_EQ(RecordMvCost(lambda, rec, preds), ((bits0 * lambda) >> 16) + ((bits1 * lambda) >> 16));
}

TEST(ResidualMeasures, SadSaturationAndChromaDc) {
  twin::Rng rng(3);
  std::vector<int16_t> res(24 * 16);
  for (int16_t &v : res) v = int16_t(int(rng.Next() % 1021) - 510);
  uint64_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += uint32_t(std::abs(res[size_t(y) * 24 + x]));
  EXPECT_EQ(ResidualSad16x16(res.data(), 24), uint32_t(sum));
  std::vector<int16_t> extreme(256, -32768);
  EXPECT_EQ(ResidualSad16x16(extreme.data(), 16), 256u * 32768u);

  // Interleaved chroma: Cb at even columns, Cr at odd ones.
  uint32_t dc[2];
  std::vector<int16_t> chroma(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      chroma[size_t(y) * 16 + 2 * x] = int16_t((x < 4) == (y < 4) ? 3 : -5);  // blocks of 48 and -80
      chroma[size_t(y) * 16 + 2 * x + 1] = int16_t(x == 0 ? 16 : 0);          // two blocks of 64
    }
  ChromaDcMagnitudes(chroma.data(), 16, dc);
  EXPECT_EQ(dc[0], (48u + 80u + 80u + 48u) >> 4);
  EXPECT_EQ(dc[1], (64u + 64u) >> 4);
}

TEST(SmallRecordRoutines, ModesRangesAndPositions) {
  EXPECT_EQ(PredModeOfRefIdx(0, kMotionRefIdxUnused), 4);
  EXPECT_EQ(PredModeOfRefIdx(kMotionRefIdxUnused, 1), 5);
  EXPECT_EQ(PredModeOfRefIdx(2, 0), 6);
  EXPECT_EQ(PredModeOfRefIdx(kMotionRefIdxUnused, kMotionRefIdxUnused), 0);
  EXPECT_TRUE(MvWithinRange(Mv(-64, 64), 64));
  EXPECT_FALSE(MvWithinRange(Mv(65, 0), 64));
  EXPECT_FALSE(MvWithinRange(Mv(0, -65), 64));
  EXPECT_TRUE(BlockPositionWithinPicture(-16, 176, 176, 176));
  EXPECT_FALSE(BlockPositionWithinPicture(-17, 0, 176, 144));
  EXPECT_FALSE(BlockPositionWithinPicture(0, 145, 176, 144));
}

}  // namespace
