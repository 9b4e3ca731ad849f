// SSE2 forms of the luma 4x4 dequantisation and inverse transform kernels.
// They mirror DequantTransformInv4x4Pair (inverse4x4.cpp). Each register holds
// one coefficient column of both blocks (left block in lanes 0..3, right block
// in lanes 4..7); the row pass runs on those, an 8x4 transpose follows and the
// column pass produces whole output rows. The weighted rules form the 32-bit
// products level x (weight x scale) from a 16-bit multiply pair and keep the
// low 16 bits of each result, as the portable form does. Output rows are 16
// values apart and are written with unaligned stores.
#include <emmintrin.h>

#include <cstring>

#include "codec/core/memory.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"
#include "codec/transform/transform_sse2.h"

namespace {

struct Butterfly {
  __m128i o0, o1, o2, o3;
};

inline Butterfly InverseButterfly(__m128i d0, __m128i d1, __m128i d2, __m128i d3) {
  const __m128i e0 = _mm_add_epi16(d0, d2);
  const __m128i e1 = _mm_sub_epi16(d0, d2);
  const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3);
  const __m128i e3 = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
  return {_mm_add_epi16(e0, e3), _mm_add_epi16(e1, e2), _mm_sub_epi16(e1, e2), _mm_sub_epi16(e0, e3)};
}

// The weighted rule of one block on four 32-bit products.
inline __m128i WeightedShift(__m128i p, const Dequant4x4Rule &rule) {
  if (rule.useLeftShift) return _mm_sll_epi32(p, _mm_cvtsi32_si128(rule.leftShift));
  return _mm_sra_epi32(_mm_add_epi32(p, _mm_set1_epi32(rule.rounding)), _mm_cvtsi32_si128(rule.rightShift));
}

// Levels c times factors f (both signed 16-bit), each block's rule on its four
// lanes (left block in lanes 0..3, right in 4..7).
inline __m128i WeightedDequant(__m128i c, __m128i f, const Dequant4x4Rule &ruleLeft,
                               const Dequant4x4Rule &ruleRight) {
  const __m128i lo = _mm_mullo_epi16(c, f);
  const __m128i hi = _mm_mulhi_epi16(c, f);
  return PackLow16(WeightedShift(_mm_unpacklo_epi16(lo, hi), ruleLeft),
                   WeightedShift(_mm_unpackhi_epi16(lo, hi), ruleRight));
}

// Column-order values 0..7 (a) and 8..15 (b) of a block whose levels are in
// the frame zigzag scan. With lo and hi the scan's two halves, the blocks
// X = lo 0..4, hi 0..2 and Y = lo 5..7, hi 3..7 become a and b by the same
// lane order 0 2 3 6 1 4 5 7: two half shuffles, then lanes 3 and 4 by word.
inline __m128i ZigZagLanes(__m128i x) {
  __m128i t = _mm_shufflelo_epi16(x, _MM_SHUFFLE(1, 3, 2, 0));
  t = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 1, 0, 2));
  t = _mm_insert_epi16(t, _mm_extract_epi16(x, 6), 3);
  return _mm_insert_epi16(t, _mm_extract_epi16(x, 1), 4);
}

inline void ColumnsOfZigZag(const int16_t *levels, __m128i *a, __m128i *b) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
  const __m128i first5 = _mm_set_epi16(0, 0, 0, -1, -1, -1, -1, -1);
  const __m128i first3 = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  *a = ZigZagLanes(_mm_or_si128(_mm_and_si128(lo, first5), _mm_slli_si128(hi, 10)));
  *b = ZigZagLanes(_mm_or_si128(_mm_srli_si128(lo, 10), _mm_andnot_si128(first3, hi)));
}

// The field scan in column order is 0, 1, 4, 2, 3, 5, 6, ..., 15: only
// lanes 2 to 4 of the first half move.
inline void ColumnsOfFieldScan(const int16_t *levels, __m128i *a, __m128i *b) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
  __m128i t = _mm_insert_epi16(lo, _mm_extract_epi16(lo, 3), 2);
  t = _mm_insert_epi16(t, _mm_extract_epi16(lo, 4), 3);
  *a = _mm_insert_epi16(t, _mm_extract_epi16(lo, 2), 4);
  *b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
}

}  // namespace

