// CABAC writer of the residual: coded_block_flag, significance map and
// levels of every block of a macroblock.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/cabac_residual.h"

namespace {

// The parsers' four-entry neighbour set from the writers' three entries:
// the encoder writes no macroblock pairs, so the other macroblock of a left
// pair is never there.
struct S_Set4 {
  CABACSEInfo *entries[4];
  explicit S_Set4(CabacSEInfoSet ab) : entries{ab[0], ab[1], ab[2], nullptr} {}
  operator CabacSEInfoSet() const { return entries; }
};

inline uint32_t S_Field(uint32_t framePicture, int32_t mbFieldFlag) {
  return (framePicture == 0 || mbFieldFlag == 1) ? 1 : 0;
}

// Bit p set when levels[p] is non-zero, for the count (4, 15, 16 or 64)
// positions of a block.
uint64_t S_NonZeroMask(const int16_t *levels, uint32_t count) {
  const auto maskOf = SimdLevel == 1 ? CavlcNonZeroMask_SSE2 : CavlcNonZeroMask;
  if (count <= 16) return maskOf(levels, count);
  uint64_t mask = 0;
  for (uint32_t p = 0; p < count; p += 16) mask |= uint64_t(maskOf(levels + p, 16)) << p;
  return mask;
}

inline uint32_t S_HighestBit(uint64_t mask) { return 63u - uint32_t(__builtin_clzll(mask)); }

// The significance map of a block with at least one non-zero level (mask:
// its non-zero positions).
template <class Bins>
void S_SignificanceMap(Bins &bins, const CabacBlockContexts &k, uint64_t mask) {
  const uint32_t lastNonZero = S_HighestBit(mask);
  const uint32_t end = lastNonZero < k.lastPos ? lastNonZero + 1 : k.lastPos;
  for (uint32_t i = 0; i < end; ++i) {
    const uint32_t significant = uint32_t(mask >> i) & 1;
    bins.Decision(significant, k.sig + k.sigInc[i]);
    if (significant) bins.Decision(i == lastNonZero, k.last + k.lastInc[i]);
  }
}

// The levels, from the last significant position down.
template <class Bins>
void S_Levels(Bins &bins, const CabacBlockContexts &k, const int16_t *levels, uint64_t mask) {
  // ctxIdxInc of the first bin: 1 + the levels equal to 1 so far (at most
  // 4) until a level above 1 comes, 0 from then on.
  uint32_t eq1 = 1, gt1 = 0;
  while (mask) {
    const uint32_t j = S_HighestBit(mask);
    mask &= ~(uint64_t(1) << j);
    const int32_t level = levels[j];
    const uint32_t absLevel = uint32_t(level < 0 ? -level : level);
    bins.Decision(absLevel > 1, k.abs + (gt1 ? 0 : eq1));
    if (absLevel > 1) {
      const uint32_t inc = gt1 < k.maxGt1Inc ? gt1 : k.maxGt1Inc;
      EncodeAbsLevelRestOn(bins, k.abs + 5 + inc, absLevel - 2);
      ++gt1;
    } else {
      eq1 += eq1 < 4 ? 1 : 0;
    }
    bins.Bypass(level < 0);
  }
}

template <class Bins>
void S_MapAndLevels(Bins bins, const CabacBlockContexts &k, const int16_t *levels, uint64_t mask) {
  S_SignificanceMap(bins, k, mask);
  S_Levels(bins, k, levels, mask);
  bins.End();
}

// The map and the levels with the interval in registers where the engine
// allows it.
void S_CodeMapAndLevels(CabacEncoder *enc, const CabacBlockContexts &k, const int16_t *levels, uint64_t mask) {
  if (enc->firstBitFlag)
    S_MapAndLevels(CabacEngineBins{enc}, k, levels, mask);
  else if (enc->putByteAt == kCabacCountingOnly)
    S_MapAndLevels(CabacBinRun<true>(enc), k, levels, mask);
  else
    S_MapAndLevels(CabacBinRun<false>(enc), k, levels, mask);
}

// coded_block_flag (unless cbfCtxIdx is negative: 8x8 blocks), then the map
// and the levels of a coded block. Returns TotalCoeff.
uint32_t S_Block(CabacEncoder *enc, int32_t cbfCtxIdx, const CabacBlockContexts &k, const int16_t *levels) {
  const uint64_t mask = S_NonZeroMask(levels, k.lastPos + 1);
  if (cbfCtxIdx >= 0) CabacEncodeBin(enc, mask != 0, uint32_t(cbfCtxIdx));
  if (mask == 0) return 0;
  S_CodeMapAndLevels(enc, k, levels, mask);
  return NonZeroMaskBitCount(mask);
}

// A block with its coded_block_flag; sets the block's bit in the current
// record when it is coded.
uint32_t S_CodedBlock(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t type, uint32_t iCbCr, uint32_t x, uint32_t y,
                      const CbfEdges &edges, const CabacBlockContexts &k, const int16_t *levels) {
  uint32_t bit;
  const uint32_t ctxIdx = CodedBlockFlagCtxIdx(ab[2], edges, type, iCbCr, x, y, &bit);
  const uint32_t total = S_Block(enc, int32_t(ctxIdx), k, levels);
  if (total) SetCbfBit(ab[2], bit);
  return total;
}

}  // namespace

