// The search kernels against scalar models of SAD and SATD on the standard's
// quarter-sample interpolation of the reference's integer samples: every
// phase, every shape, positions up to the reach the searches allow beyond the
// picture edges, and the extreme sums.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/transform/satd.h"
#include "codec/motion/search_kernels.h"
#include "tests/motion/support/kernel_model.h"

using motiontest::KernelFixture;
using motiontest::Mv;

namespace {

// A block may start 8 samples beyond an edge and a kernel reaches 2 further.
constexpr int kReach = 10;

// Clamps a 32-bit model sum the way a 16-bit cost is kept: 130560 becomes 65535 instead of
// wrapping to 65024.
uint32_t Sat16(uint32_t v) { return v > 0xFFFF ? 0xFFFF : v; }

}  // namespace

// Vector components are in quarter samples, and the partition starts at (16, 16). A return of 0
// means the samples at a are the prediction; 1 means it is the rounded average of a and b.
TEST(LocateSubPelSamples, WorkedPositions) {
  KernelFixture f(1);
  f.Place(1, 1, 0, 0);
  const SearchKernelParams &p = f.params;
  const intptr_t s = p.rowBytes;
  auto at = [&](const uint8_t *plane, int x, int y) { return plane + y * s + x; };
  const uint8_t *a, *b;
  EXPECT_EQ(LocateSubPelSamples(Mv(0, 0), &p, &a, &b), 0);
  EXPECT_EQ(a, at(p.fullPlane, 16, 16));
  // -1 splits into whole sample -1 and fraction 3, rounding down: 4 * -1 + 3 = -1. The block thus
  // starts from (15, 15), and the two half samples to average are b one row lower, at (15, 16),
  // and h one column further right, at (16, 15).
  EXPECT_EQ(LocateSubPelSamples(Mv(-1, -1), &p, &a, &b), 1);
  EXPECT_EQ(a, at(p.bPlane, 15, 16));
  EXPECT_EQ(b, at(p.hPlane, 16, 15));
  EXPECT_EQ(LocateSubPelSamples(Mv(2, 2), &p, &a, &b), 0);
  EXPECT_EQ(a, at(p.jPlane, 16, 16));
  EXPECT_EQ(LocateSubPelSamples(Mv(2, 3), &p, &a, &b), 1);
  EXPECT_EQ(a, at(p.jPlane, 16, 16));
  EXPECT_EQ(b, at(p.bPlane, 16, 17));
  const uint8_t *first[4], *second[4];
  // The neighbours come in the order up, down, left, right, each half a sample away. From a
  // whole-sample centre they fall on stored half samples, so nothing is averaged. Up is the h
  // sample of the row before, left the b sample of the column before.
  EXPECT_EQ(LocateHalfPelDiamondSamples(Mv(0, 0), &p, first, second), 0);
  EXPECT_EQ(first[0], at(p.hPlane, 16, 15));
  EXPECT_EQ(first[1], at(p.hPlane, 16, 16));
  EXPECT_EQ(first[2], at(p.bPlane, 15, 16));
  EXPECT_EQ(first[3], at(p.bPlane, 16, 16));
  EXPECT_EQ(LocateHalfPelDiamondSamples(Mv(1, 0), &p, first, second), 1);
  EXPECT_EQ(first[3], at(p.bPlane, 16, 16));
  EXPECT_EQ(second[3], at(p.fullPlane, 17, 16));
}

// The located samples reproduce the standard's prediction at every phase.
TEST(LocateSubPelSamples, EqualsTheInterpolationAtEveryPhase) {
  KernelFixture f(2);
  twin::Rng rng(3);
  f.Place(1, 1, 0, 0);
  for (int phase = 0; phase < 16; ++phase)
    for (int i = 0; i < 20; ++i) {
      const uint32_t mv = f.RandomMv(rng, phase, kReach);
      const uint8_t *a, *b;
      const int avg = LocateSubPelSamples(mv, &f.params, &a, &b);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const intptr_t o = y * f.params.rowBytes + x;
          const int got = avg ? (a[o] + b[o] + 1) >> 1 : a[o];
          ASSERT_EQ(got, f.Pred(mv, x, y)) << "phase " << phase << " sample " << x << "," << y;
        }
    }
}

