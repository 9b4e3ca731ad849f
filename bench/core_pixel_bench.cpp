// Pixel paths of the library frame: '2vuy' and planar source fills, the
// decoded-frame output kernels and the 32-bit source conversion, at 1080p,
// in both forms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/core/output_rows.h"
#include "codec/core/pixel_convert.h"

namespace {

// Times full-picture pixel conversions into and out of the codec's frame storage. The benchmarks
// allocate and fill their buffers before the timed loop, so only the kernel call is measured, and
// they report bytes of the packed or planar picture on the caller's side. The first three select
// the kernel form through the global SimdLevel, which must be set before the loop.
constexpr int kWidth = 1920, kHeight = 1080;

struct Picture {
  FramePixels fp{};
  Picture() {
    FramePixelsAlloc(kWidth, kHeight, &fp, kStructure_Encoder);
    // The factor is odd, so the low byte takes all 256 values before it repeats: 0, 131, 6, 137
    // and so on.
    for (uint32_t i = 0; i < fp.bufferBytes; i++) fp.buffer[i] = static_cast<uint8_t>(i * 131);
  }
  ~Picture() { FramePixelsFree(&fp); }
};

// A 16-byte aligned buffer.
struct Buffer {
  uint8_t *data;
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100
  // becomes 128.
  explicit Buffer(size_t n) : data(static_cast<uint8_t *>(std::aligned_alloc(64, (n + 63) & ~size_t{63}))) {
    for (size_t i = 0; i < n; i++) data[i] = static_cast<uint8_t>(i * 7);
  }
  ~Buffer() { std::free(data); }
};

void BM_From2vuy(benchmark::State &state) {
  SimdLevel = static_cast<int>(state.range(0));
  Picture pic;
  Buffer src(static_cast<size_t>(kWidth) * 2 * kHeight);
  for (auto _ : state) FramePixelsFrom2vuy(&pic.fp, src.data, kWidth * 2, kHeight, kWidth);
  // The product starts from the 64-bit iteration count and stays 64-bit; in int it would overflow
  // at 518 iterations of 4147200 bytes.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 2);
}
BENCHMARK(BM_From2vuy)->Arg(0)->Arg(1);

void BM_FromPlanar420(benchmark::State &state) {
  SimdLevel = static_cast<int>(state.range(0));
  Picture pic;
  Buffer src(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (auto _ : state) FramePixelsFromPlanar420(&pic.fp, src.data, kWidth, kHeight, kWidth);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3 / 2);
}
BENCHMARK(BM_FromPlanar420)->Arg(0)->Arg(1);

void BM_OutputDecodedFrame(benchmark::State &state) {
  SimdLevel = static_cast<int>(state.range(0));
  const bool dithered = state.range(1) != 0;
  Picture pic;
  // 1088 is 1080 rounded up to whole 16-row macroblocks; the call and the byte count use the same
  // height.
  Buffer dst(static_cast<size_t>(kWidth) * 2 * 1088);
  for (auto _ : state)
    (dithered ? S_OutputDecodedFrameDithered : S_OutputDecodedFrame)(&pic.fp, dst.data, kWidth * 2, nullptr, 0,
                                                                     kWidth, 1088, 0, nullptr);
  state.SetBytesProcessed(state.iterations() * kWidth * 1088 * 2);
}
BENCHMARK(BM_OutputDecodedFrame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_Convert32ARGB(benchmark::State &state) {
  ColorConversionTables *tables = nullptr;
  NewColorConversionTables(&tables);
  SetUpGammaTables(0x1C000, tables->gamma8, tables->gammaSum);
  Buffer src(static_cast<size_t>(kWidth) * 4 * 1088);
  // Three planes in one block: luma at 0, the first chroma plane at 2088960 and the second a
  // quarter of the luma size later, at 2611200, ending at 3133440.
  std::vector<uint8_t> planes(static_cast<size_t>(kWidth) * 1088 * 3 / 2);
  const int32_t w = kWidth, h = 1088;
  for (auto _ : state)
    Convert32ARGBToPlanar420(src.data, planes.data(), planes.data() + kWidth * 1088,
                             planes.data() + kWidth * 1088 * 5 / 4, &w, &h, kWidth, 1088, kWidth * 4, tables);
  state.SetBytesProcessed(state.iterations() * kWidth * 1088 * 4);
  ReleaseGammaTables(tables);
}
BENCHMARK(BM_Convert32ARGB);

}  // namespace
