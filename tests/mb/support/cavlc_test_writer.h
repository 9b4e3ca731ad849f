// A test-side CAVLC residual block writer (the encoding side of H.264 clause
// 9.2), and the inverse code tables it needs, recovered from the decoder's
// look-up tables (which entropy_tables_test checks against the table files).
#pragma once

#include <cstdint>
#include <string>

#include "tests/mb/support/entropy_test_coder.h"

namespace entropytest {

// The bit string of a coeff_token (tableClass 0..3, or 4 for chroma DC).
std::string CoeffTokenCode(int tableClass, int totalCoeff, int trailingOnes);
std::string TotalZerosCode(bool chromaDc, int totalCoeff, int totalZeros);
std::string RunBeforeCode(int zerosLeft, int runBefore);

struct CavlcBlockInfo {
  int totalCoeff = 0;
  int trailingOnes = 0;
  int maxLevelPrefix = -1;  // the largest level_prefix written, -1 without levels
};

// Writes one residual_block_cavlc of `levels[0 .. maxNumCoeff - 1]` (scan
// order) with the coeff_token table of tableClass (4 = chroma DC). Levels
// must be codable (|level| below about 2^20).
CavlcBlockInfo WriteCavlcBlock(BitSink *sink, int tableClass, const int *levels, int maxNumCoeff);

}  // namespace entropytest
