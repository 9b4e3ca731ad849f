// Code lengths of the Exp-Golomb codes ue(v) and se(v): 2 * floor(log2(k + 1))
// + 1 bits for codeNum k.
#pragma once

#include <cstdint>

// Entry k = the ue(v) length of codeNum k, for k = 0..254.
extern const uint32_t kUeCodeLengthTable[255];

// The table entry; codeNum < 255.
inline uint32_t UeCodeLengthFromTable(uint32_t codeNum) { return kUeCodeLengthTable[codeNum]; }
// The ue(v) length of any codeNum, from the 255-entry table (65 for
// 0xFFFFFFFF, whose codeNum + 1 needs 33 bits).
uint32_t UeCodeLength(uint32_t codeNum);
// The se(v) length of a value: codeNum 2v - 1 for v >= 1, -2v otherwise.
uint32_t SeCodeLength(int32_t value);
