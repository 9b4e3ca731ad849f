// Timings of the residual kernels in their portable and SSE2 forms: the
// decoder's luma 4x4 and 8x8 residuals and the encoder's inter 4x4, intra
// 4x4 and chroma drivers.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "codec/core/os_services.h"
#include "codec/transform/transform.h"

namespace {

// Times the residual kernels on repeatable input. FillLevels writes pseudo-random values from -3
// to 3 from a fixed seed, so both forms of a kernel get the same data. The two luma level
// benchmarks call the portable or the SSE2 function directly, chosen by their argument. The three
// driver benchmarks make one and the same call and store the argument in the global SimdLevel
// beforehand.
void FillLevels(int16_t *levels, int n) {
  uint32_t s = 12345;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    levels[i] = static_cast<int16_t>((s >> 16) % 7) - 3;
  }
}

void BM_Luma4x4(benchmark::State &state) {
  // Aligned SSE2 loads and stores need 16-byte addresses. The 256 entries are the luma of one
  // macroblock.
  alignas(16) int16_t levels[256], residual[256];
  FillLevels(levels, 256);
  const bool simd = state.range(0) != 0;
  for (auto _ : state) {
    if (simd)
      CalculateResidualLuma4x4Levels_SSE2(levels, 15, 28, 0, 0, residual);
    else
      CalculateResidualLuma4x4Levels(levels, 15, 28, 0, 0, 2, residual);
    benchmark::DoNotOptimize(residual);
  }
}
BENCHMARK(BM_Luma4x4)->Arg(0)->Arg(1);

void BM_Luma8x8(benchmark::State &state) {
  alignas(16) int16_t levels[256], residual[256];
  FillLevels(levels, 256);
  const bool simd = state.range(0) != 0;
  for (auto _ : state) {
    if (simd)
      CalculateResidualLuma8x8Levels_SSE2(levels, 15, 28, 0, 0, residual);
    else
      CalculateResidualLuma8x8Levels(levels, 15, 28, 0, 0, residual);
    benchmark::DoNotOptimize(residual);
  }
}
BENCHMARK(BM_Luma8x8)->Arg(0)->Arg(1);

void BM_InterLuma4x4Driver(benchmark::State &state) {
  alignas(16) int16_t residual[256], recon[256], levels[256];
  FillLevels(residual, 256);
  // Scales the values to -60 to 60, so that the input resembles sample differences more than
  // quantised levels.
  for (auto &v : residual) v = static_cast<int16_t>(v * 20);
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(TransformQuantReconInterLuma4x4(residual, MakePackedQp(26), recon, levels, 0, 0, nullptr));
  }
}
BENCHMARK(BM_InterLuma4x4Driver)->Arg(0)->Arg(1);

void BM_IntraLuma4x4Driver(benchmark::State &state) {
  alignas(16) int16_t residual[16], recon[16], levels[16];
  FillLevels(residual, 16);
  // One 4x4 block only, so a time here covers a sixteenth of the samples of the inter driver
  // above.
  for (auto &v : residual) v = static_cast<int16_t>(v * 20);
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(TransformQuantReconIntraLuma4x4(residual, MakePackedQp(26), 2, recon, levels, 0));
  }
}
BENCHMARK(BM_IntraLuma4x4Driver)->Arg(0)->Arg(1);

void BM_ChromaDriver(benchmark::State &state) {
  // The 128 residuals are two 8x8 chroma blocks; cb and cr take 64 levels each, and dc has room
  // for four per component.
  alignas(16) int16_t residual[128], recon[128], cb[64], cr[64], dc[8];
  FillLevels(residual, 128);
  for (auto &v : residual) v = static_cast<int16_t>(v * 12);
  SimdLevel.store(static_cast<int>(state.range(0)));
  // The driver takes the packed value by address, so it is built once, outside the timing.
  const PackedQp qp = MakePackedQp(26);
  for (auto _ : state) {
    benchmark::DoNotOptimize(TransformQuantReconChroma(recon, cb, residual, 0, &qp, dc, cr, 0, 0, nullptr));
  }
}
BENCHMARK(BM_ChromaDriver)->Arg(0)->Arg(1);

}  // namespace
