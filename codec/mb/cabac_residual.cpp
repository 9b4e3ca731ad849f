#include "codec/mb/cabac_residual.h"

#include "codec/core/status.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/cabac_tables.h"
#include "codec/mb/cavlc_residual.h"

namespace {

CABAC_ALWAYS_INLINE CabacContext *CodedBlockFlagContext(CabacContext *contexts, const CABACSEInfo *cur,
                                                        const CbfEdges &edges, uint32_t kind, uint32_t component,
                                                        uint32_t x, uint32_t y, uint32_t *bit) {
  return &contexts[CodedBlockFlagCtxIdx(cur, edges, kind, component, x, y, bit)];
}

// Significance map: the significant scan positions in increasing order;
// returns their number (1..lastPos + 1). kBy8x8Tables: the contexts follow
// the 8x8 increment tables; otherwise the increment is the scan position,
// and the two context pointers simply step along the scan.
template <bool kBy8x8Tables>
CABAC_ALWAYS_INLINE uint32_t SignificantPositions(CabacLocalEngine *e, const CabacBlockContexts &k,
                                                  uint8_t *positions) {
  // One check of the bit cache per position covers both of its bins.
  uint32_t count = 0;
  const uint32_t lastPos = k.lastPos;
  for (uint32_t i = 0; i < lastPos; ++i) {
    CabacLocalReserve(e, 12);
    if (!CabacLocalDecisionUnchecked(e, kBy8x8Tables ? k.sig + k.sigInc[i] : k.sig + i)) continue;
    positions[count++] = uint8_t(i);
    if (CabacLocalDecisionUnchecked(e, kBy8x8Tables ? k.last + k.lastInc[i] : k.last + i)) {
      CabacLocalReserve(e, kCabacLocalMinBits);
      return count;
    }
  }
  CabacLocalReserve(e, kCabacLocalMinBits);
  // No last flag up to here: the last position is significant.
  positions[count++] = uint8_t(lastPos);
  return count;
}

// Levels of the significant positions, from the last down, into block.
CABAC_ALWAYS_INLINE int LevelsAt(CabacLocalEngine *e, const CabacBlockContexts &k, const uint8_t *positions,
                                 uint32_t count, int16_t *block) {
  // ctxIdxInc of the first bin: 1 + the levels equal to 1 so far (at most
  // 4) until a level above 1 comes, 0 from then on; of the bins after it,
  // the levels above 1 so far, capped at maxGt1Inc. One state holds both
  // counts: 0..3 for no level above 1 and 1..4 levels equal to 1, 4 + g for
  // g + 1 levels above 1 (g at most 3).
  static constexpr uint8_t kFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  static constexpr uint8_t kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
  static constexpr uint8_t kAfterMore[8] = {4, 4, 4, 4, 5, 6, 7, 7};
  static constexpr uint8_t kAboveOne[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  // A level of 1 takes one check of the bit cache for its two bins.
  uint32_t state = 0;
  for (uint32_t j = count; j-- > 0;) {
    uint32_t level = 1;
    CabacLocalReserve(e, kCabacLocalMinBits);
    if (CabacLocalDecisionUnchecked(e, k.abs + kFirstInc[state])) {
      CabacLocalReserve(e, kCabacLocalMinBits);
      const uint32_t gt1 = kAboveOne[state];
      uint32_t rest;
      if (CoeffAbsLevelMinus1_AE_Pull(e, k.abs + 5 + (gt1 < k.maxGt1Inc ? gt1 : k.maxGt1Inc), &rest) != kNoErr)
        return kErrBadInput;
      level = 2 + rest;
      state = kAfterMore[state];
    } else {
      state = kAfterOne[state];
    }
    // Levels beyond 16 bits wrap; the suffix bound keeps them finite.
    block[positions[j]] = int16_t(CabacLocalSignedUnchecked(e, int32_t(level)));
  }
  CabacLocalReserve(e, kCabacLocalMinBits);
  return kNoErr;
}

// The significance map and levels of a coded block on the engine copy at
// e: the number of coefficients, or -1 for a damaged level.
template <bool kBy8x8Tables>
CABAC_ALWAYS_INLINE int CodedBlockBody(CabacLocalEngine *e, const CabacBlockContexts &k, int16_t *block) {
  uint8_t positions[64];
  const uint32_t count = SignificantPositions<kBy8x8Tables>(e, k, positions);
  return LevelsAt(e, k, positions, count, block) != kNoErr ? kErrBadInput : int(count);
}

// A luma 8x8 block, whose coded_block_flag is inferred to be 1, on the
// engine copy at *engine. Out of line; the engine sits in registers for the
// block.
int DecodeBlock8x8(CabacLocalEngine *engine, const CabacBlockContexts &contexts, int16_t *block) {
  // A copy that no context store can alias, so it stays in registers.
  const CabacBlockContexts k = contexts;
  return OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP { return CodedBlockBody<true>(e, k, block); });
}

// The blocks of one 4x4-sized kind whose bits are set in codedMask (bit i
// for block i, whose coded_block_flag finds its conditions at bits[i]): each
// a coded_block_flag and, when it is 1, the block's map and levels, block i
// at blocks + stride * i, its number of coefficients into counts[i] (the DC
// kinds pass a scratch row). The flags' bits are set in the current record.
// Returns 0, or -1 for a damaged level. Out of line so that one copy serves
// every such kind; the engine stays in registers across the blocks.
int DecodeBlockRun(CabacLocalEngine *engine, CabacContext *contexts, CABACSEInfo *cur, uint32_t kind,
                   const CbfBlockBits *bits, const CbfEdges &cbfEdges, const CabacBlockContexts &blockContexts,
                   uint32_t codedMask, int16_t *blocks, uint32_t stride, uint8_t *counts) {
  const CabacBlockContexts k = blockContexts;
  // The flags of the current macroblock and the edge conditions in one
  // register word, which takes each block's bit as it is decoded.
  uint64_t word = CbfWord(cur, cbfEdges);
  CabacContext *cbfBase = &contexts[kCodedBlockFlagCtxBase[CabacKindInfoOf(kind).ctxBlockCat]];
  const int status = OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    for (uint32_t mask = codedMask; mask; mask &= mask - 1) {
      const uint32_t i = uint32_t(__builtin_ctz(mask));
      const CbfBlockBits b = bits[i];
      int numCoeff = 0;
      if (CabacLocalDecision(e, cbfBase + CbfCtxInc(word, b))) {
        numCoeff = CodedBlockBody<false>(e, k, blocks + stride * i);
        if (numCoeff < 0) return kErrBadInput;
        word |= uint64_t(1) << b.own;
      }
      counts[i] = uint8_t(numCoeff);
    }
    return kNoErr;
  });
  cur->cb_flag_bits[0] |= uint32_t(word);
  return status;
}

