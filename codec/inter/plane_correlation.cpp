// |correlation coefficient| of two 8-bit planes of one size.
#include <cmath>

#include "codec/inter/inter.h"
#include "codec/inter/plane_correlation.h"

float PlaneCorrelationFromSums(const PlaneCorrelationSums &s, int32_t width, int32_t height) {
  // The order of the double operations is part of the result.
  const double n = static_cast<double>(static_cast<int64_t>(width) * height);
  const double sa = static_cast<double>(s.sa);
  const double sb = static_cast<double>(s.sb);
  const double va = static_cast<double>(s.saa) - sa * sa / n;
  const double vb = static_cast<double>(s.sbb) - sb * sb / n;
  double r;
  if (vb > 0 && va > 0) {
    r = std::fabs(static_cast<double>(s.sab) - sa * sb / n) / std::sqrt(va * vb);
  } else if (vb > 0) {
    r = std::sqrt(sb / (n * vb));
  } else if (va > 0) {
    r = std::sqrt(sa / (n * va));
  } else {
    r = 1.0;  // both flat, or an empty plane (the variances are then NaN)
  }
  return static_cast<float>(r);
}

float ComputePlaneCorrelation(const uint8_t *planeA, const uint8_t *planeB, int32_t width, int32_t height,
                              int32_t pitch) {
  // 64-bit sums: the plain sums of a large plane do not fit 32 bits.
  PlaneCorrelationSums s = {0, 0, 0, 0, 0};
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *a = planeA + static_cast<intptr_t>(y) * pitch;
    const uint8_t *b = planeB + static_cast<intptr_t>(y) * pitch;
    AddCorrelationSamples(s, a, b, 0, width);
  }
  return PlaneCorrelationFromSums(s, width, height);
}
