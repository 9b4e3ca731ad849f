// Addressing of the tiled reference planes (internal to inter prediction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/inter/frame_pixels.h"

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

// The 21-sample window w[-2 .. 18] of one row (stored from w[0]): two
// samples from the left part, 16 from the middle, 3 from the right.
inline void FillTileWindow(uint8_t *w, const uint8_t *row, const TileColumnSource &left,
                           const TileColumnSource &middle, const TileColumnSource &right) {
  auto fill = [row](uint8_t *out, const TileColumnSource &part, int first, int n) {
    if (part.index[1] == 1) {
      for (int k = 0; k < n; k++) out[k] = row[part.offset + first + k];
      return;
    }
    const uint8_t v = part.index[1] == 0 ? row[part.offset] : row[part.offset + 15];
    for (int k = 0; k < n; k++) out[k] = v;
  };
  fill(w, left, 14, 2);
  fill(w + 2, middle, 0, 16);
  fill(w + 18, right, 0, 3);
}

// Kernels of the row builder: planes 0 and 1 of a tile column; plane 2 and
// its vertical sums; plane 3 from the sums of three tile columns. The SSE2
// forms give the same bytes.
void FilterTileColumnHorizontal_SSE2(uint8_t *column, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                                     const TileColumnSource &left, const TileColumnSource &middle,
                                     const TileColumnSource &right);
void FilterTileColumnVertical_SSE2(uint8_t *column, TileIntermediateBlock block, const uint8_t *source,
                                   const int32_t *rowTable, int fieldRows);
void FilterTileColumnCentre_SSE2(uint8_t *column, const TileIntermediateBlock previous,
                                 const TileIntermediateBlock current, const TileIntermediateBlock next);

// Sample (x, y) of plane p in the tiles of a record; x in -32 .. W + 31 and
// y in -32 .. H + 31 of the picture or field the record stands for.
inline const uint8_t *TiledSampleAddress(const HalfPelPlanes *r, int plane, int x, int y) {
  return r->tileBuffer + static_cast<ptrdiff_t>((y >> 4) + 2) * r->tileRowStride +
         static_cast<ptrdiff_t>((4 * (x >> 4) + plane + 8) << 8) + (y & 15) * 16 + (x & 15);
}
