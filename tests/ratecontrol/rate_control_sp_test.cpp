#include "codec/ratecontrol/rate_control_sp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "jvtlib/params.h"
#include "tests/ratecontrol/rc_sim.h"

namespace {

jvtLibParams Params(uint32_t bps, float fps, int32_t frames) {
  jvtLibParams p{};
  p.targetBitsPerSec = bps;
  p.framesPerSec = fps;
  p.numberOfFramesToEncode = frames;
  return p;
}

RcFrameInfo Info(int32_t sliceType, uint32_t frameNumber, uint8_t isRef = 1) {
  RcFrameInfo f{};
  f.sliceType = sliceType;
  f.frameNumber = frameNumber;
  f.isReference = isRef;
  f.frameRate = 25.0;
  f.avgTexture = 900;
  f.motionMeasure = 400;
  return f;
}

TEST(SinglepassRc, QscaleConversions) {
  EXPECT_DOUBLE_EQ(0.85, QpToQscale(12));
  EXPECT_NEAR(1.7, QpToQscale(18), 1e-12);
  EXPECT_NEAR(30.0, QscaleToQp(QpToQscale(30)), 1e-9);
  EXPECT_NEAR(kIPQpOffset, QscaleToQp(1.4 * QpToQscale(12)) - 12, 1e-6);
  EXPECT_NEAR(kBPQpOffset, QscaleToQp(1.3 * QpToQscale(12)) - 12, 1e-5);
}

TEST(SinglepassRc, IsPictureTooLarge) {
  jvtLibParams p = Params(1000000, 25.0f, 100);
  SinglepassRatecontroller rc;
  rc.InitRate2New(176, 144, &p);
  rc.brate = 1000000;
  struct Case { double fps; uint32_t bits; int32_t large; } cases[] = {
      {25.0, 400000, 0}, {25.0, 400001, 1},
      {120.0, 333333, 0}, {120.0, 333334, 1},  // counted as 30 pictures a second
      {50.0, 200000, 0}, {50.0, 200001, 1},    // 50..60 keep their own rate
      {25.0, 0xFFFFFFFFu, 1},                  // no overflow in the product
  };
  for (const Case &c : cases) {
    rc.frate = c.fps;
    EXPECT_EQ(c.large, rc.IsPictureTooLarge(c.bits)) << c.fps << " " << c.bits;
  }
}

TEST(SinglepassRc, OversizedFirstPictureStopsAtQp40) {
  jvtLibParams p = Params(1000000, 25.0f, 100);
  SinglepassRatecontroller rc;
  rc.InitRate2New(176, 144, &p);
  RcFrameInfo f = Info(2, 0);
  ASSERT_EQ(23, rc.ComputePicQp(&f, nullptr, nullptr, nullptr));
  int32_t qp = 23, tries = 0;
  for (int32_t next; (next = SinglepassNextQpForOversizedFirstPicture(&rc, 5000000, qp)) >= 0; tries++) qp = next;
  EXPECT_EQ(40, qp);
  EXPECT_EQ(17, tries);
  EXPECT_EQ(-1, SinglepassNextQpForOversizedFirstPicture(&rc, 1000, 23));
}

TEST(SinglepassRc, BframeRcByReferenceTypes) {
  SinglepassRatecontroller rc{};
  struct Case { int32_t t0, t1, q0, q1, d0, d1, want; } cases[] = {
      {2, 2, 30, 32, 1, 2, 36},   // (31 + 2.91 + 2.27)
      {2, 0, 30, 40, 1, 2, 32},   // list-0 intra
      {0, 7, 30, 40, 1, 2, 42},   // list-1 intra
      {0, 0, 30, 36, 1, 2, 34},   // (30 x 2 + 36 x 1) / 3 + 2.27
      {0, 11, 30, 0, 3, 0, 32},   // list 1 missing
      {11, 0, 0, 28, 0, 2, 30},   // list 0 missing
      {11, 11, 0, 0, 0, 0, 2},    // neither: the caller clips to 12
  };
  for (const Case &c : cases) {
    rc.refType[0] = c.t0; rc.refType[1] = c.t1;
    rc.refQp[0] = c.q0; rc.refQp[1] = c.q1;
    rc.refDist[0] = c.d0; rc.refDist[1] = c.d1;
    EXPECT_EQ(c.want, rc.BframeRc()) << c.t0 << "," << c.t1;
  }
}

TEST(SinglepassRc, SmartQscaleClip) {
  const double k = 1.514528;
  struct Case { double q, f, want; } cases[] = {
      {100, 1.0, 10 * k}, {1, 1.0, 10 / k}, {12, 1.0, 12},
      {100, 1.1, 10 * k * k}, {1, 0.9, 10 / k / k}, {1, 1.1, 10 / k},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.want, smartQscaleClip(c.q, 10.0, c.f), 1e-9);
}

TEST(SinglepassRc, EstimateQfromC) {
  QCM m{};
  m.targetBits = 1000;
  m.numPics = 4;
  m.avgC = 5000;
  m.avgCShort = 5000;
  m.numFramesToEncode = 100;
  const double base = 5000.0 / (1000.0 * 5 / 4);
  // Overflow up to 4 % leaves the model's scale alone.
  EXPECT_DOUBLE_EQ(base * 10, m.EstimateQfromC(10, 0.04));
  // Spread over the remaining pictures a small overflow is ignored too.
  EXPECT_DOUBLE_EQ(base * 10, m.EstimateQfromC(10, 0.5));
  // Beyond the end of the sequence the whole excess is given back.
  m.numFramesToEncode = 4;
  const double r = (0.5 - 0.04) * 1000, tn = 1250;
  EXPECT_NEAR(base * (tn / (tn - r)) * 10, m.EstimateQfromC(10, 0.5), 1e-9);
  // R >= Tn: the largest increase, never a negative or infinite factor.
  EXPECT_NEAR(base * 2.0 * 10, m.EstimateQfromC(10, 1.29), 1e-9);
  EXPECT_NEAR(base * 2.0 * 10, m.EstimateQfromC(10, 50.0), 1e-9);
  // A short-term model above the long-term one raises the scale.
  m.avgCShort = 9000;
  m.mismatchRatio = 0.0;
  EXPECT_NEAR(base * 1.4 * 10, m.EstimateQfromC(10, 0.05), 1e-9);
  m.mismatchRatio = 0.5;
  EXPECT_NEAR(base * 1.8 * 10, m.EstimateQfromC(10, 0.05), 1e-9);
}

TEST(SinglepassRc, PictureSequenceRules) {
  jvtLibParams p = Params(500000, 25.0f, 300);
  p.infGOP = 1;
  SinglepassRatecontroller rc;
  rc.InitRate2New(352, 288, &p);
  RcFrameInfo i0 = Info(2, 0);
  EXPECT_EQ(23, rc.ComputePicQp(&i0, nullptr, nullptr, nullptr));
  rc.Update(60000, 23);
  // The P after the I picture: qirev + 2, buffer factor 1 below five pictures.
  RcFrameInfo p1 = Info(0, 1);
  i0.qp = 23;
  EXPECT_EQ(25, rc.ComputePicQp(&p1, nullptr, &i0, nullptr));
  EXPECT_EQ(25, rc.qpP);
  rc.Update(20000, 25);
  // A non-reference P is rated as a B picture and stores qpB.
  RcFrameInfo p2 = Info(0, 2, 0);
  p1.qp = 25;
  EXPECT_EQ(27, rc.ComputePicQp(&p2, nullptr, &p1, nullptr));
  EXPECT_EQ(27, rc.qpB);
  EXPECT_EQ(1, rc.picType);
  rc.Update(15000, 27);
  // With the infinite-GOP flag the frame rate keeps frame 0's value.
  RcFrameInfo p3 = Info(0, 3);
  p3.frameRate = 50.0;
  rc.ComputePicQp(&p3, nullptr, &p1, nullptr);
  EXPECT_DOUBLE_EQ(25.0, rc.frate);
  // An I picture after P pictures starts from the average P qp less 2.91.
  rc.Update(20000, 25);
  RcFrameInfo i4 = Info(2, 4);
  const double expected = QscaleToQp(QpToQscale(rc.avgPqp) / 1.4);
  EXPECT_EQ(static_cast<int32_t>(expected + 0.5), rc.ComputePicQp(&i4, nullptr, nullptr, nullptr));
}

TEST(SinglepassRc, ZeroRateNeverGivesNonFiniteQp) {
  jvtLibParams p = Params(0, 25.0f, 50);
  SinglepassRatecontroller rc;
  rc.InitRate2New(176, 144, &p);
  for (uint32_t n = 0; n < 20; n++) {
    RcFrameInfo f = Info(n % 10 == 0 ? 2 : 0, n);
    f.frameRate = n == 5 ? 0.0 : NAN;
    const int32_t qp = rc.ComputePicQp(&f, nullptr, nullptr, nullptr);
    EXPECT_GE(qp, 12);
    EXPECT_LE(qp, 51);
    rc.Update(10000, static_cast<int8_t>(qp));
  }
}

// Closed loop: the controller against the synthetic encoder, 600 pictures,
// long GOPs, scene cuts, with and without B pictures, at three rates.
TEST(SinglepassRc, ClosedLoopHitsRateWithinLimits) {
  for (uint32_t numB : {0u, 2u}) {
    for (uint32_t bps : {300000u, 1500000u, 6000000u}) {
      const uint32_t frames = 600;
      jvtLibParams p = Params(bps, 30.0f, frames);
      SinglepassRatecontroller rc;
      rc.InitRate2New(352, 288, &p);
      SimSequence seq = MakeSimSequence(frames, numB, 300, bps + numB);
      SimEncoder enc;
      std::map<uint32_t, RcFrameInfo> coded;
      uint64_t total = 0;
      for (size_t n = 0; n < seq.codingOrder.size(); n++) {
        const SimPicture &sp = seq.codingOrder[n];
        RcFrameInfo f{};
        f.sliceType = sp.sliceType;
        f.isReference = sp.isReference;
        f.sceneChange = sp.sceneChange;
        f.frameNumber = sp.displayIdx;
        f.avgTexture = sp.texture;
        f.motionMeasure = sp.motion;
        f.frameRate = 30.0;
        const RcFrameInfo *r0 = sp.ref0 >= 0 ? &coded[sp.ref0] : nullptr;
        const RcFrameInfo *r1 = sp.ref1 >= 0 ? &coded[sp.ref1] : nullptr;
        const int32_t qp = rc.ComputePicQp(&f, nullptr, r0, r1);
        ASSERT_GE(qp, 12);
        ASSERT_LE(qp, 51);
        const uint32_t bits = enc.Code(sp, qp);
        total += bits;
        rc.Update(bits, static_cast<int8_t>(qp));
        ASSERT_TRUE(std::isfinite(rc.avgPqp) && std::isfinite(rc.qcm.avgC));
        f.qp = qp;
        coded[sp.displayIdx] = f;
      }
      const double achieved = total * 30.0 / frames;
      EXPECT_NEAR(1.0, achieved / bps, 0.15) << "numB " << numB << " bps " << bps;
    }
  }
}

}  // namespace