void CodedBlockFlag_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t type, uint32_t iCbCr,
                            uint32_t isIntra, uint32_t x, uint32_t y, uint32_t flag) {
  const S_Set4 ab(neighbours);
  const CbfEdges edges = CbfEdgesOf(ab, type, iCbCr, isIntra, 0);
  uint32_t bit;
  CabacEncodeBin(enc, flag != 0, CodedBlockFlagCtxIdx(ab[2], edges, type, iCbCr, x, y, &bit));
  if (flag) SetCbfBit(ab[2], bit);
}

void SignificanceMap_AE_Push(CabacEncoder *enc, uint32_t type, uint32_t framePicture, int32_t mbFieldFlag,
                             const int16_t *levels, uint32_t TotalCoeff) {
  if (TotalCoeff == 0) return;
  const CabacBlockContexts k = CabacBlockContextsOf(enc->contexts, type, S_Field(framePicture, mbFieldFlag));
  const uint64_t mask = S_NonZeroMask(levels, k.lastPos + 1);
  CabacEngineBins bins{enc};
  if (mask) S_SignificanceMap(bins, k, mask);
}

void Levels_AE_Push(CabacEncoder *enc, uint32_t type, const int16_t *levels) {
  const CabacBlockContexts k = CabacBlockContextsOf(enc->contexts, type, 0);
  CabacEngineBins bins{enc};
  S_Levels(bins, k, levels, S_NonZeroMask(levels, k.lastPos + 1));
}

uint32_t ResidualBlock_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t type, uint32_t iCbCr,
                               uint32_t isIntra, uint32_t x, uint32_t y, uint32_t framePicture, int32_t mbFieldFlag,
                               const int16_t *levels, uint32_t levelCount) {
  const S_Set4 ab(neighbours);
  const CabacBlockContexts k = CabacBlockContextsOf(enc->contexts, type, S_Field(framePicture, mbFieldFlag));
  if (levelCount < k.lastPos + 1u) {
    // A short block: its missing positions are zero.
    int16_t padded[64] = {};
    for (uint32_t i = 0; i < levelCount; ++i) padded[i] = levels[i];
    return ResidualBlock_AE_Push(enc, ab, type, iCbCr, isIntra, x, y, framePicture, mbFieldFlag, padded,
                                 k.lastPos + 1u);
  }
  if (type == kCabacResidualLuma8x8) {
    const uint32_t total = S_Block(enc, -1, k, levels);
    const uint32_t x0 = x & 2, y0 = y & 2;
    if (total)
      for (uint32_t j = 0; j < 4; ++j) SetCbfBit(ab[2], CbfBitLuma(x0 + (j & 1), y0 + (j >> 1)));
    return total;
  }
  return S_CodedBlock(enc, ab, type, iCbCr, x, y, CbfEdgesOf(ab, type, iCbCr, isIntra, 0), k, levels);
}

