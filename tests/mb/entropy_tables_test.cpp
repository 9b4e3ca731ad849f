// The generated CABAC and CAVLC tables against the H.264 table files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mb/cabac_tables.h"
#include "codec/mb/cavlc_tables.h"
#include "tests/common/test_data.h"

namespace {

// Splits a table file into rows of cells separated by white space, passing over empty lines and
// lines that begin with '#'. Cells stay strings, so a code such as "0001" keeps its leading zeros
// and markers such as "na" and "-" reach the tests. A file that cannot be opened yields no rows
// rather than an error, which a row-count assertion then turns into a failure.
std::vector<std::vector<std::string>> DataRows(const std::string &name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(testdata::SharedPath("h264-tables/" + name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> row;
    std::string cell;
    while (ss >> cell) row.push_back(cell);
    // A line of blanks passes the empty() check above but gives no cells; dropping it keeps row[0]
    // valid for the callers.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Left-aligns a code in a 32-bit window, its first character in bit 31, and fills the rest from
// the top bits of tail. WindowOf("01", 0) is 0x40000000.
uint32_t WindowOf(const std::string &code, uint32_t tail) {
  uint32_t w = 0;
  for (size_t i = 0; i < 32; ++i) {
    uint32_t bit = i < code.size() ? uint32_t(code[i] == '1') : (tail >> (31 - (i - code.size()))) & 1;
    w = (w << 1) | bit;
  }
  return w;
}

TEST(EntropyTables, CabacTablesMatchTheFiles) {
  JVT_REQUIRE_SHARED();
  auto mn = DataRows("cabac_init_mn.txt");
  ASSERT_EQ(mn.size(), size_t(kNumCabacContexts));
  for (const auto &row : mn) {
    int ctx = std::stoi(row[0]);
    for (int col = 0; col < 4; ++col) {
      // Cells come in pairs after the context index: column 3 reads m from cell 7 and n from cell
      // 8. An "na" pair must be stored as 0, 0 in the generated table.
      int m = row[1 + 2 * col] == "na" ? 0 : std::stoi(row[1 + 2 * col]);
      int n = row[2 + 2 * col] == "na" ? 0 : std::stoi(row[2 + 2 * col]);
      EXPECT_EQ(kCabacInitMN[ctx][col][0], m) << ctx << " " << col;
      EXPECT_EQ(kCabacInitMN[ctx][col][1], n) << ctx << " " << col;
    }
  }
  auto lps = DataRows("cabac_range_tab_lps.txt");
  ASSERT_EQ(lps.size(), 64u);
  for (const auto &row : lps)
    for (int q = 0; q < 4; ++q) EXPECT_EQ(rangeTabLPS[std::stoi(row[0])][q], std::stoi(row[1 + q]));
  auto trans = DataRows("cabac_trans_idx.txt");
  ASSERT_EQ(trans.size(), 64u);
  for (const auto &row : trans) {
    EXPECT_EQ(transIdxLPS[std::stoi(row[0])], std::stoi(row[1]));
    EXPECT_EQ(transIdxMPS[std::stoi(row[0])], std::stoi(row[2]));
  }
  // The decoder's state-word tables: word p | mps << 8, the LPS of state 0
  // flipping the most probable symbol.
  for (const auto &row : lps) {
    const int p = std::stoi(row[0]);
    for (int mps = 0; mps < 2; ++mps) {
      const int word = p | mps << 8;
      for (int q = 0; q < 4; ++q) EXPECT_EQ(kCabacRangeLPSByState[word][4 + q], std::stoi(row[1 + q])) << word;
      // Bytes 0-1 hold the next word after the most probable symbol and bytes 2-3 the next after
      // an LPS, low byte first; the four LPS ranges follow from byte 4.
      const uint8_t *bytes = kCabacRangeLPSByState[word];
      // trans is indexed by position here, not by its first cell, so the file's rows must stand in
      // state order 0 to 63.
      EXPECT_EQ(bytes[0] | bytes[1] << 8, std::stoi(trans[p][2]) | mps << 8) << word;
      EXPECT_EQ(bytes[2] | bytes[3] << 8, std::stoi(trans[p][1]) | (p == 0 ? 1 - mps : mps) << 8) << word;
    }
  }
  auto inc8 = DataRows("cabac_ctxidxinc_8x8.txt");
  // An 8x8 block has 64 positions, but the last one carries no flags because its significance is
  // inferred.
  ASSERT_EQ(inc8.size(), 63u);
  for (const auto &row : inc8) {
    int i = std::stoi(row[0]);
    EXPECT_EQ(kSigCoeffFlagInc8x8[0][i], std::stoi(row[1]));
    EXPECT_EQ(kSigCoeffFlagInc8x8[1][i], std::stoi(row[2]));
    EXPECT_EQ(kLastCoeffFlagInc8x8[i], std::stoi(row[3]));
  }
  for (const auto &row : DataRows("cabac_ctxblockcat.txt")) {
    if (row[0] != "ABS" && row[0] != "ABSF") continue;
    // Field rows differ from frame rows in the significant and last tables; the other two tables
    // have no field index, so either kind of row is compared with the same entry.
    bool field = row[0] == "ABSF";
    for (int cat = 0; cat < 6; ++cat) {
      int v = std::stoi(row[2 + cat]);
      if (row[1] == "coded_block_flag" && cat < 5) {
        EXPECT_EQ(kCodedBlockFlagCtxBase[cat], v);
      } else if (row[1] == "significant_coeff_flag") {
        EXPECT_EQ(kSigCoeffFlagCtxBase[field][cat], v);
      } else if (row[1] == "last_significant_coeff_flag") {
        EXPECT_EQ(kLastCoeffFlagCtxBase[field][cat], v);
      } else if (row[1] == "coeff_abs_level_minus1") {
        EXPECT_EQ(kCoeffAbsLevelCtxBase[cat], v);
      }
    }
  }
}

// Every window whose leading bits are a code decodes to that code, and every
// other window decodes to "no code".
void CheckCodeTable(const std::map<std::string, uint32_t> &codes,
                    const std::function<uint32_t(uint32_t)> &lookup, uint32_t lengthShift, uint32_t valueMask,
                    int windowBits, const char *what) {
  // Tries each value of the top windowBits bits. windowBits must reach the longest code, or that
  // code would not be covered in full, and may not exceed 21, or the prefix would overlap the
  // 11-bit filler 0x5A5.
  for (uint32_t prefix = 0; prefix < (1u << windowBits); ++prefix) {
    uint32_t window = (prefix << (32 - windowBits)) | 0x5A5u;
    uint32_t entry = lookup(window);
    const std::pair<const std::string, uint32_t> *match = nullptr;
    for (const auto &c : codes)
      if (WindowOf(c.first, 0) >> (32 - c.first.size()) == window >> (32 - c.first.size())) match = &c;
    if (!match) {
      // A length field of 0 is how an entry says that no code matches.
      ASSERT_EQ(entry >> lengthShift, 0u) << what << " window " << std::hex << window;
      continue;
    }
    ASSERT_EQ(entry >> lengthShift, match->first.size()) << what << " code " << match->first;
    ASSERT_EQ(entry & valueMask, match->second) << what << " code " << match->first;
  }
}

TEST(EntropyTables, CoeffTokenTablesDecodeEveryCodeOfTheFile) {
  JVT_REQUIRE_SHARED();
  auto rows = DataRows("cavlc_coeff_token.txt");
  ASSERT_EQ(rows.size(), 62u);
  // Cell 5, the nC >= 8 column, is left out because it has no table here; it is checked against a
  // computed code at the end of this test.
  const int columns[4] = {2, 3, 4, 6};
  for (int t = 0; t < 4; ++t) {
    std::map<std::string, uint32_t> codes;
    // The expected value packs TrailingOnes into bits 0-1 and TotalCoeff above them: 2 and 5 give
    // 22. The largest, 3 and 16, gives 67 and fits the mask 0x7F, leaving bits 7 and 8 for the
    // flags and the length from bit 9.
    for (const auto &row : rows)
      if (row[columns[t]] != "-") codes[row[columns[t]]] = uint32_t(std::stoi(row[0]) | std::stoi(row[1]) << 2);
    CheckCodeTable(
        codes, [t](uint32_t w) { return CavlcLookupCoeffToken(kCoeffTokenTables[t], w); }, 9, 0x7F, 16,
        "coeff_token");
  }
  // The flags beside TotalCoeff and TrailingOnes follow from them.
  for (int t = 0; t < 4; ++t)
    for (const auto &row : rows) {
      if (row[columns[t]] == "-") continue;
      uint32_t e = CavlcLookupCoeffToken(kCoeffTokenTables[t], WindowOf(row[columns[t]], 0));
      int t1 = std::stoi(row[0]), tc = std::stoi(row[1]);
      // Fewer than three trailing ones changes how the first remaining level is read; with more
      // than 10 coefficients as well, the level suffix length starts at 1 instead of 0.
      EXPECT_EQ((e >> 7) & 1, uint32_t(t1 < 3));
      EXPECT_EQ((e >> 8) & 1, uint32_t(tc > 10 && t1 < 3));
    }
  // The nC >= 8 column is the fixed-length code the decoder computes.
  for (const auto &row : rows) {
    int t1 = std::stoi(row[0]), tc = std::stoi(row[1]);
    std::string want = "000011";
    if (tc) {
      want.clear();
      // Six bits of 4 * (tc - 1) + t1: tc 3 with t1 1 gives 9, "001001". The code for no
      // coefficients, 000011, would be tc 1 with t1 3, a pair that cannot occur.
      for (int b = 5; b >= 0; --b) want += char('0' + (((4 * (tc - 1) + t1) >> b) & 1));
    }
    if (row[5] != "-") {
      EXPECT_EQ(row[5], want);
    }
  }
}

TEST(EntropyTables, TotalZerosAndRunBeforeTablesDecodeEveryCodeOfTheFile) {
  JVT_REQUIRE_SHARED();
  auto tz = DataRows("cavlc_total_zeros_4x4.txt");
  for (int idx = 1; idx <= 15; ++idx) {
    std::map<std::string, uint32_t> codes;
    for (const auto &row : tz)
      if (row[idx] != "-") codes[row[idx]] = uint32_t(std::stoi(row[0]));
    // The low four bits hold total_zeros, at most 15, and the code length lies above them. File
    // column idx corresponds to table idx - 1.
    CheckCodeTable(
        codes, [idx](uint32_t w) { return CavlcLookupFlat(kTotalZeros4x4Heads, kTotalZeros4x4Entries, idx - 1, w); },
        4, 0xF, 10, "total_zeros");
  }
  auto dc = DataRows("cavlc_total_zeros_chroma_dc.txt");
  for (int idx = 1; idx <= 3; ++idx) {
    std::map<std::string, uint32_t> codes;
    // The leading label moves each cell along by one: the value is in cell 1 and the codes start
    // at cell 2.
    for (const auto &row : dc)
      if (row[0] == "A" && row[1 + idx] != "-") codes[row[1 + idx]] = uint32_t(std::stoi(row[1]));
    CheckCodeTable(
        codes,
        [idx](uint32_t w) { return CavlcLookupFlat(kTotalZerosChromaDcHeads, kTotalZerosChromaDcEntries, idx - 1, w); },
        4, 0xF, 4, "total_zeros chroma DC");
  }
  auto rb = DataRows("cavlc_run_before.txt");
  // The seventh column serves every zeros_left above 6.
  for (int zl = 1; zl <= 7; ++zl) {
    std::map<std::string, uint32_t> codes;
    for (const auto &row : rb)
      if (row[zl] != "-") codes[row[zl]] = uint32_t(std::stoi(row[0]));
    CheckCodeTable(
        codes, [zl](uint32_t w) { return CavlcLookupFlat(kRunBeforeHeads, kRunBeforeEntries, zl - 1, w); }, 4, 0xF,
        12, "run_before");
  }
}

TEST(EntropyTables, CodedBlockPatternMappingMatchesTheFile) {
  JVT_REQUIRE_SHARED();
  int seen = 0;
  for (const auto &row : DataRows("cbp_codenum_mapping.txt")) {
    int column = row[0] == "A" ? 0 : 1;
    int codeNum = std::stoi(row[1]);
    EXPECT_EQ(kCodedBlockPatternOfCodeNum[column][0][codeNum], std::stoi(row[2]));
    EXPECT_EQ(kCodedBlockPatternOfCodeNum[column][1][codeNum], std::stoi(row[3]));
    ++seen;
  }
  // Catches lost or surplus rows: 48 patterns with chroma and 16 without.
  EXPECT_EQ(seen, 48 + 16);
}

}  // namespace
