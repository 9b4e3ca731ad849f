// Motion of the normal mode decision's inter candidates, without and with the
// search object: every partition of a P candidate finds the motion of a
// moved picture, the differences stored against the predictors, the
// reference choice, the sub-macroblock choice of 8x8 candidates, and the
// object's pruning rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/motion_search.h"
#include "tests/motion/support/search_model.h"

using searchtest::OffsetTable;
using searchtest::Picture;
using searchtest::X;
using searchtest::Y;

namespace {


// The pictures of a P macroblock: two list-0 references and the current
// picture with its frame-motion record.
struct Pictures {
  Picture ref0{64, 64}, ref1{64, 64};
  searchtest::Analysed cur{64, 64};
  Frame *refs[2];
  Pictures() : refs{ref0.frame(), ref1.frame()} {}
};

// A P macroblock without neighbours at (1, 1) of `cur`, with two list-0
// references, and the search state of its slice.
struct World : Pictures, searchtest::MbFixture {
  std::unique_ptr<SliceMeSlot[]> slotsL0{new SliceMeSlot[kSliceMeSlotsPerList]};
  std::unique_ptr<SliceMeSlot[]> slotsL1{new SliceMeSlot[kSliceMeSlotsPerList]};
  OffsetTable table;
  uint32_t type;
  alignas(16) uint8_t copy[256];
  InterSearchParams params{};

  World(uint32_t searchType, uint32_t refine)
      : MbFixture(cur, refs, 2, nullptr, 0, 1, 1), table(searchType, 4, refine), type(searchType) {
    EXPECT_EQ(InitSliceMeBuffers(slotsL0.get(), slotsL1.get(), type, table.count, table.padded, table.xs, table.ys), 0);
    PrepareSliceMeSlots(slotsL0.get(), slotsL1.get(), kSliceMeSlotsPerList, kSliceMeSlotsPerList);
    ctx.lambda = 1.0;
  }
  ~World() { DisposeSliceMeBuffers(slotsL0.get(), slotsL1.get(), type); }
  Frame *frame() { return cur.frame(); }

  // The candidate (P table, index) with the options' flag word.
  uint32_t Estimate(uint8_t index, uint32_t flags, uint32_t costs[16]) {
    header = MbHeader{};
    header.mb_type_table = kMBType_P_SP;
    header.mb_type = index;
    std::memset(store, 0, sizeof(store));
    if (index < 3) SetPredInfo(0, 1, &header, predInfo.get());
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) copy[16 * y + x] = cur.Luma(16 + x, 16 + y);
    params = InterSearchParams{};
    params.slotsL0 = slotsL0.get();
    params.slotsL1 = slotsL1.get();
    params.mbSourceCopy = copy;
    InitInterSearchParams(&params, flags, &ctx, type, 1, 1, 64);
    ResetSliceMeBuffers(slotsL0.get(), slotsL1.get());
    MoVecDecoPrepareMb(&ctx);
    return EstimateMbMotion(&params, costs);
  }
};

// The predicting form of the 4x4 SADs: the prediction at a vector (the
// standard's interpolation), its sixteen 4x4 SADs in quadrant order, the
// disabled quadrants untouched; nothing without a reference.
TEST(Sad4x4Blocks16x16, PredictsAtTheVectorFirst) {
  twin::Rng rng(21);
  Picture ref(64, 64);
  ref.FillRandom(rng);
  const intertest::RefView view = intertest::FrameView(&ref.t.frame->pixels);
  alignas(16) uint8_t source[256];
  for (uint8_t &v : source) v = static_cast<uint8_t>(rng.Next());
  const PackedMv mvs[] = {PackMv(0, 0), PackMv(5, -3), PackMv(-6, 10), PackMv(2, 2)};
  const uint8_t flags[4] = {1, 0, 0, 1};
  for (PackedMv mv : mvs)
    for (const uint8_t *quadrants : {static_cast<const uint8_t *>(nullptr), flags}) {
      uint16_t out[16];
      std::memset(out, 0xEE, sizeof(out));
      ASSERT_TRUE(Sad4x4Blocks16x16(ref.frame(), mv, 1, 1, source, quadrants, out));
      for (int q = 0; q < 4; ++q)
        for (int k = 0; k < 4; ++k) {
          const int bx = 8 * (q & 1) + 4 * (k & 1), by = 8 * (q >> 1) + 4 * (k >> 1);
          uint32_t want = 0;
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
              const int px = 16 + bx + x, py = 16 + by + y;
              const int p = intertest::ModelLumaSample(view, px + (X(mv) >> 2), py + (Y(mv) >> 2), X(mv) & 3, Y(mv) & 3);
              want += static_cast<uint32_t>(std::abs(p - source[16 * (by + y) + bx + x]));
            }
          if (quadrants && !quadrants[q])
            ASSERT_EQ(out[4 * q + k], 0xEEEE);
          else
            ASSERT_EQ(out[4 * q + k], want) << "quadrant " << q << " block " << k;
        }
    }
  uint16_t out[16];
  EXPECT_FALSE(Sad4x4Blocks16x16(nullptr, PackMv(0, 0), 1, 1, source, nullptr, out));
}

