/*
 * Checks the exact results of rounding a double to the nearest 1/1024 with a tiny push away from
 * zero; zero, very large values, infinity and NaN come back unchanged.
 */
#include "codec/core/round_to_1024ths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RoundTo1024ths, RoundsBeyondTheStepAwayFromZero) {
  // This is 1/512 of a step, so 0.3 becomes 307 + 1/512 steps, and truncating that gives 307
  // rather than 306.
  const double e = std::ldexp(1.0, -19);
  struct Case {
    double in, out;
  } cases[] = {
      {1.0, 1.0 + e},
      {-1.0, -1.0 - e},
      {0.0, 0.0},
      {1.0 / 2048, 1.0 / 1024 + e},       // a half step rounds up
      {-1.0 / 2048, -1.0 / 1024 - e},
      {0.3, 307.0 / 1024 + e},            // 307.2 steps
      {9e15, 9e15},
      {-9e15, -9e15},
      {1e300, 1e300},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, RoundTo1024ths(c.in)) << c.in;
  EXPECT_TRUE(std::isnan(RoundTo1024ths(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(std::numeric_limits<double>::infinity(), RoundTo1024ths(std::numeric_limits<double>::infinity()));
  // Rounding again changes nothing, and truncating a rounded value is stable.
  for (double x : {0.1, 2.7, 33.3, -4.4, 12345.678}) {
    const double r = RoundTo1024ths(x);
    EXPECT_EQ(r, RoundTo1024ths(r)) << x;
    EXPECT_EQ(std::trunc(r * 1024), std::round(x * 1024)) << x;
  }
}

}  // namespace
