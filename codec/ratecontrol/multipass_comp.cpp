/*
 * Reports whether the initial pass is over, and maps a value onto a line between two clamped ends,
 * with products taken in 64 bits.
 */
#include "codec/ratecontrol/multipass_comp.h"

int32_t MultiPassComp::IsNotInitialPass(const MultiPassComp *mpc) {
  if (!mpc) return -1;
  return mpc->passType == kJVTLibPassType_MultiPass_InitialPass ? 0 : 1;
}

int32_t InterpolateClamped(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (x >= x1) return y0;
  if (x <= x0) return y1;
  const int64_t span = int64_t(x1) - x0;
  return int32_t(y0 + ((int64_t(x1) - x) * (int64_t(y1) - y0) + span / 2) / span);
}
