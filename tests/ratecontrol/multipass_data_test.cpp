#include "codec/ratecontrol/multipass_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_frames.h"
#include "jvtlib/params.h"

namespace {

TEST(MultipassMasking, AdjustQpForRefLumaSad) {
  struct Case {
    int32_t qp, ref, c;
    uint8_t layer, step;
    int32_t out;
  } cases[] = {
      {28, 1000, 2000, 0, 0, 35},   // up by min(7 x 1000 / 1000, 7)
      {28, 1000, 9000, 0, 0, 35},   // never more than a quarter
      {28, 1000, 500, 0, 0, 18},    // 28 - (21 x 500 - 500) / 1000
      {28, 1000, 1000, 0, 0, 28},   // 28 - (0 - 500) / 1000 = 28
      {28, 1000, 0, 0, 0, 8},       // down by three quarters, rounded
      {28, 1000, 1000, 2, 3, 34},   // two layers of 3
      {50, 1000, 4000, 0, 0, 51},   // clipped
      {60, 0, 500, 0, 0, 60},       // no reference: unchanged, not clipped
      {60, 65535, 500, 0, 0, 60},
      {28, -1, 500, 0, 0, 28},      // the no-masking sentinel
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.out, AdjustQpForRefLumaSad(c.qp, c.ref, c.c, c.layer, c.step)) << c.qp << " " << c.ref << " " << c.c;
}

// The form with the step sizes given: with 3 x qp / 4 and qp / 4 it is the
// model itself; other sizes move the QP by those amounts.
TEST(MultipassMasking, AdjustQpForRefLumaSadScaled) {
  for (int32_t qp = 0; qp <= 51; qp += 3)
    for (int32_t c : {0, 200, 999, 1000, 1001, 1700, 5000})
      for (uint8_t layer : {0, 2})
        ASSERT_EQ(AdjustQpForRefLumaSadScaled(qp, 1000, c, layer, 2, uint8_t((3 * qp) / 4), uint8_t(qp / 4)),
                  AdjustQpForRefLumaSad(qp, 1000, c, layer, 2))
            << qp << " " << c;
  struct Case {
    int32_t qp, c;
    uint8_t factor, cap;
    int32_t out;
  } cases[] = {
      {28, 2000, 21, 3, 31},    // up by min(3 x 1000 / 1000, 3)
      {28, 9000, 21, 3, 31},    // never more than the cap
      {28, 1500, 21, 10, 33},   // 10 x 500 / 1000
      {28, 0, 10, 7, 19},       // down by the factor: 28 - (10000 - 500) / 1000
      {28, 500, 10, 7, 24},     // 28 - (10 x 500 - 500) / 1000
      {28, 2000, 21, 0, 28},    // no step up at all
  };
  for (const Case &c : cases)
    EXPECT_EQ(AdjustQpForRefLumaSadScaled(c.qp, 1000, c.c, 0, 0, c.factor, c.cap), c.out) << c.c;
  EXPECT_EQ(AdjustQpForRefLumaSadScaled(60, 0, 500, 0, 0, 9, 9), 60);
}

TEST(MultipassMasking, AmqpDeltaFromPercentError) {
  struct Case {
    uint32_t p;
    double e, out;
  } cases[] = {
      {30, 4.0, 0.3},
      {30, 30.0, 1.75},
      {60, -20.0, -(0.75 + 0.05 * (50.0 * 20 / 60 - 10))},
      {60, 30.0, 1.75},  // no scaling above +20
      {90, 10.0, 0.075 * (10.0 * 50 / 70)},  // the skip share counts up to 70
      {0, 0.0, 0.0},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.out, AmqpDeltaFromPercentError(c.p, c.e), 1e-12) << c.p << " " << c.e;
}

// A metadata record of n frames with the given complexities, reported in
// display order at the given QP.
class Meta : public ::testing::Test {
 protected:
  void SetUp() override { params_ = jvtLibParams{}; }
  void TearDown() override { meta_.Dispose(); }
  void Make(const std::vector<uint16_t> &complexities, int8_t qp = 26) {
    ASSERT_EQ(kNoErr, meta_.Init(uint32_t(complexities.size()), &params_));
    for (uint32_t i = 0; i < complexities.size(); ++i) {
      meta_.SetComplexity(i, complexities[i]);
      MPFrameReport r{1, qp, 1000, 4000, 4000, i, 30.0f, 0, 0};
      meta_.AddFrameMetaData(&r);
    }
  }
  jvtLibParams params_;
  MPMetaData meta_{};
};

TEST_F(Meta, InitRefusesCountsThatDoNotFit) {
  EXPECT_EQ(kParamErr, meta_.Init(0, &params_));
  EXPECT_EQ(kParamErr, meta_.Init(kMaxMultipassFrames + 1, &params_));
  EXPECT_EQ(kParamErr, meta_.Init(0xFFFFFFFFu, &params_));
  const long live = MemoryTestHook_LiveBlocks();
  for (long k = 0; k < 18; ++k) {
    MemoryTestHook_FailAfter(k);
    const int status = meta_.Init(100, &params_);
    MemoryTestHook_FailAfter(-1);
    if (status == kNoErr) break;
    EXPECT_EQ(kMemFullErr, status);
    EXPECT_EQ(live, MemoryTestHook_LiveBlocks()) << k;
    EXPECT_EQ(0u, meta_.nFrames_);
  }
  meta_.Dispose();
  EXPECT_EQ(live, MemoryTestHook_LiveBlocks());
}

TEST_F(Meta, ReportsAndPassStatistics) {
  ASSERT_EQ(kNoErr, meta_.Init(4, &params_));
  const int8_t qps[] = {20, 22, 24, 26};
  const uint16_t complexities[] = {10, 20, 30, 40};
  for (uint32_t i = 0; i < 4; ++i) {
    meta_.SetComplexity(i, complexities[i]);
    // Coding order 0, 2, 1, 3.
    const uint32_t display = i == 1 ? 2 : (i == 2 ? 1 : i);
    MPFrameReport r{uint8_t(i != 2), qps[i], 1000, 1000, 1000, display, 30.0f, uint16_t(i == 3 ? 50 : 0), 7};
    meta_.AddFrameMetaData(&r);
  }
  MPFrameReport beyond{1, 30, 1000, 1, 1, 4, 30.0f, 0, 0};
  meta_.AddFrameMetaData(&beyond);  // a fifth frame is ignored
  EXPECT_EQ(4u, meta_.nextDecodeOdrIdx);
  EXPECT_EQ(2u, meta_.decodeToDisplay[1]);
  EXPECT_EQ(1u, meta_.displayToDecode[2]);
  EXPECT_EQ(4000u, meta_.sumBits);
  EXPECT_EQ(3000u, meta_.sumRefBits);
  meta_.ComputePassStatistics();
  EXPECT_EQ(23u * 1024, meta_.avgQpX1024);
  // Weights 100, 100, 100, 50: (2000 + 2200 + 2400 + 1300) / 350.
  EXPECT_EQ(uint32_t((7900ull * 1024 + 175) / 350), meta_.weightedAvgQpX1024);
  EXPECT_EQ(13u, meta_.avgSkipPercent);  // (50 + 2) / 4
  EXPECT_EQ(30u * 1024, meta_.fpsX1024);
  EXPECT_EQ(25, meta_.complexityMean);
  EXPECT_EQ(11, meta_.complexityStdDev);  // sqrt(750 - 625)
  EXPECT_EQ(30, meta_.complexity70thPercentile);
  EXPECT_DOUBLE_EQ(RoundTo1024ths(23.0), meta_.GetAvgQp());
  // 4000 bits in 4 frames at 30 per second: 30000 bits per second.
  EXPECT_EQ(30000u * 1024, meta_.GetBitsPerSecondX1024(0, 0));
  EXPECT_EQ(20000, meta_.GetBitRateErrorMilliPercent(25000, 0, 0));
  EXPECT_EQ(-25000, meta_.GetBitRateErrorMilliPercent(40000, 0, 0));
  EXPECT_EQ(0, meta_.GetBitRateErrorMilliPercent(0, 0, 0));
  EXPECT_EQ(0u, meta_.GetBitsPerSecondX1024(0, 5000));  // more excluded than coded
  EXPECT_EQ(50000, meta_.GetRefFrameBitsErrorMilliPercent(2000));
  EXPECT_DOUBLE_EQ(RoundTo1024ths(23.0), meta_.GetSegmentAvgQp(0, 3));
  // The complexity statistics are computed once.
  meta_.SetComplexity(0, 1000);
  meta_.ComputePassStatistics();
  EXPECT_EQ(25, meta_.complexityMean);
}

TEST_F(Meta, AnalysisOnlyReportsKeepMapsAndFrameRates) {
  ASSERT_EQ(kNoErr, meta_.Init(2, &params_));
  meta_.precompOnly = 1;
  MPFrameReport r0{1, 30, 1000, 500, 500, 1, 25.0f, 40, 9}, r1{1, 31, 1000, 700, 700, 0, 25.0f, 10, 3};
  meta_.AddFrameMetaData(&r0);
  meta_.AddFrameMetaData(&r1);
  EXPECT_EQ(1u, meta_.decodeToDisplay[0]);
  EXPECT_EQ(700, meta_.bitsByDisplay[0]);
  EXPECT_EQ(0u, meta_.sumBits);
  EXPECT_EQ(0, meta_.sumQp);
  EXPECT_EQ(0u, meta_.bitsByDecode[0]);
  EXPECT_EQ(25.0f, meta_.fpsByDecode[1]);
  meta_.ComputePassStatistics();
  EXPECT_EQ(0u, meta_.avgQpX1024);  // left as it was
  EXPECT_EQ(25u * 1024, meta_.fpsX1024);
}

TEST_F(Meta, OneFrameRateUsesTheShortDuration) {
  ASSERT_EQ(kNoErr, meta_.Init(1, &params_));
  MPFrameReport r{1, 26, 1000, 8000, 8000, 0, 30.0f, 0, 0};
  meta_.AddFrameMetaData(&r);
  EXPECT_EQ(8000ull * 1024000 / 250, meta_.GetBitsPerSecondX1024(250, 0));
  EXPECT_EQ(8000ull * 1024000 / 500, meta_.GetBitsPerSecondX1024(0, 0));
  EXPECT_EQ(8000ull * 1024000 / 500, meta_.GetBitsPerSecondX1024(900, 0));
}

TEST_F(Meta, SkippedFramesKeepTheirResultAndStayWithinTheCount) {
  Make({100, 200, 300});
  meta_.Reset();
  MPFrameReport kept{1, 0, 1000, 0, 0, 0, 0.0f, 0, 0};
  for (int k = 0; k < 5; ++k) meta_.AddSkippedFrameMetaData(&kept);  // two beyond the count
  EXPECT_EQ(3u, meta_.nextDecodeOdrIdx);
  EXPECT_EQ(12000u, meta_.sumBits);
  EXPECT_EQ(78, meta_.sumQp);
}

TEST_F(Meta, PerFrameAccessorsStayWithinTheArrays) {
  Make({100, 200, 300});
  meta_.SetSceneFlag(2, 1);
  meta_.SetSceneFlag(3, 1);  // beyond: skipped
  EXPECT_EQ(1, meta_.GetSceneFlag(2));
  EXPECT_EQ(1, meta_.GetSceneFlag(1000));  // the last frame's
  meta_.SetComplexity(1, 40000);
  EXPECT_EQ(32766, meta_.GetComplexity(1));
  EXPECT_EQ(300, meta_.GetComplexity(77));
  meta_.SetPreprocessSettings(1, 2, 3, 400);
  meta_.SetPreprocessSettings(3, 9, 9, 9);   // beyond: skipped
  meta_.SetBlurStrength(100000, 5);          // beyond: skipped
  EXPECT_EQ(400, meta_.GetPreprocessSettings(1).blurStrength);
  EXPECT_EQ(0, meta_.GetPreprocessSettings(3).blurStrength);
  EXPECT_EQ(0, meta_.GetFrameMotionCost(0));  // not recorded without frame analysis
  EXPECT_EQ(0u, meta_.GetExtraComplexity(0));
  EXPECT_EQ(kNoErr, meta_.SetQpOffset(0, -3));
  EXPECT_EQ(-3, meta_.GetQpOffset(0));
  EXPECT_EQ(kParamErr, meta_.SetQpOffset(100, 1));
}

TEST_F(Meta, MaskedAverageAndNextPassQps) {
  Make({500, 1000, 2000, 4000});
  // Without a valid reference: the nominal QP, rounded.
  EXPECT_EQ(RoundTo1024ths(28.0), meta_.GetSegmentAvgMaskedQp(28, 0, 0, 3));
  EXPECT_EQ(RoundTo1024ths(28.0), meta_.GetSegmentAvgMaskedQp(28, 65535, 0, 3));
  EXPECT_EQ(RoundTo1024ths(28.0), meta_.GetSegmentAvgMaskedQp(28, 1000, 0, 4));  // end beyond the frames
  // 18, 28, 35, 35.
  EXPECT_EQ(RoundTo1024ths(116.0 / 4), meta_.GetAvgMaskedQpAllFrames(28, 1000));
  EXPECT_EQ(0.0, meta_.GetSegmentAvgMaskedQp(28, 1000, 3, 2));

  MultipassFrameTable table{};
  table.Init(4, &params_);
  ASSERT_EQ(kNoErr, table.AllocateRecords());
  meta_.SetFrameQpsForNextPass(28, 1000, &table);
  const uint8_t want[] = {18, 28, 35, 35};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i], meta_.qpByDecode[i]);
    EXPECT_EQ(want[i], table.records[i].qp);
    EXPECT_EQ(26, meta_.prevQpByDecode[i]);  // the pass just ended
    EXPECT_EQ(4000u, meta_.prevBitsByDecode[i]);
  }
  EXPECT_EQ(RoundTo1024ths(26.0), meta_.GetSegmentAvgQpPrevPass(0, 3));
  EXPECT_EQ(16000.0, meta_.GetSegmentBitsPrevPass(0, 3));
  EXPECT_EQ(0.0, meta_.GetSegmentBitsPrevPass(0, 4));
  table.Release();
}