// The significant positions of a block whose map holds 1s (and 0s).
uint32_t PositionsOfMap(const int16_t *block, uint32_t numCoeff, uint8_t *positions) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < numCoeff; ++i)
    if (block[i]) positions[count++] = uint8_t(i);
  return count;
}

uint32_t SignificanceMapOfKind(CabacDecInfo *cabac, uint32_t kind, uint32_t field, int16_t *block) {
  const CabacBlockContexts k = CabacBlockContextsOf(cabac->contexts, kind, field);
  uint8_t positions[64];
  const uint32_t count = WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return kind == kCabacLuma8x8 ? SignificantPositions<true>(e, k, positions)
                                 : SignificantPositions<false>(e, k, positions);
  });
  for (uint32_t j = 0; j < count; ++j) block[positions[j]] = 1;
  return count;
}

int CoeffLevelsOfKind(CabacDecInfo *cabac, uint32_t kind, int16_t *block) {
  const CabacBlockContexts k = CabacBlockContextsOf(cabac->contexts, kind, 0);
  uint8_t positions[64];
  const uint32_t count = PositionsOfMap(block, k.lastPos + 1, positions);
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) { return LevelsAt(e, k, positions, count, block); });
}

}  // namespace

uint32_t CodedBlockFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t kind, uint32_t component, uint32_t x,
                                uint32_t y, uint32_t isIntra, uint32_t bottomOfPair) {
  uint32_t bit;
  const CbfEdges edges = CbfEdgesOf(ab, kind, component, isIntra, bottomOfPair);
  CabacContext *ctx = CodedBlockFlagContext(cabac->contexts, ab[2], edges, kind, component, x, y, &bit);
  const uint32_t flag = CabacDecodeDecision(cabac, ctx);
  if (flag) SetCbfBit(ab[2], bit);
  return flag;
}

uint32_t CodedBlockFlag8x8_AE_Pull(CabacSEInfoSet ab, uint32_t b8) {
  // The bits of the four 4x4 blocks: two pairs, one row of four apart, all
  // in the first word.
  static_assert(CbfBitLuma(1, 0) == CbfBitLuma(0, 0) + 1 && CbfBitLuma(0, 1) == CbfBitLuma(0, 0) + 4 &&
                CbfBitLuma(3, 3) < 32);
  const uint32_t x0 = 2 * (b8 & 1), y0 = 2 * ((b8 >> 1) & 1);
  ab[2]->cb_flag_bits[0] |= 0x33u << CbfBitLuma(x0, y0);
  return 1;
}

uint32_t SignificanceMap_AE_Pull(CabacDecInfo *cabac, uint32_t kind, uint32_t field, int16_t *block) {
  return SignificanceMapOfKind(cabac, kind, field, block);
}

uint32_t SignificanceMap8x8_AE_Pull(CabacDecInfo *cabac, uint32_t field, int16_t *block) {
  return SignificanceMapOfKind(cabac, kCabacLuma8x8, field, block);
}

int CoeffAbsLevelMinus1_AE_Pull(CabacDecInfo *cabac, CabacContext *ctx, uint32_t *value) {
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) { return CoeffAbsLevelMinus1_AE_Pull(e, ctx, value); });
}

