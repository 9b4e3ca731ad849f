// The 8-wide luma kernels and the wide chroma kernels of the SSE2 inter
// macroblock routine against the 4 x 4 luma kernels and a scalar bilinear
// model, on random and extreme reference samples.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/inter_mb_sse2.h"
#include "tests/common/twin.h"

namespace {

using twin::Rng;

// A reference window of 40 x 40 samples with the block's origin at (8, 8);
// every kernel read stays inside it.
constexpr int kStride = 48, kRows = 40, kOrigin = 8 * kStride + 8;

struct Reference {
  alignas(16) uint8_t samples[kRows * kStride + 16];
  const uint8_t *At(int dx, int dy) const { return samples + kOrigin + dy * kStride + dx; }
};

// An 8-wide kernel call by phase and rows, as the routine makes them.
void Luma8(int phase, uint16_t *dst, const uint8_t *src, int rows) {
  PredLumaQpel8xN_SSE2(phase, dst, 16, src, kStride, rows);
}

// Every 8-wide kernel gives, row for row, what the 4 x 4 kernel of its phase
// gives on each 4 x 4 piece of the block: the kernels that slide their
// filter windows down the block keep every row's taps in step.
TEST(InterKernelsSse2, EightWideLumaEqualsItsFourByFourPieces) {
  twin::ForEachCase(20, [](Rng &rng, twin::Pattern pattern, int) {
    Reference ref;
    twin::Fill(rng, pattern, ref.samples, sizeof ref.samples);
    for (int phase = 0; phase < 16; phase++) {
      const int dx = phase >> 2, dy = phase & 3;
      for (int rows : {4, 8, 16}) {
        // Phases without an 8 x 4 kernel: the routine halves those blocks.
        if (rows == 4 && dx != 0 && !(dx == 2 && dy == 2)) continue;
        alignas(16) uint16_t wide[16 * 8], pieces[16 * 8];
        Luma8(phase, wide, ref.At(0, 0), rows);
        for (int j = 0; j < rows; j += 4)
          for (int i = 0; i < 8; i += 4) kPredLuma4x4_SSE2[phase](pieces + 8 * j + i, 16, ref.At(i, j), kStride);
        ASSERT_TRUE(twin::SameBytes(wide, pieces, sizeof(uint16_t) * 8 * rows))
            << "phase " << phase << " rows " << rows << " pattern " << twin::PatternName(pattern);
      }
    }
  });
}

// The six-tap interpolation at quarter position (dx, dy) of the sample at
// (x, y) of the window, straight from the definitions.
int SixTapModel(const Reference &ref, int x, int y, int dx, int dy) {
  auto L = [&](int u, int v) { return static_cast<int>(*ref.At(u, v)); };
  auto tap = [](int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; };
  auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  auto b1 = [&](int u, int v) { return tap(L(u - 2, v), L(u - 1, v), L(u, v), L(u + 1, v), L(u + 2, v), L(u + 3, v)); };
  auto h = [&](int u, int v) {
    return clip((tap(L(u, v - 2), L(u, v - 1), L(u, v), L(u, v + 1), L(u, v + 2), L(u, v + 3)) + 16) >> 5);
  };
  auto b = [&](int u, int v) { return clip((b1(u, v) + 16) >> 5); };
  const int j =
      clip((tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3)) + 512) >> 10);
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  switch (4 * dx + dy) {
    case 0: return L(x, y);
    case 1: return avg(L(x, y), h(x, y));
    case 2: return h(x, y);
    case 3: return avg(L(x, y + 1), h(x, y));
    case 4: return avg(L(x, y), b(x, y));
    case 5: return avg(b(x, y), h(x, y));
    case 6: return avg(h(x, y), j);
    case 7: return avg(h(x, y), b(x, y + 1));
    case 8: return b(x, y);
    case 9: return avg(b(x, y), j);
    case 10: return j;
    case 11: return avg(j, b(x, y + 1));
    case 12: return avg(b(x, y), L(x + 1, y));
    case 13: return avg(b(x, y), h(x + 1, y));
    case 14: return avg(j, h(x + 1, y));
    default: return avg(h(x + 1, y), b(x, y + 1));
  }
}

