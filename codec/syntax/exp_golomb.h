// Code lengths of the Exp-Golomb codes ue(v) and se(v): 2 * floor(log2(k + 1))
// + 1 bits for codeNum k.
#pragma once

#include <cstdint>

namespace exp_golomb_detail {

constexpr int kSeRange = 2047;

// se(v) lengths of -2047..2047, built by the compiler.
struct SeTable {
  uint8_t bits[2 * kSeRange + 1];
  constexpr SeTable() : bits() {
    for (int v = -kSeRange; v <= kSeRange; ++v) {
      const uint32_t codeNum = v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v);
      uint32_t m = 0;
      while ((codeNum + 1) >> (m + 1)) ++m;
      bits[v + kSeRange] = uint8_t(2 * m + 1);
    }
  }
};

inline constexpr SeTable kSeTable{};

}  // namespace exp_golomb_detail

// Entry k = the ue(v) length of codeNum k, for k = 0..254.
extern const uint32_t kUeCodeLengthTable[255];

// The table entry; codeNum < 255.
inline uint32_t UeCodeLengthFromTable(uint32_t codeNum) { return kUeCodeLengthTable[codeNum]; }
// The ue(v) length of any codeNum, from the 255-entry table (65 for
// 0xFFFFFFFF, whose codeNum + 1 needs 33 bits).
uint32_t UeCodeLength(uint32_t codeNum);
// The se(v) length of a value: codeNum 2v - 1 for v >= 1, -2v otherwise
// (65 for -2^31, whose codeNum needs 33 bits).
uint32_t SeCodeLength(int32_t value);

// Entry v, v = -2047..2047 through the centre: the se(v) length of v (the
// one table of these lengths; readers clamp the index themselves).
inline constexpr const uint8_t *kSeCodeLengthTable = exp_golomb_detail::kSeTable.bits + exp_golomb_detail::kSeRange;
