/*
 * Reads the CAVLC-coded transform coefficients of one macroblock. PullMbLayerResidualCAVLC walks
 * the blocks in coding order and picks a coeff_token table for each from the coefficient counts of
 * the left and upper blocks, except for chroma DC, which has its own table.
 * S_PullMbLayerTransformCoefCAVLC then decodes the block and returns its count, which is stored at
 * once because the next blocks may need it as a neighbour. A wrong count therefore selects wrong
 * tables further on. A bad code ends the macroblock with kErrBadInput, and blocks already written
 * stay in the buffer.
 */
#include "codec/decoder/cavlc_residual.h"

#include "codec/api/os_services.h"
#include "codec/api/status.h"
#include "codec/decoder/block_neighbours.h"
#include "codec/decoder/cavlc_tables.h"
#include "codec/decoder/neighbours.h"
#include "codec/syntax/bit_reader.h"

namespace {

// Returned in place of a count, so a result has to be compared with it before it is narrowed to 8
// bits.
constexpr uint32_t kBad = kInvalidValueUsedInErrHandling;

MbaffLeftCase LeftNeighbourCase(const MacroBlockCtx *ctx, const uint8_t *countsA) {
  // The field and frame cases matter just for MBAFF frames with a left macroblock; otherwise the
  // plain neighbour rule applies.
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

// Two available counts are averaged with rounding up: 3 and 4 give nC 4 and so class 2. One
// available count is used as it is, and none gives 0.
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
  // A null counts array means that the neighbour is not available, which is not the same as a
  // count of 0: it leaves the average.
  return ClassOfNeighbours(leftCounts != nullptr, leftCounts ? leftCounts[left.blk] : 0, aboveCounts != nullptr,
                           aboveCounts ? aboveCounts[above.blk] : 0);
}

}  // namespace

