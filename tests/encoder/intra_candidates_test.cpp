// The flatness test of the fast intra decisions: a macroblock is flat when
// all four of its 8x8 block activities are below 4.
#include "codec/encoder/intra_candidates.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/frame.h"

namespace {

TEST(IsFlatMb, AllFourBlockActivitiesBelow4) {
  struct Case {
    uint32_t activity[4];
    bool flat;
  } cases[] = {
      {{3, 3, 3, 3}, true},
      {{0, 0, 0, 0}, true},
      {{3, 3, 3, 4}, false},
      {{4, 0, 0, 0}, false},
  };
  Frame picture;
  std::memset(static_cast<void *>(&picture), 0, sizeof(picture));
  MacroBlockCtx mb{};
  mb.currPic = &picture;
  mb.CurrMbAddr = 1;
  for (const Case &c : cases) {
    uint32_t activity[8] = {50, 50, 50, 50};
    std::memcpy(activity + 4, c.activity, sizeof(c.activity));
    picture.textureStats.blockActivity = activity;
    picture.textureStats.numMbs = 2;
    EXPECT_EQ(IsFlatMb(&mb), c.flat) << c.activity[0] << " " << c.activity[3];
  }
  // Without texture statistics, or outside them, nothing is flat.
  uint32_t zero[4] = {};
  picture.textureStats.blockActivity = zero;
  picture.textureStats.numMbs = 1;
  EXPECT_FALSE(IsFlatMb(&mb));
  picture.textureStats.blockActivity = nullptr;
  picture.textureStats.numMbs = 2;
  EXPECT_FALSE(IsFlatMb(&mb));
}

}  // namespace
