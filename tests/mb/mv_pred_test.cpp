// Motion-vector prediction against the test-side predictor, the P_Skip rule,
// and the SSE2 selectors against the portable ones.
#include "codec/mb/mv_pred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec/mb/mv_pred_internal.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_motion_world.h"

namespace {

// Owns the records that a MacroBlockCtx merely points at, so an instance has to outlive the
// context wired to it. The parentheses in new MbPredInfo() value-initialise the block on the heap.
struct CurrentMb {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  MbHeader header{};
  MbInfo current{};
};

// Random current macroblock: layout, modes, reference indices and, for the
// partitions before p, final vectors.
int RandomiseCurrent(twin::Rng &rng, CurrentMb &s, bool bSlice, int maxRef) {
  // Three draws in four give one of the layouts 256, 257 and 258. An even draw over 0 to 258 would
  // reach those three only about once in 86 times.
  int layout;
  switch (rng.Range(0, 3)) {
    case 0: layout = 256; break;
    case 1: layout = 257; break;
    case 2: layout = 258; break;
    default: layout = rng.Range(0, 255);
  }
  MbPartEntry *e = s.predInfo->interMbParts.uu;
  // Clearing comes first because the layout word is written into entry 0 further down. It also
  // leaves a zero vector in whichever list a partition does not use.
  memset(e, 0, sizeof(s.predInfo->interMbParts));
  const int np = static_cast<int>(oracle::PartitionRects(layout).size());
  for (int i = 0; i < np; ++i) {
    // A P macroblock is limited to list 0. For B the draw covers the modes from Pred_L0 through
    // BiPred, and the two lines below turn the mode into the lists in use: Pred_L1 gives no list 0
    // index, BiPred gives both.
    const int mode = bSlice ? rng.Range(kPredMode_Pred_L0, kPredMode_BiPred) : kPredMode_Pred_L0;
    e[i].mbPartPredMode = static_cast<uint8_t>(mode);
    e[i].refIdxL0 = mode != kPredMode_Pred_L1 ? static_cast<uint8_t>(rng.Range(0, maxRef)) : kRefIdxNone;
    e[i].refIdxL1 = mode != kPredMode_Pred_L0 ? static_cast<uint8_t>(rng.Range(0, maxRef)) : kRefIdxNone;
    if (e[i].refIdxL0 != kRefIdxNone) {
      e[i].mvL0[0] = static_cast<int16_t>(rng.Range(-30, 30));
      e[i].mvL0[1] = static_cast<int16_t>(rng.Range(-30, 30));
    }
    if (e[i].refIdxL1 != kRefIdxNone) {
      e[i].mvL1[0] = static_cast<int16_t>(rng.Range(-30, 30));
      e[i].mvL1[1] = static_cast<int16_t>(rng.Range(-30, 30));
    }
  }
  e[0].u.map4x4ToPartIdx = static_cast<uint16_t>(layout);
  s.predInfo->numMbPart = np;
  s.header.mb_type_table = bSlice ? kMBType_B : kMBType_P_SP;
  return np;
}

// Walks the macroblocks of 400 random pictures and predicts each partition three ways: portable
// selector, SSE2 selector and test-side world. The seed fixes the whole sequence, so the seed and
// iter in a failure message are enough to reproduce it.
void CheckAgainstOracle(bool mbaff, uint64_t seed) {
  twin::Rng rng(seed);
  int compared = 0;
  for (int iter = 0; iter < 400; ++iter) {
    oracle::MotionWorld world;
    world.Randomise(rng, mbaff, 2);
    const int count = static_cast<int>(world.info.size());
    for (int n = world.pic.firstMbAddress; n < count; ++n) {
      CurrentMb s;
      const bool bSlice = rng.Bit();
      // A field macroblock of an MBAFF frame addresses single fields, so it has twice as many
      // reference indices. The bound 3 * curScale - 1 gives indices 0 to 2 for a frame macroblock
      // and 0 to 5 for a field one.
      const int curScale = mbaff && world.pic.fieldFlag[n] ? 2 : 1;
      const int np = RandomiseCurrent(rng, s, bSlice, 3 * curScale - 1);
      MacroBlockCtx ctx{};
      ctx.mbHeaderPtr = &s.header;
      ctx.mbPredInfoPtr = s.predInfo.get();
      s.current.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(world.pic.fieldFlag[n]);
      world.Attach(n, &ctx, &s.current);
      const int layout = s.predInfo->interMbParts.uu[0].u.map4x4ToPartIdx;
      const auto rects = oracle::PartitionRects(layout);
      for (int p = 0; p < np; ++p) {
        CachedMvpInfo cache;
        // The neighbours depend on the partition, so the fetch is repeated for each p and has to
        // precede both selectors, which take the cache as input.
        FetchMvpNeighbours(&ctx, p, &cache);
        // Each list has its own filler value and both arrays start alike. Comparing all four
        // components therefore also catches selectors that disagree about which list they write.
        int16_t got[4] = {0x1111, 0x1111, 0x2222, 0x2222};
        int16_t gotSse2[4] = {0x1111, 0x1111, 0x2222, 0x2222};
        GetMvpOfPartition(&cache, p, &ctx, cache.available, got);
        GetMvpOfPartition_SSE2(&cache, p, &ctx, cache.available, gotSse2);
        EXPECT_TRUE(twin::SameValues(got, gotSse2, 4));
        int want[2][2];
        world.Mvp(n, s.predInfo->interMbParts.uu, layout, p, rects[p].w, true, want);
        const MbPartEntry &e = s.predInfo->interMbParts.uu[p];
        for (int l = 0; l < 2; ++l) {
          // A list without a reference has no prediction to compare. For the others, list l
          // occupies got[2 * l] and got[2 * l + 1], so list 1 sits in elements 2 and 3.
          if ((l == 0 ? e.refIdxL0 : e.refIdxL1) == kRefIdxNone) continue;
          EXPECT_EQ(want[l][0], got[2 * l]) << "seed " << seed << " iter " << iter << " n " << n << " p " << p
                                            << " layout " << layout << " list " << l;
          EXPECT_EQ(want[l][1], got[2 * l + 1]) << "seed " << seed << " iter " << iter << " n " << n << " p " << p
                                                << " layout " << layout << " list " << l;
          ++compared;
        }
        if (!bSlice) {
          EXPECT_EQ(0x2222, got[2]);  // list 1 of a P macroblock stays untouched
        }
        // EXPECT failures do not stop a test by themselves. Leaving here keeps one wrong predictor
        // from flooding the log with thousands of messages.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // Guards against a vacuous pass, for instance if the world began to produce hardly any
  // macroblocks to predict.
  EXPECT_GT(compared, 2000);
}

TEST(MvPrediction, FramesMatchOracle) { CheckAgainstOracle(false, 101); }
TEST(MvPrediction, MbaffMatchesOracle) { CheckAgainstOracle(true, 202); }

// Checks the choice between a zero vector and the ordinary prediction for P_Skip. The expected
// answer is rebuilt from the A and B neighbours that the test-side world reports.
TEST(MvPrediction, PSkipRule) {
  twin::Rng rng(303);
  int zero = 0, nonZero = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const bool mbaff = rng.Bit();
    oracle::MotionWorld world;
    world.Randomise(rng, mbaff, 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    // Make zero neighbours likely.
    for (auto &e : world.parts)
      if (rng.Bit()) e[0].mvL0[0] = e[0].mvL0[1] = 0;
    CurrentMb s;
    MacroBlockCtx ctx{};
    ctx.mbHeaderPtr = &s.header;
    ctx.mbPredInfoPtr = s.predInfo.get();
    s.header.mb_type_table = kMBType_P_Skip;
    MbPartEntry &e = s.predInfo->interMbParts.uu[0];
    e = MbPartEntry{};
    e.refIdxL0 = 0;
    e.refIdxL1 = kRefIdxNone;
    e.mbPartPredMode = kPredMode_Pred_L0;
    e.u.map4x4ToPartIdx = kLayout16x16;
    // The flag can only be set in an MBAFF picture; otherwise the macroblock is marked as frame
    // whatever fieldFlag holds.
    s.current.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(mbaff && world.pic.fieldFlag[n]);
    world.Attach(n, &ctx, &s.current);
    CachedMvpInfo cache;
    FetchMvpNeighbours(&ctx, 0, &cache);
    // Offsets are relative to the top left sample of the macroblock: (-1, 0) lies in the left
    // neighbour A, (0, -1) in the upper neighbour B.
    const oracle::Motion a = world.Neighbour(n, &e, 256, 0, -1, 0);
    const oracle::Motion b = world.Neighbour(n, &e, 256, 0, 0, -1);
    // One neighbour is enough to force zero. If A has reference 0 and vector (0, 0), the result is
    // zero even when B has the vector (4, -8).
    const bool wantZero = !a.avail || !b.avail || (a.ref[0] == 0 && a.mv[0][0] == 0 && a.mv[0][1] == 0) ||
                          (b.ref[0] == 0 && b.mv[0][0] == 0 && b.mv[0][1] == 0);
    ASSERT_EQ(wantZero, PSkipPredictsZero(&cache)) << "iter " << iter << " n " << n;
    // The conditional yields one of the two variables itself, so the increment lands on the
    // counter of the outcome just seen.
    ++(wantZero ? zero : nonZero);
  }
  // Both outcomes must turn up often enough among the 600 iterations, or a rule that gave a
  // constant answer could pass.
  EXPECT_GT(zero, 50);
  EXPECT_GT(nonZero, 50);
}

// The steps share one context, one left record and one cache, and each changes only a few fields
// before fetching again. Reordering them changes what the later expectations mean.
TEST(MvPrediction, EdgeCases) {
  CurrentMb s;
  MacroBlockCtx ctx{};
  ctx.mbHeaderPtr = &s.header;
  ctx.mbPredInfoPtr = s.predInfo.get();
  s.header.mb_type_table = kMBType_P_SP;
  MbPartEntry *e = s.predInfo->interMbParts.uu;
  e[0] = MbPartEntry{};
  e[0].u.map4x4ToPartIdx = kLayout16x16;
  e[0].mbPartPredMode = kPredMode_Pred_L0;
  e[0].refIdxL1 = kRefIdxNone;
  ctx.currMbInfo = &s.current;
  // No neighbours at all: (0, 0).
  CachedMvpInfo cache;
  FetchMvpNeighbours(&ctx, 0, &cache);
  // Filled with 9 so that the zeros expected below must really have been written.
  int16_t out[4] = {9, 9, 9, 9};
  GetMvpMedian(&cache, 0, &ctx, cache.available, out, 0, 0);
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_TRUE(PSkipPredictsZero(&cache));

  // Only A: its vector whatever its reference index.
  MbPartEntry left[16] = {};
  left[0].u.map4x4ToPartIdx = kLayout16x16;
  left[0].refIdxL0 = 3;
  left[0].refIdxL1 = kRefIdxNone;
  left[0].mvL0[0] = -7;
  left[0].mvL0[1] = 5;
  MbInfo a{};
  a.mbParts = left;
  a.cabacSEInfo.numMbPart = 1;
  ctx.mbA = &a;
  FetchMvpNeighbours(&ctx, 0, &cache);
  // With B and C missing, A is taken directly. A plain median with zeros in their place would turn
  // -7, 0, 0 into 0.
  GetMvpMedian(&cache, 0, &ctx, cache.available, out, 0, 0);
  EXPECT_EQ(-7, out[0]);
  EXPECT_EQ(5, out[1]);

  // Field macroblock of an MBAFF frame with an inter frame macroblock on
  // the left: index doubled, vertical component halved toward zero.
  ctx.mbFieldMode = 2;
  // An odd negative value separates the two ways of halving: division toward zero gives -1, an
  // arithmetic right shift would give -2. The reference index 3 doubles to 6.
  left[0].mvL0[1] = -3;
  FetchMvpNeighbours(&ctx, 0, &cache);
  EXPECT_EQ(6, cache.slot[kMvpA].refIdxL0);
  EXPECT_EQ(-1, cache.slot[kMvpA].mvL0[1]);
  // An intra neighbour is never scaled.
  a.cabacSEInfo.numMbPart = 0;
  // The context is still in field mode, so an index that stays 3 instead of becoming 6 is due to
  // the partition count of zero alone.
  FetchMvpNeighbours(&ctx, 0, &cache);
  EXPECT_EQ(3, cache.slot[kMvpA].refIdxL0);
  // A frame macroblock with a field neighbour: index halved, y doubled.
  a.cabacSEInfo.numMbPart = 1;
  a.cabacSEInfo.mb_field_decoding_flag = 1;
  ctx.mbFieldMode = 1;
  FetchMvpNeighbours(&ctx, 0, &cache);
  // Halving drops the remainder, so 3 becomes 1, while the vertical component goes from -3 to -6.
  EXPECT_EQ(1, cache.slot[kMvpA].refIdxL0);
  EXPECT_EQ(-6, cache.slot[kMvpA].mvL0[1]);
}

// Outside records the frame fetch must not trust: a macroblock without
// stored motion is an available intra neighbour, a layout word past the
// table reads as 16x16, a missing macroblock leaves its slot unavailable.
TEST(MvPrediction, FrameFetchOfUnusualOutsideRecords) {
  CurrentMb s;
  MacroBlockCtx ctx{};
  ctx.mbHeaderPtr = &s.header;
  ctx.mbPredInfoPtr = s.predInfo.get();
  ctx.currMbInfo = &s.current;
  s.header.mb_type_table = kMBType_P_SP;
  MbPartEntry *e = s.predInfo->interMbParts.uu;
  e[0] = MbPartEntry{};
  e[0].u.map4x4ToPartIdx = kLayout16x16;
  e[0].mbPartPredMode = kPredMode_Pred_L0;
  e[0].refIdxL1 = kRefIdxNone;

  MbInfo noMotion{};  // mbParts left null
  MbPartEntry above[16] = {};
  above[0].u.map4x4ToPartIdx = 0xFFFF;
  above[0].refIdxL0 = 0;
  above[0].refIdxL1 = kRefIdxNone;
  above[0].mvL0[0] = 4;
  above[0].mvL0[1] = -8;
  above[0].mvL1[0] = 77;  // unused list: reads as zero
  MbInfo b{};
  b.mbParts = above;
  b.cabacSEInfo.numMbPart = 1;

  // One set of neighbour links with the availability expected in the A, B and C slots. mvB is the
  // list 0 vector expected in slot B.
  struct Case {
    const char *what;
    MbInfo *a, *b, *c, *d;
    uint32_t availA, availB, availC;
    int16_t mvB[2];
  };
  // In the last row C is null but D is linked, so slot C must report available through D and still
  // hold no reference, since D has no partitions.
  const Case cases[] = {
      {"left without motion", &noMotion, nullptr, nullptr, nullptr, 1, 0, 0, {0, 0}},
      {"above with a bad layout", nullptr, &b, nullptr, nullptr, 0, 1, 0, {4, -8}},
      {"D without motion stands in for C", nullptr, &b, nullptr, &noMotion, 0, 1, 1, {4, -8}},
  };
  for (const Case &c : cases) {
    ctx.mbA = c.a;
    ctx.mbB = c.b;
    ctx.mbC = c.c;
    ctx.mbD = c.d;
    CachedMvpInfo cache;
    FetchMvpNeighbours(&ctx, 0, &cache);
    EXPECT_EQ(c.availA, cache.available[kMvpA]) << c.what;
    EXPECT_EQ(c.availB, cache.available[kMvpB]) << c.what;
    EXPECT_EQ(c.availC, cache.available[kMvpC]) << c.what;
    // Slots without a neighbour are checked as well: the fetch has to leave kRefIdxNone and zero
    // vectors there, not whatever the cache held before.
    for (int i = 0; i < 3; ++i) {
      const MbPartEntry &slot = cache.slot[i];
      const bool fromB = i == kMvpB && c.b != nullptr;
      EXPECT_EQ(fromB ? 0 : kRefIdxNone, slot.refIdxL0) << c.what << " slot " << i;
      EXPECT_EQ(kRefIdxNone, slot.refIdxL1) << c.what << " slot " << i;
      EXPECT_EQ(fromB ? c.mvB[0] : 0, slot.mvL0[0]) << c.what << " slot " << i;
      EXPECT_EQ(fromB ? c.mvB[1] : 0, slot.mvL0[1]) << c.what << " slot " << i;
      EXPECT_EQ(0, slot.mvL1[0]) << c.what << " slot " << i;
    }
  }
}

// Fills the cache directly instead of fetching it, which also reaches combinations such as an
// unavailable slot that still carries a reference index and a vector.
TEST(MvPrediction, SelectorTwinsOnExtremeVectors) {
  twin::ForEachCase(300, [](twin::Rng &rng, twin::Pattern pattern, int) {
    CachedMvpInfo cache;
    for (int i = 0; i < 3; ++i) {
      int16_t mv[4];
      twin::Fill(rng, pattern, mv, 4);
      // Four bytes are one vector of two 16-bit components, so the first half of mv goes to list 0
      // and the second half to list 1.
      memcpy(cache.slot[i].mvL0, mv, 4);
      memcpy(cache.slot[i].mvL1, mv + 2, 4);
      // A quarter of the slots have no reference; the rest use 0 to 2, the same range as ref
      // below. A slot thus matches the wanted index about once in four, so none, one or several
      // matches all occur.
      cache.slot[i].refIdxL0 = static_cast<uint8_t>(rng.Range(0, 3) == 3 ? kRefIdxNone : rng.Range(0, 2));
      cache.slot[i].refIdxL1 = static_cast<uint8_t>(rng.Range(0, 3) == 3 ? kRefIdxNone : rng.Range(0, 2));
      cache.available[i] = rng.Bit();
    }
    const uint32_t shapes[4][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}};
    const uint32_t *shape = shapes[rng.Range(0, 3)];
    const MvpRefIdx ref{{static_cast<uint32_t>(rng.Range(0, 2)), static_cast<uint32_t>(rng.Range(0, 2))}};
    const uint32_t part = rng.Range(0, 1);
    const bool l1 = rng.Bit(), dir = rng.Bit();
    const uint32_t skip0 = rng.Range(0, 3) == 0, skip1 = rng.Range(0, 3) == 0;
    // Equal starting values make a component that only one selector writes show up as a
    // difference, which matters when skip0 or skip1 is set.
    int16_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
    SelectMvp(&cache, part, shape[0], shape[1], ref, l1, dir, a, skip0, skip1);
    SelectMvp_SSE2(&cache, part, shape[0], shape[1], ref, l1, dir, b, skip0, skip1);
    // ASSERT returns from the lambda only, so the remaining cases still run after a failure.
    ASSERT_TRUE(twin::SameValues(a, b, 4));
  });
}

}  // namespace
