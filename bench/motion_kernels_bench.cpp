// Motion-estimation kernels, portable and SSE2: 16x16 SAD at one point and per
// search pattern, SATD of 8x8 and 16x16 blocks, and the nine partition SADs of
// a macroblock.
#include <benchmark/benchmark.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/search_kernels.h"
#include "codec/transform/satd.h"
#include "bench/reference_picture.h"

namespace {

// Times motion-estimation kernels on shared data that Ref() builds once: a random reference
// picture, a source block and a prediction made from simple patterns, and a SearchKernelParams
// pointing at them. Kernels receive a position either as sample addresses from At() or as a vector
// packed by Mv(). Costs go to local variables that DoNotOptimize keeps alive. No benchmark assigns
// to the shared object, so results do not depend on which ones ran before. params points into the
// object itself, so it must not be moved.
struct Reference {
  benchref::RandomReferencePicture picture;
  // Bound to a member of picture, so picture has to stay declared above it: members are
  // initialised in declaration order.
  Frame &frame = picture.frame;
  SearchKernelParams params{};
  alignas(16) uint8_t source[256];
  alignas(16) uint8_t source8x8[256];
  alignas(16) uint8_t prediction[256];
  Reference() {
    DetectSimdLevel();
    for (int i = 0; i < 256; ++i) {
      // Both patterns wrap modulo 256 but at different rates, so the blocks differ: at i = 40 the
      // source is 280 - 256 = 24 and the prediction 520 - 512 = 8.
      source[i] = static_cast<uint8_t>(i * 7);
      prediction[i] = static_cast<uint8_t>(i * 13);
    }
    SetUpKernelPlanes(&params, &frame);
    // Has to follow the fill loop, because source8x8 is made from source. Any later change to
    // source needs this call again.
    SplitSourceMbInto8x8_SSE2(source, source8x8);
    // Macroblock column 10, row 6, which leaves room on the left and above for the negative
    // offsets used below.
    params.x = 160;
    params.y = 96;
    params.source = source;
    params.source8x8 = source8x8;
    params.shape = 0;
  }
  // Offsets are in whole samples, unlike the vectors from Mv: At(3, -2) is column 163 of row 94.
  const uint8_t *At(int dx, int dy) const {
    return params.fullPlane + (params.y + dy) * params.rowBytes + params.x + dx;
  }
};

Reference &Ref() {
  static Reference r;
  return r;
}

// Packs x into the low 16 bits and y into the high 16. The casts to uint16_t drop the sign
// extension; without the one on x, a negative x would set all the bits of y. Mv(12, -8) gives
// 0xFFF8000C.
uint32_t Mv(int x, int y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

void BM_Sad16x16(benchmark::State &state) {
  Reference &r = Ref();
  for (auto _ : state) benchmark::DoNotOptimize(Sad16x16(r.source, r.prediction));
}
void BM_Sad16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  for (auto _ : state) benchmark::DoNotOptimize(Sad16x16_SSE2(r.source, r.prediction));
}
void BM_SadPlusMvCost16x16(benchmark::State &state) {
  Reference &r = Ref();
  const int16_t mvd[2] = {5, -3};
  for (auto _ : state) benchmark::DoNotOptimize(SadPlusMvCost(r.source, 16, r.prediction, mvd, 4 << 16, 0x1010, 0));
}
void BM_SadPlusMvCost16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // Same inputs as the portable benchmark above, so the two times can be compared directly.
  const int16_t mvd[2] = {5, -3};
  for (auto _ : state)
    benchmark::DoNotOptimize(SadPlusMvCost_SSE2(r.source, 16, r.prediction, mvd, 4 << 16, 0x1010, 0));
}
void BM_SadAtPoint16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  uint16_t cost;
  for (auto _ : state) {
    SadAtPoint16x16_SSE2(r.At(3, -2), &r.params, &cost);
    benchmark::DoNotOptimize(cost);
  }
}
// One vector: integer (0), half (2), quarter (1) phases.
void BM_SadAtMv16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  const int f = static_cast<int>(state.range(0));
  uint16_t cost;
  for (auto _ : state) {
    // Vectors count quarter samples. With f = 0 this is (12, -8), the same point as At(3, -2) in
    // the benchmark above; f = 2 gives (14, -6) and f = 1 gives (13, -7), fractional in both
    // directions.
    SadAtMv16x16_SSE2(Mv(12 + f, -8 + f), &r.params, &cost);
    benchmark::DoNotOptimize(cost);
  }
}
void BM_SadAt8PointSquare16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // Slots have fixed meanings: 0, 4 and 6 hold the points above, above left and above right of the
  // centre. The others are null, although eight costs are asked for.
  const uint8_t *a[8] = {r.At(0, -1), nullptr, nullptr, nullptr, r.At(-1, -1), nullptr, r.At(1, -1), nullptr};
  uint16_t costs[8];
  for (auto _ : state) {
    SadAt8PointSquare16x16_SSE2(a, &r.params, costs);
    benchmark::DoNotOptimize(costs);
  }
}
void BM_SadAt6PointHexagon16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // Only the upper half of the hexagon is given, in slots 3 to 5. Slots 0 to 2 stay null.
  const uint8_t *a[6] = {nullptr, nullptr, nullptr, r.At(2, -1), r.At(0, -2), r.At(-2, -1)};
  uint16_t costs[6];
  for (auto _ : state) {
    SadAt6PointHexagon16x16_SSE2(a, &r.params, costs);
    benchmark::DoNotOptimize(costs);
  }
}
void BM_SadAt3PointHexagonEdge16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // The three points of the hexagon's upper half again, now in slots 0 to 2 and with three costs.
  const uint8_t *a[3] = {r.At(2, -1), r.At(0, -2), r.At(-2, -1)};
  uint16_t costs[3];
  for (auto _ : state) {
    SadAt3PointHexagonEdge16x16_SSE2(a, &r.params, costs);
    benchmark::DoNotOptimize(costs);
  }
}
void BM_SadAt4Points16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // The fourth point, (5, 5), is off the hexagon, so this set is not a regular pattern, and every
  // slot holds an address.
  const uint8_t *a[4] = {r.At(2, -1), r.At(0, -2), r.At(-2, -1), r.At(5, 5)};
  uint16_t costs[4];
  for (auto _ : state) {
    SadAt4Points16x16_SSE2(a, &r.params, costs);
    benchmark::DoNotOptimize(costs);
  }
}
// Half-sample diamond around a full-sample (0) or quarter-sample (1) centre.
void BM_SadAt4HalfPelPoints16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  const int f = static_cast<int>(state.range(0));
  uint16_t costs[4];
  for (auto _ : state) {
    // The centre is (8, 4), whole sample (2, 1), for argument 0 and (9, 5) for argument 1.
    SadAt4HalfPelPoints16x16_SSE2(Mv(8 + f, 4 + f), &r.params, costs);
    benchmark::DoNotOptimize(costs);
  }
}
void BM_SadAt8PointSquare8x8_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  // Works on a copy because r is shared by all the benchmarks: setting shape 3 in r.params would
  // change the input of those that run later.
  SearchKernelParams p = r.params;
  p.shape = 3;
  const uint8_t *a[8] = {r.At(0, -1), nullptr, nullptr, nullptr, r.At(-1, -1), nullptr, r.At(1, -1), nullptr};
  uint16_t costs[8];
  for (auto _ : state) {
    SadAt8PointSquare8x8_SSE2(a, &p, costs);
    benchmark::DoNotOptimize(costs);
  }
}

