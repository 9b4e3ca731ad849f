// CAVLC residual writer: its code tables against the H.264 table files, the
// bit strings of small blocks, random blocks of every class parsed back by
// the decoder's block parser and compared bit for bit with an independent
// test-side writer, the level_prefix rule of the profiles, and the bit
// estimate of the intra searches.

#include "codec/encoder/entropy/cavlc_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/syntax/bit_writer.h"
#include "codec/syntax/bit_reader.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"
#include "tests/mb/support/cavlc_test_writer.h"
#include "tests/mb/support/mb_table_files.h"

namespace {

std::string BitsOf(uint32_t code, uint32_t length) {
  std::string s;
  // Most significant bit first, with leading zeros kept: code 5 of length 4 gives "0101", and
  // length 0 gives an empty string.
  for (uint32_t i = length; i-- > 0;) s += char('0' + ((code >> i) & 1));
  return s;
}

// The bits a writer holds, as a string.
std::string WrittenBits(const std::vector<uint8_t> &buffer, size_t bits) {
  std::string s;
  // Bit 0 is the top bit of byte 0; bit 10, for example, is byte 1 shifted right by 5.
  for (size_t i = 0; i < bits; ++i) s += char('0' + ((buffer[i >> 3] >> (7 - (i & 7))) & 1));
  return s;
}

struct Written {
  std::string bits;
  // The writer's return value: the number of bits on success, or an error status such as
  // kErrUnsupported.
  int32_t result;
  uint32_t totalCoeff;
};

// Writes one block into a fresh buffer. The bit string is taken from the writer's position and not
// from the returned count, so a test can hold the two against each other.
Written WriteBlock(uint32_t cls, const std::vector<int16_t> &levels, CavlcLevelPrefixRule rule = kCavlcLevelPrefixAny) {
  std::vector<uint8_t> buffer(256, 0);
  BitWriter w;
  BitWriter::Init(buffer.data(), buffer.size(), &w);
  Written out;
  out.result = WriteResidualBlock_CAVLC(cls, levels.data(), uint32_t(levels.size()), &out.totalCoeff, &w, rule);
  out.bits = WrittenBits(buffer, BitWriterBitsWritten(&w));
  return out;
}

// Builds a block of n zeros with the given levels put at their scan positions, each of which must
// be below n.
std::vector<int16_t> Block(uint32_t n, std::initializer_list<std::pair<int, int>> nonZero) {
  std::vector<int16_t> levels(n, 0);
  for (auto [pos, value] : nonZero) levels[pos] = int16_t(value);
  return levels;
}

TEST(CavlcVlcTables, EqualTheStandardTables) {
  JVT_REQUIRE_SHARED();
  auto tokenRows = oracle::ReadTableRows("cavlc_coeff_token.txt");
  ASSERT_FALSE(tokenRows.empty());
  int checked = 0;
  for (const auto &row : tokenRows) {
    // A row holds the trailing ones, the total coefficients and then one code column for each of
    // the five classes.
    const uint32_t t1 = uint32_t(std::stoi(row[0])), tc = uint32_t(std::stoi(row[1]));
    for (uint32_t cls = 0; cls < 5; ++cls) {
      const std::string &expected = row[2 + cls];
      // Starting from 99 shows a lookup that leaves the length untouched, since an impossible pair
      // must come back as 0.
      uint32_t length = 99, code = 0;
      GetCoeffTokenVlc(cls, tc, t1, &length, &code);
      if (expected == "-") {
        EXPECT_EQ(length, 0u) << "class " << cls << " T1 " << t1 << " TC " << tc;
        continue;
      }
      EXPECT_EQ(BitsOf(code, length), expected) << "class " << cls << " T1 " << t1 << " TC " << tc;
      ++checked;
    }
  }
  // Guards against a table in which every entry was skipped, which would pass without comparing a
  // code.
  EXPECT_GT(checked, 0);

  auto tzRows = oracle::ReadTableRows("cavlc_total_zeros_4x4.txt");
  ASSERT_FALSE(tzRows.empty());
  for (const auto &row : tzRows) {
    const uint32_t tz = uint32_t(std::stoi(row[0]));
    // Sixteen coefficients fill a 4x4 block, so there is no total_zeros code for that count.
    for (uint32_t tc = 1; tc <= 15; ++tc) {
      if (row[tc] == "-") continue;
      uint32_t length = 0, code = 0;
      GetTotalZerosVlc(tc, tz, &length, &code);
      EXPECT_EQ(BitsOf(code, length), row[tc]) << "TC " << tc << " total_zeros " << tz;
    }
  }
  auto dcRows = oracle::ReadTableRows("cavlc_total_zeros_chroma_dc.txt");
  ASSERT_FALSE(dcRows.empty());
  int chromaDcCodes = 0;
  for (const auto &row : dcRows) {
    if (row[0] != "A") continue;  // the 2x2 blocks of 4:2:0
    const uint32_t tz = uint32_t(std::stoi(row[1]));
    for (uint32_t tc = 1; tc <= 3; ++tc) {
      if (row[1 + tc] == "-") continue;
      uint32_t length = 0, code = 0;
      GetTotalZerosChromaDcVlc(tc, tz, &length, &code);
      EXPECT_EQ(BitsOf(code, length), row[1 + tc]) << "chroma DC TC " << tc << " total_zeros " << tz;
      ++chromaDcCodes;
    }
  }
  // One coefficient leaves 0 to 3 zeros (4 codes), two leave 0 to 2 (3 codes) and three leave 0 or
  // 1 (2 codes).
  EXPECT_EQ(chromaDcCodes, 4 + 3 + 2) << "every code of the 2x2 table";
  auto runRows = oracle::ReadTableRows("cavlc_run_before.txt");
  ASSERT_FALSE(runRows.empty());
  for (const auto &row : runRows) {
    const uint32_t run = uint32_t(std::stoi(row[0]));
    // zerosLeft above 6 reads the last column, up to the 15 zeros a
    // 16-level block can hold.
    for (uint32_t zerosLeft = 1; zerosLeft <= 15; ++zerosLeft) {
      const uint32_t zl = zerosLeft < 7 ? zerosLeft : 7;
      // The shared last column also lists runs longer than a given zerosLeft allows: at zerosLeft
      // 7 a run of 9 has a code in the table but cannot occur.
      if (row[zl] == "-" || run > zerosLeft) continue;
      uint32_t length = 0, code = 0;
      GetRunBeforeVlc(zerosLeft, run, &length, &code);
      EXPECT_EQ(BitsOf(code, length), row[zl]) << "zerosLeft " << zerosLeft << " run " << run;
    }
  }
}

TEST(CavlcResidualBlock, WritesTheseBitStrings) {
  struct Case {
    const char *what;
    uint32_t cls;
    std::vector<int16_t> levels;
    const char *bits;
  };
  // The strings are split by syntax element: coeff_token, signs, levels, total_zeros. For a lone
  // 2064, levelCode is 2 * 2064 - 2 - 2 = 4124, and the escape subtracts 30, leaving 4094 in 12
  // bits. 2065 would leave 4096, one more than 12 bits hold, so it moves to prefix 16. In the full
  // chroma DC block three trailing ones cancel the extra -2, so 5 has levelCode 8: eight zeros and
  // a one.
  const Case cases[] = {
      {"empty, class 0", 0, Block(16, {}), "1"},
      {"empty, class 1", 1, Block(16, {}), "11"},
      {"empty, class 2", 2, Block(16, {}), "1111"},
      {"empty, class 3", 3, Block(16, {}), "000011"},
      {"empty chroma DC", kCavlcClassChromaDc, Block(4, {}), "01"},
      {"+1 at 0", 0, Block(16, {{0, 1}}), "01" "0" "1"},
      {"+2 at 0: levelCode 2 - 2 gives prefix 0", 0, Block(16, {{0, 2}}), "000101" "1" "1"},
      {"2064 at 0: prefix 15, suffix 4094", 0, Block(16, {{0, 2064}}),
       "000101" "0000000000000001" "111111111110" "1"},
      {"2065 at 0: prefix 16, 13-bit suffix 0", 0, Block(16, {{0, 2065}}),
       "000101" "00000000000000001" "0000000000000" "1"},
      {"-1 at 3 of a chroma DC block: total_zeros 3", kCavlcClassChromaDc, Block(4, {{3, -1}}), "1" "1" "000"},
      {"full chroma DC block: no total_zeros", kCavlcClassChromaDc, Block(4, {{0, 5}, {1, 1}, {2, -1}, {3, 1}}),
       "0000000" "010" "000000001"},
  };
  for (const Case &c : cases) {
    const Written w = WriteBlock(c.cls, c.levels);
    EXPECT_EQ(w.bits, c.bits) << c.what;
    // The returned count must agree with the bits that really reached the buffer.
    EXPECT_EQ(w.result, int32_t(w.bits.size())) << c.what;
  }
}

// Random blocks: the writer's bits equal the test-side writer's and the
// decoder's block parser reads the levels back.
TEST(CavlcResidualBlock, RandomBlocksRoundTripThroughTheParser) {
  twin::Rng rng(0xCA71C);
  for (int iter = 0; iter < 20000; ++iter) {
    const uint32_t cls = uint32_t(rng.Range(0, 4));
    // Blocks of 15 are those whose DC level is coded elsewhere; only the chroma DC class has 4.
    const uint32_t maxNumCoeff = cls == kCavlcClassChromaDc ? 4 : (rng.Bit() ? 16 : 15);
    std::vector<int16_t> levels(maxNumCoeff, 0);
    // The density is drawn once per block, so the run covers nearly empty blocks as well as nearly
    // full ones.
    const int density = rng.Range(0, 100);
    for (uint32_t p = 0; p < maxNumCoeff; ++p) {
      if (rng.Range(0, 99) >= density) continue;
      const int kind = rng.Range(0, 19);
      // Mostly 1 or 2, which makes trailing ones and short codes common, with rarer larger levels
      // that raise suffixLength or need an escape.
      int v = kind < 12 ? rng.Range(1, 2) : kind < 17 ? rng.Range(1, 40) : kind < 19 ? rng.Range(1, 3000)
                                                                                     : rng.Range(1, 32767);
      levels[p] = int16_t(rng.Bit() ? -v : v);
    }
    std::vector<uint8_t> buffer(256, 0);
    BitWriter w;
    BitWriter::Init(buffer.data(), buffer.size(), &w);
    // Start mid-byte now and then.
    const uint32_t lead = uint32_t(rng.Range(0, 7));
    PutBits(&w, 0x55, lead);
    uint32_t totalCoeff = 0;
    const int32_t bits = WriteResidualBlock_CAVLC(cls, levels.data(), maxNumCoeff, &totalCoeff, &w);
    // The return value counts this block's bits alone, without the lead already in the writer.
    ASSERT_EQ(size_t(bits), BitWriterBitsWritten(&w) - lead);

    entropytest::BitSink sink;
    // The independent writer gets the same lead, so both strings can be compared from bit 0.
    sink.Put(0x55, int(lead));
    std::vector<int> ints(levels.begin(), levels.end());
    const auto info = entropytest::WriteCavlcBlock(&sink, int(cls), ints.data(), int(maxNumCoeff));
    ASSERT_EQ(WrittenBits(buffer, BitWriterBitsWritten(&w)), WrittenBits(sink.Bytes(), sink.BitCount()))
        << "iteration " << iter;
    ASSERT_EQ(totalCoeff, uint32_t(info.totalCoeff));

    Bitstream bs = entropytest::MakeBitstream(buffer);
    BitstreamSkipBits(&bs, lead);
    int16_t parsed[16] = {};
    // Chroma DC goes to the parser as class 0 with 4 coefficients; the count is what sets it
    // apart.
    const uint32_t parsedCoeff =
        S_PullMbLayerTransformCoefCAVLC(cls == kCavlcClassChromaDc ? 0 : cls, &bs, parsed, maxNumCoeff);
    ASSERT_EQ(parsedCoeff, totalCoeff) << "iteration " << iter;
    // The parser has to stop exactly where the writer stopped. Matching levels alone would not
    // show surplus bits, which would shift whatever follows in a real slice.
    ASSERT_EQ(BitstreamBitPosition(&bs), BitWriterBitsWritten(&w));
    for (uint32_t p = 0; p < maxNumCoeff; ++p) ASSERT_EQ(parsed[p], levels[p]) << "iteration " << iter << " pos " << p;

    // The profile rule refuses exactly the blocks that need level_prefix 16
    // or more, and refuses them before writing.
    BitWriter restricted;
    std::vector<uint8_t> other(256, 0);
    BitWriter::Init(other.data(), other.size(), &restricted);
    // Starts at a value no block can have, so the 0 expected after a refusal must come from the
    // writer.
    uint32_t tc2 = 99;
    const int32_t r = WriteResidualBlock_CAVLC(cls, levels.data(), maxNumCoeff, &tc2, &restricted,
                                               kCavlcLevelPrefixUpTo15);
    // The independent writer's largest prefix decides which outcome is expected, so the rule is
    // not tested against its own reckoning.
    if (info.maxLevelPrefix >= 16) {
      ASSERT_EQ(r, kErrUnsupported) << "iteration " << iter;
      ASSERT_EQ(BitWriterBitsWritten(&restricted), 0u);
      ASSERT_EQ(tc2, 0u);
    } else {
      // A block that fits costs the same number of bits under either rule.
      ASSERT_EQ(r, bits) << "iteration " << iter;
    }
  }
}

TEST(CavlcResidualBlock, ClampedLevelsAlwaysFitAShortLevelPrefix) {
  // After the clamp a block never needs level_prefix 16, whatever the
  // suffixLength its levels reach and wherever the -2 of the first level
  // applies.
  twin::Rng rng(0x2063);
  for (int iter = 0; iter < 5000; ++iter) {
    int16_t levels[16];
    for (int16_t &v : levels) {
      const int kind = rng.Range(0, 3);
      // Zeros and small levels are mixed with the full 16-bit range, so large levels meet
      // different counts, trailing ones and suffix lengths.
      v = kind == 0 ? 0 : kind == 1 ? int16_t(rng.Range(-3, 3)) : int16_t(rng.Range(-32768, 32767));
    }
    ClampLevelsForShortLevelPrefix(levels, 16);
    // The negation is done in int, so even -32768 would have a correct magnitude here.
    for (int16_t v : levels) ASSERT_LE(v < 0 ? -v : v, kCavlcMaxLevelShortPrefix);
    uint32_t tc = 0;
    std::vector<uint8_t> buffer(256, 0);
    BitWriter w;
    BitWriter::Init(buffer.data(), buffer.size(), &w);
    // A refusal would be a negative status, so any count from 0 up means the block was accepted.
    ASSERT_GE(WriteResidualBlock_CAVLC(0, levels, 16, &tc, &w, kCavlcLevelPrefixUpTo15), 0);
  }
  // 2064 is the first magnitude beyond the limit. With three trailing ones before it there is no
  // extra -2, so its levelCode is 4126 and the escape suffix 4096 no longer fits 12 bits; -2063
  // gives 4125 and the suffix 4095, which just does.
  int16_t edge[2] = {2064, -2064};
  EXPECT_TRUE(ClampLevelsForShortLevelPrefix(edge, 2));
  EXPECT_EQ(edge[0], 2063);
  EXPECT_EQ(edge[1], -2063);
  // The function reports whether it changed a level, so a second call on clamped levels returns
  // false.
  EXPECT_FALSE(ClampLevelsForShortLevelPrefix(edge, 2));
  // The largest magnitude fits even as a lone level with suffixLength 0.
  EXPECT_EQ(WriteBlock(0, Block(16, {{0, -2063}}), kCavlcLevelPrefixUpTo15).result,
            WriteBlock(0, Block(16, {{0, -2063}})).result);
}

// Both forms of the clamp on every length up to 40 (whole registers and a
// tail), levels inside, at and beyond the limit.
TEST(CavlcResidualBlock, ClampTwins) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int iteration) {
    const uint32_t count = uint32_t(iteration % 41);
    int16_t a[40], b[40];
    // Every third case stays near the limit of 2063, where a wrong comparison shows; the others
    // use the whole 16-bit range, down to -32768.
    const int range = iteration % 3 == 0 ? 2100 : 32767;
    twin::Fill(rng, p, a, 40, -range - 1, range);
    std::memcpy(b, a, sizeof(a));
    const bool ca = ClampLevelsForShortLevelPrefix(a, count);
    const bool cb = ClampLevelsForShortLevelPrefix_SSE2(b, count);
    ASSERT_EQ(ca, cb) << count;
    // Compares all 40 values and not just count, so a form that writes beyond its length is
    // caught.
    ASSERT_TRUE(twin::SameValues(a, b, 40)) << count;
  });
}

