#include "codec/mb/cavlc_residual.h"

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/cavlc_tables.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"

namespace {

constexpr uint32_t kBad = kInvalidValueUsedInErrHandling;

MbaffLeftCase LeftNeighbourCase(const MacroBlockCtx *ctx, const uint8_t *countsA) {
  if (!ctx || !ctx->MbaffFrameFlag || !countsA || !ctx->mbA) return kLeftSameKind;
  return LeftCaseOf(ctx->mbFieldMode == 2, ctx->mbA->cabacSEInfo.mb_field_decoding_flag != 0, ctx->CurrMbAddr & 1);
}

// The counts array that holds a neighbouring block.
const uint8_t *CountsOf(const NeighbourBlock &nb, const uint8_t *cur, const uint8_t *a, const uint8_t *b,
                        const uint8_t *a2) {
  switch (nb.mb) {
    case kNbCurrent: return cur;
    case kNbLeft: return a;
    case kNbAbove: return b;
    default: return a2;
  }
}

uint32_t ClassOfNeighbours(bool haveA, uint32_t nA, bool haveB, uint32_t nB) {
  uint32_t nC = 0;
  if (haveA && haveB)
    nC = (nA + nB + 1) >> 1;
  else if (haveA)
    nC = nA;
  else if (haveB)
    nC = nB;
  return CavlcClassOfNC(nC);
}

// The class from a left and an upper neighbouring block.
uint32_t ClassOfBlocks(const NeighbourBlock &left, const NeighbourBlock &above, const uint8_t *cur, const uint8_t *a,
                       const uint8_t *b, const uint8_t *a2) {
  const uint8_t *leftCounts = CountsOf(left, cur, a, b, a2);
  const uint8_t *aboveCounts = CountsOf(above, cur, a, b, a2);
  return ClassOfNeighbours(leftCounts != nullptr, leftCounts ? leftCounts[left.blk] : 0, aboveCounts != nullptr,
                           aboveCounts ? aboveCounts[above.blk] : 0);
}

constexpr uint8_t kClassOfNC[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Marks an absent neighbour in the count caches below (real counts are 0..16).
constexpr uint8_t kNoBlock = 0xFF;

uint32_t ClassOfCached(uint32_t nA, uint32_t nB) {
  uint32_t nC;
  if (nA != kNoBlock && nB != kNoBlock)
    nC = (nA + nB + 1) >> 1;
  else if (nA != kNoBlock)
    nC = nA;
  else
    nC = nB != kNoBlock ? nB : 0;
  return kClassOfNC[nC > 16 ? 16 : nC];
}

// The luma count cache of a macroblock: entries 0..15 the current blocks
// (luma4x4BlkIdx), 16..19 the row above (columns 0..3), 20..23 the column to
// the left (rows 0..3). kLumaLeftOf / kLumaAboveOf give, per block, the entry
// that holds its left and upper neighbour.
struct LumaCacheLinks {
  uint8_t left[16];
  uint8_t above[16];
};
constexpr LumaCacheLinks MakeLumaCacheLinks() {
  LumaCacheLinks links{};
  for (uint32_t blk = 0; blk < 16; ++blk) {
    const uint32_t x = ((blk >> 1) & 2) | (blk & 1), y = ((blk >> 2) & 2) | ((blk >> 1) & 1);
    links.left[blk] = uint8_t(x ? 8 * (y >> 1) + 4 * ((x - 1) >> 1) + 2 * (y & 1) + ((x - 1) & 1) : 20 + y);
    links.above[blk] = uint8_t(y ? 8 * ((y - 1) >> 1) + 4 * (x >> 1) + 2 * ((y - 1) & 1) + (x & 1) : 16 + x);
  }
  return links;
}
constexpr LumaCacheLinks kLumaLinks = MakeLumaCacheLinks();

// The chroma count cache of one component: 0..3 the current blocks, 4..5 the
// blocks above 0 and 1, 6..7 the blocks left of 0 and 2.
constexpr uint8_t kChromaLeftOf[4] = {6, 0, 7, 2};
constexpr uint8_t kChromaAboveOf[4] = {4, 5, 0, 1};

uint8_t CountAt(const NeighbourBlock &nb, const uint8_t *a, const uint8_t *b, const uint8_t *a2) {
  const uint8_t *counts = CountsOf(nb, nullptr, a, b, a2);
  return counts ? counts[nb.blk] : kNoBlock;
}

void FillLumaCache(uint8_t cache[24], const uint8_t *countsCurrent, const uint8_t *countsA, const uint8_t *countsB,
                   const uint8_t *countsA2, MbaffLeftCase leftCase) {
  memcpy(cache, countsCurrent, 16);
  if (countsB) {
    cache[16] = countsB[10], cache[17] = countsB[11], cache[18] = countsB[14], cache[19] = countsB[15];
  } else {
    memset(cache + 16, kNoBlock, 4);
  }
  if (leftCase != kLeftSameKind) {
    for (uint32_t y = 0; y < 4; ++y)
      cache[20 + y] = CountAt(LumaLeftBlock(LumaBlkIdxAt(0, y), leftCase), countsA, countsB, countsA2);
  } else if (countsA) {
    // The right column of the left macroblock, rows 0..3.
    cache[20] = countsA[5], cache[21] = countsA[7], cache[22] = countsA[13], cache[23] = countsA[15];
  } else {
    memset(cache + 20, kNoBlock, 4);
  }
}

// countsX point at the component's four entries (or are null).
void FillChromaCache(uint8_t cache[8], const uint8_t *countsCurrent, const uint8_t *countsA, const uint8_t *countsB,
                     const uint8_t *countsA2, MbaffLeftCase leftCase) {
  memcpy(cache, countsCurrent, 4);
  cache[4] = countsB ? countsB[2] : kNoBlock;
  cache[5] = countsB ? countsB[3] : kNoBlock;
  if (leftCase == kLeftSameKind) {
    cache[6] = countsA ? countsA[1] : kNoBlock;
    cache[7] = countsA ? countsA[3] : kNoBlock;
  } else {
    cache[6] = CountAt(ChromaLeftBlock(0, leftCase), countsA, countsB, countsA2);
    cache[7] = CountAt(ChromaLeftBlock(2, leftCase), countsA, countsB, countsA2);
  }
}

// Takes the coeff_token of TotalCoeff 0 of a 4x4 block of class 0..2 (1, 11
// or 1111), the commonest code, without a call into the block decoder.
inline bool TakeEmptyBlock(uint32_t tableClass, BitstreamCursor &c) {
  static const uint8_t kEmptyCodeBits[3] = {1, 2, 4};
  static const uint32_t kEmptyCodeMask[3] = {0x80000000u, 0xC0000000u, 0xF0000000u};  // the code's ones, left-aligned
  if (tableClass > 2) return false;
  const uint32_t mask = kEmptyCodeMask[tableClass];
  if ((c.Peek32() & mask) != mask) return false;
  c.Skip(kEmptyCodeBits[tableClass]);
  return true;
}

void LogBlockFailure(const char *message) { DebugFprintf(stderr, "%s", message); }

// One residual_block_cavlc on the cursor; TotalCoeff or kBad. Position i of
// the block goes to coefs[kStride * i]: a 4x4 part of an 8x8 block is placed
// straight into its interleaved positions 4i + j with kStride 4.
template <uint32_t kStride>
uint32_t DecodeResidualBlock(uint32_t tableClass, BitstreamCursor &c, int16_t *coefs, uint32_t maxNumCoeff) {
  const bool chromaDc = maxNumCoeff == 4;
  if (chromaDc && tableClass != 0) {
    LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} ERROR: contextIndex != 0, will bail ... \n");
    return kBad;
  }
  if (tableClass > 3 || (maxNumCoeff != 4 && maxNumCoeff != 15 && maxNumCoeff != 16)) return kBad;

  // coeff_token. The code of TotalCoeff 0, the commonest, is 1, 11 or 1111
  // (classes 0, 1, 2) and 01 for chroma DC.
  uint32_t w = c.Peek32();
  uint32_t totalCoeff, trailingOnes;
  if (chromaDc) {
    if ((w >> 30) == 1) {
      c.Skip(2);
      return 0;
    }
  } else if (tableClass == 0) {
    if (w >> 31) {
      c.Skip(1);
      return 0;
    }
  } else if (tableClass == 1) {
    if ((w >> 30) == 3) {
      c.Skip(2);
      return 0;
    }
  } else if (tableClass == 2) {
    if ((w >> 28) == 15) {
      c.Skip(4);
      return 0;
    }
  }
  if (tableClass == 3 && !chromaDc) {
    const uint32_t v = w >> 26;
    c.Skip(6);
    if (v == 3) return 0;
    totalCoeff = (v >> 2) + 1;
    trailingOnes = v & 3;
    if (trailingOnes > totalCoeff) {  // 000010 and 000111 are no codes
      LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} numIndexBits32 =0, will bail ...\n");
      return kBad;
    }
  } else {
    const CavlcCoeffTokenTable &table = kCoeffTokenTables[chromaDc ? kCoeffTokenChromaDcTable : tableClass];
    const uint32_t entry = CavlcLookupCoeffToken(table, w);
    if (entry == 0) {
      LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} numIndexBits32 =0, will bail ...\n");
      return kBad;
    }
    c.Skip(entry >> 9);
    totalCoeff = (entry >> 2) & 31;
    trailingOnes = entry & 3;
  }
  if (totalCoeff == 0) return 0;
  // A 15-coefficient block has no room for a sixteenth level.
  if (totalCoeff > maxNumCoeff) {
    LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} ERROR: TotalCoeff > maxNumCoeff, will bail ...\n");
    return kBad;
  }

  // Levels in decoding order, highest frequency first.
  int32_t level[16];
  uint32_t i = 0;
  if (trailingOnes) {
    const uint32_t signs = c.ReadBits(trailingOnes);
    for (; i < trailingOnes; ++i) level[i] = 1 - 2 * int32_t((signs >> (trailingOnes - 1 - i)) & 1);
  }
  uint32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (; i < totalCoeff; ++i) {
    // The cursor holds at least 32 bits, so a count up to 24 is exact and a
    // longer run of zeros is refused.
    w = c.Peek32();
    const uint32_t levelPrefix = w ? uint32_t(__builtin_clz(w)) : 32;
    int32_t levelCode;
    if (levelPrefix < 14) {
      // Prefix, its 1 and a suffix of suffixLength bits: at most 20 bits.
      const uint32_t len = levelPrefix + 1 + suffixLength;
      const uint32_t suffix = (w >> (32 - len)) & ((1u << suffixLength) - 1);
      c.Skip(len);
      levelCode = int32_t((levelPrefix << suffixLength) + suffix);
    } else {
      if (levelPrefix > 24) {
        LogBlockFailure(
            "{S_PullMbLayerTransformCoefCAVLC} ERROR: numLeadingZs > 24 || numLeadingZs < 15 , will bail ... \n");
        return kBad;
      }
      c.Skip(levelPrefix + 1);
      uint32_t suffixSize = suffixLength;
      if (levelPrefix == 14 && suffixLength == 0) suffixSize = 4;
      if (levelPrefix >= 15) suffixSize = levelPrefix - 3;
      levelCode = int32_t(((levelPrefix < 15 ? levelPrefix : 15) << suffixLength) + c.ReadBits(suffixSize));
      if (levelPrefix >= 15 && suffixLength == 0) levelCode += 15;
      if (levelPrefix >= 16) levelCode += (1 << (levelPrefix - 3)) - 4096;
    }
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    const int32_t value = (levelCode & 1) ? -((levelCode + 1) >> 1) : (levelCode + 2) >> 1;
    level[i] = value;
    if (suffixLength == 0) suffixLength = 1;
    const uint32_t magnitude = uint32_t(value < 0 ? -value : value);
    static const uint32_t kThreshold[7] = {0, 3, 6, 12, 24, 48, 65535};
    if (magnitude > kThreshold[suffixLength]) ++suffixLength;
    if (suffixLength > 6) {
      LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} suffixLength > 6 and should be <=6, will bail ...\n");
      return kBad;
    }
  }

  // total_zeros.
  uint32_t totalZeros = 0;
  if (totalCoeff < maxNumCoeff) {
    w = c.Peek32();
    const uint32_t entry =
        chromaDc ? CavlcLookupFlat(kTotalZerosChromaDcHeads, kTotalZerosChromaDcEntries, int(totalCoeff - 1), w)
                 : CavlcLookupFlat(kTotalZeros4x4Heads, kTotalZeros4x4Entries, int(totalCoeff - 1), w);
    if (entry == 0) {
      LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} ERROR: no total_zeros code, will bail ...\n");
      return kBad;
    }
    c.Skip(entry >> 4);
    totalZeros = entry & 15;
    if (totalCoeff + totalZeros > maxNumCoeff) {
      LogBlockFailure("{S_PullMbLayerTransformCoefCAVLC} ERROR: total_zeros beyond the block, will bail ...\n");
      return kBad;
    }
  }

  // Placement from the highest position down; zeros are never written.
  uint32_t p = totalCoeff + totalZeros;
  uint32_t zerosLeft = totalZeros;
  for (i = 0; i + 1 < totalCoeff; ++i) {
    --p;
    coefs[kStride * p] = int16_t(level[i]);
    if (zerosLeft == 0) continue;
    const uint32_t entry =
        CavlcLookupFlat(kRunBeforeHeads, kRunBeforeEntries, int(zerosLeft > 6 ? 6 : zerosLeft - 1), c.Peek32());
    const uint32_t run = entry & 15;
    if (entry == 0 || run > zerosLeft) {
      LogBlockFailure(
          "{S_PullMbLayerTransformCoefCAVLC} ERROR: CAST(SINT, numZerosLeftToDistribute) < 0, will bail ... \n");
      return kBad;
    }
    c.Skip(entry >> 4);
    p -= run;
    zerosLeft -= run;
  }
  coefs[kStride * (p - 1)] = int16_t(level[totalCoeff - 1]);
  return totalCoeff;
}

}  // namespace

