// Neighbour and availability tables, the predicted intra modes and the ue(v)
// code length.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "tests/common/test_data.h"

namespace {

constexpr int kX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

int BlockAt(int x, int y) {
  for (int k = 0; k < 16; ++k)
    if (kX[k] == x && kY[k] == y) return k;
  return -1;
}

// The neighbouring 4x4 blocks of a frame macroblock (clause 6.4.11.4): the
// block containing the sample left of, above and above-left of the block's
// upper-left sample, wrapped into the neighbouring macroblock.
uint8_t Neighbour(int k, int dx, int dy) {
  const int x = 4 * kX[k] + dx, y = 4 * kY[k] + dy;
  const bool inside = x >= 0 && y >= 0;
  const int bx = ((x + 16) % 16) / 4, by = ((y + 16) % 16) / 4;
  return static_cast<uint8_t>((BlockAt(bx, by) << 1) | (inside ? 1 : 0));
}

TEST(IntraModes, FrameNeighbourTableFollowsTheGeometry) {
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(Neighbour4x4Table[0][0][k], Neighbour(k, -1, 0)) << k;
    EXPECT_EQ(Neighbour4x4Table[0][1][k], Neighbour(k, 0, -1)) << k;
    EXPECT_EQ(Neighbour4x4Table[0][2][k], Neighbour(k, -1, -1)) << k;
    for (int v = 1; v < 4; ++v) EXPECT_EQ(Neighbour4x4Table[v][1][k], Neighbour4x4Table[0][1][k]);
  }
}

// The left-column entries of the MBAFF variants (Table 6-4): rows of the
// left pair's macroblocks that blocks 0, 2, 8 and 10 read.
TEST(IntraModes, MbaffLeftColumns) {
  const struct {
    int variant;
    uint8_t entries[4];  // blocks 0, 2, 8, 10
  } cases[] = {
      {1, {0x0A, 0x1A, 0x0A, 0x1A}},  // field MB, frame pair: rows 0, 2 of top, then of bottom
      {2, {0x0A, 0x0A, 0x0E, 0x0E}},  // top frame MB, field pair: rows 0, 0, 1, 1
      {3, {0x1A, 0x1A, 0x1E, 0x1E}},  // bottom frame MB: rows 2, 2, 3, 3
  };
  const int blocks[4] = {0, 2, 8, 10};
  for (const auto &c : cases)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Neighbour4x4Table[c.variant][0][blocks[i]], c.entries[i]);
}

TEST(IntraModes, AvailabilityTables) {
  // {left, top, top-right, top-left} for a few blocks and codes (A8 B4 C2 D1).
  const struct {
    int block, code;
    uint8_t want[4];
  } cases[] = {
      {0, 0, {0, 0, 0, 0}},  {0, 15, {1, 1, 1, 1}}, {0, 8, {1, 0, 0, 0}}, {0, 1, {0, 0, 0, 1}},
      {5, 2, {1, 0, 1, 0}},  {5, 4, {1, 1, 0, 1}},  {3, 0, {1, 1, 0, 1}}, {10, 0, {0, 1, 1, 0}},
      {8, 8, {1, 1, 1, 1}},  {4, 4, {1, 1, 1, 1}},  {13, 15, {1, 1, 0, 1}},
  };
  for (const auto &c : cases) {
    const uint8_t *e = IntraAvail4x4Table_SSE2[16 * c.block + c.code];
    EXPECT_EQ(std::memcmp(e, c.want, 4), 0) << c.block << " " << c.code;
    const uint8_t *r = IntraAvail4x4Table[16 * c.block + c.code];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.want[3 - i]);
  }
  const uint8_t b1[4] = {1, 1, 0, 1};  // block 1 with B only: top-right from C
  EXPECT_EQ(std::memcmp(IntraAvail8x8Table[16 * 1 + 4], b1, 4), 0);
  const uint8_t b3[4] = {1, 1, 0, 1};
  EXPECT_EQ(std::memcmp(IntraAvail8x8Table[16 * 3 + 0], b3, 4), 0);
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(IntraAvail8x8TableReversed[i][b], IntraAvail8x8Table[i][3 - b]);
}

