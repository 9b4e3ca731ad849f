// SSE2 form of ComputeHalfPelPlaneRows: vertical strips of 16 columns, b1
// and h1 in signed 16-bit lanes (they lie in -2550 .. 10710). The b1 values
// of a strip's rows, plus two rows above and three below, are kept so that
// j1 filters them vertically; j1 itself is formed in 16-bit lanes through
// the exact floor(j1 / 16) of HalfPelCentre_SSE2. Same planes as the
// portable form; reads the border-refreshed luma plane the same way.
#include <emmintrin.h>

#include "codec/inter/half_pel_planes.h"
#include "codec/inter/half_pel_sse2.h"

namespace {

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void StoreU(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i Widen(__m128i v, int high) {
  return high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// b1 of sixteen columns of one row, s at the first column.
inline void HorizontalSums(const uint8_t *s, __m128i *lo, __m128i *hi) {
  const __m128i v0 = Load(s - 2), v1 = Load(s - 1), v2 = Load(s);
  const __m128i v3 = Load(s + 1), v4 = Load(s + 2), v5 = Load(s + 3);
  *lo = HalfPelTap6_SSE2(Widen(v0, 0), Widen(v1, 0), Widen(v2, 0), Widen(v3, 0), Widen(v4, 0), Widen(v5, 0));
  *hi = HalfPelTap6_SSE2(Widen(v0, 1), Widen(v1, 1), Widen(v2, 1), Widen(v3, 1), Widen(v4, 1), Widen(v5, 1));
}

// j of eight columns from the b1 of six consecutive rows.
inline __m128i CentreOfRows(const __m128i *b1) {
  return HalfPelCentre_SSE2(_mm_add_epi16(b1[0], b1[5]), _mm_add_epi16(b1[1], b1[4]), _mm_add_epi16(b1[2], b1[3]));
}

void ComputeBand_SSE2(const HalfPelPlaneArgs &a, int y0, int rows) {
  const int W = static_cast<int>(a.mbCols) * 16;
  const intptr_t P = a.pitch;
  __m128i b1[2][21];
  // Columns -24 .. W + 23 are (W + 48) / 16 whole strips.
  for (int x0 = -24; x0 < W + 24; x0 += 16) {
    for (int r = 0; r < rows + 5; r++) HorizontalSums(a.luma + (y0 - 2 + r) * P + x0, &b1[0][r], &b1[1][r]);
    // The six rows of the vertical filter, widened once each and moved on
    // by one row per output row.
    const uint8_t *column = a.luma + (y0 - 2) * P + x0;
    __m128i v0 = Load(column), v1 = Load(column + P), v2 = Load(column + 2 * P);
    __m128i v3 = Load(column + 3 * P), v4 = Load(column + 4 * P);
    for (int r = 0; r < rows; r++) {
      const __m128i v5 = Load(column + (r + 5) * P);
      const intptr_t at = (y0 + r + 32) * P + (x0 + 32);
      StoreU(a.bPlane + at, HalfPelRound5_SSE2(b1[0][r + 2], b1[1][r + 2]));
      const __m128i hLo =
          HalfPelTap6_SSE2(Widen(v0, 0), Widen(v1, 0), Widen(v2, 0), Widen(v3, 0), Widen(v4, 0), Widen(v5, 0));
      const __m128i hHi =
          HalfPelTap6_SSE2(Widen(v0, 1), Widen(v1, 1), Widen(v2, 1), Widen(v3, 1), Widen(v4, 1), Widen(v5, 1));
      StoreU(a.hPlane + at, HalfPelRound5_SSE2(hLo, hHi));
      StoreU(a.jPlane + at, _mm_packus_epi16(CentreOfRows(b1[0] + r), CentreOfRows(b1[1] + r)));
      v0 = v1;
      v1 = v2;
      v2 = v3;
      v3 = v4;
      v4 = v5;
    }
  }
}

void ComputeRange_SSE2(const HalfPelPlaneArgs &a, int yStart, int yEnd) {
  for (int y = yStart; y < yEnd; y += 16) ComputeBand_SSE2(a, y, yEnd - y < 16 ? yEnd - y : 16);
}

}  // namespace

void ComputeHalfPelPlaneRows_SSE2(const HalfPelPlaneArgs &a, uint32_t firstMbRow, uint32_t endMbRow, bool topBand) {
  if (a.mbCols == 0 || a.mbRows == 0) return;
  const int H = static_cast<int>(a.mbRows) * 16;
  if (topBand) ComputeRange_SSE2(a, -19, 0);
  ComputeRange_SSE2(a, static_cast<int>(firstMbRow) * 16, static_cast<int>(endMbRow) * 16);
  if (endMbRow == a.mbRows) ComputeRange_SSE2(a, H, H + 19);
}
