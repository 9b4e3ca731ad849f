// The quantisation tables, scans and default weights against the H.264
// tables of the shared data folder, and the packed QP and set-up values.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"
#include "tests/common/test_data.h"

namespace {

// Data lines of a table file whose first column is tag, split into integers
// (the tag itself dropped).
std::vector<std::vector<int>> Rows(const std::string &file, const std::string &tag) {
  // A file that cannot be opened yields no rows, which the callers catch by asserting the row
  // count before their loops.
  std::vector<std::vector<int>> rows;
  std::ifstream in(testdata::SharedPath("h264-tables/" + file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string t;
    s >> t;
    if (t != tag) continue;
    std::vector<int> v;
    std::string w;
    while (s >> w) {
      // Words that do not start with a number are dropped, and the values after them move up a
      // column.
      try {
        v.push_back(std::stoi(w));
      } catch (...) {
      }
    }
    rows.push_back(v);
  }
  return rows;
}

TEST(QuantTables, NormAdjustMatchesSharedTables) {
  JVT_REQUIRE_SHARED();
  const auto n4 = Rows("norm_adjust.txt", "N4");  // m i v0..v3
  // Six QP remainders times four matrix rows.
  ASSERT_EQ(n4.size(), 24u);
  for (const auto &r : n4)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(LevelScale4x4[r[0]][4 * r[1] + j], r[2 + j]);
      // This table stores only two rows per remainder because row 2 repeats row 0 and row 3
      // repeats row 1. For i = 3 the values are at 4 to 7 here, but at 12 to 15 in LevelScale4x4.
      EXPECT_EQ(DequantScale4x4[r[0]][4 * (r[1] & 1) + j], r[2 + j]);
    }
  const auto n8 = Rows("norm_adjust.txt", "N8");
  ASSERT_EQ(n8.size(), 48u);
  for (const auto &r : n8)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(DequantScale8x8[r[0]][8 * r[1] + j], r[2 + j]);
}

TEST(QuantTables, ScansMatchSharedTables) {
  JVT_REQUIRE_SHARED();
  const auto s4 = Rows("scan_tables.txt", "S4");  // idx zi zj zr fi fj fr
  ASSERT_EQ(s4.size(), 16u);
  for (const auto &r : s4) {
    // Index 1 of the zigzag scan is row 0, column 1: raster 1, but position 4 in column order. So
    // kColumnToZigZag4x4[4] has to be 1.
    EXPECT_EQ(kZigZagScan4x4[r[0]], r[3]);
    EXPECT_EQ(kFieldScan4x4[r[0]], r[6]);
    // The column-order forms: position 4u + v of raster 4v + u.
    EXPECT_EQ(kColumnToZigZag4x4[4 * r[2] + r[1]], r[0]);
    EXPECT_EQ(kColumnToField4x4[4 * r[5] + r[4]], r[0]);
  }
  const auto s8 = Rows("scan_tables.txt", "S8");
  ASSERT_EQ(s8.size(), 64u);
  for (const auto &r : s8) {
    EXPECT_EQ(kZigZagScan8x8[r[0]], r[3]);
    EXPECT_EQ(kFieldScan8x8[r[0]], r[6]);
    // These tables run the other way, from raster position to scan index, so each row of the file
    // checks both directions.
    EXPECT_EQ(ZigZagIndex8x8[r[3]], r[0]);
    EXPECT_EQ(FieldIndex8x8[r[6]], r[0]);
  }
}

TEST(QuantTables, DefaultWeightsMatchSharedTables) {
  JVT_REQUIRE_SHARED();
  std::ifstream in(testdata::SharedPath("h264-tables/scaling_lists_default.txt"));
  std::string line;
  std::map<std::string, std::vector<int>> lists;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag, name;
    s >> tag >> name;
    if (tag != "L") continue;
    int v;
    while (s >> v) lists[name].push_back(v);
  }
  // Looking up a missing name creates an empty list, so the size check fails before the loop can
  // index it.
  ASSERT_EQ(lists["Default_8x8_Intra"].size(), 64u);
  ASSERT_EQ(lists["Default_8x8_Inter"].size(), 64u);
  for (int k = 0; k < 64; ++k) {
    // The file lists weights in scan order and the tables hold them in raster order, so the
    // comparison goes through the zigzag scan and depends on that table being right.
    EXPECT_EQ(kDefault8x8IntraRaster[kZigZagScan8x8[k]], lists["Default_8x8_Intra"][k]);
    EXPECT_EQ(kDefault8x8InterRaster[kZigZagScan8x8[k]], lists["Default_8x8_Inter"][k]);
  }
}

TEST(QuantTables, PackedQpValues) {
  // The low four bits hold QP / 6 and the high bits hold twice QP % 6. QP 51 is 8 and 3, which
  // packs as 0x68; QP 23 is 3 and 5, which packs as 0xA3.
  const struct {
    int qp;
    int packed;
  } cases[] = {{0, 0x00}, {5, 0xA0}, {6, 0x01}, {23, 0xA3}, {24, 0x04}, {35, 0xA5}, {36, 0x06}, {51, 0x68}};
  for (const auto &c : cases) EXPECT_EQ(MakePackedQp(c.qp), c.packed) << c.qp;
}

TEST(QuantTables, SetUpRounding) {
  QuantParams rec;
  const PackedQp qp0 = MakePackedQp(0);
  // These modes round by a third and the modes of the next loop by a sixth: 2^15 / 3 is 10922 and
  // 2^15 / 6 is 5461, both rounded down.
  for (int st : {2, 4, 7, 9}) {
    SetQuantParams_Intra4x4(qp0, static_cast<uint8_t>(st), rec);
    EXPECT_EQ(rec.rounding[0], 10922) << st;
  }
  for (int st : {0, 1, 3, 5, 6, 8}) {
    SetQuantParams_Intra4x4(qp0, static_cast<uint8_t>(st), rec);
    EXPECT_EQ(rec.rounding[0], 5461) << st;
  }
  QuantParams ac, dc;
  SetQuantParams_Chroma(qp0, 0, ac, dc);
  EXPECT_EQ(ac.rounding[3], 5461);
  // The DC shift of 16 doubles the scale, so a sixth is now 2^16 / 6 = 10922.
  EXPECT_EQ(dc.rounding[3], 10922);
  EXPECT_EQ(dc.qbits[0], 16);
  EXPECT_EQ(ac.mfCbCr[0], 13107);
  EXPECT_EQ(ac.mfCbCr[1], 13107);
  EXPECT_EQ(ac.mfCbCr[15], 5243);
  // QP 51 adds 51 / 6 = 8 to the base shift of 15, giving 23, and DC takes one more. The remainder
  // 3 selects the multiplier row, and every DC entry uses its first value.
  SetQuantParams_Intra16x16Dc(MakePackedQp(51), ac, dc);
  EXPECT_EQ(ac.qbits[0], 23);
  EXPECT_EQ(dc.qbits[0], 24);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dc.mf[i], QuantMf4x4[3][0]);
  SetQuantParams_Inter(qp0, rec);
  EXPECT_EQ(rec.rounding[0], 5461);
}

}  // namespace
