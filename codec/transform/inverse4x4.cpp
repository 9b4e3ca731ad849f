// Luma 4x4 dequantisation and inverse transform, two horizontally adjacent
// blocks per call (one row of the pair is eight 16-bit values), and the
// decoder's luma 4x4 residual built on them.
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// Dequantises one block of 16 levels in scan order into raster order. The
// weighted product level x weight x normAdjust reaches 32768 x 6375 and is
// formed in 32 bits; the left shift wraps in unsigned arithmetic, which keeps
// the low 16 bits that every value of a conforming stream fits in.
void DequantBlock4x4(const int16_t *levels, const uint8_t *scan, const Dequant4x4Rule &rule, uint32_t weighted,
                     const uint8_t *weights, int16_t d[16]) {
  // Levels and weights are both read by scan index k, while the scale and the output use the
  // raster position scan[k]. Each of the 16 outputs is written because the scan visits every
  // position once, so d needs no clearing beforehand.
  for (int k = 0; k < 16; ++k) {
    const int pos = scan[k];
    const int32_t c = levels[k];
    // Rows 0 and 2 take entries 0..3 of the scale row, rows 1 and 3 entries 4..7. Position 6 (row
    // 1, column 2) uses entry 6; position 9 (row 2, column 1) uses entry 1.
    const int32_t s = rule.scaleRow[((pos >> 2) & 1) * 4 + (pos & 3)];
    int32_t v;
    if (!weighted) {
      // The flat scale already contains the QP shift, so the weights are not touched here and may
      // be null. Even -32768 x 65535 fits in 32 bits.
      v = c * s;
    } else if (rule.useLeftShift) {
      v = static_cast<int32_t>(static_cast<uint32_t>(c * (s * WeightAt(weights, k))) << rule.leftShift);
    } else {
      // The rounding must go in before the arithmetic shift, which rounds towards minus infinity:
      // with rightShift 2 and rounding 2, -479 gives -477 >> 2 = -120.
      v = (c * (s * WeightAt(weights, k)) + rule.rounding) >> rule.rightShift;
    }
    d[pos] = static_cast<int16_t>(v);
  }
}

}  // namespace

// Copies the eight scales, so the rule stays valid after the caller's row is gone.
Dequant4x4Rule MakeDequant4x4Rule(const uint16_t scaleRow[8], uint32_t useLeftShift, uint16_t leftShift,
                                  uint16_t rightShift, uint16_t rounding) {
  Dequant4x4Rule rule;
  std::memcpy(rule.scaleRow, scaleRow, sizeof(rule.scaleRow));
  rule.useLeftShift = useLeftShift;
  rule.leftShift = leftShift;
  rule.rightShift = rightShift;
  rule.rounding = rounding;
  return rule;
}

// Each block has its own rule and weights, but the scan and the weighted flag are shared. Output
// rows are 16 values apart, with the left block in columns 0..3 and the right one in 4..7; the
// other eight values of each row are left untouched.
void DequantTransformPairScales(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                                const Dequant4x4Rule &ruleLeft, const Dequant4x4Rule &ruleRight,
                                const int16_t *givenDc, uint32_t weighted, const uint8_t *weightsLeft,
                                const uint8_t *weightsRight) {
  const int16_t *blocks[2] = {left, right};
  const Dequant4x4Rule *rules[2] = {&ruleLeft, &ruleRight};
  const uint8_t *weights[2] = {weightsLeft, weightsRight};
  for (int b = 0; b < 2; ++b) {
    int16_t d[16];
    DequantBlock4x4(blocks[b], scan, *rules[b], weighted, weights[b], d);
    // A given DC replaces whatever the block's own DC level produced and gets no rounding here, so
    // the caller must have added the 32 already, as FinishIntra16x16 does. Otherwise the 32 is
    // added now: the DC reaches every sample with weight 1, so this rounds all 16 of the final >>
    // 6 shifts at once. A lone DC of 40 becomes 72 and yields 1 throughout.
    if (givenDc)
      d[0] = givenDc[b];
    else
      d[0] = static_cast<int16_t>(d[0] + 32);
    InverseTransform4x4(d);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) out[16 * y + 4 * b + x] = static_cast<int16_t>(d[4 * y + x] >> 6);
  }
}

namespace {

// Applies one rule and one weight list to both blocks, for callers whose pair shares a QP.
void DequantTransformPair(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                          const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                          uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift, uint16_t rounding,
                          const uint8_t *weights) {
  const Dequant4x4Rule rule = MakeDequant4x4Rule(scaleRow, useLeftShift, leftShift, rightShift, rounding);
  DequantTransformPairScales(out, left, right, scan, rule, rule, givenDc, weighted, weights, weights);
}

}  // namespace

