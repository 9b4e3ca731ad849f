/*
 * Reads the CABAC-coded transform coefficients of one macroblock and records which blocks have
 * any. Residual_AE_Pull goes through Intra16x16 luma DC, luma, chroma DC and chroma AC in that
 * order. For a block it takes the coded_block_flag, then a significance map that writes 1 at the
 * nonzero positions, then the levels that replace those ones from the highest position down. The
 * coefficient buffer itself carries the map to the level pass, so it must be zero on entry. The
 * flags are kept as bits in the current CABACSEInfo, where later blocks look them up as
 * neighbours.
 */
#include "codec/decoder/cabac_residual.h"

#include "codec/api/status.h"
#include "codec/decoder/block_neighbours.h"
#include "codec/decoder/cabac_tables.h"
#include "codec/decoder/cavlc_residual.h"

namespace {

struct KindInfo {
  uint8_t ctxBlockCat;
  uint8_t maxNumCoeff;
};

// The AC kinds have 15 coefficients because their DC value is coded in a separate block. A kind
// without a case, kCabacLuma4x4 included, gets category 2 and 16 coefficients.
inline KindInfo InfoOf(uint32_t kind) {
  switch (kind) {
    case kCabacLumaDc16x16: return {0, 16};
    case kCabacLumaAc16x16: return {1, 15};
    case kCabacLuma8x8: return {5, 64};
    case kCabacChromaDc: return {3, 4};
    case kCabacChromaAc: return {4, 15};
    default: return {2, 16};
  }
}

// The coded_block_flag condition of one neighbouring block.
uint32_t CbfCond(CabacSEInfoSet ab, uint8_t where, uint32_t bit, uint32_t isIntra) {
  const CABACSEInfo *n = ab[where];
  // A neighbour that is not available counts as coded for an intra macroblock and as not coded for
  // an inter one.
  if (!n) return isIntra ? 1 : 0;
  // An I_PCM neighbour counts as coded whatever its stored bits say.
  if (where != kNbCurrent && CabacIsIPCM(n)) return 1;
  return CbfBit(n, bit);
}

}  // namespace

// The context increment is condA + 2 * condB, 0..3: with a coded left block and an uncoded upper
// one it is 1.
uint32_t CodedBlockFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t kind, uint32_t component, uint32_t x,
                                uint32_t y, uint32_t isIntra, uint32_t bottomOfPair) {
  const KindInfo info = InfoOf(kind);
  uint32_t condA, condB, bit;
  // A DC block stands for the whole macroblock, so its neighbours are the left and upper
  // macroblocks and no block lookup is needed.
  if (kind == kCabacLumaDc16x16 || kind == kCabacChromaDc) {
    bit = kind == kCabacLumaDc16x16 ? kCbfBitLumaDc : CbfBitChromaDc(component & 1);
    condA = CbfCond(ab, kNbLeft, bit, isIntra);
    condB = CbfCond(ab, kNbAbove, bit, isIntra);
  } else if (kind == kCabacChromaAc) {
    const uint32_t c = component & 1, k = (x & 1) + 2 * (y & 1);
    bit = CbfBitChromaAc(c, x & 1, y & 1);
    // Block numbers are x + 2 * y here, hence the split of blk into its low and high bit below.
    NeighbourBlock left = ChromaLeftBlock(k, CabacLeftCase(ab, bottomOfPair));
    NeighbourBlock above = ChromaAboveBlock(k);
    condA = CbfCond(ab, left.mb, CbfBitChromaAc(c, left.blk & 1, left.blk >> 1), isIntra);
    condB = CbfCond(ab, above.mb, CbfBitChromaAc(c, above.blk & 1, above.blk >> 1), isIntra);
  } else {
    const uint32_t blk = LumaBlkIdxAt(x & 3, y & 3);
    bit = CbfBitLuma(x & 3, y & 3);
    NeighbourBlock left = LumaLeftBlock(blk, CabacLeftCase(ab, bottomOfPair));
    NeighbourBlock above = LumaAboveBlock(blk);
    condA = CbfCond(ab, left.mb, CbfBitLuma(LumaBlkX(left.blk), LumaBlkY(left.blk)), isIntra);
    condB = CbfCond(ab, above.mb, CbfBitLuma(LumaBlkX(above.blk), LumaBlkY(above.blk)), isIntra);
  }
  uint32_t flag = CabacDecodeDecision(cabac, &cabac->contexts[kCodedBlockFlagCtxBase[info.ctxBlockCat] + condA + 2 * condB]);
  // A zero flag does not touch the bit, so the macroblock's bits must be clear before its first
  // block is read.
  if (flag) SetCbfBit(ab[2], bit);
  return flag;
}

