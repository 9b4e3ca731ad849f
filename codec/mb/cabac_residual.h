// CABAC residual of a macroblock: coded_block_flag with its neighbour
// contexts, the significance map and the levels of every block, placed in
// scan order in MbCoefLevels (unweighted: the dequantisers apply the scaling
// lists).
#pragma once

#include <cstdint>

#include "codec/mb/block_neighbours.h"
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
constexpr uint32_t CbfBitLuma(uint32_t x, uint32_t y) { return 1 + x + 4 * y; }
constexpr uint32_t CbfBitChromaDc(uint32_t component) { return 17 + component; }
constexpr uint32_t CbfBitChromaAc(uint32_t component, uint32_t x, uint32_t y) { return 19 + 4 * component + x + 2 * y; }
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

namespace cbf_edges {
// The coded_block_flag condition of one neighbouring block.
CABAC_ALWAYS_INLINE uint32_t CbfCond(CabacSEInfoSet ab, uint8_t where, uint32_t bit, uint32_t isIntra) {
  const CABACSEInfo *n = ab[where];
  if (!n) return isIntra ? 1 : 0;
  if (where != kNbCurrent && CabacIsIPCM(n)) return 1;
  return CbfBit(n, bit);
}

}  // namespace cbf_edges

// Inline, so that a caller with a constant kind keeps only its own path.
CABAC_ALWAYS_INLINE CbfEdges CbfEdgesOf(CabacSEInfoSet ab, uint32_t kind, uint32_t component, uint32_t isIntra,
                                        uint32_t bottomOfPair) {
  CbfEdges edges{0, 0};
  if (kind == kCabacLumaDc16x16 || kind == kCabacChromaDc) {
    const uint32_t bit = kind == kCabacLumaDc16x16 ? kCbfBitLumaDc : CbfBitChromaDc(component & 1);
    edges.left = cbf_edges::CbfCond(ab, kNbLeft, bit, isIntra);
    edges.above = cbf_edges::CbfCond(ab, kNbAbove, bit, isIntra);
    return edges;
  }
  const MbaffLeftCase leftCase = CabacLeftCase(ab, bottomOfPair);
  if (leftCase == kLeftSameKind) {
    // The left column of blocks adjoins the right column of A row by row,
    // the top row the bottom row of B: the conditions are bits of their
    // records taken side by side.
    const uint32_t whole = isIntra ? 0xFu : 0u;
    const CABACSEInfo *a = ab[kNbLeft], *b = ab[kNbAbove];
    if (kind == kCabacChromaAc) {
      const uint32_t first = CbfBitChromaAc(component & 1, 0, 0);
      const uint32_t pcm = 3u;
      edges.left = !a ? whole & 3u : CabacIsIPCM(a) ? pcm : ((a->cb_flag_bits[0] >> (first + 1)) & 1) |
                                                             ((a->cb_flag_bits[0] >> (first + 2)) & 2);
      edges.above = !b ? whole & 3u : CabacIsIPCM(b) ? pcm : (b->cb_flag_bits[0] >> (first + 2)) & 3u;
      return edges;
    }
    if (a) {
      const uint32_t bits = a->cb_flag_bits[0];
      edges.left = CabacIsIPCM(a) ? 0xFu
                                  : ((bits >> CbfBitLuma(3, 0)) & 1) | ((bits >> (CbfBitLuma(3, 1) - 1)) & 2) |
                                        ((bits >> (CbfBitLuma(3, 2) - 2)) & 4) | ((bits >> (CbfBitLuma(3, 3) - 3)) & 8);
    } else {
      edges.left = whole;
    }
    edges.above = !b ? whole : CabacIsIPCM(b) ? 0xFu : (b->cb_flag_bits[0] >> CbfBitLuma(0, 3)) & 0xFu;
    return edges;
  }
  if (kind == kCabacChromaAc) {
    const uint32_t c = component & 1;
    for (uint32_t i = 0; i < 2; ++i) {
      const NeighbourBlock left = ChromaLeftBlock(2 * i, leftCase), above = ChromaAboveBlock(i);
      edges.left |= cbf_edges::CbfCond(ab, left.mb, CbfBitChromaAc(c, left.blk & 1, left.blk >> 1), isIntra) << i;
      edges.above |= cbf_edges::CbfCond(ab, above.mb, CbfBitChromaAc(c, above.blk & 1, above.blk >> 1), isIntra) << i;
    }
    return edges;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const NeighbourBlock left = LumaLeftBlock(LumaBlkIdxAt(0, i), leftCase), above = LumaAboveBlock(LumaBlkIdxAt(i, 0));
    edges.left |= cbf_edges::CbfCond(ab, left.mb, CbfBitLuma(LumaBlkX(left.blk), LumaBlkY(left.blk)), isIntra) << i;
    edges.above |= cbf_edges::CbfCond(ab, above.mb, CbfBitLuma(LumaBlkX(above.blk), LumaBlkY(above.blk)), isIntra) << i;
  }
  return edges;
}

