#include "codec/syntax/level_limits.h"

// Rows in increasing order, 1b between 1 and 1.1; checked against the shared
// Table A-1 text by the level-limits test.
const LevelLimits kLevelLimits[kNumLevelLimits_is16] = {
    {10, 10, 1485, 99, 396, 64, 175},
    {11, 9, 1485, 99, 396, 128, 350},
    {11, 11, 3000, 396, 900, 192, 500},
    {12, 12, 6000, 396, 2376, 384, 1000},
    {13, 13, 11880, 396, 2376, 768, 2000},
    {20, 20, 11880, 396, 2376, 2000, 2000},
    {21, 21, 19800, 792, 4752, 4000, 4000},
    {22, 22, 20250, 1620, 8100, 4000, 4000},
    {30, 30, 40500, 1620, 8100, 10000, 10000},
    {31, 31, 108000, 3600, 18000, 14000, 14000},
    {32, 32, 216000, 5120, 20480, 20000, 20000},
    {40, 40, 245760, 8192, 32768, 20000, 25000},
    {41, 41, 245760, 8192, 32768, 50000, 62500},
    {42, 42, 522240, 8704, 34816, 50000, 62500},
    {50, 50, 589824, 22080, 110400, 135000, 135000},
    {51, 51, 983040, 36864, 184320, 240000, 240000},
};

const LevelLimits *FindLevelLimits(int32_t profile_idc, int32_t level_idc, int32_t constraint_set3_flag) {
  const bool flagSays1b = profile_idc == 66 || profile_idc == 77 || profile_idc == 88;
  if (level_idc == 9 || (level_idc == 11 && constraint_set3_flag && flagSays1b)) return &kLevelLimits[1];
  // The last row of a level_idc wins, so 11 alone is level 1.1.
  const LevelLimits *found = nullptr;
  for (const LevelLimits &row : kLevelLimits)
    if (row.level_idc == level_idc) found = &row;
  return found;
}
