/*
 * Conversions involving a double pass addresses, since a by-value host word must be an integer or
 * address.
 */
#include "host/processor_fixed_routines.h"

#include "host/stub_kinds.h"

uint32_t HostQueryProcessorKind() { return static_cast<uint32_t>(HostCallRoutine(kHostSelector_QueryProcessorKind)); }

int32_t HostFixedRatio(int32_t a, int32_t b) {
  return static_cast<int32_t>(HostCallRoutine(kHostSelector_FixedRatio, a, b));
}

double HostFixedToDouble(int32_t value) { return HostCallResultWrapper<double>(kHostSelector_FixedToDouble, value); }

// The unsigned slot's bits are reread as signed: 0xFFFF0000 becomes -65536, which is -1.0.
int32_t HostDoubleToFixed(double value) {
  return static_cast<int32_t>(HostCallResultWrapper<uint32_t>(kHostSelector_DoubleToFixed, value));
}
