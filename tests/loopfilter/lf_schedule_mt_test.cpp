#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "codec/core/frame_pixels.h"
#include "codec/core/output_rows.h"
#include "codec/core/thread_pool.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/motion_field.h"
#include "tests/common/twin.h"

namespace {

using twin::Rng;

// A decoded picture with random samples and motion, ready for deblocking.
class Picture {
 public:
  Picture(int widthMbs, int heightMbs, uint64_t seed) : W(widthMbs), H(heightMbs) {
    EXPECT_EQ(LoopFilter_Init(&lfi, W, H), 0);
    rowBytes = 16 * W + 64;
    luma.assign(rowBytes * (16 * H + 80) + 16, 0);
    chroma.assign(rowBytes * (8 * H + 64) + 16, 0);
    fp = {};
    fp.yOrigin = Align(luma.data()) + 40 * rowBytes + 32;
    fp.uvOrigin = Align(chroma.data()) + 40 * rowBytes + 32;
    fp.yRowBytes = fp.uvRowBytes = static_cast<uint32_t>(rowBytes);
    fp.yHeight = fp.yHeightZ = static_cast<uint32_t>(16 * H);
    fp.yWidth = fp.yWidthZ = static_cast<uint32_t>(16 * W);
    motion = {};
    PicMotionFieldSetDefaults(&motion);
    entries.resize(W * H);
    slots.resize(W * H);
    motion.mbParts = slots.data();
    motion.numMbSlots = static_cast<uint32_t>(W * H);
    motion.widthMbs = static_cast<uint32_t>(W);
    Rng rng(seed);
    int v = 128;
    for (int y = 0; y < 16 * H; y++)
      for (int x = 0; x < 16 * W; x++) fp.yOrigin[y * rowBytes + x] = static_cast<uint8_t>(v = Walk(rng, v));
    for (int y = 0; y < 8 * H; y++)
      for (int x = 0; x < 16 * W; x++) fp.uvOrigin[y * rowBytes + x] = static_cast<uint8_t>(v = Walk(rng, v));
    SliceLoopFilterParams slice = {};
    slice.sliceType = 1;
    slice.filterOffsetA = 4;
    StoreSliceLoopFilterParams(&lfi, 0, &slice);
    for (int m = 0; m < W * H; m++) {
      lfi.mbQpY[m] = static_cast<uint8_t>(rng.Range(20, 45));
      lfi.mbQpCb[m] = lfi.mbQpCr[m] = lfi.mbQpY[m];
      lfi.mbCodedMask[m] = rng.Bit() ? 0 : rng.Next();
      if (rng.Range(0, 4) == 0) {
        slots[m] = motion.defaultEntryPtrs[0];
        continue;
      }
      MbPartEntry &e = entries[m];
      e = {};
      e.refIdxL0 = 0;
      e.refIdxL1 = kRefIdxNone;
      e.picIdL0 = static_cast<uint8_t>(rng.Range(1, 2));
      e.mvL0[0] = static_cast<int16_t>(rng.Range(-8, 8));
      e.u.map4x4ToPartIdx = kLayout16x16;
      slots[m] = &e;
      for (int b = 0; b < 16; b++) lfi.blockMotionGrid[(4 * (m / W) + b / 4) * 4 * W + 4 * (m % W) + b % 4] = &e;
    }
  }
  ~Picture() { LoopFilter_Dispose(&lfi); }

  static uint8_t *Align(uint8_t *p) { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15)); }
  static int Walk(Rng &rng, int v) {
    v += rng.Range(-5, 5);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  }
  std::vector<uint8_t> Samples() const {
    std::vector<uint8_t> s;
    for (int y = 0; y < 16 * H; y++) s.insert(s.end(), fp.yOrigin + y * rowBytes, fp.yOrigin + y * rowBytes + 16 * W);
    for (int y = 0; y < 8 * H; y++) s.insert(s.end(), fp.uvOrigin + y * rowBytes, fp.uvOrigin + y * rowBytes + 16 * W);
    return s;
  }

  int W, H;
  int rowBytes;
  LoopFilterInfo lfi{};
  FramePixels fp;
  PicMotionField motion;
  std::vector<MbPartEntry> entries;
  std::vector<MbPartEntry *> slots;
  std::vector<uint8_t> luma, chroma;
};

// Slices of rows finish on different threads, each running the task loop
// after marking its macroblocks, as the decoder's slice tasks do.
struct SliceTask {
  Picture *pic;
  uint32_t first, end;
};

