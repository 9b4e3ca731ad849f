// SSE2 forms of the tile row builder's filter kernels. Each mirrors the
// portable kernel of the same name in tiles.cpp: the same window, row table
// and sums, 16-bit lanes for b1 and h1 (they lie in -2550 .. 10710) and
// 32-bit lanes for j1.
#include <emmintrin.h>

#include "codec/inter/sse2_rows.h"
#include "codec/inter/tiles.h"

namespace {

constexpr int kTileBytes = 256;

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline __m128i Widen(__m128i v, bool high) {
  return high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// (a0 + a5) - 5 (a1 + a4) + 20 (a2 + a3) in 16-bit lanes.
inline __m128i Tap6(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5) {
  const __m128i centre = _mm_mullo_epi16(_mm_add_epi16(a2, a3), _mm_set1_epi16(20));
  const __m128i near = _mm_mullo_epi16(_mm_add_epi16(a1, a4), _mm_set1_epi16(5));
  return _mm_add_epi16(_mm_sub_epi16(centre, near), _mm_add_epi16(a0, a5));
}

inline __m128i Round5(__m128i lo, __m128i hi) {
  const __m128i r = _mm_set1_epi16(16);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r), 5), _mm_srai_epi16(_mm_add_epi16(hi, r), 5));
}

}  // namespace

void FilterTileColumnHorizontal_SSE2(uint8_t *column, const uint8_t *source, const int32_t *rowTable, int fieldRows,
                                     const TileColumnSource &left, const TileColumnSource &middle,
                                     const TileColumnSource &right) {
  // Inside the picture the three parts are consecutive samples of the row,
  // so the window is read from the row itself (samples -2 .. 18).
  const bool straight = left.index[1] == 1 && middle.index[1] == 1 && right.index[1] == 1 &&
                        left.offset + 16 == middle.offset && middle.offset + 16 == right.offset;
  for (int r = 0; r < 16; r++) {
    const uint8_t *row = source + TileRowOffset(rowTable, r, fieldRows);
    alignas(16) uint8_t w[32];
    const uint8_t *window = row + middle.offset - 2;
    if (!straight) {
      FillTileWindow(w, row, left, middle, right);
      window = w;
    }
    __m128i v[6];
    for (int i = 0; i < 6; i++) v[i] = Load(window + i);  // sample k - 2 + i at lane k
    _mm_store_si128(reinterpret_cast<__m128i *>(column + r * 16), v[2]);
    __m128i half[2];
    for (int h = 0; h < 2; h++)
      half[h] = Tap6(Widen(v[0], h), Widen(v[1], h), Widen(v[2], h), Widen(v[3], h), Widen(v[4], h), Widen(v[5], h));
    _mm_store_si128(reinterpret_cast<__m128i *>(column + kTileBytes + r * 16), Round5(half[0], half[1]));
  }
}

void FilterTileColumnVertical_SSE2(uint8_t *column, TileIntermediateBlock block, const uint8_t *source,
                                   const int32_t *rowTable, int fieldRows) {
  for (int r = 0; r < 16; r++) {
    __m128i v[6];
    for (int i = 0; i < 6; i++) v[i] = Load(source + TileRowOffset(rowTable, r - 2 + i, fieldRows));
    __m128i half[2];
    for (int h = 0; h < 2; h++) {
      half[h] = Tap6(Widen(v[0], h), Widen(v[1], h), Widen(v[2], h), Widen(v[3], h), Widen(v[4], h), Widen(v[5], h));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(&block[r][8 * h]), half[h]);
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(column + 2 * kTileBytes + r * 16), Round5(half[0], half[1]));
  }
}

void FilterTileColumnCentre_SSE2(uint8_t *column, const TileIntermediateBlock previous,
                                 const TileIntermediateBlock current, const TileIntermediateBlock next) {
  for (int r = 0; r < 16; r++) {
    // Sums of columns -2 .. 18 of the row: a[i] of half h holds the sums of
    // columns 8h + i - 2 .. 8h + i + 5, taken from the three rows by shifts.
    const __m128i prevHigh = Load(&previous[r][8]);
    const __m128i cur0 = Load(&current[r][0]), cur8 = Load(&current[r][8]);
    const __m128i next0 = Load(&next[r][0]);
    __m128i halves[2][6];
    halves[0][0] = _mm_or_si128(_mm_srli_si128(prevHigh, 12), _mm_slli_si128(cur0, 4));
    halves[0][1] = _mm_or_si128(_mm_srli_si128(prevHigh, 14), _mm_slli_si128(cur0, 2));
    halves[0][2] = cur0;
    for (int i = 3; i < 6; i++) halves[0][i] = Load(&current[r][i - 2]);
    for (int i = 0; i < 2; i++) halves[1][i] = Load(&current[r][6 + i]);
    halves[1][2] = cur8;
    halves[1][3] = _mm_or_si128(_mm_srli_si128(cur8, 2), _mm_slli_si128(next0, 14));
    halves[1][4] = _mm_or_si128(_mm_srli_si128(cur8, 4), _mm_slli_si128(next0, 12));
    halves[1][5] = _mm_or_si128(_mm_srli_si128(cur8, 6), _mm_slli_si128(next0, 10));
    __m128i out[2];
    for (int h = 0; h < 2; h++) out[h] = CentreTap16_SSE2(halves[h]);
    _mm_store_si128(reinterpret_cast<__m128i *>(column + 3 * kTileBytes + r * 16), _mm_packus_epi16(out[0], out[1]));
  }
}
