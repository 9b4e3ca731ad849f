#include "codec/core/round_to_1024ths.h"

double RoundTo1024ths(double value) {
  const double offset = 1.0 / 512.0;  // 2^-9 of a 1/1024 step: 2^-19
  if (value > 0.0 && value < 9e15) return (static_cast<double>(static_cast<int64_t>(1024.0 * value + 0.5)) + offset) / 1024.0;
  if (value < 0.0 && value > -9e15) return (static_cast<double>(static_cast<int64_t>(1024.0 * value - 0.5)) - offset) / 1024.0;
  return value;
}

int32_t ClipQp(int32_t v) {
  const int8_t s = static_cast<int8_t>(static_cast<uint8_t>(v));
  return s < 0 ? 0 : (s > 51 ? 51 : s);
}

double LinearInterp(double x, double x0, double x1, double y0, double y1) {
  if (x1 == x0) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}