// Rows whose first-pass sums reach their extremes: 255 0 255 255 0 255
// gives the largest b1 (10710) at its third column, 0 255 0 0 255 0 the
// smallest (-2550). Every assignment of the two kinds to six rows, repeated
// down the window, drives the centre sum to both ends of its range, where
// its 16-bit evaluation saturates; rows of random samples mixed in cover
// what lies between.
TEST(InterKernelsSse2, LumaKernelsEqualTheSixTapFilterAtExtremeSums) {
  static const uint8_t kHigh[6] = {255, 0, 255, 255, 0, 255}, kLow[6] = {0, 255, 0, 0, 255, 0};
  Rng rng(29);
  for (int mask = 0; mask < 64; mask++)
    for (int phase = 0; phase < 6; phase++)
      for (bool mixed : {false, true}) {
        Reference ref;
        for (int row = 0; row < kRows; row++) {
          uint8_t *out = ref.samples + row * kStride;
          if (mixed && rng.Range(0, 3) == 0) {
            for (int c = 0; c < kStride; c++) out[c] = static_cast<uint8_t>(rng.Next());
            continue;
          }
          const uint8_t *kind = (mask >> (row % 6)) & 1 ? kLow : kHigh;
          for (int c = 0; c < kStride; c++) out[c] = kind[(c + phase) % 6];
        }
        for (int qpel = 0; qpel < 16; qpel++) {
          const int dx = qpel >> 2, dy = qpel & 3;
          alignas(16) uint16_t wide[16 * 8], small[4 * 4];
          Luma8(qpel, wide, ref.At(0, 0), 16);
          kPredLuma4x4_SSE2[qpel](small, 8, ref.At(0, 0), kStride);
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8; x++) {
              const int want = SixTapModel(ref, x, y, dx, dy);
              ASSERT_EQ(wide[8 * y + x], want) << "8x16 phase " << qpel << " at " << x << "," << y << " mask " << mask;
              if (x < 4 && y < 4) {
                ASSERT_EQ(small[4 * y + x], want) << "4x4 phase " << qpel << " at " << x << "," << y << " mask " << mask;
              }
            }
        }
      }
}

int Bilinear(const Reference &ref, int byteCol, int row, int dx, int dy) {
  const uint8_t *p = ref.At(byteCol, row);
  return ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[2] + (8 - dx) * dy * p[kStride] + dx * dy * p[kStride + 2] +
          32) >>
         6;
}

// The 4-wide and 8-wide chroma kernels at every fraction equal the bilinear
// formula; extreme samples show any 16-bit overflow of the two-pass sum.
TEST(InterKernelsSse2, ChromaKernelsEqualTheBilinearFormula) {
  twin::ForEachCase(10, [](Rng &rng, twin::Pattern pattern, int) {
    Reference ref;
    twin::Fill(rng, pattern, ref.samples, sizeof ref.samples);
    for (int dx = 0; dx < 8; dx++)
      for (int dy = 0; dy < 8; dy++) {
        alignas(16) PredChromaWeights weights;
        PredChromaWeights_Set(&weights, dx, dy);
        for (int rows : {2, 4, 8}) {
          alignas(16) uint16_t narrow[8 * 8], wide[16 * 8];
          PredChroma_4xN_SSE2(narrow, 16, ref.At(0, 0), kStride, rows, &weights);
          PredChroma_8xN_SSE2(wide, 32, ref.At(0, 0), kStride, rows, &weights);
          for (int r = 0; r < rows; r++)
            for (int b = 0; b < 16; b++) {
              const int want = Bilinear(ref, b, r, dx, dy);
              if (b < 8) {
                ASSERT_EQ(narrow[8 * r + b], want) << "4xN dx " << dx << " dy " << dy << " at " << b << "," << r;
              }
              ASSERT_EQ(wide[16 * r + b], want) << "8xN dx " << dx << " dy " << dy << " at " << b << "," << r;
            }
        }
      }
  });
}

}  // namespace
