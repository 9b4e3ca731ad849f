// SSE2 forms of the 4x4-family quantisers (mirror QuantPair4x4,
// QuantLumaDc16x16 and QuantChromaAc in quant.cpp). Eight coefficients per
// register: |c| times the multiplier as a 32-bit product from the low and
// high halves of the unsigned 16-bit multiply, plus the rounding, shifted by
// qbits, sign restored. For coefficients in -32767..32767 the magnitude
// always fits 16 bits, so the result equals the portable form's. The levels
// go into scan order in registers (word shuffles and inserts) and are
// stored once; the non-zero flags come from the same registers.
#include <emmintrin.h>

#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"
#include "codec/transform/transform_sse2.h"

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

// 1 when any of the eight levels of v is non-zero.
inline uint8_t AnyNonZero8(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) != 0xFFFF;
}

// Stores one block of levels in scan order. a holds column-order values 0..7
// of the block, b values 8..15. The zigzag visits 0, 4, 1, 2, 5, 8, 12, 9 |
// 6, 3, 7, 10, 13, 14, 11, 15: interleaving each register's halves gives
// u = 0 4 1 5 2 6 3 7 and v = 8 12 9 13 10 14 11 15, from which each half
// of the scan is one word rotation away except at lanes 3 and 4, which are
// put in by word.
inline void StoreZigZag(__m128i a, __m128i b, int16_t *levels) {
  const __m128i u = _mm_unpacklo_epi16(a, _mm_unpackhi_epi64(a, a));
  const __m128i v = _mm_unpacklo_epi16(b, _mm_unpackhi_epi64(b, b));
  // 0 4 1 5 | 8 12 9 13 -> 0 4 1 . | . 8 12 9, then 2 and 5.
  __m128i lo = _mm_shufflehi_epi16(_mm_unpacklo_epi64(u, v), _MM_SHUFFLE(2, 1, 0, 3));
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 2), 3);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 5), 4);
  // 2 6 3 7 | 10 14 11 15 -> 6 3 7 . | . 14 11 15, then 10 and 13.
  __m128i hi = _mm_shufflelo_epi16(_mm_unpackhi_epi64(u, v), _MM_SHUFFLE(0, 3, 2, 1));
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(b, 2), 3);
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(b, 5), 4);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(levels), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(levels + 8), hi);
}

// The field scan: 0, 1, 4, 2, 3, then 5..15 in sequence.
inline void StoreFieldScan(__m128i a, __m128i b, int16_t *levels) {
  __m128i lo = _mm_insert_epi16(a, _mm_extract_epi16(a, 4), 2);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 2), 3);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 3), 4);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(levels), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(levels + 8), b);
}

inline void StoreScan(__m128i a, __m128i b, int16_t *levels, int32_t field) {
  if (field)
    StoreFieldScan(a, b, levels);
  else
    StoreZigZag(a, b, levels);
}

inline __m128i LoadQuant8(const int16_t *coef, const uint16_t *mf, __m128i rounding, __m128i qbits) {
  return Quant8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(mf)), rounding, qbits);
}

// The even and the odd lanes of two registers, each set as eight signed
// values in lane order.
inline __m128i EvenLanes(__m128i x, __m128i y) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16), _mm_srai_epi32(_mm_slli_epi32(y, 16), 16));
}
inline __m128i OddLanes(__m128i x, __m128i y) { return _mm_packs_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)); }

}  // namespace

void QuantPair4x4_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levels0[16], int16_t levels1[16],
                       uint8_t nonZero[2], int32_t field) {
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  const __m128i q0 = LoadQuant8(coef, params.mf, rounding, qbits);
  const __m128i q1 = LoadQuant8(coef + 8, params.mf, rounding, qbits);
  const __m128i q2 = LoadQuant8(coef + 16, params.mf, rounding, qbits);
  const __m128i q3 = LoadQuant8(coef + 24, params.mf, rounding, qbits);
  StoreScan(q0, q1, levels0, field);
  StoreScan(q2, q3, levels1, field);
  nonZero[0] = AnyNonZero8(_mm_or_si128(q0, q1));
  nonZero[1] = AnyNonZero8(_mm_or_si128(q2, q3));
}