TEST(SplitSourceMbInto8x8, Blocks) {
  KernelFixture f(4);
  // source8x8 holds the four 8x8 blocks one after the other, 64 bytes each, in the order top left,
  // top right, bottom left, bottom right. For k = 3, r = 2, c = 5, entry 213 must equal source
  // sample 173, which is row 10, column 13.
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        ASSERT_EQ(f.source8x8[64 * k + 8 * r + c], f.source[16 * (8 * (k >> 1) + r) + 8 * (k & 1) + c]);
}

// Single-point kernels through their tables, every shape, partition and phase.
TEST(SinglePointKernels, EqualTheModels) {
  KernelFixture f(5);
  twin::Rng rng(6);
  for (int shape = 0; shape < 4; ++shape)
    for (int part = 0; part < kPartitionsPerShape[shape]; ++part) {
      // Random, extreme and alternating sources against the random reference.
      f.FillSource(rng, twin::kAllPatterns[(2 * shape + part) % 6]);
      f.Place(rng.Range(0, 3), rng.Range(0, 2), shape, part);
      for (int phase = 0; phase < 16; ++phase)
        for (int i = 0; i < 6; ++i) {
          const uint32_t mv = f.RandomMv(rng, phase, kReach);
          // The second entry is a guard: a single-point kernel may write one 16-bit cost and
          // nothing after it.
          uint16_t cost[2] = {0xABCD, 0xABCD};
          kSadAtOneMv[shape](mv, &f.params, cost);
          ASSERT_EQ(cost[0], f.ModelSad(mv)) << "shape " << shape << " phase " << phase;
          ASSERT_EQ(cost[1], 0xABCD);
          kSatdAtOneSubPelMv[shape](mv, &f.params, cost);
          ASSERT_EQ(cost[0], Sat16(f.ModelSatdAt(mv))) << "shape " << shape << " phase " << phase;
          ASSERT_EQ(cost[1], 0xABCD);
        }
    }
  // Shapes from 4 on have null entries in both tables, so a caller must not call through them.
  for (int shape = 4; shape < kNumShapes; ++shape) {
    EXPECT_EQ(kSadAtOneMv[shape], nullptr);
    EXPECT_EQ(kSatdAtOneSubPelMv[shape], nullptr);
  }
}

