/*
 * Counts monotonic time in nanoseconds, so the frequency is a fixed 1000000000 per second.
 */
#include "platform/perf_counter.h"

#include <time.h>

// Nanoseconds of the monotonic clock.
int64_t PlatformPerfCounter() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PlatformPerfFrequency() { return 1000000000; }
