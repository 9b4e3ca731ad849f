// Helpers shared by the two files of the motion-search object.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct Frame;

// MvCostBits of v against the predictor with reference index 0.
uint32_t MotionSearchMvCost(uint32_t lambda16, PackedMv v, PackedMv predictor);
// Reference 0 of a list, or null.
Frame *MotionSearchReference(const MacroBlockCtx *mb, uint32_t list);

// The block of a result slot inside the macroblock.
struct MotionSearchBlock {
  int32_t x, y;
  uint16_t size;  // (height << 8) | width
};
inline MotionSearchBlock MotionSearchBlockOfSlot(int s) {
  if (s == 0) return {0, 0, 0x1010};
  if (s < 6) return {0, 8 * (s - 4), 0x0810};
  if (s < 8) return {8 * (s - 6), 0, 0x1008};
  return {8 * ((s - 8) & 1), 8 * ((s - 8) >> 1), 0x0808};
}