// The 8x8-block SATD kernels (an 8x8 partition's one block is its
// single-point kernel): each chosen block equals the model's SATD of that
// 8x8 block at the same vector, the others are left alone, and all blocks
// add up to the partition's, on random, extreme and alternating sources.
TEST(SinglePointKernels, EightByEightBlockSatdsEqualTheModel) {
  typedef void (*ChosenBlocksKernel)(uint32_t, const SearchKernelParams *, uint32_t, uint16_t *);
  const ChosenBlocksKernel kChosen[3] = {SatdOf8x8BlocksAtSubPelMv16x16_SSE2, SatdOf8x8BlocksAtSubPelMv16x8_SSE2,
                                         SatdOf8x8BlocksAtSubPelMv8x16_SSE2};
  KernelFixture f(15);
  twin::Rng rng(16);
  for (int shape = 0; shape < 4; ++shape)
    for (int part = 0; part < kPartitionsPerShape[shape]; ++part) {
      f.FillSource(rng, twin::kAllPatterns[(3 * shape + part) % 6]);
      const int mbx = rng.Range(0, 3), mby = rng.Range(0, 2);
      const int k = 4 * shape + part;
      // The raster number of the partition's first 8x8 block within the macroblock, from which
      // step leads to the next. The right 8x16 half starts at x = 8, y = 0: first = 1, and with
      // step 2 its blocks are 1 and 3. The lower 16x8 half has first = 2 and step 1, so blocks 2
      // and 3.
      const int first = (kPartitionOffsetY[k] >> 3) * 2 + (kPartitionOffsetX[k] >> 3);
      const int count = shape == 0 ? 4 : (shape == 3 ? 1 : 2), step = shape == 2 ? 2 : 1;
      for (int phase = 0; phase < 16; ++phase)
        for (int i = 0; i < 4; ++i) {
          // Placed again in each round, because the per-block check below leaves the fixture on a
          // single 8x8 block. For the same reason the whole partition's cost is taken before that
          // check.
          f.Place(mbx, mby, shape, part);
          const uint32_t mv = f.RandomMv(rng, phase, kReach);
          // Every block first, then a random choice of them.
          const uint32_t chosen = i == 0 ? (1u << count) - 1 : static_cast<uint32_t>(rng.Range(0, (1 << count) - 1));
          uint16_t blocks[5] = {0xABCD, 0xABCD, 0xABCD, 0xABCD, 0xABCD};
          if (shape == 3) {
            if (chosen & 1) SatdAtSubPelMv8x8_SSE2(mv, &f.params, blocks);
          } else {
            kChosen[shape](mv, &f.params, chosen, blocks);
          }
          uint16_t whole = 0;
          kSatdAtOneSubPelMv[shape](mv, &f.params, &whole);
          ASSERT_EQ(blocks[count], 0xABCD) << "shape " << shape;
          uint32_t sum = 0;
          for (int b = 0; b < count; ++b) {
            if (!(chosen >> b & 1)) {
              ASSERT_EQ(blocks[b], 0xABCD) << "shape " << shape << " block " << b << " not chosen";
              continue;
            }
            // Shape 3 makes the model measure one 8x8 block at the same vector. No clamp is
            // applied, as a block's largest SATD of 32640 fits in 16 bits.
            f.Place(mbx, mby, 3, first + b * step);
            ASSERT_EQ(blocks[b], f.ModelSatdAt(mv)) << "shape " << shape << " phase " << phase << " block " << b;
            sum += blocks[b];
          }
          // The sum is complete only when every block was chosen. Four blocks can reach 4 * 32640
          // = 130560, so it is clamped like the whole partition's cost.
          if (i == 0) {
            ASSERT_EQ(whole, Sat16(sum)) << "shape " << shape << " phase " << phase;
          }
        }
    }
}

TEST(SinglePointKernels, SatdWithoutSse2Is65535) {
  KernelFixture f(7);
  f.Place(0, 0, 0, 0);
  // At level 0 the kernel must still write the cost, here replacing 0 with the largest 16-bit
  // value, so that the vector does not look cheap to a search for the minimum.
  twin::SimdLevelScope simd(0);
  uint16_t cost = 0;
  SatdAtSubPelMv16x16_SSE2(Mv(1, 1), &f.params, &cost);
  EXPECT_EQ(cost, 65535);
}