// Takes no bin: the coded_block_flag of an 8x8 block is inferred to be 1. All four 4x4 bits are
// set so that neighbours using 4x4 blocks see it; b8 = 3 sets (2,2), (3,2), (2,3) and (3,3).
uint32_t CodedBlockFlag8x8_AE_Pull(CabacSEInfoSet ab, uint32_t b8) {
  const uint32_t x0 = 2 * (b8 & 1), y0 = 2 * ((b8 >> 1) & 1);
  for (uint32_t j = 0; j < 4; ++j) SetCbfBit(ab[2], CbfBitLuma(x0 + (j & 1), y0 + (j >> 1)));
  return 1;
}

uint32_t SignificanceMap_AE_Pull(CabacDecInfo *cabac, uint32_t kind, uint32_t field, int16_t *block) {
  const KindInfo info = InfoOf(kind);
  CabacContext *sig = &cabac->contexts[kSigCoeffFlagCtxBase[field ? 1 : 0][info.ctxBlockCat]];
  CabacContext *last = &cabac->contexts[kLastCoeffFlagCtxBase[field ? 1 : 0][info.ctxBlockCat]];
  const uint32_t lastPos = info.maxNumCoeff - 1u;
  uint32_t count = 0;
  // 4:2:0 chroma DC has one 8x8 block per component, so its increment is
  // the position too (at most 2).
  for (uint32_t i = 0; i < lastPos; ++i) {
    if (!CabacDecodeDecision(cabac, sig + i)) continue;
    block[i] = 1;
    ++count;
    if (CabacDecodeDecision(cabac, last + i)) return count;
  }
  // Without a last flag the final position must be nonzero, so it is marked without reading a bin.
  // A chroma DC block codes flags for positions 0..2 and infers position 3.
  block[lastPos] = 1;
  return count + 1;
}

// Same scheme as SignificanceMap_AE_Pull, but the 63 coded positions share contexts through the
// increment tables. The field choice changes the increments of the significance flags, not those
// of the last flags.
uint32_t SignificanceMap8x8_AE_Pull(CabacDecInfo *cabac, uint32_t field, int16_t *block) {
  const uint32_t f = field ? 1 : 0;
  CabacContext *sig = &cabac->contexts[kSigCoeffFlagCtxBase[f][5]];
  CabacContext *last = &cabac->contexts[kLastCoeffFlagCtxBase[f][5]];
  uint32_t count = 0;
  for (uint32_t i = 0; i < 63; ++i) {
    if (!CabacDecodeDecision(cabac, sig + kSigCoeffFlagInc8x8[f][i])) continue;
    block[i] = 1;
    ++count;
    if (CabacDecodeDecision(cabac, last + kLastCoeffFlagInc8x8[i])) return count;
  }
  block[63] = 1;
  return count + 1;
}

// Reads what follows the first bin of a level, which DecodeLevels has already taken. Up to 13 ones
// share one context; 13 of them announce an Exp-Golomb suffix in bypass bins. Three ones and a
// zero give 3, which the caller turns into level 5.
int CoeffAbsLevelMinus1_AE_Pull(CabacDecInfo *cabac, CabacContext *ctx, uint32_t *value) {
  uint32_t ones = 0;
  while (ones < 13 && CabacDecodeDecision(cabac, ctx)) ++ones;
  if (ones < 13) {
    *value = ones;
    return kNoErr;
  }
  uint32_t suffix;
  if (CabacDecodeExpGolombBypass(0, cabac, &suffix) != kNoErr) return kErrBadInput;
  *value = 13 + suffix;
  return kNoErr;
}

namespace {

int DecodeLevels(CabacDecInfo *cabac, uint32_t ctxBlockCat, int16_t *block, uint32_t numCoeff) {
  CabacContext *abs = &cabac->contexts[kCoeffAbsLevelCtxBase[ctxBlockCat]];
  // The bins after the first of a chroma DC level have one context less, so
  // that they never reach the chroma AC contexts that follow.
  const uint32_t maxGt1Inc = ctxBlockCat == 3 ? 3 : 4;
  // eq1 is one more than the number of levels equal to 1 so far, gt1 the number of larger ones.
  // Levels 1, 1, 3 use first-bin contexts 1, 2, 3; after the 3, context 0 serves the rest of the
  // block.
  uint32_t eq1 = 1, gt1 = 0;
  // The order must be from the top down, because the contexts depend on the levels already
  // decoded.
  for (uint32_t i = numCoeff; i-- > 0;) {
    if (!block[i]) continue;
    uint32_t level = 1;
    if (CabacDecodeDecision(cabac, abs + (gt1 ? 0 : (eq1 < 4 ? eq1 : 4)))) {
      uint32_t rest;
      // Contexts 0..4 belong to the first bin, so those of the remaining bins start at 5.
      if (CoeffAbsLevelMinus1_AE_Pull(cabac, abs + 5 + (gt1 < maxGt1Inc ? gt1 : maxGt1Inc), &rest) != kNoErr)
        return kErrBadInput;
      level = 2 + rest;
      ++gt1;
    } else if (!gt1) {
      ++eq1;
    }
    // Levels beyond 16 bits wrap; the suffix bound keeps them finite.
    int32_t v = CabacDecodeBypass(cabac) ? -int32_t(level) : int32_t(level);
    block[i] = int16_t(v);
  }
  return kNoErr;
}

}  // namespace