void TransformQuantPair4x4_SSE2(const int16_t *rows, intptr_t stride, const QuantParams &params,
                                int16_t levels0[16], int16_t levels1[16], uint8_t nonZero[2], int32_t field) {
  __m128i c[4];
  ForwardPair4x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + stride)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 2 * stride)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 3 * stride)), c);
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(params.mf));
  const __m128i q0 = Quant8(c[0], mf, rounding, qbits), q1 = Quant8(c[1], mf, rounding, qbits);
  const __m128i q2 = Quant8(c[2], mf, rounding, qbits), q3 = Quant8(c[3], mf, rounding, qbits);
  StoreScan(q0, q1, levels0, field);
  StoreScan(q2, q3, levels1, field);
  nonZero[0] = AnyNonZero8(_mm_or_si128(q0, q1));
  nonZero[1] = AnyNonZero8(_mm_or_si128(q2, q3));
}

uint8_t TransformQuant4x4_SSE2(const int16_t residual[16], const QuantParams &params, int16_t levels[16],
                               int32_t field) {
  // The block in both halves of each row register: the pair transform then
  // gives its coefficients in c[0] and c[1].
  __m128i x[4];
  for (int y = 0; y < 4; ++y) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(residual + 4 * y));
    x[y] = _mm_unpacklo_epi64(row, row);
  }
  __m128i c[4];
  ForwardPair4x4(x[0], x[1], x[2], x[3], c);
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(params.mf));
  const __m128i q0 = Quant8(c[0], mf, rounding, qbits), q1 = Quant8(c[1], mf, rounding, qbits);
  StoreScan(q0, q1, levels, field);
  return AnyNonZero8(_mm_or_si128(q0, q1));
}

void QuantLumaDc16x16_SSE2(const int16_t dc[16], const QuantParams &params, int16_t levels[16], int32_t field) {
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  StoreScan(LoadQuant8(dc, params.mf, rounding, qbits), LoadQuant8(dc + 8, params.mf, rounding, qbits), levels,
            field);
}

namespace {

// Cb and Cr alternate in c: the even lanes are Cb, the odd ones Cr.
__attribute__((always_inline)) inline void QuantChromaAcOf(const __m128i c[4], const QuantParams &params,
                                                           int16_t levelsCb[16], int16_t levelsCr[16],
                                                           uint8_t nonZero[2], int32_t field) {
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  const __m128i mf0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(params.mfCbCr));
  const __m128i mf1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(params.mfCbCr + 8));
  const __m128i q0 = Quant8(c[0], mf0, rounding, qbits), q1 = Quant8(c[1], mf1, rounding, qbits);
  const __m128i q2 = Quant8(c[2], mf0, rounding, qbits), q3 = Quant8(c[3], mf1, rounding, qbits);
  const __m128i cb0 = EvenLanes(q0, q1), cb1 = EvenLanes(q2, q3);
  const __m128i cr0 = OddLanes(q0, q1), cr1 = OddLanes(q2, q3);
  StoreScan(cb0, cb1, levelsCb, field);
  StoreScan(cr0, cr1, levelsCr, field);
  nonZero[0] = AnyNonZero8(_mm_or_si128(cb0, cb1));
  nonZero[1] = AnyNonZero8(_mm_or_si128(cr0, cr1));
}

}  // namespace

void QuantChromaAc_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levelsCb[16],
                        int16_t levelsCr[16], uint8_t nonZero[2], int32_t field) {
  __m128i c[4];
  for (int i = 0; i < 4; ++i) c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * i));
  QuantChromaAcOf(c, params, levelsCb, levelsCr, nonZero, field);
}