void RunSlice(void *argument) {
  auto *t = static_cast<SliceTask *>(argument);
  LF_SetMbStates(&t->pic->lfi, t->first, t->end, kLfMbReconstructed);
  LF_Threading2_ProcessTasks(&t->pic->lfi, &t->pic->fp, &t->pic->motion, 0, 0);
}

std::vector<uint8_t> Deblock(int threads, int simdLevel, uint64_t seed, int slices) {
  twin::SimdLevelScope simd(simdLevel);
  Picture pic(6, 5, seed);
  ThreadPool *pool = ThreadPoolNew(threads);
  LF_SetMbStates(&pic.lfi, 0, 30, kLfMbNotReconstructed);
  std::vector<SliceTask> tasks;
  const uint32_t n = 30;
  for (int s = 0; s < slices; s++) tasks.push_back({&pic, n * s / slices, n * (s + 1) / slices});
  std::vector<ThreadTask> batch;
  // Later slices first, so that rows become ready out of order.
  for (int s = slices - 1; s >= 0; s--) batch.push_back({RunSlice, &tasks[s]});
  ThreadedBatchProcess(pool, batch.data(), static_cast<uint32_t>(batch.size()));
  EXPECT_EQ(LoopFilter_FilterFrame(&pic.lfi, &pic.fp, &pic.motion, pool, 0, 0), 0);
  for (int m = 0; m < 30; m++) EXPECT_EQ(pic.lfi.mbCodedMask[m], 0u);
  ThreadPoolDispose(pool);
  return pic.Samples();
}

TEST(LoopFilterSchedule, AnyThreadCountAndEitherFormGiveTheSamePicture) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const std::vector<uint8_t> reference = Deblock(1, 0, seed, 1);
    // Deblocking changed something, or the comparison shows nothing.
    Picture untouched(6, 5, seed);
    EXPECT_NE(untouched.Samples(), reference);
    for (int threads : {1, 2, 4, 8})
      for (int simd : {0, 1})
        for (int slices : {1, 3, 7}) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " threads " << threads << " simd " << simd
                                            << " slices " << slices);
          EXPECT_EQ(Deblock(threads, simd, seed, slices), reference);
        }
  }
}

// The encoder's slices deblock their own macroblocks as they finish, as far
// as the neighbours are final, and the picture driver the rest afterwards.
void RunGroup(void *argument) {
  auto *t = static_cast<SliceTask *>(argument);
  LF_SetMbStates(&t->pic->lfi, t->first, t->end, kLfMbReconstructed);
  EXPECT_EQ(LoopFilter_FilterMbGroup(&t->pic->lfi, &t->pic->fp, &t->pic->motion, nullptr, t->first,
                                     t->end - t->first, 0, 0),
            0);
}

std::vector<uint8_t> DeblockByGroups(int threads, uint64_t seed, int slices) {
  twin::SimdLevelScope simd(1);
  Picture pic(6, 5, seed);
  ThreadPool *pool = ThreadPoolNew(threads);
  LF_SetMbStates(&pic.lfi, 0, 30, kLfMbNotReconstructed);
  std::vector<SliceTask> tasks;
  const uint32_t n = 30;
  for (int s = 0; s < slices; s++) tasks.push_back({&pic, n * s / slices, n * (s + 1) / slices});
  std::vector<ThreadTask> batch;
  for (int s = slices - 1; s >= 0; s--) batch.push_back({RunGroup, &tasks[s]});
  ThreadedBatchProcess(pool, batch.data(), static_cast<uint32_t>(batch.size()));
  EXPECT_EQ(LoopFilter_FilterMbGroup(&pic.lfi, &pic.fp, &pic.motion, pool, 0, n, 0, 0), 0);
  EXPECT_EQ(LoopFilter_FilterFrame(&pic.lfi, &pic.fp, &pic.motion, pool, 0, 0), 0);
  for (int m = 0; m < 30; m++) EXPECT_EQ(pic.lfi.mbCodedMask[m], 0u);
  ThreadPoolDispose(pool);
  return pic.Samples();
}

TEST(LoopFilterMbGroup, SlicesFinishingInAnyOrderGiveThePictureOfOnePass) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const std::vector<uint8_t> reference = Deblock(1, 1, seed, 1);
    for (int threads : {1, 2, 4, 8})
      for (int slices : {1, 4, 7, 30}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " threads " << threads << " slices " << slices);
        EXPECT_EQ(DeblockByGroups(threads, seed, slices), reference);
      }
  }
}

