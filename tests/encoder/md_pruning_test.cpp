// The mode decision's pruning by the neighbours' decisions and the frame
// motion: when intra is still tried, and when a skip ends the search.
#include "codec/encoder/decision/md_pruning.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/mb/mb_types.h"

namespace {

// A picture of 3 x 2 macroblocks with its motion records; the context sits
// on macroblock 4 (column 1, row 1) with its left neighbour available.
struct Scene {
  Frame picture;
  MbInfo left{};
  MacroBlockCtx mb{};
  Scene() {
    std::memset(static_cast<void *>(&picture), 0, sizeof(picture));
    EXPECT_EQ(picture.motionInfo.Init(48, 32), 0);
    mb.currPic = &picture;
    mb.PicWidthInMbs = 3;
    mb.CurrMbAddr = 4;
    mb.mbA = &left;
    mb.slice_type = 0;
    mb.lambda = 10.0;
  }
  ~Scene() { picture.motionInfo.Release(); }
  MbMotionInfo &Motion(int n) { return picture.motionInfo.mbMotion[n]; }
  void SetMotion(int n, int16_t x, int16_t y, uint16_t sad) {
    MbMotionInfo &m = Motion(n);
    m.refIdxL0 = 0;
    m.refIdxL1 = kMotionRefIdxUnused;
    m.mvL0 = PackMv(x, y);
    m.predMode = 4;
    m.cost[0].sad = sad;
  }
  void Decide(int n, uint8_t table, uint32_t interCost, uint32_t distortion) {
    RdCost inter{10, distortion, interCost, 0, 1.0}, intra{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0};
    picture.motionInfo.SetMbDecisionInfo(uint32_t(n), table, 0, intra, inter);
  }
};

TEST(ShouldTryIntraContextual, AnInterNeighbourMovingAlikeAtASimilarCostStopsTheIntraSearch) {
  struct Case {
    int16_t dx;        // the neighbour's vector minus the macroblock's, quarter samples
    uint16_t sad;      // the neighbour's SAD against the macroblock's 1000
    bool neighbourInter;
    bool tryIntra;
  } cases[] = {
      {3, 1400, true, false},   // 3 quarter samples away, 40% costlier
      {16, 1400, true, true},   // 4 samples away
      {3, 1460, true, true},    // 46% costlier
      {3, 1400, false, true},   // the neighbour was coded intra
  };
  for (const Case &k : cases) {
    Scene s;
    s.SetMotion(4, 8, 4, 1000);
    s.SetMotion(3, int16_t(8 + k.dx), 4, k.sad);
    s.Decide(3, k.neighbourInter ? kMBType_P_SP : kMBType_I, 500, 100);
    EXPECT_EQ(ShouldTryIntraContextual(&s.mb), k.tryIntra) << k.dx << " " << k.sad;
  }
}

TEST(ShouldTryIntraContextual, WithoutFrameMotionOrWithAFlatBlockIntraIsTried) {
  Scene s;
  s.SetMotion(4, 8, 4, 1000);
  s.SetMotion(3, 8, 4, 1000);
  s.Decide(3, kMBType_P_SP, 500, 100);
  EXPECT_FALSE(ShouldTryIntraContextual(&s.mb));
  EXPECT_FALSE(ShouldTryIntraContextualHD(&s.mb));
  uint32_t activity[4 * 6] = {};
  for (uint32_t &a : activity) a = 50;
  activity[4 * 4 + 2] = 2;
  s.picture.textureStats.blockActivity = activity;
  s.picture.textureStats.numMbs = 6;
  EXPECT_TRUE(ShouldTryIntraContextualHD(&s.mb));
  s.picture.textureStats.blockActivity = nullptr;
  s.Motion(4).predMode = 0;
  EXPECT_TRUE(ShouldTryIntraContextual(&s.mb));
  bool tooHigh = true;
  const RdCost skip{1, 100, 200, 0, 1.0};
  EXPECT_FALSE(ShouldStopAfterSkip(&skip, &s.mb, &tooHigh));
  EXPECT_TRUE(tooHigh);  // not written
}

TEST(ShouldStopAfterSkip, ASkipLikeASkippedNeighbourEndsTheSearchUnlessItsDistortionIsTooHigh) {
  struct Case {
    uint32_t skipCost, skipDistortion;
    int16_t neighbourDx;
    bool stop, tooHigh;
  } cases[] = {
      {1090, 400, 0, true, false},    // 9% above the neighbour's cost
      {1110, 400, 0, false, false},   // 11% above
      {1090, 400, 1, false, false},   // another vector
      {1090, 2100, 0, false, true},   // above twice the neighbours' 1000 and 25 lambda
  };
  for (const Case &k : cases) {
    Scene s;
    s.SetMotion(4, 8, 4, 1000);
    s.SetMotion(3, int16_t(8 + k.neighbourDx), 4, 1000);
    s.Decide(3, kMBType_P_Skip, 1000, 1000);
    bool tooHigh = false;
    const RdCost skip{1, k.skipDistortion, k.skipCost, 0, 1.0};
    EXPECT_EQ(ShouldStopAfterSkip(&skip, &s.mb, &tooHigh), k.stop) << k.skipCost << " " << k.neighbourDx;
    EXPECT_EQ(tooHigh, k.tooHigh) << k.skipDistortion;
  }
  Scene alone;
  alone.mb.mbA = nullptr;
  alone.SetMotion(4, 8, 4, 1000);
  bool tooHigh = true;
  const RdCost skip{1, 5000, 5000, 0, 1.0};
  EXPECT_FALSE(ShouldStopAfterSkip(&skip, &alone.mb, &tooHigh));
  EXPECT_FALSE(tooHigh);
}

}  // namespace
