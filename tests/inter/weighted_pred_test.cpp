// Weighted sample prediction of one row against the standard's formulas,
// single-list and bi-predicted, luma and interleaved chroma.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/inter.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_picture.h"

using intertest::Clip255;
using intertest::SetWeightDenominators;

namespace {

using Fixture = intertest::WeightFixture;

// Single-list model: ((p * w + 2^(logWD - 1)) >> logWD) + o, or p * w + o.
int SingleModel(int p, int w, int o, int logWD) {
  // A logWD of 0 has its own branch because the rounding term would shift by -1. The offset joins
  // after the shift and the clip comes last: 17 with weight 3, logWD 2 and offset 5 gives (51 + 2)
  // >> 2 = 13, then 18.
  return logWD >= 1 ? Clip255(((p * w + (1 << (logWD - 1))) >> logWD) + o) : Clip255(p * w + o);
}
// Bi model: ((p0 * w0 + p1 * w1 + 2^logWD) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1).
int BiModel(int p0, int p1, int w0, int w1, int o0, int o1, int logWD) {
  // The shift floors negative sums: 255 and 0 with weights -20 and 84 at logWD 5 give (-5100 + 32)
  // >> 6 = -80, clipped to 0.
  return Clip255(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1));
}

}  // namespace

// Each case runs once per list while the other list's tables stay zero, so weights read from the
// wrong list would give 0 instead of a nonzero result. SingleModel is held to the same values,
// since the chroma test relies on it.
TEST(WeightedPrediction, SingleListCases) {
  struct Case {
    int p, w, o, logWD, want;
  } cases[] = {
      {200, 2, -10, 0, 255},  // no rounding with a zero denominator
      {10, -1, 0, 1, 0},      // negative weights round toward minus infinity
      {100, 64, 0, 6, 100},
      {17, 3, 5, 2, ((17 * 3 + 2) >> 2) + 5},
      {255, -128, 127, 7, Clip255(((255 * -128 + 64) >> 7) + 127)},
  };
  for (const Case &c : cases) {
    for (int list = 0; list < 2; list++) {
      Fixture f;
      SetWeightDenominators(f.t(), c.logWD, 0);
      (list ? f.t().weightL1 : f.t().weightL0)[3][0] = c.w;
      (list ? f.t().offsetL1 : f.t().offsetL0)[3][0] = c.o;
      f.part.part[0].predKind = list ? kPredMode_Pred_L1 : kPredMode_Pred_L0;
      f.part.part[0].refIdx = 3;
      uint8_t src[4] = {static_cast<uint8_t>(c.p), static_cast<uint8_t>(c.p), static_cast<uint8_t>(c.p),
                        static_cast<uint8_t>(c.p)};
      uint8_t dst[4] = {};
      WeightBlockExplicit(dst, src, 4, 0, &f.ctx, &f.part, 0);
      EXPECT_EQ(dst[0], c.want) << c.p << " " << c.w << " " << c.o << " " << c.logWD;
      EXPECT_EQ(dst[3], c.want);
      EXPECT_EQ(SingleModel(c.p, c.w, c.o, c.logWD), c.want);
    }
  }
}

TEST(WeightedPrediction, BiPredictionCases) {
  struct Case {
    int p0, p1, w0, w1, o0, o1, logWD;
  } cases[] = {
      {10, 11, 32, 32, 0, 0, 5},     // implicit default: (p0 + p1 + 1) >> 1
      {100, 50, 1, 1, 1, 2, 0},      // offsets 1, 2 give 2
      {100, 50, 1, 1, -1, -2, 0},    // -1, -2 give -1
      {255, 0, -20, 84, 0, 0, 5},
      {3, 250, 96, -32, -128, 127, 6},
  };
  for (const Case &c : cases) {
    Fixture f;
    SetWeightDenominators(f.t(), c.logWD, 0);
    f.part.part[0].refIdx = 2;
    f.part.part[1].refIdx = 5;
    // Weights for a pair sit at 32 * list 0 index + list 1 index, here 69, while offsets stay in
    // each list's own table.
    const int k = 2 * 32 + 5;
    f.t().w0[k][0] = c.w0;
    f.t().w1[k][0] = c.w1;
    f.t().offsetL0[2][0] = c.o0;
    f.t().offsetL1[5][0] = c.o1;
    uint8_t buf[32];
    std::memset(buf, c.p0, 16);       // list 0 row
    std::memset(buf + 16, c.p1, 16);  // list 1 row, weighted in place
    // The last argument is the byte distance from the row being weighted to the list 0 row, so the
    // two rows must lie in one buffer.
    WeightBlockExplicit(buf + 16, buf + 16, 16, 1, &f.ctx, &f.part, -16);
    EXPECT_EQ(buf[16], BiModel(c.p0, c.p1, c.w0, c.w1, c.o0, c.o1, c.logWD));
    EXPECT_EQ(buf[31], buf[16]);
  }
  // The implicit default on the first case is the plain average.
  EXPECT_EQ(BiModel(10, 11, 32, 32, 0, 0, 5), 11);
}

