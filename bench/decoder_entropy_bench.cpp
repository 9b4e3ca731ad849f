// Throughput of the entropy decoders: CABAC decisions and bypass bins on
// arbitrary data (every bit string is decodable), and CAVLC residual blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/decoder/cabac_engine.h"
#include "codec/decoder/cavlc_residual.h"
#include "codec/syntax/bit_reader.h"

namespace {

// Feeds prepared bit strings to the entropy decoders and sums what they return, so that the work
// cannot be dropped. Over wraps a byte vector in a reader placed at its first bit, with the first
// word already loaded; it does not own the bytes, so the vector must outlive the reader. Each
// iteration starts a new reader and thus decodes the same data.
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

void BM_CabacDecodeDecision(benchmark::State &state) {
  // One byte per bin is ample: a decision shifts in at most 6 bits when it renormalises.
  const std::vector<uint8_t> bytes = RandomBytes(1 << 20);
  const int bins = 1 << 20;
  for (auto _ : state) {
    Bitstream bs = Over(bytes);
    CabacDecInfo cabac;
    InitCabacDecodingEngine(&cabac, &bs);
    // Decoding adapts the contexts, so they are set again for each iteration to start alike.
    InitCabacContextsForSlice(&cabac, 0, 0, 26);
    uint32_t sum = 0;
    for (int i = 0; i < bins; ++i) sum += CabacDecodeDecision(&cabac, &cabac.contexts[105 + (i & 15)]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * bins);
}
BENCHMARK(BM_CabacDecodeDecision);

void BM_CabacDecodeBypass(benchmark::State &state) {
  // A bypass bin takes one bit: 2^20 bins use about half of these 2^21 bits.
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

// A 4x4 block of class 0: TotalCoeff 3, three trailing ones, total_zeros 0
// (coeff_token 00011, signs 010, total_zeros 0101), 12 bits, repeated.
void BM_CavlcBlock(benchmark::State &state) {
  const int blocks = 1 << 16;
  // The blocks fill 98304 bytes; the 8 zero bytes behind them leave room for word loads that reach
  // past the last block.
  std::vector<uint8_t> bytes(blocks * 12 / 8 + 8, 0);
  for (int b = 0; b < blocks; ++b)
    for (int k = 0; k < 12; ++k) {
      size_t bit = size_t(b) * 12 + size_t(k);
      // Copies the 12-bit code 0001 1010 0101 from its top bit down. Odd blocks start in mid-byte,
      // so two blocks make the three bytes 1A 51 A5.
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
