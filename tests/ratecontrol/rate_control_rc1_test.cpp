/*
 * Tests a picture-level rate controller, first rule by rule and then in a closed loop with a
 * simulated encoder. The rule tests set fields of the controller's state by hand and call single
 * functions, while the loops go through the whole cycle. In that cycle Rc1Init fills one Rc1State,
 * ComputePicQpRc picks a QP, the picture's bit count is obtained, and UpdateRcStatsPerType and
 * then UpdatePicCtrs feed it back. The next QP depends on that feedback, so each picture needs
 * both updates before the next one starts.
 */
#include "codec/ratecontrol/rate_control_rc1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "jvtlib/params.h"
#include "tests/ratecontrol/rc_sim.h"

namespace {

// The interval setting of 31 leads to 30 P and B pictures in the allocation test below. Tests
// switch off the regression where they check the step rules.
jvtLibParams Params(uint32_t bps, float fps, uint32_t numB) {
  jvtLibParams p{};
  p.targetBitsPerSec = bps;
  p.framesPerSec = fps;
  p.numFrmsInRcInterval = 31;
  p.numBframes = static_cast<uint8_t>(numB);
  p.captureQuality = 1;
  p.rcLinRegression = 1;
  p.numDelayFramesForRCdecision = 3;
  p.limitFactorForQpOfIdrInRC = 1.5f;
  return p;
}

TEST(Rc1Tables, StepTablesNeverReadPastTheirEnd) {
  // The probes sit on both sides of a step and at the ends. At 4.99 percent the P step is still -1
  // and at 5 it is 0, and a huge percentage stays on the last entry.
  struct Case { double pct; int32_t i, p, b; } cases[] = {
      {0, 0, -1, 0}, {4.99, 0, -1, 0}, {5, 0, 0, 0}, {50, 3, 2, 2}, {97, 9, 8, 11}, {100, 9, 9, 11}, {1e9, 9, 9, 11},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.i, Rc1IStep(c.pct)) << c.pct;
    EXPECT_EQ(c.p, Rc1PStep(c.pct)) << c.pct;
    EXPECT_EQ(c.b, Rc1BStep(c.pct)) << c.pct;
  }
}

TEST(Rc1Rules, LinRegFitIsTheLeastSquaresLine) {
  const float x[3] = {1, 2, 4};
  const float y[3] = {7, 9, 13};  // y = 5 + 2x
  double a, b;
  LinRegFit(x, y, 3, &a, &b);
  EXPECT_NEAR(2.0, b, 1e-5);
  EXPECT_NEAR(5.0, a, 1e-5);
  // The guard term keeps a zero spread finite.
  const float same[3] = {0.03f, 0.03f, 0.03f};
  // Equal x values have no spread to divide by, so only finiteness is checked, not a particular
  // line.
  LinRegFit(same, y, 3, &a, &b);
  EXPECT_TRUE(std::isfinite(a) && std::isfinite(b));
}

TEST(Rc1Rules, MotionHint) {
  ratepars1 r{};
  // An average of -1 stands for no history: the first call takes over the measured 100 and gives
  // no hint.
  r.base.motionAvg = -1;
  r.base.avgNonIBits = 40000;
  r.base.stdAllocation = 40000;
  ComputeMotionHint(&r, 100);
  EXPECT_EQ(0, r.base.motionHint);
  EXPECT_EQ(100, r.base.motionAvg);
  ComputeMotionHint(&r, 200);  // k = (40000 x 10 / 40001) x 40000 / 40001 = 9
  EXPECT_EQ(5, r.base.motionHint);
  EXPECT_EQ((700 + 4 + 200) >> 3, r.base.motionAvg);
  // The average moves by one eighth per picture, so it is now 904 >> 3 = 113, and a motion of 10
  // lies far below it.
  ComputeMotionHint(&r, 10);
  EXPECT_EQ(-3, r.base.motionHint);
  // Large non-I pictures against a tiny allocation: no 32-bit wrap.
  r.base.avgNonIBits = 4000000;
  r.base.stdAllocation = 0;
  r.base.motionAvg = 100;
  ComputeMotionHint(&r, 150);
  EXPECT_EQ(5, r.base.motionHint);
}

