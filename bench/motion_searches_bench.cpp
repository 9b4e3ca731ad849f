// Motion searches at both SIMD levels: the frame motion analysis of a
// picture, and the window and sub-sample search of one macroblock's
// partitions (every shape sharing one slot's window SADs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 368;

// A smooth picture and the same picture moved by (3.25, -1.5) samples.
struct Pictures {
  Frame ref, cur;
  Pictures() {
    DetectSimdLevel();
    for (Frame *f : {&ref, &cur}) {
      std::memset(static_cast<void *>(f), 0, sizeof(*f));
      FramePixelsAlloc(kWidth, kHeight, &f->pixels, kStructure_Encoder);
    }
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const double u = x, v = y;
        ref.pixels.yOrigin[y * ref.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * u + 0.05 * v) * std::cos(0.09 * v - 0.03 * u));
        const double mu = u + 3.25, mv = v - 1.5;
        cur.pixels.yOrigin[y * cur.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * mu + 0.05 * mv) * std::cos(0.09 * mv - 0.03 * mu));
      }
    cur.motionInfo.Init(kWidth, kHeight);
  }
  ~Pictures() {
    cur.motionInfo.Release();
    FramePixelsFree(&ref.pixels);
    FramePixelsFree(&cur.pixels);
  }
};

Pictures &Pics() {
  static Pictures p;
  return p;
}

void BM_AnalyseFrameMotion(benchmark::State &state) {
  const int saved = SimdLevel;
  SimdLevel = static_cast<int>(state.range(0));
  Pictures &p = Pics();
  for (auto _ : state) AnalyseFrameMotion(nullptr, 16, &p.ref, nullptr, 20 << 16, &p.cur, &p.cur.motionInfo);
  state.SetItemsProcessed(state.iterations() * p.cur.motionInfo.numMbs);
  SimdLevel = saved;
}
BENCHMARK(BM_AnalyseFrameMotion)->Arg(0)->Arg(1);

// Every partition array of one macroblock searched in one slot, after the
// reset that starts each macroblock: the window of radius range(1).
void BM_SearchPartitionsOfMb(benchmark::State &state) {
  const int saved = SimdLevel;
  SimdLevel = static_cast<int>(state.range(0));
  Pictures &p = Pics();
  uint32_t radius, count, padded;
  int16_t *xs = nullptr, *ys = nullptr;
  BuildFullSearchOffsets(0, static_cast<uint32_t>(state.range(1)), 0, &radius, &count, &padded, &xs, &ys);
  std::unique_ptr<SliceMeSlot[]> l0(new SliceMeSlot[kSliceMeSlotsPerList]), l1(new SliceMeSlot[kSliceMeSlotsPerList]);
  InitSliceMeBuffers(l0.get(), l1.get(), 0, count, padded, xs, ys);
  MbHeader header{};
  header.mb_type_table = kMBType_P_SP;
  MacroBlockCtx mb{};
  mb.mbHeaderPtr = &header;
  InterSearchParams params{};
  params.refPicture = &p.ref;
  params.mbX = 10, params.mbY = 8;
  params.rowBytes = p.cur.pixels.yRowBytes;
  params.mbSource = p.cur.pixels.yOrigin + 16 * params.mbY * params.rowBytes + 16 * params.mbX;
  params.lambdaInt = 4 << 16;
  params.windowCount[0] = static_cast<uint16_t>(count);
  params.numRefs[0] = 1;
  params.mbCtx = &mb;
  params.rangeMaxQpel = 4 * 64;
  static const uint8_t kSize[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (auto _ : state) {
    ResetSliceMeBuffers(l0.get(), l1.get());
    for (uint8_t shape = 0; shape < 7; ++shape) {
      params.shape = shape;
      params.width = kSize[shape][0], params.height = kSize[shape][1];
      params.partIndex = 0;
      params.partSource = params.mbSource;
      PackedMv mv;
      benchmark::DoNotOptimize(SearchPartitionInSlot(&params, &l0[0], &mv));
    }
  }
  DisposeSliceMeBuffers(l0.get(), l1.get(), 0);
  FreeFullSearchOffsets(xs, ys);
  SimdLevel = saved;
}
BENCHMARK(BM_SearchPartitionsOfMb)->Args({0, 4})->Args({1, 4})->Args({1, 16});

}  // namespace
