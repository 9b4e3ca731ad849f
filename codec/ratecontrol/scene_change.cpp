#include "codec/ratecontrol/scene_change.h"

#include "codec/core/frame.h"

namespace {

constexpr uint8_t kTexturedLevel = 4;

int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

SceneChangeDetector::SceneSoFar SceneChangeDetector::MeasureScene(Frame *const list[kSceneListFrames]) {
  SceneSoFar scene{0, 0, 0};
  int64_t textures[4];
  for (int k = 1; k <= 4; ++k) {
    const Frame *f = list[k];
    if (!f || f->sceneChange) break;
    textures[scene.count++] = f->textureStats.avgTexture;
  }
  if (scene.count == 0) return scene;
  const uint32_t n = scene.count;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum += uint32_t(textures[k]);
  scene.mean = (sum + n / 2) / n;
  int64_t spread = 0;
  for (uint32_t k = 0; k < n; ++k) spread += Magnitude(textures[k] - int64_t(scene.mean));
  scene.dev = spread > 64 * int64_t(n) ? (spread + n / 2) / n : 64;
  return scene;
}

float SceneChangeDetector::ThresholdAndAdvance(float s) {
  static constexpr float kThreshold[3] = {0.2f, 0.25f, 0.45f};
  const float t = kThreshold[state_ < 3 ? state_ : 2];
  if (state_ == 0) state_ = s >= 0.6f ? 1 : 0;
  else state_ = s >= 0.8f ? 2 : s >= 0.6f ? 1 : 0;
  return t;
}

bool SceneChangeDetector::Textured(Frame *const list[kSceneListFrames]) {
  Frame *f = list[0];
  f->textureLevel = uint8_t(f->textureStats.avgTexture >> 7);
  return f->textureLevel >= kTexturedLevel || list[1]->textureLevel >= kTexturedLevel;
}

uint32_t TextureOnlySceneChangeDetector::DetectSceneChange(Frame *const list[kSceneListFrames]) {
  Frame *f = list[0];
  const SceneSoFar scene = MeasureScene(list);
  const bool textured = Textured(list);
  const float s = f->planeSimilarity;
  const uint32_t stateBefore = state_;
  const float t = ThresholdAndAdvance(s);
  const int64_t texture = f->textureStats.avgTexture;
  bool cut = s < t && textured;
  if (stateBefore == 2 && !cut)
    cut = s < 0.25f && scene.mean > 250 && Magnitude(texture - int64_t(scene.mean)) >= 2 * scene.dev;
  f->sceneChange = cut ? 1 : 0;
  return f->sceneChange;
}

uint32_t TextureAndMotionSceneChangeDetector::DetectSceneChange(Frame *const list[kSceneListFrames]) {
  Frame *f = list[0];
  const SceneSoFar scene = MeasureScene(list);
  const bool textured = Textured(list);
  const float s = f->planeSimilarity;
  const uint32_t stateBefore = state_;
  const float t = ThresholdAndAdvance(s);
  const int64_t texture = f->textureStats.avgTexture;
  const int64_t d = int64_t(f->frameMotionCost) - texture;
  bool cut;
  if (textured) {
    uint64_t motionDominated = 0;
    const FrameMotionInfo &motion = f->motionInfo;
    const uint32_t mbs = motion.numMbs < f->textureStats.numMbs ? motion.numMbs : f->textureStats.numMbs;
    for (uint32_t n = 0; n < mbs && motion.mbMotion && f->textureStats.mbTexture; ++n)
      if (f->textureStats.mbTexture[n] < motion.mbMotion[n].cost[0].sad)
        ++motionDominated;
    cut = s < t && (d > 1500 || (d > 500 && 100 * motionDominated > 85 * uint64_t(motion.numMbs)));
  } else {
    const bool gate = stateBefore == 2 ? (scene.mean > 250 || texture > 250) : (scene.mean > 250 && texture > 250);
    cut = s < t && gate && (Magnitude(texture - int64_t(scene.mean)) >= 2 * scene.dev || d > 750);
  }
  f->sceneChange = cut ? 1 : 0;
  return f->sceneChange;
}