// Which macroblocks a finished slice filters: those whose left, top and
// top-right neighbours are filtered, walking on into slices that finished
// before it, up to the first one that is not ready.
TEST(LoopFilterMbGroup, FiltersOnlyWhatHasFinalNeighbours) {
  twin::SimdLevelScope simd(1);
  Picture pic(6, 5, 7);
  LF_SetMbStates(&pic.lfi, 0, 30, kLfMbNotReconstructed);
  struct Step {
    uint32_t first, end;       // the slice that finishes
    uint32_t filteredBelow;    // macroblocks [0, filteredBelow) then filtered
    uint32_t alsoFiltered[2];  // and these (0 for none)
  };
  const Step steps[] = {
      {0, 3, 3, {0, 0}},    // row 0, columns 0..2: nothing above it
      {6, 30, 3, {6, 7}},   // rows 1..4: (1,2) waits for its top-right (0,3)
      {3, 6, 30, {0, 0}},   // the rest of row 0, then every waiting slice
  };
  for (const Step &s : steps) {
    LF_SetMbStates(&pic.lfi, s.first, s.end, kLfMbReconstructed);
    EXPECT_EQ(LoopFilter_FilterMbGroup(&pic.lfi, &pic.fp, &pic.motion, nullptr, s.first, s.end - s.first, 0, 0), 0);
    for (uint32_t m = 0; m < 30; m++) {
      const bool filtered = m < s.filteredBelow || (s.alsoFiltered[0] && (m == s.alsoFiltered[0] || m == s.alsoFiltered[1]));
      EXPECT_EQ(pic.lfi.mbState[m] == kLfMbFiltered, filtered) << "slice from " << s.first << ", macroblock " << m;
    }
  }
  // A slice that starts inside a row waits for the one before it.
  Picture later(6, 2, 8);
  LF_SetMbStates(&later.lfi, 0, 12, kLfMbNotReconstructed);
  LF_SetMbStates(&later.lfi, 4, 12, kLfMbReconstructed);
  EXPECT_EQ(LoopFilter_FilterMbGroup(&later.lfi, &later.fp, &later.motion, nullptr, 4, 8, 0, 0), 0);
  for (uint32_t m = 0; m < 12; m++) EXPECT_NE(later.lfi.mbState[m], kLfMbFiltered) << m;
}

TEST(LoopFilterSchedule, TaskOrder) {
  Picture pic(3, 3, 9);
  pic.lfi.framePixels = &pic.fp;
  LfTask task;
  LF_SetMbStates(&pic.lfi, 0, 9, kLfMbNotReconstructed);
  // Row 2 is ready for its strengths as soon as it and row 1 are complete,
  // whatever row 0 is; row 1 waits for row 0.
  LF_SetMbStates(&pic.lfi, 3, 9, kLfMbReconstructed);
  ASSERT_TRUE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  EXPECT_EQ(task.type, 10u);
  EXPECT_EQ(task.MB_min, 6u);
  EXPECT_EQ(task.MB_maxPlus1, 9u);
  EXPECT_FALSE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  LF_SetMbStates(&pic.lfi, 6, 9, kLfMbBsDone);
  // Row 2's strengths are done, but it is not filtered before the rows above.
  EXPECT_FALSE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  // Row 0 done: its strengths first.
  LF_SetMbStates(&pic.lfi, 0, 3, kLfMbReconstructed);
  ASSERT_TRUE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  EXPECT_EQ(task.type, 10u);
  EXPECT_EQ(task.MB_min, 0u);
  EXPECT_EQ(task.MB_maxPlus1, 3u);
  LF_SetMbStates(&pic.lfi, 0, 3, kLfMbBsDone);
  // Row 0 filtering takes precedence over row 1's strengths.
  ASSERT_TRUE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  EXPECT_EQ(task.type, 20u);
  EXPECT_EQ(task.MB_min, 0u);
  // While row 0 is being filtered, row 1's strengths are next.
  ASSERT_TRUE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  EXPECT_EQ(task.type, 10u);
  EXPECT_EQ(task.MB_min, 3u);
  LF_SetMbStates(&pic.lfi, 3, 6, kLfMbBsDone);
  // Row 1 is not filtered before row 0 is.
  EXPECT_FALSE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  LF_SetMbStates(&pic.lfi, 0, 3, kLfMbFiltered);
  ASSERT_TRUE(LF_Threading2_GetNextTask(&pic.lfi, &task));
  EXPECT_EQ(task.type, 20u);
  EXPECT_EQ(task.MB_min, 3u);
}