uint32_t CavlcClassOfNC(uint32_t nC) { return kClassOfNC[nC > 16 ? 16 : nC]; }

namespace {
// Per block, its left and upper neighbours when the left macroblock is of
// the same kind (every macroblock outside MBAFF pairs).
struct LumaSameKindLinks {
  NeighbourBlock left[16];
  NeighbourBlock above[16];
};
LumaSameKindLinks MakeLumaSameKindLinks() {
  LumaSameKindLinks links{};
  for (uint32_t blk = 0; blk < 16; ++blk) {
    links.left[blk] = LumaLeftBlock(blk, kLeftSameKind);
    links.above[blk] = LumaAboveBlock(blk);
  }
  return links;
}
const LumaSameKindLinks kLumaSameKind = MakeLumaSameKindLinks();
}  // namespace

uint32_t GetCavlcNC_Luma(uint32_t blk, const uint8_t *countsCurrent, const uint8_t *countsA,
                         const uint8_t *countsB, const MacroBlockCtx *ctx) {
  blk &= 15;
  if (ctx == nullptr || !ctx->MbaffFrameFlag || countsA == nullptr || ctx->mbA == nullptr)
    return ClassOfBlocks(kLumaSameKind.left[blk], kLumaSameKind.above[blk], countsCurrent, countsA, countsB, nullptr);
  const uint8_t *countsA2 = ctx && ctx->mbA2 ? ctx->mbA2->nonZeroCount : nullptr;
  return ClassOfBlocks(LumaLeftBlock(blk, LeftNeighbourCase(ctx, countsA)), LumaAboveBlock(blk), countsCurrent,
                       countsA, countsB, countsA2);
}

