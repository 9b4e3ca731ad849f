// Both forms of the luma sum of squared differences on the same random and
// extreme inputs, including differences that wrap in 16 bits and totals
// that wrap in 32.
#include <gtest/gtest.h>

#include "codec/motion/rd_cost.h"
#include "tests/common/twin.h"

using twin::Pattern;
using twin::Rng;

TEST(SsdLumaForms, BothFormsGiveTheSameSum) {
  twin::ForEachCase(40, [](Rng &rng, Pattern p, int iteration) {
    // Residual range first, then the full 16-bit range.
    const int lo = iteration % 2 ? -32768 : -510, hi = iteration % 2 ? 32767 : 510;
    alignas(16) int16_t storage[2][256 + 8];
    // Either array may start off a 16-byte boundary.
    int16_t *a = storage[0] + rng.Range(0, 1) * 4, *b = storage[1] + rng.Range(0, 1) * 4;
    twin::Fill(rng, p, a, 256, lo, hi);
    twin::Fill(rng, rng.Bit() ? p : Pattern::kRandom, b, 256, lo, hi);
    ASSERT_EQ(SsdLuma_SSE2(a, b), SsdLuma(a, b));
  });
  // Every difference at -32768: each square is 2^30 and the total wraps to 0.
  int16_t x[256], y[256];
  for (int i = 0; i < 256; ++i) x[i] = 32767, y[i] = -1;
  EXPECT_EQ(SsdLuma(x, y), 0u);
  EXPECT_EQ(SsdLuma_SSE2(x, y), 0u);
  y[5] = 32767;  // one difference of 0 leaves 255 * 2^30 modulo 2^32
  EXPECT_EQ(SsdLuma_SSE2(x, y), static_cast<uint32_t>(255ull << 30));
  EXPECT_EQ(SsdLuma(x, y), SsdLuma_SSE2(x, y));
}
