#include "host/diagnostics.h"

#include <cstdarg>
#include <cstdlib>
#include <new>

#include "platform/perf_counter.h"

static bool S_LogEnabled() {
  static const bool enabled = std::getenv("JVTLIB_LOG") != nullptr;
  return enabled;
}

static void S_Log(const char *format, va_list args) {
  if (S_LogEnabled()) vfprintf(stderr, format, args);
}

void JVTCompLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  S_Log(format, args);
  va_end(args);
}

void JVTCompLogVerbose(FILE *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  S_Log(format, args);
  va_end(args);
}

PerfTimer *PerfTimerCreate() {
  PerfTimer *timer = new (std::nothrow) PerfTimer{};
  if (timer) timer->frequency = PlatformPerfFrequency();
  return timer;
}

void PerfTimerStart(PerfTimer *timer) {
  if (timer) timer->start = PlatformPerfCounter();
}

void PerfTimerStop(PerfTimer *timer) {
  if (timer) timer->stop = PlatformPerfCounter();
}

float PerfTimerElapsedMicroseconds(const PerfTimer *timer) {
  if (!timer || timer->frequency <= 0) return 0.0f;
  const float seconds = static_cast<float>(static_cast<double>(timer->stop - timer->start) / timer->frequency);
  return static_cast<float>(seconds * 1000000.0f);
}

float PerfTimerStopAndElapsed(PerfTimer *timer) {
  PerfTimerStop(timer);
  return PerfTimerElapsedMicroseconds(timer);
}

void PerfTimerDispose(PerfTimer *timer) { delete timer; }