// Where the coded_block_flag of a block finds its conditions, as bit
// positions in the word of CbfWord: its own bit, the bit of the block to its
// left and that of the block above (inside the macroblock, or the edge
// conditions from kCbfWordLeft and kCbfWordAbove on).
struct CbfBlockBits {
  uint8_t own;
  uint8_t left;
  uint8_t above;
};
constexpr uint32_t kCbfWordLeft = 32;
constexpr uint32_t kCbfWordAbove = 40;

// The blocks' bits of the current record (bits 0..26 in the first word)
// beside the edge conditions of one kind.
CABAC_ALWAYS_INLINE uint64_t CbfWord(const CABACSEInfo *cur, const CbfEdges &edges) {
  return cur->cb_flag_bits[0] | uint64_t(edges.left) << kCbfWordLeft | uint64_t(edges.above) << kCbfWordAbove;
}
CABAC_ALWAYS_INLINE uint32_t CbfCtxInc(uint64_t word, CbfBlockBits b) {
  return uint32_t((word >> b.left) & 1) + 2 * uint32_t((word >> b.above) & 1);
}

namespace cbf_tables {
constexpr CbfBlockBits InGrid(uint32_t own, uint32_t x, uint32_t y, uint32_t leftOwn, uint32_t aboveOwn) {
  return {uint8_t(own), uint8_t(x ? leftOwn : kCbfWordLeft + y), uint8_t(y ? aboveOwn : kCbfWordAbove + x)};
}
struct Luma {
  CbfBlockBits at[16];
};
constexpr Luma MakeLuma() {
  Luma t{};
  for (uint32_t blk = 0; blk < 16; ++blk) {
    const uint32_t x = LumaBlkX(blk), y = LumaBlkY(blk);
    t.at[blk] = InGrid(CbfBitLuma(x, y), x, y, x ? CbfBitLuma(x - 1, y) : 0, y ? CbfBitLuma(x, y - 1) : 0);
  }
  return t;
}
struct Chroma {
  CbfBlockBits ac[2][4];
  CbfBlockBits dc[2][1];
};
constexpr Chroma MakeChroma() {
  Chroma t{};
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t x = k & 1, y = k >> 1;
      t.ac[c][k] = InGrid(CbfBitChromaAc(c, x, y), x, y, x ? CbfBitChromaAc(c, x - 1, y) : 0,
                          y ? CbfBitChromaAc(c, x, y - 1) : 0);
    }
    t.dc[c][0] = InGrid(CbfBitChromaDc(c), 0, 0, 0, 0);
  }
  return t;
}
// Both chroma components in one run of blocks, Cb's then Cr's: Cr's edge
// conditions sit above Cb's in the word (DC: one bit up, AC: two), so that
// one word serves both (CbfEdgesOfChromaPair).
struct ChromaPair {
  CbfBlockBits ac[8];
  CbfBlockBits dc[2];
};
constexpr ChromaPair MakeChromaPair(const Chroma &c) {
  ChromaPair t{};
  for (uint32_t k = 0; k < 8; ++k) {
    t.ac[k] = c.ac[k >> 2][k & 3];
    const uint8_t up = k >= 4 ? 2 : 0;
    if (t.ac[k].left >= kCbfWordLeft) t.ac[k].left = uint8_t(t.ac[k].left + up);
    if (t.ac[k].above >= kCbfWordAbove) t.ac[k].above = uint8_t(t.ac[k].above + up);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    t.dc[k] = c.dc[k][0];
    t.dc[k].left = uint8_t(t.dc[k].left + k);
    t.dc[k].above = uint8_t(t.dc[k].above + k);
  }
  return t;
}
inline constexpr Luma kLuma = MakeLuma();
inline constexpr Chroma kChroma = MakeChroma();
inline constexpr ChromaPair kChromaPair = MakeChromaPair(kChroma);
inline constexpr CbfBlockBits kLumaDc[1] = {InGrid(kCbfBitLumaDc, 0, 0, 0, 0)};
}  // namespace cbf_tables

// The edge conditions of a chroma kind for both components, laid out as the
// entries of cbf_tables::kChromaPair expect them.
CABAC_ALWAYS_INLINE CbfEdges CbfEdgesOfChromaPair(CabacSEInfoSet ab, uint32_t kind, uint32_t isIntra,
                                                  uint32_t bottomOfPair) {
  const CbfEdges cb = CbfEdgesOf(ab, kind, 0, isIntra, bottomOfPair);
  const CbfEdges cr = CbfEdgesOf(ab, kind, 1, isIntra, bottomOfPair);
  const uint32_t up = kind == kCabacChromaDc ? 1 : 2;
  return {cb.left | cr.left << up, cb.above | cr.above << up};
}