void DequantTransformPairScales_SSE2(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                                     const Dequant4x4Rule &ruleLeft, const Dequant4x4Rule &ruleRight,
                                     const int16_t *givenDc, uint32_t weighted, const uint8_t *weightsLeft,
                                     const uint8_t *weightsRight) {
  if (givenDc && !weighted && scan[0] == 0) {
    // A flat pair with given DC values and no AC level (the common chroma
    // and Intra16x16 block): both transforms pass the DC value to every
    // sample, so each block is its DC value >> 6 throughout.
    const __m128i notDc = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    const __m128i ac = _mm_or_si128(
        _mm_and_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(left)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(right))),
                      notDc),
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(left + 8)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + 8))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
      const __m128i row = _mm_srai_epi16(_mm_unpacklo_epi64(_mm_set1_epi16(givenDc[0]), _mm_set1_epi16(givenDc[1])), 6);
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), row);
      return;
    }
  }
  const uint16_t *scaleLeft = ruleLeft.scaleRow;
  const uint16_t *scaleRight = ruleRight.scaleRow;
  // Column layout: register j holds column j of the left block in lanes
  // 0..3 and of the right block in lanes 4..7, rows in order; the weights
  // likewise. The two standard scans are undone in registers, any other
  // scan through memory.
  __m128i col[4];
  if (scan == kZigZagScan4x4 || scan == kFieldScan4x4) {
    __m128i aL, bL, aR, bR;
    if (scan == kZigZagScan4x4) {
      ColumnsOfZigZag(left, &aL, &bL);
      ColumnsOfZigZag(right, &aR, &bR);
    } else {
      ColumnsOfFieldScan(left, &aL, &bL);
      ColumnsOfFieldScan(right, &aR, &bR);
    }
    col[0] = _mm_unpacklo_epi64(aL, aR);
    col[1] = _mm_unpackhi_epi64(aL, aR);
    col[2] = _mm_unpacklo_epi64(bL, bR);
    col[3] = _mm_unpackhi_epi64(bL, bR);
  } else {
    alignas(16) int16_t colRows[4][8];
    for (int k = 0; k < 16; ++k) {
      const int pos = scan[k];
      colRows[pos & 3][pos >> 2] = left[k];
      colRows[pos & 3][4 + (pos >> 2)] = right[k];
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) col[j] = _mm_load_si128(reinterpret_cast<const __m128i *>(colRows[j]));
  }
  alignas(16) int16_t weightCol[4][8];
  if (weighted)
    for (int k = 0; k < 16; ++k) {
      const int pos = scan[k];
      weightCol[pos & 3][pos >> 2] = static_cast<int16_t>(WeightAt(weightsLeft, k));
      weightCol[pos & 3][4 + (pos >> 2)] = static_cast<int16_t>(WeightAt(weightsRight, k));
    }
  // Scales of column j: rows 0 and 2 take entry j of the scale row, rows 1
  // and 3 entry 4 + j, left block in lanes 0..3 and right block in 4..7.
  // Pairing entries j and 4 + j makes each column's (even, odd) pair one
  // dword to broadcast.
  const __m128i sl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scaleLeft));
  const __m128i sr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scaleRight));
  const __m128i pairsL = _mm_unpacklo_epi16(sl, _mm_srli_si128(sl, 8));
  const __m128i pairsR = _mm_unpacklo_epi16(sr, _mm_srli_si128(sr, 8));
  const __m128i scale[4] = {
      _mm_unpacklo_epi64(_mm_shuffle_epi32(pairsL, _MM_SHUFFLE(0, 0, 0, 0)),
                         _mm_shuffle_epi32(pairsR, _MM_SHUFFLE(0, 0, 0, 0))),
      _mm_unpacklo_epi64(_mm_shuffle_epi32(pairsL, _MM_SHUFFLE(1, 1, 1, 1)),
                         _mm_shuffle_epi32(pairsR, _MM_SHUFFLE(1, 1, 1, 1))),
      _mm_unpacklo_epi64(_mm_shuffle_epi32(pairsL, _MM_SHUFFLE(2, 2, 2, 2)),
                         _mm_shuffle_epi32(pairsR, _MM_SHUFFLE(2, 2, 2, 2))),
      _mm_unpacklo_epi64(_mm_shuffle_epi32(pairsL, _MM_SHUFFLE(3, 3, 3, 3)),
                         _mm_shuffle_epi32(pairsR, _MM_SHUFFLE(3, 3, 3, 3)))};

  // The loops over the four columns are unrolled so that col, scale and c
  // stay in registers.
  __m128i c[4];
  if (!weighted) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) c[j] = _mm_mullo_epi16(col[j], scale[j]);
  } else {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      // weight <= 255 and scale <= 25: the factor fits a signed lane.
      const __m128i wv = _mm_load_si128(reinterpret_cast<const __m128i *>(weightCol[j]));
      c[j] = WeightedDequant(col[j], _mm_mullo_epi16(wv, scale[j]), ruleLeft, ruleRight);
    }
  }
  if (givenDc) {
    c[0] = _mm_insert_epi16(c[0], givenDc[0], 0);
    c[0] = _mm_insert_epi16(c[0], givenDc[1], 4);
  } else {
    c[0] = _mm_add_epi16(c[0], _mm_set_epi16(0, 0, 0, 32, 0, 0, 0, 32));
  }

  // Row pass: inputs are columns 0..3, outputs columns of f.
  const Butterfly f = InverseButterfly(c[0], c[1], c[2], c[3]);
  // Transpose to rows: row r = f0[r] f1[r] f2[r] f3[r] | f0[4+r] ...
  const __m128i abLo = _mm_unpacklo_epi16(f.o0, f.o1);
  const __m128i abHi = _mm_unpackhi_epi16(f.o0, f.o1);
  const __m128i cdLo = _mm_unpacklo_epi16(f.o2, f.o3);
  const __m128i cdHi = _mm_unpackhi_epi16(f.o2, f.o3);
  const __m128i x0 = _mm_unpacklo_epi32(abLo, cdLo);
  const __m128i x1 = _mm_unpackhi_epi32(abLo, cdLo);
  const __m128i y0 = _mm_unpacklo_epi32(abHi, cdHi);
  const __m128i y1 = _mm_unpackhi_epi32(abHi, cdHi);
  const __m128i r0 = _mm_unpacklo_epi64(x0, y0);
  const __m128i r1 = _mm_unpackhi_epi64(x0, y0);
  const __m128i r2 = _mm_unpacklo_epi64(x1, y1);
  const __m128i r3 = _mm_unpackhi_epi64(x1, y1);
  const Butterfly h = InverseButterfly(r0, r1, r2, r3);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_srai_epi16(h.o0, 6));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_srai_epi16(h.o1, 6));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), _mm_srai_epi16(h.o2, 6));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 48), _mm_srai_epi16(h.o3, 6));
}

