// CAVLC residual of a macroblock: the coeff_token context (nC) of each block,
// the block decoder (coeff_token, levels, total_zeros, run_before) and the
// placement of the levels at their scan positions in MbCoefLevels.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct Bitstream;

// One residual block: levels at coefs[0 .. maxNumCoeff - 1] (the block's
// first coded position), only coded positions written. maxNumCoeff is 16, 15
// or 4 (chroma DC, which needs tableClass 0). Returns TotalCoeff, or
// kInvalidValueUsedInErrHandling for a block that is no valid code sequence.
uint32_t S_PullMbLayerTransformCoefCAVLC(uint32_t tableClass, Bitstream *bitstream, int16_t *coefs,
                                         uint32_t maxNumCoeff);

// coeff_token table class 0..3 of a luma 4x4 block (luma4x4BlkIdx) and of a
// chroma AC block k (0..3 in raster order). countsX is the nonZeroCount of
// neighbour X or null; for chroma each points at the component's four
// entries. ctx may be null (no MBAFF cases).
uint32_t GetCavlcNC_Luma(uint32_t luma4x4BlkIdx, const uint8_t *countsCurrent, const uint8_t *countsA,
                         const uint8_t *countsB, const MacroBlockCtx *ctx);
uint32_t GetCavlcNC_Chroma(uint32_t blk, const uint8_t *countsCurrent, const uint8_t *countsA,
                           const uint8_t *countsB, const uint8_t *countsA2, const MacroBlockCtx *ctx);

// Table class of an nC value 0..16 (larger values count as 16).
uint32_t CavlcClassOfNC(uint32_t nC);

// The residual of the current macroblock into `coefficients` (cleared by the
// caller) and the TotalCoeff of each coded block into countsCurrent. Returns
// 0, or -1 when a block fails.
int PullMbLayerResidualCAVLC(const uint8_t *countsB, int16_t *coefficients, Bitstream *bitstream,
                             uint32_t isIntra16x16, uint32_t transform_size_8x8_flag, MacroBlockCtx *ctx,
                             uint8_t *countsCurrent, const uint8_t *countsA, uint32_t CodedBlockPatternLuma,
                             uint32_t CodedBlockPatternChroma, int32_t decodeAlpha, uint32_t isAuxPicture);

