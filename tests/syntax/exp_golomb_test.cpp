// Exp-Golomb code lengths against their definition: the table, every ue(v) length against the
// definition (all codeNums below 2^22 and every power-of-two boundary above),
// and the se(v) mapping.
#include <gtest/gtest.h>

#include "codec/syntax/code_length.h"

namespace {

// The length of ue(codeNum): lg zeros, then the lg + 1 bits of codeNum + 1. The argument is 64
// bits wide so that codeNum 0xFFFFFFFF becomes 2^32 instead of wrapping to 0, which gives lg 32
// and 65 bits.
uint32_t Definition(uint64_t codeNum) {
  uint32_t lg = 0;
  for (uint64_t x = codeNum + 1; x > 1; x >>= 1) ++lg;
  return 2 * lg + 1;
}

}  // namespace

TEST(ExpGolomb, UeLengthsEqualTheDefinition) {
  for (uint32_t k = 0; k < 255; ++k) ASSERT_EQ(UeCodeLengthFromTable(k), Definition(k)) << k;
  for (uint32_t k = 0; k < (1u << 22); ++k) ASSERT_EQ(UeCodeLength(k), Definition(k)) << k;
  for (int b = 22; b <= 32; ++b)
    for (int64_t d = -2; d <= 1; ++d) {
      // The length changes at 2^b - 1, so k runs from 2^b - 3 to 2^b. At b = 32 the last of these
      // does not fit a uint32_t and is skipped.
      const uint64_t k = (1ull << b) + d - 1;
      if (k > 0xFFFFFFFFull) continue;
      ASSERT_EQ(UeCodeLength(static_cast<uint32_t>(k)), Definition(k)) << k;
    }
  const struct {
    uint32_t codeNum, length;
  } cases[] = {{0, 1}, {254, 15}, {255, 17}, {65534, 31}, {65535, 33}, {0xFFFFFFFEu, 63}, {0xFFFFFFFFu, 65}};
  for (const auto &c : cases) EXPECT_EQ(UeCodeLength(c.codeNum), c.length) << c.codeNum;
}

TEST(ExpGolomb, SeLengths) {
  const struct {
    int32_t v;
    uint32_t length;
  } cases[] = {{0, 1}, {1, 3}, {-1, 3}, {-2, 5}, {2, 5}, {3, 5}, {4, 7}, {-4, 7}, {2047, 23}, {-2048, 25}};
  for (const auto &c : cases) EXPECT_EQ(SeCodeLength(c.v), c.length) << c.v;
  for (int32_t v = -70000; v <= 70000; ++v) {
    // v = 3 gives codeNum 5 and 5 bits, v = -4 gives codeNum 8 and 7 bits.
    const uint64_t codeNum = v >= 1 ? 2ull * v - 1 : 2ull * -static_cast<int64_t>(v);
    ASSERT_EQ(SeCodeLength(v), Definition(codeNum)) << v;
  }
}
