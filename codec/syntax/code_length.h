// Lengths in bits of the Exp-Golomb codes ue(v) and se(v): the tables and
// lookups through which the mode decisions and motion searches price syntax
// elements without writing them.
#pragma once

#include <array>
#include <cstdint>

namespace code_length_detail {

constexpr uint32_t ExpGolombLength(uint64_t codeNum) {
  uint32_t m = 0;
  while ((codeNum + 1) >> (m + 1)) ++m;
  return 2 * m + 1;
}

constexpr std::array<uint32_t, 255> BuildUeTable() {
  std::array<uint32_t, 255> t{};
  for (uint32_t k = 0; k < 255; ++k) t[k] = ExpGolombLength(k);
  return t;
}

constexpr int kSeRange = 2047;

struct SeTable {
  uint8_t bits[2 * kSeRange + 1];
  constexpr SeTable() : bits() {
    for (int v = -kSeRange; v <= kSeRange; ++v)
      bits[v + kSeRange] =
          uint8_t(ExpGolombLength(v > 0 ? uint64_t(2 * int64_t(v) - 1) : uint64_t(-2 * int64_t(v))));
  }
};

inline constexpr SeTable kSeTable{};

}  // namespace code_length_detail

// Entry k: the length of the ue(v) code of codeNum k, for k = 0..254.
inline constexpr std::array<uint32_t, 255> kUeCodeLengthTable = code_length_detail::BuildUeTable();

// Entry v, v = -2047..2047 through the centre: the length of the se(v) code
// of v. Readers clamp the index themselves.
inline constexpr const uint8_t *kSeCodeLengthTable =
    code_length_detail::kSeTable.bits + code_length_detail::kSeRange;

// codeNum < 255.
inline uint32_t UeCodeLengthFromTable(uint32_t codeNum) { return kUeCodeLengthTable[codeNum]; }

// The ue(v) length of any 32-bit codeNum, from the 255-entry table alone.
// 0xFFFFFFFF, whose code would need 33 bits of information, gives 65.
inline uint32_t UeCodeLength(uint32_t codeNum) {
  if (codeNum < 255) return kUeCodeLengthTable[codeNum];
  const uint64_t x = uint64_t(codeNum) + 1;
  if (x < 65536) return kUeCodeLengthTable[(x >> 8) - 1] + 16;
  if (x >> 32) return 65;
  const uint64_t h = (x >> 16) - 1;
  if (h < 255) return kUeCodeLengthTable[h] + 32;
  return kUeCodeLengthTable[(x >> 24) - 1] + 48;
}

// The se(v) length of any 32-bit value (codeNum 2v - 1 for v > 0, -2v
// otherwise; the codeNum of -2^31 exceeds 32 bits and gives 65).
inline uint32_t SeCodeLength(int32_t value) {
  const int64_t v = value;
  const uint64_t codeNum = v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v);
  return codeNum > 0xFFFFFFFEu ? 65 : UeCodeLength(uint32_t(codeNum));
}

// value in -2047..2047.
inline uint32_t SeCodeLengthFromTable(int32_t value) { return kSeCodeLengthTable[value]; }
