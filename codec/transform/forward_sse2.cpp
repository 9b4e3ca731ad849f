// SSE2 forms of the forward transforms (mirror forward.cpp).
// TransformFwd8x8_SSE2 computes in 16 bits: for residuals of 8-bit samples
// (|x| <= 255) no intermediate leaves that range and it equals
// TransformFwd8x8. TransformFwdChroma4x4_SSE2 has no shifts, so its 16-bit
// wrap-around equals the portable form's low 16 bits for every input.
// TransformFwd4x4Pair_SSE2 likewise equals TransformFwd4x4Pair for every
// input. HadamardFwdLumaDc_SSE2 sums in 32-bit lanes and clamps with the saturating
// pack, as the portable form does; HadamardFwdChromaDc_SSE2 clamps each sum
// with saturating 16-bit adds, as the portable form does.
#include <emmintrin.h>

#include "codec/transform/transform.h"
#include "codec/transform/transform_sse2.h"

namespace {

void Forward8(__m128i x[8]) {
  const __m128i s07 = _mm_add_epi16(x[0], x[7]), s16 = _mm_add_epi16(x[1], x[6]);
  const __m128i s25 = _mm_add_epi16(x[2], x[5]), s34 = _mm_add_epi16(x[3], x[4]);
  const __m128i d07 = _mm_sub_epi16(x[0], x[7]), d16 = _mm_sub_epi16(x[1], x[6]);
  const __m128i d25 = _mm_sub_epi16(x[2], x[5]), d34 = _mm_sub_epi16(x[3], x[4]);
  const __m128i a0 = _mm_add_epi16(s07, s34), a1 = _mm_add_epi16(s16, s25);
  const __m128i a2 = _mm_sub_epi16(s07, s34), a3 = _mm_sub_epi16(s16, s25);
  const __m128i b4 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d16, d25), d07), _mm_srai_epi16(d07, 1));
  const __m128i b5 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d07, d34), d25), _mm_srai_epi16(d25, 1));
  const __m128i b6 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d07, d34), d16), _mm_srai_epi16(d16, 1));
  const __m128i b7 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d16, d25), d34), _mm_srai_epi16(d34, 1));
  x[0] = _mm_add_epi16(a0, a1);
  x[4] = _mm_sub_epi16(a0, a1);
  x[2] = _mm_add_epi16(a2, _mm_srai_epi16(a3, 1));
  x[6] = _mm_sub_epi16(_mm_srai_epi16(a2, 1), a3);
  x[1] = _mm_add_epi16(b4, _mm_srai_epi16(b7, 2));
  x[3] = _mm_add_epi16(b5, _mm_srai_epi16(b6, 2));
  x[5] = _mm_sub_epi16(b6, _mm_srai_epi16(b5, 2));
  x[7] = _mm_sub_epi16(_mm_srai_epi16(b4, 2), b7);
}

}  // namespace

void TransformFwd8x8_SSE2(const int16_t residual[64], int16_t coef[64]) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * y));
  Transpose8x8(r);
  Forward8(r);  // lanes are rows: the row transforms
  Transpose8x8(r);
  Forward8(r);  // the column transforms
  for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * y), r[y]);
}

void TransformFwdChroma4x4_SSE2(const int16_t *strip, int16_t coef[32]) {
  __m128i o[4];
  ForwardChroma4x4(strip, o);
  __m128i *out = reinterpret_cast<__m128i *>(coef);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(out + i, o[i]);
}

void HadamardFwdChromaDc_SSE2(const int16_t dc[8], int16_t out[8]) {
  // Each 32-bit unit is one Cb, Cr pair: units a, b, c, d of the 2x2 DC
  // block. The saturating adds are the portable form's clamps.
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dc));
  const __m128i cd = _mm_unpackhi_epi64(x, x);
  // Units p = a + c, q = b + d, r = a - c, s = b - d.
  const __m128i pqrs = _mm_unpacklo_epi64(_mm_adds_epi16(x, cd), _mm_subs_epi16(x, cd));
  const __m128i qpsr = _mm_shuffle_epi32(pqrs, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i sum = _mm_adds_epi16(pqrs, qpsr), diff = _mm_subs_epi16(pqrs, qpsr);
  // p + q, p - q, r + s, r - s.
  const __m128i result = _mm_unpacklo_epi64(_mm_unpacklo_epi32(sum, diff), _mm_unpackhi_epi32(sum, diff));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), result);
}

void HadamardFwdLumaDc_SSE2(const int16_t dc[16], int16_t out[16]) {
  __m128i r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(dc + 4 * i))),
                          16);
  auto butterfly = [](__m128i *x) {
    const __m128i a = _mm_add_epi32(x[0], x[1]), b = _mm_sub_epi32(x[0], x[1]);
    const __m128i c = _mm_add_epi32(x[2], x[3]), d = _mm_sub_epi32(x[2], x[3]);
    x[0] = _mm_add_epi32(a, c);
    x[1] = _mm_sub_epi32(a, c);
    x[2] = _mm_sub_epi32(b, d);
    x[3] = _mm_add_epi32(b, d);
  };
  auto transpose = [](__m128i *x) {
    const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpackhi_epi32(x[0], x[1]);
    const __m128i t2 = _mm_unpacklo_epi32(x[2], x[3]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(t0, t2);
    x[1] = _mm_unpackhi_epi64(t0, t2);
    x[2] = _mm_unpacklo_epi64(t1, t3);
    x[3] = _mm_unpackhi_epi64(t1, t3);
  };
  butterfly(r);   // H X: register i is row i of H X
  transpose(r);   // register c is column c of H X
  butterfly(r);   // register c holds Y[0..3][c] (H symmetric)
  for (int i = 0; i < 4; ++i) r[i] = _mm_srai_epi32(r[i], 1);
  // out[4c + r] = Y[r][c]: register c is out[4c .. 4c + 3].
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(r[0], r[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_packs_epi32(r[2], r[3]));
}

void TransformFwd4x4Pair_SSE2(int16_t coef[32], const int16_t *row0, const int16_t *row1, const int16_t *row2,
                              const int16_t *row3) {
  __m128i o[4];
  ForwardPair4x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(row1)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(row2)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(row3)), o);
  __m128i *out = reinterpret_cast<__m128i *>(coef);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(out + i, o[i]);
}
