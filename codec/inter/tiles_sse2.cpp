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
  for (int r = 0; r < 16; r++) {
    const uint8_t *row = source + TileRowOffset(rowTable, r, fieldRows);
    alignas(16) uint8_t w[32];
    FillTileWindow(w, row, left, middle, right);
    __m128i v[6];
    for (int i = 0; i < 6; i++) v[i] = Load(w + i);  // sample k - 2 + i at lane k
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
    // Sums of columns -2 .. 18 of the row.
    alignas(16) int16_t v[24];
    v[0] = previous[r][14];
    v[1] = previous[r][15];
    for (int k = 0; k < 16; k++) v[2 + k] = current[r][k];
    for (int k = 0; k < 3; k++) v[18 + k] = next[r][k];
    v[21] = v[22] = v[23] = 0;
    __m128i out[2];
    for (int h = 0; h < 2; h++) {
      const int16_t *p = v + 8 * h;
      __m128i a[6];
      for (int i = 0; i < 6; i++) a[i] = Load(p + i);
      out[h] = CentreTap16_SSE2(a);
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(column + 3 * kTileBytes + r * 16), _mm_packus_epi16(out[0], out[1]));
  }
}
