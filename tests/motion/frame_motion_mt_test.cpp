// The frame motion analysis in two jobs on a pool gives the same records as
// on one thread.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/thread_pool.h"
#include "codec/motion/frame_motion.h"
#include "tests/motion/support/search_model.h"

using searchtest::Picture;

namespace {

struct Analysed : Picture {
  Analysed(int w, int h) : Picture(w, h) {
    EXPECT_EQ(frame()->motionInfo.Init(static_cast<uint32_t>(w), static_cast<uint32_t>(h)), 0);
  }
  ~Analysed() { frame()->motionInfo.Release(); }
  FrameMotionInfo &fmi() { return frame()->motionInfo; }
};

TEST(AnalyseFrameMotion, RecordsEqualWithOneAndManyThreads) {
  twin::Rng rng(41);
  Picture refL0(160, 96);
  refL0.FillTextured(rng);
  Analysed refL1(160, 96);
  refL1.FillTextured(rng);
  // The list-1 reference carries motion of its own for the co-located candidates.
  for (uint32_t n = 0; n < refL1.fmi().numMbs; ++n) {
    MbMotionInfo &m = refL1.fmi().mbMotion[n];
    ResetMbMotionInfo(&m);
    m.refIdxL0 = n % 3 ? 0 : kMotionRefIdxUnused;
    m.mvL0 = PackMv(static_cast<int16_t>(rng.Range(-64, 64)), static_cast<int16_t>(rng.Range(-64, 64)));
  }
  Analysed cur(160, 96);
  cur.FillMoved(refL0, PackMv(6, -10));
  ThreadPool *one = ThreadPoolNew(1);
  ThreadPool *many = ThreadPoolNew(6);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(many, nullptr);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    AnalyseFrameMotion(one, 24, refL0.frame(), refL1.frame(), 5 << 16, cur.frame(), &cur.fmi());
    const uint32_t n = cur.fmi().numMbs;
    std::unique_ptr<MbMotionInfo[]> first(new MbMotionInfo[n]);
    std::memcpy(static_cast<void *>(first.get()), cur.fmi().mbMotion, sizeof(MbMotionInfo) * n);
    const uint16_t average = cur.fmi().costAverage;
    for (int repeat = 0; repeat < 4; ++repeat) {
      for (uint32_t i = 0; i < n; ++i) ResetMbMotionInfo(&cur.fmi().mbMotion[i]);
      AnalyseFrameMotion(many, 24, refL0.frame(), refL1.frame(), 5 << 16, cur.frame(), &cur.fmi());
      for (uint32_t i = 0; i < n; ++i) {
        const MbMotionInfo &a = first[i], &b = cur.fmi().mbMotion[i];
        ASSERT_EQ(a.mvL0, b.mvL0) << i;
        ASSERT_EQ(a.mvL1, b.mvL1) << i;
        ASSERT_EQ(a.predMode, b.predMode) << i;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a.cost[k].total, b.cost[k].total) << i;
      }
      ASSERT_EQ(cur.fmi().costAverage, average);
    }
  }
  ThreadPoolDispose(one);
  ThreadPoolDispose(many);
}

}  // namespace
