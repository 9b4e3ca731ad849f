// The motion shortlist's trim and the sub-macroblock vector-span limit of
// the inter candidates.
#include "codec/encoder/inter_candidates.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/mb/mb_types.h"
#include "tests/mb/support/mb_record.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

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
