// Stand-in for the high-resolution performance counter: a monotonic count and
// the number of counts per second.
#pragma once

#include <cstdint>

int64_t PlatformPerfCounter();
int64_t PlatformPerfFrequency();