TEST_F(Meta, ScaleSegmentMasking) {
  Make({1000, 1000, 1000, 1000});
  meta_.ScaleSegmentMasking(1, 2, 1.0, 1, 30);
  EXPECT_EQ(0, meta_.GetQpOffset(0));
  EXPECT_EQ(1, meta_.GetQpOffset(1));
  EXPECT_EQ(1, meta_.GetQpOffset(2));
  EXPECT_EQ(0u, meta_.GetExtraComplexity(1));
  // Offsets never take the QP beyond 50.
  for (int k = 0; k < 30; ++k) meta_.ScaleSegmentMasking(1, 1, 1.0, 1, 30);
  EXPECT_EQ(20, meta_.GetQpOffset(1));
  // Complexity doubles, capped at 32766; the masked QP follows.
  meta_.ScaleSegmentMasking(2, 2, 2.0, 0, 30);
  EXPECT_EQ(1000u, meta_.GetExtraComplexity(2));
  meta_.ScaleSegmentMasking(2, 2, 100.0, 0, 30);
  EXPECT_EQ(32766u - 1000u, meta_.GetExtraComplexity(2));
  meta_.ScaleSegmentMasking(3, 9, 1.0, 1, 30);  // decode indices beyond the count are skipped
  EXPECT_EQ(1, meta_.GetQpOffset(3));
}

