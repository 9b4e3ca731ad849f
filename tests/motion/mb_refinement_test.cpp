// Macroblock-level refinement of frame-search records against scalar models
// written here with the same costs, the same point order and the same tie
// rule: the sub-sample refinement on random pictures and at the picture's
// corners, the split-shape choice, the motion-vector bits and the residual
// measures of the skip decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/motion/mb_refinement.h"
#include "tests/motion/support/search_model.h"

using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {

// The largest cost. Under strictly-lower comparisons a real cost replaces it, and it also marks a
// list that was not measured.
constexpr uint32_t kNone = 0xFFFFFFFFu;

PackedMv Mv(int x, int y) { return PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)); }

// Both lists hold one reference each, so a test that needs only one picture passes the same frame
// twice and leaves list 1 unused in its partitions.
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
  // The size packs the width in the low byte and the height in the high byte: 0x0810 is 16 wide
  // and 8 high.
  const int px = 16 * mbx + int(c.x), py = 16 * mby + int(c.y), w = c.size & 0xFF, h = c.size >> 8;
  const bool l0 = c.refIdxL0 != kMotionRefIdxUnused, l1 = c.refIdxL1 != kMotionRefIdxUnused;
  // The mean below is for partitions that use both lists. One that uses neither would reach it
  // too, so callers must set at least one list.
  if (l0 != l1) return searchtest::ModelBlockSad(l0 ? ref0 : ref1, cur, px, py, w, h, l0 ? c.mvL0 : c.mvL1);
  const intertest::RefView a = intertest::FrameView(&ref0.t.frame->pixels);
  const intertest::RefView b = intertest::FrameView(&ref1.t.frame->pixels);
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The shift rounds down and the mask gives the matching fraction, also for negative vectors:
      // -7 becomes -2 whole samples plus 1 quarter, as 4 * -2 + 1 = -7.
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
uint32_t ModelRefine(Picture &ref0, Picture &ref1, Picture &cur, int mbx, int mby, PartitionCandidate *c,
                     std::vector<int> steps = {2, 1}) {
  // The centre comes first, so a neighbour with the same cost cannot displace it.
  static const int kx[9] = {0, 0, 0, -1, 1, -1, 1, -1, 1}, ky[9] = {0, -1, 1, -1, -1, 0, 0, 1, 1};
  uint32_t listCost[2] = {kNone, kNone};
  int used = 0;
  for (int list = 0; list < 2; ++list) {
    if ((list ? c->refIdxL1 : c->refIdxL0) == kMotionRefIdxUnused) continue;
    ++used;
    for (int step : steps) {
      // Each list is refined by itself with the other switched off in the probe. A partition with
      // both lists is not searched jointly.
      PartitionCandidate probe = *c;
      (list ? probe.refIdxL0 : probe.refIdxL1) = kMotionRefIdxUnused;
      // The centre is read again for each step, so the quarter-sample square lies around the best
      // point of the half-sample one.
      const PackedMv centre = list ? c->mvL1 : c->mvL0;
      PackedMv best = centre;
      // The cost starts afresh at each step and the centre is measured again. The last step's cost
      // is the one reported, and it cannot exceed the earlier one because the centre is among its
      // points.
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
  // With two lists the cost is the truncated mean of the two single-list SADs, not the SAD of the
  // averaged prediction: 5 and 8 give 6. The sum is formed in 64 bits because two 32-bit costs may
  // overflow.
  if (used == 2) return uint32_t((uint64_t(listCost[0]) + listCost[1]) / 2);
  return listCost[0] != kNone ? listCost[0] : listCost[1];
}

// Bit 0 of `lists` selects list 0 and bit 1 list 1, so 3 means both and 0 neither. The vector of
// an unused list is set to 0, which gives comparisons of whole partitions a known value there.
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
  // The four shapes in the order 16x16, 16x8, 8x16, 8x8, each with the offsets of its partitions
  // inside the macroblock.
  const Layout layouts[] = {{1, {0}, {0}, 16, 16},
                            {2, {0, 0}, {0, 8}, 16, 8},
                            {2, {0, 8}, {0, 0}, 8, 16},
                            {4, {0, 8, 0, 8}, {0, 0, 8, 8}, 8, 8}};
  const int corners[4][2] = {{0, 0}, {3, 0}, {0, 2}, {3, 2}};
  for (int round = 0; round < 24; ++round) {
    ref0.FillRandom(rng), ref1.FillRandom(rng), cur.FillRandom(rng);
    // The picture has 4x3 macroblocks. The first eight rounds visit each corner twice, and since
    // the layout also follows round % 4, each corner always meets the same shape there: (0, 0)
    // with 16x16, (3, 2) with 8x8.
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
      // In the corner rounds the list-0 vector points 70 quarter samples, 17.5 samples, out
      // through the nearer side. Even a partition at x = 8 of the left column then ends at 8 -
      // 17.5 + 8 = -1.5, wholly outside.
      const int sx = round < 8 && corners[round % 4][0] == 0 ? -1 : 1;
      const PackedMv v0 = Mv(round < 8 ? sx * 70 : random(), random());
      const PackedMv v1 = Mv(random(), round < 8 ? -60 : random());
      rec.partitions[i] = Partition(L.x[i], L.y[i], L.w, L.h, lists, v0, v1);
    }
    // The model needs its own copy of the starting vectors, because the refinement changes the
    // record in place.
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
    // The returned total is also stored as the record's cost.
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
  // Only list 0 is used, so the same frame fills both lists.
  Eval e(cur, ref.frame(), ref.frame(), 1, 1);
  MbMotionCandidates rec{};
  rec.numPartitions = 1;
  // The start is one quarter sample off in each direction. The half-sample pass may stay there or
  // move to (6, -4), (4, -2) or (6, -2); each of these is one diagonal quarter step from (5, -3),
  // so the second pass can still reach it.
  rec.partitions[0] = Partition(0, 0, 16, 16, 1, Mv(4, -4), 0);
  EXPECT_EQ(RefineRecordSubPel(&e.p, &e.r, &rec), 0u);
  EXPECT_EQ(rec.partitions[0].mvL0, truth);
}

TEST(ChooseSplitShape, FactorsAndTies) {
  struct Case {
    uint32_t c16x16, c16x8, c8x16, c8x8, shape;
  };
  // The cheaper of 16x8 and 8x16 is picked first, then 16x16 is compared with 11/10 of it, then
  // 13/10 of 8x8 with whichever is left. In the first row 1000 is not below 550 and 1170 is not
  // below 500, so 16x8 stands.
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
  // Only list 0 is used here, so the list-1 predictor (100, 100) must not add any bits.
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
  // Lambda has 16 fraction bits, so this is 3.5.
  const uint32_t lambda = 3 << 16 | 0x8000;
  // Each partition's product is truncated by itself. Two partitions of 3 bits would cost 10 + 10 =
  // 20 at 3.5 per bit, not 21, so the sum cannot be formed over the bits first.
  EXPECT_EQ(RecordMvCost(lambda, rec, preds), ((bits0 * lambda) >> 16) + ((bits1 * lambda) >> 16));
}

TEST(ResidualMeasures, SadAndChromaDc) {
  twin::Rng rng(3);
  // The rows are 24 apart but only 16 values belong to the block. The other eight are random as
  // well, so reading them would change the sum.
  std::vector<int16_t> res(24 * 16);
  for (int16_t &v : res) v = int16_t(int(rng.Next() % 1021) - 510);
  uint64_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += uint32_t(std::abs(res[size_t(y) * 24 + x]));
  EXPECT_EQ(ResidualSad16x16(res.data(), 24), uint32_t(sum));
  // The magnitude of -32768 does not fit in 16 bits. The whole sum, 256 * 32768 = 8388608, needs
  // 32.
  std::vector<int16_t> extreme(256, -32768);
  EXPECT_EQ(ResidualSad16x16(extreme.data(), 16), 256u * 32768u);

  // Interleaved chroma: Cb at even columns, Cr at odd ones.
  uint32_t dc[2];
  std::vector<int16_t> chroma(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      chroma[size_t(y) * 16 + 2 * x] = int16_t((x < 4) == (y < 4) ? 3 : -5);  // blocks of 48 and -80
      // Column 0 alone is set, so the top-left and bottom-left 4x4 blocks each sum to 4 * 16 = 64
      // and the two right ones to 0.
      chroma[size_t(y) * 16 + 2 * x + 1] = int16_t(x == 0 ? 16 : 0);          // two blocks of 64
    }
  ChromaDcMagnitudes(chroma.data(), 16, dc);
  // The magnitude is taken per 4x4 block before adding: 256 >> 4 = 16. Adding the signed sums
  // first would give -64 and let blocks cancel each other.
  EXPECT_EQ(dc[0], (48u + 80u + 80u + 48u) >> 4);
  EXPECT_EQ(dc[1], (64u + 64u) >> 4);
}

TEST(SmallRecordRoutines, ModesRangesAndPositions) {
  EXPECT_EQ(PredModeOfRefIdx(0, kMotionRefIdxUnused), 4);
  EXPECT_EQ(PredModeOfRefIdx(kMotionRefIdxUnused, 1), 5);
  EXPECT_EQ(PredModeOfRefIdx(2, 0), 6);
  EXPECT_EQ(PredModeOfRefIdx(kMotionRefIdxUnused, kMotionRefIdxUnused), 0);
  // The range includes both of its ends.
  EXPECT_TRUE(MvWithinRange(Mv(-64, 64), 64));
  EXPECT_FALSE(MvWithinRange(Mv(65, 0), 64));
  EXPECT_FALSE(MvWithinRange(Mv(0, -65), 64));
  // A 16x16 block may lie just outside the picture: from -16 up to the picture's width or height,
  // both included.
  EXPECT_TRUE(BlockPositionWithinPicture(-16, 176, 176, 176));
  EXPECT_FALSE(BlockPositionWithinPicture(-17, 0, 176, 144));
  EXPECT_FALSE(BlockPositionWithinPicture(0, 145, 176, 144));
}

// The split attempt written out: quadrant SADs of the 16x16 prediction at
// each pattern point from the vectors rounded down, the best point per
// partition (strictly lower wins), the list rule 12/10, the shape rules,
// the refinement and the final comparison with the 16x16 cost.
uint32_t ModelSplit(Picture &ref0, Picture &ref1, Picture &cur, int mbx, int mby, const PartitionCandidate &sq, int step,
                    MbMotionCandidates *out) {
  // The first nine points are the 3x3 square; the other sixteen are the ring at distance 2, which
  // completes a 5x5 grid.
  static const int px[25] = {0, 0, 0, -1, 1, -1, 1, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, 2, -2, 2};
  static const int py[25] = {0, -1, 1, -1, -1, 0, 0, 1, 1, -2, 2, -2, 2, -2, 2, -2, -2, -1, -1, 0, 0, 1, 1, 2, 2};
  // The nine blocks scored together: index 0 is 16x16, 1 and 2 are the 16x8 halves, 3 and 4 the
  // 8x16 halves, 5 to 8 the quadrants.
  static const int sx[9] = {0, 0, 0, 0, 8, 0, 8, 0, 8}, sy[9] = {0, 0, 8, 0, 0, 0, 0, 8, 8};
  static const int sw[9] = {16, 16, 16, 8, 8, 8, 8, 8, 8}, sh[9] = {16, 8, 8, 16, 16, 8, 8, 8, 8};
  const bool used[2] = {sq.refIdxL0 != kMotionRefIdxUnused, sq.refIdxL1 != kMotionRefIdxUnused};
  uint32_t best[2][9];
  PackedMv bestMv[2][9] = {};
  for (int l = 0; l < 2; ++l) {
    for (uint32_t &b : best[l]) b = kNone;
    if (!used[l]) continue;
    const PackedMv m = l ? sq.mvL1 : sq.mvL0;
    // The wide pattern is used only at whole-sample step 4 and when the 16x16 cost is at least
    // 1000; otherwise nine points are measured.
    const int n = step == 4 && sq.cost >= 1000 ? 25 : 9;
    for (int k = 0; k < n; ++k) {
      // Clearing the low two bits rounds down to a whole sample, so -1 becomes -4. The pattern is
      // then laid out from there in whole samples at step 4 or half samples at step 2.
      const PackedMv v = Mv((X(m) & ~3) + step * px[k], (Y(m) & ~3) + step * py[k]);
      for (int j = 0; j < 9; ++j) {
        // Each vector is scored for all nine blocks, so every block keeps a best vector of its own
        // and the halves can move apart.
        const uint32_t c = searchtest::ModelBlockSad(l ? ref1 : ref0, cur, 16 * mbx + sx[j], 16 * mby + sy[j], sw[j],
                                                     sh[j], v);
        if (c < best[l][j]) best[l][j] = c, bestMv[l][j] = v;
      }
    }
  }
  uint32_t cost[9];
  int lists[9];
  for (int j = 0; j < 9; ++j) {
    const uint64_t c0 = best[0][j], c1 = best[1][j];
    // One list is kept alone when 12/10 of its cost is still below the other's; otherwise both are
    // used at the mean rounded up. Costs 100 and 121 give list 0, as 120 < 121, while 100 and 120
    // give both at (100 + 120 + 1) / 2 = 110.
    if (!used[1] || (used[0] && c0 * 12 / 10 < c1)) lists[j] = 1, cost[j] = uint32_t(c0);
    else if (!used[0] || c1 * 12 / 10 < c0) lists[j] = 2, cost[j] = uint32_t(c1);
    else lists[j] = 3, cost[j] = uint32_t((c0 + c1 + 1) / 2);
  }
  const uint64_t shapes[4] = {cost[0], uint64_t(cost[1]) + cost[2], uint64_t(cost[3]) + cost[4],
                              uint64_t(cost[5]) + cost[6] + cost[7] + cost[8]};
  const uint64_t factor[4] = {10, 11, 11, 13};
  // A tie between the two halvings goes to 16x8.
  int shape = shapes[2] < shapes[1] ? 2 : 1;
  if (shapes[0] < factor[shape] * shapes[shape] / 10) shape = 0;
  // The quadrants are compared with the unweighted cost of the shape that is left, which may be
  // 16x16 or one of the halvings.
  if (shapes[3] * 13 / 10 < shapes[shape]) shape = 3;
  // No split at this point leaves *out unwritten, so a caller may read it only for a result other
  // than 0.
  if (shape == 0) return 0;
  const int first[4] = {0, 1, 3, 5}, count[4] = {1, 2, 2, 4};
  *out = MbMotionCandidates{};
  out->numPartitions = uint32_t(count[shape]);
  uint64_t total = 0;
  for (int i = 0; i < count[shape]; ++i) {
    const int j = first[shape] + i;
    PartitionCandidate c = Partition(uint32_t(sx[j]), uint32_t(sy[j]), uint32_t(sw[j]), uint32_t(sh[j]), lists[j],
                                     bestMv[0][j], bestMv[1][j]);
    // The search at step 2 has already covered half samples, so only the quarter-sample pass
    // remains; after step 4 both passes run.
    c.cost = ModelRefine(ref0, ref1, cur, mbx, mby, &c, step == 4 ? std::vector<int>{2, 1} : std::vector<int>{1});
    total += c.cost;
    out->partitions[i] = c;
  }
  // The refined split must still beat the cost the 16x16 partition came in with, not the one
  // measured above. With 900 for 16x16, a 16x8 total of 819 passes, as 11 * 819 / 10 = 900 is not
  // above it, and 820 gives 902 and is refused. *out is filled by then even though 0 is returned.
  if (sq.cost < factor[shape] * total / 10) return 0;
  return uint32_t(shape);
}

// On random pictures (mostly no split) and on pictures whose halves or
// quarters move apart (splits), at both steps: the same shape, vectors and
// costs as the model.
TEST(TrySplit16x16Partition, EqualsTheModel) {
  twin::Rng rng(33);
  Picture ref0(64, 64), ref1(64, 64), cur(64, 64);
  int splits = 0;
  for (int round = 0; round < 24; ++round) {
    ref0.FillTextured(rng), ref1.FillTextured(rng);
    if (round % 3 == 0) {
      cur.FillRandom(rng);
    } else {
      // Each quadrant of macroblock (1, 1) is the reference moved by its
      // own whole-sample vector.
      const intertest::RefView v = intertest::FrameView(&ref0.t.frame->pixels);
      // Vectors in quarter samples, one per quadrant. They are multiples of 4, so the division
      // below is exact.
      const int vx[4] = {4, -4, 8, 0}, vy[4] = {0, 4, -4, round % 2 ? 0 : 8};
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          // The pattern repeats in every macroblock of the picture, not only in the one under
          // test.
          const int q = (y % 16 >= 8) * 2 + (x % 16 >= 8);
          // Taking only k = 0 or 2 gives the whole top half the first vector and the whole bottom
          // half the third, which favours 16x8; otherwise each quadrant has its own.
          const int k = round % 3 == 1 ? (q / 2) * 2 : q;  // halves or quarters
          cur.Luma(x, y) = uint8_t(intertest::ModelLumaSample(v, x + vx[k] / 4, y + vy[k] / 4, 0, 0));
        }
      cur.Touched();
    }
    // Every fourth round uses both lists. List 1 then refers to an unrelated picture, which
    // exercises the choice between the lists.
    const int lists = round % 4 == 3 ? 3 : 1;
    const int step = round % 2 ? 2 : 4;
    MbMotionCandidates in{};
    in.numPartitions = 1;
    in.partitions[0] = Partition(0, 0, 16, 16, lists, Mv(int(rng.Next() % 9) - 4, int(rng.Next() % 9) - 4), Mv(1, -2));
    // The cost is set by hand instead of measured. 900 lies below the limit of 1000 for the wide
    // pattern, so the rounds with step 4 cover both pattern sizes.
    in.partitions[0].cost = round % 5 ? 1500 : 900;
    Eval e(cur, ref0.frame(), ref1.frame(), 1, 1);
    MbMotionCandidates got{}, expect{};
    const uint32_t shape = TrySplit16x16Partition(&e.p, &e.r, in, step, &got);
    const uint32_t modelShape = ModelSplit(ref0, ref1, cur, 1, 1, in.partitions[0], step, &expect);
    ASSERT_EQ(shape, modelShape) << "round " << round;
    // Without a split there are no partitions to compare; the equal shape is the whole result.
    if (!shape) continue;
    ++splits;
    ASSERT_EQ(got.numPartitions, expect.numPartitions);
    for (uint32_t i = 0; i < got.numPartitions; ++i) {
      const PartitionCandidate &a = got.partitions[i], &b = expect.partitions[i];
      EXPECT_EQ(a.cost, b.cost) << "round " << round << " partition " << i;
      EXPECT_EQ(a.mvL0, b.mvL0) << "round " << round << " partition " << i;
      EXPECT_EQ(a.mvL1, b.mvL1) << "round " << round << " partition " << i;
      EXPECT_EQ(a.refIdxL0, b.refIdxL0) << "round " << round << " partition " << i;
      EXPECT_EQ(a.refIdxL1, b.refIdxL1) << "round " << round << " partition " << i;
      EXPECT_EQ(a.size, b.size);
    }
  }
  // Makes sure the comparisons of vectors and costs above ran at least once.
  EXPECT_GT(splits, 0);
}

