// Transform and quantisation: packed QP, quantiser parameters and tables,
// forward and inverse transforms, quantisers with their scans, coefficient
// cost, the decoder's residual kernels and the encoder's
// transform-quantise-reconstruct drivers.
//
// Residual arithmetic after dequantisation is 16-bit two's complement without
// clipping; the reconstruction clips when it adds the prediction. Level,
// residual and QuantParams buffers are 16-byte aligned (the SSE2 forms use
// aligned loads and stores).
#pragma once

#include <cstdint>

#include "codec/core/os_services.h"

// A QP of 0..51 in one byte: (QP mod 6) in bits 7..5, (QP div 6) in bits 4..0.
typedef uint8_t PackedQp;

inline PackedQp MakePackedQp(int qp) { return static_cast<PackedQp>(((qp % 6) << 5) | (qp / 6)); }
// QP mod 6 and QP div 6 of a packed byte, clamped to the table ranges (0..5,
// 0..8) so that a malformed byte can never index past a table row.
inline int PackedQpRem(PackedQp qp) { int m = qp >> 5; return m > 5 ? 5 : m; }
inline int PackedQpPer(PackedQp qp) { int e = qp & 31; return e > 8 ? 8 : e; }

// Parameters of one quantiser call; all copies of a field hold one value.
struct alignas(16) QuantParams {
  int32_t qbits[4];
  int32_t rounding[4];
  uint16_t mf[8];       // positions (0,0)..(0,3),(1,0)..(1,3); rows 2, 3 reuse them
  uint16_t mfCbCr[16];  // chroma AC only: each mf value twice (Cb, Cr interleaved)
};

// Which 8x8 quarters (or 4x4 pairs) of a macroblock carry coded levels.
// The four masks are read as eight 16-bit halves, half p deciding pair p.
struct alignas(16) LumaCbpMasks {
  int32_t mask[4];
  int32_t cbp;
};

// Tables indexed by QP mod 6.
extern const uint16_t QuantMf4x4[6][8];
extern const uint16_t DequantScale4x4[6][8];
extern const uint16_t LevelScale4x4[6][16];
extern const uint16_t QuantMf8x8[6][64];
extern const uint16_t DequantScale8x8[6][64];
// Raster position of an 8x8 block -> its 8x8 zigzag index.
extern const uint16_t ZigZagIndex8x8[64];
// Raster position of an 8x8 block -> its 8x8 field-scan index.
extern const uint16_t FieldIndex8x8[64];
// Bit 0 I, 1 P, 2 B, 3 SI, 4 SP, 5 intra-only slice, 6 inter slice, 7 not B.
extern const uint8_t SliceTypeFlags[12];

// Scans: scan index -> raster position.
extern const uint8_t kZigZagScan4x4[16];
extern const uint8_t kFieldScan4x4[16];
extern const uint8_t kZigZagScan8x8[64];
extern const uint8_t kFieldScan8x8[64];
// The standard's default 8x8 weight matrices in raster order (entry 8i + j).
extern const uint8_t kDefault8x8IntraRaster[64];
extern const uint8_t kDefault8x8InterRaster[64];

// Regions of a macroblock's parsed levels (values, signed 16-bit).
constexpr int kCoefLumaDc = 0;
constexpr int kCoefLuma = 16;
constexpr int kCoefCbAc = 272;
constexpr int kCoefCrAc = 336;
constexpr int kCoefCbDc = 400;
constexpr int kCoefCrDc = 404;
constexpr int kCoefCount = 408;
// Regions of a macroblock's residual (values): luma 16 rows of 16, chroma 8
// rows of 16 with Cb and Cr alternating, then a zero area never written.
constexpr int kResidualLuma = 0;
constexpr int kResidualChroma = 256;
constexpr int kResidualZeroArea = 384;
constexpr int kResidualCount = 640;

// ---- Quantiser set-ups ----
void SetQuantParams_Intra16x16Dc(PackedQp qp, QuantParams &ac, QuantParams &dc);
void SetQuantParams_Intra4x4(PackedQp qp, uint8_t slice_type, QuantParams &rec);
void SetQuantParams_Inter(PackedQp qp, QuantParams &rec);
void SetQuantParams_Chroma(PackedQp qp, uint8_t slice_type, QuantParams &ac, QuantParams &dc);

