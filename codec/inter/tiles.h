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

// The column's own samples, and its sample 15 repeated.
inline constexpr TileColumnSource kTileColumnSourceIdentity = {
    0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
inline constexpr TileColumnSource kTileColumnSourceLast = {
    0, {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15}};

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

// The steps of BuildTileRow. Tile columns are numbered from -2 (the row's
// first) to mbw + 1; `source` is the luma address of sample 0 of the column
// being filtered horizontally, rowTable and fieldRows as for BuildTileRow.
// The intermediate blocks hold the vertical sums h1 of tile columns.
//
// Left edge: tile columns -2 and -1 and the plane 2 tile of column 0 with
// the sums of columns -2, -1 and 0.
void BuildTileRowLeftEdge(uint8_t *tileRow, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                          TileIntermediateBlock left2, TileIntermediateBlock left1, TileIntermediateBlock column0);
// Picture column `column` (0 .. mbw - 2): its planes 0, 1 and 3, the plane 2
// tile of the column to its right and that column's sums (next).
void BuildTileRowColumn(uint8_t *tileRow, int column, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                        const TileIntermediateBlock previous, const TileIntermediateBlock current,
                        TileIntermediateBlock next);
// A column at the right edge (the last picture column, or the first border
// column with `source` still at the last picture column): planes 0 and 1
// from the window the three descriptors give, the plane 2 tile and sums of
// the column to its right as copies of its own sample column 15, and plane
// 3 from the sums of it and its neighbours.
void BuildTileRowEdgeColumn(uint8_t *tileRow, int column, const uint8_t *source, const int32_t *rowTable,
                            int fieldRows, const TileColumnSource &left, const TileColumnSource &middle,
                            const TileColumnSource &right, const TileIntermediateBlock previous,
                            const TileIntermediateBlock current, TileIntermediateBlock next);
// Planes 0, 1 and 3 of tile column mbw + 1: sample column 15 of column mbw
// repeated. Its plane 2 is left as it is.
void BuildTileRowRightEdge(uint8_t *tileRow, uint32_t mbw);

// Sample (x, y) of plane p in the tiles of a record; x in -32 .. W + 31 and
// y in -32 .. H + 31 of the picture or field the record stands for.
inline const uint8_t *TiledSampleAddress(const HalfPelPlanes *r, int plane, int x, int y) {
  return r->tileBuffer + static_cast<ptrdiff_t>((y >> 4) + 2) * r->tileRowStride +
         static_cast<ptrdiff_t>((4 * (x >> 4) + plane + 8) << 8) + (y & 15) * 16 + (x & 15);
}
