// The SATD kernels against their portable forms and the worked values.
#include <gtest/gtest.h>

#include "codec/transform/satd.h"
#include "tests/common/twin.h"

namespace {

using twin::Pattern;
using twin::Rng;

TEST(Satd, TwinsAgree) {
  twin::ForEachCase(200, [](Rng &rng, Pattern p, int) {
    uint8_t s[16 * 8], q[16 * 8];
    twin::Fill(rng, p, s, sizeof(s));
    twin::Fill(rng, p, q, sizeof(q));
    ASSERT_EQ(Satd8x8(s, 16, q, 16), Satd8x8_SSE2(s, 16, q, 16));
    alignas(16) int16_t r[32];
    twin::Fill(rng, p, r, 32, -255, 255);
    uint32_t a0, a1, b0, b1;
    ASSERT_EQ(SatdResidual4x4Pair(r, &a0, &a1), SatdResidual4x4Pair_SSE2(r, &b0, &b1));
    ASSERT_EQ(a0, b0);
    ASSERT_EQ(a1, b1);
  });
}

TEST(Satd, WorkedValues) {
  uint8_t s[64], q[64];
  for (int i = 0; i < 64; ++i) s[i] = q[i] = 100;
  EXPECT_EQ(Satd8x8_SSE2(s, 8, q, 8), 0);
  s[0] = 110;  // one residual value 10 in one block: 8 x 10
  EXPECT_EQ(Satd8x8_SSE2(s, 8, q, 8), 80);
  alignas(16) int16_t r[32] = {};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      r[8 * y + x] = 3;                                      // constant 3: 8 x 3
      r[8 * y + 4 + x] = ((x + y) & 1) ? -255 : 255;         // checkerboard: 2040
    }
  uint32_t a, b;
  EXPECT_EQ(SatdResidual4x4Pair_SSE2(r, &a, &b), 24u);
  EXPECT_EQ(a, 24u);
  EXPECT_EQ(b, 2040u);
}

}  // namespace
