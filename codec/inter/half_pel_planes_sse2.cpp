// SSE2 form of ComputeHalfPelPlaneRows: whole rows, in chunks of columns,
// b1 and h1 in signed 16-bit lanes (they lie in -2550 .. 10710). Each row's
// b1 is filtered once and kept in a ring of six rows from which j1 filters
// vertically, and its samples are widened once into a second ring from
// which h1 filters; j1 itself is formed in 16-bit lanes through the exact
// floor(j1 / 16) of HalfPelCentre_SSE2. Same planes as the portable form;
// reads the border-refreshed luma plane the same way.
#include <emmintrin.h>

#include "codec/inter/half_pel_planes.h"
#include "codec/inter/half_pel_sse2.h"

namespace {

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void StoreU(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i Widen(__m128i v, int high) {
  return high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// b1 of sixteen columns of one row, s at the first column, and the row's own
// samples there widened to 16 bits.
inline void HorizontalSums(const uint8_t *s, __m128i *lo, __m128i *hi, __m128i *samplesLo, __m128i *samplesHi) {
  const __m128i v0 = Load(s - 2), v1 = Load(s - 1), v2 = Load(s);
  const __m128i v3 = Load(s + 1), v4 = Load(s + 2), v5 = Load(s + 3);
  *samplesLo = Widen(v2, 0);
  *samplesHi = Widen(v2, 1);
  *lo = HalfPelTap6_SSE2(Widen(v0, 0), Widen(v1, 0), *samplesLo, Widen(v3, 0), Widen(v4, 0), Widen(v5, 0));
  *hi = HalfPelTap6_SSE2(Widen(v0, 1), Widen(v1, 1), *samplesHi, Widen(v3, 1), Widen(v4, 1), Widen(v5, 1));
}

// j of eight columns from the b1 of six consecutive rows.
inline __m128i CentreOfRows(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i r4, __m128i r5) {
  return HalfPelCentre_SSE2(_mm_add_epi16(r0, r5), _mm_add_epi16(r1, r4), _mm_add_epi16(r2, r3));
}

inline __m128i LoadA(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
inline void StoreA(int16_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// Columns handled in one pass down the rows: the b1 values and the widened
// samples of six rows of this many columns stay in small rings that fit the
// first-level cache.
constexpr int kChunkColumns = 512;

// b1 of the row at s over `columns` columns (a multiple of 16) into `out`,
// the row's samples widened into `samples`.
inline void HorizontalRow(const uint8_t *s, int columns, int16_t *out, int16_t *samples) {
  for (int k = 0; k < columns; k += 16) {
    __m128i lo, hi, samplesLo, samplesHi;
    HorizontalSums(s + k, &lo, &hi, &samplesLo, &samplesHi);
    StoreA(out + k, lo);
    StoreA(out + k + 8, hi);
    StoreA(samples + k, samplesLo);
    StoreA(samples + k + 8, samplesHi);
  }
}

// h1 of eight columns from the widened samples of six consecutive rows.
inline __m128i VerticalOfRows(const int16_t *s0, const int16_t *s1, const int16_t *s2, const int16_t *s3,
                              const int16_t *s4, const int16_t *s5) {
  return HalfPelTap6_SSE2(LoadA(s0), LoadA(s1), LoadA(s2), LoadA(s3), LoadA(s4), LoadA(s5));
}

// Rows yStart .. yEnd - 1, columns x0 .. x0 + columns - 1: each row's b1 is
// filtered once and kept while the five rows below it need it.
void ComputeChunk_SSE2(const HalfPelPlaneArgs &a, int yStart, int yEnd, int x0, int columns) {
  if (yStart >= yEnd) return;
  const intptr_t P = a.pitch;
  alignas(16) int16_t ring[6][kChunkColumns];
  alignas(16) int16_t samples[6][kChunkColumns];
  // Row y's b1 lies in ring[(y - yStart + 2) % 6], its samples in the same
  // slot of `samples`.
  for (int k = 0; k < 5; k++) HorizontalRow(a.luma + (yStart - 2 + k) * P + x0, columns, ring[k], samples[k]);
  for (int y = yStart; y < yEnd; y++) {
    const int k0 = y - yStart;
    const int i0 = k0 % 6, i1 = (k0 + 1) % 6, i2 = (k0 + 2) % 6, i3 = (k0 + 3) % 6, i4 = (k0 + 4) % 6;
    const int i5 = (k0 + 5) % 6;
    const int16_t *r0 = ring[i0], *r1 = ring[i1], *r2 = ring[i2], *r3 = ring[i3], *r4 = ring[i4];
    int16_t *r5 = ring[i5];
    const int16_t *s0 = samples[i0], *s1 = samples[i1], *s2 = samples[i2], *s3 = samples[i3], *s4 = samples[i4];
    const int16_t *s5 = samples[i5];
    HorizontalRow(a.luma + (y + 3) * P + x0, columns, r5, samples[i5]);
    const intptr_t at = (y + 32) * P + (x0 + 32);
    for (int k = 0; k < columns; k += 16) {
      StoreU(a.bPlane + at + k, HalfPelRound5_SSE2(LoadA(r2 + k), LoadA(r2 + k + 8)));
      const __m128i hLo = VerticalOfRows(s0 + k, s1 + k, s2 + k, s3 + k, s4 + k, s5 + k);
      const __m128i hHi = VerticalOfRows(s0 + k + 8, s1 + k + 8, s2 + k + 8, s3 + k + 8, s4 + k + 8, s5 + k + 8);
      StoreU(a.hPlane + at + k, HalfPelRound5_SSE2(hLo, hHi));
      const __m128i jLo = CentreOfRows(LoadA(r0 + k), LoadA(r1 + k), LoadA(r2 + k), LoadA(r3 + k), LoadA(r4 + k),
                                       LoadA(r5 + k));
      const __m128i jHi = CentreOfRows(LoadA(r0 + k + 8), LoadA(r1 + k + 8), LoadA(r2 + k + 8), LoadA(r3 + k + 8),
                                       LoadA(r4 + k + 8), LoadA(r5 + k + 8));
      StoreU(a.jPlane + at + k, _mm_packus_epi16(jLo, jHi));
    }
  }
}

// Columns -24 .. W + 23 are (W + 48) / 16 whole strips of 16, taken in
// chunks of at most kChunkColumns.
void ComputeRange_SSE2(const HalfPelPlaneArgs &a, int yStart, int yEnd) {
  const int end = static_cast<int>(a.mbCols) * 16 + 24;
  for (int x0 = -24; x0 < end; x0 += kChunkColumns)
    ComputeChunk_SSE2(a, yStart, yEnd, x0, end - x0 < kChunkColumns ? end - x0 : kChunkColumns);
}

}  // namespace

void ComputeHalfPelPlaneRows_SSE2(const HalfPelPlaneArgs &a, uint32_t firstMbRow, uint32_t endMbRow, bool topBand) {
  if (a.mbCols == 0 || a.mbRows == 0) return;
  const int H = static_cast<int>(a.mbRows) * 16;
  if (topBand) ComputeRange_SSE2(a, -19, 0);
  ComputeRange_SSE2(a, static_cast<int>(firstMbRow) * 16, static_cast<int>(endMbRow) * 16);
  if (endMbRow == a.mbRows) ComputeRange_SSE2(a, H, H + 19);
}
