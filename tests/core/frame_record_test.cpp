/*
 * Checks what FrameNew allocates for each structure code, what FrameReset clears or keeps, and how
 * a picture type code becomes the flags of a frame. Frames take their motion storage from the
 * fixture's block pool, so its inUseCount shows whether a reset gave that storage back. Failures
 * are provoked by making the allocator fail at each allocation in turn. The descriptor test needs
 * no pool: PixTypeInfo::Set fills a descriptor from a code and CopyToFrame carries it over to a
 * bare Frame.
 */
#include <gtest/gtest.h>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/pix_type_info.h"
#include "codec/mb/motion_field.h"
#include "tests/core/support/block_pool_fixture.h"

namespace {

using FrameRecordTest = apitest::BlockPoolLeakTest;

TEST_F(FrameRecordTest, EncoderFrameHasPlanesMotionAndAnalysisRecords) {
  Frame *f = nullptr;
  ASSERT_EQ(FrameNew(&f, 176, 144, kStructure_Encoder, 2, &blockPool_), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->isPlaceholder, 0);
  EXPECT_NE(f->pixels.buffer, nullptr);
  ASSERT_NE(f->motionField, nullptr);
  // 176 / 16 = 11 and 144 / 16 = 9 macroblocks, so there are 11 * 9 = 99 slots, the last being 98.
  EXPECT_EQ(f->motionField->numMbSlots, 99u);
  EXPECT_EQ(f->motionField->widthMbs, 11u);
  EXPECT_EQ(f->motionField->arenaCount, 2u);
  EXPECT_EQ(f->motionField->mbParts[98], f->motionField->defaultEntryPtrs[0]);
  EXPECT_EQ(f->motionInfo.widthInMbs, 11u);
  EXPECT_EQ(f->motionInfo.heightInMbs, 9u);
  EXPECT_NE(f->motionInfo.mbMotion, nullptr);
  EXPECT_EQ(f->motionInfo.mbMotion[5].refIdxL0, kMotionRefIdxUnused);
  EXPECT_EQ(f->motionInfo.costSum, 0xFFFFFFFFu);
  // The frame-level search candidates are obtained on first use.
  EXPECT_EQ(f->motionCandidates.records, nullptr);
  EXPECT_EQ(f->motionCandidates.widthInMbs, 11u);
  ASSERT_EQ(f->motionCandidates.EnsureRecords(), 0);
  EXPECT_EQ(f->motionCandidates.records[98].cost, kMotionCandidateCostNone);
  EXPECT_NE(f->textureStats.blockActivity, nullptr);
  EXPECT_EQ(f->textureStats.numMbs, 99u);
  EXPECT_EQ(f->textureStats.scale, 1.0f);
  EXPECT_NE(f->flatnessInfo.values, nullptr);
  EXPECT_EQ(f->flatnessInfo.weights[255 + 64], 64u);
  // The range starts inside out, with the minimum at the top of the 16-bit range and the maximum
  // at the bottom, so no vector component lies above the one or below the other.
  EXPECT_EQ(f->decodeComplexityInfo.inter.minMv[0], 32767);
  EXPECT_EQ(f->decodeComplexityInfo.inter.maxMv[1], -32768);
  EXPECT_EQ(f->decodeComplexityOptions.targetComplexity, -1);
  EXPECT_EQ(f->decodeComplexityOptions.weightIntPel, 1.0f);
  FrameDispose(f);
}

TEST_F(FrameRecordTest, StructureCodesDecideWhatIsAllocated) {
  struct Case {
    uint32_t code;
    bool planes;
    uint32_t slots;
    bool encoderRecords;
    bool fieldPlanes;
  };
  // Each picture has 11 * 9 = 99 macroblocks; codes 3 and 4 have two slots for each, 198. Code 2
  // is the placeholder with neither planes nor motion field, so its slot count is not compared.
  const Case cases[] = {{0, true, 99, true, false}, {1, true, 99, false, false}, {3, true, 198, false, false},
                        {4, true, 198, false, true}, {2, false, 0, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Frame *f = nullptr;
    ASSERT_EQ(FrameNew(&f, 176, 144, c.code, 1, &blockPool_), 0);
    EXPECT_EQ(f->isPlaceholder, c.code == 2);
    EXPECT_EQ(f->pixels.buffer != nullptr, c.planes);
    EXPECT_EQ(f->motionField != nullptr, c.planes);
    if (f->motionField) {
      EXPECT_EQ(f->motionField->numMbSlots, c.slots);
    }
    EXPECT_EQ(f->motionInfo.mbMotion != nullptr, c.encoderRecords);
    EXPECT_EQ(f->textureStats.mbTexture != nullptr, c.encoderRecords);
    EXPECT_EQ(f->pixels.halfPelPlanesTop != nullptr, c.fieldPlanes);
    FrameReset(f);
    FrameReset(f);
    FrameDispose(f);
  }
  FrameDispose(nullptr);
}

TEST_F(FrameRecordTest, BadSizeAndOutOfMemoryLeaveNothing) {
  // A non-null value that is never dereferenced, so the null seen afterwards must have been
  // written by FrameNew.
  Frame *f = reinterpret_cast<Frame *>(8);
  EXPECT_EQ(FrameNew(&f, 0, 144, kStructure_Encoder, 1, &blockPool_), -50);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(FrameNew(nullptr, 16, 16, 0, 1, &blockPool_), -50);
  for (uint32_t code : {0u, 1u, 4u}) {
    int failures = 0;
    for (long fail = 0; fail < 60; fail++) {
      Frame *g = reinterpret_cast<Frame *>(8);
      MemoryTestHook_FailAfter(fail);
      const int status = FrameNew(&g, 64, 48, code, 2, &blockPool_);
      MemoryTestHook_FailAfter(-1);
      if (status == 0) {
        FrameDispose(g);
        break;
      }
      failures++;
      EXPECT_EQ(status, -108) << "code " << code << " fail after " << fail;
      EXPECT_EQ(g, nullptr);
    }
    // More than 8 failures means that rounds 0 to 8 at least all failed, so FrameNew makes 9 or
    // more allocations for this code.
    EXPECT_GT(failures, 8) << code;
  }
}

TEST_F(FrameRecordTest, ResetKeepsPlanesAndClassAndClearsThePictureState) {
  Frame *f = nullptr;
  ASSERT_EQ(FrameNew(&f, 64, 32, kStructure_FramesOnly, 2, &blockPool_), 0);
  FrameSetPixTypeClass(f, 1);
  uint8_t *planes = f->pixels.buffer;
  f->isReference = f->isComplete = f->isDisplayed = 1;
  f->consumerHold = f->inGop = 1;
  f->isLongTerm = 1;
  f->analysisWord = 77;
  f->motionInfo.costSum = 5;
  // Motion stored by a worker, and the derived planes built.
  PicMotionField *mf = f->motionField;
  ASSERT_NE(BlockArenaAlloc(mf->arenas[1], 4), nullptr);
  // Slot 3 now points into storage that the reset returns to the pool, so the reset must also
  // point it back at the default entry.
  mf->mbParts[3] = static_cast<MbPartEntry *>(BlockArenaAlloc(mf->arenas[1], 1));
  f->pixels.halfPelPlanes->tilesPending = 0;
  // The two requests, 4 and then 1, share one chunk, so the pool counts one in use and not two.
  EXPECT_EQ(blockPool_.inUseCount, 1u);
  FrameReset(f);
  EXPECT_EQ(f->pixels.buffer, planes);
  EXPECT_EQ(f->pixTypeClass, 1);
  EXPECT_EQ(f->pixels.fieldCapable, 1);
  EXPECT_EQ(f->isReference, 0);
  EXPECT_EQ(f->isComplete, 0);
  EXPECT_EQ(f->isDisplayed, 0);
  EXPECT_EQ(f->consumerHold, 0);
  EXPECT_EQ(f->inGop, 0);
  EXPECT_EQ(f->isLongTerm, 0);
  EXPECT_EQ(f->analysisWord, 0u);
  EXPECT_EQ(f->sliceType, 2) << "an I picture";
  EXPECT_EQ(f->isIdr, 0);
  EXPECT_EQ(f->layerByte, 0x20);
  EXPECT_EQ(f->frameClass, 0);
  EXPECT_EQ(f->motionInfo.costSum, 0xFFFFFFFFu);
  EXPECT_EQ(f->motionInfo.costAverage, 0xFFFF);
  EXPECT_EQ(f->pixels.halfPelPlanes->tilesPending, 1u);
  EXPECT_EQ(blockPool_.inUseCount, 0u) << "motion chunks back in the pool";
  EXPECT_EQ(mf->arenas[1]->numChunks, 0u);
  EXPECT_EQ(mf->mbParts[3], mf->defaultEntryPtrs[0]) << "no slot left on released storage";
  FrameDispose(f);
}

TEST(PixTypeInfoTest, DescriptorOfEveryCode) {
  struct Case {
    uint32_t code;
    uint8_t sliceType, reference, idr, plain, cls, converted;
  };
  // Code 16 differs from code 2 only in converted, and code 40 gives zero in every column after
  // the code.
  const Case cases[] = {{0, 2, 1, 1, 1, 0, 0},  {1, 2, 1, 1, 1, 0, 0},  {2, 2, 1, 0, 1, 0, 0},  {3, 2, 0, 0, 1, 0, 0},
                        {4, 0, 1, 0, 1, 0, 0},  {5, 0, 1, 0, 0, 1, 0},  {7, 0, 0, 0, 0, 1, 0},  {9, 1, 1, 0, 0, 1, 0},
                        {11, 1, 0, 0, 0, 1, 0}, {12, 1, 1, 0, 0, 2, 0}, {15, 1, 0, 0, 0, 4, 0}, {16, 2, 1, 0, 1, 0, 1},
                        {18, 2, 1, 1, 1, 0, 0}, {40, 0, 0, 0, 0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    PixTypeInfo info{};
    info.auxByte1 = 1;
    // The last two arguments form the layer byte: 20 is capped to 15 for the low nibble and 3 goes
    // in the high one, 0x30 + 0x0F = 0x3F.
    PixTypeInfo::Set(&info, c.code, 20, 3);
    EXPECT_EQ(info.sliceType, c.sliceType);
    EXPECT_EQ(info.isReference, c.reference);
    EXPECT_EQ(info.idrFlagA, c.idr);
    EXPECT_EQ(info.plain, c.plain);
    EXPECT_EQ(info.converted, c.converted);
    EXPECT_EQ(info.layer, 0x3F) << "low nibble capped at 15";
    EXPECT_EQ(info.auxByte1, -1);
    // Code 1 is stored as 0; the other codes listed are kept as they are, even 40.
    EXPECT_EQ(info.pixType, c.code == 1 ? 0u : c.code);
    Frame frame{};
    frame.isLongTerm = 1;
    PixTypeInfo::CopyToFrame(&frame, &info);
    EXPECT_EQ(frame.sliceType, c.sliceType);
    EXPECT_EQ(frame.isIdr, c.idr);
    EXPECT_EQ(frame.isReference, c.reference);
    EXPECT_EQ(frame.frameClass, c.cls);
    EXPECT_EQ(frame.layerByte, 0x3F);
    EXPECT_EQ(frame.isLongTerm, 0);
  }
}

}  // namespace
