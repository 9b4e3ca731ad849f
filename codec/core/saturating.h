// Conversions of option values and rates that cannot overflow: a value out
// of the target's range is pinned to its ends instead.
#pragma once

#include <cfloat>
#include <cstdint>

// trunc(v) into 64 bits; NaN gives 0. Narrowing the result then keeps its
// low-order bits of a well-defined value.
inline int64_t TruncToInt64Saturated(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.0e18) return INT64_MAX;
  if (v <= -9.0e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

inline float ToFloatSaturated(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}
