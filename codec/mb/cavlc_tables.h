// Constant tables of CAVLC residual decoding, generated into cavlc_tables.cpp.
//
// A coeff_token code is found with one leading-zero count and one look-up:
// heads[min(cap, leading zeros)] names a run of entries indexed by the
// `nbits` bits that follow the first 1 (the cap is 16, or 7 for chroma DC,
// whose all-zero code 0000000 is indexed by the bits after it). An entry packs TrailingOnes (bits 0..1),
// TotalCoeff (bits 2..6), TrailingOnes < 3 (bit 7), an initial suffixLength
// of 1 (bit 8) and the code length (bits 9..15); 0 marks a bit string that is
// no code of the table.
//
// total_zeros and run_before codes are short: each table is indexed by its
// next `width` bits, and an entry packs the value (bits 0..3) and the code
// length (bits 4..7), 0 for no code.
#pragma once

#include <cstdint>

struct CavlcLzHead {
  uint16_t base;
  uint8_t nbits;
};

struct CavlcCoeffTokenTable {
  const CavlcLzHead *heads;  // 17 entries
  const uint16_t *entries;
  uint32_t guard;  // ORed into the window: caps the leading-zero count
};

struct CavlcFlatHead {
  uint16_t base;
  uint8_t width;
};

// [0..2] the variable-length classes (nC 0..1, 2..3, 4..7), [3] chroma DC.
extern const CavlcCoeffTokenTable kCoeffTokenTables[4];
constexpr int kCoeffTokenChromaDcTable = 3;

extern const CavlcFlatHead kTotalZeros4x4Heads[15];      // tzVlcIndex 1..15
extern const uint8_t kTotalZeros4x4Entries[];
extern const CavlcFlatHead kTotalZerosChromaDcHeads[3];  // tzVlcIndex 1..3
extern const uint8_t kTotalZerosChromaDcEntries[];
extern const CavlcFlatHead kRunBeforeHeads[7];           // zerosLeft 1..6, 7 for more
extern const uint8_t kRunBeforeEntries[];

// coded_block_pattern of a codeNum: [0] ChromaArrayType 1 or 2 (codeNum
// 0..47), [1] ChromaArrayType 0 (codeNum 0..15); then [0] intra NxN,
// [1] inter.
extern const uint8_t kCodedBlockPatternOfCodeNum[2][2][48];

// Packed coeff_token entry of the code at the top of a 32-bit window.
inline uint32_t CavlcLookupCoeffToken(const CavlcCoeffTokenTable &table, uint32_t window) {
  uint32_t lz = uint32_t(__builtin_clz(window | table.guard));
  const CavlcLzHead &head = table.heads[lz];
  // At the cap the bits that follow are indexed from the cap on; only the
  // all-zero code of a table lives there, with nbits 0.
  uint32_t idx = head.nbits ? (window << (lz + 1)) >> (32 - head.nbits) : 0;
  return table.entries[head.base + idx];
}

// Packed entry (value | length << 4) of the code at the top of a window.
inline uint32_t CavlcLookupFlat(const CavlcFlatHead *heads, const uint8_t *entries, int table,
                                uint32_t window) {
  const CavlcFlatHead &head = heads[table];
  return entries[head.base + (window >> (32 - head.width))];
}