// Halves that move apart split into 16x8 with each half's vector, at cost
// 0; without the split flag nothing is tried.
TEST(TrySplitRecord, SplitsMovedHalvesOnlyWithTheFlag) {
  twin::Rng rng(35);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) cur.Luma(x, y) = uint8_t(intertest::RefLuma(v, x + (y % 16 < 8 ? 1 : -1), y));
  cur.Touched();
  Eval e(cur, ref.frame(), ref.frame(), 1, 1);
  e.p.splitFlag = 1;
  MbMotionCandidates r{};
  r.numPartitions = 1;
  r.partitions[0] = Partition(0, 0, 16, 16, 1, Mv(0, 0), 0);
  // The split is weighed against the 16x16 cost, so the real cost of the zero vector is put into
  // the partition first.
  EvaluatePartitionCandidate(&e.p, &e.r, &r.partitions[0], &r.partitions[0].cost);
  ASSERT_TRUE(TrySplitRecord(&e.p, &e.r, &r));
  ASSERT_EQ(r.numPartitions, 2u);
  // 16 wide and 8 high.
  EXPECT_EQ(r.partitions[0].size, 0x0810);
  EXPECT_EQ(r.partitions[0].mvL0, Mv(4, 0));
  EXPECT_EQ(r.partitions[1].mvL0, Mv(-4, 0));
  EXPECT_EQ(r.cost, 0u);
  e.p.splitFlag = 0;
  MbMotionCandidates again = r;
  EXPECT_FALSE(TrySplitRecord(&e.p, &e.r, &again));
}

