/*
 * Checks the timer arithmetic on hand-set counter values, then on a live timer taken through
 * create, start, stop and dispose.
 */
#include "host/diagnostics.h"

#include <gtest/gtest.h>

namespace {

TEST(PerfTimer, ElapsedMicrosecondsRoundsEachStepToFloat) {
  struct Case {
    int64_t frequency, start, stop;
    float micros;
  };
  // The third row narrows 1/3 to float before scaling and narrows the product again; the exact
  // comparison expects both roundings.
  const Case cases[] = {
      {1000000000, 0, 1500, 1.5f},
      {1000000000, 500, 500, 0.0f},
      {3, 0, 1, static_cast<float>(static_cast<float>(1.0 / 3) * 1000000.0f)},
      {0, 0, 10, 0.0f},  // no frequency: nothing to divide by
  };
  for (const Case &c : cases) {
    PerfTimer timer{c.frequency, c.start, c.stop};
    EXPECT_EQ(PerfTimerElapsedMicroseconds(&timer), c.micros) << c.frequency << " " << c.stop;
  }
}

TEST(PerfTimer, MeasuresForwardOnTheCounter) {
  PerfTimer *timer = PerfTimerCreate();
  ASSERT_NE(timer, nullptr);
  EXPECT_GT(timer->frequency, 0);
  PerfTimerStart(timer);
  EXPECT_GE(PerfTimerStopAndElapsed(timer), 0.0f);
  EXPECT_GE(timer->stop, timer->start);
  PerfTimerDispose(timer);
}

}  // namespace
