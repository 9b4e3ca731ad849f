// Tiled reference planes: the full-sample plane and the b, h and j planes of
// a picture (or field) in 16x16 tiles, four planes side by side per tile
// column, with two border tiles on every side. Every byte follows the
// standard's half-sample filter on the picture with its sample coordinates
// clamped into it.
#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/tiles.h"

namespace {

constexpr int kTileBytes = 256;
constexpr int kTileColumnBytes = 1024;

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t *TileOf(uint8_t *tileRow, int column, int plane) {
  return tileRow + (column + 2) * kTileColumnBytes + plane * kTileBytes;
}

constexpr TileColumnSource kTileColumnSourcePrevious = {
    -16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr TileColumnSource kTileColumnSourceNext = {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr TileColumnSource kTileColumnSourceFirst = {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// The 21-sample window w[-2 .. 18] of one row (stored from w[0]): two
// samples from the left part, 16 from the middle, 3 from the right.
inline void FillTileWindow(uint8_t *w, const uint8_t *row, const TileColumnSource &left, const TileColumnSource &middle,
                           const TileColumnSource &right) {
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

// Planes 0 and 1 of one tile column: the window is w[-2 .. 18] of each row.
void FilterTileColumnHorizontal(uint8_t *column, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                                const TileColumnSource &left, const TileColumnSource &middle,
                                const TileColumnSource &right) {
  uint8_t *g = column;
  uint8_t *b = column + kTileBytes;
  for (int r = 0; r < 16; r++) {
    const uint8_t *row = source + TileRowOffset(rowTable, r, fieldRows);
    uint8_t w[21];
    FillTileWindow(w, row, left, middle, right);
    for (int k = 0; k < 16; k++) {
      const uint8_t *p = w + 2 + k;
      g[r * 16 + k] = static_cast<uint8_t>(p[0]);
      b[r * 16 + k] = Clip255((p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3] + 16) >> 5);
    }
  }
}

// Plane 2 of a picture tile column and its vertical sums.
void FilterTileColumnVertical(uint8_t *column, TileIntermediateBlock block, const uint8_t *source,
                              const int32_t *rowTable, int fieldRows) {
  uint8_t *h = column + 2 * kTileBytes;
  for (int r = 0; r < 16; r++) {
    const uint8_t *rows[6];
    for (int i = 0; i < 6; i++) rows[i] = source + TileRowOffset(rowTable, r - 2 + i, fieldRows);
    for (int k = 0; k < 16; k++) {
      const int sum = rows[0][k] - 5 * rows[1][k] + 20 * rows[2][k] + 20 * rows[3][k] - 5 * rows[4][k] + rows[5][k];
      block[r][k] = static_cast<int16_t>(sum);
      h[r * 16 + k] = Clip255((sum + 16) >> 5);
    }
  }
}

// Plane 3 of a tile column from the vertical sums of it and its neighbours.
void FilterTileColumnCentre(uint8_t *column, const TileIntermediateBlock previous, const TileIntermediateBlock current,
                            const TileIntermediateBlock next) {
  uint8_t *j = column + 3 * kTileBytes;
  for (int r = 0; r < 16; r++) {
    int v[21];
    v[0] = previous[r][14];
    v[1] = previous[r][15];
    for (int k = 0; k < 16; k++) v[2 + k] = current[r][k];
    for (int k = 0; k < 3; k++) v[18 + k] = next[r][k];
    for (int k = 0; k < 16; k++) {
      const int *p = v + 2 + k;
      const int32_t sum = p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3];
      j[r * 16 + k] = Clip255((sum + 512) >> 10);
    }
  }
}

// Plane 2 and the sums of tile columns -1 and -2 from sample column 0 of
// picture column 0.
void ExtendTileColumnsLeft(uint8_t *tileRow, TileIntermediateBlock column0, TileIntermediateBlock left1,
                           TileIntermediateBlock left2) {
  const uint8_t *h0 = TileOf(tileRow, 0, 2);
  uint8_t *h1 = TileOf(tileRow, -1, 2);
  uint8_t *h2 = TileOf(tileRow, -2, 2);
  for (int r = 0; r < 16; r++) {
    std::memset(h1 + r * 16, h0[r * 16], 16);
    std::memset(h2 + r * 16, h0[r * 16], 16);
    for (int k = 0; k < 16; k++) left1[r][k] = left2[r][k] = column0[r][0];
  }
}

// Plane 2 and the sums of the tile column right of `column` from its sample
// column 15.
void ExtendTileColumnRight(uint8_t *tileRow, int column, const TileIntermediateBlock source,
                           TileIntermediateBlock right) {
  const uint8_t *h = TileOf(tileRow, column, 2);
  uint8_t *hr = TileOf(tileRow, column + 1, 2);
  for (int r = 0; r < 16; r++) {
    std::memset(hr + r * 16, h[r * 16 + 15], 16);
    for (int k = 0; k < 16; k++) right[r][k] = source[r][15];
  }
}

// Planes 0, 1 and 3 of the outermost tile column on one side: in every row
// the chosen sample column of its inner neighbour repeated.
void ReplicateTileColumnEdge(uint8_t *tileRow, int fromColumn, int sampleColumn, int toColumn) {
  for (int plane : {0, 1, 3}) {
    const uint8_t *src = TileOf(tileRow, fromColumn, plane);
    uint8_t *dst = TileOf(tileRow, toColumn, plane);
    for (int r = 0; r < 16; r++) std::memset(dst + r * 16, src[r * 16 + sampleColumn], 16);
  }
}

void ReplicateTileSampleRow(uint8_t *dst, const uint8_t *src, int sampleRow) {
  for (int r = 0; r < 16; r++) std::memcpy(dst + r * 16, src + sampleRow * 16, 16);
}

// Fills every tile of a tile row with sample row `sampleRow` of the tile of
// the same plane and column in another tile row.
void ReplicateTileRowEdge(uint32_t tileCount, uint8_t *destinationRow, const uint8_t *sourceRow, int sampleRow) {
  for (uint32_t c = 0; c < tileCount; c++)
    for (int p = 0; p < 4; p++) {
      const size_t at = c * kTileColumnBytes + p * kTileBytes;
      ReplicateTileSampleRow(destinationRow + at, sourceRow + at, sampleRow);
    }
}


// Row-offset table of macroblock row i of mbh.
int RowTableOf(uint32_t i, uint32_t mbh) {
  if (i == 0 && i == mbh - 1) return 5;
  if (i == 0) return 3;
  if (i == mbh - 1) return 4;
  return 2;
}

uint8_t *TileRowOf(const HalfPelPlanes *r, int tileRow) {
  return r->tileBuffer + static_cast<ptrdiff_t>(tileRow + 2) * r->tileRowStride;
}

typedef void (*TileRowBuilder)(const int32_t *, uint8_t *, const uint8_t *, uint32_t, int);

TileRowBuilder RowBuilder() {
  return SimdLevel.load(std::memory_order_relaxed) == 1 ? BuildTileRow_SSE2 : BuildTileRow;
}

void BuildMbRow(const HalfPelPlanes *r, const HalfPelSource &s, uint32_t i, TileRowBuilder build) {
  const int32_t *table = r->framePixels->interpRowOffsets[RowTableOf(i, s.mbh)] + 2;
  build(table, TileRowOf(r, static_cast<int>(i)), s.firstRow + static_cast<ptrdiff_t>(16) * i * s.rowStep, s.mbw,
        s.fieldRows);
}

}  // namespace

void BuildTileRowLeftEdge(uint8_t *tileRow, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                          TileIntermediateBlock left2, TileIntermediateBlock left1, TileIntermediateBlock column0) {
  FilterTileColumnHorizontal(TileOf(tileRow, -1, 0), source, rowTable, fieldRows, kTileColumnSourceFirst,
                             kTileColumnSourceFirst, kTileColumnSourceIdentity);
  FilterTileColumnVertical(TileOf(tileRow, 0, 0), column0, source, rowTable, fieldRows);
  ExtendTileColumnsLeft(tileRow, column0, left1, left2);
  FilterTileColumnCentre(TileOf(tileRow, -1, 0), left2, left1, column0);
  ReplicateTileColumnEdge(tileRow, -1, 0, -2);
}

void BuildTileRowColumn(uint8_t *tileRow, int column, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                        const TileIntermediateBlock previous, const TileIntermediateBlock current,
                        TileIntermediateBlock next) {
  FilterTileColumnHorizontal(TileOf(tileRow, column, 0), source, rowTable, fieldRows,
                             column == 0 ? kTileColumnSourceFirst : kTileColumnSourcePrevious,
                             kTileColumnSourceIdentity, kTileColumnSourceNext);
  FilterTileColumnVertical(TileOf(tileRow, column + 1, 0), next, source + 16, rowTable, fieldRows);
  FilterTileColumnCentre(TileOf(tileRow, column, 0), previous, current, next);
}

void BuildTileRowEdgeColumn(uint8_t *tileRow, int column, const uint8_t *source, const int32_t *rowTable,
                            int fieldRows, const TileColumnSource &left, const TileColumnSource &middle,
                            const TileColumnSource &right, const TileIntermediateBlock previous,
                            const TileIntermediateBlock current, TileIntermediateBlock next) {
  FilterTileColumnHorizontal(TileOf(tileRow, column, 0), source, rowTable, fieldRows, left, middle, right);
  ExtendTileColumnRight(tileRow, column, current, next);
  FilterTileColumnCentre(TileOf(tileRow, column, 0), previous, current, next);
}

void BuildTileRowRightEdge(uint8_t *tileRow, uint32_t mbw) {
  ReplicateTileColumnEdge(tileRow, static_cast<int>(mbw), 15, static_cast<int>(mbw) + 1);
}

// Builds all mbw + 4 tile columns of one tile row. `rowTable` points at
// entry 2 (relative row 0) of a row-offset table; `source` is sample 0 of
// the band's row 0.
void BuildTileRow(const int32_t *rowTable, uint8_t *tileRow, const uint8_t *source, uint32_t mbw, int fieldRows) {
  TileIntermediateBlock blocks[3];
  auto B = [&blocks](int c) -> TileIntermediateBlock & { return blocks[(c + 3) % 3]; };
  const int last = static_cast<int>(mbw) - 1;

  BuildTileRowLeftEdge(tileRow, source, rowTable, fieldRows, B(-2), B(-1), B(0));
  // Inner columns: the vertical pass runs one column ahead.
  for (int c = 0; c < last; c++)
    BuildTileRowColumn(tileRow, c, source + 16 * c, rowTable, fieldRows, B(c - 1), B(c), B(c + 1));

  // Last picture column, then the first right border column, whose source
  // stays at the last picture column.
  const uint8_t *at = source + 16 * last;
  BuildTileRowEdgeColumn(tileRow, last, at, rowTable, fieldRows,
                         last == 0 ? kTileColumnSourceFirst : kTileColumnSourcePrevious, kTileColumnSourceIdentity,
                         kTileColumnSourceLast, B(last - 1), B(last), B(last + 1));
  BuildTileRowEdgeColumn(tileRow, last + 1, at, rowTable, fieldRows, kTileColumnSourceIdentity,
                         kTileColumnSourceLast, kTileColumnSourceLast, B(last), B(last + 1), B(last + 2));
  BuildTileRowRightEdge(tileRow, mbw);
}

void HalfPelPlanes_TileTop(HalfPelPlanes *r) {
  const HalfPelSource s = HalfPelPlanes_TileSource(r);
  if (s.mbw == 0 || s.mbh == 0) return;
  const TileRowBuilder build = RowBuilder();
  build(r->framePixels->interpRowOffsets[0] + 2, TileRowOf(r, -1), s.firstRow, s.mbw, s.fieldRows);
  ReplicateTileRowEdge(s.mbw + 4, TileRowOf(r, -2), TileRowOf(r, -1), 0);
  for (uint32_t i = 0; i < s.mbh / 2; i++) BuildMbRow(r, s, i, build);
}

void HalfPelPlanes_TileBottom(HalfPelPlanes *r) {
  const HalfPelSource s = HalfPelPlanes_TileSource(r);
  if (s.mbw == 0 || s.mbh == 0) return;
  const TileRowBuilder build = RowBuilder();
  for (uint32_t i = s.mbh / 2; i < s.mbh; i++) BuildMbRow(r, s, i, build);
  const int mbh = static_cast<int>(s.mbh);
  build(r->framePixels->interpRowOffsets[1] + 2, TileRowOf(r, mbh),
        s.firstRow + static_cast<ptrdiff_t>(16) * mbh * s.rowStep, s.mbw, s.fieldRows);
  ReplicateTileRowEdge(s.mbw + 4, TileRowOf(r, mbh + 1), TileRowOf(r, mbh), 15);
}
