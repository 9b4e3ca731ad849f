// CABAC residual of a macroblock: coded_block_flag with its neighbour
// contexts, the significance map and the levels of every block, placed in
// scan order in MbCoefLevels (unweighted: the dequantisers apply the scaling
// lists).
#pragma once

#include <cstdint>

#include "codec/mb/cabac_syntax.h"
#include "codec/mb/cabac_tables.h"

// Residual block kinds; the numbers index the per-kind tables.
enum CabacBlockKind : uint32_t {
  kCabacLumaDc16x16 = 0,  // ctxBlockCat 0, 16 coefficients
  kCabacLumaAc16x16 = 1,  // ctxBlockCat 1, 15
  kCabacLuma8x8 = 2,      // ctxBlockCat 5, 64
  kCabacLuma4x4 = 5,      // ctxBlockCat 2, 16
  kCabacChromaDc = 6,     // ctxBlockCat 3, 4 (4:2:0)
  kCabacChromaAc = 7,     // ctxBlockCat 4, 15
};

// Bits of CABACSEInfo::cb_flag_bits (one 64-bit set over the two words).
constexpr uint32_t kCbfBitLumaDc = 0;
inline uint32_t CbfBitLuma(uint32_t x, uint32_t y) { return 1 + x + 4 * y; }
inline uint32_t CbfBitChromaDc(uint32_t component) { return 17 + component; }
inline uint32_t CbfBitChromaAc(uint32_t component, uint32_t x, uint32_t y) { return 19 + 4 * component + x + 2 * y; }
inline uint32_t CbfBit(const CABACSEInfo *info, uint32_t bit) { return (info->cb_flag_bits[bit >> 5] >> (bit & 31)) & 1; }
inline void SetCbfBit(CABACSEInfo *info, uint32_t bit) { info->cb_flag_bits[bit >> 5] |= 1u << (bit & 31); }

// The context numbers that parser and writer share.
struct CabacKindInfo {
  uint8_t ctxBlockCat;
  uint8_t maxNumCoeff;
};

CABAC_ALWAYS_INLINE CabacKindInfo CabacKindInfoOf(uint32_t kind) {
  switch (kind) {
    case kCabacLumaDc16x16: return {0, 16};
    case kCabacLumaAc16x16: return {1, 15};
    case kCabacLuma8x8: return {5, 64};
    case kCabacChromaDc: return {3, 4};
    case kCabacChromaAc: return {4, 15};
    default: return {2, 16};
  }
}

// The coded_block_flag conditions that blocks of one kind take from outside
// the current macroblock: bit r of `left` for the block in row r of column
// 0, bit c of `above` for the block in column c of row 0 (DC blocks: bit 0).
// The neighbours do not change while a macroblock is coded, so they are
// gathered once per macroblock and kind.
struct CbfEdges {
  uint32_t left;
  uint32_t above;
};

CbfEdges CbfEdgesOf(CabacSEInfoSet cabacSEInfoAB, uint32_t kind, uint32_t component, uint32_t isIntra,
                    uint32_t bottomOfPair);

// The ctxIdx of the coded_block_flag of the block in column x, row y (4x4
// units; chroma AC in its 2x2 grid): the edge conditions, or the bits of the
// blocks to the left and above inside the current macroblock. *bit receives
// the block's own bit.
CABAC_ALWAYS_INLINE uint32_t CodedBlockFlagCtxIdx(const CABACSEInfo *cur, const CbfEdges &edges, uint32_t kind,
                                     uint32_t component, uint32_t x, uint32_t y, uint32_t *bit) {
  const uint32_t base = kCodedBlockFlagCtxBase[CabacKindInfoOf(kind).ctxBlockCat];
  if (kind == kCabacLumaDc16x16 || kind == kCabacChromaDc) {
    *bit = kind == kCabacLumaDc16x16 ? kCbfBitLumaDc : CbfBitChromaDc(component & 1);
    return base + edges.left + 2 * edges.above;
  }
  const uint32_t bits = cur->cb_flag_bits[0];  // bits 0..26
  uint32_t condA, condB;
  if (kind == kCabacChromaAc) {
    const uint32_t c = component & 1;
    x &= 1;
    y &= 1;
    *bit = CbfBitChromaAc(c, x, y);
    condA = x ? (bits >> CbfBitChromaAc(c, x - 1, y)) & 1 : (edges.left >> y) & 1;
    condB = y ? (bits >> CbfBitChromaAc(c, x, y - 1)) & 1 : (edges.above >> x) & 1;
  } else {
    x &= 3;
    y &= 3;
    *bit = CbfBitLuma(x, y);
    condA = x ? (bits >> CbfBitLuma(x - 1, y)) & 1 : (edges.left >> y) & 1;
    condB = y ? (bits >> CbfBitLuma(x, y - 1)) & 1 : (edges.above >> x) & 1;
  }
  return base + condA + 2 * condB;
}

// The contexts of one block kind in one slice: significance and last bases
// with their increments by scan position, the level base, the last scan
// position and the cap of the level context after the first bin.
struct CabacBlockContexts {
  CabacContext *sig;
  CabacContext *last;
  CabacContext *abs;
  const uint8_t *sigInc;
  const uint8_t *lastInc;
  uint32_t lastPos;
  uint32_t maxGt1Inc;
};

// field: 1 for the field-coded significance contexts.
CabacBlockContexts CabacBlockContextsOf(CabacContext *contexts, uint32_t kind, uint32_t field);

// The residual of the current macroblock into `coefficients` (cleared by the
// caller) and its non-zero counts. fieldMacroblock is 1 for a field
// macroblock of an MBAFF frame. Returns 0, or -1 for a level whose suffix
// runs beyond any legal value.
int Residual_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t framePicture, int32_t fieldMacroblock,
                     uint8_t *counts, int16_t *coefficients, uint32_t transform_size_8x8_flag,
                     const MacroBlockCtx *macroBlock);

// coded_block_flag of the block in column x, row y (4x4 units; chroma AC in
// its 2x2 grid) of a kind; component 0 Cb, 1 Cr for chroma. Sets the block's
// bit in the current record when 1.
uint32_t CodedBlockFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t kind, uint32_t component,
                                uint32_t x, uint32_t y, uint32_t isIntra, uint32_t bottomOfPair);
// Luma 8x8 blocks carry no flag in 4:2:0: the four bits are set, 1 returned.
uint32_t CodedBlockFlag8x8_AE_Pull(CabacSEInfoSet cabacSEInfoAB, uint32_t b8);
// Significance map of a block: writes 1 at each significant position of
// block[0 .. maxNumCoeff - 1] and returns their number.
uint32_t SignificanceMap_AE_Pull(CabacDecInfo *cabac, uint32_t kind, uint32_t field, int16_t *block);
uint32_t SignificanceMap8x8_AE_Pull(CabacDecInfo *cabac, uint32_t field, int16_t *block);
// Turns the 1s of a significance map into signed levels. 0 or -1.
int CoeffLevels_AE_Pull(CabacDecInfo *cabac, uint32_t kind, int16_t *block);
int CoeffLevels8x8_AE_Pull(CabacDecInfo *cabac, int16_t *block);
// Prefix bins after the first (at most 13, on one context) and the order-0
// suffix; *value is what they add. 0 or -1.
int CoeffAbsLevelMinus1_AE_Pull(CabacDecInfo *cabac, CabacContext *ctx, uint32_t *value);
