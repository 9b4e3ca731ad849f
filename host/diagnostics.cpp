/*
 * Passes printf-style messages to standard error or discards them, and times intervals with the
 * platform's performance counter. Both message functions hand their arguments to S_Log, which asks
 * S_LogEnabled first; that reads one shared atomic state and settles it on first use. A timer is
 * created, started, stopped, read and then disposed of, and its functions accept the null that a
 * failed creation returns.
 */
#include "host/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>

#include "platform/perf_counter.h"

namespace {

constexpr int kLogUnsettled = -1;
// 0 (discard) or 1 (standard error) once settled; the first message settles
// it from the environment unless a test has set it.
std::atomic<int> gLogState{kLogUnsettled};

}  // namespace

static bool S_LogEnabled() {
  int state = gLogState.load(std::memory_order_relaxed);
  if (state == kLogUnsettled) {
    const int fromEnvironment = std::getenv("JVTLIB_LOG") != nullptr ? 1 : 0;
    // Stores only while the state is still unsettled, so a value set by a test since the load is
    // kept; the reload then picks up whichever value won.
    gLogState.compare_exchange_strong(state, fromEnvironment, std::memory_order_relaxed);
    state = gLogState.load(std::memory_order_relaxed);
  }
  return state == 1;
}

void JVTCompLog_SetEnabledForTest(bool enabled) { gLogState.store(enabled ? 1 : 0, std::memory_order_relaxed); }

void JVTCompLog_ResetForTest() { gLogState.store(kLogUnsettled, std::memory_order_relaxed); }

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
  // A zero frequency would otherwise be divided by.
  if (!timer || timer->frequency <= 0) return 0.0f;
  // With a frequency of 10,000,000 and counts 25,000 apart this gives 0.0025 seconds, returned as
  // about 2500 microseconds.
  const float seconds = static_cast<float>(static_cast<double>(timer->stop - timer->start) / timer->frequency);
  return static_cast<float>(seconds * 1000000.0f);
}

float PerfTimerStopAndElapsed(PerfTimer *timer) {
  PerfTimerStop(timer);
  return PerfTimerElapsedMicroseconds(timer);
}

void PerfTimerDispose(PerfTimer *timer) { delete timer; }