// ---------------------------------------------------------------------------
// The AMQP search

TEST_F(Meta, SaveStatsPointRules) {
  Make({1000, 1000});
  AmqpSearchState &s = meta_.amqpState;
  auto pass = [&](int32_t qp, double err) {
    s.nominalQp = qp;
    return meta_.SaveStatsForAmQpInterpExtrap(err, qp + err / 100, 0);
  };
  EXPECT_EQ(0, pass(30, -8.0));
  EXPECT_EQ(99, s.qp0);
  EXPECT_EQ(30, s.qp1);
  EXPECT_EQ(0, pass(26, 6.0));  // a bracket: point 0 = -8, point 1 = +6
  EXPECT_EQ(-8.0, s.err0);
  EXPECT_EQ(6.0, s.err1);
  EXPECT_EQ(26, s.qpMin);
  EXPECT_EQ(30, s.qpMax);
  // +2 replaces the +6 point and becomes point 0; -8 becomes point 1.
  EXPECT_EQ(0, pass(27, 2.0));
  EXPECT_EQ(2.0, s.err0);
  EXPECT_EQ(27, s.qp0);
  EXPECT_EQ(-8.0, s.err1);
  EXPECT_EQ(30, s.qp1);
  EXPECT_EQ(27, s.qpMin);
  // A point worse than the bracket's on its side is dropped; its QP is not
  // a stored one, so the better point's QP is taken.
  EXPECT_EQ(0, pass(28, 5.0));
  EXPECT_EQ(27, s.nominalQp);
  EXPECT_EQ(27, s.chosenQp);
  EXPECT_EQ(2.0, s.err0);
  // The same once more with a stored QP: the rate cannot be reached.
  EXPECT_EQ(-1, pass(27, 5.0));
}

