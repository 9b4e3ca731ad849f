/*
 * Compares the filter's threshold tables entry by entry with the values in a shared text file,
 * then checks the padding that follows the last listed index.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "codec/loopfilter/loop_filter.h"
#include "tests/common/test_data.h"

TEST(DeblockTables, EqualTheRecommendationsTablesAndRepeatTheLastEntry) {
  JVT_REQUIRE_SHARED();
  std::ifstream in(testdata::SharedPath("h264-tables/deblocking_thresholds.txt"));
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int index, alpha, beta, tc1, tc2, tc3;
    ASSERT_TRUE(s >> index >> alpha >> beta >> tc1 >> tc2 >> tc3);
    EXPECT_EQ(kAlphaTable[index], alpha) << index;
    EXPECT_EQ(kBetaTable[index], beta) << index;
    // The file has no column for strength 0, whose tC0 must be zero at every listed index.
    EXPECT_EQ(kTc0Table[index][0], 0) << index;
    EXPECT_EQ(kTc0Table[index][1], tc1) << index;
    EXPECT_EQ(kTc0Table[index][2], tc2) << index;
    EXPECT_EQ(kTc0Table[index][3], tc3) << index;
    rows++;
  }
  // Without this count a file with no data rows would pass, as the loop would compare nothing.
  EXPECT_EQ(rows, 52);
  for (int i = 52; i < 64; i++) {
    EXPECT_EQ(kAlphaTable[i], kAlphaTable[51]);
    EXPECT_EQ(kBetaTable[i], kBetaTable[51]);
    for (int b = 0; b < 4; b++) EXPECT_EQ(kTc0Table[i][b], kTc0Table[51][b]);
  }
}
