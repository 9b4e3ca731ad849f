#include "codec/encoder/entropy/cavlc_writer.h"

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_writer.h"

namespace {

// Branch-free over a fixed count, so that it costs the same whatever the
// levels.
template <uint32_t Count>
inline uint32_t NonZeroMaskOf(const int16_t *levels) {
  uint32_t mask = 0;
#pragma GCC unroll 16
  for (uint32_t p = 0; p < Count; ++p) mask |= uint32_t(levels[p] != 0) << p;
  return mask;
}

}  // namespace

uint32_t CavlcNonZeroMask(const int16_t *levels, uint32_t count) {
  if (count == 16) return NonZeroMaskOf<16>(levels);
  if (count == 15) return NonZeroMaskOf<15>(levels);
  uint32_t mask = 0;
  for (uint32_t p = 0; p < count && p < 16; ++p) mask |= uint32_t(levels[p] != 0) << p;
  return mask;
}

bool ClampLevelsForShortLevelPrefix(int16_t *levels, uint32_t count) {
  // Branch-free, so that the compiler runs it on whole registers: it is
  // called for every coded macroblock.
  constexpr int16_t kMax = int16_t(kCavlcMaxLevelShortPrefix);
  int16_t changed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t v = levels[i];
    const int16_t c = v > kMax ? kMax : (v < -kMax ? int16_t(-kMax) : v);
    changed = int16_t(changed | (v ^ c));
    levels[i] = c;
  }
  return changed != 0;
}

