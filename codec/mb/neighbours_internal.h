// Pieces of the coded-coefficient mask shared by its portable and SSE2 forms.
#pragma once

#include <cstdint>

// The mask of a set of coded luma blocks (bit b: scan block b has
// coefficients). An 8x8 quarter q holds scan blocks 4q..4q+3 as
// (col, row) = (0,0), (1,0), (0,1), (1,1); a block sets bit 3 - row of its
// column nibble and bit 3 - column of its row nibble. Byte 0: columns 0
// (high nibble) and 1, byte 1: columns 2 and 3, bytes 2 and 3 the rows.
constexpr uint32_t MaskOfScanBits(uint32_t scanBits) {
  uint32_t columns[4] = {0, 0, 0, 0};
  uint32_t rows[4] = {0, 0, 0, 0};
  for (uint32_t b = 0; b < 16; ++b) {
    if (!((scanBits >> b) & 1)) continue;
    const uint32_t q = b / 4;
    const uint32_t c = (q & 1) * 2 + (b & 1), r = (q >> 1) * 2 + ((b >> 1) & 1);
    columns[c] |= 8u >> r;
    rows[r] |= 8u >> c;
  }
  return ((columns[0] << 4) | columns[1]) | (((columns[2] << 4) | columns[3]) << 8) |
         (((rows[0] << 4) | rows[1]) << 16) | (((rows[2] << 4) | rows[3]) << 24);
}
