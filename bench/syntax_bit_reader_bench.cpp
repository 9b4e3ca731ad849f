// Element reads of the bit reader and NAL positioning with stripping.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/syntax/bit_reader.h"
#include "codec/syntax/nal_units.h"

namespace {

// Times element reads from prepared byte buffers, then the search for start codes. ExpGolombBits
// packs pseudo-random Exp-Golomb codes, most significant bit first, for the two ReadUe benchmarks.
// These read the same codes, one through the Bitstream functions and one through a cursor, so
// their times compare directly. Summing the values read keeps the compiler from dropping the
// reads.
std::vector<uint8_t> ExpGolombBits(int count, uint32_t maxValue) {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int bits = 0;
  uint32_t x = 12345;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    // The value plus one is what gets coded, so code is never 0, for which __builtin_clz is
    // undefined.
    const uint32_t code = (x >> 8) % (maxValue + 1) + 1;
    // Value 3 becomes code 4, binary 100: len is 3 and the output is 00100, two zeros and then the
    // code.
    const int len = 32 - __builtin_clz(code);
    for (int b = 0; b < len - 1; ++b) { acc <<= 1; ++bits; }
    for (int b = len - 1; b >= 0; --b) { acc = (acc << 1) | ((code >> b) & 1); ++bits; }
    // Bits already written stay in acc above the pending ones and the cast drops them. At most 7
    // pending bits meet the next code, which has up to 41, so 64 bits are enough.
    while (bits >= 8) { bytes.push_back(uint8_t(acc >> (bits - 8))); bits -= 8; }
  }
  bytes.push_back(0x80);
  return bytes;
}

void BM_ReadUe(benchmark::State &state) {
  const int count = 4096;
  const std::vector<uint8_t> bytes = ExpGolombBits(count, uint32_t(state.range(0)));
  for (auto _ : state) {
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += BitstreamReadUe(&bs);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// The largest codes take 9, 25 and 41 bits, the last being longer than a 32-bit word.
BENCHMARK(BM_ReadUe)->Arg(15)->Arg(8190)->Arg(1 << 20);

// The same codes through the register cursor of the hot parsers.
void BM_CursorReadUe(benchmark::State &state) {
  const int count = 4096;
  const std::vector<uint8_t> bytes = ExpGolombBits(count, uint32_t(state.range(0)));
  for (auto _ : state) {
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    BitstreamCursor c(&bs);
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += c.ReadUe();
    // Writes the cursor's position back to bs; the second DoNotOptimize below keeps this store
    // from being removed.
    c.Store(&bs);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bs.window);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CursorReadUe)->Arg(15)->Arg(8190)->Arg(1 << 20);

void BM_ReadBits(benchmark::State &state) {
  std::vector<uint8_t> bytes(64 * 1024, 0xA5);
  for (auto _ : state) {
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    uint32_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += BitstreamReadBits(&bs, 1 + (i & 15));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ReadBits);

void BM_CursorReadBits(benchmark::State &state) {
  std::vector<uint8_t> bytes(64 * 1024, 0xA5);
  for (auto _ : state) {
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    BitstreamCursor c(&bs);
    uint32_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += c.ReadBits(uint32_t(1 + (i & 15)));
    c.Store(&bs);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_CursorReadBits);

void BM_PositionStartCodes(benchmark::State &state) {
  std::vector<uint8_t> sample;
  for (int u = 0; u < 64; ++u) {
    sample.insert(sample.end(), {0, 0, 0, 1, 0x41});
    // Each fifth byte is zero, and so is each i that is a multiple of 256. Thus i = 255, 256, 257
    // gives 0, 0, 1, a start code within the payload besides the one inserted above.
    for (int i = 0; i < 4000; ++i) sample.push_back(uint8_t((i * 7) % 5 ? i : 0));
  }
  std::vector<uint8_t> work(sample.size());
  NaluPositionList list;
  NaluPositionList::Init(&list);
  NaluPositionList::Reserve(&list, 400);
  for (auto _ : state) {
    // Stripping works on the bytes the list points to, so each iteration starts from a new copy,
    // whose cost is part of the timing.
    work = sample;
    list.data = work.data();
    list.dataSize = int32_t(work.size());
    benchmark::DoNotOptimize(PositionRBSPsFromNALUs(&list, 1));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sample.size()));
  NaluPositionList::Free(&list);
}
BENCHMARK(BM_PositionStartCodes);

}  // namespace