int Residual_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t framePicture, int32_t mbFieldFlag,
                     uint8_t *nonZeroCounts, const int16_t *levelBuffer) {
  const S_Set4 ab(neighbours);
  const CABACSEInfo *cur = ab[2];
  const uint32_t isIntra = CabacIsIntra(cur);
  const bool intra16x16 = CabacIsIntra16x16(cur);
  const uint32_t cbpLuma = cur->CodedBlockPatternLuma == 255 ? 0 : cur->CodedBlockPatternLuma;
  const uint32_t cbpChroma = cur->CodedBlockPatternChroma == 255 ? 0 : cur->CodedBlockPatternChroma;
  const uint32_t field = S_Field(framePicture, mbFieldFlag);
  CabacContext *contexts = enc->contexts;

  if (intra16x16) {
    S_CodedBlock(enc, ab, kCabacResidualLumaDc, 0, 0, 0, CbfEdgesOf(ab, kCabacResidualLumaDc, 0, isIntra, 0),
                 CabacBlockContextsOf(contexts, kCabacResidualLumaDc, field), levelBuffer);
  }

  if (cur->transform_size_8x8_flag && !intra16x16) {
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
      if (!((cbpLuma >> b8) & 1)) continue;
      // Block b8's 64 levels are one run in scan order.
      const int16_t *block = levelBuffer + 16 + 64 * b8;
      // Without a coded_block_flag an 8x8 block of the pattern must carry a
      // level; an all-zero one cannot be written.
      if (S_NonZeroMask(block, 64) == 0) {
        DebugFprintf(stderr, "{Residual_AE_Push} ERROR: 8x8 block %u of the coded block pattern has no level, "
                             "will bail ...\n", b8);
        return kParamErr;
      }
      const uint32_t total = ResidualBlock_AE_Push(enc, ab, kCabacResidualLuma8x8, 0, isIntra, 2 * (b8 & 1),
                                                   2 * (b8 >> 1), framePicture, mbFieldFlag, block, 64);
      for (uint32_t j = 0; j < 4; ++j) nonZeroCounts[4 * b8 + j] = uint8_t(total);
    }
  } else if (cbpLuma) {
    const uint32_t type = intra16x16 ? kCabacResidualLumaAc : kCabacResidualLuma4x4;
    const uint32_t first = intra16x16 ? 1 : 0;
    const CabacBlockContexts kY = CabacBlockContextsOf(contexts, type, field);
    const CbfEdges edgesY = CbfEdgesOf(ab, type, 0, isIntra, 0);
    for (uint32_t blk = 0; blk < 16; ++blk) {
      if (!((cbpLuma >> (blk >> 2)) & 1)) continue;
      const int16_t *block = levelBuffer + 16 + 16 * blk + first;
      nonZeroCounts[blk] = uint8_t(S_CodedBlock(enc, ab, type, 0, LumaBlkX(blk), LumaBlkY(blk), edgesY, kY, block));
    }
  }

  if (cbpChroma != 0) {
    const CabacBlockContexts kDc = CabacBlockContextsOf(contexts, kCabacResidualChromaDc, field);
    for (uint32_t c = 0; c < 2; ++c)
      S_CodedBlock(enc, ab, kCabacResidualChromaDc, c, 0, 0, CbfEdgesOf(ab, kCabacResidualChromaDc, c, isIntra, 0),
                   kDc, levelBuffer + 400 + 4 * c);
  }
  if (cbpChroma == 2) {
    const CabacBlockContexts kAc = CabacBlockContextsOf(contexts, kCabacResidualChromaAc, field);
    for (uint32_t c = 0; c < 2; ++c) {
      const CbfEdges edgesAc = CbfEdgesOf(ab, kCabacResidualChromaAc, c, isIntra, 0);
      for (uint32_t j = 0; j < 4; ++j) {
        const int16_t *block = levelBuffer + 272 + 64 * c + 16 * j + 1;
        nonZeroCounts[16 + 4 * c + j] =
            uint8_t(S_CodedBlock(enc, ab, kCabacResidualChromaAc, c, j & 1, j >> 1, edgesAc, kAc, block));
      }
    }
  }
  return CabacEncoderStatus(enc, "Residual_AE_Push");
}

namespace {

constexpr uint32_t kPricedCbf = 0, kPricedSig = 4, kPricedLast = 19, kPricedAbs = 34;

// The prediction-mode syntax and the residual block of an Intra 4x4 mode on
// one bin coder; k: the block's contexts as that coder sees them.
template <class Bins>
void S_Intra4x4Block(Bins &bins, CabacContext *flagContext, CabacContext *remContext, CabacContext *cbfContext,
                     const CabacBlockContexts &k, uint32_t prevFlag, uint32_t remMode, const int16_t *levels,
                     uint64_t mask) {
  PrevIntraPredModeOn(bins, flagContext, remContext, prevFlag, remMode);
  bins.Decision(mask != 0, cbfContext);
  if (mask) {
    S_SignificanceMap(bins, k, mask);
    S_Levels(bins, k, levels, mask);
  }
  bins.End();
}

inline uint32_t S_CbfBase4x4() { return kCodedBlockFlagCtxBase[CabacKindInfoOf(kCabacResidualLuma4x4).ctxBlockCat]; }

// The entry of a mode's syntax in the pricer's tables: rem_intra4x4_pred_mode,
// or 8 for the predicted mode.
inline uint32_t S_SyntaxEntry(uint32_t prevFlag, uint32_t remMode) { return prevFlag ? 8u : remMode & 7u; }

}  // namespace

