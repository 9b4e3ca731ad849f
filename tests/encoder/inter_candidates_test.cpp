// The motion shortlist's trim, the sub-macroblock vector-span limit and the
// high-lambda skip cost of the inter candidates.
#include "codec/encoder/inter_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "codec/mb/mb_types.h"
#include "tests/mb/support/mb_record.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(AdjustSkipCostForHighLambda, WeighsTheDistortionAboveLambda50) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lambda;
    uint32_t rate, distortion, cost, expected;
  } cases[] = {
      {200.0, 1, 1000, 1200, 2200},         // 1000 x sqrt(4) + 200
      {50.0, 1, 1000, 1050, 1050},          // not above 50: unchanged
      {50.5, 2, 100, 201, 201},             // trunc(100 x 1.00499 + 101) = 201
      {112.5, 2, 10, 235, 240},             // 10 x 1.5 + 225
      {nan, 1, 1000, 1234, 1234},           // a lambda that does not compare
      {1e6, 5000, 4000000000u, 0xFFFFFFF0u, 0xFFFFFFFEu},  // beyond 32 bits: the largest cost
  };
  for (const Case &c : cases) {
    RdCost r{c.rate, c.distortion, c.cost, 0, c.lambda};
    AdjustSkipCostForHighLambda(&r);
    EXPECT_EQ(r.cost, c.expected) << c.lambda;
    EXPECT_EQ(r.distortion, c.distortion) << c.lambda;
    EXPECT_EQ(r.rate, c.rate) << c.lambda;
  }
}

TEST(TrimMotionShortlist, KeepsTheCandidatesCloseToTheBest) {
  struct Case {
    std::vector<uint32_t> cost;
    bool reference;
    size_t kept;
  } cases[] = {
      {{1000, 1150, 1300}, true, 2},   // 150 x 5 <= 1000, 300 x 5 > 1000
      {{1000, 1150, 1300}, false, 1},  // 150 x 10 > 1000
      {{1000, 1000, 1200, 1100}, true, 4},  // 200 x 5 is not above 1000
      {{1000, 1000, 1300, 1100}, true, 2},  // stops at the first one outside
      {{1000, kNone, kNone}, true, 3},      // nothing to compare: unchanged
      {{0, 0, 1}, false, 2},
  };
  for (const Case &k : cases) {
    std::vector<uint32_t> cost = k.cost, index(cost.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = uint32_t(i + 7);
    TrimMotionShortlist(cost.data(), index.data(), k.reference, uint32_t(cost.size()));
    for (size_t i = 0; i < cost.size(); ++i) {
      const bool kept = i < k.kept;
      EXPECT_EQ(cost[i], kept ? k.cost[i] : kNone) << k.cost[1] << " entry " << i;
      EXPECT_EQ(index[i], kept ? uint32_t(i + 7) : kNone) << k.cost[1] << " entry " << i;
    }
  }
}

// A P_8x8 macroblock whose first sub-macroblock has four 4x4 partitions
// with the given list-0 vectors (quarter samples); the others are 8x8.
struct SubMb : mbtest::MbRecord {
  explicit SubMb(const int16_t mv[4][2]) {
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    current.mbParts = store;
    header.mb_type_table = kMBType_P_SP;
    header.mb_type = 3;
    const uint8_t subTypes[4] = {3, 0, 0, 0};
    for (int k = 0; k < 4; ++k) header.sub_mb_type[k] = subTypes[k];
    SetPredInfo(0, 1, &header, predInfo.get());
    for (int q = 0; q < 4; ++q) {
      store[q].mvL0[0] = mv[q][0];
      store[q].mvL0[1] = mv[q][1];
    }
  }
};

TEST(CheckMaxSubMbRectSize, BaselineUpToLevel3LimitsTheSpanOfSubPartitionVectors) {
  const int16_t wide[4][2] = {{0, 0}, {80, 80}, {0, 0}, {0, 0}};      // 20 samples both ways: 26 x 26 = 676
  const int16_t flat[4][2] = {{0, 0}, {160, 0}, {0, 0}, {0, 0}};      // 40 samples across: 6 x 46 = 276
  struct Case {
    const int16_t (*mv)[2];
    int profile, level;
    uint32_t limit;
    bool allowed;
  } cases[] = {
      {wide, 66, 30, 576, false}, {flat, 66, 30, 576, true}, {wide, 88, 21, 576, false},
      {wide, 77, 30, 576, true},  {wide, 66, 31, 576, true}, {wide, 66, 30, 0, true},
      {wide, 66, 30, 676, true},
  };
  for (const Case &k : cases) {
    SubMb m(k.mv);
    ASSERT_EQ(m.predInfo->numMbPart, 7u);
    EXPECT_EQ(CheckMaxSubMbRectSize(&m.ctx, k.profile, k.level, k.limit), k.allowed)
        << k.profile << " level " << k.level << " limit " << k.limit;
  }
}

}  // namespace
