// Addressing of the tiled reference planes (internal to inter prediction).
#pragma once

#include <cstdint>

#include "codec/inter/frame_pixels.h"

// Sample (x, y) of plane p in the tiles of a record; x in -32 .. W + 31 and
// y in -32 .. H + 31 of the picture or field the record stands for.
const uint8_t *TiledSampleAddress(const HalfPelPlanes *r, int plane, int x, int y);
