// The CABAC residual writer: exact bins of single blocks, and random
// macroblock residuals of every block type parsed back by the decoder's
// residual parser to the same levels, counts, coded_block_flag bits and
// context states.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cabac_residual.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"
#include "tests/encoder/support/cabac_bins.h"

namespace {

using namespace cabactest;

// Expects a 0 bin in each of n consecutive contexts. Zeros(134, 15) covers contexts 134 to 148,
// the fifteen significance flags of a 16-level block whose only level sits at the last position.
std::vector<BinSpec> Zeros(int firstCtx, int n) {
  std::vector<BinSpec> bins;
  for (int i = 0; i < n; ++i) bins.push_back({firstCtx + i, 0});
  return bins;
}

TEST(CabacResidualWriter, BinsOfSingleBlocks) {
  CABACSEInfo intra = Record(kMBType_I, 0), inter = Record(kMBType_P_SP, 0), pcm = Record(kMBType_I, 25);
  // The sets hold the left, the above and the current macroblock, in that order; a null entry is a
  // neighbour that is not available.
  CABACSEInfo *intraAlone[3] = {nullptr, nullptr, &intra};
  CABACSEInfo *interAlone[3] = {nullptr, nullptr, &inter};
  CABACSEInfo *pcmAbove[3] = {nullptr, &pcm, &inter};
  int16_t zeros[16] = {};
  int16_t last15[16] = {};
  // With the first fifteen flags zero the level at position 15 is implied, so neither a
  // significance nor a last flag is coded for it. Magnitude 1 is a single 0 bin, and the bypass 1
  // is the minus sign.
  last15[15] = -1;
  // The level is coded as magnitude minus one, here 14, which just fills the prefix: one 1 in
  // context 248 and thirteen in 252. The first bypass 0 is the suffix for the remainder 0, the
  // second the plus sign.
  int16_t level15[16] = {15};
  // Levels are coded from the last position back. The two ones take contexts 248 and 249; the 3
  // starts in 250 because two ones came before it, and its magnitude minus one, 2, gives the bins
  // 1, 1, 0.
  int16_t ones3[16] = {3, 0, 1, 1};  // reverse scan order: 1, 1, 3
  int16_t dc[4] = {0, 2, 0, 0};
  // The coded_block_flag context is a base (93 for luma 4x4, 97 for chroma DC) plus 1 if the left
  // block counts as coded and 2 if the one above does. A missing neighbour counts as coded for an
  // intra macroblock and as not coded for an inter one: hence 93 + 3 = 96 for intra alone, 93 for
  // inter alone and 93 + 2 = 95 with I_PCM above.
  const BinCase cases[] = {
      {"all-zero 4x4 block: the flag alone", 2,
       [&](CabacEncoder *e) {
         EXPECT_EQ(ResidualBlock_AE_Push(e, intraAlone, kCabacResidualLuma4x4, 0, 1, 0, 0, 1, -1, zeros, 16), 0u);
       },
       {{96, 0}}},
      {"first block of an inter macroblock without neighbours", 0,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, interAlone, kCabacResidualLuma4x4, 0, 0, 0, 0, 1, -1, zeros, 16); },
       {{93, 0}}},
      {"an I_PCM neighbour counts as coded", 0,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, pcmAbove, kCabacResidualLuma4x4, 0, 0, 0, 0, 1, -1, zeros, 16); },
       {{95, 0}}},
      {"only the last position: fifteen zero flags, no last flag", 2,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, intraAlone, kCabacResidualLuma4x4, 0, 1, 0, 0, 1, -1, last15, 16); },
       Join({{{96, 1}}, Zeros(134, 15), {{247 + 1, 0}, {kBypass, 1}}})},
      {"level 15: thirteen ones, the order-0 suffix of 0", 2,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, intraAlone, kCabacResidualLuma4x4, 0, 1, 0, 0, 1, -1, level15, 16); },
       Join({{{96, 1}, {134, 1}, {195, 1}, {248, 1}}, Ones(252, 13), {{kBypass, 0}, {kBypass, 0}}})},
      {"levels 1, 1, 3 in reverse scan: increments 1, 2, 3", 2,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, intraAlone, kCabacResidualLuma4x4, 0, 1, 0, 0, 1, -1, ones3, 16); },
       {{96, 1},
        {134, 1}, {195, 0}, {135, 0}, {136, 1}, {197, 0}, {137, 1}, {198, 1},
        {248, 0}, {kBypass, 0}, {249, 0}, {kBypass, 0}, {250, 1}, {252, 1}, {252, 0}, {kBypass, 0}}},
      {"field picture: the field significance contexts", 2,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, intraAlone, kCabacResidualLuma4x4, 0, 1, 0, 0, 0, -1, ones3, 16); },
       {{96, 1},
        {306, 1}, {367, 0}, {307, 0}, {308, 1}, {369, 0}, {309, 1}, {370, 1},
        {248, 0}, {kBypass, 0}, {249, 0}, {kBypass, 0}, {250, 1}, {252, 1}, {252, 0}, {kBypass, 0}}},
      {"chroma DC", 2,
       [&](CabacEncoder *e) { ResidualBlock_AE_Push(e, intraAlone, kCabacResidualChromaDc, 1, 1, 0, 0, 1, -1, dc, 4); },
       {{97 + 3, 1}, {149, 0}, {150, 1}, {210 + 1, 1}, {257 + 1, 1}, {262, 0}, {kBypass, 0}}},
  };
  for (const auto &c : cases) EXPECT_TRUE(WritesBins(c.sliceType, c.write, c.bins)) << c.name;
}

