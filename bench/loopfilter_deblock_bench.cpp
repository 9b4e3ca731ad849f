// Timings of the macroblock edge filters, portable against SSE2, on a
// 1080p-wide row of macroblocks with every edge at a normal strength, and on
// a row whose records mix the shapes of inter and intra pictures.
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
  // Records as an inter picture gives them: macroblocks with nothing to
  // filter, ones with only their left and top edges, 8x8-transform ones with
  // coded blocks, and intra ones; QPs 20..40 over textured samples.
  void MixRecords() {
    std::mt19937 rng(2);
    auto roughen = [&rng](std::vector<uint8_t> &plane, int spread) {
      for (auto &s : plane)
        s = static_cast<uint8_t>(std::min(255, std::max(0, s + static_cast<int>(rng() % (2 * spread + 1)) - spread)));
    };
    roughen(luma, 10);
    roughen(chroma, 6);
    for (int m = 0; m < 2 * kMbs; m++) {
      lfi.mbQpY[m] = static_cast<uint8_t>(20 + rng() % 21);
      lfi.mbQpCb[m] = lfi.mbQpCr[m] = static_cast<uint8_t>(lfi.mbQpY[m] - 2);
      uint8_t *bs = lfi.mbBs + kLfBsRecordBytes * m;
      std::memset(bs, 0, 32);
      const unsigned kind = rng() % 20;
      if (kind < 6) {  // skipped, same motion as its neighbours
        for (int e = 1; e < 4; e++) bs[4 * e] = bs[16 + 4 * e] = 0x20;
      } else if (kind < 14) {  // 16x16 partition, motion differs from a neighbour
        for (int k = 0; k < 4; k++) {
          bs[k] = static_cast<uint8_t>(rng() % 3);
          bs[16 + k] = static_cast<uint8_t>(rng() % 3);
        }
        for (int e = 1; e < 4; e++) bs[4 * e] = bs[16 + 4 * e] = 0x20;
      } else if (kind < 17) {  // 8x8 transform with coded blocks
        for (int dir = 0; dir < 2; dir++)
          for (int e = 0; e < 4; e++)
            for (int k = 0; k < 4; k++)
              bs[16 * dir + 4 * e + k] = (e & 1) ? (k ? 0 : 0x20) : static_cast<uint8_t>(rng() % 3);
      } else {  // intra
        std::memset(bs, 3, 32);
        std::memset(bs, 4, 4);
        std::memset(bs + 16, 4, 4);
      }
    }
  }
  ~Row() { LoopFilter_Dispose(&lfi); }
  static uint8_t *Align(uint8_t *p) { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15)); }
};

void BM_LumaMacroblocks(benchmark::State &state) {
  Row row;
  if (state.range(1)) row.MixRecords();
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
BENCHMARK(BM_LumaMacroblocks)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"sse2", "mixed"});

void BM_ChromaMacroblocks(benchmark::State &state) {
  Row row;
  if (state.range(1)) row.MixRecords();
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
BENCHMARK(BM_ChromaMacroblocks)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"sse2", "mixed"});

}  // namespace
