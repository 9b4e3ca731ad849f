// The frame motion analysis and the frame-level search, in two jobs on a
// pool, give the same records as on one thread.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/thread_pool.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/frame_search.h"
#include "tests/motion/support/search_model.h"

using searchtest::Analysed;
using searchtest::Picture;

namespace {


// The one-thread pass is the baseline, and it is taken again at each SIMD level, so a mismatch can
// only come from the thread count. The six-thread pass repeats four times because job timing can
// differ between runs.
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
    // Macroblocks 0, 3, 6 and so on get no list-0 reference, so the co-located lookup meets both
    // used and unused records.
    m.refIdxL0 = n % 3 ? 0 : kMotionRefIdxUnused;
    m.mvL0 = PackMv(static_cast<int16_t>(rng.Range(-64, 64)), static_cast<int16_t>(rng.Range(-64, 64)));
  }
  Analysed cur(160, 96);
  // In quarter samples this is 1.5 and -2.5 samples, between the whole-sample positions that the
  // step search visits.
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
    // A copy is needed because the later runs write into the same mbMotion array.
    std::memcpy(static_cast<void *>(first.get()), cur.fmi().mbMotion, sizeof(MbMotionInfo) * n);
    const uint16_t average = cur.fmi().costAverage;
    for (int repeat = 0; repeat < 4; ++repeat) {
      // Clearing the records first keeps a macroblock that the threaded run missed from passing on
      // its old, equal values.
      for (uint32_t i = 0; i < n; ++i) ResetMbMotionInfo(&cur.fmi().mbMotion[i]);
      AnalyseFrameMotion(many, 24, refL0.frame(), refL1.frame(), 5 << 16, cur.frame(), &cur.fmi());
      for (uint32_t i = 0; i < n; ++i) {
        const MbMotionInfo &a = first[i], &b = cur.fmi().mbMotion[i];
        ASSERT_EQ(a.mvL0, b.mvL0) << i;
        ASSERT_EQ(a.mvL1, b.mvL1) << i;
        ASSERT_EQ(a.predMode, b.predMode) << i;
        // The three costs are list 0, list 1 and bi-prediction.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a.cost[k].total, b.cost[k].total) << i;
      }
      ASSERT_EQ(cur.fmi().costAverage, average);
    }
  }
  ThreadPoolDispose(one);
  ThreadPoolDispose(many);
}

TEST(RunFrameMotionSearch, RecordsEqualWithOneAndManyThreads) {
  twin::Rng rng(42);
  Picture ref0(160, 96), ref1(160, 96);
  ref0.FillTextured(rng);
  ref1.FillTextured(rng);
  Picture cur(160, 96);
  cur.FillMoved(ref0, PackMv(-12, 8));
  ASSERT_EQ(cur.frame()->motionCandidates.Init(160, 96), 0);
  // Both lists hold the same two pictures in opposite order, so a reference index names a
  // different picture in each list.
  Frame *list0[2] = {ref0.frame(), ref1.frame()}, *list1[2] = {ref1.frame(), ref0.frame()};
  FrameSearchRefLists lists{{list0, list1}, {2, 2}};
  ThreadPool *one = ThreadPoolNew(1);
  ThreadPool *many = ThreadPoolNew(6);
  FrameMbMotionCandidates &set = cur.frame()->motionCandidates;
  // 160x96 gives 10 * 6 = 60 macroblocks, one record each.
  const uint32_t n = set.widthInMbs * set.heightInMbs;
  RunFrameMotionSearch(one, 0, 32, 9.0, ref0.frame(), ref1.frame(), cur.frame(), &lists);
  std::unique_ptr<MbMotionCandidates[]> first(new MbMotionCandidates[n]);
  std::memcpy(static_cast<void *>(first.get()), set.records, sizeof(MbMotionCandidates) * n);
  // Taken by value before the repeats, since set refers to the live candidates that each run
  // updates.
  const uint32_t max0 = set.maxRefIdxL0, max1 = set.maxRefIdxL1;
  for (int repeat = 0; repeat < 4; ++repeat) {
    set.Reset();
    RunFrameMotionSearch(many, 0, 32, 9.0, ref0.frame(), ref1.frame(), cur.frame(), &lists);
    for (uint32_t i = 0; i < n; ++i) {
      const MbMotionCandidates &a = first[i], &b = set.records[i];
      ASSERT_EQ(a.cost, b.cost) << i;
      ASSERT_EQ(a.sad, b.sad) << i;
      ASSERT_EQ(a.numPartitions, b.numPartitions) << i;
      // The counts were just asserted equal, so one bounds both records; the cap of 16 keeps a
      // larger count from driving the index further.
      for (uint32_t k = 0; k < a.numPartitions && k < 16; ++k) {
        const PartitionCandidate &p = a.partitions[k], &q = b.partitions[k];
        ASSERT_EQ(p.mvL0, q.mvL0) << i;
        ASSERT_EQ(p.mvL1, q.mvL1) << i;
        ASSERT_EQ(p.refIdxL0, q.refIdxL0) << i;
        ASSERT_EQ(p.refIdxL1, q.refIdxL1) << i;
        ASSERT_EQ(p.cost, q.cost) << i;
      }
    }
    ASSERT_EQ(set.maxRefIdxL0, max0);
    ASSERT_EQ(set.maxRefIdxL1, max1);
  }
  ThreadPoolDispose(one);
  ThreadPoolDispose(many);
  // Pairs with the Init above and must follow the last read of set.records.
  set.Release();
}

}  // namespace
