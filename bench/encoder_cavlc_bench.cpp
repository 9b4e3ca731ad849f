// Throughput of the CAVLC writers: single residual blocks, the residual of a
// whole macroblock, the neighbour-free bit estimate of the intra searches,
// and the macroblock layer writer on a coded inter macroblock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/bit_writer.h"

namespace {

// Blocks of 16 levels as quantisation leaves them: mostly zeros and ones,
// larger levels at low frequencies.
std::vector<int16_t> Blocks(size_t count) {
  std::mt19937 rng(7);
  std::vector<int16_t> levels(16 * count, 0);
  for (size_t b = 0; b < count; ++b)
    for (int i = 0; i < 16; ++i) {
      const uint32_t r = rng() % 16;
      int16_t v = r < 3 ? 1 : r == 3 ? int16_t(2 + rng() % (i < 4 ? 20 : 3)) : 0;
      levels[16 * b + size_t(i)] = (rng() & 1) ? int16_t(-v) : v;
    }
  return levels;
}

struct Out {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 22);
  BitWriter writer{};
  void Start() { BitWriter::Init(bytes.data(), bytes.size(), &writer); }
};

void BM_WriteResidualBlock_CAVLC(benchmark::State &state) {
  const size_t n = 4096;
  const std::vector<int16_t> levels = Blocks(n);
  Out out;
  uint32_t total = 0;
  for (auto _ : state) {
    out.Start();
    for (size_t b = 0; b < n; ++b) WriteResidualBlock_CAVLC(uint32_t(b & 3), &levels[16 * b], 16, &total, &out.writer);
    benchmark::DoNotOptimize(out.writer.current);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_WriteResidualBlock_CAVLC);

void BM_EstimateCAVLCBlockBits(benchmark::State &state) {
  const size_t n = 4096;
  const std::vector<int16_t> levels = Blocks(n);
  for (auto _ : state) {
    uint32_t bits = 0;
    for (size_t b = 0; b < n; ++b) bits += EstimateCAVLCBlockBits(&levels[16 * b], 16);
    benchmark::DoNotOptimize(bits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_EstimateCAVLCBlockBits);

// A P_L0_16x16 macroblock with every luma and chroma block coded, written by
// the macroblock layer writer (its residual is most of the work).
void BM_WriteMacroblockLayer_CAVLC(benchmark::State &state) {
  const std::vector<int16_t> blocks = Blocks(26);
  alignas(16) int16_t levels[kMbCoefLevelsCount] = {};
  for (int i = 0; i < 16 * 25 && i < 408 - 16; ++i) levels[16 + i] = blocks[size_t(i)];
  for (int j = 0; j < 8; ++j) levels[272 + 16 * j] = 0;
  MbHeader header{};
  MbPredInfo pred{};
  MbInfo a{}, b{}, cur{};
  header.mb_type_table = kMBType_P_SP;
  header.mb_type = 0;
  SetPredInfo(1, 1, &header, &pred);
  header.CodedBlockPatternLuma = 15;
  header.CodedBlockPatternChroma = 2;
  pred.interMbParts.uu[0].mvL0[0] = 5;
  pred.interMbParts.uu[0].mvL0[1] = -3;
  for (int i = 0; i < 24; ++i) a.nonZeroCount[i] = b.nonZeroCount[i] = uint8_t(i % 5);
  MacroBlockCtx ctx{};
  ctx.slice_type = 0;
  ctx.mbHeaderPtr = &header;
  ctx.mbPredInfoPtr = &pred;
  ctx.mbSampleBuf = levels;
  ctx.currMbInfo = &cur;
  ctx.mbA = &a;
  ctx.mbB = &b;
  Out out;
  int32_t residualBits = 0;
  size_t mbs = 0;
  for (auto _ : state) {
    out.Start();
    for (int i = 0; i < 1024; ++i) WriteMacroblockLayer(&ctx, &out.writer, 0, 1, &residualBits);
    mbs += 1024;
    benchmark::DoNotOptimize(out.writer.current);
  }
  state.SetItemsProcessed(int64_t(mbs));
}
BENCHMARK(BM_WriteMacroblockLayer_CAVLC);

}  // namespace
