// SSE2 form of AverageRows (pred_weight_tables.cpp): 16 samples per step with
// the rounding average of _mm_avg_epu8, which is (a + b + 1) >> 1. Width is a
// multiple of 16; the pointers need no alignment.
#include <emmintrin.h>

#include "codec/decoder/pred_weight_tables.h"

void AverageRows_SSE2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int32_t width, int32_t rows,
                      int32_t stride) {
  for (int32_t y = 0; y < rows; ++y) {
    const intptr_t row = intptr_t(y) * stride;
    for (int32_t x = 0; x < width; x += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + row + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + row + x));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + row + x), _mm_avg_epu8(va, vb));
    }
  }
}
