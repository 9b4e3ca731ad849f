/*
 * Computes the 255 short code lengths at compile time and derives the longer ones from them by
 * shifting codeNum + 1 down into the table's range.
 */
#include "codec/syntax/exp_golomb.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 255> BuildUeLengths() {
  std::array<uint32_t, 255> t{};
  for (uint32_t v = 0; v < 255; ++v) {
    uint32_t x = v + 1, lg = 0;
    while (x > 1) {
      x >>= 1;
      ++lg;
    }
    t[v] = 2 * lg + 1;
  }
  return t;
}
constexpr std::array<uint32_t, 255> kUeLengths = BuildUeLengths();

}  // namespace

const uint32_t kUeCodeLengthTable[255] = {
#define E(i) kUeLengths[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E8(192), E8(200), E8(208), E8(216), E8(224), E8(232), E8(240),
    E(248), E(249), E(250), E(251), E(252), E(253), E(254)
#undef E64
#undef E8
#undef E
};

// Dropping 8 low bits of codeNum + 1 lowers its logarithm by 8 and the length by 16. For 70000, x
// is 70001, the first shift leaves 1 and adds 32, and entry 0 gives 1 + 32 = 33.
uint32_t UeCodeLength(uint32_t codeNum) {
  if (codeNum < 255) return kUeCodeLengthTable[codeNum];
  // Tested before the addition below, which would wrap x to 0.
  if (codeNum == 0xFFFFFFFFu) return 65;  // 2 x 32 + 1
  uint32_t x = codeNum + 1, extra = 0;
  if (x >= 65536) {
    x >>= 16;
    extra += 32;
  }
  if (x >= 256) {
    x >>= 8;
    extra += 16;
  }
  return kUeCodeLengthTable[x - 1] + extra;
}

uint32_t SeCodeLength(int32_t value) {
  // Doubling the magnitude 2^31 in 32 bits would wrap to codeNum 0.
  if (value == INT32_MIN) return 65;  // codeNum 2^32
  const uint32_t codeNum = value >= 1 ? 2u * static_cast<uint32_t>(value) - 1
                                      : 2u * (0u - static_cast<uint32_t>(value));
  return UeCodeLength(codeNum);
}
