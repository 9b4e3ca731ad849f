// CAVLC residual writing: the VLC tables of the writer (inverted from the
// parser's tables, so both sides share one source), the block writer
// (coeff_token, trailing-ones signs, levels, total_zeros, run_before), the
// residual() of a whole macroblock in the standard's block order, and a
// neighbour-free estimate of a block's bits for the intra mode searches.
//
// Entropy stage: the CAVLC, CABAC and macroblock-layer writers, at the
// bottom of the encoder; they include nothing of the stages above.
#pragma once

#include <cstdint>

#include "codec/encoder/entropy/cavlc_vlc_tables.h"

struct BitWriter;
struct MacroBlockCtx;

// coeff_token table classes: 0 for 0 <= nC < 2, 1 for 2 <= nC < 4, 2 for
// 4 <= nC < 8, 3 for nC >= 8 (the 6-bit fixed-length code), 4 for chroma DC.
constexpr uint32_t kCavlcClassChromaDc = 4;

// Table look-ups: code length in bits and the code right-aligned. zerosLeft
// above 6 reads the row of "more than 6". Inline, as the block writer and
// the estimate call them for every field of every block; a caller that
// wants the length alone leaves the code unread and the compiler drops it.
inline void GetCoeffTokenVlc(uint32_t tableClass, uint32_t TotalCoeff, uint32_t TrailingOnes, uint32_t *length,
                             uint32_t *code) {
  const CavlcVlc &v = kCavlcVlcTables.coeffToken[tableClass][TrailingOnes][TotalCoeff];
  *length = v.length;
  *code = v.code;
}
// TotalCoeff 1..15 here, 1..3 for the 2x2 chroma DC block below.
inline void GetTotalZerosVlc(uint32_t TotalCoeff, uint32_t total_zeros, uint32_t *length, uint32_t *code) {
  const CavlcVlc &v = kCavlcVlcTables.totalZeros[TotalCoeff - 1][total_zeros];
  *length = v.length;
  *code = v.code;
}
inline void GetTotalZerosChromaDcVlc(uint32_t TotalCoeff, uint32_t total_zeros, uint32_t *length, uint32_t *code) {
  const CavlcVlc &v = kCavlcVlcTables.totalZerosChromaDc[TotalCoeff - 1][total_zeros];
  *length = v.length;
  *code = v.code;
}
// zerosLeft at least 1.
inline void GetRunBeforeVlc(uint32_t zerosLeft, uint32_t run_before, uint32_t *length, uint32_t *code) {
  const CavlcVlc &v = kCavlcVlcTables.runBefore[(zerosLeft > 7 ? 7 : zerosLeft) - 1][run_before];
  *length = v.length;
  *code = v.code;
}

// The largest level magnitude whose code never needs a level_prefix above 15,
// whatever suffixLength the block has reached. Only the High profiles allow
// longer prefixes; a Baseline or Main encoder clamps its levels to this
// before it reconstructs the macroblock (ClampLevelsForShortLevelPrefix), so
// that the block is coded, and decoded, with the clamped levels.
constexpr int32_t kCavlcMaxLevelShortPrefix = 2063;

// Clamps count levels to +-kCavlcMaxLevelShortPrefix; true when one changed.
bool ClampLevelsForShortLevelPrefix(int16_t *levels, uint32_t count);
bool ClampLevelsForShortLevelPrefix_SSE2(int16_t *levels, uint32_t count);

// Bit p set when levels[p] is non-zero, for p < count (at most 16). The
// block writer starts from this mask.
uint32_t CavlcNonZeroMask(const int16_t *levels, uint32_t count);
uint32_t CavlcNonZeroMask_SSE2(const int16_t *levels, uint32_t count);
// The set bits of such a mask (up to 64 positions) in a few register
// operations: the SSE2 baseline has no population-count instruction, and
// the compiler's library call costs more.
inline uint32_t NonZeroMaskBitCount(uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555ull;
  mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return uint32_t((mask * 0x0101010101010101ull) >> 56);
}

// Whether a writer may use level_prefix 16 and above (the High profiles).
enum CavlcLevelPrefixRule : uint32_t {
  kCavlcLevelPrefixUpTo15 = 0,
  kCavlcLevelPrefixAny = 1,
};

// One block: maxNumCoeff (16, 15 or 4) levels in scan order. Stores
// TotalCoeff and returns the bits written. Under kCavlcLevelPrefixUpTo15 a
// block with a level that needs a longer level_prefix is refused before
// anything is written: the result is kErrUnsupported and TotalCoeff is 0.
int32_t WriteResidualBlock_CAVLC(uint32_t tableClass, const int16_t *levels, uint32_t maxNumCoeff,
                                 uint32_t *TotalCoeff, BitWriter *writer,
                                 CavlcLevelPrefixRule prefixRule = kCavlcLevelPrefixAny);

// residual() of a macroblock from its level buffer (408 levels: Intra16x16
// DC 0..15; luma 16..271, 4x4 block k at 16 + 16k, or with the 8x8 transform
// a 16-wide array of 16 rows holding 8x8 block b in rows 8(b >> 1).. and
// columns 8(b & 1)..; Cb AC 272.., Cr AC 336.., Cb DC 400..403, Cr DC
// 404..407). countsA and countsB are the left and upper macroblocks'
// non-zero counts, null when not available; countsCurrent receives the
// TotalCoeff of every coded block (blocks whose cbp bit is clear are left
// alone). ctx, when given, lets the neighbour rules see a macroblock pair's
// field and frame neighbours. Returns the bits written, or kErrUnsupported
// when a block is refused under the level_prefix rule (the writer then holds
// the blocks before it).
int32_t WriteMbResidual_CAVLC(const uint8_t *countsA, const uint8_t *countsB, BitWriter *writer,
                              uint8_t *countsCurrent, uint32_t isIntra16x16, uint32_t cbpLuma, uint32_t cbpChroma,
                              uint32_t transformSize8x8, uint32_t chromaPresent, const int16_t *levelBuffer,
                              const MacroBlockCtx *ctx = nullptr,
                              CavlcLevelPrefixRule prefixRule = kCavlcLevelPrefixAny);

// Bits that CAVLC would spend on one block, without a writer and without the
// neighbours: the coeff_token length of the 0 <= nC < 2 column (also for
// chroma DC, maxNumCoeff 4), and 28 bits for every level escape. Equals the
// writer's count for class-0 blocks whose levels need no escape.
uint32_t EstimateCAVLCBlockBits(const int16_t *levels, uint32_t maxNumCoeff);