// Counts 0..1 give class 0, 2..3 class 1, 4..7 class 2 and larger ones class 3. The clamp keeps
// counts above 16 inside the table.
uint32_t CavlcClassOfNC(uint32_t nC) {
  static const uint8_t kClassOfNC[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  return kClassOfNC[nC > 16 ? 16 : nC];
}

uint32_t GetCavlcNC_Luma(uint32_t blk, const uint8_t *countsCurrent, const uint8_t *countsA,
                         const uint8_t *countsB, const MacroBlockCtx *ctx) {
  blk &= 15;
  const uint8_t *countsA2 = ctx && ctx->mbA2 ? ctx->mbA2->nonZeroCount : nullptr;
  return ClassOfBlocks(LumaLeftBlock(blk, LeftNeighbourCase(ctx, countsA)), LumaAboveBlock(blk), countsCurrent,
                       countsA, countsB, countsA2);
}

// The count pointers must already point at the four entries of one component, since the block
// numbers used here are 0..3.
uint32_t GetCavlcNC_Chroma(uint32_t blk, const uint8_t *countsCurrent, const uint8_t *countsA,
                           const uint8_t *countsB, const uint8_t *countsA2, const MacroBlockCtx *ctx) {
  blk &= 3;
  return ClassOfBlocks(ChromaLeftBlock(blk, LeftNeighbourCase(ctx, countsA)), ChromaAboveBlock(blk), countsCurrent,
                       countsA, countsB, countsA2);
}

// Returns the number of nonzero coefficients or kBad. Zeros are not written, so the caller must
// clear the block first, and a failure during placement leaves it partly filled.
uint32_t S_PullMbLayerTransformCoefCAVLC(uint32_t tableClass, Bitstream *bs, int16_t *coefs, uint32_t maxNumCoeff) {
  const bool chromaDc = maxNumCoeff == 4;
  if (chromaDc && tableClass != 0) {
    DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} ERROR: contextIndex != 0, will bail ... \n");
    return kBad;
  }
  if (tableClass > 3 || (maxNumCoeff != 4 && maxNumCoeff != 15 && maxNumCoeff != 16)) return kBad;

  // coeff_token.
  uint32_t totalCoeff, trailingOnes;
  if (tableClass == 3 && !chromaDc) {
    // Class 3 has a fixed 6-bit code: four bits of total minus 1, then two bits of trailing ones.
    // 010110 gives 6 coefficients with 2 trailing ones; the value 3 is reserved for an empty
    // block.
    uint32_t v = BitstreamReadBits(bs, 6);
    if (v == 3) return 0;
    totalCoeff = (v >> 2) + 1;
    trailingOnes = v & 3;
    if (trailingOnes > totalCoeff) {  // 000010 and 000111 are no codes
      DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} numIndexBits32 =0, will bail ...\n");
      return kBad;
    }
  } else {
    const CavlcCoeffTokenTable &table = kCoeffTokenTables[chromaDc ? kCoeffTokenChromaDcTable : tableClass];
    // An entry packs the code length from bit 9 up, the total in bits 2..6 and the trailing ones
    // in bits 0..1. Zero marks a bit pattern that is no code.
    uint32_t entry = CavlcLookupCoeffToken(table, bs->window);
    if (entry == 0) {
      DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} numIndexBits32 =0, will bail ...\n");
      return kBad;
    }
    BitstreamSkipBits(bs, entry >> 9);
    totalCoeff = (entry >> 2) & 31;
    trailingOnes = entry & 3;
  }
  if (totalCoeff == 0) return 0;
  // A 15-coefficient block has no room for a sixteenth level.
  if (totalCoeff > maxNumCoeff) {
    DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} ERROR: TotalCoeff > maxNumCoeff, will bail ...\n");
    return kBad;
  }

  // Levels in decoding order, highest frequency first.
  int32_t level[16];
  uint32_t i = 0;
  // A trailing one has magnitude 1, so its sign bit is all that is coded.
  for (; i < trailingOnes; ++i) level[i] = BitstreamReadBits(bs, 1) ? -1 : 1;
  uint32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (; i < totalCoeff; ++i) {
    // The window always holds at least 25 valid bits, so a count up to 24
    // is exact and a longer run of zeros is refused.
    uint32_t levelPrefix = bs->window ? uint32_t(__builtin_clz(bs->window)) : 32;
    if (levelPrefix > 24) {
      DebugFprintf(stderr,
                   "{S_PullMbLayerTransformCoefCAVLC} ERROR: numLeadingZs > 24 || numLeadingZs < 15 , will bail ... \n");
      return kBad;
    }
    BitstreamSkipBits(bs, levelPrefix + 1);
    uint32_t suffixSize = suffixLength;
    // The escape codes have their own suffix sizes: 4 bits for prefix 14 while suffixLength is 0,
    // and prefix minus 3 from 15 on, thus 12 bits for 15 and 13 bits for 16.
    if (levelPrefix == 14 && suffixLength == 0) suffixSize = 4;
    if (levelPrefix >= 15) suffixSize = levelPrefix - 3;
    int32_t levelCode = int32_t(((levelPrefix < 15 ? levelPrefix : 15) << suffixLength) +
                                BitstreamReadBits(bs, int(suffixSize)));
    if (levelPrefix >= 15 && suffixLength == 0) levelCode += 15;
    // Makes the longer escapes continue where the shorter ones stop: prefix 15 covers 4096 codes,
    // so prefix 16 adds 8192 - 4096 = 4096.
    if (levelPrefix >= 16) levelCode += (1 << (levelPrefix - 3)) - 4096;
    // With fewer than three trailing ones the next level cannot be 1 or -1, or it would have been
    // counted among them. The code leaves out these two values, and they are added back here.
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
    int32_t value = (levelCode & 1) ? -((levelCode + 1) >> 1) : (levelCode + 2) >> 1;
    level[i] = value;
    // This step comes before the threshold test, so a first level of magnitude 4 moves
    // suffixLength from 0 to 2 at once.
    if (suffixLength == 0) suffixLength = 1;
    uint32_t magnitude = uint32_t(value < 0 ? -value : value);
    static const uint32_t kThreshold[7] = {0, 3, 6, 12, 24, 48, 65535};
    if (magnitude > kThreshold[suffixLength]) ++suffixLength;
    if (suffixLength > 6) {
      DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} suffixLength > 6 and should be <=6, will bail ...\n");
      return kBad;
    }
  }

  // total_zeros.
  uint32_t totalZeros = 0;
  // A full block has no room for zeros, and no total_zeros code is present in the stream.
  if (totalCoeff < maxNumCoeff) {
    uint32_t entry = chromaDc
                         ? CavlcLookupFlat(kTotalZerosChromaDcHeads, kTotalZerosChromaDcEntries, int(totalCoeff - 1), bs->window)
                         : CavlcLookupFlat(kTotalZeros4x4Heads, kTotalZeros4x4Entries, int(totalCoeff - 1), bs->window);
    if (entry == 0) {
      DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} ERROR: no total_zeros code, will bail ...\n");
      return kBad;
    }
    // In these tables the code length starts at bit 4 and the value is in the low four bits.
    BitstreamSkipBits(bs, entry >> 4);
    totalZeros = entry & 15;
    // This bound keeps the placement below inside the block.
    if (totalCoeff + totalZeros > maxNumCoeff) {
      DebugFprintf(stderr, "{S_PullMbLayerTransformCoefCAVLC} ERROR: total_zeros beyond the block, will bail ...\n");
      return kBad;
    }
  }

  // Placement from the highest position down; zeros are never written.
  uint32_t p = totalCoeff + totalZeros;
  uint32_t zerosLeft = totalZeros;
  // The last coefficient has no run code; it takes the zeros that are left. With 3 coefficients
  // and 2 zeros, p starts at 5: the first level goes to 4, a run of 1 puts the second at 2, and
  // after a run of 0 the last goes to 1.
  for (i = 0; i + 1 < totalCoeff; ++i) {
    --p;
    coefs[p] = int16_t(level[i]);
    if (zerosLeft == 0) continue;
    // More than six zeros left share the last table.
    uint32_t entry = CavlcLookupFlat(kRunBeforeHeads, kRunBeforeEntries, int(zerosLeft > 6 ? 6 : zerosLeft - 1),
                                     bs->window);
    uint32_t run = entry & 15;
    if (entry == 0 || run > zerosLeft) {
      DebugFprintf(stderr,
                   "{S_PullMbLayerTransformCoefCAVLC} ERROR: CAST(SINT, numZerosLeftToDistribute) < 0, will bail ... \n");
      return kBad;
    }
    BitstreamSkipBits(bs, entry >> 4);
    p -= run;
    zerosLeft -= run;
  }
  // p is zerosLeft + 1 here, so the index cannot drop below 0.
  coefs[p - 1] = int16_t(level[totalCoeff - 1]);
  return totalCoeff;
}