void BM_Satd8x8(benchmark::State &state) {
  Reference &r = Ref();
  // The source keeps its pitch of 16, so this reads the top left 8x8 block of the macroblock. The
  // reference block is one sample right and one down from the macroblock position.
  for (auto _ : state) benchmark::DoNotOptimize(Satd8x8(r.source, 16, r.At(1, 1), r.params.rowBytes));
}
void BM_Satd8x8_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  for (auto _ : state) benchmark::DoNotOptimize(Satd8x8_SSE2(r.source, 16, r.At(1, 1), r.params.rowBytes));
}
void BM_Satd16x16(benchmark::State &state) {
  Reference &r = Ref();
  for (auto _ : state) benchmark::DoNotOptimize(Satd16x16(r.source, 16, r.At(1, 1), r.params.rowBytes));
}
void BM_Satd16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  for (auto _ : state) benchmark::DoNotOptimize(Satd16x16_SSE2(r.source, 16, r.At(1, 1), r.params.rowBytes));
}
// SATD at one vector: integer (0) or quarter-sample (1) phase.
void BM_SatdAtSubPelMv16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  const int f = static_cast<int>(state.range(0));
  uint16_t cost;
  for (auto _ : state) {
    // Whole sample (1, 2) for argument 0; argument 1 adds a quarter sample in each direction.
    SatdAtSubPelMv16x16_SSE2(Mv(4 + f, 8 + f), &r.params, &cost);
    benchmark::DoNotOptimize(cost);
  }
}
// The same with the sum of each 8x8 block kept apart.
void BM_SatdOf8x8BlocksAtSubPelMv16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  const int f = static_cast<int>(state.range(0));
  // One sum for each of the four 8x8 blocks, where the benchmark above gets a single cost.
  uint16_t blocks[4];
  for (auto _ : state) {
    SatdOf8x8BlocksAtSubPelMv16x16_SSE2(Mv(4 + f, 8 + f), &r.params, 15, blocks);
    benchmark::DoNotOptimize(blocks);
  }
}

