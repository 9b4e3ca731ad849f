// Timings of the intra prediction kernels in their portable and SSE2 forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_search_sse2.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"

namespace {

// Times the intra prediction kernels on one synthetic picture, with a set of modes per iteration,
// so a reported time covers the whole set and not a single call. Where a benchmark takes an
// argument, 0 means portable and 1 means SSE2. It is either stored in the global SimdLevel or used
// to choose between two functions. SimdLevel keeps its value after a benchmark returns, so one
// that depends on it has to store it before its loop. Blocks start 16 rows down and at least 16
// bytes in, which leaves room for neighbouring samples above and to the left.
constexpr int kPitch = 128;

// The cast wraps the product modulo 256, so index 7 gives 259 - 256 = 3. One row is 128 samples
// and 128 * 37 is 128 modulo 256, so a sample differs by 128 from the one above it and equals the
// one two rows up.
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
    // All nine modes share the one 64-byte output, so pred is handed to DoNotOptimize once per
    // iteration, after the last mode.
    for (uint8_t mode = 0; mode < 9; ++mode) IntraPred8x8AllModes(pic.data() + 16 * kPitch + 16, kPitch, av, mode, pred);
    benchmark::DoNotOptimize(pred);
  }
}
BENCHMARK(BM_Intra8x8AllModes);

// The encoder's per-block step of the 4x4 search: the residuals of all nine
// modes and their SATDs against a source block.
void BM_Intra4x4PredictAndMeasure(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  const uint8_t av[4] = {1, 1, 1, 1};
  alignas(16) uint8_t src[16];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i * 11);
  alignas(16) int16_t source[32], strip[32];
  // Four rows of eight, with the source block in both halves, so one subtraction can serve two
  // modes side by side. Sample 6 (row 1, column 2) goes to source[10] and source[14].
  for (int i = 0; i < 16; ++i) source[8 * (i >> 2) + (i & 3)] = source[8 * (i >> 2) + 4 + (i & 3)] = src[i];
  const uint8_t *block = pic.data() + 16 * kPitch + 16;
  const bool simd = state.range(0) != 0;
  SimdLevel.store(simd ? 1 : 0);
  // Ten slots for nine modes: the pair starting at m = 8 also writes satd[9], which belongs to no
  // mode.
  uint32_t satd[10];
  for (auto _ : state) {
    if (simd) {
      // The faster search: every mode from one gathering of the edge, then
      // the modes in pairs, one strip and one transform each.
      alignas(16) uint8_t preds[10][16] = {};
      // 0x1FF has its nine low bits set, as many as there are modes. preds has a tenth, zeroed
      // block so that the last pair has a defined partner.
      GetIntra4x4PredictionAndResidual_SSE2(block, kPitch, preds, nullptr, av, 0x1FF);
      for (uint32_t m = 0; m < 9; m += 2)
        SatdResidual4x4Pair_SSE2(Get4x4ResidualOfTwoModes_SSE2(preds[m], preds[m + 1], source, strip), &satd[m],
                                 &satd[m + 1]);
    } else {
      IntraNeighbourSamples nbr;
      // Gathered once per iteration, outside the mode loop, as the SSE2 branch does.
      PrepareIntraNeighbourSamples(block, kPitch, av, nbr);
      alignas(16) uint8_t pred[16];
      for (uint32_t m = 0; m < 9; m += 2) {
        // The second test stops at mode 8, so in the last pair the right half of strip still holds
        // mode 7.
        for (uint32_t h = 0; h < 2 && m + h < 9; ++h) {
          alignas(16) int16_t residual[16];
          GetIntra4x4PredictionAndResidual(nbr, pred, residual, av, m + h);
          // Mode m goes to columns 0 to 3 of the strip and m + 1 to columns 4 to 7: with h = 1, i
          // = 6 lands at 8 + 4 + 2 = 14.
          for (int i = 0; i < 16; ++i) strip[8 * (i >> 2) + 4 * h + (i & 3)] = residual[i];
        }
        SatdResidual4x4Pair(strip, &satd[m], &satd[m + 1]);
      }
    }
    benchmark::DoNotOptimize(satd);
  }
}
BENCHMARK(BM_Intra4x4PredictAndMeasure)->Arg(0)->Arg(1);

// The vertical, horizontal and DC SATDs of a macroblock.
void BM_Intra16x16EdgeModeSatds(benchmark::State &state) {
  std::vector<uint8_t> pic = Picture();
  uint32_t satd[3];
  // Fixed for the whole run. The conditional in the loop yields one function pointer, so both
  // forms must keep the same signature.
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
