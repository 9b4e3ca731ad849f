// The picture rate controllers fed with settings and picture reports at and
// beyond their edges: every QP stays within 12..51 and nothing divides by
// zero or converts a non-finite value (the sanitizer builds check the rest).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec/ratecontrol/rate_control_rc1.h"
#include "codec/ratecontrol/rate_control_rc2.h"
#include "codec/ratecontrol/rate_control_sp.h"
#include "jvtlib/params.h"

namespace {

// Drives three picture rate controllers side by side with random picture reports, once for each
// row of edge settings. For every picture each controller is asked for a QP, the QP is checked,
// and then a random coded size is reported back, so bad values build up in the controller's state
// and must not upset later pictures. The controllers share the picture stream, the previous
// picture and one random generator, so adding or removing a draw changes everything that follows.
struct Settings {
  uint32_t bps;
  float fps;
  int32_t interval;
  uint8_t numB;
  uint8_t infGop;
  double cpbSeconds;
};

const Settings kSettings[] = {
    {0, 30.0f, 31, 0, 0, 1.0},                 // no rate at all
    {1, 0.0f, 31, 2, 0, 1.0},                  // no frame rate
    {4000000000u, 1000.0f, 31, 0, 1, 10.0},    // extreme rate
    {500000, std::numeric_limits<float>::quiet_NaN(), 0, 255, 1, 0.001},
    {500000, 30.0f, -5, 3, 0, 0.5},            // a nonsense interval
    {100000, 0.5f, 1, 1, 1, 100.0},
};

// Builds one report in which the fields are independent, so combinations no real encoder would
// send also occur. Picture 0 has slice type 2 without a draw.
RcFrameInfo Picture(std::mt19937 &rng, uint32_t n) {
  static const int32_t kTypes[] = {2, 0, 1, 5, 6, 7, 3, 4, 8, 9, 11};
  RcFrameInfo f{};
  f.sliceType = n == 0 ? 2 : kTypes[rng() % 11];
  f.isReference = static_cast<uint8_t>(rng() & 1);
  f.sceneChange = static_cast<uint8_t>(rng() % 7 == 0);
  f.fieldCoded = static_cast<uint8_t>(rng() & 1);
  f.frameNumber = n;
  f.avgTexture = rng() % 4 == 0 ? 0 : rng();
  f.motionMeasure = static_cast<uint16_t>(rng());
  f.futureMotion = rng() % 3 == 0 ? 0 : rng();
  f.nextMotion = rng() % 3 == 0 ? 0 : rng();
  // Gives -4..55, so reported QPs fall on both sides of the 12..51 range the controllers must
  // return.
  f.qp = static_cast<int32_t>(rng() % 60) - 4;
  const double rates[] = {30.0, 0.0, -1.0, std::numeric_limits<double>::infinity(), 1e-9, 240.0};
  f.frameRate = rates[rng() % 6];
  f.bitRate = rates[rng() % 6] * 100000;
  return f;
}

// About a quarter of the sizes are 0, a quarter are the largest 32-bit value, and the rest lie
// below 2000000.
uint32_t Bits(std::mt19937 &rng) {
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return 0xFFFFFFFFu;
    default: return rng() % 2000000;
  }
}

TEST(RateControlRobustness, EdgeSettingsAndReports) {
  for (const Settings &s : kSettings) {
    jvtLibParams p{};
    p.targetBitsPerSec = s.bps;
    p.framesPerSec = s.fps;
    p.numFrmsInRcInterval = s.interval;
    p.numBframes = s.numB;
    p.infGOP = s.infGop;
    p.cpbSizeInSecOfPlaybackTime = s.cpbSeconds;
    p.numberOfFramesToEncode = 80;
    p.rcMotionHint = 1;
    p.rcExtraCareForSceneChange = 1;
    p.rcLinRegression = 1;
    p.numDelayFramesForRCdecision = 3;
    p.limitFactorForQpOfIdrInRC = 1.5f;
    // Seeding from the row's own settings makes a failure repeat on every run.
    std::mt19937 rng(s.bps ^ static_cast<uint32_t>(s.interval));
    const uint32_t w = 64, h = 48;
    std::vector<uint8_t> luma(w * h);
    for (uint8_t &v : luma) v = static_cast<uint8_t>(rng());

    SinglepassRatecontroller sp;
    sp.InitRate2New(w, h, &p);
    Rc2State rc2;
    const int rc2Status = Rc2Init(&rc2, w, h, &p);
    Rc1State rc1;
    Rc1Init(&rc1, w, h, &p);
    RcFrameInfo prev = Picture(rng, 0);
    for (uint32_t n = 0; n < 80; n++) {
      const RcFrameInfo f = Picture(rng, n);
      // The references go missing on different cycles: the second argument is null at n = 0, 5, 10
      // and the last at n = 0, 3, 6, so at n = 15 both are absent.
      const int32_t q1 = sp.ComputePicQp(&f, n % 5 ? &prev : nullptr, &prev, n % 3 ? &prev : nullptr);
      ASSERT_GE(q1, 12);
      ASSERT_LE(q1, 51);
      sp.Update(Bits(rng), static_cast<int8_t>(q1));
      sp.IsPictureTooLarge(Bits(rng));
      // Settings that Rc2Init rejects skip only this controller; the other two still run all 80
      // pictures.
      if (rc2Status == 0) {
        const int32_t q2 = ComputePicQpRc2(&rc2.seq, &rc2.pic, luma.data(), w, &rc2.rate, &rc2.rcgl, rc2.cpb, &f,
                                           nullptr, n % 2 ? &prev : nullptr);
        ASSERT_GE(q2, 12);
        ASSERT_LE(q2, 51);
        const uint32_t bits = Bits(rng);
        if (rc2.cpb) {
          int32_t scaled, removal;
          rc2.cpb->AddUnit(bits, 3000, f.sliceType == 2, 1, &scaled, &removal);
        }
        double q = q2;
        UpdateRcStatsPerType2(&rc2.pic, &rc2.rate, &q, bits, &rc2.rcgl);
        UpdatePicCtrs2(&rc2.seq, &rc2.pic, &rc2.rate, bits, &rc2.rcgl);
      }
      const int32_t q3 =
          ComputePicQpRc(&rc1.seq, &rc1.pic, luma.data(), w, &rc1.rate, &rc1.rcgl, &f, nullptr, n % 2 ? &prev : nullptr);
      ASSERT_GE(q3, 12);
      ASSERT_LE(q3, 51);
      const uint32_t bits = Bits(rng);
      double q = q3;
      UpdateRcStatsPerType(&rc1.pic, &rc1.rate, &q, bits, &rc1.rcgl);
      UpdatePicCtrs(&rc1.seq, &rc1.pic, &rc1.rate, bits, &rc1.rcgl);
      // The next picture sees this one as its reference, with the random QP replaced by the one
      // just computed, which is known to be within 12..51.
      prev = f;
      prev.qp = q3;
    }
    Rc2Dispose(&rc2);
  }
}

}  // namespace
