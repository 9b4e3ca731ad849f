// SSE2 helpers shared by the SSE2 files of the transform subsystem.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// Transposes eight rows of eight 16-bit values held in r[0..7].
inline void Transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Low 16 bits of eight 32-bit lanes, packed: sign-extend first so the
// saturating pack keeps them exactly.
inline __m128i PackLow16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// The forward 4x4 core transform of two blocks side by side. x0..x3 are the
// four rows of both blocks (left block in lanes 0..3, right in 4..7); out
// receives the coefficients in the order TransformFwd4x4Pair stores them,
// values 8i .. 8i + 7 in out[i]. Only additions, subtractions and
// doublings: 16-bit wrap-around gives the low 16 bits of the portable sums.
inline void ForwardPair4x4(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i out[4]) {
  // Vertical pass: lanes are the columns of both blocks.
  __m128i s03 = _mm_add_epi16(x0, x3), s12 = _mm_add_epi16(x1, x2);
  __m128i d03 = _mm_sub_epi16(x0, x3), d12 = _mm_sub_epi16(x1, x2);
  const __m128i v0 = _mm_add_epi16(s03, s12), v2 = _mm_sub_epi16(s03, s12);
  const __m128i v1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12), v3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
  // Transpose each 4x4 half: w[c] holds column c's four vertical outputs
  // (block A in the low half, block B in the high half).
  const __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i t2 = _mm_unpacklo_epi16(v2, v3), t3 = _mm_unpackhi_epi16(v2, v3);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i w0 = _mm_unpacklo_epi64(u0, u2), w1 = _mm_unpackhi_epi64(u0, u2);
  const __m128i w2 = _mm_unpacklo_epi64(u1, u3), w3 = _mm_unpackhi_epi64(u1, u3);
  // Horizontal pass: o[u] holds coef[4u + v] of both blocks.
  s03 = _mm_add_epi16(w0, w3), s12 = _mm_add_epi16(w1, w2);
  d03 = _mm_sub_epi16(w0, w3), d12 = _mm_sub_epi16(w1, w2);
  const __m128i o0 = _mm_add_epi16(s03, s12), o2 = _mm_sub_epi16(s03, s12);
  const __m128i o1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12), o3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
  out[0] = _mm_unpacklo_epi64(o0, o1);
  out[1] = _mm_unpacklo_epi64(o2, o3);
  out[2] = _mm_unpackhi_epi64(o0, o1);
  out[3] = _mm_unpackhi_epi64(o2, o3);
}

// The forward 4x4 core transform of a Cb and a Cr block interleaved (each
// 32-bit unit one Cb, Cr pair), rows 16 values apart from strip; out
// receives the coefficients in the order TransformFwdChroma4x4 stores them,
// values 8i .. 8i + 7 in out[i]. No shifts: the 16-bit wrap-around equals
// the portable form's low 16 bits.
inline void ForwardChroma4x4(const int16_t *strip, __m128i out[4]) {
  __m128i x[4];
  for (int r = 0; r < 4; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(strip + 16 * r));
  // Vertical pass: v rows of C X.
  const __m128i s03 = _mm_add_epi16(x[0], x[3]), s12 = _mm_add_epi16(x[1], x[2]);
  const __m128i d03 = _mm_sub_epi16(x[0], x[3]), d12 = _mm_sub_epi16(x[1], x[2]);
  const __m128i v0 = _mm_add_epi16(s03, s12);
  const __m128i v1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  const __m128i v2 = _mm_sub_epi16(s03, s12);
  const __m128i v3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
  // Transpose the 4x4 grid of 32-bit units: register c holds column c of all v.
  const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpackhi_epi32(v0, v1);
  const __m128i t2 = _mm_unpacklo_epi32(v2, v3), t3 = _mm_unpackhi_epi32(v2, v3);
  const __m128i c0 = _mm_unpacklo_epi64(t0, t2), c1 = _mm_unpackhi_epi64(t0, t2);
  const __m128i c2 = _mm_unpacklo_epi64(t1, t3), c3 = _mm_unpackhi_epi64(t1, t3);
  const __m128i h03 = _mm_add_epi16(c0, c3), h12 = _mm_add_epi16(c1, c2);
  const __m128i e03 = _mm_sub_epi16(c0, c3), e12 = _mm_sub_epi16(c1, c2);
  // Register u holds coefficients 2(4u + v) + component for v = 0..3.
  out[0] = _mm_add_epi16(h03, h12);
  out[1] = _mm_add_epi16(_mm_add_epi16(e03, e03), e12);
  out[2] = _mm_sub_epi16(h03, h12);
  out[3] = _mm_sub_epi16(e03, _mm_add_epi16(e12, e12));
}
