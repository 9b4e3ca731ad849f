// Whether an intra prediction mode may be used, from the availability of the
// neighbours it predicts from (H.264 mode numbers).
#pragma once

#include <cstdint>

// Intra16x16PredMode: 0 vertical needs the top, 1 horizontal the left, 2 DC
// nothing, 3 plane all three; other modes 0. Returns the deciding flag's
// value (non-zero = usable).
uint32_t IsIntra16x16ModeAvailable(uint32_t mode, uint32_t topAvailable, uint32_t leftAvailable,
                                   uint32_t topLeftAvailable);
// Intra4x4PredMode with the neighbour bytes {left, top, top-right, top-left}
// (top-right not read): 0, 3, 7 need the top; 1, 8 the left; 2 nothing; 4, 5,
// 6 left, top and top-left; 9 and above 0. Inline: the intra 4x4 searches
// ask it for every mode of every block.
inline uint32_t IsIntra4x4ModeAvailable(uint8_t mode, const uint8_t neighbours[4]) {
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
