// Helpers shared by the files of the transform subsystem.
#pragma once

#include <cstdint>

#include "codec/transform/transform.h"

// First residual value of 4x4 pair p (blocks 2p, 2p + 1) in a 16-wide luma
// residual.
constexpr int kPairResidualOffset[8] = {0, 64, 8, 72, 128, 192, 136, 200};

// In-place 4x4 inverse core transform in 16-bit arithmetic, raster order,
// without the final shift.
void InverseTransform4x4(int16_t d[16]);
// Pair flag p of a mask record: its p-th 16-bit half is non-zero.
int PairFlag(const LumaCbpMasks *masks, int p);

inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// In-place 8x8 inverse core transform in 16-bit arithmetic (rows, then
// columns), raster order, without the final rounding and shift.
void InverseTransform8x8(int16_t d[64]);
void Dequant8x8Block(const int16_t *levels, const uint8_t *scan, int m, int e, uint32_t weighted,
                     const uint8_t *weights, int16_t d[64]);

// Weight k of a list in scan order, a flat 16 when the list is absent.
inline int32_t WeightAt(const uint8_t *weights, int k) { return weights ? weights[k] : 16; }

// luma4x4BlkIdx of the block in column x, row y of the 4x4 grid of blocks.
inline int BlkIdxOfGrid(int x, int y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }

// The AC pair step of an Intra16x16 macroblock: ReconIntra16x16AcPair's
// interface (the fixed-scan forms ignore scanFlag).
typedef void (*Intra16x16PairKernel)(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out,
                                     const uint16_t scaleRow[8], uint32_t scanFlag, uint32_t weighted,
                                     uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                                     uint16_t rounding, const uint8_t *weights);
void FinishIntra16x16(int16_t *out, const int16_t dc[16], const int16_t *acLevels, const LumaCbpMasks *masks,
                      const Dequant4x4Rule &rule, uint32_t scanFlag, uint32_t weighted, const uint8_t *weights,
                      Intra16x16PairKernel pairKernel);

// The pair kernel with its own rule (scale row and weighted shift) and
// weights per block, so that Cb and Cr of different QPs share one pass;
// output rows 16 values apart (left block in values 0..3, right in 4..7).
void DequantTransformPairScales(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                                const Dequant4x4Rule &ruleLeft, const Dequant4x4Rule &ruleRight,
                                const int16_t *givenDc, uint32_t weighted, const uint8_t *weightsLeft,
                                const uint8_t *weightsRight);
void DequantTransformPairScales_SSE2(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                                     const Dequant4x4Rule &ruleLeft, const Dequant4x4Rule &ruleRight,
                                     const int16_t *givenDc, uint32_t weighted, const uint8_t *weightsLeft,
                                     const uint8_t *weightsRight);
// A Dequant4x4Rule from a scale row and shift fields given one by one.
Dequant4x4Rule MakeDequant4x4Rule(const uint16_t scaleRow[8], uint32_t useLeftShift, uint16_t leftShift,
                                  uint16_t rightShift, uint16_t rounding);

typedef void (*ChromaPairKernel)(int16_t *out, const int16_t *left, const int16_t *right, const uint8_t *scan,
                                 const Dequant4x4Rule &ruleLeft, const Dequant4x4Rule &ruleRight,
                                 const int16_t *givenDc, uint32_t weighted, const uint8_t *weightsLeft,
                                 const uint8_t *weightsRight);
int32_t ReconChromaWith(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                        PackedQp qpCb, PackedQp qpCr, uint32_t weighted, const uint8_t *weightsCb,
                        const uint8_t *weightsCr, const uint8_t *scan, ChromaPairKernel kernel, int16_t *out);

// Scan index of each column-order position p = 4u + v of a 4x4 block.
inline constexpr uint8_t kColumnToZigZag4x4[16] = {0, 2, 3, 9, 1, 4, 8, 10, 5, 7, 11, 14, 6, 12, 13, 15};
inline constexpr uint8_t kColumnToField4x4[16] = {0, 1, 3, 4, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
int16_t Quant4x4Coef(int16_t c, uint32_t mf, const QuantParams &params);
void Quant8x8Scan(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64],
                  const uint16_t levelIndex[64], int16_t levels[64], int16_t recon[64], int32_t *anyNonZero);
void Quant8x8Scan_SSE2(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64],
                       const uint16_t levelIndex[64], int16_t levels[64], int16_t recon[64], int32_t *anyNonZero);

// The Intra16x16 luma and the chroma residual of one macroblock from its
// parsed levels (the MbCoefLevels layout), coded block pattern, QPY and
// scaling state (weights null: flat 16), through the SSE2 routines when
// simd is set.
void Intra16x16ResidualOf(const int16_t *levels, uint32_t cbpLuma, uint8_t qpy, uint32_t weighted,
                          const uint8_t *weights, bool field, bool simd, int16_t *residual);
int32_t ChromaResidualOf(const int16_t *levels, uint32_t cbpChroma, uint8_t qpy, int8_t cbOffset, int8_t crOffset,
                         uint32_t weighted, const uint8_t *weightsCb, const uint8_t *weightsCr, bool field, bool simd,
                         int16_t *chromaResidual);

// The largest sum of the absolute residual values of a 4x4 block for which
// every level of the block is zero with the quantiser `params`, or -1; mf
// holds the multipliers of positions (0,0)..(0,3), (1,0)..(1,3) `step`
// values apart (rows 2 and 3 reuse them). A coefficient at (u, v) is at most
// f(u) f(v) times that sum, f 1 for the even frequencies and 2 for the odd
// ones (the largest magnitude in each row of the transform), and its level
// is (|c| mf + rounding) >> qbits. At most 65,534, so that saturating 16-bit
// sums can be tested against it.
int32_t ZeroLevelSadLimit(const uint16_t *mf, int step, const QuantParams &params);