// The block writer is its three parts in a row: coded_block_flag, then the
// significance map and the levels.
TEST(CabacResidualWriter, BlockIsFlagMapAndLevels) {
  // Type 3 is an Intra16x16 macroblock, which suits the DC and AC block types in the table.
  CABACSEInfo cur = Record(kMBType_I, 3), left = Record(kMBType_I, 0);
  // Sets the 27 low flag bits, so blocks at the left edge find a coded left neighbour while the
  // missing one above takes the unavailable rule.
  left.cb_flag_bits[0] = 0x7FFFFFF;
  CABACSEInfo *set[3] = {&left, nullptr, &cur};
  std::mt19937 rng(9);
  const struct {
    uint32_t type, iCbCr, x, y, count, framePicture;
  } cases[] = {{kCabacResidualLumaDc, 0, 0, 0, 16, 1}, {kCabacResidualLumaAc, 0, 1, 2, 15, 1},
               {kCabacResidualLuma4x4, 0, 0, 3, 16, 0}, {kCabacResidualChromaDc, 1, 0, 0, 4, 1},
               {kCabacResidualChromaAc, 0, 1, 1, 15, 0}, {kCabacResidualChromaAc, 1, 0, 1, 15, 1}};
  for (const auto &c : cases) {
    for (int round = 0; round < 20; ++round) {
      int16_t levels[16] = {};
      // Two positions in three stay zero and the rest lie in -20..20, so levels both with and
      // without an escape suffix occur. The draw itself may also be zero, which is why the total
      // is counted afterwards.
      for (uint32_t i = 0; i < c.count; ++i) levels[i] = rng() % 3 ? 0 : int16_t(int(rng() % 41) - 20);
      uint32_t total = 0;
      for (uint32_t i = 0; i < c.count; ++i) total += levels[i] != 0;
      // Pushing the flag also records it in the current macroblock, so each path works on its own
      // copy; the copies are compared at the end of the round.
      CABACSEInfo curA = cur, curB = cur;
      CABACSEInfo *setA[3] = {set[0], set[1], &curA}, *setB[3] = {set[0], set[1], &curB};
      SliceOut whole(2, 29), parts(2, 29);
      const uint32_t returned = ResidualBlock_AE_Push(&whole.enc, setA, c.type, c.iCbCr, 1, c.x, c.y, c.framePicture, -1, levels,
                                       c.count);
      CodedBlockFlag_AE_Push(&parts.enc, setB, c.type, c.iCbCr, 1, c.x, c.y, total > 0);
      // A block whose flag is 0 ends there: it has neither a map nor levels.
      if (total) {
        SignificanceMap_AE_Push(&parts.enc, c.type, c.framePicture, -1, levels, total);
        Levels_AE_Push(&parts.enc, c.type, levels);
      }
      EXPECT_EQ(returned, total);
      // The bytes alone would not show a wrong adaptation after the last use of a context, so the
      // states are compared as well.
      EXPECT_EQ(0, std::memcmp(whole.enc.contexts, parts.enc.contexts, sizeof(whole.enc.contexts)));
      EXPECT_EQ(whole.Finish(), parts.Finish()) << "type " << c.type;
      EXPECT_EQ(curA.cb_flag_bits[0], curB.cb_flag_bits[0]);
    }
  }
}