TEST(DeriveMbTypeFromRecord, TypesOfEveryShape) {
  const uint8_t N = kMotionRefIdxUnused;
  struct Part {
    uint32_t x, y, w, h;
    uint8_t r0, r1;
  };
  struct Case {
    const char *name;
    bool isB;
    std::vector<Part> parts;
    bool ok;
    uint8_t mbType;
    uint8_t sub[4];
  };
  // Partitions are listed quadrant by quadrant. In the mixed P case the nine entries form one 8x8,
  // two 8x4, two 4x8 and four 4x4 blocks, hence the sub types 0, 1, 2, 3; in the B 8x8 case they
  // are 1 for list 0, 2 for list 1 and 3 for both.
  const Case cases[] = {
      {"P 16x16", false, {{0, 0, 16, 16, 0, N}}, true, 0, {0, 0, 0, 0}},
      {"P 16x8", false, {{0, 0, 16, 8, 0, N}, {0, 8, 16, 8, 1, N}}, true, 1, {0, 0, 0, 0}},
      {"P 8x16", false, {{0, 0, 8, 16, 0, N}, {8, 0, 8, 16, 0, N}}, true, 2, {0, 0, 0, 0}},
      {"P 8x8 mixed",
       false,
       {{0, 0, 8, 8, 0, N}, {8, 0, 8, 4, 0, N}, {8, 4, 8, 4, 0, N}, {0, 8, 4, 8, 0, N}, {4, 8, 4, 8, 0, N},
        {8, 8, 4, 4, 0, N}, {12, 8, 4, 4, 0, N}, {8, 12, 4, 4, 0, N}, {12, 12, 4, 4, 0, N}},
       true, 3, {0, 1, 2, 3}},
      {"P list 1", false, {{0, 0, 16, 16, N, 0}}, false, 0, {0, 0, 0, 0}},
      {"B 16x16 L1", true, {{0, 0, 16, 16, N, 0}}, true, 2, {0, 0, 0, 0}},
      {"B 16x16 Bi", true, {{0, 0, 16, 16, 0, 0}}, true, 3, {0, 0, 0, 0}},
      {"B L1 Bi 16x8", true, {{0, 0, 16, 8, N, 0}, {0, 8, 16, 8, 0, 0}}, true, 14, {0, 0, 0, 0}},
      {"B Bi L0 8x16", true, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 0, N}}, true, 17, {0, 0, 0, 0}},
      {"B 8x8",
       true,
       {{0, 0, 8, 8, 0, N}, {8, 0, 8, 8, N, 0}, {0, 8, 8, 8, 0, 0}, {8, 8, 8, 8, 0, N}},
       true, 22, {1, 2, 3, 1}},
      {"B 8x4", true, {{0, 0, 8, 4, 0, N}}, false, 0, {0, 0, 0, 0}},
      {"no lists", true, {{0, 0, 16, 16, N, N}}, false, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    MbMotionCandidates r{};
    r.numPartitions = uint32_t(c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const Part &p = c.parts[i];
      r.partitions[i] = Partition(p.x, p.y, p.w, p.h, 0, 0, 0);
      // The reference indices are written directly, because one case needs index 1, which
      // Partition cannot set.
      r.partitions[i].refIdxL0 = p.r0, r.partitions[i].refIdxL1 = p.r1;
    }
    // Preset to values that no case expects, so an output left unwritten shows up. For shapes
    // other than 8x8 the four sub types must therefore really be set to 0.
    uint8_t type = 99, sub[4] = {9, 9, 9, 9};
    EXPECT_EQ(DeriveMbTypeFromRecord(r, c.isB, &type, sub), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(type, c.mbType) << c.name;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(sub[b], c.sub[b]) << c.name << " block " << b;
  }
}

