// Runs a source clip through a precompressor and records what came out: the
// frames of every push in the order returned, and each frame's decisions
// and statistics.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/core/thread_pool.h"
#include "codec/ratecontrol/precompressor.h"
#include "jvtlib/params.h"
#include "tests/ratecontrol/support/source_clip.h"

namespace analysistest {

// Pushes every frame of a clip through a new precompressor, drains what it still holds, and then
// turns the state left in each frame into a plain record. Two runs, for instance with different
// thread counts, can then be compared by value after the precompressor and its pool are gone. The
// return order and the per-frame decisions are kept apart, so a test can check either alone.
struct FrameOutcome {
  int code;
  uint8_t layerByte;
  uint32_t sceneChange;
  uint32_t distanceToIdr;
  uint16_t complexity, motionMeasure, textureMeasure, frameMotionCost;
  int32_t avgTexture;
  float planeSimilarity;
  uint32_t lumaHash;
  // Equality is built on this list, so a new field must be added here or differences in it go
  // unnoticed. The floating-point similarity is compared exactly, without tolerance.
  auto Tie() const {
    return std::tie(code, layerByte, sceneChange, distanceToIdr, complexity, motionMeasure, textureMeasure,
                    frameMotionCost, avgTexture, planeSimilarity, lumaHash);
  }
  bool operator==(const FrameOutcome &o) const { return Tie() == o.Tie(); }
};

struct PrecompRun {
  // A push that returns nothing leaves an empty entry, and the draining pushes are recorded as
  // well.
  std::vector<std::vector<uint32_t>> batches;  // display indices returned by each push
  std::vector<FrameOutcome> outcomes;          // by display index
  // Joins the batches, so {0}, {}, {2, 1} becomes 0, 2, 1.
  std::vector<uint32_t> Order() const {
    std::vector<uint32_t> order;
    for (auto &b : batches) order.insert(order.end(), b.begin(), b.end());
    return order;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (auto &o : outcomes) codes.push_back(o.code);
    return codes;
  }
};

// FNV-1a over yWidthZ samples of each row; the stride only locates the rows, so bytes beyond the
// width don't affect the result.
inline uint32_t LumaHash(const Frame *f) {
  uint32_t h = 2166136261u;
  for (uint32_t y = 0; y < f->pixels.yHeightZ; ++y)
    for (uint32_t x = 0; x < f->pixels.yWidthZ; ++x) h = (h ^ f->pixels.yOrigin[size_t(y) * f->pixels.yRowBytes + x]) * 16777619u;
  return h;
}

// forced and requests: display indices with a forced-IDR request and with a
// reference request; mpc the multipass controller of the pass (or null);
// afterPush sees the precompressor after every push.
inline PrecompRun RunPrecompressor(const jvtLibParams &params, SourceClip &clip, uint32_t threads,
                                   const std::vector<uint32_t> &forced = {},
                                   const std::vector<uint32_t> &requests = {}, MultiPassComp *mpc = nullptr,
                                   const std::function<void(const Precompressor &)> &afterPush = nullptr) {
  PrecompRun run;
  ThreadPool *pool = ThreadPoolNew(int(threads));
  EXPECT_NE(pool, nullptr);
  Precompressor *p = nullptr;
  EXPECT_EQ(PrecompressorNew(threads, &params, &p, pool, &clip.frames[0]->pixels), 0);
  // EXPECT records a failure but carries on, so the null case needs its own exit, which also
  // releases the pool.
  if (!p) {
    ThreadPoolDispose(pool);
    return run;
  }
  const uint32_t capacity = PrecompGroupSize(&params);
  std::vector<Frame *> out(capacity);
  // Requests are written into the clip's own frames before the first push and are not cleared here
  // afterwards.
  for (uint32_t i : forced) clip.frames[i]->forcedIdrRequest = 1;
  for (uint32_t i : requests) clip.frames[i]->referenceRequest = 1;
  auto push = [&](Frame *f) {
    uint32_t count = 0;
    EXPECT_EQ(p->PushFrame(mpc, &params, f, out.data(), capacity, &count), 0);
    if (afterPush) afterPush(*p);
    std::vector<uint32_t> batch;
    // Indices are copied at once because the next push reuses the out array.
    for (uint32_t k = 0; k < count; ++k) batch.push_back(out[k]->displayIndex);
    run.batches.push_back(batch);
  };
  for (Frame *f : clip.frames) push(f);
  // Null pushes draw out the held frames; the guard ends the loop after 1000 tries if the count
  // never reaches 0, and the check below then fails.
  for (int guard = 0; p->HeldFrames() > 0 && guard < 1000; ++guard) push(nullptr);
  EXPECT_EQ(p->HeldFrames(), 0u);
  // Read from the clip, not from the returned batches, so a frame that never came out still has an
  // outcome.
  for (Frame *f : clip.frames) {
    run.outcomes.push_back(FrameOutcome{CodeOf(*f), f->layerByte, f->sceneChange, f->distanceToIdr,
                                        f->textureStats.complexity, f->textureStats.motionMeasure,
                                        f->textureStats.textureMeasure, f->frameMotionCost,
                                        f->textureStats.avgTexture, f->planeSimilarity, LumaHash(f)});
  }
  // The precompressor was given the pool, so it is disposed of first.
  PrecompressorDispose(p);
  ThreadPoolDispose(pool);
  return run;
}

}  // namespace analysistest