// Both forms of the non-zero mask on every block length, the block inside a
// buffer whose other values are non-zero, so that a value beyond the block
// leaking into the mask shows.
TEST(CavlcResidualBlock, NonZeroMaskTwins) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int iteration) {
    const uint32_t count = uint32_t(iteration % 17);
    int16_t buffer[48];
    for (int16_t &v : buffer) v = 7;
    twin::Fill(rng, p, buffer + 16, count, -2, 2);
    // Adds zeros on top of the fill pattern, so the masks have gaps whichever pattern was used.
    for (uint32_t k = 0; k < count; ++k)
      if (rng.Bit()) buffer[16 + k] = 0;
    const uint32_t a = CavlcNonZeroMask(buffer + 16, count);
    ASSERT_EQ(a, CavlcNonZeroMask_SSE2(buffer + 16, count)) << count;
    // Checks the mask against its definition, as two equal forms could share a mistake. Levels 1,
    // 0, -2 with count 3 give binary 101, and the bits from count upwards must be 0.
    for (uint32_t k = 0; k < 16; ++k) ASSERT_EQ((a >> k) & 1, uint32_t(k < count && buffer[16 + k] != 0)) << k;
  });
}

TEST(CavlcResidualBlock, StopsAtTheBufferEnd) {
  std::vector<uint8_t> buffer(8, 0xEE);
  BitWriter w;
  // The writer is told of 4 bytes in a buffer of 8; the other 4 keep the marker 0xEE and reveal a
  // write past the end.
  BitWriter::Init(buffer.data(), 4, &w);
  int16_t levels[16];
  // Sixteen levels from 3000 down to 1500 need far more than the 32 bits available.
  for (int i = 0; i < 16; ++i) levels[i] = int16_t(3000 - 100 * i);
  uint32_t tc = 0;
  WriteResidualBlock_CAVLC(0, levels, 16, &tc, &w);
  EXPECT_TRUE(w.overflow);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
}

