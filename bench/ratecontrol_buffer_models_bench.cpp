// The buffer models per coded picture (a trial add and the committed add)
// and the between-pass underflow analysis over a pass of n pictures, which
// must stay linear in n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/ratecontrol/dpb_model.h"
#include "codec/ratecontrol/cpb_model.h"

namespace {

// Times the two buffer models on repeatable picture sizes. PictureSizes feeds the CPB benchmarks
// from a fixed seed: each 30th picture draws from 8000 to 207999 bits, the others from 8000 to
// 67999, and the same i % 30 test marks those pictures in the calls to the models. The DPB
// benchmark derives its sizes from the index instead.
std::vector<uint32_t> PictureSizes(size_t n) {
  std::mt19937 rng(3);
  std::vector<uint32_t> bits(n);
  for (size_t i = 0; i < n; ++i) bits[i] = 8000 + rng() % (i % 30 == 0 ? 200000 : 60000);
  return bits;
}

void BM_CpbTrialAndCommit(benchmark::State &state) {
  const std::vector<uint32_t> bits = PictureSizes(4096);
  CPB cpb{};
  cpb.Init(1000000, 1500000, 0, 30.0, 4096, 0, 1);
  size_t i = 0;
  for (auto _ : state) {
    // The model was set up for 4096 pictures, so it is emptied before the index runs past them.
    if (i == bits.size()) {
      cpb.Reset();
      i = 0;
    }
    int32_t scaled, removal;
    benchmark::DoNotOptimize(cpb.AddUnit(bits[i], 3000, i % 30 == 0, 0, &scaled, &removal));
    benchmark::DoNotOptimize(cpb.AddUnit(bits[i], 3000, i % 30 == 0, 1, &scaled, &removal));
    ++i;
  }
  cpb.Release();
}
BENCHMARK(BM_CpbTrialAndCommit);

void BM_CpbUnderflowAnalysis(benchmark::State &state) {
  const size_t n = size_t(state.range(0));
  const std::vector<uint32_t> bits = PictureSizes(n);
  std::vector<uint8_t> pixTypes(n);
  std::vector<uint32_t> unitFrame(n);
  for (size_t i = 0; i < n; ++i) {
    pixTypes[i] = i % 30 == 0 ? 2 : 6;
    unitFrame[i] = uint32_t(i);
  }
  CPB cpb{};
  cpb.Init(1000000, 1500000, 0, 30.0, uint32_t(n), 0, 1);
  cpb.leakageBits_[0] = 3000000;
  cpb.leakageWindowTicks_[0] = 180000;
  for (auto _ : state) {
    state.PauseTiming();
    cpb.Reset();
    int32_t scaled, removal;
    // The model is refilled from the same sizes each time, so each analysis starts from the same
    // state; the refill is itself linear in n and is kept out of the timing.
    for (size_t i = 0; i < n; ++i) cpb.AddUnit(bits[i], 3000, i % 30 == 0, 1, &scaled, &removal);
    UnderflowSegmentList list{};
    double excess;
    state.ResumeTiming();
    benchmark::DoNotOptimize(cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), bits.data(), unitFrame.data(),
                                                                &excess, 1, uint32_t(n)));
    state.PauseTiming();
    list.Release();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  cpb.Release();
}
// Runs n = 1024, 4096, 16384 and 65536 and reports the best fitting growth. RangeMultiplier must
// precede Range, which uses it to pick the sizes.
BENCHMARK(BM_CpbUnderflowAnalysis)->RangeMultiplier(4)->Range(1024, 65536)->Complexity();

void BM_DpbDesiredAndAdd(benchmark::State &state) {
  DPB dpb;
  dpb.InitWithStorage(4, 4096);
  dpb.controlEnabled_ = 1;
  uint32_t i = 0;
  for (auto _ : state) {
    if (i == 4096) {
      dpb.ResetState();
      i = 0;
    }
    // Scatters the values over 12000 to 41999 without a generator: i = 1 gives 19919, i = 4 gives
    // 13676.
    const uint32_t e = 12000 + (i * 7919) % 30000;
    const uint32_t desired = dpb.GetDesiredDecodeTimeInUsec(e, 33333, i % 30 == 0 ? 7 : 5, i);
    benchmark::DoNotOptimize(dpb.AddFrame(desired, 33333, i % 30 == 0 ? 7 : 5, i));
    ++i;
  }
  dpb.FreeStorage();
}
BENCHMARK(BM_DpbDesiredAndAdd);

}  // namespace