TEST(Rc1TargetAllocation, FieldCodedCountsAndReservoir) {
  jvtLibParams p = Params(1000000, 25.0f, 2);
  Rc1State st;
  Rc1Init(&st, 352, 288, &p);
  // The rates are set by hand because tgt_alloc1 is called directly here. They give 1000000 / 25 =
  // 40000 bits per picture.
  st.rcgl.base.brate = 1000000;
  st.rcgl.base.frate = 25;
  st.pic.picType = kRcPicI;
  // With the last argument set, the 30 pictures split evenly into 15 and 15. With it clear they
  // follow the pattern of one P to two B pictures, 10 and 20.
  tgt_alloc1(&st.seq, &st.pic, &st.rate, &st.rcgl, 1);
  EXPECT_EQ(15, st.rcgl.base.Np);
  EXPECT_EQ(15, st.rcgl.base.Nb);
  // Without the motion hint the budget is N x rate / fps plus what is left,
  // and the reservoir stays empty.
  EXPECT_NEAR(30 * 40000.0, st.rate.base.R, 1.0);
  EXPECT_EQ(0.0, st.rate.bitReservoir);
  tgt_alloc1(&st.seq, &st.pic, &st.rate, &st.rcgl, 0);
  EXPECT_EQ(10, st.rcgl.base.Np);
  EXPECT_EQ(20, st.rcgl.base.Nb);
}

// Codes pictures of the given slice types against the synthetic encoder and
// returns their QPs.
std::vector<int32_t> CodePictures(Rc1State *st, const std::vector<int32_t> &types, uint32_t bitsEach) {
  std::vector<int32_t> qps;
  std::vector<uint8_t> luma(352 * 288, 128);
  for (size_t n = 0; n < types.size(); n++) {
    RcFrameInfo f{};
    f.sliceType = types[n];
    f.frameNumber = static_cast<uint32_t>(n);
    f.frameRate = 25.0;
    f.motionMeasure = 100;
    const int32_t qp = ComputePicQpRc(&st->seq, &st->pic, luma.data(), 352, &st->rate, &st->rcgl, &f, nullptr, nullptr);
    qps.push_back(qp);
    double q = qp;
    UpdateRcStatsPerType(&st->pic, &st->rate, &q, bitsEach, &st->rcgl);
    UpdatePicCtrs(&st->seq, &st->pic, &st->rate, bitsEach, &st->rcgl);
  }
  return qps;
}

TEST(Rc1Rules, InfiniteGopTm5PathSteps) {
  jvtLibParams p = Params(1000000, 25.0f, 0);
  p.infGOP = 1;
  p.rcLinRegression = 0;
  Rc1State st;
  Rc1Init(&st, 352, 288, &p);
  // Pictures exactly at the average: both percentages stay 0.
  const std::vector<int32_t> qps = CodePictures(&st, {2, 0, 0, 0, 0, 0}, 40000);
  const int32_t qpI = qps[0];
  EXPECT_EQ(qpI + 3, qps[1]);
  EXPECT_EQ(qps[1] - 2, qps[2]);
  EXPECT_EQ(qps[2] - 1, qps[3]);
  EXPECT_EQ(qps[3] - 1, qps[4]);
}

TEST(Rc1Rules, FirstPFromQpIAndLaterFromTheLastP) {
  jvtLibParams p = Params(1000000, 25.0f, 0);
  p.rcLinRegression = 0;
  Rc1State st;
  Rc1Init(&st, 352, 288, &p);
  std::vector<int32_t> qps = CodePictures(&st, {2, 0, 0}, 40000);
  EXPECT_LE(std::abs(qps[1] - qps[0]), 5);
  const int32_t lastP = qps[2];
  qps = CodePictures(&st, {2, 0}, 40000);
  EXPECT_LE(std::abs(qps[1] - lastP), 5);  // from the last P, not the new I
  EXPECT_EQ(st.rcgl.base.qbase, qps[1]);
}

