// SSE2 form of the planar copy's chroma split.
#include "codec/api/decoder_output.h"

#include <emmintrin.h>

// Mirrors SplitInterleavedChromaRow, 16 pairs at a time; any alignment.
void SplitInterleavedChromaRow_SSE2(const uint8_t *src, uint8_t *cb, uint8_t *cr, uint32_t pairs) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  uint32_t c = 0;
  for (; c + 16 <= pairs; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * c + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cb + c),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + c), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  SplitInterleavedChromaRow(src + 2 * c, cb + c, cr + c, pairs - c);
}
