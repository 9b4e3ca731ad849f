// The plane predictions' parameter a in vector form, as the SSE2 plane
// kernels use their parameters: 16 x (l[last] + t[last]) of the macroblock's
// left column and upper row (l[15], t[15] for 16x16 luma; p[-1, 7] and
// p[7, -1] of each component for the interleaved chroma). The SSE2 plane
// kernels form a within their own set-up; these mirror the a of
// IntraPredPlaneParams16x16 and of ChromaPlaneTermsOf.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// a in all eight 16-bit lanes.
__m128i IntraPredPlaneA16x16_SSE2(const uint8_t *p, int32_t rowBytes);
// a of Cb in the low and of Cr in the high 16 bits of each 32-bit lane; p is
// the macroblock's first interleaved chroma byte.
__m128i IntraPredPlaneAChroma_SSE2(const uint8_t *p, int32_t rowBytes);
