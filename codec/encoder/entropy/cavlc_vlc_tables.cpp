// The writer's CAVLC code tables, built once from the parser's tables: every
// entry of a parser table names the code of its bit string, so walking the
// entries gives each (value, code, length). Both sides therefore read one
// source, which the table tests check against the standard's tables.

#include "codec/encoder/entropy/cavlc_vlc_tables.h"

#include "codec/mb/cavlc_tables.h"

namespace {

// Code length and value of a coeff_token entry found under `lz` leading zeros
// and index `idx` of a parser table whose leading-zero count stops at `cap`.
void InvertCoeffTokenTable(const CavlcCoeffTokenTable &table, uint32_t cap, CavlcVlc (*out)[17]) {
  for (uint32_t lz = 0; lz <= cap; ++lz) {
    const CavlcLzHead &head = table.heads[lz];
    for (uint32_t idx = 0; idx < (1u << head.nbits); ++idx) {
      const uint32_t e = table.entries[head.base + idx];
      if (e == 0) continue;
      const uint32_t length = e >> 9;
      // The window that reaches this entry: lz zeros, a 1 (below the cap),
      // then the index bits.
      uint32_t window = lz < cap ? 1u << (31 - lz) : 0;
      if (head.nbits) window |= idx << (31 - lz - head.nbits);
      CavlcVlc &vlc = out[e & 3][(e >> 2) & 31];
      vlc.length = uint8_t(length);
      vlc.code = uint16_t(window >> (32 - length));
    }
  }
}

void InvertFlatTable(const CavlcFlatHead &head, const uint8_t *entries, CavlcVlc *out) {
  for (uint32_t idx = 0; idx < (1u << head.width); ++idx) {
    const uint32_t e = entries[head.base + idx];
    if (e == 0) continue;
    const uint32_t length = e >> 4;
    out[e & 15].length = uint8_t(length);
    out[e & 15].code = uint16_t(idx >> (head.width - length));
  }
}

CavlcVlcTables BuildTables() {
  CavlcVlcTables t{};
  for (uint32_t c = 0; c < 3; ++c) InvertCoeffTokenTable(kCoeffTokenTables[c], 16, t.coeffToken[c]);
  // nC >= 8: six bits, ((TotalCoeff - 1) << 2) | TrailingOnes; 000011 for none.
  t.coeffToken[3][0][0] = {3, 6};
  for (uint32_t tc = 1; tc <= 16; ++tc)
    for (uint32_t t1 = 0; t1 <= 3 && t1 <= tc; ++t1) t.coeffToken[3][t1][tc] = {uint16_t(((tc - 1) << 2) | t1), 6};
  InvertCoeffTokenTable(kCoeffTokenTables[kCoeffTokenChromaDcTable], 7, t.coeffToken[4]);
  for (uint32_t i = 0; i < 15; ++i) InvertFlatTable(kTotalZeros4x4Heads[i], kTotalZeros4x4Entries, t.totalZeros[i]);
  for (uint32_t i = 0; i < 3; ++i)
    InvertFlatTable(kTotalZerosChromaDcHeads[i], kTotalZerosChromaDcEntries, t.totalZerosChromaDc[i]);
  for (uint32_t i = 0; i < 7; ++i) InvertFlatTable(kRunBeforeHeads[i], kRunBeforeEntries, t.runBefore[i]);
  return t;
}

}  // namespace

// The parser's tables are constant-initialised, so they are in place before
// this dynamic initialisation runs.
const CavlcVlcTables kCavlcVlcTables = BuildTables();