// The quadrant SADs of the 16x16 prediction at a vector, formed and measured
// in one pass with SSE2 and predicted first without it: both equal the
// model's at every phase, inside the picture and clamped at its corners;
// 0xFFFF each without a reference.
TEST(Sad16x16QuadrantsAtMv, EqualTheModelWithAndWithoutSse2) {
  twin::Rng rng(23);
  Picture ref(64, 48);
  ref.FillRandom(rng);
  const intertest::RefView view = intertest::FrameView(&ref.t.frame->pixels);
  alignas(16) uint8_t source[256];
  for (int round = 0; round < 48; ++round) {
    for (uint8_t &v : source) v = static_cast<uint8_t>(rng.Next());
    const int mbX = rng.Range(0, 3), mbY = rng.Range(0, 2);
    const int reach = round % 4 == 3 ? 400 : 40;
    const PackedMv mv = PackMv(static_cast<int16_t>(rng.Range(-reach, reach)),
                               static_cast<int16_t>(rng.Range(-reach, reach)));
    uint32_t want[4] = {0, 0, 0, 0};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int p = intertest::ModelLumaSample(view, 16 * mbX + x + (X(mv) >> 2), 16 * mbY + y + (Y(mv) >> 2),
                                                 X(mv) & 3, Y(mv) & 3);
        want[(y >> 3) * 2 + (x >> 3)] += static_cast<uint32_t>(std::abs(p - source[16 * y + x]));
      }
    for (int level = 0; level < 2; ++level) {
      twin::SimdLevelScope simd(level);
      uint16_t q[4] = {0, 0, 0, 0};
      Sad16x16QuadrantsAtMv(source, mbX, mbY, mv, ref.frame(), q);
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(q[k], want[k]) << "level " << level << " quadrant " << k << " mv " << X(mv) << "," << Y(mv);
    }
  }
  uint16_t q[4] = {0, 0, 0, 0};
  Sad16x16QuadrantsAtMv(source, 1, 1, PackMv(0, 0), nullptr, q);
  for (uint16_t v : q) EXPECT_EQ(v, 0xFFFF);
}

TEST(EstimateMbMotion, EveryPartitionOfAMovedPicture) {
  twin::Rng rng(61);
  const PackedMv move = PackMv(6, -3);
  struct Case {
    uint8_t index;  // P mb_type
    uint32_t flags;
    uint32_t parts;
  } cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 2}, {3, kSearchFlagNoSub8x8, 4}, {4, kSearchFlagNoSub8x8, 4}};
  for (const Case &k : cases) {
    World w(0, 0);
    w.ref0.FillTextured(rng);
    w.ref1.FillRandom(rng);
    w.cur.FillMoved(w.ref0, move);
    w.ctx.lambda = 2.0;
    uint32_t costs[16];
    const uint32_t total = w.Estimate(k.index, k.flags, costs);
    // P_8x8ref0 is searched and kept as P_8x8.
    EXPECT_EQ(w.header.mb_type, k.index == 4 ? 3 : k.index);
    ASSERT_EQ(w.predInfo->numMbPart, k.parts);
    uint32_t sum = 0;
    for (uint32_t q = 0; q < k.parts; ++q) {
      const MbPartEntry &e = w.Part(static_cast<int>(q));
      EXPECT_EQ(e.refIdxL0, 0) << int(k.index) << " part " << q;
      EXPECT_EQ(w.StoredMv(static_cast<int>(q)), move) << int(k.index) << " part " << q;
      sum += costs[q];
    }
    EXPECT_EQ(sum, total);
    // The first partition has no neighbours: its predictor is zero, so its
    // stored difference is the vector itself.
    EXPECT_EQ(w.Part(0).mvL0[0], X(move));
    EXPECT_EQ(w.Part(0).mvL0[1], Y(move));
  }
}