TEST(Rc1Rules, MotionHintNeverLiftsAboveFortyTwo) {
  jvtLibParams p = Params(1000000, 25.0f, 0);
  p.rcMotionHint = 1;
  p.rcLinRegression = 0;
  Rc1State st;
  Rc1Init(&st, 352, 288, &p);
  CodePictures(&st, {2, 0, 0, 0}, 40000);
  for (int32_t qbase : {40, 41, 42, 45}) {
    st.rcgl.base.qbase = qbase;
    // Both the base QP and the last P picture's QP are set, so that the two agree on the starting
    // point of each case.
    st.rate.base.prevcodqpP = qbase;
    st.rate.base.motionAvg = 100;
    st.rate.base.avgNonIBits = 4000000;
    RcFrameInfo f{};
    f.sliceType = 0;
    f.frameNumber = 10;
    f.frameRate = 25.0;
    f.motionMeasure = 1000;  // hint +5
    std::vector<uint8_t> luma(352 * 288, 128);
    const int32_t qp = ComputePicQpRc(&st.seq, &st.pic, luma.data(), 352, &st.rate, &st.rcgl, &f, nullptr, nullptr);
    EXPECT_LE(qp, std::max(42, qbase + 5)) << qbase;
    if (qbase >= 42) { EXPECT_LE(qp, qbase + 5) << qbase; }
    // From 40 or 41 a hint of +5 would reach 45 or 46, but the result has to stop at 42. A base of
    // 42 or more may still rise by up to 5.
    if (qbase < 42) { EXPECT_LE(qp, 42) << qbase; }
  }
}

// Closed loop against the synthetic encoder, with and without the
// infinite-GOP mode, the regression and the motion hint.
TEST(Rc1ClosedLoop, StaysWithinLimitsAndNearTheRate) {
  const uint32_t w = 352, h = 288, frames = 450;
  struct Config { uint32_t numB; uint8_t infGop, regression, motionHint; } configs[] = {
      {0, 0, 1, 0}, {2, 0, 1, 1}, {0, 1, 1, 0}, {2, 1, 0, 1}, {0, 0, 0, 1},
  };
  for (const Config &c : configs) {
    for (uint32_t bps : {400000u, 2000000u}) {
      jvtLibParams p = Params(bps, 30.0f, c.numB);
      p.infGOP = c.infGop;
      p.rcLinRegression = c.regression;
      p.rcMotionHint = c.motionHint;
      p.rcExtraCareForSceneChange = 1;
      Rc1State st;
      Rc1Init(&st, w, h, &p);
      SimSequence seq = MakeSimSequence(frames, c.numB, 300, bps + c.numB * 7 + c.infGop);
      SimEncoder enc;
      uint64_t total = 0;
      // Pictures are visited in coding order, while the luma is generated from the display index.
      for (size_t n = 0; n < seq.codingOrder.size(); n++) {
        const SimPicture &sp = seq.codingOrder[n];
        std::vector<uint8_t> luma = Plane(w, h, 4 + sp.texture / 100, sp.displayIdx);
        RcFrameInfo f{};
        f.sliceType = sp.sliceType;
        f.sceneChange = sp.sceneChange;
        f.frameNumber = static_cast<uint32_t>(n);
        f.motionMeasure = sp.motion;
        f.frameRate = 30.0;
        f.bitRate = bps;
        const int32_t qp = ComputePicQpRc(&st.seq, &st.pic, luma.data(), w, &st.rate, &st.rcgl, &f, nullptr, nullptr);
        ASSERT_GE(qp, 12);
        ASSERT_LE(qp, 51);
        const uint32_t bits = enc.Code(sp, qp);
        total += bits;
        double q = qp;
        UpdateRcStatsPerType(&st.pic, &st.rate, &q, bits, &st.rcgl);
        UpdatePicCtrs(&st.seq, &st.pic, &st.rate, bits, &st.rcgl);
        ASSERT_TRUE(std::isfinite(st.rate.base.R) && std::isfinite(st.rate.bitReservoir));
      }
      // 450 pictures at 30 per second last 15 seconds. At 400000 bits per second the total must
      // therefore lie between 4.5 and 7.5 million bits.
      const double achieved = total * 30.0 / frames;
      EXPECT_NEAR(1.0, achieved / bps, 0.25) << "numB " << c.numB << " infGOP " << int(c.infGop) << " bps " << bps
                                             << " got " << achieved;
    }
  }
}

}  // namespace
