// The faster intra 4x4 search's two-mode residual, inline for its inner loop
// beside SatdResidual4x4Pair_SSE2 (codec/transform/satd_sse2.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>

// The faster search predicts a block's modes once
// (GetIntra4x4PredictionAndResidual_SSE2 without residuals) and
// ranks them in pairs: source (each row of the block twice, 16 bits) minus
// the two predictions, columns 0..3 mode A and 4..7 mode B, in the strip
// shape of SatdResidual4x4Pair. source and out are 16-byte aligned.
inline int16_t *Get4x4ResidualOfTwoModes_SSE2(const uint8_t predA[16], const uint8_t predB[16],
                                              const int16_t source[32], int16_t out[32]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(predA));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(predB));
  // Rows 0 and 1, then 2 and 3, of mode A beside the same rows of mode B.
  const __m128i rows01 = _mm_unpacklo_epi32(a, b), rows23 = _mm_unpackhi_epi32(a, b);
  const __m128i rows[4] = {_mm_unpacklo_epi8(rows01, zero), _mm_unpackhi_epi8(rows01, zero),
                           _mm_unpacklo_epi8(rows23, zero), _mm_unpackhi_epi8(rows23, zero)};
  for (int y = 0; y < 4; ++y) {
    const __m128i sv = _mm_load_si128(reinterpret_cast<const __m128i *>(source + 8 * y));
    _mm_store_si128(reinterpret_cast<__m128i *>(out + 8 * y), _mm_sub_epi16(sv, rows[y]));
  }
  return out;
}
