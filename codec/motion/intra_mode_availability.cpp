/*
 * Answers from neighbour flags alone whether a 16x16 intra mode can be predicted; unknown modes
 * are refused with 0.
 */
#include "codec/motion/intra_mode_availability.h"

uint32_t IsIntra16x16ModeAvailable(uint32_t mode, uint32_t topAvailable, uint32_t leftAvailable,
                                   uint32_t topLeftAvailable) {
  switch (mode) {
    case 0: return topAvailable;
    case 1: return leftAvailable;
    case 2: return 1;
    case 3: return topAvailable && leftAvailable && topLeftAvailable ? 1 : 0;
    default: return 0;
  }
}