int CoeffLevels_AE_Pull(CabacDecInfo *cabac, uint32_t kind, int16_t *block) {
  const KindInfo info = InfoOf(kind);
  return DecodeLevels(cabac, info.ctxBlockCat, block, info.maxNumCoeff);
}

int CoeffLevels8x8_AE_Pull(CabacDecInfo *cabac, int16_t *block) { return DecodeLevels(cabac, 5, block, 64); }

// The buffer holds luma DC at 0..15, luma blocks at 16..271, chroma AC at 272..399 and chroma DC
// from 400, four values per component.
int Residual_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t framePicture, int32_t fieldMacroblock,
                     uint8_t *counts, int16_t *coefficients, uint32_t transform_size_8x8_flag,
                     const MacroBlockCtx *macroBlock) {
  const CABACSEInfo *cur = ab[2];
  const uint32_t isIntra = CabacIsIntra(cur);
  const bool intra16x16 = CabacIsIntra16x16(cur);
  // A stored pattern of 255 is read as 0, so it starts no block.
  const uint32_t cbpLuma = cur->CodedBlockPatternLuma == 255 ? 0 : cur->CodedBlockPatternLuma;
  const uint32_t cbpChroma = cur->CodedBlockPatternChroma == 255 ? 0 : cur->CodedBlockPatternChroma;
  const uint32_t field = (framePicture == 0 || fieldMacroblock == 1) ? 1 : 0;
  const uint32_t bottom = macroBlock->MbaffFrameFlag && (macroBlock->CurrMbAddr & 1);

  if (intra16x16 && CodedBlockFlag_AE_Pull(cabac, ab, kCabacLumaDc16x16, 0, 0, 0, isIntra, bottom)) {
    SignificanceMap_AE_Pull(cabac, kCabacLumaDc16x16, field, coefficients);
    if (CoeffLevels_AE_Pull(cabac, kCabacLumaDc16x16, coefficients) != kNoErr) return kErrBadInput;
  }

  if (transform_size_8x8_flag) {
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
      if (!((cbpLuma >> b8) & 1)) continue;
      int16_t *block = coefficients + 16 + 64 * b8;
      counts[4 * b8] = 0;
      CodedBlockFlag8x8_AE_Pull(ab, b8);
      // The count of the whole 8x8 block, 1..64, goes into the entry of its first 4x4 block; the
      // other three entries are not written.
      counts[4 * b8] = uint8_t(SignificanceMap8x8_AE_Pull(cabac, field, block));
      if (CoeffLevels8x8_AE_Pull(cabac, block) != kNoErr) return kErrBadInput;
    }
  } else {
    const uint32_t kind = intra16x16 ? kCabacLumaAc16x16 : kCabacLuma4x4;
    const uint32_t first = intra16x16 ? 1 : 0;
    for (uint32_t blk = 0; blk < 16; ++blk) {
      if (!((cbpLuma >> (blk >> 2)) & 1)) continue;
      counts[blk] = 0;
      if (!CodedBlockFlag_AE_Pull(cabac, ab, kind, 0, LumaBlkX(blk), LumaBlkY(blk), isIntra, bottom)) continue;
      int16_t *block = coefficients + 16 + 16 * blk;
      // For an AC block, first is 1: entry 0 belongs to the DC value, and the 15 coefficients fill
      // entries 1..15.
      counts[blk] = uint8_t(SignificanceMap_AE_Pull(cabac, kind, field, block + first));
      if (CoeffLevels_AE_Pull(cabac, kind, block + first) != kNoErr) return kErrBadInput;
    }
  }

  if (cbpChroma == 0) return kNoErr;
  for (uint32_t c = 0; c < 2; ++c) {
    int16_t *dc = coefficients + 400 + 4 * c;
    if (!CodedBlockFlag_AE_Pull(cabac, ab, kCabacChromaDc, c, 0, 0, isIntra, bottom)) continue;
    SignificanceMap_AE_Pull(cabac, kCabacChromaDc, field, dc);
    if (CoeffLevels_AE_Pull(cabac, kCabacChromaDc, dc) != kNoErr) return kErrBadInput;
  }
  // Pattern 1 means chroma DC alone; AC blocks follow just for pattern 2.
  if (cbpChroma != 2) return kNoErr;
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t k = 0; k < 4; ++k) {
      counts[16 + 4 * c + k] = 0;
      if (!CodedBlockFlag_AE_Pull(cabac, ab, kCabacChromaAc, c, k & 1, k >> 1, isIntra, bottom)) continue;
      int16_t *block = coefficients + 272 + 64 * c + 16 * k;
      counts[16 + 4 * c + k] = uint8_t(SignificanceMap_AE_Pull(cabac, kCabacChromaAc, field, block + 1));
      if (CoeffLevels_AE_Pull(cabac, kCabacChromaAc, block + 1) != kNoErr) return kErrBadInput;
    }
  }
  return kNoErr;
}
