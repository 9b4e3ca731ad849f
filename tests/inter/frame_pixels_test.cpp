// Layout tables of the pixel record and the life of a HalfPelPlanes record.
#include <gtest/gtest.h>

#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "codec/inter/half_pel_build.h"
#include "tests/inter/support/test_picture.h"

using intertest::TestPicture;

// Pins the address tables built for a picture's planes to literal values, then takes a half-sample
// record through allocation, failure, reuse and disposal. Table tests either read what TestPicture
// has set up or call an Init function directly on a bare record or array. Record tests go through
// the Ensure calls, which allocate on first use and clear the pending state that MarkPending sets
// again. Memory tests compare counts of live blocks, so the baseline must be read before the
// allocation under test.
TEST(FramePixelsTables, MacroblockColumnTableAndChromaRowsFor176x144) {
  TestPicture pic(176, 144, kStructure_Encoder, false);
  FramePixels *fp = pic.fp();
  EXPECT_EQ(fp->yRowBytes, 240u);
  // 40 rows of margin and 32 bytes of left margin: 40 * 240 + 32 = 9632.
  EXPECT_EQ(fp->yOriginOwn - fp->buffer, 9632);
  // Chroma row 0 lies 264 rows into the same buffer: 264 * 240 + 32 = 63392.
  EXPECT_EQ(fp->uvOriginOwn - fp->buffer, 63392);
  // Eleven columns need twelve entries. From entry 1 on, the low bits hold k - 1 and 0x2000 is
  // set; the two end entries carry 0x4000 where the inner ones carry 0x8000.
  const uint16_t expected[12] = {0x4000, 0xA000, 0xA001, 0xA002, 0xA003, 0xA004,
                                 0xA005, 0xA006, 0xA007, 0xA008, 0xA009, 0x600A};
  for (int k = 0; k < 12; k++) EXPECT_EQ(fp->mbColumnTable[k], expected[k]) << k;
  // 72 chroma rows plus 9 clamped entries on each side; the field table
  // holds half the rows in frame form.
  for (int i = 0; i < 9; i++) EXPECT_EQ(fp->uvRowOffsetsFrame[i], 0);
  for (int r = 0; r < 72; r++) EXPECT_EQ(fp->uvRowOffsetsFrame[9 + r], r * 240);
  for (int i = 81; i < 90; i++) EXPECT_EQ(fp->uvRowOffsetsFrame[i], 71 * 240);
  // 144 / 4 = 36 field rows follow the 9 leading entries, so clamping to row 35 starts at index
  // 45.
  for (int i = 45; i < 54; i++) EXPECT_EQ(fp->uvRowOffsetsField[i], 35 * 240);
}

TEST(FramePixelsTables, SingleColumnPicture) {
  TestPicture pic(16, 16, kStructure_Encoder, false);
  // With one column both entries are ends: the last is 0x6000 because its low bits are 1 - 1 = 0.
  EXPECT_EQ(pic.fp()->mbColumnTable[0], 0x4000);
  EXPECT_EQ(pic.fp()->mbColumnTable[1], 0x6000);
}

TEST(FramePixelsTables, BlockOffsetsWithRowBytes240) {
  FramePixels fp = {};
  InitFramePixelsBlockOffsets(&fp, 240);
  // Blocks run in 8 x 8 quadrants, not raster order: block 2 is at x 0, y 4 (4 * 240 = 960), block
  // 4 at x 8, y 0. The field table doubles only the row part.
  const int32_t frame[16] = {0, 4, 960, 964, 8, 12, 968, 972, 1920, 1924, 2880, 2884, 1928, 1932, 2888, 2892};
  const int32_t field[16] = {0, 4, 1920, 1924, 8, 12, 1928, 1932, 3840, 3844, 5760, 5764, 3848, 3852, 5768, 5772};
  for (int n = 0; n < 16; n++) {
    EXPECT_EQ(fp.blockOffsetFrame[n], frame[n]) << n;
    EXPECT_EQ(fp.blockOffsetField[n], field[n]) << n;
  }
  // Wide pictures: the offsets do not wrap at 16 bits.
  InitFramePixelsBlockOffsets(&fp, 8192 + 64);
  EXPECT_EQ(fp.blockOffsetField[15], 12 * 2 * (8192 + 64) + 12);
}

TEST(FramePixelsTables, InterpRowOffsets) {
  int32_t t[6][21];
  InitInterpRowOffsetTables(&t[0][0], 240);
  // Entry i stands for block row i - 2: two rows above a 16-row block and three below. Table 2 is
  // unclamped, 3 clamps at the top, 4 at row 15, 5 at both. Table 0 is max(0, i - 18), a block 16
  // rows above the picture; table 1 is min(i - 2, -1), a block starting just below it.
  const int8_t rows[6][21] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2},
      {-2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
      {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
      {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 15},
      {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 15}};
  for (int k = 0; k < 6; k++)
    for (int i = 0; i < 21; i++) EXPECT_EQ(t[k][i], rows[k][i] * 240) << k << "," << i;
}