// Rows first, then columns, every step in 16-bit two's complement.
void InverseTransform4x4(int16_t d[16]) {
  // The passes cannot be swapped freely: the >> 1 terms drop the low bit, so columns first could
  // give different results. The four e values are taken before p is overwritten, which lets the
  // transform work in place.
  for (int r = 0; r < 4; ++r) {
    int16_t *p = d + 4 * r;
    const int16_t e0 = static_cast<int16_t>(p[0] + p[2]);
    const int16_t e1 = static_cast<int16_t>(p[0] - p[2]);
    // The halving is an arithmetic shift, so -3 >> 1 is -2, the same as _mm_srai_epi16 gives in
    // the SSE2 form.
    const int16_t e2 = static_cast<int16_t>((p[1] >> 1) - p[3]);
    const int16_t e3 = static_cast<int16_t>(p[1] + (p[3] >> 1));
    p[0] = static_cast<int16_t>(e0 + e3);
    p[1] = static_cast<int16_t>(e1 + e2);
    p[2] = static_cast<int16_t>(e1 - e2);
    p[3] = static_cast<int16_t>(e0 - e3);
  }
  // The same butterfly with a stride of 4, on the outputs of the row pass.
  for (int c = 0; c < 4; ++c) {
    int16_t *p = d + c;
    const int16_t e0 = static_cast<int16_t>(p[0] + p[8]);
    const int16_t e1 = static_cast<int16_t>(p[0] - p[8]);
    const int16_t e2 = static_cast<int16_t>((p[4] >> 1) - p[12]);
    const int16_t e3 = static_cast<int16_t>(p[4] + (p[12] >> 1));
    p[0] = static_cast<int16_t>(e0 + e3);
    p[4] = static_cast<int16_t>(e1 + e2);
    p[8] = static_cast<int16_t>(e1 - e2);
    p[12] = static_cast<int16_t>(e0 - e3);
  }
}

void DequantTransformInv4x4Pair(int16_t *out, const int16_t *left, const int16_t *right, const uint16_t scaleRow[8],
                                const int16_t *givenDc, uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift,
                                uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  DequantTransformPair(out, left, right, scanFlag ? kFieldScan4x4 : kZigZagScan4x4, scaleRow, givenDc, weighted,
                       useLeftShift, leftShift, rightShift, rounding, weights);
}

void DequantTransformInv4x4Pair_Frame(int16_t *out, const int16_t *left, const int16_t *right,
                                      const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                      uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                      uint16_t rounding, const uint8_t *weights) {
  DequantTransformPair(out, left, right, kZigZagScan4x4, scaleRow, givenDc, weighted, useLeftShift, leftShift,
                       rightShift, rounding, weights);
}

void DequantTransformInv4x4Pair_Field(int16_t *out, const int16_t *left, const int16_t *right,
                                      const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                      uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                      uint16_t rounding, const uint8_t *weights) {
  DequantTransformPair(out, left, right, kFieldScan4x4, scaleRow, givenDc, weighted, useLeftShift, leftShift,
                       rightShift, rounding, weights);
}

// Flat lists: the scale row shifted left by QP div 6 in 16 bits, no shift rule.
// Weighted lists: the bare row, and a shift that cancels the weight's factor
// 16 against QP div 6 (the kernels multiply in the weights).
void PrepareDequant4x4Rule(PackedQp qp, uint32_t weighted, Dequant4x4Rule *rule) {
  const int m = PackedQpRem(qp);
  const int e = PackedQpPer(qp);
  // Weighted rules keep the bare row because their QP shift is applied after the weight has been
  // multiplied in.
  const int shift = weighted ? 0 : e;
  for (int i = 0; i < 8; ++i) rule->scaleRow[i] = static_cast<uint16_t>(DequantScale4x4[m][i] << shift);
  rule->useLeftShift = 0;
  rule->leftShift = 0;
  rule->rightShift = 0;
  rule->rounding = 0;
  // A weight of 16 reproduces the flat result. With a bare scale of 10 and e = 6, flat gives 10 <<
  // 6 = 640 and weighted 160 << 2 = 640. With e = 2 the right shift is 2 with rounding 2, so a
  // level of 3 gives (480 + 2) >> 2 = 120 = 3 x 40. The branch at 4 also keeps 3 - e from going
  // negative.
  if (weighted) {
    if (e >= 4) {
      rule->useLeftShift = 1;
      rule->leftShift = static_cast<uint16_t>(e - 4);
    } else {
      rule->rightShift = static_cast<uint16_t>(4 - e);
      rule->rounding = static_cast<uint16_t>(1 << (3 - e));
    }
  }
}

void MakeLumaCbpMasks(uint32_t cbp, LumaCbpMasks *masks) {
  // Bit k covers pairs 2k and 2k + 1. The mask is -1 rather than 1 so that both of its 16-bit
  // halves are nonzero, since PairFlag tests one half per pair. A cbp of 5 marks pairs 0, 1, 4 and
  // 5.
  for (int k = 0; k < 4; ++k) masks->mask[k] = (cbp >> k) & 1 ? -1 : 0;
  masks->cbp = static_cast<int32_t>(cbp & 15);
}

int PairFlag(const LumaCbpMasks *masks, int p) {
  uint16_t halves[8];
  // The copy reads the masks as 16-bit halves without breaking the aliasing rules; p must be 0..7.
  std::memcpy(halves, masks->mask, sizeof(halves));
  return halves[p] != 0;
}