// Index 5 halves to 2, whose weight turns 10 into 20. Entry 5 holds 9, so an unhalved lookup would
// show up as 90.
TEST(WeightedPrediction, FieldMacroblocksOfMbaffFramesHalveTheIndices) {
  Fixture f;
  SetWeightDenominators(f.t(), 0, 0);
  f.ctx.mbFieldMode = 2;
  f.t().weightL0[2][0] = 2;
  f.t().weightL0[5][0] = 9;
  f.part.part[0].predKind = kPredMode_Pred_L0;
  f.part.part[0].refIdx = 5;
  uint8_t src[4] = {10, 10, 10, 10}, dst[4];
  WeightBlockExplicit(dst, src, 4, 0, &f.ctx, &f.part, 0);
  EXPECT_EQ(dst[0], 20);
  // A pair (3, 4) uses the pair table entry of (1, 2).
  f.t().w0[1 * 32 + 2][0] = 2;
  // The halved pair selects entry 34. The unhalved one would be entry 100, which is still zero and
  // would give (0 + 1) >> 1 = 0 instead of 50.
  f.t().w1[1 * 32 + 2][0] = 0;
  f.part.part[0].refIdx = 3;
  f.part.part[1].refIdx = 4;
  uint8_t buf[8] = {50, 50, 50, 50, 0, 0, 0, 0};
  WeightBlockExplicit(buf + 4, buf + 4, 4, 1, &f.ctx, &f.part, -4);
  EXPECT_EQ(buf[4], 50);  // (50 * 2 + 1) >> 1
}

// The count is in bytes, with component 1 on even bytes and 2 on odd ones. The two denominators
// differ on purpose of the check: sample 10 gives ((20 + 1) >> 1) + 3 = 13 for Cb and ((-20 + 1)
// >> 1) + 100 = 90 for Cr, whereas the luma denominator 0 would give 23 and 80.
TEST(WeightedPrediction, ChromaAlternatesCbAndCr) {
  Fixture f;
  SetWeightDenominators(f.t(), 0, 1);
  f.part.part[0].predKind = kPredMode_Pred_L0;
  f.part.part[0].refIdx = 1;
  f.t().weightL0[1][1] = 2;
  f.t().offsetL0[1][1] = 3;
  f.t().weightL0[1][2] = -2;
  f.t().offsetL0[1][2] = 100;
  uint8_t src[4] = {10, 10, 20, 20}, dst[6] = {0, 0, 0, 0, 0x77, 0x77};
  WeightBlockExplicitChroma(dst, src, 4, 0, &f.ctx, &f.part, 0);
  EXPECT_EQ(dst[0], SingleModel(10, 2, 3, 1));
  EXPECT_EQ(dst[1], SingleModel(10, -2, 100, 1));
  EXPECT_EQ(dst[2], SingleModel(20, 2, 3, 1));
  EXPECT_EQ(dst[3], SingleModel(20, -2, 100, 1));
  // The fill value just past the count must survive, which shows that the kernel stopped there.
  EXPECT_EQ(dst[4], 0x77);
  WeightBlockExplicitChroma(dst, src, 0, 0, &f.ctx, &f.part, 0);  // writes nothing
  EXPECT_EQ(dst[0], SingleModel(10, 2, 3, 1));
}

TEST(WeightedPrediction, RandomRowsMatchTheModel) {
  twin::Rng rng(17);
  for (int iteration = 0; iteration < 2000; iteration++) {
    Fixture f;
    const int logWD = rng.Range(0, 7);
    SetWeightDenominators(f.t(), logWD, logWD);
    const int i0 = rng.Range(0, 31), i1 = rng.Range(0, 31);
    f.part.part[0].refIdx = i0;
    f.part.part[1].refIdx = i1;
    // These weights are drawn independently and need not add up to 64 as implicit ones do, so sums
    // can fall outside the sample range at either end and exercise the clip.
    const int w0 = rng.Range(-128, 127), w1 = rng.Range(-128, 127);
    const int o0 = rng.Range(-128, 127), o1 = rng.Range(-128, 127);
    f.t().w0[i0 * 32 + i1][0] = w0;
    f.t().w1[i0 * 32 + i1][0] = w1;
    f.t().offsetL0[i0][0] = o0;
    f.t().offsetL1[i1][0] = o1;
    // The inputs are kept apart from buf because the kernel overwrites the list 1 half, and the
    // model still needs the original samples.
    uint8_t l0[16], l1[16];
    twin::Fill(rng, twin::Pattern::kRandom, l0, 16);
    twin::Fill(rng, twin::Pattern::kRandom, l1, 16);
    uint8_t buf[32];
    std::memcpy(buf, l0, 16);
    std::memcpy(buf + 16, l1, 16);
    WeightBlockExplicit(buf + 16, buf + 16, 16, 1, &f.ctx, &f.part, -16);
    for (int i = 0; i < 16; i++) ASSERT_EQ(buf[16 + i], BiModel(l0[i], l1[i], w0, w1, o0, o1, logWD));
  }
}

// Each expected pair adds up to 64. For counts 5, 0, 9: (16384 + 4) / 9 = 1820, (5 * 1820 + 32) >>
// 6 = 142, so w1 is 142 >> 2 = 35 and w0 is 29. For 40, 0, 2 the scale factor is limited to 1023,
// which would make w1 255; that is above 128, so the pair falls back to 32 / 32.
TEST(WeightedPrediction, ImplicitWeightsFromPictureOrderCounts) {
  struct Case {
    int cur, poc0, poc1, longTerm, w0, w1;
  } cases[] = {
      {4, 0, 8, 0, 32, 32},   // midway
      {2, 0, 8, 0, 48, 16},   // closer to list 0
      {4, 4, 4, 0, 32, 32},   // equal counts
      {2, 0, 8, 1, 32, 32},   // long-term
      {40, 0, 2, 0, 32, 32},  // w1 out of range
      {4, 1, 9, 0, 40, 24},   // a top field (4) between two bottom fields (1, 9)
      {5, 0, 9, 0, 29, 35},   // tb 5, td 9: DistScaleFactor 142
  };
  for (const Case &c : cases) {
    int32_t w0, w1;
    ImplicitBiPredWeights(c.cur, c.poc0, c.poc1, c.longTerm, &w0, &w1);
    EXPECT_EQ(w0, c.w0) << c.cur << " " << c.poc0 << " " << c.poc1;
    EXPECT_EQ(w1, c.w1);
  }
}