int PullMbLayerResidualCAVLC(const uint8_t *countsB, int16_t *coefficients, Bitstream *bs, uint32_t isIntra16x16,
                             uint32_t transform_size_8x8_flag, MacroBlockCtx *ctx, uint8_t *countsCurrent,
                             const uint8_t *countsA, uint32_t cbpLuma, uint32_t cbpChroma, int32_t decodeAlpha,
                             uint32_t isAuxPicture) {
  auto failed = [] {
    DebugFprintf(stderr,
                 "{PullMbLayerResidualCAVLC} ERROR: num_nonzero_coeffs=kInvalidValueUsedInErrHandling from "
                 "S_PullMbLayerTransformCoefCAVLC, will bail ...\n");
    return kErrBadInput;
  };

  if (isIntra16x16) {
    // The DC count is checked but not stored; the entries of countsCurrent describe the AC blocks.
    uint32_t cls = GetCavlcNC_Intra16x16Dc(countsA, countsB, ctx);
    if (S_PullMbLayerTransformCoefCAVLC(cls, bs, coefficients, 16) == kBad) return failed();
  }

  const uint32_t lumaMax = isIntra16x16 ? 15 : 16;
  const uint32_t lumaFirst = isIntra16x16 ? 1 : 0;
  int16_t local8x8[256];
  // The block reader writes nonzero values alone, so the scratch blocks must start at zero.
  if (transform_size_8x8_flag)
    for (int16_t &v : local8x8) v = 0;
  for (uint32_t b = 0; b < 16; ++b) {
    // The count of a skipped block is not written, yet later blocks may read it, so it must be 0
    // on entry.
    if (!((cbpLuma >> (b >> 2)) & 1)) continue;
    uint32_t cls = GetCavlcNC_Luma(b, countsCurrent, countsA, countsB, ctx);
    int16_t *dest = transform_size_8x8_flag ? local8x8 + 16 * b : coefficients + 16 + 16 * b + lumaFirst;
    uint32_t totalCoeff = S_PullMbLayerTransformCoefCAVLC(cls, bs, dest, lumaMax);
    if (totalCoeff == kBad) return failed();
    countsCurrent[b] = uint8_t(totalCoeff);
  }
  if (transform_size_8x8_flag) {
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
      if (!((cbpLuma >> b8) & 1)) continue;
      int16_t *dest = coefficients + 16 + 64 * b8;
      // The four 4x4 blocks interleave into one 8x8 block: coefficient 2 of block 1 goes to
      // position 4 * 2 + 1 = 9.
      for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t j = 0; j < 4; ++j) dest[4 * k + j] = local8x8[16 * (4 * b8 + j) + k];
    }
  }

  // With decodeAlpha 1 or 3 the residual of an auxiliary picture ends after luma, whatever
  // cbpChroma says.
  if ((decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture) return kNoErr;
  if (cbpChroma == 0) return kNoErr;
  for (uint32_t c = 0; c < 2; ++c) {
    int16_t *dc = coefficients + 400 + 4 * c;
    if (S_PullMbLayerTransformCoefCAVLC(0, bs, dc, 4) == kBad) return failed();
  }
  if (cbpChroma == 1) return kNoErr;
  for (uint32_t c = 0; c < 2; ++c) {
    const uint32_t first = 16 + 4 * c;
    for (uint32_t k = 0; k < 4; ++k) {
      // The offset is added to non-null pointers alone, so that null still means an unavailable
      // neighbour.
      uint32_t cls = GetCavlcNC_Chroma(k, countsCurrent + first, countsA ? countsA + first : nullptr,
                                       countsB ? countsB + first : nullptr,
                                       ctx->mbA2 ? ctx->mbA2->nonZeroCount + first : nullptr, ctx);
      int16_t *block = coefficients + 272 + 64 * c + 16 * k;
      uint32_t totalCoeff = S_PullMbLayerTransformCoefCAVLC(cls, bs, block + 1, 15);
      if (totalCoeff == kBad) return failed();
      countsCurrent[first + k] = uint8_t(totalCoeff);
    }
  }
  return kNoErr;
}