TEST(EstimateMbMotion, ReferenceChoiceAndTheRefinementSearchesOneReference) {
  twin::Rng rng(62);
  for (uint32_t type : {0u, 2u}) {
    World w(type, 3);
    w.ref0.FillRandom(rng);
    w.ref1.FillTextured(rng);
    w.cur.FillMoved(w.ref1, PackMv(4, 8));
    uint32_t costs[16];
    w.Estimate(0, 0, costs);
    // The full search tries both references and finds the moved one; the
    // refinement stays with the seed's reference 0.
    EXPECT_EQ(w.Part(0).refIdxL0, type == 0 ? 1 : 0) << type;
    if (type == 0) {
      EXPECT_EQ(w.StoredMv(0), PackMv(4, 8));
    }
  }
}

TEST(EstimateMbMotion, SubMacroblocksChooseTheirTypeAndSplitTheirCost) {
  twin::Rng rng(63);
  World w(0, 0);
  w.ref0.FillTextured(rng);
  w.ref1.FillTextured(rng);
  // The picture moved from the second reference: the 8x8 blocks may use it,
  // the smaller partitions only reference 0.
  w.cur.FillMoved(w.ref1, PackMv(-4, 4));
  uint32_t costs[16];
  const uint32_t total = w.Estimate(3, 0, costs);
  EXPECT_EQ(w.header.mb_type, 3);
  uint32_t q = 0, sum = 0;
  for (int b = 0; b < 4; ++b) {
    const uint32_t n = w.header.numSubMbPart[b];
    static const uint32_t kParts[4] = {1, 2, 2, 4};
    ASSERT_EQ(n, kParts[w.header.sub_mb_type[b] & 3]);
    uint32_t blockSum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(costs[q + i], costs[q]);  // spread evenly over the block
      if (n > 1) {
        EXPECT_EQ(w.Part(static_cast<int>(q + i)).refIdxL0, 0);
      }
      blockSum += costs[q + i];
    }
    sum += blockSum;
    q += n;
  }
  EXPECT_EQ(w.predInfo->numMbPart, q);
  EXPECT_LE(sum, total);
  EXPECT_GT(sum + 4 * 4, total);  // the rounding down loses less than n per block
}

// ---------------------------------------------------------------------------
// The search object

struct ObjectSearch {
  World w{0, 0};
  MotionSearch ms{};
  explicit ObjectSearch(int type) { EXPECT_EQ(ms.Init(type, 2, type == 4 ? 2 : 1), 0); }
  ~ObjectSearch() { ms.FreeLists(); }
  void Find(const DecodeComplexityOptions *opt = nullptr) {
    w.header = MbHeader{};
    w.header.mb_type_table = kMBType_P_SP;
    std::memset(w.store, 0, sizeof(w.store));
    MoVecDecoPrepareMb(&w.ctx);
    ms.FindMbMvs(&w.ctx, 64, 1, 0, false, opt);
  }
};

TEST(MotionSearch, EveryShapeOfAMovedPicture) {
  twin::Rng rng(64);
  const PackedMv move = PackMv(6, -2);
  for (int type : {4, 5}) {
    ObjectSearch o(type);
    o.w.ref0.FillSmooth(rng, 2);
    o.w.cur.FillMoved(o.w.ref0, move);
    o.w.ctx.lambda = 1.0;
    o.Find();
    for (int s : {0, 4, 5, 6, 7, 8, 9, 10, 11}) {
      EXPECT_EQ(o.ms.resultMv[0][s], move) << "type " << type << " slot " << s;
      EXPECT_EQ(o.ms.resultCost[0][s], MvCostBits(o.ms.lambda16, X(move) - X(o.ms.mvp[0][s]),
                                                  Y(move) - Y(o.ms.mvp[0][s]), 0));
    }
    // The candidate's motion: vector minus predictor stored, the slot's cost.
    o.w.header.mb_type = 0;
    uint32_t costs[16];
    EXPECT_EQ(o.ms.SetMbCandidateMotion(&o.w.ctx, costs), o.ms.resultCost[0][0]);
    EXPECT_EQ(o.w.Part(0).mvL0[0], X(move) - X(o.ms.mvp[0][0]));
    EXPECT_EQ(o.w.Part(0).mvL0[1], Y(move) - Y(o.ms.mvp[0][0]));
    EXPECT_EQ(o.w.StoredMv(0), move);
    // Equal vectors in every sub-partition: each 8x8 block stays 8x8.
    o.ms.FindSubMbMvs(&o.w.ctx);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(o.ms.subMbType[k], 0) << k;
    // A switched-off list fails the candidate.
    o.ms.usable[0][0] = 0;
    EXPECT_EQ(o.ms.SetMbCandidateMotion(&o.w.ctx, costs), 0xFFFFFFFFu);
    EXPECT_EQ(costs[0], 0xFFFFFFFFu);
  }
}

