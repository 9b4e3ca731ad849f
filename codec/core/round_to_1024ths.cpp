/*
 * Rounds a double by scaling it by 1024, adding a half away from zero and truncating through a
 * 64-bit integer.
 */
#include "codec/core/round_to_1024ths.h"

#include <cstdint>

double RoundTo1024ths(double value) {
  const double offset = 1.0 / 512.0;  // 2^-9 of a 1/1024 step: 2^-19
  // The bound keeps the cast in range: 1024 x 9e15 is about 9.216e18, just below 2^63.
  if (value > 0.0 && value < 9e15) return (static_cast<double>(static_cast<int64_t>(1024.0 * value + 0.5)) + offset) / 1024.0;
  if (value < 0.0 && value > -9e15) return (static_cast<double>(static_cast<int64_t>(1024.0 * value - 0.5)) - offset) / 1024.0;
  return value;
}
