// Timings of the macroblock edge filters, portable against SSE2, on a
// 1080p-wide row of macroblocks with every edge at a normal strength.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/loopfilter/deblock_edges.h"

namespace {

struct Row {
  static constexpr int kMbs = 120;
  static constexpr int kStride = 16 * kMbs + 64;
  LoopFilterInfo lfi{};
  std::vector<uint8_t> luma, chroma;
  uint8_t *y0, *uv0;
  Row() {
    LoopFilter_Init(&lfi, kMbs, 2);
    luma.assign(kStride * 40 + 64, 0);
    chroma.assign(kStride * 24 + 64, 0);
    y0 = Align(luma.data()) + 8 * kStride + 32;
    uv0 = Align(chroma.data()) + 4 * kStride + 32;
    std::mt19937 rng(1);
    int v = 128;
    for (auto &s : luma) s = static_cast<uint8_t>(v = std::min(255, std::max(0, v + static_cast<int>(rng() % 9) - 4)));
    for (auto &s : chroma) s = static_cast<uint8_t>(v = std::min(255, std::max(0, v + static_cast<int>(rng() % 9) - 4)));
    SliceLoopFilterParams slice = {};
    StoreSliceLoopFilterParams(&lfi, 0, &slice);
    for (int m = 0; m < 2 * kMbs; m++) {
      lfi.mbQpY[m] = lfi.mbQpCb[m] = lfi.mbQpCr[m] = 32;
      std::memset(lfi.mbBs + kLfBsRecordBytes * m, 2, 32);
    }
  }
  ~Row() { LoopFilter_Dispose(&lfi); }
  static uint8_t *Align(uint8_t *p) { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15)); }
};

void BM_LumaMacroblocks(benchmark::State &state) {
  Row row;
  const bool sse2 = state.range(0);
  LumaFilterScratch scratch;
  for (auto _ : state) {
    for (int x = 1; x < Row::kMbs; x++) {
      uint8_t *mb = row.y0 + 16 * Row::kStride + 16 * x;
      uint8_t *bs = row.lfi.mbBs + kLfBsRecordBytes * (Row::kMbs + x);
      if (sse2)
        S_FilterMacroblockLuma_SSE2(&row.lfi, mb, mb, x, 1, Row::kStride, bs, &scratch);
      else
        S_FilterMacroblockLuma(&row.lfi, mb, mb, x, 1, Row::kStride, bs, 0, 0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (Row::kMbs - 1));
}
BENCHMARK(BM_LumaMacroblocks)->Arg(0)->Arg(1)->ArgName("sse2");

void BM_ChromaMacroblocks(benchmark::State &state) {
  Row row;
  const bool sse2 = state.range(0);
  ChromaFilterScratch scratch;
  for (auto _ : state) {
    LoopFilter_ResetChromaCache(&scratch);
    for (int x = 1; x < Row::kMbs; x++) {
      uint8_t *mb = row.uv0 + 8 * Row::kStride + 16 * x;
      uint8_t *bs = row.lfi.mbBs + kLfBsRecordBytes * (Row::kMbs + x);
      if (sse2)
        S_FilterMacroblockChroma_SSE2(&row.lfi, mb, mb, x, 1, Row::kStride, bs, &scratch);
      else
        S_FilterMacroblockChroma(&row.lfi, mb, mb, x, 1, Row::kStride, bs, 0, 0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (Row::kMbs - 1));
}
BENCHMARK(BM_ChromaMacroblocks)->Arg(0)->Arg(1)->ArgName("sse2");

}  // namespace
