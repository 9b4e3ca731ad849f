// Message sinks of the component layer and its high-resolution timer record.
// Messages begin with the issuing routine's name in braces; the sinks discard
// them unless the environment variable JVTLIB_LOG is set, in which case they
// go to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

void JVTCompLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// For a message aimed at a stream; it goes where JVTCompLog's go.
void JVTCompLogVerbose(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Test hooks: the sinks write (true) or discard (false) from now on,
// whatever the environment says; or back to the state of process start,
// settled from the environment by the next message.
void JVTCompLog_SetEnabledForTest(bool enabled);
void JVTCompLog_ResetForTest();

// Counts of the performance counter.
struct PerfTimer {
  int64_t frequency;
  int64_t start;
  int64_t stop;
};

// Null when the record cannot be allocated.
PerfTimer *PerfTimerCreate();
void PerfTimerStart(PerfTimer *timer);
void PerfTimerStop(PerfTimer *timer);
// (stop - start) / frequency x 1,000,000, each step rounded to float.
float PerfTimerElapsedMicroseconds(const PerfTimer *timer);
float PerfTimerStopAndElapsed(PerfTimer *timer);
void PerfTimerDispose(PerfTimer *timer);
