// Addressing of the tiled reference planes (internal to inter prediction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/inter/frame_pixels.h"

// Sample (x, y) of plane p in the tiles of a record; x in -32 .. W + 31 and
// y in -32 .. H + 31 of the picture or field the record stands for.
inline const uint8_t *TiledSampleAddress(const HalfPelPlanes *r, int plane, int x, int y) {
  return r->tileBuffer + static_cast<ptrdiff_t>((y >> 4) + 2) * r->tileRowStride +
         static_cast<ptrdiff_t>((4 * (x >> 4) + plane + 8) << 8) + (y & 15) * 16 + (x & 15);
}
