/*
 * Sets a picture's complexity statistics and restriction options to their starting values.
 */
#include "codec/core/decode_complexity.h"

#include <cstring>

void DecodeComplexityInfo::Reset() {
  std::memset(this, 0, sizeof(*this));
  // The inverted extremes let the first vector compared replace both limits.
  inter.minMv[0] = inter.minMv[1] = 32767;
  inter.maxMv[0] = inter.maxMv[1] = -32768;
}

void DecodeComplexityOptions::Reset() {
  enable = 0;
  restrictionLevel = 0;
  targetComplexity = -1;
  alpha = 0.0;
  preferIntPel = 0;
  weightIntPel = 1.0f;
  preferFastSubPel = 0;
  weightSubPelMediumHard = 1.0f;
  forceNo8x8 = 0;
  forceIntPel = 0;
  force16x16 = 0;
  forceNoMediumAndHardSubPel = 0;
}
