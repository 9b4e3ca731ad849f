// Small numeric helpers of the rate controls and the searches.
#pragma once

#include <cstdint>

// v taken as a signed 8-bit value, then clipped to the QP range 0..51.
inline int32_t ClipQp(int32_t v) {
  const int8_t q = static_cast<int8_t>(v);
  return q < 0 ? 0 : (q > 51 ? 51 : q);
}

// y0 + (x - x0) (y1 - y0) / (x1 - x0); y0 when x1 equals x0 exactly.
inline double LinearInterp(double x, double x0, double x1, double y0, double y1) {
  if (x1 == x0) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}
