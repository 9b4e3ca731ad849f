/*
 * Checks the bookkeeping around the edge filters: allocation, per-slice parameters, per-macroblock
 * arrays and the decision whether a picture needs deblocking. The tests build a record with
 * LoopFilter_Init, work on its fields directly and need no picture samples. The slice tests rely
 * on the array starting with 64 records and on slices past it reading as zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

TEST(LoopFilterInfo, InitSizesTheArraysAndOutOfMemoryLeaksNothing) {
  const long before = MemoryTestHook_LiveBlocks();
  for (long failAt = 0; failAt < 20; failAt++) {
    LoopFilterInfo lfi{};
    MemoryTestHook_FailAfter(failAt);
    const int status = LoopFilter_Init(&lfi, 4, 3);
    // Disarmed before the checks, so that the injected failure covers LoopFilter_Init alone.
    MemoryTestHook_FailAfter(-1);
    if (status == 0) {
      EXPECT_EQ(lfi.numberOfMbCols, 4u);
      EXPECT_EQ(lfi.numberOfBlockCols, 16u);
      EXPECT_EQ(lfi.numberOfMbs, 12u);
      EXPECT_EQ(lfi.sliceParamsCapacity, 64u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(lfi.mbBs) % 64, 0u);
      LoopFilter_Dispose(&lfi);
    } else {
      // No dispose follows a failed init, so init itself must have released whatever it had
      // obtained for the block count below to match.
      EXPECT_EQ(status, kMemFullErr);
    }
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before) << "fail at " << failAt;
  }
  LoopFilterInfo lfi{};
  EXPECT_EQ(LoopFilter_Init(&lfi, 0, 3), kParamErr);
}

TEST(LoopFilterInfo, SliceRecordsGrowKeepingTheOldOnesAndRefuseIndicesBeyondThePicture) {
  struct Case {
    uint32_t widthMbs, heightMbs, index;
    int status;
    uint32_t capacity;
  };
  // For index 64 the growth rule gives 130, which fits within 400 macroblocks but is cut to 100
  // for a 10 x 10 picture. A refused index leaves the capacity at 64.
  const Case cases[] = {
      {20, 20, 63, 0, 64},      // fits
      {20, 20, 64, 0, 130},     // 2 * index + 2
      {10, 10, 64, 0, 100},     // capped at the picture's macroblocks
      {10, 10, 99, 0, 100},     // the last macroblock may start a slice
      {10, 10, 100, kParamErr, 64},
  };
  for (const Case &c : cases) {
    LoopFilterInfo lfi{};
    ASSERT_EQ(LoopFilter_Init(&lfi, c.widthMbs, c.heightMbs), 0);
    SliceLoopFilterParams record = {};
    for (uint32_t i = 0; i < 64; i++) {
      // The repeating pattern 0 to 12 makes records lost or shifted by the growth show up below.
      record.filterOffsetA = static_cast<int8_t>(i % 13);
      ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, i, &record), 0);
    }
    record.filterMode = 2;
    EXPECT_EQ(StoreSliceLoopFilterParams(&lfi, c.index, &record), c.status) << c.index;
    EXPECT_EQ(lfi.sliceParamsCapacity, c.capacity) << c.index;
    for (uint32_t i = 0; i < 64 && i != c.index; i++) EXPECT_EQ(lfi.sliceParams[i].filterOffsetA, int(i % 13));
    // Beyond the array a slice reads as a zero record.
    EXPECT_EQ(LoopFilter_SliceParamsOf(&lfi, 5000)->filterMode, 0);
    EXPECT_EQ(LoopFilter_SliceParamsOf(&lfi, 5000)->filterOffsetA, 0);
    LoopFilter_Dispose(&lfi);
  }
}

TEST(LoopFilterInfo, ResetAndStateMarkingStayInsideTheArrays) {
  LoopFilterInfo lfi{};
  ASSERT_EQ(LoopFilter_Init(&lfi, 2, 2), 0);
  for (int i = 0; i < 4; i++) lfi.mbCodedMask[i] = 0xFFFFFFFFu;
  // The arrays still hold four macroblocks, so entry 3 shows that the reset goes by this count and
  // not by the allocated size.
  lfi.numberOfMbs = 3;
  LoopFilter_ResetMbArray(&lfi);
  EXPECT_EQ(lfi.mbCodedMask[2], 0u);
  EXPECT_EQ(lfi.mbCodedMask[3], 0xFFFFFFFFu);
  // The end of 1000 must be cut to the allocated four entries; entry 3 is still marked although
  // numberOfMbs is now 3.
  LF_SetMbStates(&lfi, 1, 1000, kLfMbReconstructed);
  EXPECT_EQ(lfi.mbState[0], 0);
  EXPECT_EQ(lfi.mbState[3], kLfMbReconstructed);
  LoopFilter_Dispose(&lfi);
}

// A picture is deblocked when any of its first sliceCount slices asks for
// it: every mode but 1 does, and so does a slice past the record array,
// which the filter reads as the zero record.
TEST(LoopFilterInfo, AnySliceNeedsDeblockingLooksAtThePicturesSlicesOnly) {
  struct Case {
    const char *name;
    std::vector<uint8_t> modes;  // filterMode of slices 0, 1, ...
    uint32_t sliceCount;
    bool needed;
  };
  const Case cases[] = {
      {"no slices", {}, 0, false},
      {"one slice off", {1}, 1, false},
      {"one slice standard", {0}, 1, true},
      {"one slice not across edges", {2}, 1, true},
      {"all off", {1, 1, 1, 1}, 4, false},
      {"the last one on", {1, 1, 1, 0}, 4, true},
      {"the first one on", {2, 1, 1, 1}, 4, true},
      {"an earlier picture's slice on beyond the count", {1, 1, 0}, 2, false},
      {"past the record array", std::vector<uint8_t>(64, 1), 65, true},
      {"the whole record array off", std::vector<uint8_t>(64, 1), 64, false},
  };
  for (const Case &c : cases) {
    LoopFilterInfo lfi{};
    ASSERT_EQ(LoopFilter_Init(&lfi, 10, 10), 0);
    // Records left from an earlier picture: deblocked.
    SliceLoopFilterParams record{};
    // Mode 0 asks for deblocking, so a scan running past sliceCount would find one of these
    // records and wrongly return true.
    for (uint32_t i = 0; i < lfi.sliceParamsCapacity; i++) ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, i, &record), 0);
    for (size_t i = 0; i < c.modes.size(); i++) {
      record.filterMode = c.modes[i];
      ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, uint32_t(i), &record), 0);
    }
    // The 65-slice case depends on this: slice 64 must lie past the array to be read as the zero
    // record.
    EXPECT_EQ(lfi.sliceParamsCapacity, 64u) << c.name;
    EXPECT_EQ(AnySliceNeedsDeblocking(&lfi, c.sliceCount), c.needed) << c.name;
    LoopFilter_Dispose(&lfi);
  }
  EXPECT_FALSE(AnySliceNeedsDeblocking(nullptr, 3));
}

}  // namespace
