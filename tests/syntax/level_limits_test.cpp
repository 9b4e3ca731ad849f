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

TEST(LevelLimits, Lookup) {
  EXPECT_EQ(FindLevelLimits(11, 0)->MaxBR, 192);
  EXPECT_EQ(FindLevelLimits(11, 1)->MaxBR, 128);
  EXPECT_EQ(FindLevelLimits(30, 1)->MaxBR, 10000);
  EXPECT_EQ(FindLevelLimits(52, 0), nullptr);
  EXPECT_EQ(FindLevelLimits(9, 0), nullptr);
}

}  // namespace