TEST(IntraModes, PredictedModes) {
  uint8_t cur[16], left[16], up[16];
  std::memset(cur, 0x22, 16);
  std::memset(left, 0, 16);
  std::memset(up, 1, 16);
  const uint8_t *arrays[4] = {cur, left, up, nullptr};
  // Both neighbours present: the smaller mode.
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(0, 0, arrays, nullptr), 0u);
  // An absent neighbour gives DC.
  const uint8_t *noLeft[4] = {cur, nullptr, up, nullptr};
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(0, 0, noLeft, nullptr), 2u);
  // An inter neighbour (0x22): DC with constrained intra, otherwise it adds 2.
  std::memset(left, 0x22, 16);
  std::memset(up, 0, 16);
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(0, 1, arrays, nullptr), 2u);
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(0, 0, arrays, nullptr), 0u);
  // 0x12 counts as 2 and stays available under constrained intra.
  std::memset(left, 0x12, 16);
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(0, 1, arrays, nullptr), 0u);
  // Block 5's left is block 4 of the current macroblock.
  cur[4] = 3;
  std::memset(up, 8, 16);
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(5, 0, arrays, nullptr), 3u);
  // 8x8 block 3 from blocks 1 and 2 of the same macroblock.
  uint8_t cur8[16];
  std::memset(cur8, 7, 16);
  std::memset(cur8 + 4, 5, 4);
  std::memset(cur8 + 8, 6, 4);
  const uint8_t *arrays8[3] = {cur8, nullptr, nullptr};
  EXPECT_EQ(GetPredIntraNxNPredMode(3, 0, arrays8), 5u);
  EXPECT_EQ(GetPredIntraNxNPredMode(0, 0, arrays8), 2u);
  // Decoding from the syntax.
  const uint8_t rec[2] = {0, 7};
  EXPECT_EQ(DecodeIntraNxNPredMode(rec, 8, 0, 1), 7u);
  EXPECT_EQ(DecodeIntraNxNPredMode(rec, 2, 0, 1), 8u);
  const uint8_t flagged[2] = {1, 7};
  EXPECT_EQ(DecodeIntraNxNPredMode(flagged, 4, 0, 1), 4u);
}

TEST(IntraModes, MbaffPredictedModeReadsTheLeftPairsBottom) {
  MbInfo leftTop{};
  MacroBlockCtx ctx{};
  ctx.MbaffFrameFlag = 1;
  ctx.mbFieldMode = 2;  // field MB, left pair frame coded: variant 2
  ctx.mbA = &leftTop;
  leftTop.cabacSEInfo.mb_field_decoding_flag = 0;
  uint8_t cur[16], top[16], bottom[16], up[16];
  std::memset(cur, 0x22, 16);
  std::memset(top, 8, 16);
  std::memset(bottom, 8, 16);
  std::memset(up, 8, 16);
  top[13] = 1;    // block 2 reads block 13 of the top macroblock
  bottom[5] = 3;  // block 8 reads block 5 of the bottom macroblock
  cur[2] = 8;     // and block 2 of its own macroblock above it
  const uint8_t *arrays[4] = {cur, top, up, bottom};
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(2, 0, arrays, &ctx), 1u);
  EXPECT_EQ(GetPredIntraNxNPredMode_Mbaff(8, 0, arrays, &ctx), 3u);
}

TEST(IntraModes, ModeNumbersMatchSharedTables) {
  JVT_REQUIRE_SHARED();
  const std::map<std::string, int> ours = {
      {"Vertical", kIntraPredVertical},
      {"Horizontal", kIntraPredHorizontal},
      {"DC", kIntraPredDC},
      {"Diagonal_Down_Left", kIntraPredDiagonalDownLeft},
      {"Diagonal_Down_Right", kIntraPredDiagonalDownRight},
      {"Vertical_Right", kIntraPredVerticalRight},
      {"Horizontal_Down", kIntraPredHorizontalDown},
      {"Vertical_Left", kIntraPredVerticalLeft},
      {"Horizontal_Up", kIntraPredHorizontalUp},
  };
  const std::map<std::string, int> chroma = {{"DC", kIntraPredDC_Chroma_is0},
                                             {"Horizontal", kIntraPredHorizontal_Chroma_is1},
                                             {"Vertical", kIntraPredVertical_Chroma_is2},
                                             {"Plane", kIntraPredPlane_Chroma_is3}};
  std::ifstream in(testdata::SharedPath("h264-tables/intra_pred_modes.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string table, variable, name;
    int value;
    f >> table >> variable >> value >> name;
    const std::string mode = name.substr(name.find('_', name.find('_') + 1) + 1);
    if (table == "T8-2" || table == "T8-3") {
      EXPECT_EQ(ours.at(mode), value) << name;
    } else if (table == "T8-4") {
      EXPECT_EQ(mode == "Plane" ? kIntraPredPlane_Intra16_is3 : ours.at(mode), value) << name;
    } else if (table == "T8-5") {
      EXPECT_EQ(chroma.at(mode), value) << name;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 26);
}

}  // namespace