TEST(ScaleShapeBestsTo8x8, SmallerHalvesAndSmallestBlock) {
  SplitShapeBests b{};
  const uint32_t costs[9] = {400, 90, 110, 120, 80, 30, 20, 50, 60};
  for (int k = 0; k < 9; ++k) b.cost[k] = costs[k];
  uint32_t scaled[4];
  ScaleShapeBestsTo8x8(b, scaled);
  // Everything is brought to the scale of one 8x8 block: 400 / 4 = 100 for 16x16, the smaller half
  // over 2 for the halvings, min(90, 110) / 2 = 45 and min(120, 80) / 2 = 40, and the smallest
  // quadrant, 20, as it is.
  EXPECT_EQ(scaled[0], 100u);
  EXPECT_EQ(scaled[1], 45u);
  EXPECT_EQ(scaled[2], 40u);
  EXPECT_EQ(scaled[3], 20u);
  // UpdateShapeBests keeps the first of equal costs.
  SplitShapeBests u{};
  for (uint32_t &c : u.cost) c = kNone;
  const uint32_t q[4] = {1, 2, 3, 4};
  // The four quadrant SADs are enough for all nine blocks, since the larger ones are sums of them:
  // the whole is 1 + 2 + 3 + 4 = 10.
  UpdateShapeBests(&u, q, Mv(4, 0));
  UpdateShapeBests(&u, q, Mv(8, 0));
  EXPECT_EQ(u.cost[0], 10u);
  EXPECT_EQ(u.mv[0], Mv(4, 0));
  EXPECT_EQ(u.cost[3], 4u);  // left half: 1 + 3
}