// ---- Core transforms (encoder) ----
void CopyBlock8x8OutOf16x16(const int16_t mb[256], int16_t out[64], uint8_t b);
void CopyBlock8x8Into16x16(const int16_t in[64], int16_t mb[256], uint8_t b);
void TransformFwd8x8(const int16_t residual[64], int16_t coef[64]);
void TransformFwd8x8_SSE2(const int16_t residual[64], int16_t coef[64]);
void TransformInv8x8(const int16_t coef[64], int16_t residual[64]);
void TransformInv8x8_SSE2(const int16_t coef[64], int16_t residual[64]);
int32_t DescaleInv8x8(int16_t x);
void TransformFwd4x4Pair(int16_t coef[32], const int16_t *row0, const int16_t *row1, const int16_t *row2,
                         const int16_t *row3);
void TransformFwd4x4Pair_SSE2(int16_t coef[32], const int16_t *row0, const int16_t *row1, const int16_t *row2,
                              const int16_t *row3);
void HadamardFwdLumaDc(const int16_t dc[16], int16_t out[16]);
void HadamardFwdLumaDc_SSE2(const int16_t dc[16], int16_t out[16]);
void TransformFwdChroma4x4(const int16_t *strip, int16_t coef[32]);
void TransformFwdChroma4x4_SSE2(const int16_t *strip, int16_t coef[32]);
void HadamardFwdChromaDc(const int16_t dc[8], int16_t out[8]);
void HadamardFwdChromaDc_SSE2(const int16_t dc[8], int16_t out[8]);
uint8_t PackCodedBlockFlags(const uint32_t flag[4]);

// ---- Quantisers and coefficient cost (encoder) ----
void Quant8x8(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64], int16_t levels[64],
              int16_t recon[64], int32_t *anyNonZero);
void QuantPair4x4(const int16_t coef[32], const QuantParams &params, int16_t levels0[16], int16_t levels1[16],
                  uint8_t nonZero[2], int32_t weighted, const uint8_t weight[16], int32_t field);
void QuantPair4x4_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levels0[16], int16_t levels1[16],
                       uint8_t nonZero[2], int32_t field);
// TransformFwd4x4Pair of the four rows at rows, rows + stride, ... (eight
// residual values each: two blocks side by side), then QuantPair4x4
// unweighted; the SSE2 form keeps the coefficients in registers.
void TransformQuantPair4x4(const int16_t *rows, intptr_t stride, const QuantParams &params, int16_t levels0[16],
                           int16_t levels1[16], uint8_t nonZero[2], int32_t field);
void TransformQuantPair4x4_SSE2(const int16_t *rows, intptr_t stride, const QuantParams &params,
                                int16_t levels0[16], int16_t levels1[16], uint8_t nonZero[2], int32_t field);
// One 4x4 block (rows of four residual values) through the forward
// transform and the unweighted quantiser; 1 when a level is non-zero.
uint8_t TransformQuant4x4(const int16_t residual[16], const QuantParams &params, int16_t levels[16], int32_t field);
uint8_t TransformQuant4x4_SSE2(const int16_t residual[16], const QuantParams &params, int16_t levels[16],
                               int32_t field);
void QuantLumaDc16x16(const int16_t dc[16], const QuantParams &params, int16_t levels[16], int32_t field);
void QuantLumaDc16x16_SSE2(const int16_t dc[16], const QuantParams &params, int16_t levels[16], int32_t field);
void QuantChromaAc(const int16_t coef[32], const QuantParams &params, int16_t levelsCb[16], int16_t levelsCr[16],
                   uint8_t nonZero[2], int32_t field);
void QuantChromaAc_SSE2(const int16_t coef[32], const QuantParams &params, int16_t levelsCb[16],
                        int16_t levelsCr[16], uint8_t nonZero[2], int32_t field);
// TransformFwdChroma4x4 of the interleaved Cb, Cr block pair at strip, its
// two DC coefficients (Cb, Cr) into dc, then QuantChromaAc of the rest with
// the DC positions zero; the SSE2 form keeps the coefficients in registers.
void TransformQuantChromaAc(const int16_t *strip, const QuantParams &params, int16_t levelsCb[16],
                            int16_t levelsCr[16], uint8_t nonZero[2], int16_t dc[2], int32_t field);