TEST_F(Meta, FindNominalQpForAmqpStaysWithinItsWalk) {
  Make({1000, 1000, 1000});  // masking leaves every QP as it is
  EXPECT_EQ(13, meta_.FindNominalQpForAmqp(20, 0.0, 1000, 0, 2));
  EXPECT_EQ(12, meta_.FindNominalQpForAmqp(13, 0.0, 1000, 0, 2));
  EXPECT_EQ(12, meta_.FindNominalQpForAmqp(12, 0.0, 1000, 0, 2));
  EXPECT_EQ(27, meta_.FindNominalQpForAmqp(20, 40.0, 1000, 0, 2));  // 7 steps up
  EXPECT_EQ(51, meta_.FindNominalQpForAmqp(49, 60.0, 1000, 0, 2));
  EXPECT_EQ(24, meta_.FindNominalQpForAmqp(20, 24.4, 1000, 0, 2));  // nearer 24 than 25
  EXPECT_EQ(25, meta_.FindNominalQpForAmqp(20, 24.6, 1000, 0, 2));
  EXPECT_EQ(22, meta_.FindNominalQpForAmqp(26, 21.6, 1000, 0, 2));
}

TEST_F(Meta, ReferenceSadSearch) {
  std::vector<uint16_t> c(50);
  for (uint32_t i = 0; i < c.size(); ++i) c[i] = uint16_t(200 + 97 * i);
  Make(c);
  // A target within reach: the masked average at the result is close to it.
  const int32_t s = meta_.searchRefLumaSad(30, 29.0);
  ASSERT_GT(s, 0);
  EXPECT_NEAR(29.0, meta_.GetAvgMaskedQpAllFrames(30, s), 0.2);
  // Beyond reach upwards (more than 7.5 above the nominal QP) or far down.
  EXPECT_EQ(-1, meta_.searchRefLumaSad(30, 40.0));
  EXPECT_EQ(-1, meta_.searchRefLumaSad(30, 1.0));
}