int CoeffLevels_AE_Pull(CabacDecInfo *cabac, uint32_t kind, int16_t *block) {
  return CoeffLevelsOfKind(cabac, kind, block);
}

int CoeffLevels8x8_AE_Pull(CabacDecInfo *cabac, int16_t *block) {
  return CoeffLevelsOfKind(cabac, kCabacLuma8x8, block);
}

// The block runs take the engine copy at *e into registers of their own.
int Residual_AE_Pull(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab, uint32_t framePicture,
                     int32_t fieldMacroblock, uint8_t *counts, int16_t *coefficients, uint32_t transform_size_8x8_flag,
                     const MacroBlockCtx *macroBlock) {
  const CABACSEInfo *cur = ab[2];
  const uint32_t isIntra = CabacIsIntra(cur);
  const bool intra16x16 = CabacIsIntra16x16(cur);
  const uint32_t cbpLuma = cur->CodedBlockPatternLuma == 255 ? 0 : cur->CodedBlockPatternLuma;
  const uint32_t cbpChroma = cur->CodedBlockPatternChroma == 255 ? 0 : cur->CodedBlockPatternChroma;
  const uint32_t field = (framePicture == 0 || fieldMacroblock == 1) ? 1 : 0;
  const uint32_t bottom = macroBlock->MbaffFrameFlag && (macroBlock->CurrMbAddr & 1);

  CABACSEInfo *record = ab[2];
  // Where the DC runs put the counts that nothing reads.
  uint8_t dcCounts[2];
  if (intra16x16 && DecodeBlockRun(e, contexts, record, kCabacLumaDc16x16, CbfBlockBitsOf(kCabacLumaDc16x16, 0),
                                   CbfEdgesOf(ab, kCabacLumaDc16x16, 0, isIntra, bottom),
                                   CabacBlockContextsOf(contexts, kCabacLumaDc16x16, field), 1, coefficients, 16,
                                   dcCounts) != kNoErr)
    return kErrBadInput;

  if (transform_size_8x8_flag) {
    const CabacBlockContexts k8 = CabacBlockContextsOf(contexts, kCabacLuma8x8, field);
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
      if (!((cbpLuma >> b8) & 1)) continue;
      int16_t *block = coefficients + 16 + 64 * b8;
      CodedBlockFlag8x8_AE_Pull(ab, b8);
      const int numCoeff = DecodeBlock8x8(e, k8, block);
      if (numCoeff < 0) return kErrBadInput;
      counts[4 * b8] = uint8_t(numCoeff);
    }
  } else if (cbpLuma) {
    // luma4x4BlkIdx runs through the 8x8 blocks four at a time.
    uint32_t codedMask = 0;
    for (uint32_t b8 = 0; b8 < 4; ++b8)
      if ((cbpLuma >> b8) & 1) codedMask |= 0xFu << (4 * b8);
    const uint32_t kind = intra16x16 ? kCabacLumaAc16x16 : kCabacLuma4x4;
    const uint32_t first = intra16x16 ? 1 : 0;
    if (DecodeBlockRun(e, contexts, record, kind, CbfBlockBitsOf(kind, 0), CbfEdgesOf(ab, kind, 0, isIntra, bottom),
                       CabacBlockContextsOf(contexts, kind, field), codedMask, coefficients + 16 + first, 16,
                       counts) != kNoErr)
      return kErrBadInput;
  }

  // Chroma: Cb's blocks and Cr's in one run per kind. The DC blocks lie at
  // 400 and 404, the AC blocks of Cr right after those of Cb, with their
  // counts.
  if (cbpChroma == 0) return kNoErr;
  if (DecodeBlockRun(e, contexts, record, kCabacChromaDc, cbf_tables::kChromaPair.dc,
                     CbfEdgesOfChromaPair(ab, kCabacChromaDc, isIntra, bottom),
                     CabacBlockContextsOf(contexts, kCabacChromaDc, field), 0x3, coefficients + 400, 4,
                     dcCounts) != kNoErr)
    return kErrBadInput;
  if (cbpChroma != 2) return kNoErr;
  return DecodeBlockRun(e, contexts, record, kCabacChromaAc, cbf_tables::kChromaPair.ac,
                        CbfEdgesOfChromaPair(ab, kCabacChromaAc, isIntra, bottom),
                        CabacBlockContextsOf(contexts, kCabacChromaAc, field), 0xFF, coefficients + 272 + 1, 16,
                        counts + 16) != kNoErr
             ? kErrBadInput
             : kNoErr;
}

int Residual_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t framePicture, int32_t fieldMacroblock,
                     uint8_t *counts, int16_t *coefficients, uint32_t transform_size_8x8_flag,
                     const MacroBlockCtx *macroBlock) {
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return Residual_AE_Pull(e, cabac->contexts, ab, framePicture, fieldMacroblock, counts, coefficients,
                            transform_size_8x8_flag, macroBlock);
  });
}
