// Encoder source frames for the analysis tests: real frame records of a
// moving textured picture, with an optional cut to a different picture, and
// the pixType code a frame's picture-type block stands for.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "jvtlib/params.h"

namespace analysistest {

// Parameters of a small picture with long key-picture periods.
inline jvtLibParams AnalysisParams() {
  jvtLibParams p{};
  p.width = 64;
  p.pictureHeight = p.height = 48;
  p.framesPerSec = 30.0f;
  p.idrIntervalInPictures = p.ipixIntervalInPictures = kNoKeyInterval;
  p.idrIntervalInSecs = p.ifrmIntervalInSecs = 100000.0f;
  p.mvRange = 16;
  return p;
}

inline jvtLibParams WithNonRef(jvtLibParams p, uint8_t n) {
  p.numBframes = p.numNonRefFrames = n;
  return p;
}

// The code of a frame's picture-type block (the codes the patterns give are
// told apart by these fields).
inline int CodeOf(const Frame &f) {
  if (f.sliceType == 2) return f.isIdr ? 0 : (f.isReference ? 2 : 3);
  if (f.sliceType == 0) return f.isReference ? (f.frameClass ? 5 : 4) : (f.frameClass ? 7 : 6);
  if (!f.isReference) return f.frameClass == 0 ? 10 : f.frameClass == 1 ? 11 : f.frameClass == 2 ? 13 : 15;
  return f.frameClass == 0 ? 8 : f.frameClass == 1 ? 9 : f.frameClass == 2 ? 12 : 14;
}

struct SourceClip {
  BlockPool blockPool{};
  std::vector<Frame *> frames;
  uint32_t width, height;

  // count frames moving (2, 1) samples per frame; from cutAt on a different
  // scene.
  SourceClip(uint32_t w, uint32_t h, uint32_t count, int cutAt = -1) : width(w), height(h) {
    EXPECT_EQ(BlockPoolInit(&blockPool), 0);
    for (uint32_t i = 0; i < count; ++i) {
      Frame *f = nullptr;
      EXPECT_EQ(FrameNew(&f, w, h, kStructure_Encoder, 1, &blockPool), 0);
      if (!f) continue;
      f->displayIndex = i;
      f->sourceFrameRate = 30.0f;
      Paint(f, i, cutAt >= 0 && int(i) >= cutAt);
      frames.push_back(f);
    }
  }
  ~SourceClip() {
    for (Frame *f : frames) FrameDispose(f);
    BlockPoolFree(&blockPool);
  }
  static void Paint(Frame *f, uint32_t t, bool otherScene) {
    FramePixels &fp = f->pixels;
    for (uint32_t y = 0; y < fp.yHeightZ; ++y) {
      for (uint32_t x = 0; x < fp.yWidthZ; ++x) {
        const double u = double(x) + 2.0 * t, v = double(y) + 1.0 * t;
        const double s = otherScene ? 128 + 100 * std::sin(u * 0.9) * std::cos(v * 0.7)
                                    : 128 + 50 * std::sin(u * 0.21 + v * 0.05) + 40 * std::cos(v * 0.17 - u * 0.03);
        fp.yOrigin[size_t(y) * fp.yRowBytes + x] = uint8_t(s);
      }
    }
    for (uint32_t y = 0; y < fp.yHeightZ / 2; ++y)
      for (uint32_t x = 0; x < fp.yWidthZ; ++x) fp.uvOrigin[size_t(y) * fp.uvRowBytes + x] = uint8_t(128 + (x & 1));
    FramePixelsFillMargins(&fp);
  }
};

}  // namespace analysistest
