// Quarter-sample luma rows from the separate half-sample planes (internal
// to inter prediction; SSE2 only).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "codec/core/frame_pixels.h"

// Rows predicted for a block of width x height: 16 wide 16 or 8 rows, 8
// wide 16, 8 or 4 rows, 4 wide 8 or 4 rows; 0 for a size that is not
// predicted.
inline int LumaShapeRows(int width, int height) {
  if (width == 16) return height == 16 ? 16 : 8;
  if (width == 8) return (height == 16 || height == 8 || height == 4) ? height : 0;
  if (width == 4) return height == 8 ? 8 : 4;
  return 0;
}

// A reference's four planes and its block-origin limits.
struct SeparatePlanes {
  const uint8_t *plane[4];  // sample (0, 0) of G, b, h and j
  intptr_t pitch;
  int32_t W, H;             // luma size rounded up to 16, within the buffers
};
SeparatePlanes SeparatePlanesOf(const HalfPelPlanes *r);

// The operands of one block: the clamped origin, the clamped neighbour
// column and row, and the phase.
struct LumaBlockOperands {
  const uint8_t *first;   // row 0 of the first operand
  const uint8_t *second;  // row 0 of the second operand (null: no average)
  intptr_t pitch;
};
// X and Y: the unclamped integer block origin; phase = 4 * (mvx & 3) + (mvy & 3).
LumaBlockOperands LumaOperands(const SeparatePlanes &s, int32_t X, int32_t Y, int phase);

// Row r of the block: 16 predicted bytes.
inline __m128i LumaRow_SSE2(const LumaBlockOperands &o, int r) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o.first + r * o.pitch));
  if (!o.second) return a;
  return _mm_avg_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(o.second + r * o.pitch)));
}