void CabacIntra4x4PricerInit(CabacIntra4x4Pricer *pricer, const CabacEncoder *enc, CabacSEInfoSet neighbours,
                             uint32_t framePicture) {
  const S_Set4 ab(neighbours);
  pricer->enc = enc;
  pricer->edges = CbfEdgesOf(ab, kCabacResidualLuma4x4, 0, 1, 0);
  pricer->field = S_Field(framePicture, -1);
  CabacContext *contexts = const_cast<CabacContext *>(enc->contexts);
  const CabacBlockContexts k = CabacBlockContextsOf(contexts, kCabacResidualLuma4x4, pricer->field);
  pricer->blockContexts = k;
  // Every block is priced from the same engine state, so each of the nine
  // forms of the mode syntax takes the same bits and leaves the same range
  // whatever the block: they are counted once here.
  for (uint32_t e = 0; e < 9; ++e) {
    CabacContext flag = contexts[68], rem = contexts[69];
    CabacBinCounter bins{enc->codIRange, 0};
    PrevIntraPredModeOn(bins, &flag, &rem, e == 8 ? 1u : 0u, e);
    pricer->syntaxBits[e] = uint8_t(bins.bits);
    pricer->syntaxRange[e] = uint16_t(bins.range);
  }
  CabacContext *own = pricer->contexts;
  for (uint32_t i = 0; i < 4; ++i) own[kPricedCbf + i] = contexts[S_CbfBase4x4() + i];
  for (uint32_t i = 0; i < 15; ++i) {
    own[kPricedSig + i] = k.sig[i];
    own[kPricedLast + i] = k.last[i];
  }
  for (uint32_t i = 0; i < 10; ++i) own[kPricedAbs + i] = k.abs[i];
}

uint32_t CabacIntra4x4ModeBitsFloor(const CabacIntra4x4Pricer &pricer, uint32_t prevFlag, uint32_t remMode,
                                    uint32_t totalCoeff) {
  // The residual's decisions may take no bit at all, but each sign is a
  // bypass bin of one. While the first bit is undecided the engine counts
  // differently: only the signs are certain then.
  if (pricer.enc->firstBitFlag) return totalCoeff;
  return pricer.syntaxBits[S_SyntaxEntry(prevFlag, remMode)] + totalCoeff;
}

uint32_t CabacIntra4x4ModeBits(const CabacIntra4x4Pricer &pricer, const CABACSEInfo *current, uint32_t x, uint32_t y,
                               uint32_t prevFlag, uint32_t remMode, const int16_t levels[16], uint32_t *totalCoeff,
                               uint32_t *cbfBit) {
  const uint32_t cbfCtxIdx =
      CodedBlockFlagCtxIdx(current, pricer.edges, kCabacResidualLuma4x4, 0, x, y, cbfBit);
  const uint64_t mask = S_NonZeroMask(levels, 16);
  *totalCoeff = NonZeroMaskBitCount(mask);
  if (pricer.enc->firstBitFlag) {
    uint8_t scratch[256];
    BitWriter w;
    BitWriter::Init(scratch, sizeof(scratch), &w);
    CabacEncoder copy;
    CabacEncoderCopyState(pricer.enc, &copy, &w);
    const uint32_t before = CabacEncoderBitsWritten(&copy);
    CabacEngineBins bins{&copy};
    S_Intra4x4Block(bins, &copy.contexts[68], &copy.contexts[69], &copy.contexts[cbfCtxIdx],
                    CabacBlockContextsOf(copy.contexts, kCabacResidualLuma4x4, pricer.field), prevFlag, remMode,
                    levels, mask);
    return CabacEncoderBitsWritten(&copy) - before;
  }
  // The mode syntax from the pricer's tables, then the residual block on
  // copies of its contexts.
  const uint32_t entry = S_SyntaxEntry(prevFlag, remMode);
  CabacContext own[sizeof(pricer.contexts) / sizeof(pricer.contexts[0])];
  CabacBinCounter bins{pricer.syntaxRange[entry], pricer.syntaxBits[entry]};
  CabacContext *cbfContext = own + kPricedCbf + (cbfCtxIdx - S_CbfBase4x4());
  if (!mask) {
    *cbfContext = pricer.contexts[kPricedCbf + (cbfCtxIdx - S_CbfBase4x4())];
    bins.Decision(0, cbfContext);
    return bins.bits;
  }
  std::memcpy(own, pricer.contexts, sizeof(own));
  CabacBlockContexts k = pricer.blockContexts;
  k.sig = own + kPricedSig;
  k.last = own + kPricedLast;
  k.abs = own + kPricedAbs;
  bins.Decision(1, cbfContext);
  S_SignificanceMap(bins, k, mask);
  S_Levels(bins, k, levels, mask);
  return bins.bits;
}
