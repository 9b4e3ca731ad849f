// ClipQp over every byte value and the interpolation helper.
#include <gtest/gtest.h>

#include "codec/core/numeric_helpers.h"

TEST(NumericHelpers, ClipQpEveryByte) {
  for (int v = -128; v <= 127; ++v) EXPECT_EQ(ClipQp(v), v < 0 ? 0 : (v > 51 ? 51 : v)) << v;
  EXPECT_EQ(ClipQp(256 + 30), 30);  // taken as a signed byte
  EXPECT_EQ(ClipQp(200), 0);        // -56
}

TEST(NumericHelpers, LinearInterp) {
  EXPECT_DOUBLE_EQ(LinearInterp(0.0, -2.0, 2.0, 30.0, 34.0), 32.0);
  EXPECT_DOUBLE_EQ(LinearInterp(4.0, -2.0, 2.0, 30.0, 34.0), 36.0);  // extrapolates
  EXPECT_DOUBLE_EQ(LinearInterp(9.0, 1.5, 1.5, 7.0, 99.0), 7.0);
}
