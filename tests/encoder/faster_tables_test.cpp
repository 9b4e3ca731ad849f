// Constant tables of the faster mode decision and the static-area skip-cost
// adjustment over neighbour layouts.
#include <gtest/gtest.h>

#include <vector>

#include "codec/encoder/decision/faster_tables.h"

TEST(FasterTables, IntegerLambda) {
  for (int qp = 0; qp <= 15; ++qp) EXPECT_EQ(kIntegerLambdaByQp[qp], 1u) << qp;
  for (int qp = 16; qp <= 19; ++qp) EXPECT_EQ(kIntegerLambdaByQp[qp], 2u) << qp;
  for (int qp = 20; qp <= 22; ++qp) EXPECT_EQ(kIntegerLambdaByQp[qp], 3u) << qp;
  for (int qp = 23; qp <= 25; ++qp) EXPECT_EQ(kIntegerLambdaByQp[qp], 4u) << qp;
  const uint32_t upper[26] = {5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};
  for (int qp = 26; qp <= 51; ++qp) EXPECT_EQ(kIntegerLambdaByQp[qp], upper[qp - 26]) << qp;
}

TEST(FasterTables, StaticAreaWeight) {
  struct C {
    int i, w;
  };
  for (const C &c : {C{0, 64}, C{1, 64}, C{2, 63}, C{126, 32}, C{127, 32}, C{128, 32}, C{252, 16}, C{255, 16},
                     C{256, 16}, C{263, 16}, C{264, 15}, C{504, 0}, C{511, 0}})
    EXPECT_EQ(kStaticAreaWeight[c.i], c.w) << c.i;
  for (int i = 1; i < 512; ++i) EXPECT_LE(kStaticAreaWeight[i], kStaticAreaWeight[i - 1]) << i;
}

// A flatness record of H x W macroblocks whose four block values of
// macroblock k are value(k) + 0..3 (average value(k) + 1).
struct FlatnessFixture {
  FlatnessInfo info{};
  FlatnessFixture(uint32_t h, uint32_t w, uint32_t (*value)(uint32_t)) {
    EXPECT_EQ(info.Init(h, w), 0);
    for (uint32_t k = 0; k < info.numMbs; ++k)
      for (int b = 0; b < 4; ++b) info.values[4 * k + b] = int32_t(value(k)) + b;
  }
  ~FlatnessFixture() { info.Release(); }
};

TEST(FasterTables, StaticAreaSkipAdjust) {
  const uint32_t W = 4;
  FlatnessFixture flat(3, W, [](uint32_t k) { return 10 * k; });
  std::vector<MbDecisionInfo> dec(12);
  for (uint32_t k = 0; k < 12; ++k) dec[k].zeroMotionSadL0 = 6 * k;
  struct C {
    const char *name;
    uint32_t n;
    std::vector<uint32_t> used;  // the six addresses averaged
  };
  const C cases[] = {
      {"address 1: n-2 and n-1 replaced", 1, {1, 1, 1, 1, 1, 1}},
      {"first of a row: n-2, n-1 and n-W-1 replaced", 4, {4, 4, 4, 4, 1, 4}},
      {"interior", 6, {4, 5, 1, 2, 3, 6}},
      {"last of a row: n-W+1 in the same row replaced", 7, {5, 6, 2, 3, 7, 7}},
      {"second of a row: n-2 in the row above replaced", 9, {9, 8, 4, 5, 6, 9}},
  };
  for (const C &c : cases) {
    uint32_t f = 0, s = 0;
    for (uint32_t k : c.used) f += 10 * k + 1, s += dec[k].zeroMotionSadL0;
    const uint32_t avgF = f / 6, avgS = s / 6;
    const uint32_t want = kStaticAreaWeight[avgS] + (avgF >= 1 && avgF <= 35 ? avgF : 0);
    EXPECT_EQ(StaticAreaSkipAdjust(c.n, W, &flat.info, dec.data()), want) << c.name;
  }
  // Outside the ranges both terms are 0: an average flatness of 36 (blocks
  // 35..38) and a stillness of 600.
  FlatnessFixture flat36(3, W, [](uint32_t) { return 35u; });
  std::vector<MbDecisionInfo> moving(12);
  for (auto &d : moving) d.zeroMotionSadL0 = 600;
  EXPECT_EQ(StaticAreaSkipAdjust(6, W, &flat36.info, moving.data()), 0u);
  // Flatness 0 (blocks 0..3 average 1) still counts; blocks -1..2 average 0 do not.
  FlatnessFixture flat1(3, W, [](uint32_t) { return 0u; });
  EXPECT_EQ(StaticAreaSkipAdjust(6, W, &flat1.info, moving.data()), 1u);
  FlatnessFixture flat0(3, W, [](uint32_t) { return uint32_t(-1); });
  EXPECT_EQ(StaticAreaSkipAdjust(6, W, &flat0.info, moving.data()), 0u);
  // No record, or one that does not cover the macroblock: no flatness term.
  EXPECT_EQ(StaticAreaSkipAdjust(6, W, nullptr, nullptr), 64u);
  EXPECT_EQ(StaticAreaSkipAdjust(12, W, &flat1.info, nullptr), 64u);
  EXPECT_EQ(SkipCostAdjustForQp(30, 64), 8u);
  EXPECT_EQ(SkipCostAdjustForQp(0, 64), 0u);
}