// The nine partition SADs: the SSE2 one-pass kernel, and the portable way
// (the four 8x8 SADs added up).
void BM_NinePartitionSads_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  uint16_t sads[16];
  for (auto _ : state) {
    SadByPartitionOfPrediction16x16_SSE2(&r.params, r.prediction, sads);
    benchmark::DoNotOptimize(sads);
  }
}
void BM_NinePartitionSads(benchmark::State &state) {
  Reference &r = Ref();
  uint16_t q[4], sads[16];
  for (auto _ : state) {
    SadQuadrants16x16(r.source, r.prediction, q);
    // The index is 4 * shape + partition: 0 for the whole block, 4 and 5 for the first pair of
    // halves, 8 and 9 for the second, 12 to 15 for the quadrants. That is 1 + 2 + 2 + 4 = 9
    // entries, and the other seven slots stay unset.
    sads[12] = q[0], sads[13] = q[1], sads[14] = q[2], sads[15] = q[3];
    sads[4] = static_cast<uint16_t>(q[0] + q[1]), sads[5] = static_cast<uint16_t>(q[2] + q[3]);
    sads[8] = static_cast<uint16_t>(q[0] + q[2]), sads[9] = static_cast<uint16_t>(q[1] + q[3]);
    // Must come after the halves it adds up. The largest possible sum is 256 * 255 = 65280, which
    // still fits in 16 bits.
    sads[0] = static_cast<uint16_t>(sads[4] + sads[5]);
    benchmark::DoNotOptimize(sads);
  }
}
void BM_SadSubBlocks16x16(benchmark::State &state) {
  Reference &r = Ref();
  // Sixteen 4x4 blocks, each at most 16 * 255 = 4080, so a signed 16-bit entry is wide enough.
  int16_t sads[16];
  for (auto _ : state) {
    SadSubBlocks16x16(r.source, 16, r.prediction, sads);
    benchmark::DoNotOptimize(sads);
  }
}
void BM_SadSubBlocks16x16_SSE2(benchmark::State &state) {
  Reference &r = Ref();
  int16_t sads[16];
  for (auto _ : state) {
    SadSubBlocks16x16_SSE2(r.source, 16, r.prediction, sads);
    benchmark::DoNotOptimize(sads);
  }
}

}  // namespace

// Benchmarks run in the order they are registered, so a portable kernel is reported next to its
// SSE2 form where both exist.
BENCHMARK(BM_Sad16x16);
BENCHMARK(BM_Sad16x16_SSE2);
BENCHMARK(BM_SadPlusMvCost16x16);
BENCHMARK(BM_SadPlusMvCost16x16_SSE2);
BENCHMARK(BM_SadAtPoint16x16_SSE2);
// Registered as 0, 2, 1 so that the report goes from whole-sample to half-sample to quarter-sample
// positions.
BENCHMARK(BM_SadAtMv16x16_SSE2)->Arg(0)->Arg(2)->Arg(1);
BENCHMARK(BM_SadAt8PointSquare16x16_SSE2);
BENCHMARK(BM_SadAt8PointSquare8x8_SSE2);
BENCHMARK(BM_SadAt6PointHexagon16x16_SSE2);
BENCHMARK(BM_SadAt3PointHexagonEdge16x16_SSE2);
BENCHMARK(BM_SadAt4Points16x16_SSE2);
BENCHMARK(BM_SadAt4HalfPelPoints16x16_SSE2)->Arg(0)->Arg(1);
BENCHMARK(BM_Satd8x8);
BENCHMARK(BM_Satd8x8_SSE2);
BENCHMARK(BM_Satd16x16);
BENCHMARK(BM_Satd16x16_SSE2);
BENCHMARK(BM_SatdAtSubPelMv16x16_SSE2)->Arg(0)->Arg(1);
BENCHMARK(BM_SatdOf8x8BlocksAtSubPelMv16x16_SSE2)->Arg(0)->Arg(1);
BENCHMARK(BM_NinePartitionSads);
BENCHMARK(BM_NinePartitionSads_SSE2);
BENCHMARK(BM_SadSubBlocks16x16);
BENCHMARK(BM_SadSubBlocks16x16_SSE2);
