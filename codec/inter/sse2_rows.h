// Small SSE2 helpers shared by the inter prediction kernels (internal).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Stores the first w (16, 8 or 4) bytes of v.
inline void StoreWidth(uint8_t *dst, __m128i v, int w) {
  if (w == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
  } else if (w == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
  } else {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(dst, &word, 4);
  }
}

// Loads only the first w (16, 8 or 4) bytes at p.
inline __m128i LoadWidth(const uint8_t *p, int w) {
  if (w == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  if (w == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}