// Each partition's prediction from its list or both against the model's,
// and the residual against the source.
TEST(BuildMbPredictionAndResidual, PartitionsOfEachListAndBoth) {
  twin::Rng rng(41);
  Picture ref0(64, 64), ref1(64, 64), cur(64, 64);
  ref0.FillRandom(rng), ref1.FillRandom(rng), cur.FillRandom(rng);
  Eval e(cur, ref0.frame(), ref1.frame(), 2, 1);
  MbMotionCandidates r{};
  r.numPartitions = 4;
  r.partitions[0] = Partition(0, 0, 8, 8, 1, Mv(-7, 3), 0);
  r.partitions[1] = Partition(8, 0, 8, 8, 2, 0, Mv(5, -9));
  r.partitions[2] = Partition(0, 8, 8, 8, 3, Mv(2, 2), Mv(-1, 6));
  r.partitions[3] = Partition(8, 8, 8, 8, 3, Mv(40, -40), Mv(-33, 17));
  alignas(16) uint8_t pred[256];
  // The residual has a row distance of 20, unlike the prediction's 16, so mixing up the two
  // strides would show.
  std::vector<int16_t> res(20 * 16, 0);
  ASSERT_TRUE(BuildMbPredictionAndResidual(&e.r, r, pred, res.data(), 20));
  const intertest::RefView a = intertest::FrameView(&ref0.t.frame->pixels);
  const intertest::RefView b = intertest::FrameView(&ref1.t.frame->pixels);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const PartitionCandidate &c = r.partitions[(y / 8) * 2 + x / 8];
      const int px = 32 + x, py = 16 + y;
      auto at = [&](const intertest::RefView &v, PackedMv m) {
        return intertest::ModelLumaSample(v, px + (X(m) >> 2), py + (Y(m) >> 2), X(m) & 3, Y(m) & 3);
      };
      const bool l0 = c.refIdxL0 != kMotionRefIdxUnused, l1 = c.refIdxL1 != kMotionRefIdxUnused;
      // With both lists the mean is rounded up; otherwise the sample comes unchanged from the list
      // in use.
      const int p = l0 && l1 ? (at(a, c.mvL0) + at(b, c.mvL1) + 1) >> 1 : (l0 ? at(a, c.mvL0) : at(b, c.mvL1));
      ASSERT_EQ(pred[16 * y + x], p) << x << ", " << y;
      ASSERT_EQ(res[size_t(20 * y + x)], cur.Luma(px, py) - p) << x << ", " << y;
    }
  r.partitions[1].refIdxL1 = 3;  // beyond the list
  EXPECT_FALSE(BuildMbPredictionAndResidual(&e.r, r, pred, res.data(), 20));
}

}  // namespace

