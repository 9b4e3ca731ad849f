// The macroblock QP and lambda from the picture's texture statistics:
// adaptive quantisation against the picture's average texture, the lambda
// factor of textured non-reference pictures, and the QP held to what
// mb_qp_delta can carry from the running QP.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/encoder/slice_encode.h"

namespace {

// A core whose picture in coding has texture roots `roots` (one per
// macroblock) and the average `average`.
struct TexturedCore {
  std::unique_ptr<EncoderCore> core = std::make_unique<EncoderCore>();
  std::unique_ptr<Frame> pic = std::make_unique<Frame>();
  std::vector<uint16_t> roots;

  TexturedCore(std::vector<uint16_t> r, uint16_t average, float scale = 1.0f) : roots(std::move(r)) {
    pic->textureStats.mbTextureRoot = roots.data();
    pic->textureStats.numMbs = uint32_t(roots.size());
    pic->textureStats.textureRoot = average;
    pic->textureStats.scale = scale;
    pic->isReference = 1;
    core->currPic = pic.get();
    core->adaptiveQuant = 1;
  }
};

TEST(AdaptiveMbQp, FollowsTheTextureWithinAQuarterOfTheQp) {
  struct Case {
    int pictureQp;
    uint16_t v, n;  // the macroblock's texture root, the picture's average
    float scale;
    int qp;
  } cases[] = {
      {26, 20, 20, 1.0f, 26},  // the average keeps the picture QP
      {26, 40, 20, 1.0f, 30},  // twice the average: 4 up
      {26, 80, 20, 1.0f, 32},  // 12 up, held to 26 / 4
      {26, 0, 20, 1.0f, 22},   // flat: 4 down
      {26, 24, 20, 1.0f, 26},  // 4 x 0.2 truncates to 0
      {26, 14, 20, 1.0f, 25},  // 4 x -0.3 truncates to -1
      {14, 0, 20, 1.0f, 12},   // 11 is raised to 12
      {8, 20, 20, 1.0f, 12},   // QPs below 12 are raised too
      {8, 20, 0, 1.0f, 12},    // without statistics: only the clip
      {30, 50, 0, 1.0f, 30},
      {26, 40, 20, 0.5f, 28},  // the scale halves the step ...
      {26, 80, 20, 0.5f, 29},  // ... and the limit: trunc(26 x 0.25 x 0.5) = 3
      {51, 80, 20, 1.0f, 51},
  };
  for (const Case &c : cases) {
    TexturedCore t({c.v, 0}, c.n, c.scale);
    EXPECT_EQ(GetMbQp(t.core.get(), 0, int8_t(c.pictureQp)), c.qp)
        << "qp " << c.pictureQp << ", v " << c.v << ", n " << c.n << ", scale " << c.scale;
    // The slice takes its first macroblock's QP.
    EXPECT_EQ(GetSliceQp(t.core.get(), 0, int8_t(c.pictureQp)), c.qp);
  }
  TexturedCore t({40, 0}, 20);
  EXPECT_EQ(GetMbQp(t.core.get(), 1, 26), 22) << "each macroblock its own entry";
  EXPECT_EQ(GetMbQp(t.core.get(), 2, 26), 26) << "a macroblock beyond the statistics";
  t.core->adaptiveQuant = 0;
  EXPECT_EQ(GetMbQp(t.core.get(), 0, 26), 26);
  EXPECT_EQ(GetMbQp(t.core.get(), 0, 8), 8) << "without adaptive quantisation nothing is clipped";
}

TEST(MbLambda, TextureOfTheMacroblockRaisesTheLambdaOfNonReferencePictures) {
  TexturedCore t({0, 30}, 20);
  const auto lambdaOf = [&](int mb, bool reference) {
    t.pic->isReference = reference ? 1 : 0;
    uint8_t qp = 30;
    int8_t delta = 0;
    double lambda = 0;
    ComputeMbLambda(&qp, &delta, &lambda, mb, 30, 65535, t.core->currPic);
    return lambda;
  };
  EXPECT_DOUBLE_EQ(lambdaOf(1, false), ComputeModeDecisionLambda(30, 30, true));
  EXPECT_GT(lambdaOf(1, false), lambdaOf(1, true));
  EXPECT_DOUBLE_EQ(lambdaOf(1, true), ComputeModeDecisionLambda(30, 0, false));
  EXPECT_DOUBLE_EQ(lambdaOf(0, false), ComputeModeDecisionLambda(30, 0, true)) << "a flat macroblock";
  EXPECT_DOUBLE_EQ(lambdaOf(5, false), ComputeModeDecisionLambda(30, 0, true)) << "beyond the statistics";
}

TEST(MbLambda, QpStaysWithinReachOfTheRunningQp) {
  TexturedCore t({0}, 0);
  struct Case {
    int qp, running, held;
  } cases[] = {{51, 20, 45}, {45, 20, 45}, {20, 51, 25}, {25, 51, 25}, {30, 30, 30}};
  for (const Case &c : cases) {
    uint8_t qp = uint8_t(c.qp);
    int8_t delta = 0;
    double lambda = 0;
    ComputeMbLambda(&qp, &delta, &lambda, 0, uint8_t(c.running), 65535, t.core->currPic);
    EXPECT_EQ(qp, c.held) << c.qp << " after " << c.running;
    EXPECT_EQ(delta, c.held - c.running);
  }
}

}  // namespace
