#include "codec/encoder/rate_control_glue.h"

#include <gtest/gtest.h>

#include "codec/core/status.h"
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
      {34, 500000, 30, kRcModelFirstGeneration}, {4, 500000, 30, kRcModelNone},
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

}  // namespace
