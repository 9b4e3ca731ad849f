/*
 * Checks the bit lengths of unsigned and signed Exp-Golomb codes. Unsigned lengths are held to
 * fixed values and to the plain bit count in Length, and the signed table is held to SeCodeLength.
 * The last test ties both functions to the number of bits the bit writer produces.
 */
#include "codec/syntax/code_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/syntax/bit_writer.h"

namespace {

// With lg the whole part of log2(codeNum + 1), a code has lg zeros, a one and lg more bits: 255
// gives lg 8 and length 17. The 64-bit sum keeps 0xFFFFFFFF + 1 from wrapping, so lg is 32 and the
// length 65.
uint32_t Length(uint64_t codeNum) {
  uint32_t lg = 0;
  for (uint64_t x = codeNum + 1; x > 1; x >>= 1) ++lg;
  return 2 * lg + 1;
}

TEST(CodeLength, UeLengthsOfEveryRange) {
  const struct {
    uint32_t v, len;
  } cases[] = {{0, 1},         {1, 3},         {2, 3},          {254, 15},        {255, 17},
               {65534, 31},    {65535, 33},    {16777214, 47},  {16777215, 49},   {1073741824, 61},
               {0xFFFFFFFEu, 63}, {0xFFFFFFFFu, 65}};
  for (const auto &c : cases) EXPECT_EQ(UeCodeLength(c.v), c.len) << c.v;
  for (uint32_t v = 0; v < 70000; ++v) ASSERT_EQ(UeCodeLength(v), Length(v)) << v;
  // The 64-bit v passes the limit and ends the loop; a 32-bit one would wrap.
  for (uint64_t v = 70000; v < 0xFFFFFFFFu; v = v * 3 + 7) ASSERT_EQ(UeCodeLength(uint32_t(v)), Length(v)) << v;
  for (uint32_t v = 0; v < 255; ++v) EXPECT_EQ(UeCodeLengthFromTable(v), Length(v));
}

TEST(CodeLength, SeLengthsAndTheTable) {
  EXPECT_EQ(SeCodeLength(0), 1u);
  EXPECT_EQ(SeCodeLength(1), 3u);
  EXPECT_EQ(SeCodeLength(-1), 3u);
  EXPECT_EQ(SeCodeLength(-2), 5u);
  EXPECT_EQ(SeCodeLength(INT32_MAX), 63u);
  EXPECT_EQ(SeCodeLength(INT32_MIN), 65u);
  for (int v = -2047; v <= 2047; ++v) {
    ASSERT_EQ(SeCodeLengthFromTable(v), SeCodeLength(v)) << v;
    ASSERT_EQ(kSeCodeLengthTable[v], SeCodeLength(v)) << v;
  }
  // -1024 has code number 2048 and 2047 has 4093; either plus one gives lg 11, so 23 bits.
  EXPECT_EQ(kSeCodeLengthTable[-1024], 23);
  EXPECT_EQ(kSeCodeLengthTable[2047], 23);
}

// The lengths are those of the codes the bit writer writes.
TEST(CodeLength, EqualTheWritersCodes) {
  std::vector<uint8_t> buffer(64);
  for (int64_t v : {0LL, 1LL, 7LL, 8190LL, 8191LL, 65535LL, 1LL << 30, 0xFFFFFFFELL}) {
    BitWriter w;
    BitWriter::Init(buffer.data(), buffer.size(), &w);
    WriteUE(&w, uint32_t(v));
    EXPECT_EQ(BitWriterBitsWritten(&w), UeCodeLength(uint32_t(v))) << v;
  }
  for (int32_t v : {0, 1, -1, 4095, -4096, 100000, -100000, INT32_MAX}) {
    BitWriter w;
    BitWriter::Init(buffer.data(), buffer.size(), &w);
    WriteSE(&w, v);
    EXPECT_EQ(BitWriterBitsWritten(&w), SeCodeLength(v)) << v;
  }
}

}  // namespace