// ---------------------------------------------------------------------------
// Random residuals through the parser.

int16_t RandomLevel(std::mt19937 &rng) {
  const int16_t sign = (rng() & 1) ? -1 : 1;
  // The ranges follow the binarization: 2..14 stays within the prefix, 15..314 needs the escape
  // suffix, and the last case reaches up to 32766. The default case may also yield 0.
  switch (rng() % 8) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: return sign;
    case 5: return int16_t(sign * int(2 + rng() % 13));
    case 6: return int16_t(sign * int(15 + rng() % 300));
    default: return int16_t(sign * int(rng() % 32767));
  }
}

// A sparse block: a few positions filled, often none.
void RandomBlock(std::mt19937 &rng, int16_t *levels, uint32_t n) {
  // Fill 0 leaves the block empty, fill 1 draws a level at one position in eight, and fills 2 and
  // 3 at every second one on average.
  const uint32_t fill = rng() % 4;
  for (uint32_t i = 0; i < n; ++i) levels[i] = (fill == 0 || rng() % (fill == 1 ? 8 : 2)) ? 0 : RandomLevel(rng);
  // Now and then the last position gets its own draw, so that blocks running to the very end,
  // where the last flag is implied, turn up even among the sparse ones.
  if (rng() % 8 == 0) levels[n - 1] = RandomLevel(rng);
}

void RandomNeighbour(std::mt19937 &rng, CABACSEInfo *r) {
  static const uint8_t kTables[] = {kMBType_I, kMBType_P_SP, kMBType_B, kMBType_P_Skip};
  *r = Record(kTables[rng() % 4], 0);
  // Types 0 to 25 span I_NxN, Intra16x16 and I_PCM, which the neighbour rules for coded_block_flag
  // treat differently.
  if (r->mb_type_table == kMBType_I) r->mb_type = uint8_t(rng() % 26);
  if (r->mb_type_table != kMBType_P_Skip) r->cb_flag_bits[0] = uint32_t(rng()) & 0x7FFFFFF;
}

