// SSE2 arithmetic shared by the builders of the derived luma data: the
// tiles (tiles_sse2.cpp) and the separate half-sample planes
// (half_pel_planes_sse2.cpp). Internal to inter prediction.
#pragma once

#include <emmintrin.h>

// (a0 + a5) - 5 (a1 + a4) + 20 (a2 + a3) in 16-bit lanes: the unrounded
// six-tap sum b1 or h1 of 8-bit samples, which lies in -2550 .. 10710.
inline __m128i HalfPelTap6_SSE2(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5) {
  const __m128i centre = _mm_mullo_epi16(_mm_add_epi16(a2, a3), _mm_set1_epi16(20));
  const __m128i near = _mm_mullo_epi16(_mm_add_epi16(a1, a4), _mm_set1_epi16(5));
  return _mm_add_epi16(_mm_sub_epi16(centre, near), _mm_add_epi16(a0, a5));
}

// clip((sum + 16) >> 5) of sixteen unrounded six-tap sums.
inline __m128i HalfPelRound5_SSE2(__m128i lo, __m128i hi) {
  const __m128i r = _mm_set1_epi16(16);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r), 5), _mm_srai_epi16(_mm_add_epi16(hi, r), 5));
}

// (j1 + 512) >> 10 of eight lanes, unclipped, for j1 = a - 5 b + 20 c with
// the tap pairs a = s(k - 2) + s(k + 3), b = s(k - 1) + s(k + 2) and
// c = s(k) + s(k + 1) of unrounded six-tap sums s, each pair in -5100 ..
// 21420. j1 needs 20 bits, but floor(j1 / 16) =
// c + floor((floor((a - b) / 4) + c - b) / 4) is exact in 16-bit lanes when
// the last sum is halved twice through the overflow-free
// (x & y) + ((x ^ y) >> 1) = floor((x + y) / 2). floor(j1 / 16) lies in
// -13388 .. 29707, and (floor(j1 / 16) + 32) >> 6 is the rounded result.
inline __m128i HalfPelCentre_SSE2(__m128i a, __m128i b, __m128i c) {
  const __m128i t = _mm_srai_epi16(_mm_sub_epi16(a, b), 2);
  const __m128i d = _mm_sub_epi16(c, b);
  const __m128i half = _mm_add_epi16(_mm_and_si128(t, d), _mm_srai_epi16(_mm_xor_si128(t, d), 1));
  const __m128i sixteenth = _mm_add_epi16(c, _mm_srai_epi16(half, 1));
  return _mm_srai_epi16(_mm_add_epi16(sixteenth, _mm_set1_epi16(32)), 6);
}
