// Throughput of the CABAC writers: decisions and bypass bins through the
// arithmetic encoder, a macroblock residual, and the save and rewind of a
// trial encode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/neighbours.h"

namespace {

// Drives the CABAC writers into a 4 MiB buffer that is reused rather than grown. Start puts the
// writer back at the first byte, then attaches the arithmetic encoder to it and resets the
// contexts, in that order because the encoder is initialised with the writer. The bin benchmarks
// call it per iteration, the residual one at intervals, and the save and rewind one just once,
// since it undoes its own output.
struct Slice {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 22);
  BitWriter writer{};
  CabacEncoder enc{};
  void Start() {
    BitWriter::Init(bytes.data(), bytes.size(), &writer);
    CabacEncoderInit(&enc, &writer);
    InitCabacEncoderContexts(&enc, 0, 0, 26);
  }
};

// Bins skewed 3:1 towards 0 on 32 contexts, as residual maps are.
std::vector<uint8_t> SkewedBins(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> bins(n);
  for (auto &b : bins) b = (rng() & 3) == 0;
  return bins;
}

void BM_CabacEncodeDecision(benchmark::State &state) {
  const std::vector<uint8_t> bins = SkewedBins(1 << 20);
  Slice s;
  for (auto _ : state) {
    s.Start();
    // Cycles through contexts 134 to 165, so successive bins adapt different states.
    for (size_t i = 0; i < bins.size(); ++i) CabacEncodeBin(&s.enc, bins[i], 134 + (i & 31));
    benchmark::DoNotOptimize(s.writer.current);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bins.size()));
}
BENCHMARK(BM_CabacEncodeDecision);

void BM_CabacEncodeBypass(benchmark::State &state) {
  const std::vector<uint8_t> bins = SkewedBins(1 << 20);
  Slice s;
  for (auto _ : state) {
    s.Start();
    for (uint8_t b : bins) CabacEncodeBypass(&s.enc, b);
    benchmark::DoNotOptimize(s.writer.current);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bins.size()));
}
BENCHMARK(BM_CabacEncodeBypass);

// An inter macroblock with every block coded: 16 luma and 8 chroma AC blocks
// of sparse small levels.
void BM_ResidualAePush(benchmark::State &state) {
  std::mt19937 rng(2);
  int16_t levels[kMbCoefLevelsCount] = {};
  // Indices 16 to 399 are 24 blocks of 16 levels. A quarter of the levels draw a value from -3 to
  // 3, which may again be 0.
  for (int i = 16; i < 400; ++i) levels[i] = (rng() % 4 == 0) ? int16_t(int(rng() % 7) - 3) : 0;
  // Forces a nonzero level into each luma block, and the next line does so at index 1 of each
  // chroma block, so that no block is empty whatever the generator drew.
  for (int b = 0; b < 16; ++b) levels[16 + 16 * b] = 2;
  for (int j = 0; j < 8; ++j) levels[272 + 16 * j + 1] = 1;
  CABACSEInfo a, b, cur;
  ResetCabacSEInfo(&a);
  ResetCabacSEInfo(&b);
  a.mb_type_table = b.mb_type_table = kMBType_P_SP;
  a.cb_flag_bits[0] = b.cb_flag_bits[0] = 0x5A5A5A5;
  CABACSEInfo *set[3] = {&a, &b, &cur};
  uint8_t counts[24];
  Slice s;
  s.Start();
  int mbs = 0;
  for (auto _ : state) {
    // Rewinds before the buffer can fill: 4 MiB over 2000 macroblocks leaves about 2097 bytes for
    // each.
    if (++mbs == 2000) {
      s.Start();
      mbs = 0;
    }
    ResetCabacSEInfo(&cur);
    cur.mb_type_table = kMBType_P_SP;
    cur.mb_type = 0;
    cur.CodedBlockPatternLuma = 15;
    cur.CodedBlockPatternChroma = 2;
    benchmark::DoNotOptimize(Residual_AE_Push(&s.enc, set, 1, -1, counts, levels));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ResidualAePush);

// The save and rewind around one trial encode.
void BM_CabacTrialSaveRestore(benchmark::State &state) {
  Slice s;
  s.Start();
  CabacEncoder saved;
  BitWriter savedWriter;
  for (auto _ : state) {
    // Copies the writer's fields, not the coded bytes. The encoder copy is paired with this writer
    // on saving and with the live one on restoring.
    savedWriter = s.writer;
    CabacEncoderCopyState(&s.enc, &saved, &savedWriter);
    const BitWriterSnapshot snap = BitWriterSave(&s.writer);
    CabacEncodeBin(&s.enc, 1, 60);
    CabacEncoderCopyState(&saved, &s.enc, &s.writer);
    // Puts the output position back as well, so each trial starts at the same place and the buffer
    // does not fill up.
    BitWriterRestore(&s.writer, snap);
    benchmark::DoNotOptimize(s.enc.codILow);
  }
}
BENCHMARK(BM_CabacTrialSaveRestore);

}  // namespace
