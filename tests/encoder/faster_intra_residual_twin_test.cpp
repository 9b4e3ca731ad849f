// Both forms of the intra 8x8 block residual (source rows of 16, prediction
// rows of 8) on random and extreme samples, including differences of +-255
// and buffers off a 16-byte boundary.
#include <gtest/gtest.h>

#include "codec/encoder/faster_decision_internal.h"
#include "tests/common/twin.h"

using twin::Pattern;
using twin::Rng;

TEST(ResidualOfBlock8x8Forms, BothFormsGiveTheSameResidual) {
  twin::ForEachCase(40, [](Rng &rng, Pattern p, int) {
    alignas(16) uint8_t srcStorage[128 + 16], predStorage[64 + 16];
    uint8_t *src = srcStorage + rng.Range(0, 15), *pred = predStorage + rng.Range(0, 15);
    twin::Fill(rng, p, src, 128);
    // The prediction sometimes the opposite extreme of the source.
    if (rng.Bit()) {
      for (int i = 0; i < 64; ++i) pred[i] = uint8_t(255 - src[16 * (i / 8) + i % 8]);
    } else {
      twin::Fill(rng, rng.Bit() ? p : Pattern::kRandom, pred, 64);
    }
    alignas(16) int16_t a[64], b[64];
    ResidualOfBlock8x8(src, pred, a);
    ResidualOfBlock8x8_SSE2(src, pred, b);
    ASSERT_TRUE(twin::SameValues(a, b, 64));
  });
  // Columns 8..15 of the source rows are not part of the block.
  alignas(16) uint8_t src[128], pred[64];
  for (int i = 0; i < 128; ++i) src[i] = (i % 16) < 8 ? 0 : 255;
  for (int i = 0; i < 64; ++i) pred[i] = 255;
  alignas(16) int16_t out[64];
  ResidualOfBlock8x8_SSE2(src, pred, out);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], -255) << i;
}
