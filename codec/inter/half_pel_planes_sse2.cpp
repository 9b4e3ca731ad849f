// SSE2 form of ComputeHalfPelPlaneRows: strips of 8 columns, b1 and h1 in
// signed 16-bit lanes (they lie in -2550 .. 10710), j1 in 32-bit lanes from
// pairs of b1 rows multiplied and added with the tap pairs. Same planes as
// the portable form; reads the border-refreshed luma plane the same way.
#include <emmintrin.h>

#include "codec/inter/half_pel_planes.h"
#include "codec/inter/sse2_rows.h"

namespace {

inline __m128i Load8(const uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Six-tap sum of eight columns, samples `step` bytes apart from p - 2 step.
inline __m128i Tap6x8(const uint8_t *p, intptr_t step) {
  const __m128i outer = _mm_add_epi16(Load8(p - 2 * step), Load8(p + 3 * step));
  const __m128i near = _mm_add_epi16(Load8(p - step), Load8(p + 2 * step));
  const __m128i centre = _mm_add_epi16(Load8(p), Load8(p + step));
  return _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(centre, _mm_set1_epi16(20)),
                                     _mm_mullo_epi16(near, _mm_set1_epi16(5))),
                       outer);
}

inline void StoreRounded5(uint8_t *dst, __m128i sum) {
  const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(v, v));
}

// j of eight columns from six consecutive b1 rows.
inline __m128i CentreTap(const __m128i *b1) {
  const __m128i v = CentreTap16_SSE2(b1);
  return _mm_packus_epi16(v, v);
}

void ComputeBand_SSE2(const HalfPelPlaneArgs &a, int y0, int rows) {
  const int W = static_cast<int>(a.mbCols) * 16;
  const intptr_t P = a.pitch;
  __m128i b1[21];
  for (int x0 = -24; x0 < W + 24; x0 += 8) {
    for (int r = 0; r < rows + 5; r++) b1[r] = Tap6x8(a.luma + (y0 - 2 + r) * P + x0, 1);
    for (int r = 0; r < rows; r++) {
      const int y = y0 + r;
      const intptr_t at = (y + 32) * P + (x0 + 32);
      StoreRounded5(a.bPlane + at, b1[r + 2]);
      StoreRounded5(a.hPlane + at, Tap6x8(a.luma + y * P + x0, P));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(a.jPlane + at), CentreTap(b1 + r));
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