// The refinement of one partition and the 16x16 record from an entry
// against the model.
TEST(RefinePartitionSubPel, HalfThenQuarterAsTheModel) {
  twin::Rng rng(41);
  Picture ref0(64, 48), ref1(64, 48), cur(64, 48);
  ref0.FillRandom(rng), ref1.FillRandom(rng), cur.FillRandom(rng);
  for (int lists = 1; lists <= 3; ++lists) {
    Eval e(cur, ref0.frame(), ref1.frame(), 3, 2);
    // At the bottom-right macroblock (3, 2) of a 4x3 picture, 70 quarter samples to the right and
    // 66 down carry the two predictions past the right and the lower edge.
    PartitionCandidate p = Partition(8, 0, 8, 16, lists, Mv(70, -9), Mv(-3, 66));
    PartitionCandidate model = p;
    const uint32_t refined = RefinePartitionSubPel(&e.p, &e.r, &p);
    EXPECT_EQ(refined, ModelRefine(ref0, ref1, cur, 3, 2, &model)) << lists;
    EXPECT_EQ(p.cost, refined);
    EXPECT_EQ(p.mvL0, model.mvL0) << lists;
    EXPECT_EQ(p.mvL1, model.mvL1) << lists;

    MbMotionCandidates r{};
    // The motion cost must survive the call, while the count of 3 must be replaced by 1.
    r.mvCost = 77;
    r.numPartitions = 3;
    const uint32_t cost = SetRecordTo16x16FromEntry(&e.p, &e.r, p, &r);
    // The entry's vectors and references are kept, but its position and size give way to the whole
    // macroblock.
    PartitionCandidate square = p;
    square.x = square.y = 0, square.size = 0x1010;
    // For both lists this is the SAD of the averaged prediction, unlike the refined cost above,
    // which is the mean of two separate SADs.
    EXPECT_EQ(cost, ModelSad(ref0, ref1, cur, 3, 2, square)) << lists;
    EXPECT_EQ(r.numPartitions, 1u);
    EXPECT_EQ(r.cost, cost);
    EXPECT_EQ(r.mvCost, 77u);
    EXPECT_EQ(r.partitions[0].size, 0x1010);
    EXPECT_EQ(r.partitions[0].mvL0, p.mvL0);
    EXPECT_EQ(r.partitions[0].refIdxL1, p.refIdxL1);
  }
}

// Predictors that differ by shape, so that the merge must ask for those of
// each candidate: every partition's predictor is (n, -n) quarter samples for
// a record of n partitions, for list 1 the negation.
void ShapePredictors(const MbMotionCandidates &r, PackedMv (*preds)[2]) {
  const int n = int(r.numPartitions);
  for (int i = 0; i < n; ++i) preds[i][0] = Mv(n, -n), preds[i][1] = Mv(-n, n);
}

// The merge written out: the candidates in their order, SAD plus the
// weighted bits, the first lowest kept.
uint32_t ModelMerge(Picture &ref0, Picture &ref1, Picture &cur, int mbx, int mby, uint32_t lambda,
                    const MbMotionCandidates &in, MbMotionCandidates *best) {
  // The unmerged record is the first option, so a merge has to be strictly cheaper to replace it.
  std::vector<MbMotionCandidates> options{in};
  // Builds a record of two halves from blocks a and b: stacked 16x8 when `rows` is set, else side
  // by side 8x16. Each half takes over the motion of one block, and its position and size are
  // overwritten.
  auto pair = [&](int a, int b, bool rows) {
    MbMotionCandidates c{};
    c.numPartitions = 2;
    for (int i = 0; i < 2; ++i) {
      c.partitions[i] = in.partitions[i ? b : a];
      c.partitions[i].x = rows ? 0 : 8 * i, c.partitions[i].y = rows ? 8 * i : 0;
      c.partitions[i].size = rows ? 0x0810 : 0x1008;
    }
    options.push_back(c);
  };
  // A top half may take its motion from either upper block and a bottom half from either lower
  // one. With the left and right pairs and the four single blocks this makes 1 + 4 + 4 + 4 = 13
  // options.
  for (int t : {0, 1})
    for (int b : {2, 3}) pair(t, b, true);
  for (int l : {0, 2})
    for (int r : {1, 3}) pair(l, r, false);
  for (int i = 0; i < 4; ++i) {
    MbMotionCandidates c{};
    c.numPartitions = 1;
    c.partitions[0] = in.partitions[i];
    c.partitions[0].x = c.partitions[0].y = 0, c.partitions[0].size = 0x1010;
    options.push_back(c);
  }
  uint32_t bestTotal = kNone;
  for (MbMotionCandidates &c : options) {
    uint32_t sad = 0;
    for (uint32_t i = 0; i < c.numPartitions; ++i) sad += ModelSad(ref0, ref1, cur, mbx, mby, c.partitions[i]);
    PackedMv preds[16][2];
    // The predictors are asked for again for each option, because they depend on its shape.
    ShapePredictors(c, preds);
    const uint32_t total = sad + RecordMvCost(lambda, c, preds);
    if (total < bestTotal) bestTotal = total, *best = c;
  }
  return bestTotal;
}

