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

uint32_t IsIntra4x4ModeAvailable(uint8_t mode, const uint8_t neighbours[4]) {
  const uint8_t left = neighbours[0], top = neighbours[1], topLeft = neighbours[3];
  switch (mode) {
    case 0:
    case 3:
    case 7: return top;
    case 1:
    case 8: return left;
    case 2: return 1;
    case 4:
    case 5:
    case 6: return left && top && topLeft ? 1 : 0;
    default: return 0;
  }
}