void TransformQuantChromaAc_SSE2(const int16_t *strip, const QuantParams &params, int16_t levelsCb[16],
                                 int16_t levelsCr[16], uint8_t nonZero[2], int16_t dc[2], int32_t field);
void QuantChromaDc(const QuantParams &params, const int16_t dc[8], int16_t levels[8]);
void QuantChromaDc_SSE2(const QuantParams &params, const int16_t dc[8], int16_t levels[8]);
extern const int32_t CoefCostTable[16];
uint32_t CoefCost4x4(const int16_t levels[16], int start);
uint32_t CoefCost4x4_SSE2(const int16_t levels[16], int start);

// ---- Luma 4x4 dequantisation and inverse-transform kernels ----
// givenDc null: 32 is added to each dequantised DC (the rounding of the final
// >> 6); otherwise givenDc[0], givenDc[1] replace the two DC coefficients and
// already carry that 32.
//
// Levels are the parsed values. With weighted set, weights holds the 16
// scaling-list weights of a block in the order of its levels (weight k
// belongs to level k; null reads as a flat 16 everywhere) and each
// coefficient is dequantised as level x (weight x scale) in 32 bits; the
// combined factor is at most 255 x 25 (4x4) or 255 x 58 (8x8), so it fits a
// signed 16-bit lane while the product needs 32 bits.
void DequantTransformInv4x4Pair(int16_t *out, const int16_t *left, const int16_t *right, const uint16_t scaleRow[8],
                                const int16_t *givenDc, uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift,
                                uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights);
void DequantTransformInv4x4Pair_Frame(int16_t *out, const int16_t *left, const int16_t *right,
                                      const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                      uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                      uint16_t rounding, const uint8_t *weights);
void DequantTransformInv4x4Pair_Field(int16_t *out, const int16_t *left, const int16_t *right,
                                      const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                      uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                      uint16_t rounding, const uint8_t *weights);
void DequantTransformInv4x4PairFlat_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                         const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t scanFlag);
void DequantTransformInv4x4Pair_Frame_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                           const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                           uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                           uint16_t rounding, const uint8_t *weights);
void DequantTransformInv4x4Pair_Field_SSE2(int16_t *out, const int16_t *left, const int16_t *right,
                                           const uint16_t scaleRow[8], const int16_t *givenDc, uint32_t weighted,
                                           uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                           uint16_t rounding, const uint8_t *weights);

// Scale row and weighted shift rule of a 4x4 dequantisation, from a PackedQp.
// Flat: the scale row shifted left by QP div 6, no shift rule. Weighted: the
// bare normAdjust row and the shift of the standard's 4x4 rule, which takes
// QP div 6 together with the weight's scale of 16.
struct Dequant4x4Rule {
  alignas(16) uint16_t scaleRow[8];
  uint32_t useLeftShift;
  uint16_t leftShift;
  uint16_t rightShift;
  uint16_t rounding;
};
void PrepareDequant4x4Rule(PackedQp qp, uint32_t weighted, Dequant4x4Rule *rule);

void ReconLuma4x4Pair(int16_t *destination, const int16_t *pairLevels, const uint16_t scaleRow[8], uint32_t scanFlag,
                      uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                      uint16_t rounding, const uint8_t *weights);
void ReconLuma4x4Blocks(LumaCbpMasks *masks, int16_t *residual, const int16_t *levels, const PackedQp *qp,
                        uint32_t scanFlag, uint32_t weighted, uint32_t mbaffMode, const uint8_t *weights);
void ReconLuma4x4Blocks_SSE2(int16_t *residual, LumaCbpMasks *masks, const int16_t *levels, const PackedQp *qp,
                             uint32_t scanFlag, uint32_t weighted, const uint8_t *weights);
void ReconLuma4x4PairToBlocks(const int16_t *left, const int16_t *right, PackedQp qp, uint32_t scanFlag,
                              uint32_t weighted, int16_t *outLeft, int16_t *outRight, const uint8_t *weights);
