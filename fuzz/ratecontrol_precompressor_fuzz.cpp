// The precompressor on arbitrary frame-type and window settings (within
// what the option check lets through), forced IDR and reference requests
// and source content: every frame comes back exactly once, in display
// order, and nothing stays held after the drain. The first byte chooses the
// picture (16 or 32 samples wide and high), the kernels (SSE2 or portable)
// and the thread pool (one thread or two); the dearer the choice, the fewer
// frames an input may push, so that one input stays short.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/core/thread_pool.h"
#include "codec/ratecontrol/precompressor.h"
#include "jvtlib/params.h"

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

// The work one input may ask for, in half frames of one macroblock: frames
// times macroblocks, weighted by the kernels (the portable loops cost about
// three times the SSE2 ones), the threads (on pictures this small, handing
// each batch to a second thread costs more than the batch) and the filter
// passes over each frame. It allows 20 unfiltered frames of one macroblock
// with SSE2 on one thread.
constexpr uint32_t kWorkBudget = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in{data, size};
  const uint8_t mode = in.Next();
  const uint32_t width = (mode & 1) ? 32 : 16, height = (mode & 2) ? 32 : 16;
  const bool portable = (mode & 4) != 0, twoThreads = (mode & 8) != 0;
  SimdLevel.store(portable ? 0 : 1);
  jvtLibParams p{};
  p.width = int32_t(width);
  p.pictureHeight = p.height = int32_t(height);
  p.mvRange = 16;
  const float rates[] = {30.0f, 0.0f, 25.0f, 1.0f};
  p.framesPerSec = rates[in.Next() % 4];
  const uint32_t intervals[] = {kNoKeyInterval, 0, 1, 2, 3, 5, 8, 13};
  p.idrIntervalInPictures = intervals[in.Next() % 8];
  p.ipixIntervalInPictures = intervals[in.Next() % 8];
  const float seconds[] = {100000.0f, -1.0f, 0.0f, 0.1f};
  p.idrIntervalInSecs = seconds[in.Next() % 4];
  p.ifrmIntervalInSecs = seconds[in.Next() % 4];
  p.dhbfLayers = in.Next() % 6;
  // At most 16 B pictures between references, as the option check allows,
  // and twice as many non-reference pictures with field coding, as the
  // parser derives them.
  p.numBframes = p.dhbfLayers ? uint8_t((1u << (p.dhbfLayers - 1)) - 1) : in.Next() % 17;
  p.fieldEncode = in.Next() % 3;
  p.numNonRefFrames = uint8_t(p.fieldEncode ? 2 * p.numBframes : p.numBframes);
  p.useNonRefP = in.Next() % 3;
  p.precompLookAhead = in.Next() % 24;
  const uint32_t room = p.numNonRefFrames < 254 ? 254u - p.numNonRefFrames : 0;
  const uint32_t extra = in.Next();
  p.precompExtraLookBehind = uint8_t(extra < room ? extra : room);
  p.precompPipeDepth = in.Next() % 9;
  p.precompMotion = in.Next() & 1;
  p.precompMotionMasking = in.Next() & 1;
  p.precompFrameTypeSelection = (p.precompMotion && (in.Next() & 1)) ? 1 : 0;
  if (p.precompFrameTypeSelection && p.precompLookAhead < 2) p.precompLookAhead = 2;
  p.maxShiftOfIdrAndI = (p.precompMotion && p.precompLookAhead > 0) ? in.Next() % 4 : 0;
  p.diffusionFilter = in.Next() % 3;
  p.blurFilterIterations = in.Next() % 3;
  p.blurFilterStrength = uint16_t(in.Next() * 9);
  const uint32_t work = (width / 16) * (height / 16) * (portable ? 3 : 1) * (twoThreads ? 4 : 1) *
                        (2 + p.diffusionFilter + p.blurFilterIterations);
  const uint32_t frames = 1 + in.Next() % (work < kWorkBudget ? kWorkBudget / work : 1);

  BlockPool blockPool{};
  if (BlockPoolInit(&blockPool) != 0) return 0;
  std::vector<Frame *> clip;
  for (uint32_t i = 0; i < frames; ++i) {
    Frame *f = nullptr;
    if (FrameNew(&f, width, height, kStructure_Encoder, 1, &blockPool) != 0) break;
    f->displayIndex = i;
    f->sourceFrameRate = (in.Next() & 7) == 0 ? 24.0f : p.framesPerSec;
    const uint8_t flags = in.Next();
    f->forcedIdrRequest = (flags & 15) == 1;
    f->referenceRequest = (flags & 15) == 2;
    f->fieldCoding = p.fieldEncode ? 1 : 0;
    const uint8_t seed = in.Next();
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        f->pixels.yOrigin[y * f->pixels.yRowBytes + x] = uint8_t(seed + (seed & 1 ? x * y : 3 * x + i));
    for (uint32_t y = 0; y < height / 2; ++y) std::memset(f->pixels.uvOrigin + y * f->pixels.uvRowBytes, 128, width);
    FramePixelsFillMargins(&f->pixels);
    clip.push_back(f);
  }
  ThreadPool *pool = ThreadPoolNew(twoThreads ? 2 : 1);
  Precompressor *pre = nullptr;
  if (pool && !clip.empty() && PrecompressorNew(2, &p, &pre, pool, &clip[0]->pixels) == 0) {
    const uint32_t capacity = PrecompGroupSize(&p);
    std::vector<Frame *> out(capacity);
    uint32_t expected = 0;
    auto push = [&](Frame *f) {
      uint32_t count = 0;
      pre->PushFrame(nullptr, &p, f, out.data(), capacity, &count);
      for (uint32_t k = 0; k < count; ++k)
        if (out[k]->displayIndex != expected++) abort();
    };
    for (Frame *f : clip) push(f);
    for (uint32_t guard = 0; pre->HeldFrames() > 0; ++guard) {
      if (guard > 2000) abort();
      push(nullptr);
    }
    if (expected != clip.size()) abort();
    PrecompressorDispose(pre);
  }
  ThreadPoolDispose(pool);
  for (Frame *f : clip) FrameDispose(f);
  BlockPoolFree(&blockPool);
  return 0;
}