// All macroblocks go into one slice first, with the contexts saved after each; the parser then
// walks the same bytes. Comparing after every macroblock ties a mismatch to the one that caused
// it.
TEST(CabacResidualWriter, RandomResidualsParseBackWithEqualContexts) {
  const struct {
    uint32_t sliceType;
    uint32_t framePicture;
    int qp;
  } cases[] = {{2, 1, 28}, {2, 0, 36}, {0, 1, 22}, {1, 1, 16}, {1, 0, 40}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "slice_type " << c.sliceType << " frame " << c.framePicture);
    std::mt19937 rng(c.sliceType * 2 + c.framePicture);
    constexpr int kMbs = 300;
    // What the second pass needs to replay a macroblock: its neighbours, the record with the flags
    // the writer set, the input levels, the counts and the context states right after it.
    struct Mb {
      CABACSEInfo a, b, cur;
      bool hasA, hasB;
      int16_t levels[kMbCoefLevelsCount];
      uint8_t counts[24];
      std::vector<CabacContext> states;
    };
    std::vector<Mb> mbs(kMbs);
    SliceOut out(c.sliceType, c.qp);
    for (Mb &m : mbs) {
      RandomNeighbour(rng, &m.a);
      RandomNeighbour(rng, &m.b);
      m.hasA = rng() % 6 != 0;
      m.hasB = rng() % 6 != 0;
      // The current macroblock: Intra16x16, intra NxN or inter, with the
      // 4x4 or the 8x8 transform.
      const uint32_t kind = rng() % 5;
      const bool intra = kind <= 2 || c.sliceType == 2;
      m.cur = Record(intra ? kMBType_I : (c.sliceType == 1 ? kMBType_B : kMBType_P_SP),
                     intra ? uint8_t(kind == 0 ? 1 + rng() % 24 : 0) : uint8_t(1 + rng() % 3));
      const bool intra16x16 = intra && m.cur.mb_type != 0;
      m.cur.transform_size_8x8_flag = uint8_t(!intra16x16 && (rng() & 1));
      // Intra16x16 can only signal its luma AC blocks all together, so its pattern is 0 or 15; the
      // other types may choose each 8x8 block.
      m.cur.CodedBlockPatternLuma = uint8_t(intra16x16 ? (rng() & 1) * 15 : rng() % 16);
      m.cur.CodedBlockPatternChroma = uint8_t(rng() % 3);
      std::memset(m.levels, 0, sizeof(m.levels));
      // Levels are laid out as 16 luma DC, 256 luma from entry 16, eight chroma AC blocks of 16
      // from 272 and 8 chroma DC from 400. Every area is filled whatever the type and pattern, so
      // the writer has to leave out what the macroblock does not code.
      RandomBlock(rng, m.levels, 16);
      if (m.cur.transform_size_8x8_flag) {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
          int16_t block[64];
          RandomBlock(rng, block, 64);
          // An 8x8 block in the pattern must hold a level, as it has no coded_block_flag to say it
          // is empty; a random position is overwritten with 1..5.
          if ((m.cur.CodedBlockPatternLuma >> b8) & 1) block[rng() % 64] = int16_t(1 + rng() % 5);
          std::memcpy(m.levels + 16 + 64 * b8, block, sizeof(block));
        }
      } else {
        for (uint32_t blk = 0; blk < 16; ++blk) RandomBlock(rng, m.levels + 16 + 16 * blk, 16);
      }
      for (uint32_t j = 0; j < 8; ++j) RandomBlock(rng, m.levels + 272 + 16 * j, 16);
      RandomBlock(rng, m.levels + 400, 8);
      // 0xEE is no possible count, so an entry that only one of writer and parser fills shows up
      // in the comparison.
      std::memset(m.counts, 0xEE, sizeof(m.counts));
      CABACSEInfo *set[3] = {m.hasA ? &m.a : nullptr, m.hasB ? &m.b : nullptr, &m.cur};
      ASSERT_EQ(Residual_AE_Push(&out.enc, set, c.framePicture, -1, m.counts, m.levels), kNoErr);
      // Copied now, because the next macroblock goes on adapting the same contexts.
      m.states.assign(out.enc.contexts, out.enc.contexts + kNumCabacContexts);
    }
    const std::vector<uint8_t> data = out.Finish();

    Bitstream bs;
    Bitstream::Init(data.data(), uint32_t(data.size()), &bs);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    // The parser must start from the slice type and QP the writer was set up with, or the contexts
    // differ from the first bin on.
    InitCabacContextsForSlice(&dec, c.sliceType, 0, int8_t(c.qp));
    MacroBlockCtx ctx{};
    for (int i = 0; i < kMbs; ++i) {
      Mb &m = mbs[size_t(i)];
      CABACSEInfo a = m.a, b = m.b, cur = m.cur;
      // The copy still carries the flags the writer set. They are cleared so that the parser has
      // to rebuild them; otherwise the later comparison would prove nothing.
      cur.cb_flag_bits[0] = cur.cb_flag_bits[1] = 0;
      CABACSEInfo *set[4] = {m.hasA ? &a : nullptr, m.hasB ? &b : nullptr, &cur, nullptr};
      int16_t coefficients[kMbCoefLevelsCount] = {};
      uint8_t counts[24];
      std::memset(counts, 0xEE, sizeof(counts));
      ASSERT_EQ(Residual_AE_Pull(&dec, set, c.framePicture, -1, counts, coefficients, cur.transform_size_8x8_flag,
                                 &ctx),
                kNoErr);
      // The levels the writer had to write, in the parser's layout.
      const bool intra16x16 = CabacIsIntra16x16(&m.cur);
      const uint32_t cbpLuma = m.cur.CodedBlockPatternLuma, cbpChroma = m.cur.CodedBlockPatternChroma;
      int16_t want[kMbCoefLevelsCount] = {};
      if (intra16x16) std::memcpy(want, m.levels, 16 * sizeof(int16_t));
      for (uint32_t blk = 0; blk < 16; ++blk) {
        // Four 4x4 blocks share one pattern bit: block 6 belongs to 8x8 block 1, so a pattern of 2
        // keeps blocks 4 to 7.
        if (!((cbpLuma >> (blk >> 2)) & 1)) continue;
        if (m.cur.transform_size_8x8_flag) {
          // Each blk copies a quarter of its 8x8 block: blk 6 gives b8 1 and k0 32, entries 112 to
          // 127.
          const uint32_t b8 = blk >> 2, k0 = 16 * (blk & 3);
          for (uint32_t k = k0; k < k0 + 16; ++k) want[16 + 64 * b8 + k] = m.levels[16 + 64 * b8 + k];
        } else {
          // In Intra16x16 entry 0 of a block stays zero, since its DC level travels in the first
          // sixteen entries.
          for (uint32_t k = intra16x16 ? 1 : 0; k < 16; ++k) want[16 + 16 * blk + k] = m.levels[16 + 16 * blk + k];
        }
      }
      // Chroma pattern 1 codes only the DC levels; pattern 2 adds the AC blocks, again from entry
      // 1.
      if (cbpChroma) std::memcpy(want + 400, m.levels + 400, 8 * sizeof(int16_t));
      if (cbpChroma == 2)
        for (uint32_t j = 0; j < 8; ++j)
          for (uint32_t k = 1; k < 16; ++k) want[272 + 16 * j + k] = m.levels[272 + 16 * j + k];
      // Fatal, because once a level differs the parser may have lost its place in the bins and
      // later results mean nothing.
      ASSERT_EQ(0, std::memcmp(coefficients, want, sizeof(want))) << "macroblock " << i;
      for (uint32_t blk = 0; blk < 16; ++blk) {
        // With the 8x8 transform only the first count of each group of four is compared: blocks 0,
        // 4, 8 and 12.
        if ((cbpLuma >> (blk >> 2)) & 1 && (!m.cur.transform_size_8x8_flag || (blk & 3) == 0)) {
          EXPECT_EQ(m.counts[blk], counts[blk]) << "macroblock " << i << " block " << blk;
        }
      }
      if (cbpChroma == 2) {
        for (uint32_t j = 16; j < 24; ++j) {
          EXPECT_EQ(m.counts[j], counts[j]) << "macroblock " << i;
        }
      }
      EXPECT_EQ(m.cur.cb_flag_bits[0], cur.cb_flag_bits[0]) << "macroblock " << i;
      for (int k = 0; k < kNumCabacContexts; ++k)
        ASSERT_EQ(0, std::memcmp(&dec.contexts[k], &m.states[size_t(k)], sizeof(CabacContext)))
            << "ctxIdx " << k << " after macroblock " << i;
    }
    // Reading the terminating 1 right after the last macroblock shows that the parser used up
    // exactly the bins written.
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
  }
}