void MakeLumaCbpMasks(uint32_t cbp, LumaCbpMasks *masks);
void ReconLuma4x4Pair_SSE2(int16_t *destination, const int16_t *pairLevels, const uint16_t scaleRow[8],
                           uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                           uint16_t rightShift, uint16_t rounding, const uint8_t *weights);
// An Intra16x16 pair: the AC levels of blocks 2i and 2i + 1 with their DCs
// given (dcY + 32 each).
void ReconIntra16x16AcPair(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                           const uint16_t scaleRow[8], uint32_t scanFlag, uint32_t weighted, uint32_t useLeftShift,
                           uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights);
void ReconIntra16x16AcPair_Frame(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                 const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                 uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights);
void ReconIntra16x16AcPair_Field(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                 const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                 uint16_t leftShift, uint16_t rightShift, uint16_t rounding, const uint8_t *weights);
void ReconIntra16x16AcPair_Field_SSE2(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                      const uint16_t scaleRow[8], uint32_t weighted, uint32_t useLeftShift,
                                      uint16_t leftShift, uint16_t rightShift, uint16_t rounding,
                                      const uint8_t *weights);

// Decoder luma 4x4 residual, without the macroblock context: levels are the 256
// luma levels (value 16 of the parsed levels), residual the 256 luma values,
// weights the 4x4 list of the macroblock in the scan of its levels (read only
// when weighted is set).
void CalculateResidualLuma4x4Levels(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                    uint32_t scanFlag, uint32_t mbaffMode, int16_t *residual,
                                    const uint8_t *weights = nullptr);
void CalculateResidualLuma4x4Levels_SSE2(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                         uint32_t scanFlag, int16_t *residual, const uint8_t *weights = nullptr);

// ---- Decoder luma 8x8 residual (four blocks of 64 levels) ----
// weights: the 64 weights of the 8x8 list in the scan of the levels.
void CalculateResidualLuma8x8Levels(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                    uint32_t scanFlag, int16_t *residual, const uint8_t *weights = nullptr);
void CalculateResidualLuma8x8Levels_SSE2(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                         uint32_t scanFlag, int16_t *residual, const uint8_t *weights = nullptr);

// ---- Intra 16x16 luma residual ----
// Inverse 4x4 Hadamard with dequantisation of the 16 Intra16x16 DC levels;
// out in luma4x4BlkIdx order, low 16 bits of each result. A weighted caller
// passes the DC scale already multiplied by the list's first weight.
void LumaDcHadamard4x4(const int16_t coef[16], const uint16_t scale[4], int16_t out[16], uint32_t fieldScan,
                       int32_t useLeftShift, int32_t explicitShift, int16_t leftShift, uint16_t rightShift);
void HadamardInvDequantLumaDc(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                              uint32_t scanFlag);
void HadamardInvDequantLumaDc_Frame(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                    uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                    uint16_t rightShift, int32_t rounding);
void HadamardInvDequantLumaDc_Field(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                    uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                    uint16_t rightShift, int32_t rounding);
void HadamardInvDequantLumaDc_Field_SSE2(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                         uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                         uint16_t rightShift, int32_t rounding);
// weights: the Intra Y 4x4 list in the scan of the levels; the DC levels take
// its first weight.
void ReconLumaIntra16x16Residual(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                 const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted, uint32_t scanFlag,
                                 const uint8_t *weights);
void ReconLumaIntra16x16Residual_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                      const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted, uint32_t scanFlag,
                                      const uint8_t *weights);
void ReconLumaIntra16x16Residual_Frame(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                       const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                       const uint8_t *weights);
void ReconLumaIntra16x16Residual_Field(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                       const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                       const uint8_t *weights);
void ReconLumaIntra16x16Residual_Frame_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                            const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                            const uint8_t *weights);
void ReconLumaIntra16x16Residual_Field_SSE2(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                            const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                            const uint8_t *weights);

// ---- Chroma residual (interleaved Cb/Cr, 8 rows of 16 values) ----
// cbAc, crAc: four blocks of 16 levels (index 0 unread); dc: 4 Cb then 4 Cr.
// weightsCb, weightsCr: the two 4x4 lists in the scan of the levels (read
// only when weighted is set; the DC levels take the first weight).
int32_t ReconChromaResidual_Frame(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out,
                                  const uint8_t *weightsCb, const uint8_t *weightsCr);
