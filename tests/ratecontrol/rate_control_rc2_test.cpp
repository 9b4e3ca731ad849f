/*
 * Tests a rate controller that plans bits per interval and takes a coded picture buffer into
 * account. Table and rule tests call single functions, the allocation tests set up an Rc2State and
 * call tgt_alloc directly, and the last test closes the loop with a simulated encoder. There,
 * ComputePicQpRc2 picks a QP from the state and the buffer, the coded size goes into the buffer,
 * and two update calls feed it back before the next picture. A state that Rc2Init has set up is
 * given back with Rc2Dispose.
 */
#include "codec/ratecontrol/rate_control_rc2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "jvtlib/params.h"
#include "tests/ratecontrol/rc_sim.h"

namespace {

// The buffer size stays 0 here, and Rc2Init refuses that, so each test that needs a working state
// sets cpbSizeInSecOfPlaybackTime itself.
jvtLibParams Params(uint32_t bps, float fps, uint32_t numB) {
  jvtLibParams p{};
  p.targetBitsPerSec = bps;
  p.framesPerSec = fps;
  p.numFrmsInRcInterval = 31;
  p.numBframes = static_cast<uint8_t>(numB);
  p.captureQuality = 1;
  return p;
}

TEST(Rc2Tables, QtabFollowsTheQscaleCurve) {
  for (int qp = 0; qp < 52; qp++) EXPECT_NEAR(1.0, kRcQtab[qp] / (0.25 * std::pow(2.0, qp / 6.0)), 0.011) << qp;
}

TEST(Rc2Tables, Classes) {
  struct ClassCase { double act; int32_t cls, band; } classes[] = {
      {0.0, 0, 0}, {1.5, 1, 0}, {3.25, 2, 1}, {10.5, 4, 2}, {48.0, 10, 5}, {177.0, 17, 8}, {5000.0, 17, 8},
  };
  for (const ClassCase &c : classes) {
    EXPECT_EQ(c.cls, RcActivityClass(c.act)) << c.act;
    EXPECT_EQ(c.band, RcActivityBand(RcActivityClass(c.act))) << c.act;
  }
  // The bounds grow by powers of two from 0.01052: 0.04208 is four times that and 2.69312 is 256
  // times. A value exactly on a bound belongs to the lower class, so 0.04208 gives 2 while 0.05
  // gives 3.
  struct BppCase { double bpp; int32_t cls; } bpps[] = {
      {0.0, 0}, {0.01052, 0}, {0.0106, 1}, {0.04208, 2}, {0.05, 3}, {2.69312, 8}, {100.0, 8},
  };
  for (const BppCase &c : bpps) EXPECT_EQ(c.cls, RcBppClass(c.bpp)) << c.bpp;
  EXPECT_EQ(47, RcIQpCap(8, 0) + 45);
  EXPECT_EQ(63, RcIQpCap(0, 8) + 45);
  EXPECT_EQ(2, RcBQpDeltaCap(0, 0));
  EXPECT_EQ(3, RcBQpDeltaCap(5, 8));
  EXPECT_EQ(0, RcBQpDeltaCap(8, 0));
}

TEST(Rc2Rules, LimitAbsQpDelta) {
  // A reference of 0 means no limit. Otherwise the QP may differ from the reference by that
  // fraction of it: 30 with 0.1 allows 27 to 33, and with 0.2 the lower end is 24.
  struct Case { int32_t orig, ref; float delta; int32_t want; } cases[] = {
      {40, 0, 0.1f, 40}, {40, 30, 0.1f, 33}, {20, 30, 0.1f, 27}, {31, 30, 0.1f, 31}, {20, 30, 0.2f, 24},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, LimitAbsQpDelta(c.orig, c.ref, c.delta));
}

TEST(Rc2Rules, QuantiserSearchStepsAtMostQntdiflmt) {
  ratepars rate{};
  rate.qntoffset = 18;
  rate.qntdiflmt = 2;
  struct Case { int32_t type, prev; double mq; int32_t want; } cases[] = {
      {kRcPicP, 30, 8.0, 30},     // qtab[30] is 8 exactly
      {kRcPicP, 30, 64.0, 32},    // limited to +2
      {kRcPicP, 30, 0.01, 28},    // limited to -2
      {kRcPicI, 10, 0.01, 18},    // the clip to 0..30 intervenes
      {kRcPicB, 48, 1000.0, 48},  // Mq clipped to the top of the range
  };
  for (const Case &c : cases) {
    // All three previous QPs get the same value, so a case needs only one number whatever its
    // picture type.
    rate.prevcodqpI = rate.prevcodqpP = rate.prevcodqpB = c.prev;
    double qscale, mq = c.mq;
    int32_t qp;
    nlin_qnt_picrc(&rate, c.type, &qscale, &mq, &qp);
    EXPECT_EQ(c.want, qp) << c.mq;
    EXPECT_DOUBLE_EQ(kRcQtab[qp], qscale);
  }
  // With the widened range the search reaches down to 12.
  rate.qntoffset = 12;
  // Two steps down from 13 would be 11, but the range ends at 12. The wanted 0.5 lies below the
  // scale of about 1 at QP 12, so the search goes as low as it may.
  rate.prevcodqpP = 13;
  double qscale, mq = 0.5;
  int32_t qp;
  nlin_qnt_picrc(&rate, kRcPicP, &qscale, &mq, &qp);
  EXPECT_EQ(12, qp);
}

TEST(Rc2Rules, NoBufferMeansFull) { EXPECT_EQ(100, RcCpbFullnessPercent(nullptr)); }

TEST(Rc2TargetAllocation, FirstIntervalCountsAndTargets) {
  for (int motionHint = 0; motionHint < 2; motionHint++) {
    jvtLibParams p = Params(1000000, 25.0f, 2);
    p.rcMotionHint = motionHint;
    p.cpbSizeInSecOfPlaybackTime = 2.0;
    Rc2State st;
    ASSERT_EQ(kNoErr, Rc2Init(&st, 352, 288, &p));
    // tgt_alloc is called without ComputePicQpRc2, so the rate, the frame rate and the picture
    // type have to be filled in by hand.
    st.rcgl.brate = 1000000;
    st.rcgl.frate = 25;
    st.pic.picType = kRcPicI;
    tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
    EXPECT_EQ(10, st.rcgl.Np);  // N = 30, M = 3
    EXPECT_EQ(20, st.rcgl.Nb);
    // The motion hint mode budgets all 31 pictures of the setting, 1240000 bits. Otherwise the
    // budget covers N = 30 pictures, 1200000 bits.
    EXPECT_NEAR(motionHint ? 31 * 40000.0 : 30 * 40000.0, st.rate.R, 1.0);
    EXPECT_GT(st.rate.Ti, st.rate.Tmin);
    Rc2Dispose(&st);
  }
}

TEST(Rc2TargetAllocation, RollOverSoftLimits) {
  // An undershoot of 50000 returns the first 10000 in full and half of the other 40000, 30000 in
  // all. An overshoot of 100000 takes 20000 in full and half of the other 80000, 60000 in all.
  struct Case { int64_t diff; double rollOver; } cases[] = {
      {0, 0}, {-10000, 10000}, {-50000, 10000 + 20000},  // undershoot: half beyond 0.5 x lim
      {20000, -20000}, {100000, -20000 - 40000},          // overshoot: half beyond lim
  };
  for (const Case &c : cases) {
    jvtLibParams p = Params(1000000, 25.0f, 0);
    p.rcMotionHint = 1;
    p.cpbSizeInSecOfPlaybackTime = 10.0;
    Rc2State st;
    ASSERT_EQ(kNoErr, Rc2Init(&st, 352, 288, &p));
    st.rcgl.brate = 1000000;
    st.rcgl.frate = 25;
    st.rate.bitsAllocatedForNextGop = 100000;  // lim = 20000
    st.rate.diffFileSize = c.diff;
    st.pic.picType = kRcPicI;
    tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
    EXPECT_NEAR(31 * 40000.0 + c.rollOver, st.rate.R, 1.0) << c.diff;
    Rc2Dispose(&st);
  }
}

TEST(Rc2TargetAllocation, LongKeyIntervalsKeepFollowingTheRate) {
  // Without B pictures and with key pictures far apart the interval's P
  // count runs out; a new interval starts instead of a division by zero.
  jvtLibParams p = Params(140000000, 30.0f, 0);
  p.cpbSizeInSecOfPlaybackTime = 1.0;
  Rc2State st;
  ASSERT_EQ(kNoErr, Rc2Init(&st, 1920, 1088, &p));
  st.rcgl.brate = 140000000;
  st.rcgl.frate = 30;
  st.pic.picType = kRcPicI;
  tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  // Each picture is charged exactly its target, as if the encoder had hit it, so only the
  // allocation rule decides how the budget develops.
  st.rate.R -= static_cast<double>(st.rate.Ti);
  st.rate.numberOfFramesCodedLastGop = 1;
  st.pic.picType = kRcPicP;
  // A hundred P pictures go far beyond the interval of about 30. Every target has to stay above
  // the minimum and below three average pictures, 14000000 bits.
  for (int n = 0; n < 100; n++) {
    tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
    ASSERT_GT(st.rate.Tp, st.rate.Tmin) << n;
    ASSERT_LT(st.rate.Tp, 3 * 140000000 / 30) << n;
    st.rate.R -= static_cast<double>(st.rate.Tp);
    st.rate.numberOfFramesCodedLastGop += 1;
  }
  Rc2Dispose(&st);
}

TEST(Rc2TargetAllocation, MorePicturesThanPlannedNeverWrap) {
  // 101 pictures coded of 31 planned at a high rate: the unplanned share
  // gives bits back instead of wrapping in 32 bits.
  jvtLibParams p = Params(140000000, 30.0f, 0);
  p.cpbSizeInSecOfPlaybackTime = 10.0;
  Rc2State st;
  ASSERT_EQ(kNoErr, Rc2Init(&st, 1920, 1088, &p));
  st.rcgl.brate = 140000000;
  st.rcgl.frate = 30;
  // The LL suffix is needed because 31 x 140000000 = 4.34e9 does not fit in 32 bits.
  st.rate.bitsAllocatedForNextGop = 31 * 140000000LL / 30;
  st.rate.numberOfFramesCodedLastGop = 101;
  st.rate.R = -1.0e6;
  st.pic.picType = kRcPicI;
  tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  EXPECT_TRUE(std::isfinite(st.rate.R));
  // The sum is a new interval of 140000000 bits, the debt of 1000000, and 70 extra pictures at
  // about 4.67 million bits each, roughly 465.7 million. Multiplying the old allocation by 70
  // gives about 1.0e10, more than 32 bits can hold.
  EXPECT_NEAR(30 * 140000000.0 / 30 - 1.0e6 + 70.0 * (31 * 140000000.0 / 30) / 31.0, st.rate.R, 2.0);
  EXPECT_GT(st.rate.Ti, st.rate.Tmin);
  Rc2Dispose(&st);
}

TEST(Rc2TargetAllocation, NoBufferIsRefusedAndWouldGiveTmin) {
  jvtLibParams p = Params(1000000, 25.0f, 0);
  p.rcType = 32;
  Rc2State st;
  EXPECT_EQ(kParamErr, Rc2Init(&st, 176, 144, &p));
  EXPECT_EQ(nullptr, st.cpb);
  p.cpbSizeInSecOfPlaybackTime = 0.5;
  EXPECT_EQ(kNoErr, Rc2CheckOptions(&p));
  // Without a buffer every target would be the smallest one.
  st = Rc2State{};
  // The parts are initialised one by one because Rc2Init would refuse these options. The sequence
  // and picture parameters come first, as InitRatepars2 takes them as arguments. The buffer
  // pointer stays null from the fresh state.
  InitRcSeqParams2(176, 144, &p, &st.seq, &st.pic);
  InitRatepars2(&st.seq, &st.pic, &st.rate);
  InitRcglobal2(&st.rcgl);
  st.rcgl.brate = 1000000;
  st.rcgl.frate = 25;
  st.pic.picType = kRcPicI;
  tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  EXPECT_EQ(st.rate.Tmin, st.rate.Ti);
  st.pic.picType = kRcPicP;
  tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  EXPECT_EQ(st.rate.Tmin, st.rate.Tp);
}

TEST(Rc2TargetAllocation, InfiniteGopRestartsWhenCountsRunOut) {
  jvtLibParams p = Params(1000000, 25.0f, 0);
  p.infGOP = 1;
  p.cpbSizeInSecOfPlaybackTime = 2.0;
  Rc2State st;
  ASSERT_EQ(kNoErr, Rc2Init(&st, 352, 288, &p));
  st.rcgl.brate = 1000000;
  st.rcgl.frate = 25;
  // The picture's rate is twice the running one, so a restart can be seen: it takes over 2000000
  // as the new rate.
  st.rcgl.picBrate = 2000000;
  st.rcgl.picFrate = 25;
  st.pic.picType = kRcPicI;
  tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  st.pic.picType = kRcPicP;
  // No update calls run in between, so tgt_alloc alone has to use up the counts and start the next
  // interval.
  for (int n = 0; n < 30; n++) tgt_alloc(&st.seq, &st.pic, &st.rate, &st.rcgl, st.cpb);
  EXPECT_EQ(30, st.rcgl.Np);  // restarted with gopLength 30
  EXPECT_DOUBLE_EQ(2000000.0, st.rcgl.brate);
  Rc2Dispose(&st);
}

// Closed loop against the synthetic encoder with a CBR buffer: QPs within
// 12..51, finite state, and the buffer never underflows.
TEST(Rc2ClosedLoop, KeepsCbrBufferAndRate) {
  const uint32_t w = 352, h = 288, frames = 450;
  for (uint32_t numB : {0u, 2u}) {
    for (uint32_t bps : {400000u, 1500000u, 5000000u}) {
      jvtLibParams p = Params(bps, 30.0f, numB);
      p.cpbSizeInSecOfPlaybackTime = 1.0;
      p.bufferModel = 1;
      p.rcExtraCareForSceneChange = 1;
      p.rcMotionHint = 1;
      Rc2State st;
      ASSERT_EQ(kNoErr, Rc2Init(&st, w, h, &p));
      SimSequence seq = MakeSimSequence(frames, numB, 300, bps * 3 + numB);
      SimEncoder enc;
      uint64_t total = 0;
      int underflows = 0;
      for (size_t n = 0; n < seq.codingOrder.size(); n++) {
        const SimPicture &sp = seq.codingOrder[n];
        std::vector<uint8_t> luma = Plane(w, h, 4 + sp.texture / 100, sp.displayIdx);
        RcFrameInfo f{};
        f.sliceType = sp.sliceType;
        f.isReference = sp.isReference;
        f.sceneChange = sp.sceneChange;
        f.frameNumber = static_cast<uint32_t>(n);
        // The simulated picture has a single motion value, which serves as both the future and the
        // next motion.
        f.futureMotion = sp.motion;
        f.nextMotion = sp.motion;
        f.frameRate = 30.0;
        f.bitRate = bps;
        const int32_t qp = ComputePicQpRc2(&st.seq, &st.pic, luma.data(), w, &st.rate, &st.rcgl, st.cpb, &f,
                                           nullptr, nullptr);
        ASSERT_GE(qp, 12);
        ASSERT_LE(qp, 51);
        const uint32_t bits = enc.Code(sp, qp);
        total += bits;
        int32_t scaled, removal;
        // The buffer must receive this picture's bits before the next QP is chosen, since
        // ComputePicQpRc2 is given the same buffer.
        underflows += st.cpb->AddUnit(bits, 3000, sp.sliceType == 2, 1, &scaled, &removal);
        double q = qp;
        UpdateRcStatsPerType2(&st.pic, &st.rate, &q, bits, &st.rcgl);
        UpdatePicCtrs2(&st.seq, &st.pic, &st.rate, bits, &st.rcgl);
        // The check follows both updates, so a value that is no longer finite is caught at the
        // picture that caused it.
        ASSERT_TRUE(std::isfinite(st.rate.R) && std::isfinite(st.rate.Xp) && std::isfinite(st.rate.picnormact));
      }
      EXPECT_EQ(0, underflows) << "numB " << numB << " bps " << bps;
      // The run lasts 450 / 30 = 15 seconds, so at 1500000 bits per second the total has to lie
      // between 18 and 27 million bits.
      const double achieved = total * 30.0 / frames;
      EXPECT_NEAR(1.0, achieved / bps, 0.2) << "numB " << numB << " bps " << bps << " got " << achieved;
      Rc2Dispose(&st);
    }
  }
}

}  // namespace
