// Per-frame costs of the source analysis at 1920x1088: the texture
// statistics (portable and SSE2 macroblock measures) and the pre-filter
// sweep with two diffusion and two blur passes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/ratecontrol/prefilter.h"
#include "codec/ratecontrol/texture_analysis.h"

namespace {

// Times two whole-frame passes over a synthetic luma plane. Each benchmark makes its own Source,
// prepares its analysis object before the timed loop and releases it afterwards. Rows are 1984
// bytes apart, 64 more than the picture is wide, so the kernels have to step by kRowBytes. The
// pre-filter is handed the same plane at each iteration, with no refill in between.
constexpr uint32_t kWidth = 1920, kHeight = 1088, kRowBytes = kWidth + 64;

struct Source {
  uint8_t *plane;
  Source() : plane(static_cast<uint8_t *>(AlignedAlloc16(size_t(kRowBytes) * kHeight))) {
    uint32_t s = 12345;
    for (size_t i = 0; i < size_t(kRowBytes) * kHeight; ++i) {
      s = s * 1103515245u + 12345u;
      // A stepped gradient plus noise of 0 to 15: row 10, column 70 gives (10 + 2) * 3 = 36 plus
      // noise. Further right the sum passes 255 and wraps, which adds sharp edges.
      plane[i] = uint8_t(((i % kRowBytes) / 7 + (i / kRowBytes) / 5) * 3 + ((s >> 24) & 15));
    }
  }
  ~Source() { AlignedFree16(plane); }
};

void TextureStatsFrame(benchmark::State &state) {
  DetectSimdLevel();
  if (state.range(0) == 1 && SimdLevel != 1) {
    state.SkipWithError("no SSE2");
    return;
  }
  Source source;
  TextureStats stats{};
  // Sizes are in macroblocks, rows first: 68 by 120.
  stats.Init(kHeight / 16, kWidth / 16, 0);
  for (auto _ : state) {
    if (state.range(0) == 1) TextureStats_Compute_SSE2(&stats, source.plane, kRowBytes);
    else TextureStats_Compute(&stats, source.plane, kRowBytes);
    benchmark::DoNotOptimize(stats.textureMeasure);
  }
  stats.Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(TextureStatsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PrefilterFrame(benchmark::State &state) {
  Source source;
  DiffusionFilter filter{};
  if (DiffusionFilter::Init(&filter, kRowBytes, kHeight) != 0) {
    state.SkipWithError("no memory");
    return;
  }
  const uint16_t schedule[] = {300, 300, 0};
  for (auto _ : state) {
    DiffuseAndBlurPlane(&filter, source.plane, kWidth, kHeight, kRowBytes, 2, schedule);
    benchmark::DoNotOptimize(source.plane[kRowBytes * 500 + 700]);
  }
  DiffusionFilter::Release(&filter);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(PrefilterFrame)->Unit(benchmark::kMillisecond);

}  // namespace
