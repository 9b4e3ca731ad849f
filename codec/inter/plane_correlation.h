// Shared tail of the two plane-correlation forms (internal).
#pragma once

#include <cstdint>

struct PlaneCorrelationSums {
  int64_t sa, sb, saa, sbb, sab;
};

float PlaneCorrelationFromSums(const PlaneCorrelationSums &s, int32_t width, int32_t height);