// The entries of the blocks of a kind: by luma4x4BlkIdx, by chroma AC block
// (raster order in its 2x2 grid), one for a DC block.
CABAC_ALWAYS_INLINE const CbfBlockBits *CbfBlockBitsOf(uint32_t kind, uint32_t component) {
  if (kind == kCabacLumaDc16x16) return cbf_tables::kLumaDc;
  if (kind == kCabacChromaDc) return cbf_tables::kChroma.dc[component & 1];
  if (kind == kCabacChromaAc) return cbf_tables::kChroma.ac[component & 1];
  return cbf_tables::kLuma.at;
}

// The ctxIdx of the coded_block_flag of the block in column x, row y (4x4
// units; chroma AC in its 2x2 grid): the edge conditions, or the bits of the
// blocks to the left and above inside the current macroblock. *bit receives
// the block's own bit.
CABAC_ALWAYS_INLINE uint32_t CodedBlockFlagCtxIdx(const CABACSEInfo *cur, const CbfEdges &edges, uint32_t kind,
                                                  uint32_t component, uint32_t x, uint32_t y, uint32_t *bit) {
  const uint32_t base = kCodedBlockFlagCtxBase[CabacKindInfoOf(kind).ctxBlockCat];
  const uint32_t i = kind == kCabacLumaDc16x16 || kind == kCabacChromaDc ? 0
                     : kind == kCabacChromaAc                           ? (x & 1) + 2 * (y & 1)
                                                                        : LumaBlkIdxAt(x & 3, y & 3);
  const CbfBlockBits b = CbfBlockBitsOf(kind, component)[i];
  *bit = b.own;
  return base + CbfCtxInc(CbfWord(cur, edges), b);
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

// ctxIdxInc by scan position for every kind but the 8x8 one (chroma DC
// reaches position 2 only: 4:2:0 has one chroma 8x8 block per component).
inline constexpr uint8_t kCabacIncIsPosition[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// field: 1 for the field-coded significance contexts. Inline, so that a
// caller with a constant kind keeps only the table loads.
CABAC_ALWAYS_INLINE CabacBlockContexts CabacBlockContextsOf(CabacContext *contexts, uint32_t kind, uint32_t field) {
  const CabacKindInfo info = CabacKindInfoOf(kind);
  const uint32_t f = field ? 1 : 0;
  CabacBlockContexts k;
  k.sig = &contexts[kSigCoeffFlagCtxBase[f][info.ctxBlockCat]];
  k.last = &contexts[kLastCoeffFlagCtxBase[f][info.ctxBlockCat]];
  k.abs = &contexts[kCoeffAbsLevelCtxBase[info.ctxBlockCat]];
  k.sigInc = kind == kCabacLuma8x8 ? kSigCoeffFlagInc8x8[f] : kCabacIncIsPosition;
  k.lastInc = kind == kCabacLuma8x8 ? kLastCoeffFlagInc8x8 : kCabacIncIsPosition;
  k.lastPos = info.maxNumCoeff - 1u;
  // The bins after the first of a chroma DC level have one context less, so
  // that they never reach the chroma AC contexts that follow.
  k.maxGt1Inc = info.ctxBlockCat == 3 ? 3 : 4;
  return k;
}

// The residual of the current macroblock into `coefficients` (cleared by the
// caller) and its non-zero counts. fieldMacroblock is 1 for a field
// macroblock of an MBAFF frame. Returns 0, or -1 for a level whose suffix
// runs beyond any legal value.
int Residual_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t framePicture, int32_t fieldMacroblock,
                     uint8_t *counts, int16_t *coefficients, uint32_t transform_size_8x8_flag,
                     const MacroBlockCtx *macroBlock);
// The same on the engine copy of a caller that decodes the whole macroblock
// on one copy.
int Residual_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB,
                     uint32_t framePicture, int32_t fieldMacroblock, uint8_t *counts, int16_t *coefficients,
                     uint32_t transform_size_8x8_flag, const MacroBlockCtx *macroBlock);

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
// coeff_abs_level_minus1 after its first bin: the prefix bins after the
// first (at most 13, on ctx; a 0 bin ends them) and, after 13 ones, the
// order-0 Exp-Golomb suffix from bypass bins; *value is what they add (the
// number of 1 bins before the 0, or 13 + the suffix). 0, or -1 for a suffix
// prefix run beyond any legal value (*value is then left as it was).
int CoeffAbsLevelMinus1_AE_Pull(CabacDecInfo *cabac, CabacContext *ctx, uint32_t *value);
// The same on the engine copy of a caller: the body that the level loop of
// every block runs, inline so that the copy stays in registers. The copy
// must hold kCabacLocalMinBits stream bits on entry, as every checked
// operation leaves it.
CABAC_ALWAYS_INLINE int CoeffAbsLevelMinus1_AE_Pull(CabacLocalEngine *e, CabacContext *ctx, uint32_t *value) {
  uint32_t ones = 0;
  while (ones < 13 && CabacLocalDecision(e, ctx)) ++ones;
  if (ones < 13) {
    *value = ones;
    return kNoErr;
  }
  uint32_t suffix;
  if (CabacDecodeExpGolombBypass(0, e, &suffix) != kNoErr) return kErrBadInput;
  *value = 13 + suffix;
  return kNoErr;
}
