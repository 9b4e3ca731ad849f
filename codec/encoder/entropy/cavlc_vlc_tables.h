// Code tables of the CAVLC writer: (code, length) per value, codes
// right-aligned. A length of 0 marks a combination that has no code.
//
// Entropy stage: the CAVLC, CABAC and macroblock-layer writers, at the
// bottom of the encoder; they include nothing of the stages above.
#pragma once

#include <cstdint>

struct CavlcVlc {
  uint16_t code;
  uint8_t length;
};

struct CavlcVlcTables {
  // [class 0..4][TrailingOnes 0..3][TotalCoeff 0..16]; class 3 is the 6-bit
  // fixed-length code of nC >= 8, class 4 chroma DC (TotalCoeff 0..4).
  CavlcVlc coeffToken[5][4][17];
  CavlcVlc totalZeros[15][16];         // [TotalCoeff - 1][total_zeros]
  CavlcVlc totalZerosChromaDc[3][4];   // [TotalCoeff - 1][total_zeros]
  CavlcVlc runBefore[7][15];           // [min(zerosLeft, 7) - 1][run_before]
};

extern const CavlcVlcTables kCavlcVlcTables;
