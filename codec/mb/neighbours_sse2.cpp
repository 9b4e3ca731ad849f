// SSE2 form of the coded-coefficient mask.
#include <emmintrin.h>

#include "codec/mb/neighbours.h"

// Mirrors MbNonZeroCoefMask: the 16 luma counts (scan order) become one
// non-zero bit each with a byte compare and a move-mask, then the bits are
// regrouped into column and row nibbles. Reads exactly 16 bytes, no
// alignment assumed.
uint32_t MbNonZeroCoefMask_SSE2(const uint8_t *nonZeroCount) {
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(nonZeroCount));
  const __m128i isZero = _mm_cmpeq_epi8(counts, _mm_setzero_si128());
  // Bit b set when scan block b has coefficients.
  const uint32_t scanBits = ~static_cast<uint32_t>(_mm_movemask_epi8(isZero)) & 0xFFFF;
  // An 8x8 quarter q holds scan blocks 4q..4q+3 as (col, row) = (0,0), (1,0), (0,1), (1,1).
  uint32_t columns[4] = {0, 0, 0, 0};
  uint32_t rows[4] = {0, 0, 0, 0};
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t quad = (scanBits >> (4 * q)) & 15;
    const uint32_t c0 = (q & 1) * 2, r0 = (q >> 1) * 2;
    // Column nibble: bit 3 - row; row nibble: bit 3 - column.
    columns[c0] |= (((quad >> 0) & 1) << (3 - r0)) | (((quad >> 2) & 1) << (2 - r0));
    columns[c0 + 1] |= (((quad >> 1) & 1) << (3 - r0)) | (((quad >> 3) & 1) << (2 - r0));
    rows[r0] |= (((quad >> 0) & 1) << (3 - c0)) | (((quad >> 1) & 1) << (2 - c0));
    rows[r0 + 1] |= (((quad >> 2) & 1) << (3 - c0)) | (((quad >> 3) & 1) << (2 - c0));
  }
  return ((columns[0] << 4) | columns[1]) | (((columns[2] << 4) | columns[3]) << 8) |
         (((rows[0] << 4) | rows[1]) << 16) | (((rows[2] << 4) | rows[3]) << 24);
}