// Pattern kernels: every cost in its pattern order, the address slots that
// are not read left unset.
TEST(PatternKernels, SquareAndHexagonEqualTheModel) {
  KernelFixture f(8);
  twin::Rng rng(9);
  const int sq[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const int hex[6][2] = {{-2, 1}, {0, 2}, {2, 1}, {2, -1}, {0, -2}, {-2, -1}};
  for (int shape = 0; shape < 4; ++shape)
    for (int i = 0; i < 24; ++i) {
      f.Place(rng.Range(0, 3), rng.Range(0, 2), shape, rng.Range(0, kPartitionsPerShape[shape] - 1));
      const int w = f.Width(), h = f.Height();
      // The centre is drawn as a block position from 8 samples before the picture to 8 past it,
      // then made relative to the partition, as At and ModelSadAt take it. The hexagon goes 2
      // samples further, which gives the 10 of kReach.
      const int cx = rng.Range(-8, f.view.width - w + 8) - f.params.x;
      const int cy = rng.Range(-8, f.view.height - h + 8) - f.params.y;
      const uint8_t *addr[8] = {};
      // Only the three points of the row above the centre get an address; the other five stay
      // null. They lie straight below these: (-1, 0) and (-1, 1) are one and two rows under slot
      // 4, (0, 1) two rows under slot 0. A kernel has to reach them through the row pitch.
      for (int k : {0, 4, 6}) addr[k] = f.At(cx + sq[k][0], cy + sq[k][1]);
      uint16_t costs[9];
      std::memset(costs, 0x5A, sizeof(costs));
      kSadAt8PointSquare[shape](addr, &f.params, costs);
      for (int k = 0; k < 8; ++k) ASSERT_EQ(costs[k], f.ModelSadAt(cx + sq[k][0], cy + sq[k][1])) << k;
      ASSERT_EQ(costs[8], 0x5A5A);
      const uint8_t *haddr[6] = {};
      // The upper three points are given. Point 2 is two rows under slot 3, point 1 four rows
      // under slot 4 and point 0 two rows under slot 5.
      for (int k : {3, 4, 5}) haddr[k] = f.At(cx + hex[k][0], cy + hex[k][1]);
      std::memset(costs, 0x5A, sizeof(costs));
      kSadAt6PointHexagon[shape](haddr, &f.params, costs);
      for (int k = 0; k < 6; ++k) ASSERT_EQ(costs[k], f.ModelSadAt(cx + hex[k][0], cy + hex[k][1])) << k;
      ASSERT_EQ(costs[6], 0x5A5A);
      const uint8_t *eaddr[3] = {f.At(cx, cy), f.At(cx + 1, cy - 2), f.At(cx, cy)};
      std::memset(costs, 0x5A, sizeof(costs));
      kSadAt3PointHexagonEdge[shape](eaddr, &f.params, costs);
      ASSERT_EQ(costs[0], f.ModelSadAt(cx, cy));
      ASSERT_EQ(costs[1], f.ModelSadAt(cx + 1, cy - 2));
      ASSERT_EQ(costs[2], costs[0]);
      ASSERT_EQ(costs[3], 0x5A5A);
    }
}

// The hexagon's six points are entries 1..6 of the hexagon pattern.
TEST(PatternKernels, HexagonOrderIsThePatternTable) {
  const int hex[6][2] = {{-2, 1}, {0, 2}, {2, 1}, {2, -1}, {0, -2}, {-2, -1}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(kHexagonPattern6Pt[k + 1], Mv(4 * hex[k][0], 4 * hex[k][1]));
  }
  // The table is padded at both ends: entry 0 repeats the last point and entry 7 the first. Point
  // d and its two neighbours are then entries d to d + 2 with no wrap: for d = 5 these are entries
  // 5, 6 and 7, which hold points 4, 5 and 0.
  EXPECT_EQ(kHexagonPattern6Pt[6], kHexagonPattern6Pt[0]);
  EXPECT_EQ(kHexagonPattern6Pt[7], kHexagonPattern6Pt[1]);
  // The index is shifted by one so that a step to either side of 0..5 can be looked up: -1 gives 5
  // and 6 gives 0.
  for (int d = -1; d <= 6; ++d) EXPECT_EQ(kHexagonDirectionMod6[d + 1], (d + 6) % 6);
}

TEST(PatternKernels, HalfPelDiamondAtEveryPhase) {
  KernelFixture f(10);
  twin::Rng rng(11);
  for (int shape = 0; shape < 4; ++shape)
    for (int phase = 0; phase < 16; ++phase)
      for (int i = 0; i < 4; ++i) {
        if (i == 0) f.FillSource(rng, twin::kAllPatterns[(shape + phase) % 6]);
        f.Place(rng.Range(0, 3), rng.Range(0, 2), shape, rng.Range(0, kPartitionsPerShape[shape] - 1));
        // The diamond reaches half a sample beyond the centre's block.
        const uint32_t centre = f.RandomMv(rng, phase, kReach - 1);
        uint16_t costs[5];
        std::memset(costs, 0x5A, sizeof(costs));
        kSadAt4HalfPelPoints[shape](centre, &f.params, costs);
        for (int k = 0; k < 4; ++k) {
          // Vectors carry x in the low and y in the high 16 bits, so the components are added
          // apart. Adding the packed words would let a carry out of x change y: x = 2 plus -2 is
          // 0x0002 + 0xFFFE = 0x10000, which would raise y by 1.
          const uint32_t mv = Mv(static_cast<int16_t>(centre) + static_cast<int16_t>(kHalfPelDiamond[k]),
                                 static_cast<int16_t>(centre >> 16) + static_cast<int16_t>(kHalfPelDiamond[k] >> 16));
          ASSERT_EQ(costs[k], f.ModelSad(mv)) << "shape " << shape << " phase " << phase << " point " << k;
        }
        ASSERT_EQ(costs[4], 0x5A5A);
      }
}

TEST(FourPointKernels, EqualTheModel) {
  KernelFixture f(12);
  twin::Rng rng(13);
  void (*const kernels[4])(const uint8_t *const *, const SearchKernelParams *, uint16_t *) = {
      SadAt4Points16x16_SSE2, SadAt4Points16x8_SSE2, SadAt4Points8x16_SSE2, SadAt4Points8x8_SSE2};
  for (int shape = 0; shape < 4; ++shape)
    for (int i = 0; i < 10; ++i) {
      f.Place(rng.Range(0, 3), rng.Range(0, 2), shape, 0);
      int d[4][2];
      const uint8_t *addr[4];
      for (int k = 0; k < 4; ++k) {
        d[k][0] = rng.Range(-8, f.view.width - f.Width() + 8) - f.params.x;
        d[k][1] = rng.Range(-8, f.view.height - f.Height() + 8) - f.params.y;
        addr[k] = f.At(d[k][0], d[k][1]);
      }
      uint16_t costs[5];
      std::memset(costs, 0x5A, sizeof(costs));
      kernels[shape](addr, &f.params, costs);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(costs[k], f.ModelSadAt(d[k][0], d[k][1]));
      ASSERT_EQ(costs[4], 0x5A5A);
    }
  // Vectors: the quarter-sample fraction is ignored, (-1, -1) is one up-left.
  f.Place(1, 1, 0, 0);
  // Whole-sample positions come from rounding down, not towards zero: -1 and -4 both give -1, 9
  // and 8 both give 2, 6 and 4 both give 1. The vectors alone fix the points, so the address
  // argument is null.
  const uint32_t mvs[4] = {Mv(-1, -1), Mv(-4, -4), Mv(9, 6), Mv(8, 4)};
  uint16_t costs[4];
  SadAt4Mvs16x16_SSE2(nullptr, mvs, &f.params, costs);
  EXPECT_EQ(costs[0], f.ModelSadAt(-1, -1));
  EXPECT_EQ(costs[1], costs[0]);
  EXPECT_EQ(costs[2], f.ModelSadAt(2, 1));
  EXPECT_EQ(costs[3], costs[2]);
}

// The 8-wide kernels on 8-sample operands read the 16-byte-row source and
// give the model's SADs, as their 8x8-block-copy siblings do.
TEST(HalfWidthPointKernels, EqualTheModelAndTheirSiblings) {
  KernelFixture f(16);
  twin::Rng rng(17);
  using Kernel = void (*)(const uint8_t *const *, const SearchKernelParams *, uint16_t *);
  struct Case {
    int shape, points;
    Kernel narrow, sibling;
  };
  const Case cases[] = {{2, 3, SadAt3PointHexagonEdge8x16_MMX, SadAt3PointHexagonEdge8x16_SSE2},
                        {3, 3, SadAt3PointHexagonEdge8x8_MMX, SadAt3PointHexagonEdge8x8_SSE2},
                        {2, 4, SadAt4Points8x16_MMX, SadAt4Points8x16_SSE2},
                        {3, 4, SadAt4Points8x8_MMX, SadAt4Points8x8_SSE2}};
  for (const Case &c : cases)
    for (int i = 0; i < 12; ++i) {
      if (i == 0) f.FillSource(rng, twin::kAllPatterns[(c.shape + c.points) % 6]);
      f.Place(rng.Range(0, 3), rng.Range(0, 2), c.shape, rng.Range(0, kPartitionsPerShape[c.shape] - 1));
      int d[4][2];
      const uint8_t *addr[4];
      for (int k = 0; k < c.points; ++k) {
        // Repeated points give repeated costs.
        const bool same = i % 3 == 0 && k > 0;
        d[k][0] = same ? d[0][0] : rng.Range(-8, f.view.width - f.Width() + 8) - f.params.x;
        d[k][1] = same ? d[0][1] : rng.Range(-8, f.view.height - f.Height() + 8) - f.params.y;
        addr[k] = f.At(d[k][0], d[k][1]);
      }
      uint16_t costs[5], sibling[5];
      std::memset(costs, 0x5A, sizeof(costs));
      c.narrow(addr, &f.params, costs);
      c.sibling(addr, &f.params, sibling);
      // Only the entries in use are compared, as sibling has no fill value behind them.
      for (int k = 0; k < c.points; ++k) {
        ASSERT_EQ(costs[k], f.ModelSadAt(d[k][0], d[k][1])) << "shape " << c.shape << " point " << k;
        ASSERT_EQ(costs[k], sibling[k]);
      }
      ASSERT_EQ(costs[c.points], 0x5A5A);
    }
}

TEST(WholeMacroblockKernels, PartitionSadsAndPrediction) {
  KernelFixture f(14);
  twin::Rng rng(15);
  for (int i = 0; i < 12; ++i) {
    f.Place(rng.Range(0, 3), rng.Range(0, 2), 0, 0);
    if (i == 0) {
      // This round must give SAD 0 for each partition. The source is not refilled afterwards, so
      // the later rounds measure this same block against whichever macroblock Place picks.
      for (int y = 0; y < 16; ++y)
        std::memcpy(f.source + 16 * y, f.At(0, y), 16);  // source equal to the reference
      f.Ready();
    }
    uint16_t sads[16];
    // A partition's SAD sits at 4 * shape + part. Shapes 0 to 2 have fewer than four partitions,
    // which leaves the slots checked below unused; distinct starting values show that the kernel
    // does not write there.
    for (int k = 0; k < 16; ++k) sads[k] = static_cast<uint16_t>(1000 + k);
    SadByPartitionAtZeroMv16x16_SSE2(&f.params, sads);
    for (int k : {1, 2, 3, 6, 7, 10, 11}) ASSERT_EQ(sads[k], 1000 + k);
    EXPECT_EQ(sads[0], sads[4] + sads[5]);
    EXPECT_EQ(sads[0], sads[8] + sads[9]);
    EXPECT_EQ(sads[0], sads[12] + sads[13] + sads[14] + sads[15]);
    for (int shape = 0; shape < 4; ++shape)
      for (int part = 0; part < kPartitionsPerShape[shape]; ++part) {
        KernelFixture &g = f;
        // Place changes params, so the 16x16 state is saved and put back after each partition;
        // otherwise the prediction checks below would run on a partial block. g is the fixture f
        // itself.
        const SearchKernelParams saved = g.params;
        g.Place(saved.x / 16, saved.y / 16, shape, part);
        ASSERT_EQ(sads[4 * shape + part], g.ModelSad(0)) << shape << " " << part;
        g.params = saved;
      }
    if (i == 0) {
      ASSERT_EQ(sads[0], 0);
    }
    for (int phase = 0; phase < 16; ++phase) {
      const uint32_t mv = f.RandomMv(rng, phase, kReach);
      alignas(16) uint8_t pred[256];
      uint16_t cost[2] = {0, 0x5A5A};
      PredictAndSadAtMv16x16_SSE2(mv, &f.params, pred, cost);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(pred[16 * y + x], f.Pred(mv, x, y)) << "phase " << phase;
      ASSERT_EQ(cost[0], f.ModelSad(mv));
      ASSERT_EQ(cost[1], 0x5A5A);
      uint16_t again[16] = {};
      SadByPartitionOfPrediction16x16_SSE2(&f.params, pred, again);
      ASSERT_EQ(again[0], cost[0]);
    }
    // Any alignment of the reference address.
    const int dx = rng.Range(-9, 9), dy = rng.Range(-9, 9);
    uint16_t cost = 0;
    SadAtPoint16x16_SSE2(f.At(dx, dy), &f.params, &cost);
    ASSERT_EQ(cost, f.ModelSadAt(dx, dy));
  }
}

// 255 against 0 everywhere: SAD 65,280 and SATD 32,640; the alternating
// +-255 pattern has the true 16x16 SATD 130,560, which the 16-bit cost keeps
// as 0xFFFF while a 16x8 half of it gives its exact 65,280.
TEST(Extremes, FullScaleSums) {
  KernelFixture f(16);
  // The border is cleared along with the picture, so that samples interpolated across an edge are
  // zero too. Ready comes after both the reference and the source are written.
  for (int y = -40; y < f.view.height + 40; ++y)
    for (int x = -32; x < f.view.width + 32; ++x) f.ref.pic->Luma(x, y) = 0;
  std::memset(f.source, 255, sizeof(f.source));
  f.Ready();
  f.Place(1, 1, 0, 0);
  uint16_t cost = 0;
  SadAtMv16x16_SSE2(0, &f.params, &cost);
  EXPECT_EQ(cost, 65280);
  // A flat difference of 255 puts everything into one coefficient per 4x4 block: 16 * 255 = 4080,
  // halved to 2040, times 16 blocks is 32640. A quarter-sample vector changes nothing, as
  // interpolating zeros gives zeros.
  SatdAtSubPelMv16x16_SSE2(0, &f.params, &cost);
  EXPECT_EQ(cost, 32640);
  SatdAtSubPelMv16x16_SSE2(Mv(1, 3), &f.params, &cost);
  EXPECT_EQ(cost, 32640);

  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int i = y & 3, j = x & 3;
      // The signs within a 4x4 block form a Hadamard matrix, so the transform spreads the
      // difference evenly over the 16 coefficients, 4 * 255 = 1020 each. Their sum 16320 halves to
      // 8160 per 4x4 block, which gives 32640 for an 8x8 block, 65280 for half a macroblock and
      // 130560 for a whole one. A flat block reaches just 2040.
      const bool negative = ((i & 2) && (j & 2)) != ((i & 1) && (j & 1));
      f.ref.pic->Luma(16 + x, 16 + y) = negative ? 0 : 255;  // prediction - source = -255 or +255
      f.source[16 * y + x] = negative ? 255 : 0;
    }
  f.Ready();
  EXPECT_EQ(Satd16x16_SSE2(f.source, 16, f.At(0, 0), f.params.rowBytes), 130560u);
  EXPECT_EQ(Satd16x16(f.source, 16, f.At(0, 0), f.params.rowBytes), 130560u);
  SatdAtSubPelMv16x16_SSE2(0, &f.params, &cost);
  EXPECT_EQ(cost, 0xFFFF);
  // Each 8x8 block holds its largest sum exactly.
  uint16_t blocks[4] = {};
  SatdOf8x8BlocksAtSubPelMv16x16_SSE2(0, &f.params, 15, blocks);
  for (uint16_t b : blocks) EXPECT_EQ(b, 32640);
  f.Place(1, 1, 1, 0);
  SatdAtSubPelMv16x8_SSE2(0, &f.params, &cost);
  EXPECT_EQ(cost, 65280);
  // The right 8x16 half has eight 4x4 blocks of the same pattern, as the upper 16x8 half does, so
  // it reaches the same sum.
  f.Place(1, 1, 2, 1);
  SatdAtSubPelMv8x16_SSE2(0, &f.params, &cost);
  EXPECT_EQ(cost, 65280);
}
