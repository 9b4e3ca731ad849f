#include "codec/encoder/rate_control_glue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/core/decode_complexity.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/dpb_model.h"
#include "jvtlib/params.h"

namespace {

TEST(RcModelOfType, TypeRateAndFrameRateChooseTheController) {
  struct Case {
    uint8_t rcType;
    uint32_t bitRate;
    float fps;
    int32_t model;
  } cases[] = {
      {0, 500000, 30, kRcModelNone},  {32, 500000, 30, kRcModelSecondGeneration},
      {2, 500000, 30, kRcModelSinglePass}, {1, 500000, 30, kRcModelFirstGeneration},
      {3, 500000, 30, kRcModelFirstGeneration},  // odd: the first generation
      {33, 500000, 30, kRcModelFirstGeneration}, {255, 500000, 30, kRcModelFirstGeneration},
      {34, 500000, 30, kRcModelNone},  {6, 500000, 30, kRcModelNone},  // even, neither 2 nor 32: none
      {4, 500000, 30, kRcModelNone},   {64, 500000, 30, kRcModelNone},
      {32, 0, 30, kRcModelNone},      {2, 500000, 0, kRcModelNone},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.model, RcModelOfType(c.rcType, c.bitRate, c.fps)) << int(c.rcType) << " " << c.bitRate;
}

TEST(RcCoreInit, SetUpRefusalsAndTheBuffer) {
  jvtLibParams p{};
  JVTLibCompSetDefaultParams(&p);
  p.targetBitsPerSec = 400000;
  p.framesPerSec = 25;
  EncoderRateControl rc;
  p.rcType = 32;
  p.cpbSizeInSecOfPlaybackTime = 0;
  EXPECT_EQ(kParamErr, RcCoreInit(&rc, &p, 352, 288));
  RcCoreDispose(&rc);
  p.cpbSizeInSecOfPlaybackTime = 0.5;
  ASSERT_EQ(kNoErr, RcCoreInit(&rc, &p, 352, 288));
  ASSERT_NE(rc.cpb, nullptr);
  EXPECT_EQ(200000u, rc.cpb->cpbSizeInBits_);
  EXPECT_GT(p.numFrmsInRcInterval, 0);  // the interval follows the key pictures when none is set
  RcCoreDispose(&rc);
  EXPECT_EQ(rc.cpb, nullptr);
  p.rcType = 2;
  ASSERT_EQ(kNoErr, RcCoreInit(&rc, &p, 352, 288));
  EXPECT_EQ(rc.cpb, rc.sp.cpb);
  ASSERT_NE(rc.cpb, nullptr);
  RcCoreDispose(&rc);
  p.rcType = 1;
  ASSERT_EQ(kNoErr, RcCoreInit(&rc, &p, 352, 288));
  EXPECT_EQ(rc.cpb, nullptr);  // the first generation keeps no buffer
  RcCoreDispose(&rc);
}

TEST(RcLowRateQpLimit, LimitsByTheLastQps) {
  struct Case {
    int32_t qp, sliceType;
    double bpp, fps;
    int32_t lastI, lastP, expected;
  } cases[] = {
      {45, 2, 0.05, 25, 0, 30, 35},   // I after P 30, low rate: last P + 5
      {40, 1, 0.05, 25, 30, 20, 22},  // B at 1.75 x the last P: last P + 2
      {40, 0, 0.05, 25, 30, 30, 35},  // P above the last I + 5
      {45, 0, 0.05, 25, 38, 30, 40},  // ... but at most 40
      {45, 1, 0.05, 25, 36, 99, 42},  // B: last I + 7, at most 42; no P yet
      {45, 2, 0.05, 25, 0, 99, 45},   // no P yet: unchanged
      {45, 2, 0.2, 25, 0, 30, 45},    // not a low rate at 25 fps
      {45, 2, 0.2, 8, 0, 30, 35},     // low at 8 fps (below 0.2605)
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, RcLowRateQpLimit(c.qp, c.sliceType, c.bpp, c.fps, c.lastI, c.lastP)) << c.qp << " " << c.sliceType;
}

// Every trial raises the QP by one up to the limit, then at most one
// all-skipped trial where allowed: the trials are bounded.
TEST(RcNextTrialQp, StepsThenOneAllSkippedTrialThenStops) {
  for (bool allowSkipAll : {false, true}) {
    int32_t qp = 30;
    bool allSkipped = false;
    int trials = 0;
    while (RcNextTrialQp(&qp, 51, allowSkipAll, &allSkipped) && trials < 100) ++trials;
    EXPECT_EQ(51, qp);
    EXPECT_EQ(21 + (allowSkipAll ? 1 : 0), trials);
    EXPECT_EQ(allowSkipAll, allSkipped);
  }
}

TEST(RcCpbChecks, TrialAddsLeaveTheBufferAsItWas) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(100000, 50000, 1, 25.0, 16, 0, 0));
  cpb.SetBoundaryConditions(0, 0);
  EXPECT_FALSE(RcCpbWouldUnderflow(&cpb, 40000, 25.0f));
  EXPECT_TRUE(RcCpbWouldUnderflow(&cpb, 60000, 25.0f));  // more than the whole buffer
  EXPECT_EQ(0u, cpb.NumUnitsAdded());
  EXPECT_FALSE(RcCpbWouldUnderflow(nullptr, 1u << 30, 25.0f));
  EXPECT_FALSE(RcCpbExceedsLeakage(&cpb, 1u << 30, true));  // no window set
  cpb.Release();
}