TEST_F(Meta, ReferenceSadBracketOnTheLastWideningIsAFailure) {
  // All frames at complexity 32766, target = the nominal QP 40: the masked
  // average (rounded, so a little above 40) stays above the target until
  // the reference passes the complexity, which 1000 x 1.2^k (truncated each
  // time) does only at k = 20.
  Make(std::vector<uint16_t>(8, 32766));
  EXPECT_EQ(-1, meta_.searchRefLumaSad(40, 40.0));
  // Complexity 30000 is passed at k = 19 (31911): a bracket, and a result.
  Make(std::vector<uint16_t>(8, 30000));
  EXPECT_GT(meta_.searchRefLumaSad(40, 40.0), 0);
}

// Convergence of the file-size passes on a synthetic encoder whose bit rate
// falls by a fixed ratio per QP of the average masked QP.
struct ConvergenceCase {
  const char *name;
  bool masking;
  double targetAmqp;  // where the synthetic rate meets the target
  double ratioPerQp;  // rate change per QP: by this ratio, or by this share linearly
  int32_t startQp;
  bool linear;
};

class AmqpConvergence : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(AmqpConvergence, ReachesTheTargetRate) {
  const ConvergenceCase c = GetParam();
  std::mt19937 rng(5);
  std::vector<uint16_t> complexities(120);
  for (uint16_t &v : complexities) v = uint16_t(300 + rng() % 3000);
  jvtLibParams params{};
  MPMetaData meta{};
  ASSERT_EQ(kNoErr, meta.Init(uint32_t(complexities.size()), &params));
  for (uint32_t i = 0; i < complexities.size(); ++i) {
    meta.SetComplexity(i, complexities[i]);
    MPFrameReport r{1, 26, 1000, 1, 1, i, 30.0f, 0, 0};
    meta.AddFrameMetaData(&r);
  }
  AmqpSearchState &s = meta.amqpState;
  s.nominalQp = c.startQp;
  s.refLumaSad = c.masking ? 1000 : kNoRefLumaSad;
  auto errorAt = [&](double amqp) {
    if (c.linear) return 100.0 * (c.ratioPerQp - 1.0) * (c.targetAmqp - amqp);
    return 100.0 * (std::pow(c.ratioPerQp, c.targetAmqp - amqp) - 1.0);
  };
  double bestErr = 1e9, bestDistance = 1e9;
  int passes = 0;
  bool ended = false;
  for (; passes < 14; ++passes) {
    const double amqp = meta.GetAvgMaskedQpAllFrames(s.nominalQp, s.refLumaSad);
    const double err = RoundTo1024ths(errorAt(amqp));
    bestErr = std::min(bestErr, std::fabs(err));
    bestDistance = std::min(bestDistance, std::fabs(amqp - c.targetAmqp));
    // The controller ends the file-size passes within a small error.
    if ((ended = std::fabs(err) < 1.0)) break;
    const int saved = meta.SaveStatsForAmQpInterpExtrap(err, amqp, 0);
    if ((ended = saved != 0)) break;
    meta.CoarseAdjustment(err, amqp, 0);
    ++s.passCount;
    if ((ended = s.nominalQp == 99)) break;
    ASSERT_GE(s.nominalQp, 0) << c.name;
    ASSERT_LE(s.nominalQp, 51) << c.name;
  }
  // The search ends by itself. On a rate linear in the average it meets the
  // target within the rate change of half a QP in a few passes; on a rate
  // exponential in it the interpolation approaches from one side, and ends
  // within about a QP of the target.
  EXPECT_TRUE(ended) << c.name;
  if (c.linear) {
    const double halfStep = 100.0 * (c.ratioPerQp - 1.0) * 0.5;
    EXPECT_LE(bestErr, halfStep + 0.5) << c.name;
    EXPECT_LE(passes, 4) << c.name;
  } else {
    EXPECT_LE(bestDistance, 1.5) << c.name << " after " << passes << " passes";
  }
  meta.Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    RateFunctions, AmqpConvergence,
    ::testing::Values(ConvergenceCase{"flat_up", false, 31.3, 1.12, 22, false},
                      ConvergenceCase{"flat_down", false, 24.6, 1.12, 40, false},
                      ConvergenceCase{"flat_steep", false, 35.8, 1.25, 26, false},
                      ConvergenceCase{"masked_up", true, 33.2, 1.12, 24, false},
                      ConvergenceCase{"masked_down", true, 27.7, 1.12, 38, false},
                      ConvergenceCase{"masked_gentle", true, 29.1, 1.06, 29, false},
                      ConvergenceCase{"linear_up", false, 30.4, 1.12, 24, true},
                      ConvergenceCase{"linear_down", false, 27.3, 1.10, 33, true},
                      ConvergenceCase{"linear_masked", true, 31.7, 1.12, 27, true}),
    [](const ::testing::TestParamInfo<ConvergenceCase> &info) { return std::string(info.param.name); });

TEST_F(Meta, AdjustRefLumaSadMovesAgainstTheError) {
  std::vector<uint16_t> c(40);
  for (uint32_t i = 0; i < c.size(); ++i) c[i] = uint16_t(400 + 80 * i);
  Make(c);
  AmqpSearchState &s = meta_.amqpState;
  s.nominalQp = 30;
  // No points: the proportional step or a search; too many bits lower the
  // reference (which raises the masked QPs).
  const int32_t r = meta_.AdjustRefLumaSad(10.0, 2000, meta_.GetAvgMaskedQpAllFrames(30, 2000));
  ASSERT_GT(r, 0);
  EXPECT_LT(r, 2000);
  EXPECT_GT(meta_.GetAvgMaskedQpAllFrames(30, r), meta_.GetAvgMaskedQpAllFrames(30, 2000));
  // A result that repeats a point of the same QP is refused.
  s.qp0 = 30;
  s.refLumaSad0 = r;
  s.refLumaSad1 = r;
  s.amqp0 = 99.0;
  EXPECT_EQ(-1, meta_.AdjustRefLumaSad(10.0, 2000, meta_.GetAvgMaskedQpAllFrames(30, 2000)));
}

}  // namespace
