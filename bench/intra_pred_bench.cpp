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

}  // namespace
