/*
 * Averages flatness and zero-motion SAD over six macroblock addresses and turns the two averages
 * into one adjustment, in the form SkipCostAdjustForQp scales by QP.
 */
#include "codec/encoder/decision/faster_tables.h"

#include "codec/ratecontrol/texture_analysis.h"

// Entries double every six steps from QP 30: 8, then 16 at 36 and 32 at 42.
const uint32_t kIntegerLambdaByQp[52] = {
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
    5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

uint32_t StaticAreaSkipAdjust(uint32_t n, uint32_t W, const FlatnessInfo *flatness, const MbDecisionInfo *decisions) {
  if (W == 0) return 0;
  if (flatness && (!flatness->values || n >= flatness->numMbs)) flatness = nullptr;
  // Signed 64-bit, so addresses before the picture start go negative instead of wrapping.
  const int64_t a = n, w = W, row = a / w;
  const int64_t sameRow[2] = {a - 2, a - 1};
  const int64_t rowAbove[3] = {a - w - 1, a - w, a - w + 1};
  // The last slot stays n. With n = 5 and W = 4 the slots become 5, 4, 5, 1, 2, 5.
  int64_t addr[6] = {a, a, a, a, a, a};
  for (int i = 0; i < 2; ++i)
    if (sameRow[i] > 0 && sameRow[i] / w == row) addr[i] = sameRow[i];
  for (int i = 0; i < 3; ++i)
    if (rowAbove[i] > 0 && rowAbove[i] / w == row - 1) addr[2 + i] = rowAbove[i];
  int64_t flat = 0;
  uint64_t still = 0;
  for (int64_t k : addr) {
    flat += flatness ? FlatnessInfo_GetMbAverage(flatness, uint32_t(k)) : 0;
    still += decisions ? decisions[k].zeroMotionSadL0 : 0;
  }
  const int64_t avgFlat = flat / 6;
  const uint64_t avgStill = still / 6;
  // The 512 test also bounds the table index. Averages of 200 stillness and 20 flatness give 23 +
  // 20 = 43.
  return (avgStill < 512 ? static_cast<uint32_t>(kStaticAreaWeight[avgStill]) : 0u) +
         (avgFlat >= 1 && avgFlat <= 35 ? static_cast<uint32_t>(avgFlat) : 0u);
}
