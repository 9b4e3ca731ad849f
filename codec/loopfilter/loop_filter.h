// Per-picture deblocking state shared by decoder and encoder.
#pragma once

#include <cstdint>

struct LoopFilterInfo {
  int32_t numberOfMbCols;
  int32_t numberOfMbRows;
  int32_t numberOfMbs;
  uint32_t *mbCodedCoefMask;  // one 32-bit word per macroblock
};

// Zero-fills the per-macroblock 32-bit word array.
void LoopFilter_ResetMbArray(LoopFilterInfo *loopFilterInfo);
