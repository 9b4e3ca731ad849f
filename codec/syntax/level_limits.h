// Level limits of the levels the decoder knows, 1 to 5.1 (H.264 Table A-1).
#pragma once

#include <cstdint>

struct LevelLimits {
  int32_t level_idc;  // 11 twice: level 1b (row 1) and level 1.1 (row 2)
  int32_t levelTimes10;  // level number x 10 (1b as 9)
  int32_t MaxMBPS;    // macroblocks per second
  int32_t MaxFS;      // macroblocks
  int32_t MaxDpbMbs;  // macroblocks; MaxDPB in 1024 bytes = MaxDpbMbs * 384 / 1024
  int32_t MaxBR;      // 1000 bits/s (VCL) or 1200 bits/s (NAL) units
  int32_t MaxCPB;     // same factor units of bits
};

constexpr int kNumLevelLimits_is16 = 16;
extern const LevelLimits kLevelLimits[kNumLevelLimits_is16];

// The row of a stream's level, or null. Level 1b is level_idc 11 with
// constraint_set3_flag in the Baseline, Main and Extended profiles (66, 77,
// 88) and level_idc 9 in the others, where the flag means something else;
// 9 is taken as 1b in every profile.
const LevelLimits *FindLevelLimits(int32_t profile_idc, int32_t level_idc, int32_t constraint_set3_flag);

// The largest picture the decoder accepts, in macroblocks (MaxFS of level
// 5.1), and its largest width or height in macroblocks (sqrt(8 * MaxFS)).
constexpr int32_t kMaxFrameSizeInMbs_is36864 = 36864;
constexpr int32_t kMaxFrameDimInMbs_is543 = 543;
