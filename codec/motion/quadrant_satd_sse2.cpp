// Quadrant SATD of a partition at one vector, predicted straight from a
// reference picture's separate planes with a clamped block position.
#include <emmintrin.h>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/frame_pixels.h"
#include "codec/inter/half_pel_build.h"
#include "codec/transform/satd.h"
#include "codec/motion/search_kernels.h"
#include "codec/motion/search_kernels_internal.h"

namespace {

// The lower limit is tested first; the callers here keep lo at or below hi as long as the picture
// sizes are not negative.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Quadrant mask (bit q for quadrant q) of a partition.
uint32_t QuadrantMask(uint32_t partIndex, uint32_t shape) {
  // Quadrants count in raster order, so a lower 16x8 half (shape 1, partIndex 1) gives 0xC,
  // quadrants 2 and 3, and a right 8x16 half gives 0xA, quadrants 1 and 3.
  switch (shape) {
    case 1: return (partIndex & 1) ? 0xC : 0x3;
    case 2: return (partIndex & 1) ? 0xA : 0x5;
    case 3: return 1u << (partIndex & 3);
    default: return 0xF;
  }
}

}  // namespace

void MotionCompSatdQuadrants_SSE2(Frame *reference, const int16_t mv[2], int32_t mbX, int32_t mbY,
                                  const uint8_t *source, uint16_t costs[4], uint32_t partIndex, uint32_t shape) {
  const uint32_t mask = QuadrantMask(partIndex, shape);
  HalfPelPlanes *planes = reference->pixels.halfPelPlanes;
  if (SimdLevel != 1 || !planes || HalfPelPlanes_ReadyPlanes(planes) != kNoErr) {
    for (int q = 0; q < 4; ++q)
      if (mask & (1u << q)) costs[q] = 65535;
    return;
  }
  const FramePixels &fp = reference->pixels;
  const int32_t w16 = static_cast<int32_t>(fp.yWidthZ), h16 = static_cast<int32_t>(fp.yHeightZ);
  const intptr_t stride = fp.yRowBytes;
  // The shift rounds toward minus infinity, so the fraction bits stay a forward step: -5 becomes
  // whole sample -2 plus 3 quarters. Only the whole-sample position is clamped; the fraction is
  // used below as it is.
  const int32_t x = Clamp(16 * mbX + (mv[0] >> 2), -19, w16 + 2), y = Clamp(16 * mbY + (mv[1] >> 2), -19, h16 + 2);
  // The right and lower neighbours are clamped too, so at the upper limit their step becomes 0 and
  // the block's own position is used again.
  const int32_t x1 = Clamp(x + 1, -19, w16 + 2), y1 = Clamp(y + 1, -19, h16 + 2);
  // The b, h and j planes are stored from their border corner, 32 rows and 32 columns before
  // sample (0, 0); G already points at that sample.
  const intptr_t origin = 32 * stride + 32;
  const uint8_t *G = planes->plane[0], *b = planes->plane[1] + origin, *h = planes->plane[2] + origin;
  const uint8_t *j = planes->plane[3] + origin;
  const uint8_t *first = nullptr, *second = nullptr;
  // The phase is four times the vertical fraction plus the horizontal one: mv (5, -2) has
  // fractions 1 and 2, giving phase 9.
  PickPhaseSamples(static_cast<uint32_t>((mv[1] & 3) << 2 | (mv[0] & 3)), G, b, h, j, y * stride + x, x1 - x,
                   (y1 - y) * stride, &first, &second);
  // Holds one band of 8 rows by 16 samples; the second band overwrites the first after its costs
  // are taken.
  alignas(16) uint8_t half[8 * 16];
  for (int band = 0; band < 2; ++band) {
    const uint32_t bandMask = band ? 0xC : 0x3;
    if (!(mask & bandMask)) continue;
    for (int r = 0; r < 8; ++r) {
      const intptr_t row = (8 * band + r) * stride;
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + row));
      // The byte average rounds up, (a + b + 1) >> 1, so 3 and 4 give 4.
      if (second) p = _mm_avg_epu8(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + row)));
      _mm_store_si128(reinterpret_cast<__m128i *>(half + 16 * r), p);
    }
    for (int side = 0; side < 2; ++side) {
      const int q = 2 * band + side;
      if (!(mask & (1u << q))) continue;
      // A band is 8 source rows of 16 bytes, hence 128: quadrant 3 starts at byte 136.
      const uint32_t satd =
          static_cast<uint32_t>(Satd8x8_SSE2(half + 8 * side, 16, source + 128 * band + 8 * side, 16));
      costs[q] = static_cast<uint16_t>(satd > 0xFFFF ? 0xFFFF : satd);
    }
  }
}
