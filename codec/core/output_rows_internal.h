// Shared pieces of the portable and SSE2 output kernels.
#pragma once

#include <cstdint>

// Dither position of the row pair that starts at `firstRow`, after a pair
// whose source words summed to `sum` (0 for the first pair).
inline uint32_t DitherPairPosition(const uint16_t *seeds, int firstRow, uint32_t sum) {
  return (seeds[(firstRow / 2) & 31] + sum) & 4095u;
}

// One row pair in the portable form: pixels [0, width) of luma rows y0, y1
// and chroma row uv into d0 and d1 (d1 null: the lower row is not written).
// With a pattern, dithers from position `position` and returns the sum of
// the pair's source bytes read as 16-bit little-endian words.
uint32_t OutputRowPair(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv, int width, uint8_t *d0, uint8_t *d1,
                       const uint8_t *lumaTable, const uint8_t *pattern, uint32_t position);
