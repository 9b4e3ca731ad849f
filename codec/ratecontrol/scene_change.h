// Scene-change detectors: once per source frame, whether the frame starts a
// new scene, from its luma similarity to the previous frame, its texture
// against the frames of the scene so far and, with motion analysis, its
// motion cost against its texture. A three-level similarity state carries
// from frame to frame.
#pragma once

#include <cstdint>

struct Frame;

// Frames handed to a detector: element 0 the frame to decide, then the
// frames before it, newest first; null past the end.
constexpr int kSceneListFrames = 20;

class SceneChangeDetector {
 public:
  explicit SceneChangeDetector(uint32_t count) : lookAhead_(count), state_(2) {}
  virtual ~SceneChangeDetector() = default;
  // 1 when list[0] starts a scene (also stored in its sceneChange), else 0.
  // list[1] must be given.
  virtual uint32_t DetectSceneChange(Frame *const list[kSceneListFrames]) = 0;
  uint32_t state() const { return state_; }

 protected:
  // What both detectors weigh: the texture statistics of the frames since
  // the last scene start (up to four), whether the frame or its predecessor
  // is textured, the similarity, the state before this frame and its cut
  // threshold.
  struct Measures {
    uint32_t count;
    uint32_t mean;
    int64_t dev;
    bool textured;
    float similarity;
    uint32_t stateBefore;
    float threshold;
    int64_t texture;
  };
  // Also stores list[0]'s texture level and moves the state on.
  Measures Measure(Frame *const list[kSceneListFrames]);
  static uint32_t Decided(Frame *f, bool cut);

  uint32_t lookAhead_;
  uint32_t state_;
};

class TextureOnlySceneChangeDetector : public SceneChangeDetector {
 public:
  explicit TextureOnlySceneChangeDetector(uint32_t count) : SceneChangeDetector(count) {}
  uint32_t DetectSceneChange(Frame *const list[kSceneListFrames]) override;
};

class TextureAndMotionSceneChangeDetector : public SceneChangeDetector {
 public:
  explicit TextureAndMotionSceneChangeDetector(uint32_t count) : SceneChangeDetector(count) {}
  uint32_t DetectSceneChange(Frame *const list[kSceneListFrames]) override;
};