// A decoder model that has fallen behind: three slow pictures fill its
// buffer, so the next pictures are restricted.
DPB BehindModel() {
  DPB dpb;
  dpb.Init(4);
  dpb.controlEnabled_ = 1;
  for (uint32_t i = 0; i < 3; ++i) dpb.AddFrame(70000, 33333, 0, i);
  return dpb;
}

TEST(RcDecodeTimeNextTrial, LevelsClimbUntilTheQpRunsOut) {
  struct Case {
    const char *name;
    uint8_t sliceType;
    bool allowSkipAll;
  } cases[] = {{"p", 0, false}, {"p_skip_all", 0, true}, {"i", 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DPB dpb = BehindModel();
    DecodeComplexityOptions options;
    options.Reset();
    options.SetNominalQp(30);
    options.Enable(0, 30);
    ReencodeChecks checks{};
    checks.desiredDecodeUsec = -1;
    checks.allowSkipAll = c.allowSkipAll;
    int32_t qp = 30;
    // A picture within what the model allows: no trial.
    ReencodeChecks cheap = checks;
    EXPECT_FALSE(RcDecodeTimeNextTrial(&dpb, &options, 1000, 33333, c.sliceType, 3, 51, &cheap, &qp));
    EXPECT_EQ(1000, cheap.desiredDecodeUsec);
    EXPECT_EQ(30, qp);
    // Over it: P pictures climb one level per trial, I pictures only raise
    // their QP; at the level whose QP reaches 51 the trials end (one
    // all-skipped trial where allowed). The allowance is asked once, for
    // the first trial's estimate.
    const uint32_t desired = dpb.GetDesiredDecodeTimeInUsec(60000, 33333, c.sliceType, 3);
    ASSERT_LT(desired, 60000u);
    uint32_t estimate = 60000;
    int trials = 0;
    int32_t lastQp = qp;
    while (RcDecodeTimeNextTrial(&dpb, &options, estimate, 33333, c.sliceType, 3, 51, &checks, &qp) &&
           trials < 200) {
      ++trials;
      EXPECT_EQ(int32_t(desired), checks.desiredDecodeUsec);
      estimate = desired + 1;
      if (checks.allSkippedTried) continue;
      EXPECT_EQ(c.sliceType == 2 ? 4 : std::min(trials, 15), options.restrictionLevel) << trials;
      if (options.restrictionLevel == 4 || options.restrictionLevel == 15) { EXPECT_EQ(lastQp + 1, qp) << trials; }
      lastQp = qp;
    }
    // Exactly the allowance is no reason for another trial.
    EXPECT_FALSE(RcDecodeTimeNextTrial(&dpb, &options, desired, 33333, c.sliceType, 3, 51, &checks, &qp));
    EXPECT_EQ(50, qp);
    EXPECT_EQ(c.allowSkipAll, checks.allSkippedTried);
    // P: levels 1..14 (QPs 31..34 and back), then level 15 from QP 34 + 1 up
    // to 50; I: QP 31..50.
    EXPECT_EQ(c.sliceType == 2 ? 20 : 14 + 16, trials - (c.allowSkipAll ? 1 : 0));
    EXPECT_EQ(1, options.force16x16);
    EXPECT_EQ(c.sliceType == 2 ? 0 : 1, options.forceNoMediumAndHardSubPel);
  }
}

}  // namespace
