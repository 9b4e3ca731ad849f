#include "codec/core/round_to_1024ths.h"

#include <cmath>

double RoundTo1024ths(double value) {
  if (!(value >= -9e15 && value <= 9e15)) return value;
  return std::round(value * 1024.0) / 1024.0;
}
