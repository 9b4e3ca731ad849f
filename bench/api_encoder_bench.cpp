// Encoder throughput through the library interface: CIF pictures of moving
// synthetic content coded with the default decision, in CAVLC and CABAC,
// with and without B pictures. Reported per picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jvtlib/encoder.h"
#include "jvtlib/options.h"

namespace {

// Times whole encodes of one short synthetic clip. The clip is built once and shared by the three
// benchmarks, which differ just in the option strings they hand to EncodeClip. An iteration spans
// an encoder's full life, from default parameters through the picture calls to disposal, so setup
// cost is part of the result.
constexpr int kWidth = 352, kHeight = 288, kFrames = 8;

std::vector<uint8_t> MovingClip() {
  const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> clip(bytes * kFrames);
  uint32_t seed = 7;
  for (int f = 0; f < kFrames; ++f) {
    uint8_t *y = clip.data() + bytes * size_t(f);
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        // The gradient depends on x + 3f and r + f, so it shifts 3 samples left and 1 up per
        // picture. The noise of 0 to 15 is drawn afresh and does not move with it. Sums above 255
        // wrap in the cast.
        y[size_t(r) * kWidth + x] = uint8_t(((x + 3 * f) * 2 + (r + f) * 3) / 3 + ((seed >> 16) & 15));
      }
    for (size_t i = size_t(kWidth) * kHeight; i < bytes; ++i) y[i] = uint8_t(128 + ((i + size_t(f)) & 15));
  }
  return clip;
}

void EncodeClip(benchmark::State &state, std::vector<const char *> options) {
  static const std::vector<uint8_t> clip = MovingClip();
  const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
  // The vector holds bare pointers, so w and h must outlive the parsing in each iteration.
  options.push_back(w.c_str());
  options.push_back(h.c_str());
  const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
  for (auto _ : state) {
    jvtLibParams params{};
    JVTLibCompSetDefaultParams(&params);
    if (JVTLibCompParseArgs(0, 0, 0, int(options.size()), options.data(), &params) != 0) {
      state.SkipWithError("options refused");
      return;
    }
    JVTLibCompHandle *handle = nullptr;
    if (JVTLibCompNew(kFrames, &params, &handle) != 0) {
      JVTLibCompDispose(handle);
      state.SkipWithError("no encoder");
      return;
    }
    std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(handle));
    uint32_t pending = 1;
    // Calls 0 to 7 pass pictures; calls 8 to 15 pass null and go on only while the previous call
    // left pending nonzero. The cap of 16 ends the loop even if it stays set.
    for (int f = 0; f < 2 * kFrames && (f < kFrames || pending); ++f) {
      PixelData pd{};
      pd.base = const_cast<uint8_t *>(clip.data() + bytes * size_t(f < kFrames ? f : 0));
      pd.rowBytes = kWidth;
      pd.width = kWidth;
      pd.height = pd.rows = kHeight;
      pd.planarSwitch = 1;
      pd.frameNumber = uint32_t(f);
      uint32_t size = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
      uint8_t info[kJVTLibCompFrameInfoBytes];
      JVTLibCompEncodeFrame(handle, nullptr, f < kFrames ? &pd : nullptr, kJVTLibCompressedDataFormat_NALU_Length4,
                            &size, out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
      benchmark::DoNotOptimize(size);
    }
    JVTLibCompDispose(handle);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_EncodeCif_CavlcIppp(benchmark::State &state) { EncodeClip(state, {"-06", "0", "-35", "1"}); }
void BM_EncodeCif_CabacIbbp(benchmark::State &state) { EncodeClip(state, {"-06", "2", "-37", "1", "-35", "1"}); }
void BM_EncodeCif_CabacIbbpThreads4Slices4(benchmark::State &state) {
  EncodeClip(state, {"-06", "2", "-37", "1", "-35", "4", "-34", "4"});
}

}  // namespace

BENCHMARK(BM_EncodeCif_CavlcIppp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCif_CabacIbbp)->Unit(benchmark::kMillisecond);
// Google Benchmark reports the main thread's CPU time by default, which misses work done on other
// threads, hence the wall clock here.
BENCHMARK(BM_EncodeCif_CabacIbbpThreads4Slices4)->Unit(benchmark::kMillisecond)->UseRealTime();