TEST(MergeRecordPartitions, EqualsTheModelOnRandomPicturesAndAtTheCorners) {
  twin::Rng rng(19);
  Picture ref0(64, 48), ref1(64, 48), cur(64, 48);
  const int corners[4][2] = {{0, 0}, {3, 0}, {0, 2}, {3, 2}};
  for (int round = 0; round < 16; ++round) {
    ref0.FillRandom(rng), ref1.FillRandom(rng), cur.FillRandom(rng);
    const int mbx = round < 4 ? corners[round][0] : int(rng.Next() % 4);
    const int mby = round < 4 ? corners[round][1] : int(rng.Next() % 3);
    // Every third round compares SADs alone. Otherwise lambda stays just below 16 in 16-bit fixed
    // point, as 3999 * 256 / 65536 is about 15.6.
    const uint32_t lambda = round % 3 == 0 ? 0 : (rng.Next() % 4000) << 8;
    MbMotionCandidates rec{};
    rec.numPartitions = 4;
    for (uint32_t i = 0; i < 4; ++i) {
      auto random = [&]() { return int(rng.Next() % 97) - 48; };
      rec.partitions[i] = Partition(8 * (i & 1), 8 * (i >> 1), 8, 8, 1 + int(rng.Next() % 3), Mv(random(), random()),
                                    Mv(random(), random()));
    }
    Eval e(cur, ref0.frame(), ref1.frame(), mbx, mby);
    e.p.lambda = lambda;
    MbMotionCandidates model{};
    const uint32_t expected = ModelMerge(ref0, ref1, cur, mbx, mby, lambda, rec, &model);
    MbMotionCandidates got = rec;
    EXPECT_EQ(MergeRecordPartitions(&e.p, &e.r, ShapePredictors, &got), expected) << "round " << round;
    // The record keeps the distortion and the price of the vectors apart; together they are the
    // returned total.
    EXPECT_EQ(got.cost + got.mvCost, expected) << "round " << round;
    ASSERT_EQ(got.numPartitions, model.numPartitions) << "round " << round;
    for (uint32_t i = 0; i < got.numPartitions; ++i) {
      EXPECT_EQ(got.partitions[i].size, model.partitions[i].size) << "round " << round;
      EXPECT_EQ(got.partitions[i].y, model.partitions[i].y) << "round " << round;
      EXPECT_EQ(got.partitions[i].mvL0, model.partitions[i].mvL0) << "round " << round;
      EXPECT_EQ(got.partitions[i].mvL1, model.partitions[i].mvL1) << "round " << round;
      EXPECT_EQ(got.partitions[i].refIdxL1, model.partitions[i].refIdxL1) << "round " << round;
    }
  }
}

// A picture whose top half moved by one sample and bottom half by another:
// four blocks holding the right motions merge into the 16x16 pair; blocks
// sharing one motion become that 16x16; on a flat picture with lambda 0
// every candidate ties and the record stays as it was.
TEST(MergeRecordPartitions, KnownHalvesSharedMotionAndTies) {
  twin::Rng rng(23);
  Picture ref(64, 64), cur(64, 64);
  ref.FillTextured(rng);
  const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) cur.Luma(x, y) = uint8_t(intertest::RefLuma(v, x + (y % 16 < 8 ? 2 : -1), y));
  cur.Touched();
  Eval e(cur, ref.frame(), ref.frame(), 1, 1);
  e.p.lambda = 4 << 16;
  const auto zero = [](const MbMotionCandidates &r, PackedMv (*preds)[2]) {
    for (uint32_t i = 0; i < r.numPartitions; ++i) preds[i][0] = preds[i][1] = 0;
  };
  MbMotionCandidates r{};
  r.numPartitions = 4;
  // Blocks 0 and 2 hold the right motion of the top and the bottom half; blocks 1 and 3 hold wrong
  // ones, so the merge has to choose the right source for each half.
  const PackedMv motion[4] = {Mv(8, 0), Mv(8, 4), Mv(-4, 0), Mv(0, 0)};
  for (uint32_t i = 0; i < 4; ++i) r.partitions[i] = Partition(8 * (i & 1), 8 * (i >> 1), 8, 8, 1, motion[i], 0);
  MergeRecordPartitions(&e.p, &e.r, zero, &r);
  ASSERT_EQ(r.numPartitions, 2u);
  EXPECT_EQ(r.partitions[0].size, 0x0810);
  EXPECT_EQ(r.partitions[0].mvL0, Mv(8, 0));
  EXPECT_EQ(r.partitions[1].mvL0, Mv(-4, 0));
  // Only the distortion is 0; the price of the two vectors is not part of this field.
  EXPECT_EQ(r.cost, 0u);

  // All four vectors are equal, so every option predicts the same samples and has the same SAD,
  // although (8, 0) is wrong for the bottom half. The price of the vectors decides, and one
  // partition pays for its vector only once.
  MbMotionCandidates same{};
  same.numPartitions = 4;
  for (uint32_t i = 0; i < 4; ++i) same.partitions[i] = Partition(8 * (i & 1), 8 * (i >> 1), 8, 8, 1, Mv(8, 0), 0);
  MergeRecordPartitions(&e.p, &e.r, zero, &same);
  ASSERT_EQ(same.numPartitions, 1u);
  EXPECT_EQ(same.partitions[0].size, 0x1010);
  EXPECT_EQ(same.partitions[0].mvL0, Mv(8, 0));

  Picture flatRef(64, 64), flatCur(64, 64);
  Eval flat(flatCur, flatRef.frame(), flatRef.frame(), 1, 1);
  MbMotionCandidates tie = r;
  // The copy of r has two partitions by now, so the four blocks are set up again.
  tie.numPartitions = 4;
  for (uint32_t i = 0; i < 4; ++i) tie.partitions[i] = Partition(8 * (i & 1), 8 * (i >> 1), 8, 8, 1, motion[i], 0);
  EXPECT_EQ(MergeRecordPartitions(&flat.p, &flat.r, zero, &tie), 0u);
  ASSERT_EQ(tie.numPartitions, 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(tie.partitions[i].mvL0, motion[i]);
}

