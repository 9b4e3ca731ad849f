// Quarter-sample luma rows from the separate half-sample planes (internal
// to inter prediction; SSE2 only).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "codec/inter/frame_pixels.h"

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