// The pricing of an Intra 4x4 mode counts what the mode's syntax writes on a
// copy of the engine, leaves the engine as it was, names the block's
// coded_block_flag bit and has a floor no higher than its count: from the slice's first bin (the first bit still
// undecided), on a writing engine and on a counting one, frame and field.
TEST(CabacResidualWriter, Intra4x4PricingCountsTheWrittenBits) {
  const struct {
    const char *name;
    uint32_t binsBefore;
    bool counting;
    uint32_t framePicture;
  } cases[] = {{"first bins of the slice", 0, false, 1},
               {"writing engine", 40, false, 1},
               {"writing engine, field", 200, false, 0},
               {"counting engine", 90, true, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.binsBefore + c.framePicture);
    for (int round = 0; round < 60; ++round) {
      SliceOut out(2, 16 + round % 30);
      // Random bypass and context bins move the engine's interval and adapt the contexts, so
      // pricing does not start from a fresh state.
      for (uint32_t i = 0; i < c.binsBefore; ++i) {
        if (rng() % 4 == 0)
          CabacEncodeBypass(&out.enc, rng() & 1);
        else
          CabacEncodeBin(&out.enc, rng() % 5 == 0, 60 + rng() % 300);
      }
      if (c.counting) CabacEncoderStartCounting(&out.enc);
      CABACSEInfo a, b, cur = Record(kMBType_I, 0);
      RandomNeighbour(rng, &a);
      RandomNeighbour(rng, &b);
      cur.cb_flag_bits[0] = uint32_t(rng()) & 0x1FFFE;
      CABACSEInfo *set[3] = {rng() % 4 ? &a : nullptr, rng() % 4 ? &b : nullptr, &cur};
      CabacIntra4x4Pricer pricer;
      CabacIntra4x4PricerInit(&pricer, &out.enc, set, c.framePicture);
      // Taken after the pricer is set up, so the final comparison covers the sixteen blocks'
      // pricing calls.
      const CabacEncoder before = out.enc;
      for (uint32_t blk = 0; blk < 16; ++blk) {
        int16_t levels[16];
        RandomBlock(rng, levels, 16);
        const uint32_t prevFlag = rng() & 1, rem = rng() % 8;
        const uint32_t x = LumaBlkX(blk), y = LumaBlkY(blk);

        uint8_t scratch[1024];
        BitWriter w;
        BitWriter::Init(scratch, sizeof(scratch), &w);
        CabacEncoder copy;
        // The copy gets its own scratch writer, so the real coding of the block leaves the output
        // of out untouched. Every block starts from the same engine state; only the flags in cur
        // move on.
        CabacEncoderCopyState(&out.enc, &copy, &w);
        CABACSEInfo written = cur;
        CABACSEInfo *copySet[3] = {set[0], set[1], &written};
        // The copy carries over the bits counted so far, so the cost of the mode is a difference.
        const uint32_t start = CabacEncoderBitsWritten(&copy);
        PrevIntraPredMode_AE_Push(&copy, prevFlag, rem);
        const uint32_t total = ResidualBlock_AE_Push(&copy, copySet, kCabacResidualLuma4x4, 0, 1, x, y,
                                                     c.framePicture, -1, levels, 16);
        const uint32_t expected = CabacEncoderBitsWritten(&copy) - start;

        // A block has at most 16 levels, so 99 reveals a count that was never stored.
        uint32_t count = 99, bit = 99;
        EXPECT_EQ(CabacIntra4x4ModeBits(pricer, &cur, x, y, prevFlag, rem, levels, &count, &bit), expected)
            << "block " << blk;
        EXPECT_EQ(count, total);
        // The floor the search prunes by never exceeds the bits.
        EXPECT_LE(CabacIntra4x4ModeBitsFloor(pricer, prevFlag, rem, total), expected) << "block " << blk;
        CABACSEInfo marked = cur;
        // The flag bit is set only for a block with levels; an empty one must leave the record as
        // it was.
        if (total) SetCbfBit(&marked, bit);
        EXPECT_EQ(marked.cb_flag_bits[0], written.cb_flag_bits[0]);
        // The next block sees this one as the search would leave it.
        cur = written;
      }
      EXPECT_EQ(0, std::memcmp(&before, &out.enc, sizeof(before)));
    }
  }
}

