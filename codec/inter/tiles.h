// Addressing of the tiled reference planes (internal to inter prediction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/frame_pixels.h"

// Bytes a fetch stores per row for a rectangle's first and last column:
// 16 when they are more than 7 apart, 8 when exactly 7, else 4.
inline int StoredBlockWidth(int32_t first, int32_t last) {
  const int e = last - first;
  return e > 7 ? 16 : (e == 7 ? 8 : 4);
}

// Intermediate vertical sums h1 of one tile column, row-major.
typedef int16_t TileIntermediateBlock[16][16];

// One part of the horizontal kernel's window. Only index[1] is examined:
// 1 takes the samples as they stand, 0 repeats the sample at the offset,
// any other value repeats the sample at offset + 15.
struct TileColumnSource {
  int32_t offset;
  uint8_t index[16];
};

inline int32_t TileRowOffset(const int32_t *rowTable, int r, int fieldRows) {
  return fieldRows ? 2 * rowTable[r] : rowTable[r];
}

// Builds all mbw + 4 tile columns of one tile row, four planes. rowTable
// points at entry 2 (relative row 0) of a row-offset table, source at
// sample 0 of the band's row 0; fieldRows doubles the row offsets. Only
// samples 0 .. 16 * mbw - 1 of the rows are read. The SSE2 form gives the
// same bytes for every mbw >= 1.
void BuildTileRow(const int32_t *rowTable, uint8_t *tileRow, const uint8_t *source, uint32_t mbw, int fieldRows);
void BuildTileRow_SSE2(const int32_t *rowTable, uint8_t *tileRow, const uint8_t *source, uint32_t mbw, int fieldRows);

// Sample (x, y) of plane p in the tiles of a record; x in -32 .. W + 31 and
// y in -32 .. H + 31 of the picture or field the record stands for.
inline const uint8_t *TiledSampleAddress(const HalfPelPlanes *r, int plane, int x, int y) {
  return r->tileBuffer + static_cast<ptrdiff_t>((y >> 4) + 2) * r->tileRowStride +
         static_cast<ptrdiff_t>((4 * (x >> 4) + plane + 8) << 8) + (y & 15) * 16 + (x & 15);
}
