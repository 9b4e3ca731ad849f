// Shared tail of the two plane-correlation forms (internal).
#pragma once

#include <cstdint>

struct PlaneCorrelationSums {
  int64_t sa, sb, saa, sbb, sab;
};

// Adds samples from .. to - 1 of one row of each plane.
inline void AddCorrelationSamples(PlaneCorrelationSums &s, const uint8_t *a, const uint8_t *b, int32_t from,
                                  int32_t to) {
  for (int32_t x = from; x < to; x++) {
    s.sa += a[x];
    s.sb += b[x];
    s.saa += a[x] * a[x];
    s.sbb += b[x] * b[x];
    s.sab += a[x] * b[x];
  }
}

float PlaneCorrelationFromSums(const PlaneCorrelationSums &s, int32_t width, int32_t height);