// A counting engine codes the blocks' bins in registers and the level
// suffixes without the engine: its count and contexts stay those of the
// writing engine, whatever the levels.
TEST(CabacResidualWriter, CountingBlocksMatchWriting) {
  std::mt19937 rng(77);
  SliceOut written(0, 24), counted(0, 24);
  // Both engines first write the same bins, so counting begins in mid-slice with adapted contexts
  // and has to carry on from the bits already there.
  for (int i = 0; i < 50; ++i) {
    CabacEncodeBin(&written.enc, i & 1, 70 + i);
    CabacEncodeBin(&counted.enc, i & 1, 70 + i);
  }
  CabacEncoderStartCounting(&counted.enc);
  const uint32_t types[] = {kCabacResidualLumaDc, kCabacResidualLumaAc, kCabacResidualLuma4x4,
                            kCabacResidualChromaDc, kCabacResidualChromaAc, kCabacResidualLuma8x8};
  for (int round = 0; round < 400; ++round) {
    const uint32_t type = types[rng() % 6];
    const uint32_t n = type == kCabacResidualLuma8x8 ? 64 : type == kCabacResidualChromaDc ? 4 : 16;
    int16_t levels[64] = {};
    RandomBlock(rng, levels, n);
    // Setting the lowest bit makes the level odd and so never zero: 0 becomes 1 and -2 becomes -1.
    // The 8x8 block thus always has a level to code.
    if (type == kCabacResidualLuma8x8) levels[rng() % 64] = RandomLevel(rng) | 1;
    CABACSEInfo curW = Record(kMBType_I, 0), curC = curW;
    CABACSEInfo *setW[3] = {nullptr, nullptr, &curW}, *setC[3] = {nullptr, nullptr, &curC};
    const uint32_t framePicture = rng() & 1;
    ResidualBlock_AE_Push(&written.enc, setW, type, 0, 1, 0, 0, framePicture, -1, levels, n);
    ResidualBlock_AE_Push(&counted.enc, setC, type, 0, 1, 0, 0, framePicture, -1, levels, n);
    // The totals are compared every round, so a wrong count is caught at the block that caused it.
    ASSERT_EQ(CabacEncoderBitsWritten(&counted.enc), CabacEncoderBitsWritten(&written.enc)) << "round " << round;
  }
  EXPECT_EQ(0, std::memcmp(written.enc.contexts, counted.enc.contexts, sizeof(written.enc.contexts)));
}

