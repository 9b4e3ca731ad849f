// SSE2 form of BuildTileRow (tiles.cpp): the same tile row, byte for byte.
//
// The portable builder works one tile column at a time and reads 16 to 21
// picture rows per column. This one walks the band four sample rows at a
// time from left to right, so that the picture is read as a few sequential
// row streams and every store fills a whole 64-byte line of a tile (four
// rows of 16 bytes). Per group of four rows and per tile column:
//   - planes 0 and 1 from the row itself, or for the two columns at either
//     edge from a small window of the row with its samples clamped;
//   - the vertical sums h1 of nine rows, each row loaded and widened once,
//     kept as 16-bit values (they lie in -2550 .. 10710) for a chunk of
//     tile columns, and plane 2 from them;
//   - plane 3 from the buffered sums of the column and its neighbours.
// Beyond the picture's left and right edges the sums are copies of the edge
// column, as the clamped model has them, and the outermost tile columns are
// filled by broadcasting, not by filtering.
#include <emmintrin.h>

#include "codec/inter/half_pel_sse2.h"
#include "codec/inter/tiles.h"

namespace {

constexpr int kTileBytes = 256;
constexpr int kTileColumnBytes = 1024;
constexpr int kGroupRows = 4;    // sample rows built together: one cache line of each tile
constexpr int kChunkStrips = 8;  // tile columns whose vertical sums are buffered together
// Sums of one row: the strip left of the chunk, the chunk, the strip right
// of it, and room for the reads three columns past that.
constexpr int kSumColumns = (kChunkStrips + 2) * 16 + 8;
// Clamped samples x = -32 .. 47 (left) or W - 48 .. W + 31 (right) of a row.
constexpr int kEdgeWindow = 80;
constexpr int kPrefetchAhead = 256;  // bytes

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void Store(void *p, __m128i v) { _mm_store_si128(static_cast<__m128i *>(p), v); }
inline __m128i Widen(__m128i v, int high) {
  return high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// Planes 0 and 1 of one row of a tile column; w is the window's sample -2.
// (The loads are spelled out so that they stay in registers.)
inline void FilterRowHorizontal(uint8_t *g, uint8_t *b, const uint8_t *w) {
  const __m128i v0 = Load(w), v1 = Load(w + 1), v2 = Load(w + 2);
  const __m128i v3 = Load(w + 3), v4 = Load(w + 4), v5 = Load(w + 5);
  Store(g, v2);
  const __m128i lo =
      HalfPelTap6_SSE2(Widen(v0, 0), Widen(v1, 0), Widen(v2, 0), Widen(v3, 0), Widen(v4, 0), Widen(v5, 0));
  const __m128i hi =
      HalfPelTap6_SSE2(Widen(v0, 1), Widen(v1, 1), Widen(v2, 1), Widen(v3, 1), Widen(v4, 1), Widen(v5, 1));
  Store(b, HalfPelRound5_SSE2(lo, hi));
}

// Plane 3 of one row of a tile column from its buffered sums (s at column 0).
inline __m128i CentreOfEight(const int16_t *p) {
  const __m128i a = _mm_add_epi16(Load(p - 2), Load(p + 3));
  const __m128i b = _mm_add_epi16(Load(p - 1), Load(p + 2));
  const __m128i c = _mm_add_epi16(Load(p), Load(p + 1));
  return HalfPelCentre_SSE2(a, b, c);
}
inline void FilterRowCentre(uint8_t *j, const int16_t *s) {
  Store(j, _mm_packus_epi16(CentreOfEight(s), CentreOfEight(s + 8)));
}

// The clamped edge windows of one row of a picture W samples wide.
void FillEdgeWindows(const uint8_t *row, int W, uint8_t *left, uint8_t *right) {
  if (W >= 48) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(row[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(row[W - 1]));
    Store(left, first);
    Store(left + 16, first);
    for (int k = 0; k < 3; k++) {
      Store(left + 32 + 16 * k, Load(row + 16 * k));
      Store(right + 16 * k, Load(row + W - 48 + 16 * k));
    }
    Store(right + 48, last);
    Store(right + 64, last);
    return;
  }
  for (int i = 0; i < kEdgeWindow; i++) {
    const int xl = i - 32, xr = W - 48 + i;
    left[i] = row[xl < 0 ? 0 : (xl >= W ? W - 1 : xl)];
    right[i] = row[xr < 0 ? 0 : (xr >= W ? W - 1 : xr)];
  }
}

// One group of four sample rows of a tile row.
struct RowGroup {
  uint8_t *tiles;          // tile column -2, at the group's first row of plane 0
  const uint8_t *rows[9];  // source rows -2 .. 6 of the group, at column 0
  int mbw;
  alignas(16) uint8_t left[kGroupRows][kEdgeWindow];
  alignas(16) uint8_t right[kGroupRows][kEdgeWindow];
  alignas(16) int16_t sums[kGroupRows][kSumColumns];
  int base;  // tile column whose sums start sums[r][0]

  uint8_t *Tile(int column, int plane) { return tiles + (column + 2) * kTileColumnBytes + plane * kTileBytes; }
  int16_t *SumsOf(int r, int column) { return sums[r] + 16 * (column - base); }

  // Vertical sums and plane 2 of picture tile column c.
  void Vertical(int c) {
    const int x0 = 16 * c;
    // The last four rows are the ones the group is first to read: ask for
    // them a few columns ahead, so that the loads find them in the cache.
    for (int i = 5; i < 9; i++)
      _mm_prefetch(reinterpret_cast<const char *>(rows[i] + x0 + kPrefetchAhead), _MM_HINT_T0);
    const __m128i v0 = Load(rows[0] + x0), v1 = Load(rows[1] + x0), v2 = Load(rows[2] + x0);
    const __m128i v3 = Load(rows[3] + x0), v4 = Load(rows[4] + x0), v5 = Load(rows[5] + x0);
    const __m128i v6 = Load(rows[6] + x0), v7 = Load(rows[7] + x0), v8 = Load(rows[8] + x0);
    uint8_t *h = Tile(c, 2);
    for (int half = 0; half < 2; half++) {
      const __m128i w0 = Widen(v0, half), w1 = Widen(v1, half), w2 = Widen(v2, half);
      const __m128i w3 = Widen(v3, half), w4 = Widen(v4, half), w5 = Widen(v5, half);
      const __m128i w6 = Widen(v6, half), w7 = Widen(v7, half), w8 = Widen(v8, half);
      Store(SumsOf(0, c) + 8 * half, HalfPelTap6_SSE2(w0, w1, w2, w3, w4, w5));
      Store(SumsOf(1, c) + 8 * half, HalfPelTap6_SSE2(w1, w2, w3, w4, w5, w6));
      Store(SumsOf(2, c) + 8 * half, HalfPelTap6_SSE2(w2, w3, w4, w5, w6, w7));
      Store(SumsOf(3, c) + 8 * half, HalfPelTap6_SSE2(w3, w4, w5, w6, w7, w8));
    }
    for (int r = 0; r < kGroupRows; r++)
      Store(h + 16 * r, HalfPelRound5_SSE2(Load(SumsOf(r, c)), Load(SumsOf(r, c) + 8)));
  }

  // Tile column c beyond an edge: every sum a copy of the edge column's;
  // its plane 2 too when `storePlane2`.
  void Broadcast(int c, int edgeColumn, int edgeSample, bool storePlane2) {
    for (int r = 0; r < kGroupRows; r++) {
      const __m128i v = _mm_set1_epi16(SumsOf(r, edgeColumn)[edgeSample]);
      int16_t *s = SumsOf(r, c);
      Store(s, v);
      Store(s + 8, v);
      if (storePlane2) Store(Tile(c, 2) + 16 * r, HalfPelRound5_SSE2(v, v));
    }
  }

  // The outermost tile column on one side: planes 0 and 1 repeat the edge
  // sample, planes 2 and 3 the edge column's plane 2.
  void FillOuterColumn(int c, int edgeColumn, int edgeSample) {
    for (int r = 0; r < kGroupRows; r++) {
      const __m128i g = _mm_set1_epi8(static_cast<char>(Tile(edgeColumn, 0)[16 * r + edgeSample]));
      const __m128i h = _mm_set1_epi8(static_cast<char>(Tile(edgeColumn, 2)[16 * r + edgeSample]));
      Store(Tile(c, 0) + 16 * r, g);
      Store(Tile(c, 1) + 16 * r, g);
      Store(Tile(c, 2) + 16 * r, h);
      Store(Tile(c, 3) + 16 * r, h);
    }
  }

  // Planes 0, 1 and 3 of tile column c (-1 .. mbw).
  void Output(int c) {
    const int x0 = 16 * c;
    uint8_t *g = Tile(c, 0), *b = Tile(c, 1), *j = Tile(c, 3);
    for (int r = 0; r < kGroupRows; r++) {
      const uint8_t *w;
      // Offsets are summed first: the window pointer itself stays inside
      // its array.
      if (c <= 0)
        w = left[r] + (x0 + 30);
      else if (c >= mbw - 1)
        w = right[r] + (x0 - 16 * mbw + 46);
      else
        w = rows[2 + r] + (x0 - 2);
      FilterRowHorizontal(g + 16 * r, b + 16 * r, w);
      FilterRowCentre(j + 16 * r, SumsOf(r, c));
    }
  }

  void Build() {
    const int W = 16 * mbw;
    for (int r = 0; r < kGroupRows; r++) FillEdgeWindows(rows[2 + r], W, left[r], right[r]);
    // Column 0 first: the sums of columns -2 and -1 are copies of its first.
    base = -2;
    Vertical(0);
    Broadcast(-1, 0, 0, true);
    Broadcast(-2, 0, 0, false);
    int next = 1;  // first tile column whose sums are still to come
    for (int first = -1; first <= mbw; first += kChunkStrips) {
      const int end = first + kChunkStrips <= mbw + 1 ? first + kChunkStrips : mbw + 1;
      if (first != -1) {
        // Carry the sums of the column left of the chunk and of its first
        // column.
        for (int r = 0; r < kGroupRows; r++)
          for (int k = 0; k < 32; k += 8) Store(sums[r] + k, Load(SumsOf(r, first - 1) + k));
        base = first - 1;
      }
      for (; next <= end; next++) {
        if (next < mbw)
          Vertical(next);
        else
          Broadcast(next, mbw - 1, 15, next == mbw);
      }
      for (int c = first; c < end; c++) Output(c);
    }
    FillOuterColumn(-2, -1, 0);
    FillOuterColumn(mbw + 1, mbw, 15);
  }
};

}  // namespace

void BuildTileRow_SSE2(const int32_t *rowTable, uint8_t *tileRow, const uint8_t *source, uint32_t mbw, int fieldRows) {
  if (mbw == 0) return;
  RowGroup group;
  group.mbw = static_cast<int>(mbw);
  for (int g = 0; g < 16 / kGroupRows; g++) {
    group.tiles = tileRow + 16 * kGroupRows * g;
    for (int i = 0; i < 9; i++) group.rows[i] = source + TileRowOffset(rowTable, kGroupRows * g - 2 + i, fieldRows);
    group.Build();
  }
}
