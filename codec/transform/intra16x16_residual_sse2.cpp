// SSE2 forms of the Intra 16x16 luma residual (mirror the routines of
// intra16x16_residual.cpp). The decoder DC path forms 32-bit products of level
// and scale (weighted: the first weight times the bare scale, at most 6375),
// adds the rounding to the product of the (0,0) level (it reaches
// every output with weight 1), runs the Hadamard in 32-bit lanes, shifts and
// saturates each DC to 16 bits. Outside the 16-bit range it therefore
// saturates where the portable decoder forms keep the low 16 bits.
#include <emmintrin.h>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

inline void Butterfly4(__m128i &x0, __m128i &x1, __m128i &x2, __m128i &x3) {
  const __m128i a = _mm_add_epi32(x0, x1), b = _mm_sub_epi32(x0, x1);
  const __m128i c = _mm_add_epi32(x2, x3), d = _mm_sub_epi32(x2, x3);
  x0 = _mm_add_epi32(a, c);
  x1 = _mm_sub_epi32(a, c);
  x2 = _mm_sub_epi32(b, d);
  x3 = _mm_add_epi32(b, d);
}

inline void Transpose4x4_32(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

// dcY for every QP: shift < 0 means a left shift by -shift.
void DcSaturating(const int16_t dcLevels[16], int16_t scale, const uint8_t *scan, int32_t rounding, int shift,
                  int16_t out[16]) {
  alignas(16) int16_t c[16];
  for (int k = 0; k < 16; ++k) c[scan[k]] = dcLevels[k];
  const __m128i sv = _mm_set1_epi16(scale);
  const __m128i c01 = _mm_load_si128(reinterpret_cast<const __m128i *>(c));
  const __m128i c23 = _mm_load_si128(reinterpret_cast<const __m128i *>(c + 8));
  const __m128i lo01 = _mm_mullo_epi16(c01, sv), hi01 = _mm_mulhi_epi16(c01, sv);
  const __m128i lo23 = _mm_mullo_epi16(c23, sv), hi23 = _mm_mulhi_epi16(c23, sv);
  __m128i r0 = _mm_unpacklo_epi16(lo01, hi01), r1 = _mm_unpackhi_epi16(lo01, hi01);
  __m128i r2 = _mm_unpacklo_epi16(lo23, hi23), r3 = _mm_unpackhi_epi16(lo23, hi23);
  r0 = _mm_add_epi32(r0, _mm_cvtsi32_si128(rounding));
  // Columns combine across the row registers, rows after a transpose. The
  // transform is symmetric, so f comes out transposed; transpose back.
  Butterfly4(r0, r1, r2, r3);
  Transpose4x4_32(r0, r1, r2, r3);
  Butterfly4(r0, r1, r2, r3);
  Transpose4x4_32(r0, r1, r2, r3);
  // The short loops are unrolled so that the rows stay in registers and
  // the block indices of the scatter are constants.
  __m128i rows[4] = {r0, r1, r2, r3};
  if (shift > 0) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) rows[i] = _mm_sra_epi32(rows[i], _mm_cvtsi32_si128(shift));
  } else if (shift < 0) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) rows[i] = _mm_sll_epi32(rows[i], _mm_cvtsi32_si128(-shift));
  }
  alignas(16) int16_t f[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(f), _mm_packs_epi32(rows[0], rows[1]));
  _mm_store_si128(reinterpret_cast<__m128i *>(f + 8), _mm_packs_epi32(rows[2], rows[3]));
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) out[BlkIdxOfGrid(i & 3, i >> 2)] = f[i];
}

// Rounding and shift of the DC rule of a QP, in the form DcSaturating takes.
void DcRuleOf(PackedQp qp, uint32_t weighted, const uint8_t *weights, int16_t *scale, int32_t *rounding,
              int *shift) {
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  if (!weighted) {
    *scale = static_cast<int16_t>(DequantScale4x4[m][0] << e);
    *rounding = 2;
    *shift = 2;
    return;
  }
  *scale = static_cast<int16_t>(DequantScale4x4[m][0] * WeightAt(weights, 0));
  if (e >= 6) {
    *rounding = 0;
    *shift = -(e - 6);
  } else {
    *rounding = 1 << (5 - e);
    *shift = 6 - e;
  }
}

// The pair steps of the SSE2 forms: the frame kernel inline, the field one
// through its wrapper.
void AcPairSse2(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out, const uint16_t scaleRow[8],
                uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                uint16_t rounding, const uint8_t *weights) {
  if (scanFlag)
    ReconIntra16x16AcPair_Field_SSE2(pairLevels, givenDc, out, scaleRow, weighted, useLeftShift, leftShift,
                                     rightShift, rounding, weights);
  else
    DequantTransformInv4x4Pair_Frame_SSE2(out, pairLevels, pairLevels + 16, scaleRow, givenDc, weighted,
                                          useLeftShift, leftShift, rightShift, rounding, weights);
}

void DecoderFormSse2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels, const LumaCbpMasks *masks,
                     PackedQp qp, uint32_t weighted, uint32_t scanFlag, const uint8_t *weights) {
  int16_t scale;
  int32_t rounding;
  int shift;
  DcRuleOf(qp, weighted, weights, &scale, &rounding, &shift);
  int16_t dc[16];
  DcSaturating(dcLevels, scale, scanFlag ? kFieldScan4x4 : kZigZagScan4x4, rounding, shift, dc);
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, weighted, &rule);
  FinishIntra16x16(out, dc, acLevels, masks, rule, scanFlag, weighted, weights, AcPairSse2);
}

}  // namespace

void HadamardInvDequantLumaDc_Field_SSE2(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                         uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                         uint16_t rightShift, int32_t rounding) {
  if (!weighted)
    DcSaturating(dcLevels, scaleRow[0], kFieldScan4x4, 2, 2, out);
  else
    DcSaturating(dcLevels, scaleRow[0], kFieldScan4x4, useLeftShift ? 0 : rounding,
                 useLeftShift ? -static_cast<int>(leftShift) : rightShift, out);
}

void ReconLumaIntra16x16Residual_Frame_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                            const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                            const uint8_t *weights) {
  DecoderFormSse2(out, dcLevels, acLevels, masks, qp, weighted, 0, weights);
}

void ReconLumaIntra16x16Residual_Field_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                            const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                            const uint8_t *weights) {
  DecoderFormSse2(out, dcLevels, acLevels, masks, qp, weighted, 1, weights);
}

// The encoder's form: with flat lists it equals ReconLumaIntra16x16Residual
// for all levels, so it shares that DC arithmetic and runs the SSE2 AC kernel.
void ReconLumaIntra16x16Residual_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                      const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted, uint32_t scanFlag,
                                      const uint8_t *weights) {
  if (weighted) {
    DecoderFormSse2(out, dcLevels, acLevels, masks, qp, weighted, scanFlag, weights);
    return;
  }
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  const uint16_t s = static_cast<uint16_t>(DequantScale4x4[m][0] << e);
  int16_t dc[16];
  if (6 * e + m <= 8) {
    const uint16_t scale[4] = {s, s, s, s};
    LumaDcHadamard4x4(dcLevels, scale, dc, scanFlag, 0, 0, 0, 0);
  } else {
    const int16_t v = static_cast<int16_t>(s);
    const int16_t scaleRow[8] = {v, v, v, v, v, v, v, v};
    HadamardInvDequantLumaDc(dcLevels, scaleRow, dc, scanFlag);
  }
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, 0, &rule);
  FinishIntra16x16(out, dc, acLevels, masks, rule, scanFlag, 0, nullptr, AcPairSse2);
}