TEST(CavlcBlockEstimate, TheseBlocks) {
  struct Case {
    const char *what;
    std::vector<int16_t> levels;
    uint32_t bits;
  };
  std::vector<int16_t> ones(16, 1);
  // +1 costs 2 bits of coeff_token, a sign and 1 bit of total_zeros. For 3000 the estimate counts
  // 6 + 16 + 12 + 1 = 35, a prefix 15 escape, though the real code would need prefix 16 and 2 bits
  // more. Sixteen ones cost 16 for the token, 3 signs, 1 for the first level and 2 for each of the
  // other twelve, 44 together, with no total_zeros in a full block.
  const Case cases[] = {
      {"empty", Block(16, {}), 1},
      {"+1 at 0", Block(16, {{0, 1}}), 4},
      {"+1 at 0 of a 4-level block", Block(4, {{0, 1}}), 4},
      {"3000 at 0", Block(16, {{0, 3000}}), 35},
      {"sixteen +1", ones, 44},
  };
  for (const Case &c : cases)
    EXPECT_EQ(EstimateCAVLCBlockBits(c.levels.data(), uint32_t(c.levels.size())), c.bits) << c.what;
}

TEST(CavlcBlockEstimate, EqualsTheClassZeroWriterWithoutLongEscapes) {
  twin::Rng rng(0xE57);
  for (int iter = 0; iter < 20000; ++iter) {
    const uint32_t maxNumCoeff = rng.Bit() ? 16 : 15;
    std::vector<int16_t> levels(maxNumCoeff, 0);
    const int density = rng.Range(0, 100);
    for (uint32_t p = 0; p < maxNumCoeff; ++p)
      if (rng.Range(0, 99) < density) {
        // Levels stop at 2063, the largest that avoids prefix 16 in any position; beyond it the
        // estimate and the writer may differ.
        const int v = rng.Range(0, 9) < 8 ? rng.Range(1, 3) : rng.Range(1, 2063);
        levels[p] = int16_t(rng.Bit() ? -v : v);
      }
    const Written w = WriteBlock(0, levels);
    ASSERT_EQ(EstimateCAVLCBlockBits(levels.data(), maxNumCoeff), uint32_t(w.result)) << "iteration " << iter;
  }
}

}  // namespace
