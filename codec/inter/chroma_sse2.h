// SSE2 chroma kernels of the encoder's macroblock prediction (internal to
// inter prediction). Rows of interleaved Cb/Cr bytes; the next sample of a
// component is two bytes on. out = (A p[k] + B p[k + 2] + C q[k] + D q[k + 2]
// + 32) >> 6 with p, q two consecutive source rows.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// The four bilinear weights, each in all eight 16-bit lanes.
struct alignas(16) ChromaBilinearWeights {
  __m128i A, B, C, D;
};
ChromaBilinearWeights MakeChromaBilinearWeights(uint32_t dx, uint32_t dy);

// `rows` rows of 8 bytes; reads rows + 1 source rows of 10 bytes.
void ChromaBilinear4xN_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch,
                            const ChromaBilinearWeights *w, int32_t rows);
// Exactly 2 rows of 8 bytes.
void ChromaBilinear4x2_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch,
                            const ChromaBilinearWeights *w);
// 2 rows of 4 bytes; reads 3 source rows of 6 bytes.
void ChromaBilinear2x2_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch, uint32_t dx,
                            uint32_t dy);
// The same piece at byte column x, row y of a plane of widthBytes x height
// whose sample (0, 0) is at base, every source coordinate clamped into the
// plane (each byte keeps its component). Never reads outside the plane.
void ChromaBilinear2x2Edge_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *base, uint32_t srcPitch, uint32_t dx,
                                uint32_t dy, int32_t x, int32_t y, int32_t widthBytes, int32_t height);
