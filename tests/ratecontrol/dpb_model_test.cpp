#include "codec/ratecontrol/dpb_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"

namespace {

constexpr uint32_t kFrame = 33333;  // microseconds
constexpr uint8_t kSliceP = 5, kSliceI = 7;

TEST(DpbModel, ResetValues) {
  DPB dpb;
  dpb.Init(6);
  EXPECT_EQ(6u, dpb.dpbSizeInFrames_);
  EXPECT_EQ(100000u, dpb.allowedDeficitUsec_);
  EXPECT_EQ(2000u, dpb.perFrameOverheadUsec_);
  EXPECT_EQ(nullptr, dpb.frameRecords_);
  dpb.Reset();
  EXPECT_EQ(4u, dpb.dpbSizeInFrames_);
}

TEST(DpbModel, FillingThenCapped) {
  struct Case {
    uint32_t moreFramesBeforeStart;
    std::vector<int32_t> states;
    std::vector<int32_t> caps;
  } cases[] = {
      // Filling: +54666 per frame without a cap, the cap growing by 33333;
      // then the cap of 99999 holds.
      {0, {54666, 109332, 163998, 99999, 99999}, {33333, 66666, 99999, 99999, 99999}},
      // Starting full: 16666 x 3 + 33333 - 2000 - 10000, the cap at once.
      {1, {71331, 92664, 99999, 99999, 99999}, {99999, 99999, 99999, 99999, 99999}},
  };
  for (const Case &c : cases) {
    DPB dpb;
    dpb.Init(4);
    dpb.moreFramesBeforeStart_ = c.moreFramesBeforeStart;
    for (size_t k = 0; k < c.states.size(); ++k) {
      EXPECT_EQ(c.states[k], dpb.AddFrame(10000, kFrame, kSliceP, uint32_t(k))) << k;
      EXPECT_EQ(c.caps[k], dpb.maxUSecAhead_) << k;
    }
    EXPECT_EQ(0, dpb.broken_);
  }
}

TEST(DpbModel, SteadyStateLosesWhatADecodeOverrunsAndBreaksBeyondTheDeficit) {
  DPB dpb;
  dpb.Init(4);
  for (uint32_t k = 0; k < 3; ++k) dpb.AddFrame(10000, kFrame, kSliceP, k);
  // 33333 - 2000 - 61333 = -30000 per frame from the filled state, capped
  // at 99999.
  int32_t s = 163998;
  for (uint32_t k = 3; k < 12; ++k) {
    s = std::min(s - 30000, 99999);
    EXPECT_EQ(s, dpb.AddFrame(61333, kFrame, kSliceP, k));
    EXPECT_EQ(s < -100000 ? 1 : 0, dpb.broken_) << k;
  }
  // The average follows with weight 1/32.
  EXPECT_GT(dpb.avgDecodeTimeUsec_, 10000u);
  EXPECT_LT(dpb.avgDecodeTimeUsec_, 61333u);
}

TEST(DpbModel, TrialDoesNotChangeTheModel) {
  DPB dpb;
  dpb.Init(4);
  for (uint32_t k = 0; k < 5; ++k) dpb.AddFrame(10000, kFrame, kSliceP, k);
  const DPB before = dpb;
  EXPECT_EQ(41332, dpb.mCheckAndMaybeAddFrame(90000, kFrame, kSliceP, 5, 0));  // 99999 + 33333 - 92000
  EXPECT_EQ(0, std::memcmp(&before, &dpb, sizeof dpb));
}

TEST(DpbModel, BufferOfOneFrameIsNeutral) {
  for (uint32_t size : {0u, 1u}) {
    DPB dpb;
    dpb.Init(size);
    dpb.controlEnabled_ = 1;
    EXPECT_EQ(0, dpb.AddFrame(500000, kFrame, kSliceI, 0));
    EXPECT_EQ(0u, dpb.numFramesAdded_);
    EXPECT_EQ(777u, dpb.GetDesiredDecodeTimeInUsec(777, kFrame, kSliceP, 1));
  }
}

TEST(DpbModel, DesiredTimeIsTheEstimateUntilControlled) {
  DPB dpb;
  dpb.Init(4);
  dpb.controlEnabled_ = 1;
  // Filling: fewer than N - 1 frames added.
  dpb.AddFrame(10000, kFrame, kSliceI, 0);
  dpb.AddFrame(10000, kFrame, kSliceP, 1);
  EXPECT_EQ(900000u, dpb.GetDesiredDecodeTimeInUsec(900000, kFrame, kSliceP, 2));
  dpb.AddFrame(10000, kFrame, kSliceP, 2);
  // A potential at least one frame ahead: no restriction.
  EXPECT_EQ(40000u, dpb.GetDesiredDecodeTimeInUsec(40000, kFrame, kSliceP, 3));
  // Below one frame ahead: restricted.
  EXPECT_LT(dpb.GetDesiredDecodeTimeInUsec(200000, kFrame, kSliceP, 3), 200000u);
  dpb.controlEnabled_ = 0;
  EXPECT_EQ(200000u, dpb.GetDesiredDecodeTimeInUsec(200000, kFrame, kSliceP, 3));
}

TEST(DpbModel, ComputeDesiredDecodeTime) {
  const int32_t budget = kFrame - 2000;  // 31333
  struct Case {
    const char *name;
    int32_t potential;
    uint32_t e;
    uint32_t framesSinceLastI;
    bool specialI;
    uint32_t avg;
    int32_t allowance;
    double expected;  // microseconds; within 1 for the fractional ones
  } cases[] = {
      {"comfortable", 40000, 90000, 0, false, 0, 100000, 90000},
      {"far_behind", -60000, 90000, 0, false, 0, 100000, budget},
      {"behind_over_budget", -40000, 50000, 0, false, 0, 100000, budget + 3750},  // 7e/8 = 43750 above the cap
      {"behind_small", -40000, 36000, 0, false, 0, 100000, 31500},               // 7e/8 below the cap
      {"behind_under_budget", -40000, 20000, 0, false, 0, 100000, 20000},
      {"ahead_capped", 16000, 90000, 0, false, 0, 100000, budget + 7250},
      {"average_high", 16000, 90000, 0, false, 40000, 100000, (budget + 7250) * 15 / 16},
      {"i_late_far", -50000, 100000, 40, true, 0, 100000, 92500},   // 1 + 0.15 x -0.5
      {"i_late_near", -50000, 100000, 10, true, 0, 100000, 85000},  // 1 + 0.3 x -0.5
      {"i_very_late", -90000, 100000, 40, true, 0, 100000, 79000},  // 1.6 + 0.9 x -0.9
      {"i_ahead", 0, 100000, 40, true, 0, 100000, 100000},
      {"no_allowance", -10000, 100000, 0, false, 0, 0, budget},
      {"negative_allowance_i", -10000, 100000, 40, true, 0, -5000, budget},
      {"i_beyond_any_share", -400000, 100000, 10, true, 0, 100000, budget},  // 1 + 0.3 x -4 < 0
  };
  for (const Case &c : cases) {
    const uint32_t got =
        ComputeDesiredDecodeTime(c.potential, budget, c.allowance, kFrame, c.e, c.framesSinceLastI, c.specialI, c.avg);
    EXPECT_NEAR(c.expected, double(got), 1.0) << c.name;
  }
}

TEST(DpbModel, SpecialIPictureOnlyMoreThanFiveFramesAfterTheLast) {
  // gap P pictures after the I picture: the next one is gap + 1 frames after it.
  for (uint32_t gap : {4u, 5u}) {
    DPB dpb;
    dpb.Init(4);
    dpb.controlEnabled_ = 1;
    dpb.AddFrame(10000, kFrame, kSliceI, 0);
    for (uint32_t k = 1; k <= gap; ++k) dpb.AddFrame(k < 3 ? 10000 : 100000, kFrame, kSliceP, k);
    // The state is now low; an I picture's estimate of 60000 would take the
    // potential below 0.
    const int32_t potential = dpb.mCheckAndMaybeAddFrame(60000, kFrame, kSliceI, gap + 1, 0);
    ASSERT_LT(potential, 0);
    const uint32_t desired = dpb.GetDesiredDecodeTimeInUsec(60000, kFrame, kSliceI, gap + 1);
    const uint32_t asP = ComputeDesiredDecodeTime(potential, kFrame - 2000, 100000, kFrame, 60000, gap + 1, false,
                                                  dpb.avgDecodeTimeUsec_);
    const uint32_t asI = ComputeDesiredDecodeTime(potential, kFrame - 2000, 100000, kFrame, 60000, gap + 1, true,
                                                  dpb.avgDecodeTimeUsec_);
    ASSERT_NE(asP, asI);
    EXPECT_EQ(gap + 1 > 5 ? asI : asP, desired) << gap;
  }
}

TEST(DpbModel, RecordsReplayAndAlreadyAddedFrames) {
  DPB dpb;
  dpb.InitWithStorage(4, 6);
  ASSERT_EQ(1, dpb.hasStorage_);
  std::vector<int32_t> states;
  for (uint32_t k = 0; k < 6; ++k) states.push_back(dpb.AddFrame(10000 + 9000 * k, kFrame, kSliceP, k));
  EXPECT_EQ(6u, dpb.numFramesKnown_);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(states[k], dpb.frameRecords_[k].uSecAhead);
  // The next pass codes only frame 4: frames 0 .. 3 come from the records.
  dpb.ResetState();
  EXPECT_EQ(states[4], dpb.AddFrame(10000 + 9000 * 4, kFrame, kSliceP, 4));
  EXPECT_EQ(5u, dpb.numFramesAdded_);
  EXPECT_EQ(5u, dpb.nextExpectedDispOrdIdx_);
  // A frame added already in this pass is not added again.
  EXPECT_EQ(dpb.maxUSecAhead_, dpb.AddFrame(1, kFrame, kSliceP, 2));
  EXPECT_EQ(5u, dpb.numFramesAdded_);
  // Beyond the records: modelled, not recorded.
  dpb.AddFrame(10000, kFrame, kSliceP, 5);
  dpb.AddFrame(10000, kFrame, kSliceP, 6);
  EXPECT_EQ(7u, dpb.numFramesAdded_);
  EXPECT_EQ(7u, dpb.numFramesKnown_);
  EXPECT_EQ(kNoErr, dpb.FreeStorage());
  EXPECT_EQ(nullptr, dpb.frameRecords_);
  EXPECT_EQ(kNoErr, dpb.FreeStorage());
}

TEST(DpbModel, StorageFailureAndFreeRules) {
  DPB dpb;
  MemoryTestHook_FailAfter(0);
  dpb.InitWithStorage(4, 100);
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(0, dpb.hasStorage_);
  EXPECT_EQ(54666, dpb.AddFrame(10000, kFrame, kSliceP, 0));  // modelled without records
  dpb.InitWithStorage(1, 10);  // no buffer, but records: freed, and reported
  EXPECT_EQ(kErrMissingRecord, dpb.FreeStorage());
  EXPECT_EQ(nullptr, dpb.frameRecords_);
}

TEST(DpbModel, EndConditionAcrossPasses) {
  DPB dpb;
  dpb.InitWithStorage(4, 8);
  dpb.moreFramesAfterEnd_ = 1;
  dpb.controlEnabled_ = 1;
  // Pass 1: heavy pictures at the end leave the last frame below the end
  // target (16666 x 3 = 49998).
  for (uint32_t k = 0; k < 8; ++k) dpb.AddFrame(k < 5 ? 10000 : 60000, kFrame, kSliceP, k);
  const int32_t lastState = dpb.frameRecords_[7].uSecAhead;
  ASSERT_LT(lastState, 49998);
  EXPECT_EQ(0, dpb.broken_);  // the end is known only from the next pass on
  // Pass 2: the steady state's first frame arms the end correction.
  dpb.ResetState();
  EXPECT_EQ(0, dpb.broken_);
  for (uint32_t k = 0; k < 3; ++k) dpb.AddFrame(10000, kFrame, kSliceP, k);
  dpb.GetDesiredDecodeTimeInUsec(10000, kFrame, kSliceP, 3);
  EXPECT_EQ(1, dpb.endCorrectionOn_);
  EXPECT_EQ(49998 - lastState, dpb.endDeficitUsec_);
  EXPECT_EQ(7u, dpb.endCorrectionIdx_);
  // Following the desired times, the pass ends at the target.
  for (uint32_t k = 3; k < 8; ++k) {
    const uint32_t e = k < 5 ? 10000 : 60000;
    const uint32_t desired = dpb.GetDesiredDecodeTimeInUsec(e, kFrame, kSliceP, k);
    EXPECT_LE(desired, e);
    dpb.AddFrame(desired, kFrame, kSliceP, k);
  }
  EXPECT_GE(dpb.frameRecords_[7].uSecAhead, 49998);
  EXPECT_EQ(0, dpb.broken_);
  dpb.FreeStorage();
}

TEST(DpbModel, EndDeficitUsingUpTheAllowanceBreaksTheModel) {
  DPB dpb;
  dpb.InitWithStorage(4, 8);
  dpb.moreFramesAfterEnd_ = 1;
  dpb.controlEnabled_ = 1;
  for (uint32_t k = 0; k < 8; ++k) dpb.AddFrame(10000, kFrame, kSliceP, k);
  dpb.frameRecords_[7].uSecAhead = 49998 - 100000;  // a deficit of exactly the allowance
  dpb.ResetState();
  // The state reaches the cap again: the worst point restarts there.
  for (uint32_t k = 0; k < 3; ++k) dpb.AddFrame(10000, kFrame, kSliceP, k);
  ASSERT_EQ(0, dpb.broken_);
  dpb.GetDesiredDecodeTimeInUsec(90000, kFrame, kSliceP, 3);
  EXPECT_EQ(1, dpb.endCorrectionOn_);
  EXPECT_EQ(100000, dpb.endDeficitUsec_);
  EXPECT_EQ(1, dpb.broken_);
  dpb.FreeStorage();
}

TEST(DpbModel, FindNextFramesForRecode) {
  DPB dpb;
  dpb.InitWithStorage(4, 12);
  const uint32_t decode[] = {10000, 10000, 10000, 10000, 10000, 90000, 90000, 90000, 90000, 10000, 10000, 10000};
  for (uint32_t k = 0; k < 12; ++k) dpb.AddFrame(decode[k], kFrame, kSliceP, k);
  uint32_t start, end, worst;
  int32_t worstState;
  EXPECT_TRUE(dpb.FindNextFramesForRecode(0, &start, &end, &worst, &worstState));
  EXPECT_EQ(5u, start);  // the last frame at least one frame ahead before the fall
  EXPECT_EQ(8u, worst);
  EXPECT_EQ(8u, end);
  EXPECT_EQ(dpb.frameRecords_[8].uSecAhead, worstState);
  EXPECT_FALSE(dpb.FindNextFramesForRecode2(0, &start, 5, &worst, &worstState));
  dpb.FreeStorage();
}

}  // namespace