TEST(LoopFilterSchedule, PartlyReconstructedRowsBlockAndFailTheFrame) {
  Picture pic(3, 2, 4);
  LF_SetMbStates(&pic.lfi, 0, 6, kLfMbNotReconstructed);
  LF_SetMbStates(&pic.lfi, 0, 4, kLfMbReconstructed);  // the second slice stopped inside row 1
  EXPECT_EQ(LoopFilter_FilterFrame(&pic.lfi, &pic.fp, &pic.motion, nullptr, 0, 0), -1);
  EXPECT_EQ(pic.lfi.mbState[0], kLfMbFiltered);
  EXPECT_EQ(pic.lfi.mbState[3], kLfMbReconstructed);
}

TEST(LoopFilterSchedule, AuxiliaryModes) {
  // Alpha decoding with a primary picture: nothing runs, and that is success.
  Picture primary(2, 2, 5);
  LF_SetMbStates(&primary.lfi, 0, 4, kLfMbReconstructed);
  const std::vector<uint8_t> before = primary.Samples();
  EXPECT_EQ(LoopFilter_FilterFrame(&primary.lfi, &primary.fp, &primary.motion, nullptr, 1, 0), 0);
  EXPECT_EQ(primary.Samples(), before);
  // An auxiliary picture has no chroma: only luma changes.
  Picture aux(2, 2, 5);
  LF_SetMbStates(&aux.lfi, 0, 4, kLfMbReconstructed);
  EXPECT_EQ(LoopFilter_FilterFrame(&aux.lfi, &aux.fp, &aux.motion, nullptr, 3, 1), 0);
  const std::vector<uint8_t> after = aux.Samples();
  const size_t lumaBytes = 32 * 32;
  EXPECT_NE(std::vector<uint8_t>(after.begin(), after.begin() + lumaBytes),
            std::vector<uint8_t>(before.begin(), before.begin() + lumaBytes));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + lumaBytes, after.end()),
            std::vector<uint8_t>(before.begin() + lumaBytes, before.end()));
}

// The output path deblocks into the row buffer and converts as it goes; the
// destination equals deblocking the picture in place (only macroblocks above
// the threshold) and converting it afterwards.
TEST(LoopFilterOutputPath, EqualsDeblockingThenConverting) {
  for (int simd : {0, 1}) {
    for (int heightMbs : {1, 2, 5}) {
      twin::SimdLevelScope scope(simd);
      const int W = 4;
      Picture a(W, heightMbs, 11), b(W, heightMbs, 11);
      const int threshold = 30;
      for (Picture *p : {&a, &b}) {
        p->lfi.forceIntraBs = 1;
        p->lfi.postFilterQpThreshold = threshold;
        p->lfi.frameMbsOnlyFlag = 1;
      }
      // Reference: strengths, skip the macroblocks at or below the
      // threshold, filter in place, convert.
      LoopFilter_ComputeBsMbRows(&a.lfi, &a.motion, 0, heightMbs);
      for (int m = 0; m < W * heightMbs; m++)
        if (a.lfi.mbQpY[m] <= threshold) a.lfi.mbBs[kLfBsRecordBytes * m] = 0x80;
      a.lfi.framePixels = &a.fp;
      LoopFilter_FilterLumaMbRows(&a.lfi, a.rowBytes, 0, W, 0, heightMbs);
      LoopFilter_FilterChromaMbRows(&a.lfi, a.rowBytes, 0, W, 0, heightMbs);
      const int outRowBytes = 32 * W + 16;
      std::vector<uint8_t> expected(outRowBytes * 16 * heightMbs + 16, 0), got(expected.size(), 0);
      InterleaveRows(a.fp.yOrigin, a.fp.uvOrigin, 16 * W, 0, 16 * heightMbs, a.rowBytes, a.rowBytes,
                     Picture::Align(expected.data()), outRowBytes);

      b.lfi.filterToOutput = 1;
      b.lfi.outBase = Picture::Align(got.data());
      b.lfi.outRowBytes = outRowBytes;
      LF_SetMbStates(&b.lfi, 0, W * heightMbs, kLfMbReconstructed);
      EXPECT_EQ(LoopFilter_FilterFrame(&b.lfi, &b.fp, &b.motion, nullptr, 0, 0), 0);
      // The picture itself is left as it was decoded.
      Picture untouched(W, heightMbs, 11);
      EXPECT_EQ(b.Samples(), untouched.Samples());
      const size_t n = static_cast<size_t>(outRowBytes) * 16 * heightMbs;
      EXPECT_TRUE(twin::SameBytes(Picture::Align(expected.data()), Picture::Align(got.data()), n))
          << "simd " << simd << " height " << heightMbs;
    }
  }
}

}  // namespace
