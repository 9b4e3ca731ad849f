// Scene-change detectors: the similarity state, the texture statistics of
// the scene so far, and the cut rules of both detectors.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/ratecontrol/scene_change.h"

namespace {

// Frames of one scene, oldest first, then the frame to decide.
struct SceneFixture {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<uint32_t> texture;
  std::vector<MbMotionInfo> motion;
  Frame *Add(int32_t avgTexture, float similarity = 0.9f) {
    frames.push_back(std::make_unique<Frame>());
    Frame *f = frames.back().get();
    f->textureStats.avgTexture = avgTexture;
    f->textureLevel = uint8_t(avgTexture >> 7);
    f->planeSimilarity = similarity;
    return f;
  }
  // The newest frame decided by the detector, with the others before it.
  uint32_t Decide(SceneChangeDetector &d) {
    Frame *list[kSceneListFrames] = {};
    for (size_t k = 0; k < frames.size() && k < kSceneListFrames; ++k) list[k] = frames[frames.size() - 1 - k].get();
    return d.DetectSceneChange(list);
  }
  // Motion cost C and, for `dominated` of 10 macroblocks, a list-0 cost
  // above their texture.
  void Motion(Frame *f, uint16_t cost, int dominated) {
    texture.assign(10, 100);
    motion.assign(10, MbMotionInfo{});
    for (int n = 0; n < 10; ++n) motion[n].cost[0].sad = n < dominated ? 101 : 99;
    f->frameMotionCost = cost;
    f->textureStats.mbTexture = texture.data();
    f->textureStats.numMbs = 10;
    f->motionInfo.mbMotion = motion.data();
    f->motionInfo.numMbs = 10;
  }
};

TEST(SceneChange, SimilarityStateMovesByTheSimilarity) {
  struct Case {
    std::vector<float> similarities;
    uint32_t state;
  };
  const Case cases[] = {
      {{0.9f}, 2},        {{0.7f}, 1},        {{0.5f}, 0},
      {{0.5f, 0.9f}, 1},  // from 0 the state rises one level only
      {{0.5f, 0.9f, 0.9f}, 2},
      {{0.9f, 0.59f}, 0},
  };
  for (const Case &c : cases) {
    TextureOnlySceneChangeDetector d(2);
    SceneFixture f;
    f.Add(100);
    for (float s : c.similarities) {
      f.Add(100, s);
      f.Decide(d);
    }
    EXPECT_EQ(d.state(), c.state);
  }
}

TEST(SceneChange, TexturedCutDependsOnTheState) {
  {
    SCOPED_TRACE("state 2: s = 0.3 with level 4 is a cut");
    TextureOnlySceneChangeDetector d(2);
    SceneFixture f;
    f.Add(100);
    f.Add(100);
    f.Decide(d);
    f.Add(512, 0.3f);
    EXPECT_EQ(f.Decide(d), 1u);
    EXPECT_EQ(f.frames.back()->textureLevel, 4);
    EXPECT_EQ(f.frames.back()->sceneChange, 1u);
  }
  {
    SCOPED_TRACE("state 0: the same frame is no cut");
    TextureOnlySceneChangeDetector d(2);
    SceneFixture f;
    f.Add(100);
    f.Add(100, 0.5f);
    f.Decide(d);
    f.Add(512, 0.3f);
    EXPECT_EQ(f.Decide(d), 0u);
  }
}

TEST(SceneChange, TextureStatisticsOfTheScene) {
  struct Case {
    const char *name;
    int32_t texture;
    float similarity;
    uint16_t motionCost;
    uint32_t textureOnly, withMotion;
  };
  // Four frames of texture 300 (level 2): mean 300, dev 64.
  const Case cases[] = {
      {"450 at s 0.2", 450, 0.2f, 0, 1, 1},
      {"450 at s 0.3", 450, 0.3f, 0, 0, 1},
      {"420 at s 0.2", 420, 0.2f, 0, 0, 0},
      {"420 with motion 1171", 420, 0.2f, 1171, 0, 1},
      {"420 with motion 1170", 420, 0.2f, 1170, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int detector = 0; detector < 2; ++detector) {
      std::unique_ptr<SceneChangeDetector> d;
      if (detector) d = std::make_unique<TextureAndMotionSceneChangeDetector>(2);
      else d = std::make_unique<TextureOnlySceneChangeDetector>(2);
      SceneFixture f;
      for (int k = 0; k < 4; ++k) f.Add(300);
      Frame *x = f.Add(c.texture, c.similarity);
      f.Motion(x, c.motionCost, 0);
      EXPECT_EQ(f.Decide(*d), detector ? c.withMotion : c.textureOnly) << detector;
    }
  }
}

TEST(SceneChange, AfterASceneStartTheStatisticsAreEmpty) {
  // The previous frame started a scene: mean 0, so only the textured rule.
  TextureOnlySceneChangeDetector d(2);
  SceneFixture f;
  for (int k = 0; k < 3; ++k) f.Add(300);
  f.frames.back()->sceneChange = 1;
  f.Add(600, 0.2f);  // level 4
  EXPECT_EQ(f.Decide(d), 1u);
  SceneFixture g;
  for (int k = 0; k < 3; ++k) g.Add(300);
  g.frames.back()->sceneChange = 1;
  g.Add(450, 0.2f);  // level 3, statistics rule would need mean > 250
  EXPECT_EQ(g.Decide(d), 0u);
}

TEST(SceneChange, MotionDetectorOnTexturedFrames) {
  struct Case {
    uint16_t motionCost;  // D = C - 600
    int dominated;        // of 10 macroblocks
    uint32_t cut;
  };
  const Case cases[] = {{2101, 0, 1}, {2100, 10, 1}, {1600, 9, 1}, {1600, 8, 0}, {1100, 10, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.motionCost);
    TextureAndMotionSceneChangeDetector d(2);
    SceneFixture f;
    f.Add(600);
    Frame *x = f.Add(600, 0.3f);
    f.Motion(x, c.motionCost, c.dominated);
    EXPECT_EQ(f.Decide(d), c.cut);
  }
}

TEST(SceneChange, LevelByteWrapsForHugeTextures) {
  TextureOnlySceneChangeDetector d(2);
  SceneFixture f;
  f.Add(0);
  f.Add(32768, 0.3f);  // 32768 >> 7 = 256: level 0
  EXPECT_EQ(f.Decide(d), 0u);
  EXPECT_EQ(f.frames.back()->textureLevel, 0);
}

}  // namespace