TEST(MotionSearch, SubMacroblockAreaHoldsThisMacroblockWithoutSubSamples) {
  twin::Rng rng(65);
  ObjectSearch o(5);
  o.w.ref0.FillSmooth(rng, 2);
  o.w.cur.FillMoved(o.w.ref0, PackMv(8, 4));
  // Left over from an earlier macroblock.
  for (int k = 0; k < 4; ++k) o.ms.subMv[k][0][0] = PackMv(99, 99), o.ms.subCost[k][0][0] = 1;
  DecodeComplexityOptions opt{};
  opt.enable = 1;
  opt.forceIntPel = 1;
  o.Find(&opt);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.ms.subMv[k][0][0], o.ms.resultMv[0][8 + k]) << k;
    EXPECT_EQ(o.ms.subCost[k][0][0], o.ms.resultCost[0][8 + k]) << k;
  }
}

TEST(MotionSearch, ShapeAndListPruningTables) {
  MotionSearch ms{};
  struct Case {
    uint32_t t0, t1;
    bool off16x8;
  } cases[] = {{700, 1000, true}, {700, 930, false}};
  for (const Case &k : cases) {
    ms.force16x16 = 0, ms.forceNo8x8 = 0, ms.usage = 0;
    ms.ResetUsable();
    ms.resultCost[0][0] = k.t0;
    ms.resultCost[0][4] = k.t1 / 2, ms.resultCost[0][5] = k.t1 - k.t1 / 2;
    ms.resultCost[0][6] = ms.resultCost[0][7] = 400;
    for (int s = 8; s < 12; ++s) ms.resultCost[0][s] = 200;
    ms.PruneShapes(0);
    EXPECT_EQ(ms.usable[0][4] == 0, k.off16x8) << k.t1;
    EXPECT_EQ(ms.usable[0][5] == 0, k.off16x8) << k.t1;
    EXPECT_EQ(ms.usable[0][0], 1);
  }
  struct ListCase {
    uint32_t c0, c1;
    uint8_t usable0, usable1;
  } lists[] = {{1024, 5000, 1, 1}, {2000, 5000, 1, 0}, {5000, 2000, 0, 1}, {2000, 3000, 1, 1}};
  for (const ListCase &k : lists) {
    ms.force16x16 = 1;
    ms.ResetUsable();
    ms.resultCost[0][0] = k.c0, ms.resultCost[1][0] = k.c1;
    ms.DropWeakerList();
    EXPECT_EQ(ms.usable[0][0], k.usable0) << k.c0 << " " << k.c1;
    EXPECT_EQ(ms.usable[1][0], k.usable1) << k.c0 << " " << k.c1;
  }
}

TEST(BSubMbPermissions, ThresholdsOfTheSmallerBTypes) {
  struct Case {
    uint32_t l0, l1, bi;
    bool ok0, ok1, okBi;
  } cases[] = {
      {1000, 1200, 800, true, true, true},
      // 3200 or more: no smaller list-0 types.
      {3200, 3000, 2000, false, true, true},
      // More than twice the other list.
      {1000, 2001, 800, true, false, true},
      // Bi only when 1.2 times it stays within the cheaper list: 834 * 12 / 10 = 1000.
      {1000, 1100, 834, true, true, true},
      {1000, 1100, 835, true, true, false},
      {1000, 1100, 3200, true, true, false},
  };
  for (const Case &k : cases) {
    bool ok0, ok1, okBi;
    BSubMbPermissions(k.l0, k.l1, k.bi, &ok0, &ok1, &okBi);
    EXPECT_EQ(ok0, k.ok0) << k.l0 << " " << k.l1 << " " << k.bi;
    EXPECT_EQ(ok1, k.ok1) << k.l0 << " " << k.l1 << " " << k.bi;
    EXPECT_EQ(okBi, k.okBi) << k.l0 << " " << k.l1 << " " << k.bi;
  }
}

TEST(ChooseBSubMb, ListBiAndDirectChoices) {
  struct Case {
    uint32_t c0, c1, cB, direct;
    uint8_t choice;
  } cases[] = {
      {1000, 2000, 900, 5000, 1},
      {2000, 1000, 900, 5000, 2},
      // Bi replaces a list only below three quarters of it.
      {1000, 2000, 749, 5000, 3},
      {1000, 2000, 750, 5000, 1},
      // Direct wins at equal cost.
      {1000, 2000, 900, 1000, 0},
      {1000, 2000, 700, 700, 0},
      {1000, 2000, 700, 701, 3},
      // Equal lists keep list 0.
      {1500, 1500, 1400, 9999, 1},
  };
  for (const Case &k : cases) EXPECT_EQ(ChooseBSubMb(k.c0, k.c1, k.cB, k.direct), k.choice) << k.c0 << " " << k.c1;
}

}  // namespace