uint32_t GetCavlcNC_Chroma(uint32_t blk, const uint8_t *countsCurrent, const uint8_t *countsA,
                           const uint8_t *countsB, const uint8_t *countsA2, const MacroBlockCtx *ctx) {
  blk &= 3;
  return ClassOfBlocks(ChromaLeftBlock(blk, LeftNeighbourCase(ctx, countsA)), ChromaAboveBlock(blk), countsCurrent,
                       countsA, countsB, countsA2);
}

uint32_t S_PullMbLayerTransformCoefCAVLC(uint32_t tableClass, Bitstream *bs, int16_t *coefs, uint32_t maxNumCoeff) {
  BitstreamCursor c(bs);
  const uint32_t totalCoeff = DecodeResidualBlock<1>(tableClass, c, coefs, maxNumCoeff);
  c.Store(bs);
  return totalCoeff;
}

int PullMbLayerResidualCAVLC(const uint8_t *countsB, int16_t *coefficients, Bitstream *bs, uint32_t isIntra16x16,
                             uint32_t transform_size_8x8_flag, MacroBlockCtx *ctx, uint8_t *countsCurrent,
                             const uint8_t *countsA, uint32_t cbpLuma, uint32_t cbpChroma, int32_t decodeAlpha,
                             uint32_t isAuxPicture) {
  BitstreamCursor c(bs);
  auto failed = [&] {
    c.Store(bs);
    DebugFprintf(stderr,
                 "{PullMbLayerResidualCAVLC} ERROR: num_nonzero_coeffs=kInvalidValueUsedInErrHandling from "
                 "S_PullMbLayerTransformCoefCAVLC, will bail ...\n");
    return kErrBadInput;
  };

  if (isIntra16x16) {
    const uint32_t cls = GetCavlcNC_Intra16x16Dc(countsA, countsB, ctx);
    if (DecodeResidualBlock<1>(cls, c, coefficients, 16) == kBad) return failed();
  }

  const MbaffLeftCase leftCase = LeftNeighbourCase(ctx, countsA);
  const uint8_t *countsA2 = ctx->mbA2 ? ctx->mbA2->nonZeroCount : nullptr;
  if (cbpLuma & 15) {
    uint8_t cache[24];
    FillLumaCache(cache, countsCurrent, countsA, countsB, countsA2, leftCase);
    const uint32_t lumaMax = isIntra16x16 ? 15 : 16;
    const uint32_t lumaFirst = isIntra16x16 ? 1 : 0;
    // The coded 8x8 quadrants, each with its four blocks.
    for (uint32_t quadrants = cbpLuma & 15; quadrants; quadrants &= quadrants - 1) {
      const uint32_t first = 4 * uint32_t(__builtin_ctz(quadrants));
      for (uint32_t b = first; b < first + 4; ++b) {
        const uint32_t cls = ClassOfCached(cache[kLumaLinks.left[b]], cache[kLumaLinks.above[b]]);
        // With the 8x8 transform, position k of part j = b & 3 is position
        // 4k + j of the 8x8 block; the area is cleared, so the parts need no
        // local copy.
        const uint32_t totalCoeff =
            TakeEmptyBlock(cls, c) ? 0
            : transform_size_8x8_flag
                ? DecodeResidualBlock<4>(cls, c, coefficients + 16 + 64 * (b >> 2) + (b & 3), lumaMax)
                : DecodeResidualBlock<1>(cls, c, coefficients + 16 + 16 * b + lumaFirst, lumaMax);
        if (totalCoeff == kBad) return failed();
        cache[b] = uint8_t(totalCoeff);
        countsCurrent[b] = uint8_t(totalCoeff);
      }
    }
  }

  if (((decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture) || cbpChroma == 0) {
    c.Store(bs);
    return kNoErr;
  }
  for (uint32_t comp = 0; comp < 2; ++comp) {
    int16_t *dc = coefficients + 400 + 4 * comp;
    if (DecodeResidualBlock<1>(0, c, dc, 4) == kBad) return failed();
  }
  if (cbpChroma != 1) {
    for (uint32_t comp = 0; comp < 2; ++comp) {
      const uint32_t first = 16 + 4 * comp;
      uint8_t cache[8];
      FillChromaCache(cache, countsCurrent + first, countsA ? countsA + first : nullptr,
                      countsB ? countsB + first : nullptr, countsA2 ? countsA2 + first : nullptr, leftCase);
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t cls = ClassOfCached(cache[kChromaLeftOf[k]], cache[kChromaAboveOf[k]]);
        int16_t *block = coefficients + 272 + 64 * comp + 16 * k;
        const uint32_t totalCoeff = TakeEmptyBlock(cls, c) ? 0 : DecodeResidualBlock<1>(cls, c, block + 1, 15);
        if (totalCoeff == kBad) return failed();
        cache[k] = uint8_t(totalCoeff);
        countsCurrent[first + k] = uint8_t(totalCoeff);
      }
    }
  }
  c.Store(bs);
  return kNoErr;
}