int32_t ReconChromaResidual_Frame_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc,
                                       uint32_t cbpChroma, PackedQp qpCb, PackedQp qpCr, uint32_t weighted,
                                       int16_t *out, const uint8_t *weightsCb, const uint8_t *weightsCr);
int32_t ReconChromaResidual_Field(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out,
                                  const uint8_t *weightsCb, const uint8_t *weightsCr);
int32_t ReconChromaResidual_Field_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc,
                                       uint32_t cbpChroma, PackedQp qpCb, PackedQp qpCr, uint32_t weighted,
                                       int16_t *out, const uint8_t *weightsCb, const uint8_t *weightsCr);
int32_t ReconChromaResidual(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                            PackedQp qp, uint32_t scanFlag, int16_t *out);
int32_t ReconChromaResidual_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                 PackedQp qp, uint32_t scanFlag, int16_t *out);
// scales[0] and scales[4]: the Cb and Cr DC factors (flat: normAdjust << QP
// div 6; weighted: that times the list's first weight, beyond 16 bits).
void DequantTransformInvChromaDc(const int32_t scales[8], const int16_t dc[8], int16_t out[8], uint32_t weighted);

// ---- One 4x4 block with its DC given, and the 2x2 chroma DC block ----
// Strides count values; qp is 0..51 (other values are clamped).
int32_t DecodeResidualSeparateDc(int16_t *residualPtr, int32_t residualStride, const int16_t *levels,
                                 int32_t levelsStride, int32_t qp, int16_t dc, uint32_t scanFlag);
void CopyInverseScan4x4(const int16_t *levels, int32_t levelsStride, int16_t *block, int32_t blockStride,
                        uint32_t scanFlag);
void DequantFlat4x4(int16_t *block, int32_t stride, int8_t qp);
int32_t TransformInvResidual(int16_t *coef2ResiPtr, int32_t rowBytes);
int32_t DecodeDC_Chroma(int16_t *dcPtr, int32_t dcStride, const int16_t *dcFromBSPtr, int32_t bsStride, int8_t qp);
void DequantChromaDc2x2(int8_t qp, int16_t *block, int32_t stride);
int32_t TransformInvDc_Chroma(int16_t *coefPtr, int32_t stride);

// ---- Encoder luma drivers ----
// An 8-wide, 4-row strip of a macroblock residual (row stride 16 values).
void TransformFwd4x4PairFromMb(const int16_t *strip, int16_t coef[32]);
// QuantPair4x4_SSE2 when SimdLevel is 1 (which ignores the weights), else the
// portable form; inline, for the intra 4x4 search's inner loop.
inline void QuantPair4x4SelectSplit(const int16_t coef[32], const QuantParams &params, int16_t levelsA[16],
                                    int16_t levelsB[16], uint8_t nonZero[2], int32_t weighted,
                                    const uint8_t weight[16], int32_t field) {
  if (SimdLevel == 1)
    QuantPair4x4_SSE2(coef, params, levelsA, levelsB, nonZero, field);
  else
    QuantPair4x4(coef, params, levelsA, levelsB, nonZero, weighted, weight, field);
}
// The same with block B's levels 16 values after block A's.
inline void QuantPair4x4Select(const int16_t coef[32], const QuantParams &params, int16_t levels[32],
                               uint8_t nonZero[2], int32_t weighted, const uint8_t weight[16], int32_t field) {
  QuantPair4x4SelectSplit(coef, params, levels, levels + 16, nonZero, weighted, weight, field);
}
void TransformFwd4x4BlockPair(const int16_t residualA[16], const int16_t residualB[16], int16_t coef[32]);
uint16_t TransformQuantReconIntraLuma4x4(const int16_t residual[16], PackedQp qp, uint8_t slice_type,
                                         int16_t recon[16], int16_t levels[16], int32_t field);
uint16_t TransformQuantReconIntraLuma4x4Pair(const int16_t residualA[16], const int16_t residualB[16], PackedQp qp,
                                             uint8_t slice_type, int16_t reconA[16], int16_t reconB[16],
                                             int16_t levelsA[16], int16_t levelsB[16], int32_t field);
