// Derived luma data of one reference picture: the tiled four-plane copy and
// the separate half-sample planes, built from scratch as a decoder or an
// encoder does for each new reference. Arg 0: the portable builders, 1: SSE2.
#include <benchmark/benchmark.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_pixels.h"
#include "codec/core/frame_planes.h"
#include "codec/inter/half_pel_build.h"

namespace {

struct Reference {
  Frame frame;
  Reference(uint32_t width, uint32_t height, uint32_t structureCode) {
    std::memset(static_cast<void *>(&frame), 0, sizeof(frame));
    FramePixelsAlloc(width, height, &frame.pixels, structureCode);
    FramePixels &fp = frame.pixels;
    fp.fieldCapable = structureCode != kStructure_Encoder;
    if (structureCode == kStructure_Mbaff) {
      // A frame picture of the stream: the current heights are the frame's.
      fp.yHeight *= 2;
      fp.yHeightZ *= 2;
    }
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < fp.bufferBytes; i++) {
      seed = seed * 1103515245u + 12345u;
      fp.buffer[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (HalfPelPlanes *r : {fp.halfPelPlanes, fp.halfPelPlanesTop})
      if (r) HalfPelPlanes_EnsureAllocated(r);
  }
  ~Reference() { FramePixelsFree(&frame.pixels); }
};

Reference &Ref720() {
  static Reference r(1280, 720, kStructure_FramesOnly);
  return r;
}
Reference &Ref1080() {
  static Reference r(1920, 1088, kStructure_FramesOnly);
  return r;
}
// A 1920x1088 frame of a stream with macroblock-adaptive frame/field coding
// (the allocator is given a field's height).
Reference &RefMbaff() {
  static Reference r(1920, 544, kStructure_Mbaff);
  return r;
}

void TileOnce(HalfPelPlanes *planes, benchmark::State &state) {
  const int saved = SimdLevel.load();
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HalfPelPlanes_MarkPending(planes);
    HalfPelPlanes_EnsureTiled(planes);
    benchmark::ClobberMemory();
  }
  SimdLevel.store(saved);
}

void BM_Tiles1280x720(benchmark::State &state) { TileOnce(Ref720().frame.pixels.halfPelPlanes, state); }
void BM_Tiles1920x1088(benchmark::State &state) { TileOnce(Ref1080().frame.pixels.halfPelPlanes, state); }
void BM_TilesTopField1920x1088(benchmark::State &state) {
  TileOnce(RefMbaff().frame.pixels.halfPelPlanesTop, state);
}

void BM_Planes1280x720(benchmark::State &state) {
  HalfPelPlanes *planes = Ref720().frame.pixels.halfPelPlanes;
  const int saved = SimdLevel.load();
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HalfPelPlanes_MarkPending(planes);
    HalfPelPlanes_EnsureComputed(planes);
    benchmark::ClobberMemory();
  }
  SimdLevel.store(saved);
}

}  // namespace

BENCHMARK(BM_Tiles1280x720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles1920x1088)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilesTopField1920x1088)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planes1280x720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
