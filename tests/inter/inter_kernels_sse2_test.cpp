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
  const int32_t pitch = 16;
  switch (phase) {
    case 0: PredLumaQpel00_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 1: PredLumaQpel01_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 2: PredLumaQpel02_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 3: PredLumaQpel03_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 4: PredLumaQpel10_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 5: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, kStride, rows, 2, 2); break;
    case 6: (rows == 16 ? PredLumaQpel12_8x16_SSE2 : PredLumaQpel12_8x8_SSE2)(dst, pitch, src, kStride); break;
    case 7: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, kStride, rows, 3, 2); break;
    case 8: PredLumaQpel20_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 9: (rows == 16 ? PredLumaQpel21_8x16_SSE2 : PredLumaQpel21_8x8_SSE2)(dst, pitch, src, kStride); break;
    case 10:
      (rows == 16 ? PredLumaQpel22_8x16_SSE2 : rows == 8 ? PredLumaQpel22_8x8_SSE2 : PredLumaQpel22_8x4_SSE2)(
          dst, pitch, src, kStride);
      break;
    case 11: (rows == 16 ? PredLumaQpel23_8x16_SSE2 : PredLumaQpel23_8x8_SSE2)(dst, pitch, src, kStride); break;
    case 12: PredLumaQpel30_8xN_SSE2(dst, pitch, src, kStride, rows); break;
    case 13: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, kStride, rows, 2, 3); break;
    case 14: (rows == 16 ? PredLumaQpel32_8x16_SSE2 : PredLumaQpel32_8x8_SSE2)(dst, pitch, src, kStride); break;
    default: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, kStride, rows, 3, 3); break;
  }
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
