/*
 * Flags a frame as a scene change when its similarity falls below a threshold that depends on how
 * alike the preceding calls' frames were, and texture or motion confirms it. Both detectors start
 * from Measure, which gathers the statistics and advances the shared state, so it must run once
 * per frame. Decided stores the verdict in the frame, where later Measure calls read it.
 */
#include "codec/ratecontrol/scene_change.h"

#include "codec/core/frame.h"

namespace {

constexpr uint8_t kTexturedLevel = 4;

int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

SceneChangeDetector::Measures SceneChangeDetector::Measure(Frame *const list[kSceneListFrames]) {
  Measures m{};
  int64_t textures[4];
  for (int k = 1; k <= 4; ++k) {
    const Frame *f = list[k];
    // Textures from beyond a cut belong to another scene, so the walk ends there.
    if (!f || f->sceneChange) break;
    textures[m.count++] = f->textureStats.avgTexture;
  }
  if (m.count > 0) {
    const uint32_t n = m.count;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += uint32_t(textures[k]);
    m.mean = (sum + n / 2) / n;
    int64_t spread = 0;
    for (uint32_t k = 0; k < n; ++k) spread += Magnitude(textures[k] - int64_t(m.mean));
    // The mean absolute deviation, at least 64 so that flat history does not make small changes
    // look large. Textures 400 and 600 give mean 500 and deviation 100.
    m.dev = spread > 64 * int64_t(n) ? (spread + n / 2) / n : 64;
  }
  Frame *f = list[0];
  f->textureLevel = uint8_t(f->textureStats.avgTexture >> 7);
  m.textured = f->textureLevel >= kTexturedLevel || list[1]->textureLevel >= kTexturedLevel;
  m.texture = f->textureStats.avgTexture;
  m.similarity = f->planeSimilarity;
  // The cut threshold of the state before the frame; from state 0 the state
  // rises one level at a time.
  static constexpr float kThreshold[3] = {0.2f, 0.25f, 0.45f};
  m.stateBefore = state_;
  m.threshold = kThreshold[state_ < 3 ? state_ : 2];
  const float s = m.similarity;
  if (state_ == 0) state_ = s >= 0.6f ? 1 : 0;
  else state_ = s >= 0.8f ? 2 : s >= 0.6f ? 1 : 0;
  return m;
}

uint32_t SceneChangeDetector::Decided(Frame *f, bool cut) {
  f->sceneChange = cut ? 1 : 0;
  return f->sceneChange;
}

uint32_t TextureOnlySceneChangeDetector::DetectSceneChange(Frame *const list[kSceneListFrames]) {
  const Measures m = Measure(list);
  bool cut = m.similarity < m.threshold && m.textured;
  // Only untextured frames can gain from this, as a textured one this dissimilar is already below
  // the 0.45 threshold of state 2.
  if (m.stateBefore == 2 && !cut)
    cut = m.similarity < 0.25f && m.mean > 250 && Magnitude(m.texture - int64_t(m.mean)) >= 2 * m.dev;
  return Decided(list[0], cut);
}

uint32_t TextureAndMotionSceneChangeDetector::DetectSceneChange(Frame *const list[kSceneListFrames]) {
  Frame *f = list[0];
  const Measures m = Measure(list);
  const float s = m.similarity, t = m.threshold;
  const int64_t texture = m.texture;
  const int64_t d = int64_t(f->frameMotionCost) - texture;
  bool cut;
  if (m.textured) {
    uint64_t motionDominated = 0;
    const FrameMotionInfo &motion = f->motionInfo;
    const uint32_t mbs = motion.numMbs < f->textureStats.numMbs ? motion.numMbs : f->textureStats.numMbs;
    for (uint32_t n = 0; n < mbs && motion.mbMotion && f->textureStats.mbTexture; ++n)
      if (f->textureStats.mbTexture[n] < motion.mbMotion[n].cost[0].sad)
        ++motionDominated;
    // A moderate excess of motion cost over texture needs agreement from over 85% of the
    // macroblocks, 86 of 100. Without per-macroblock data the count stays 0 and only the 1500
    // limit can decide.
    cut = s < t && (d > 1500 || (d > 500 && 100 * motionDominated > 85 * uint64_t(motion.numMbs)));
  } else {
    const bool gate = m.stateBefore == 2 ? (m.mean > 250 || texture > 250) : (m.mean > 250 && texture > 250);
    cut = s < t && gate && (Magnitude(texture - int64_t(m.mean)) >= 2 * m.dev || d > 750);
  }
  return Decided(f, cut);
}