// An 8x8 block carries no coded_block_flag: one of the pattern without a
// level cannot be written and is refused.
TEST(CabacResidualWriter, RefusesAnEmpty8x8BlockOfThePattern) {
  SliceOut out(0, 26);
  CABACSEInfo cur = Record(kMBType_P_SP, 0);
  cur.transform_size_8x8_flag = 1;
  // Only bit 1 is set, so 8x8 block 1 is announced as coded while all its levels are zero.
  cur.CodedBlockPatternLuma = 2;
  cur.CodedBlockPatternChroma = 0;
  CABACSEInfo *set[3] = {nullptr, nullptr, &cur};
  int16_t levels[kMbCoefLevelsCount] = {};
  uint8_t counts[24] = {};
  EXPECT_EQ(Residual_AE_Push(&out.enc, set, 1, -1, counts, levels), kParamErr);
}

// A writer that runs out of room reports it; nothing lands past its end.
TEST(CabacResidualWriter, ReportsAFullWriter) {
  // The writer is told of 64 bytes; the 8 behind them are a guard whose pattern must survive.
  std::vector<uint8_t> bytes(64 + 8, 0x5A);
  BitWriter w;
  BitWriter::Init(bytes.data(), 64, &w);
  CabacEncoder enc{};
  CabacEncoderInit(&enc, &w);
  InitCabacEncoderContexts(&enc, 2, 0, 10);
  CABACSEInfo cur = Record(kMBType_I, 0);
  cur.CodedBlockPatternLuma = 15;
  cur.CodedBlockPatternChroma = 2;
  CABACSEInfo *set[3] = {nullptr, nullptr, &cur};
  int16_t levels[kMbCoefLevelsCount];
  // Far more than 64 bytes hold: each 300 needs 17 suffix bins and a sign, all bypass bins of one
  // bit. The 36 of them among the luma entries 16 to 271 take 648 bits, against room for 512.
  for (int i = 0; i < kMbCoefLevelsCount; ++i) levels[i] = int16_t(i % 7 == 0 ? 300 : -(i % 3));
  uint8_t counts[24];
  EXPECT_EQ(Residual_AE_Push(&enc, set, 1, -1, counts, levels), kParamErr);
  for (size_t i = 64; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0x5A);
}

}  // namespace