TEST(FramePixelsTables, FieldFormFieldTableCoversAllRows) {
  TestPicture pic(64, 64, kStructure_FieldPictures, true);
  pic.SetFieldForm(true, false);
  FramePixels *fp = pic.fp();
  ASSERT_EQ(fp->uvHeightZ, 32u);
  // In field form the record already describes one field, so its field table covers all 32 chroma
  // rows instead of half of them.
  EXPECT_EQ(fp->uvRowOffsetsField[9 + 31], 31 * static_cast<int32_t>(fp->uvRowBytes));
  EXPECT_EQ(fp->uvRowOffsetsField[9 + 40], 31 * static_cast<int32_t>(fp->uvRowBytes));
}

TEST(HalfPelPlanesRecord, BufferSizesFor176x144) {
  for (uint32_t code : {kStructure_Encoder, kStructure_FieldPictures}) {
    TestPicture pic(176, 144, code, code != kStructure_Encoder);
    pic.SetFieldForm(code != kStructure_Encoder, false);
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureAllocated(r), 0);
    EXPECT_EQ(r->tileRowStride, 15360u);
    EXPECT_EQ(r->allocRows16, code == kStructure_Encoder ? 144u : 288u);
    // Plane 0 is the picture's own luma, not a copy.
    EXPECT_EQ(r->plane[0], pic.fp()->yOrigin);
    // Idempotent, and the buffers start zero-filled.
    uint8_t *b = r->plane[1];
    ASSERT_EQ(HalfPelPlanes_EnsureAllocated(r), 0);
    EXPECT_EQ(r->plane[1], b);
    EXPECT_EQ(b[0], 0);
  }
}

TEST(HalfPelPlanesRecord, NullAndUnallocatedRecords) {
  HalfPelPlanes_MarkPending(nullptr);
  HalfPelPlanes_Dispose(nullptr);
  const long live = MemoryTestHook_LiveBlocks();
  FramePixels fp = {};
  HalfPelPlanes *r = HalfPelPlanes_New(&fp, kStructure_Encoder);
  ASSERT_NE(r, nullptr);
  HalfPelPlanes_MarkPending(r);
  HalfPelPlanes_Dispose(r);
  // Dispose leaves the record itself to its owner, so it is freed separately.
  AlignedFree16(r);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
}

TEST(HalfPelPlanesRecord, OutOfMemoryLeavesTheRecordUnallocatedAndRetryable) {
  TestPicture pic(64, 48, kStructure_Encoder, false);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  const long live = MemoryTestHook_LiveBlocks();
  // Each value lets a different number of allocations succeed first, so blocks obtained before the
  // failure must be given back too.
  for (long failAt = 0; failAt < 4; failAt++) {
    MemoryTestHook_FailAfter(failAt);
    EXPECT_EQ(HalfPelPlanes_EnsureTiled(r), -108) << failAt;
    EXPECT_EQ(HalfPelPlanes_EnsureComputed(r), -108);
    // Disarms the hook; left armed, it would also fail the retry after the loop.
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(r->isAllocated.load(), 0);
    EXPECT_EQ(r->tilesPending.load(), 1u);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
  }
  EXPECT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  EXPECT_EQ(r->tilesPending.load(), 0u);
}

TEST(HalfPelPlanesRecord, MarkPendingRebuildsIntoTheSameBuffers) {
  TestPicture pic(32, 32, kStructure_Encoder, false);
  twin::Rng rng(7);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  uint8_t *tiles = r->tileBuffer;
  // Kept by value, because the rebuild writes into the same plane. Sample (0, 0) lies 32 rows and
  // 32 bytes into it.
  const int before = r->plane[kPlane_b][32 * pic.fp()->yRowBytes + 32];
  // XOR with 0xFF changes any byte, whatever the random fill put there.
  pic.Luma(0, 0) = static_cast<uint8_t>(pic.Luma(0, 0) ^ 0xFF);
  pic.Luma(1, 0) = static_cast<uint8_t>(pic.Luma(1, 0) ^ 0xFF);
  // Stale until marked pending.
  EXPECT_EQ(r->plane[kPlane_b][32 * pic.fp()->yRowBytes + 32], before);
  HalfPelPlanes_MarkPending(r);
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  EXPECT_EQ(r->tileBuffer, tiles);
  const intertest::RefView v = intertest::FrameView(pic.fp());
  EXPECT_EQ(r->plane[kPlane_b][32 * pic.fp()->yRowBytes + 32], intertest::ModelHalfB(v, 0, 0));
}
