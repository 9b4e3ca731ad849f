// SSE2 forms of the 4x4-family quantisers (mirror QuantPair4x4,
// QuantLumaDc16x16 and QuantChromaAc in quant.cpp). Eight coefficients per
// register: |c| times the multiplier as a 32-bit product from the low and
// high halves of the unsigned 16-bit multiply, plus the rounding, shifted by
// qbits, sign restored. For coefficients in -32767..32767 the magnitude
// always fits 16 bits, so the result equals the portable form's. The levels
// are put into scan order from an aligned work row.
#include <emmintrin.h>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// Quantises eight coefficients with eight multipliers.
inline __m128i Quant8(__m128i c, __m128i mf, __m128i rounding, __m128i qbits) {
  const __m128i sign = _mm_srai_epi16(c, 15);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i lo = _mm_mullo_epi16(a, mf), hi = _mm_mulhi_epu16(a, mf);
  __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rounding);
  __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rounding);
  p0 = _mm_srl_epi32(p0, qbits);
  p1 = _mm_srl_epi32(p1, qbits);
  // Magnitudes below 2^15: the signed pack keeps them.
  const __m128i m = _mm_packs_epi32(p0, p1);
  return _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
}

// Quantises n (16 or 32) coefficients; mf repeats with period mfPeriod.
void QuantRow(const int16_t *coef, int n, const uint16_t *mf, int mfPeriod, const QuantParams &params,
              int16_t *out) {
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  for (int i = 0; i < n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + i));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mf + (i % mfPeriod)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), Quant8(c, m, rounding, qbits));
  }
}

// 1 when any of the eight levels of v is non-zero.
inline uint8_t AnyNonZero8(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) != 0xFFFF;
}

// levels[scan[p]] = q[Step * p] for the sixteen levels of one block, with the
// scan as a constant so that the scatter compiles to fixed moves.
template <bool Field, int Step>
inline void ScatterToScan(const int16_t *q, int16_t *levels) {
  constexpr const uint8_t *scan = Field ? kColumnToField4x4 : kColumnToZigZag4x4;
#pragma GCC unroll 16
  for (int p = 0; p < 16; ++p) levels[scan[p]] = q[Step * p];
}

template <int Step>
inline void ScatterToScan(const int16_t *q, int16_t *levels, int32_t field) {
  if (field)
    ScatterToScan<true, Step>(q, levels);
  else
    ScatterToScan<false, Step>(q, levels);
}

}  // namespace

void QuantPair4x4_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levels0[16], int16_t levels1[16],
                       uint8_t nonZero[2], int32_t field) {
  alignas(16) int16_t q[32];
  QuantRow(coef, 32, params.mf, 8, params, q);
  ScatterToScan<1>(q, levels0, field);
  ScatterToScan<1>(q + 16, levels1, field);
  const __m128i *v = reinterpret_cast<const __m128i *>(q);
  nonZero[0] = AnyNonZero8(_mm_or_si128(_mm_load_si128(v), _mm_load_si128(v + 1)));
  nonZero[1] = AnyNonZero8(_mm_or_si128(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
}

void QuantLumaDc16x16_SSE2(const int16_t dc[16], const QuantParams &params, int16_t levels[16], int32_t field) {
  alignas(16) int16_t q[16];
  QuantRow(dc, 16, params.mf, 8, params, q);
  ScatterToScan<1>(q, levels, field);
}

void QuantChromaAc_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levelsCb[16],
                        int16_t levelsCr[16], uint8_t nonZero[2], int32_t field) {
  alignas(16) int16_t q[32];
  QuantRow(coef, 32, params.mfCbCr, 16, params, q);
  ScatterToScan<2>(q, levelsCb, field);
  ScatterToScan<2>(q + 1, levelsCr, field);
  // Cb and Cr alternate: the even lanes are Cb, the odd ones Cr.
  const __m128i *v = reinterpret_cast<const __m128i *>(q);
  const __m128i all = _mm_or_si128(_mm_or_si128(_mm_load_si128(v), _mm_load_si128(v + 1)),
                                   _mm_or_si128(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(all, _mm_setzero_si128()));
  nonZero[0] = (zero & 0x3333) != 0x3333;
  nonZero[1] = (zero & 0xCCCC) != 0xCCCC;
}

void Quant8x8Scan_SSE2(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64],
                       const uint16_t levelIndex[64], int16_t levels[64], int16_t recon[64], int32_t *anyNonZero) {
  // The weighted form divides by the weight: it stays with the portable loop.
  if (weighted) {
    Quant8x8Scan(coef, qp, weighted, weight, levelIndex, levels, recon, anyNonZero);
    return;
  }
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  const __m128i rounding = _mm_set1_epi32(2 * ((1 << (15 + e)) / 3));
  const __m128i qbits = _mm_cvtsi32_si128(16 + e);
  // Dequantised: level x scale x 16, scaled by 2^(e - 6) with rounding.
  const __m128i up = _mm_cvtsi32_si128(e >= 6 ? 4 + (e - 6) : 4);
  const __m128i down = _mm_cvtsi32_si128(e >= 6 ? 0 : 6 - e);
  const __m128i half = _mm_set1_epi32(e >= 6 ? 0 : 1 << (5 - e));
  alignas(16) int16_t q[64];
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + k));
    const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(QuantMf8x8[m] + k));
    const __m128i level = Quant8(c, mf, rounding, qbits);
    _mm_store_si128(reinterpret_cast<__m128i *>(q + k), level);
    any = _mm_or_si128(any, level);
    const __m128i scale = _mm_loadu_si128(reinterpret_cast<const __m128i *>(DequantScale8x8[m] + k));
    const __m128i lo = _mm_mullo_epi16(level, scale), hi = _mm_mulhi_epi16(level, scale);
    __m128i d0 = _mm_sll_epi32(_mm_unpacklo_epi16(lo, hi), up);
    __m128i d1 = _mm_sll_epi32(_mm_unpackhi_epi16(lo, hi), up);
    d0 = _mm_sra_epi32(_mm_add_epi32(d0, half), down);
    d1 = _mm_sra_epi32(_mm_add_epi32(d1, half), down);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(recon + k), _mm_packs_epi32(d0, d1));
  }
  for (int k = 0; k < 64; ++k) levels[levelIndex[k]] = q[k];
  *anyNonZero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}