namespace {

// The non-zero levels of a block from the highest frequency down, with the
// run of zeros just below each.
struct BlockLevels {
  int32_t level[16];
  uint32_t runBelow[16];
  uint32_t TotalCoeff;
  uint32_t TrailingOnes;
  uint32_t total_zeros;
};

inline uint32_t HighestBit(uint32_t mask) { return 31 - uint32_t(__builtin_clz(mask)); }

inline void CollectLevels(const int16_t *levels, uint32_t maxNumCoeff, BlockLevels *b) {
  // Only the non-zero positions are visited, from the highest down: the run
  // below a level is the gap to the next set bit, the lowest level's run its
  // position.
  uint32_t mask = (SimdLevel == 1 ? CavlcNonZeroMask_SSE2 : CavlcNonZeroMask)(levels, maxNumCoeff);
  uint32_t n = 0;
  b->total_zeros = 0;
  if (mask != 0) {
    uint32_t p = HighestBit(mask);
    const uint32_t top = p;
    for (;;) {
      b->level[n] = levels[p];
      mask ^= 1u << p;
      if (mask == 0) {
        b->runBelow[n++] = p;
        break;
      }
      const uint32_t next = HighestBit(mask);
      b->runBelow[n++] = p - next - 1;
      p = next;
    }
    b->total_zeros = top + 1 - n;
  }
  b->TotalCoeff = n;
  uint32_t t1 = 0;
  while (t1 < n && t1 < 3 && (b->level[t1] == 1 || b->level[t1] == -1)) ++t1;
  b->TrailingOnes = t1;
}

inline uint32_t LevelCodeOf(int32_t level, bool firstAfterFewOnes) {
  const int32_t code = level > 0 ? 2 * level - 2 : -2 * level - 1;
  return uint32_t(firstAfterFewOnes ? code - 2 : code);
}

inline uint32_t Magnitude(int32_t level) { return uint32_t(level < 0 ? -level : level); }

// level_prefix of an escape (base = levelCode minus the start of the escape
// range): 15 below 4096, else the smallest p >= 16 with base < 2^(p-2) - 4096.
inline uint32_t EscapePrefix(uint32_t base) {
  if (base < 4096) return 15;
  uint32_t p = 16;
  while (base >= (1u << (p - 2)) - 4096) ++p;
  return p;
}

// The code of one level: level_prefix, then level_suffix in suffixBits bits.
struct LevelVlc {
  uint32_t prefix;
  uint32_t suffix;
  uint32_t suffixBits;
};

// The level codes of a block in writing order, suffixLength carried from
// level to level; false (and nothing more filled in) when the rule allows
// prefixes up to 15 only and a level needs a longer one.
bool CodeLevels(const BlockLevels &b, CavlcLevelPrefixRule prefixRule, LevelVlc *codes) {
  uint32_t suffixLength = b.TotalCoeff > 10 && b.TrailingOnes < 3 ? 1 : 0;
  for (uint32_t i = b.TrailingOnes; i < b.TotalCoeff; ++i) {
    const uint32_t levelCode = LevelCodeOf(b.level[i], i == b.TrailingOnes && b.TrailingOnes < 3);
    LevelVlc &c = codes[i];
    c.suffix = 0;
    c.suffixBits = 0;
    if (suffixLength == 0 && levelCode < 14) {
      c.prefix = levelCode;
    } else if (suffixLength == 0 && levelCode < 30) {
      c.prefix = 14;
      c.suffix = levelCode - 14;
      c.suffixBits = 4;
    } else if (suffixLength > 0 && (levelCode >> suffixLength) < 15) {
      c.prefix = levelCode >> suffixLength;
      c.suffix = levelCode & ((1u << suffixLength) - 1);
      c.suffixBits = suffixLength;
    } else {
      const uint32_t base = levelCode - (suffixLength == 0 ? 30 : 15u << suffixLength);
      if (base >= 4096 && prefixRule == kCavlcLevelPrefixUpTo15) return false;
      c.prefix = EscapePrefix(base);
      c.suffix = c.prefix == 15 ? base : base - ((1u << (c.prefix - 3)) - 4096);
      c.suffixBits = c.prefix == 15 ? 12 : c.prefix - 3;
    }
    if (suffixLength == 0) suffixLength = 1;
    if (Magnitude(b.level[i]) > (3u << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  return true;
}

// The fields of one block gathered in a 64-bit local, most significant bit
// first, and handed to the writer 32 bits at a time.
struct BlockBits {
  BitWriter *w;
  uint64_t bits = 0;
  uint32_t count = 0;
  uint32_t total = 0;

  // value has no bits above the low n, 1 <= n <= 32.
  void Put(uint32_t value, uint32_t n) {
    if (count + n > 64) {
      count -= 32;
      PutBits(w, uint32_t(bits >> count), 32);
    }
    bits = (bits << n) | value;
    count += n;
    total += n;
  }
  void Flush() {
    if (count > 32) {
      count -= 32;
      PutBits(w, uint32_t(bits >> count), 32);
    }
    PutBits(w, uint32_t(bits), count);
    count = 0;
  }
};

}  // namespace

int32_t WriteResidualBlock_CAVLC(uint32_t tableClass, const int16_t *levels, uint32_t maxNumCoeff,
                                 uint32_t *TotalCoeff, BitWriter *writer, CavlcLevelPrefixRule prefixRule) {
  BlockLevels b;
  CollectLevels(levels, maxNumCoeff, &b);
  LevelVlc codes[16];
  if (!CodeLevels(b, prefixRule, codes)) {
    *TotalCoeff = 0;
    return kErrUnsupported;
  }
  // The writer's fields stay in a local for the whole block.
  BitWriter w = *writer;
  uint32_t length, code;
  GetCoeffTokenVlc(tableClass, b.TotalCoeff, b.TrailingOnes, &length, &code);
  *TotalCoeff = b.TotalCoeff;
  if (b.TotalCoeff == 0) {
    PutBits(&w, code, length);
    *writer = w;
    return int32_t(length);
  }

  // coeff_token (at most 16 bits) and trailing_ones_sign_flag, highest
  // frequency first, 1 for -1, in one field.
  uint32_t signs = 0;
  for (uint32_t i = 0; i < b.TrailingOnes; ++i) signs = (signs << 1) | (b.level[i] < 0 ? 1u : 0u);
  BlockBits out{&w};
  out.Put((code << b.TrailingOnes) | signs, length + b.TrailingOnes);

  // level_prefix zeros, a 1, then the suffix: one field unless an escape
  // beyond level_prefix 15 makes it longer than 32 bits.
  for (uint32_t i = b.TrailingOnes; i < b.TotalCoeff; ++i) {
    const LevelVlc &c = codes[i];
    const uint32_t levelLength = c.prefix + 1 + c.suffixBits;
    if (levelLength <= 32) {
      out.Put((1u << c.suffixBits) | c.suffix, levelLength);
    } else {
      out.Put(1, c.prefix + 1);
      out.Put(c.suffix, c.suffixBits);
    }
  }

  uint32_t zerosLeft = 0;
  if (b.TotalCoeff < maxNumCoeff) {
    if (maxNumCoeff == 4)
      GetTotalZerosChromaDcVlc(b.TotalCoeff, b.total_zeros, &length, &code);
    else
      GetTotalZerosVlc(b.TotalCoeff, b.total_zeros, &length, &code);
    out.Put(code, length);
    zerosLeft = b.total_zeros;
  }
  for (uint32_t i = 0; i + 1 < b.TotalCoeff && zerosLeft > 0; ++i) {
    const uint32_t run = b.runBelow[i];
    GetRunBeforeVlc(zerosLeft, run, &length, &code);
    out.Put(code, length);
    zerosLeft -= run;
  }
  out.Flush();
  *writer = w;
  return int32_t(out.total);
}

int32_t WriteMbResidual_CAVLC(const uint8_t *countsA, const uint8_t *countsB, BitWriter *writer,
                              uint8_t *countsCurrent, uint32_t isIntra16x16, uint32_t cbpLuma, uint32_t cbpChroma,
                              uint32_t transformSize8x8, uint32_t chromaPresent, const int16_t *levelBuffer,
                              const MacroBlockCtx *ctx, CavlcLevelPrefixRule prefixRule) {
  int32_t bits = 0;
  uint32_t totalCoeff = 0;
  auto add = [&](int32_t blockBits) {
    if (blockBits < 0) return false;
    bits += blockBits;
    return true;
  };

  if (isIntra16x16) {
    // The DC rule reads the pair fields of a context; without one the
    // macroblock is a frame macroblock of a frame.
    static const MacroBlockCtx kFrameMbCtx{};
    const uint32_t cls = GetCavlcNC_Intra16x16Dc(countsA, countsB, ctx ? ctx : &kFrameMbCtx);
    if (!add(WriteResidualBlock_CAVLC(cls, levelBuffer, 16, &totalCoeff, writer, prefixRule))) return kErrUnsupported;
  }

  for (uint32_t b8 = 0; b8 < 4; ++b8) {
    if (!((cbpLuma >> b8) & 1)) continue;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t blk = 4 * b8 + k;
      const uint32_t cls = GetCavlcNC_Luma(blk, countsCurrent, countsA, countsB, ctx);
      int32_t blockBits;
      if (transformSize8x8) {
        // Part k of the 8x8 block: its scan positions 4i + k.
        const int16_t *run = levelBuffer + 16 + 64 * b8;
        int16_t part[16];
        for (uint32_t i = 0; i < 16; ++i) part[i] = run[4 * i + k];
        blockBits = WriteResidualBlock_CAVLC(cls, part, 16, &totalCoeff, writer, prefixRule);
      } else if (isIntra16x16) {
        blockBits = WriteResidualBlock_CAVLC(cls, levelBuffer + 16 + 16 * blk + 1, 15, &totalCoeff, writer, prefixRule);
      } else {
        blockBits = WriteResidualBlock_CAVLC(cls, levelBuffer + 16 + 16 * blk, 16, &totalCoeff, writer, prefixRule);
      }
      if (!add(blockBits)) return kErrUnsupported;
      countsCurrent[blk] = uint8_t(totalCoeff);
    }
  }

  if (cbpChroma == 0 || !chromaPresent) return bits;
  for (uint32_t comp = 0; comp < 2; ++comp) {
    if (!add(WriteResidualBlock_CAVLC(kCavlcClassChromaDc, levelBuffer + 400 + 4 * comp, 4, &totalCoeff, writer,
                                      prefixRule)))
      return kErrUnsupported;
  }
  if (cbpChroma != 2) return bits;
  const uint8_t *countsA2 = ctx && ctx->mbA2 ? ctx->mbA2->nonZeroCount : nullptr;
  for (uint32_t comp = 0; comp < 2; ++comp) {
    const uint32_t first = 16 + 4 * comp;
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t cls = GetCavlcNC_Chroma(j, countsCurrent + first, countsA ? countsA + first : nullptr,
                                             countsB ? countsB + first : nullptr, countsA2 ? countsA2 + first : nullptr,
                                             ctx);
      const int16_t *block = levelBuffer + 272 + 64 * comp + 16 * j;
      if (!add(WriteResidualBlock_CAVLC(cls, block + 1, 15, &totalCoeff, writer, prefixRule))) return kErrUnsupported;
      countsCurrent[first + j] = uint8_t(totalCoeff);
    }
  }
  return bits;
}

uint32_t EstimateCAVLCBlockBits(const int16_t *levels, uint32_t maxNumCoeff) {
  BlockLevels b;
  CollectLevels(levels, maxNumCoeff, &b);
  if (b.TotalCoeff == 0) return 1;
  uint32_t length, code;
  GetCoeffTokenVlc(0, b.TotalCoeff, b.TrailingOnes, &length, &code);
  uint32_t bits = length + b.TrailingOnes;
  uint32_t suffixLength = b.TotalCoeff > 10 && b.TrailingOnes < 3 ? 1 : 0;
  for (uint32_t i = b.TrailingOnes; i < b.TotalCoeff; ++i) {
    const uint32_t levelCode = LevelCodeOf(b.level[i], i == b.TrailingOnes && b.TrailingOnes < 3);
    if (suffixLength == 0) {
      bits += levelCode < 14 ? levelCode + 1 : levelCode < 30 ? 19 : 28;
      suffixLength = 1;
    } else {
      const uint32_t prefix = levelCode >> suffixLength;
      bits += prefix >= 15 ? 28 : prefix + 1 + suffixLength;
    }
    if (Magnitude(b.level[i]) > (3u << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  uint32_t zerosLeft = 0;
  if (b.TotalCoeff < maxNumCoeff) {
    if (maxNumCoeff == 4)
      GetTotalZerosChromaDcVlc(b.TotalCoeff, b.total_zeros, &length, &code);
    else
      GetTotalZerosVlc(b.TotalCoeff, b.total_zeros, &length, &code);
    bits += length;
    zerosLeft = b.total_zeros;
  }
  for (uint32_t i = 0; i + 1 < b.TotalCoeff && zerosLeft > 0; ++i) {
    GetRunBeforeVlc(zerosLeft, b.runBelow[i], &length, &code);
    bits += length;
    zerosLeft -= b.runBelow[i];
  }
  return bits;
}