namespace {

void PairKernel(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted, uint32_t useLeftShift,
                uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  const Dequant4x4Rule rule = MakeDequant4x4Rule(scaleRow, useLeftShift, leftShift, rightShift, rounding);
  DequantTransformPairScales_SSE2(out, left, right, scan, rule, rule, givenDc, weighted, weights, weights);
}

}  // namespace

void DequantTransformInv4x4PairFlat_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                         const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t scanFlag) {
  PairKernel(out, left, right, scanFlag ? kFieldScan4x4 : kZigZagScan4x4, scaleRow, givenDc, 0, 0, 0, 0, 0, nullptr);
}

void DequantTransformInv4x4Pair_Frame_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                           const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                           uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                           uint16_t rounding, const uint8_t *weights) {
  PairKernel(out, left, right, kZigZagScan4x4, scaleRow, givenDc, weighted, useLeftShift, leftShift, rightShift,
             rounding, weights);
}

void DequantTransformInv4x4Pair_Field_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                           const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                           uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                           uint16_t rounding, const uint8_t *weights) {
  PairKernel(out, left, right, kFieldScan4x4, scaleRow, givenDc, weighted, useLeftShift, leftShift, rightShift,
             rounding, weights);
}

void ReconLuma4x4Blocks_SSE2(int16_t *residual, LumaCbpMasks *masks, const int16_t *levels, const PackedQp *qp,
                             uint32_t scanFlag, uint32_t weighted, const uint8_t *weights) {
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(*qp, weighted, &rule);
  for (int p = 0; p < 8; ++p) {
    if (!PairFlag(masks, p)) continue;
    ReconLuma4x4Pair_SSE2(residual + kPairResidualOffset[p], levels + 32 * p, rule.scaleRow, scanFlag, weighted,
                          rule.useLeftShift, rule.leftShift, rule.rightShift, rule.rounding, weights);
  }
}

void CalculateResidualLuma4x4Levels_SSE2(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                         uint32_t scanFlag, int16_t *residual, const uint8_t *weights) {
  LumaCbpMasks masks;
  MakeLumaCbpMasks(cbp & 15, &masks);
  std::memset(residual, 0, 256 * sizeof(int16_t));
  if (masks.cbp == 0) return;
  const PackedQp qp = MakePackedQp(qpy % 52);
  ReconLuma4x4Blocks_SSE2(residual, &masks, levels, &qp, scanFlag, weighted, weights);
}

void ReconIntra16x16AcPair_Field_SSE2(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                      const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                      uint16_t leftShift, uint16_t rightShift, uint16_t rounding,
                                      const uint8_t *weights) {
  DequantTransformInv4x4Pair_Field_SSE2(out, pairLevels, pairLevels + 16, scaleRow, givenDc, weighted, useLeftShift,
                                        leftShift, rightShift, rounding, weights);
}

void ReconLuma4x4Pair_SSE2(int16_t *destination, const int16_t *pairLevels, const uint16_t scaleRow[8],
                           uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                           uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  if (!weighted)
    DequantTransformInv4x4PairFlat_SSE2(destination, pairLevels, pairLevels + 16, scaleRow, nullptr, scanFlag);
  else if (scanFlag)
    DequantTransformInv4x4Pair_Field_SSE2(destination, pairLevels, pairLevels + 16, scaleRow, nullptr, 1,
                                          useLeftShift, leftShift, rightShift, rounding, weights);
  else
    DequantTransformInv4x4Pair_Frame_SSE2(destination, pairLevels, pairLevels + 16, scaleRow, nullptr, 1,
                                          useLeftShift, leftShift, rightShift, rounding, weights);
}