void ReconLuma4x4Pair(int16_t *destination, const int16_t *pairLevels, const uint16_t scaleRow[8], uint32_t scanFlag,
                      uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                      uint16_t rounding, const uint8_t *weights) {
  // Both branches reach DequantTransformPair with the same scan and rule, so the choice does not
  // affect the result. The null DC makes the kernel use each block's own DC level and add the
  // rounding itself.
  if (weighted && !scanFlag)
    DequantTransformInv4x4Pair_Frame(destination, pairLevels, pairLevels + 16, scaleRow, nullptr, weighted,
                                     useLeftShift, leftShift, rightShift, rounding, weights);
  else
    DequantTransformInv4x4Pair(destination, pairLevels, pairLevels + 16, scaleRow, nullptr, scanFlag, weighted,
                               useLeftShift, leftShift, rightShift, rounding, weights);
}

void ReconLuma4x4Blocks(LumaCbpMasks *masks, int16_t *residual, const int16_t *levels, const PackedQp *qp,
                        uint32_t scanFlag, uint32_t weighted, uint32_t mbaffMode, const uint8_t *weights) {
  // Clearing comes first because uncoded pairs are skipped below and must read as zero, also when
  // the function returns early or hands over to the SSE2 form, which does not clear.
  std::memset(residual, 0, 256 * sizeof(int16_t));
  if (masks->cbp == 0) return;
  // An mbaffMode of 2 stays on the portable path whatever the SIMD level. The SSE2 call takes
  // residual and masks in the opposite order.
  if (SimdLevel == 1 && mbaffMode != 2) {
    ReconLuma4x4Blocks_SSE2(residual, masks, levels, qp, scanFlag, weighted, weights);
    return;
  }
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(*qp, weighted, &rule);
  // Levels are packed as 32 per pair, left block then right, and skipped pairs still occupy their
  // 32 places. One rule serves all eight pairs, as the macroblock has a single QP here.
  for (int p = 0; p < 8; ++p) {
    if (!PairFlag(masks, p)) continue;
    ReconLuma4x4Pair(residual + kPairResidualOffset[p], levels + 32 * p, rule.scaleRow, scanFlag, weighted,
                     rule.useLeftShift, rule.leftShift, rule.rightShift, rule.rounding, weights);
  }
}

void ReconLuma4x4PairToBlocks(const int16_t *left, const int16_t *right, PackedQp qp, uint32_t scanFlag,
                              uint32_t weighted, int16_t *outLeft, int16_t *outRight, const uint8_t *weights) {
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, weighted, &rule);
  // The kernel writes rows 16 values apart, so four rows need 64 values. Only the first eight of
  // each row are filled, and only those are copied out.
  alignas(16) int16_t strip[64];
  DequantTransformInv4x4Pair(strip, left, right, rule.scaleRow, nullptr, scanFlag, weighted, rule.useLeftShift,
                             rule.leftShift, rule.rightShift, rule.rounding, weights);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      outLeft[4 * y + x] = strip[16 * y + x];
      outRight[4 * y + x] = strip[16 * y + 4 + x];
    }
}

void CalculateResidualLuma4x4Levels(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                    uint32_t scanFlag, uint32_t mbaffMode, int16_t *residual, const uint8_t *weights) {
  // Bits above the low four must go before the zero test, or a cbp of 16 would miss the early
  // exit.
  cbp &= 15;
  if (cbp == 0) {
    (ClearCoefRowsSlot ? ClearCoefRowsSlot : ZeroBlocks32)(residual, 16);
    return;
  }
  LumaCbpMasks masks;
  MakeLumaCbpMasks(cbp, &masks);
  // The remainder keeps the QP within 0..51; 52 wraps to 0.
  const PackedQp qp = MakePackedQp(qpy % 52);
  ReconLuma4x4Blocks(&masks, residual, levels, &qp, scanFlag, weighted, mbaffMode, weights);
}

// The DC values must already include the 32 for the final shift, and the DC slot of each block's
// 16 levels has no effect. The output is the third argument here but the first in the kernel.
void ReconIntra16x16AcPair(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                           const uint16_t scaleRow[8], uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift,
                           uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  DequantTransformInv4x4Pair(out, pairLevels, pairLevels + 16, scaleRow, givenDc, scanFlag, weighted, useLeftShift,
                             leftShift, rightShift, rounding, weights);
}

// Has no scan flag, so it does not match the Intra16x16PairKernel signature; AcPairFrame adapts it
// by dropping that argument.
void ReconIntra16x16AcPair_Frame(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                 const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                 uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  DequantTransformInv4x4Pair_Frame(out, pairLevels, pairLevels + 16, scaleRow, givenDc, weighted, useLeftShift,
                                   leftShift, rightShift, rounding, weights);
}

// The field counterpart, adapted in the same way by AcPairField.
void ReconIntra16x16AcPair_Field(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                 const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                 uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights) {
  DequantTransformInv4x4Pair_Field(out, pairLevels, pairLevels + 16, scaleRow, givenDc, weighted, useLeftShift,
                                   leftShift, rightShift, rounding, weights);
}