// The skip decision over the gates and the rate-distortion comparisons:
// which decision wins and which costs it asks for.
TEST(DecideSkipOrDirectByRdCost, GatesAndComparisons) {
  struct Case {
    bool isB;
    uint32_t flag, forceSkip;
    uint32_t skipSad, searchedSad, searchedMvCost;
    uint32_t rdSkip, rdSearched, rdDirect;
    uint32_t dcCb, dcCr;
    uint32_t expected;
    const char *asked;  // the decisions whose costs were computed
  };
  const uint32_t S = kRecordAsSearched, K = kRecordAsSkip, D = kRecordAsDirect;
  // For P, skip passes the first gate below 1000, or when it is at most 3/2 of the searched SAD
  // and also below that SAD plus its vector cost. With 3000 against 2000 and 1001 both hold, as
  // 3000 <= 3000 and 3000 < 3001; with 2500 against 2000 and 500 the second fails. An empty
  // `asked` means that no rate-distortion cost was computed.
  const Case cases[] = {
      // P: flag off, gates, the chroma DC limit, ties.
      {false, 0, 0, 100, 2000, 0, 1, 9, 0, 0, 0, S, ""},
      {false, 1, 0, 3001, 2000, 5000, 1, 9, 0, 0, 0, S, ""},       // above 3/2
      {false, 1, 0, 3000, 2000, 1001, 1, 9, 0, 0, 0, K, "KS"},     // exactly 3/2, below cost + mv cost
      {false, 1, 0, 2500, 2000, 500, 1, 9, 0, 0, 0, S, ""},        // not below cost + mv cost, not below 1000
      {false, 1, 0, 999, 700, 0, 1, 9, 0, 0, 0, K, "KS"},          // below 1000
      {false, 1, 0, 900, 2000, 0, 9, 9, 0, 0, 0, S, "KS"},         // rd tie keeps the searched motion
      {false, 1, 0, 900, 2000, 0, 1, 9, 0, 24, 0, S, "KS"},        // Cb DC too large
      {false, 1, 0, 900, 2000, 0, 1, 9, 0, 23, 23, K, "KS"},
      {false, 1, 1, 900, 2000, 0, 9, 1, 0, 0, 0, S, "KS"},         // force-skip is for B only
      // B: force-skip, direct without and with skip.
      {true, 0, 1, 9000, 10, 0, 9, 1, 0, 99, 99, K, ""},
      {true, 0, 0, 900, 2000, 0, 1, 9, 0, 0, 0, S, ""},
      {true, 1, 0, 900, 2000, 0, 9, 5, 4, 0, 0, D, "KSD"},
      {true, 1, 0, 900, 2000, 0, 9, 5, 5, 0, 0, S, "KSD"},
      {true, 1, 0, 900, 2000, 0, 3, 5, 2, 0, 0, D, "KSD"},
      {true, 1, 0, 900, 2000, 0, 3, 5, 3, 0, 0, K, "KSD"},         // direct ties skip
      {true, 1, 0, 900, 2000, 0, 3, 5, 4, 0, 30, D, "KSD"},        // skip refused by Cr, direct below searched
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    FrameSearchParams p{};
    p.Reset();
    (c.isB ? p.skipDirectFlagB : p.skipFlagP) = c.flag;
    p.forceSkip = c.forceSkip;
    MbMotionCandidates searched{}, skip{};
    searched.cost = c.searchedSad, searched.mvCost = c.searchedMvCost, skip.cost = c.skipSad;
    const uint32_t dc[2] = {c.dcCb, c.dcCr};
    std::string asked;
    const auto rd = [&](uint32_t decision) {
      // The decision indexes the letters, which relies on searched, skip and direct being 0, 1 and
      // 2. The string also records the order of the calls, so skip must be priced before searched,
      // and direct last.
      asked += "SKD"[decision];
      RdCost r{};
      r.cost = decision == kRecordAsSkip ? c.rdSkip : (decision == kRecordAsDirect ? c.rdDirect : c.rdSearched);
      return r;
    };
    EXPECT_EQ(DecideSkipOrDirectByRdCost(&p, c.isB, searched, skip, dc, rd), c.expected) << "case " << i;
    EXPECT_EQ(asked, c.asked) << "case " << i;
  }
}
