#include "codec/syntax/level_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_data.h"

namespace {

// The decoder's level rows against the shared text of Table A-1.
TEST(LevelLimits, MatchTheSharedTable) {
  JVT_REQUIRE_SHARED();
  std::vector<unsigned char> raw;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("h264-tables/level_limits.txt"), &raw));
  std::istringstream in(std::string(raw.begin(), raw.end()));
  std::string line;
  int row = 0;
  while (std::getline(in, line) && row < kNumLevelLimits_is16) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string level, idc;
    long mbps, fs, dpb, br, cpb;
    ASSERT_TRUE(fields >> level >> idc >> mbps >> fs >> dpb >> br >> cpb) << line;
    const LevelLimits &ours = kLevelLimits[row];
    SCOPED_TRACE(line);
    EXPECT_EQ(ours.levelTimes10, level == "1b" ? 9 : int(std::lround(std::stod(level) * 10)));
    EXPECT_EQ(ours.level_idc, level == "1b" ? 11 : std::stoi(idc));
    EXPECT_EQ(ours.MaxMBPS, mbps);
    EXPECT_EQ(ours.MaxFS, fs);
    EXPECT_EQ(ours.MaxDpbMbs, dpb);
    EXPECT_EQ(ours.MaxBR, br);
    EXPECT_EQ(ours.MaxCPB, cpb);
    ++row;
  }
  EXPECT_EQ(row, kNumLevelLimits_is16);
  // The picture-size ceiling is level 5.1's.
  EXPECT_EQ(kMaxFrameSizeInMbs_is36864, kLevelLimits[kNumLevelLimits_is16 - 1].MaxFS);
  EXPECT_EQ(kMaxFrameDimInMbs_is543, int(std::sqrt(8.0 * kMaxFrameSizeInMbs_is36864)));
}

// Level 1b has two spellings: 11 with constraint_set3_flag in the Baseline,
// Main and Extended profiles, 9 in the High profile, where 11 with the flag
// is level 1.1 (the flag claims an intra-only stream there).
TEST(LevelLimits, Lookup) {
  struct Case {
    int profile, level, cs3;
    int maxBR;  // 0: no row
  };
  const Case cases[] = {
      {77, 11, 0, 192}, {66, 11, 1, 128}, {77, 11, 1, 128}, {88, 11, 1, 128}, {100, 11, 1, 192},
      {100, 9, 0, 128}, {77, 9, 0, 128},  {77, 30, 1, 10000}, {100, 11, 0, 192}, {77, 52, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " " << c.level << " " << c.cs3);
    const LevelLimits *row = FindLevelLimits(c.profile, c.level, c.cs3);
    if (c.maxBR == 0) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->MaxBR, c.maxBR);
    }
  }
}

}  // namespace
