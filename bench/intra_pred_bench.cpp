// Timings of the intra prediction kernels in their portable and SSE2 forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"

namespace {

constexpr int kPitch = 128;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(kPitch * 64);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37);
  return p;
}

void BM_Intra4x4AllModes(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  alignas(16) int16_t residual[16] = {};
  const uint8_t av[4] = {1, 1, 1, 1};
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (uint32_t mode = 0; mode < 9; ++mode) IntraPred4x4ByMode(pic.data() + 16 * kPitch + 16, kPitch, residual, av, mode);
    benchmark::DoNotOptimize(pic.data());
  }
}
BENCHMARK(BM_Intra4x4AllModes)->Arg(0)->Arg(1);

void BM_Intra16x16Recon(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  alignas(16) int16_t residual[256] = {};
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (uint8_t mode = 0; mode < 4; ++mode) ReconstructIntra16x16Luma(pic.data() + 16 * kPitch + 16, kPitch, residual, 1, 1, mode);
    benchmark::DoNotOptimize(pic.data());
  }
}
BENCHMARK(BM_Intra16x16Recon)->Arg(0)->Arg(1);

void BM_Intra8x8AllModes(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  alignas(16) uint8_t pred[64];
  const uint8_t av[6] = {1, 1, 1, 1, 1, 1};
  for (auto _ : state) {
    for (uint8_t mode = 0; mode < 9; ++mode) IntraPred8x8AllModes(pic.data() + 16 * kPitch + 16, kPitch, av, mode, pred);
    benchmark::DoNotOptimize(pred);
  }
}
BENCHMARK(BM_Intra8x8AllModes);

// The encoder's per-block step of the 4x4 search: all nine predictions and
// their SATDs against a source block.
void BM_Intra4x4PredictAndMeasure(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  const uint8_t av[4] = {1, 1, 1, 1};
  alignas(16) uint8_t src[16];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i * 11);
  alignas(16) uint8_t preds[9][16];
  uint32_t satd[9];
  const bool simd = state.range(0) != 0;
  for (auto _ : state) {
    (simd ? IntraPred4x4AllModes_SSE2 : IntraPred4x4AllModes)(pic.data() + 16 * kPitch + 16, kPitch, av, preds);
    (simd ? Satd4x4NineModes_SSE2 : Satd4x4NineModes)(src, preds, satd);
    benchmark::DoNotOptimize(satd);
  }
}
BENCHMARK(BM_Intra4x4PredictAndMeasure)->Arg(0)->Arg(1);

// The vertical, horizontal and DC SATDs of a macroblock.
void BM_Intra16x16EdgeModeSatds(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  uint32_t satd[3];
  const bool simd = state.range(0) != 0;
  for (auto _ : state) {
    (simd ? Intra16x16EdgeModeSatds_SSE2 : Intra16x16EdgeModeSatds)(pic.data() + 16 * kPitch + 16, kPitch, 1, 1, 7,
                                                                     satd);
    benchmark::DoNotOptimize(satd);
  }
}
BENCHMARK(BM_Intra16x16EdgeModeSatds)->Arg(0)->Arg(1);

// The encoder's chroma prediction entry over the four modes.
void BM_IntraChromaPredictionEntry(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  alignas(16) uint8_t pred[128];
  alignas(16) int16_t residual[128];
  const bool simd = state.range(0) != 0;
  for (auto _ : state) {
    for (uint32_t mode = 0; mode < 4; ++mode)
      (simd ? MyIntraPredFwdUV_SSE2 : MyIntraPredFwdUV)(pic.data() + 16 * kPitch + 32, kPitch, pred, residual, 1, 1,
                                                        mode);
    benchmark::DoNotOptimize(residual);
  }
}
BENCHMARK(BM_IntraChromaPredictionEntry)->Arg(0)->Arg(1);

}  // namespace