void TransformQuantChromaAc_SSE2(const int16_t *strip, const QuantParams &params, int16_t levelsCb[16],
                                 int16_t levelsCr[16], uint8_t nonZero[2], int16_t dc[2], int32_t field) {
  __m128i c[4];
  ForwardChroma4x4(strip, c);
  // The two DC coefficients leave for the DC transform; the AC quantiser
  // sees zeros in their place.
  const uint32_t dcPair = uint32_t(_mm_cvtsi128_si32(c[0]));
  dc[0] = int16_t(dcPair & 0xFFFF);
  dc[1] = int16_t(dcPair >> 16);
  c[0] = _mm_and_si128(c[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, 0, 0));
  QuantChromaAcOf(c, params, levelsCb, levelsCr, nonZero, field);
}

void QuantChromaDc_SSE2(const QuantParams &params, const int16_t dc[8], int16_t levels[8]) {
  const __m128i rounding = _mm_load_si128(reinterpret_cast<const __m128i *>(params.rounding));
  const __m128i qbits = _mm_cvtsi32_si128(params.qbits[0]);
  const __m128i q = LoadQuant8(dc, params.mf, rounding, qbits);
  // Cb and Cr alternate: the four Cb levels first, then the four Cr ones.
  const __m128i cb = _mm_srai_epi32(_mm_slli_epi32(q, 16), 16), cr = _mm_srai_epi32(q, 16);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(levels), _mm_packs_epi32(cb, cr));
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
  // Bit k: level k is not zero.
  uint64_t nonZero = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + k));
    const __m128i mf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(QuantMf8x8[m] + k));
    const __m128i level = Quant8(c, mf, rounding, qbits);
    _mm_store_si128(reinterpret_cast<__m128i *>(q + k), level);
    const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(level, zero), zero))) & 0xFF;
    nonZero |= uint64_t(~zeros & 0xFF) << k;
    // Eight zero levels dequantise to zero (the rounding term stays below
    // the divisor): common in the upper frequencies, they skip the products.
    if (zeros == 0xFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(recon + k), zero);
      continue;
    }
    const __m128i scale = _mm_loadu_si128(reinterpret_cast<const __m128i *>(DequantScale8x8[m] + k));
    const __m128i lo = _mm_mullo_epi16(level, scale), hi = _mm_mulhi_epi16(level, scale);
    __m128i d0 = _mm_sll_epi32(_mm_unpacklo_epi16(lo, hi), up);
    __m128i d1 = _mm_sll_epi32(_mm_unpackhi_epi16(lo, hi), up);
    d0 = _mm_sra_epi32(_mm_add_epi32(d0, half), down);
    d1 = _mm_sra_epi32(_mm_add_epi32(d1, half), down);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(recon + k), _mm_packs_epi32(d0, d1));
  }
  *anyNonZero = nonZero != 0;
  // The scan is a permutation: the levels start at zero and only the
  // non-zero ones are placed.
  std::memset(levels, 0, 64 * sizeof(int16_t));
  for (; nonZero; nonZero &= nonZero - 1) {
    const int k = __builtin_ctzll(nonZero);
    levels[levelIndex[k]] = q[k];
  }
}

uint32_t CoefCost4x4_SSE2(const int16_t levels[16], int start) {
  if (start >= 16) return 0;
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
  const __m128i zero = _mm_setzero_si128();
  // A level outside -1..1 has level + 1 above 2 as an unsigned value: the
  // saturating subtraction of 2 leaves it non-zero.
  const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
  const __m128i bigLo = _mm_subs_epu16(_mm_add_epi16(lo, one), two);
  const __m128i bigHi = _mm_subs_epu16(_mm_add_epi16(hi, one), two);
  const uint32_t keep = (0xFFFFu << start) & 0xFFFF;
  const uint32_t small =
      uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(bigLo, zero), _mm_cmpeq_epi16(bigHi, zero))));
  if (~small & keep) return 999999;
  uint32_t mask =
      ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero)))) & keep;
  // Each +-1 costs by the run of zeros before it.
  uint32_t cost = 0;
  int previous = start - 1;
  while (mask != 0) {
    const int k = __builtin_ctz(mask);
    cost += static_cast<uint32_t>(CoefCostTable[k - previous - 1]);
    previous = k;
    mask &= mask - 1;
  }
  return cost;
}
