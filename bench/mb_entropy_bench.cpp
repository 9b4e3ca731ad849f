// Throughput of the entropy decoders: CABAC decisions and bypass bins on
// arbitrary data (every bit string is decodable), CABAC macroblock
// residuals, and CAVLC residual blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/mb/cabac_engine.h"
#include "codec/mb/cabac_residual.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"

namespace {

Bitstream Over(const std::vector<uint8_t> &bytes) {
  Bitstream bs{};
  bs.start = bytes.data();
  bs.size = uint32_t(bytes.size());
  bs.trimmedSize = bs.size;
  bs.current = bs.start;
  bs.window = BitstreamLoadWord(&bs, 0);
  return bs;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(n);
  for (auto &b : bytes) b = uint8_t(rng());
  return bytes;
}

// The engine on bs, with the contexts of a P slice at SliceQPY qp.
void StartPSlice(CabacDecInfo *cabac, Bitstream *bs, int qp) {
  InitCabacDecodingEngine(cabac, bs);
  InitCabacContextsForSlice(cabac, 0, 0, int8_t(qp));
}

void BM_CabacDecodeDecision(benchmark::State &state) {
  const std::vector<uint8_t> bytes = RandomBytes(1 << 20);
  const int bins = 1 << 20;
  for (auto _ : state) {
    Bitstream bs = Over(bytes);
    CabacDecInfo cabac;
    StartPSlice(&cabac, &bs, 26);
    uint32_t sum = 0;
    for (int i = 0; i < bins; ++i) sum += CabacDecodeDecision(&cabac, &cabac.contexts[105 + (i & 15)]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * bins);
}
BENCHMARK(BM_CabacDecodeDecision);

void BM_CabacDecodeBypass(benchmark::State &state) {
  const std::vector<uint8_t> bytes = RandomBytes(1 << 18);
  const int bins = 1 << 20;
  for (auto _ : state) {
    Bitstream bs = Over(bytes);
    CabacDecInfo cabac;
    InitCabacDecodingEngine(&cabac, &bs);
    uint32_t sum = 0;
    for (int i = 0; i < bins; ++i) sum += CabacDecodeBypass(&cabac);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * bins);
}
BENCHMARK(BM_CabacDecodeBypass);

// Whole macroblock residuals (cbp luma 15, chroma 2) of an inter macroblock
// with coded neighbours, decoded from random data: the bins then follow the
// probabilities of the adapting contexts, much as in a real slice at a low
// QP. Arg 0: 4x4 transform, 1: 8x8 transform.
void BM_CabacResidualMacroblock(benchmark::State &state) {
  const std::vector<uint8_t> bytes = RandomBytes(1 << 20);
  const uint32_t transform8x8 = uint32_t(state.range(0));
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  *ctx = {};
  MbHeader header{};
  header.mb_type_table = kMBType_P_SP;
  ctx->mbHeaderPtr = &header;
  CABACSEInfo a{}, b{}, cur{};
  for (CABACSEInfo *info : {&a, &b, &cur}) {
    ResetCabacSEInfo(info);
    info->mb_type_table = kMBType_P_SP;
    info->CodedBlockPatternLuma = 15;
    info->CodedBlockPatternChroma = 2;
  }
  a.cb_flag_bits[0] = b.cb_flag_bits[0] = 0x5A5A5A5Au;
  CABACSEInfo *ab[4] = {&a, &b, &cur, nullptr};
  uint8_t counts[24];
  int16_t coefs[kMbCoefLevelsCount];
  const int macroblocks = 2000;
  for (auto _ : state) {
    Bitstream bs = Over(bytes);
    CabacDecInfo cabac;
    StartPSlice(&cabac, &bs, 20);
    int failures = 0;
    for (int mb = 0; mb < macroblocks; ++mb) {
      cur.cb_flag_bits[0] = cur.cb_flag_bits[1] = 0;
      std::memset(coefs, 0, sizeof(coefs));
      failures += Residual_AE_Pull(&cabac, ab, 1, 0, counts, coefs, transform8x8, ctx.get()) != 0;
    }
    benchmark::DoNotOptimize(failures);
    benchmark::DoNotOptimize(coefs);
  }
  state.SetItemsProcessed(state.iterations() * macroblocks);
}
BENCHMARK(BM_CabacResidualMacroblock)->Arg(0)->Arg(1);

// A 4x4 block of class 0: TotalCoeff 3, three trailing ones, total_zeros 0
// (coeff_token 00011, signs 010, total_zeros 0101), 12 bits, repeated.
void BM_CavlcBlock(benchmark::State &state) {
  const int blocks = 1 << 16;
  std::vector<uint8_t> bytes(blocks * 12 / 8 + 8, 0);
  for (int b = 0; b < blocks; ++b)
    for (int k = 0; k < 12; ++k) {
      size_t bit = size_t(b) * 12 + size_t(k);
      if ((0x1A5u >> (11 - k)) & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
  for (auto _ : state) {
    Bitstream bs = Over(bytes);
    int16_t coefs[16];
    uint32_t sum = 0;
    for (int b = 0; b < blocks; ++b) sum += S_PullMbLayerTransformCoefCAVLC(0, &bs, coefs, 16);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(coefs);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_CavlcBlock);

}  // namespace