uint32_t TransformQuantReconInterLuma4x4(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                         int16_t levels[256], int32_t field, int32_t weighted,
                                         const uint8_t weight[16]);
void TransformQuantInterLuma4x4(const int16_t residual[256], PackedQp qp, int16_t *unused, int16_t levels[256],
                                int32_t field, int32_t weighted, const uint8_t weight[16]);
// The 8x8 drivers store levels in the 8x8 zigzag order, or with the field
// flag in the 8x8 field scan that the decoder reads for field macroblocks.
uint32_t TransformQuantReconLuma8x8(const int16_t residual[64], PackedQp qp, int16_t recon[64], int16_t levels[64],
                                    int32_t field, int32_t weighted, const uint8_t weight[64]);
// The macroblock form keeps the recon in the 16x16 raster and the levels as
// the macroblock layer does: block b's 64 levels at 64 x b. Weights are in
// raster order.
uint32_t TransformQuantReconLuma8x8Mb(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                      int16_t levels[256], int32_t field, int32_t weighted,
                                      const uint8_t weight[64]);
uint32_t EliminateLuma8x8(int16_t levels[64], uint8_t nonZero[4]);

// ---- Encoder Intra16x16 and chroma drivers ----
struct alignas(16) ChromaWorkRecord {
  uint8_t sliceType;
  uint8_t chromaQp;  // PackedQp of QPc, one value for Cb and Cr
  uint8_t chromaPredMode;
  uint32_t cost;
  uint32_t codedBlockPatternChroma;
  alignas(16) uint8_t prediction[8][16];
  alignas(16) int16_t residual[8][16];
  alignas(16) int16_t recon[8][16];
  alignas(16) int16_t cbAcLevels[64];
  alignas(16) int16_t crAcLevels[64];
  alignas(16) int16_t dcLevels[8];
};

uint32_t TransformQuantReconLumaIntra16x16(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                           int16_t dcLevels[16], int16_t acLevels[256], int32_t weighted,
                                           const uint8_t weight[16], int32_t field);
uint32_t TransformQuantReconLumaIntra16x16_SSE2(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                                int16_t dcLevels[16], int16_t acLevels[256], int32_t weighted,
                                                const uint8_t weight[16], int32_t field);
void TransformQuantReconChromaMb(ChromaWorkRecord &rec, int32_t field, int32_t weighted, const uint8_t weight[16]);
uint32_t TransformQuantReconChroma(int16_t recon[128], int16_t cbAcLevels[64], const int16_t residual[128],
                                   uint8_t slice_type, const PackedQp *qp, int16_t dcLevels[8],
                                   int16_t crAcLevels[64], int32_t field, int32_t weighted, const uint8_t weight[16]);
void TransformQuantChromaMb(ChromaWorkRecord &rec, int32_t field);
void TransformQuantChroma(int16_t dcLevels[8], int16_t cbAcLevels[64], const int16_t residual[128],
                          uint8_t slice_type, const PackedQp *qp, int16_t crAcLevels[64], int32_t field);
uint32_t EliminateChromaAc(int16_t cbAcLevels[64], int16_t crAcLevels[64], uint32_t cbNonZero, uint32_t crNonZero,
                           uint32_t dcNonZero);

// ---- Decoder residual entries (read the macroblock context) ----
// residual: the macroblock's MbResidual (luma entries), or its chroma part
// (value 256 on, chroma entries). Levels are the context's parsed levels.
struct MacroBlockCtx;
void CalculateResidualLuma4x4(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma4x4_Field(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma4x4_SSE2(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma4x4_Field_SSE2(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma8x8(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma8x8_Field(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma8x8_SSE2(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLuma8x8_Field_SSE2(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLumaIntra16x16(MacroBlockCtx *mbPtr, int16_t *residual);
void CalculateResidualLumaIntra16x16_Field(MacroBlockCtx *mbPtr, int16_t *residual);
int32_t CalculateResidualChroma(MacroBlockCtx &mb, int16_t *chromaResidual);
int32_t CalculateResidualChroma_Field(MacroBlockCtx &mb, int16_t *chromaResidual);
