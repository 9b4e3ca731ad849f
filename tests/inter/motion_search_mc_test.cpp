// The motion search's predictions: one block from the tiles, and the SSE2
// forms from the separate planes (16x16 block, bi-predicted partition,
// prediction fused with its SAD), which must give the same samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "tests/inter/support/test_frame.h"

using namespace intertest;

namespace {

// Checks motion-compensated luma blocks in a chain of references. MotionCompOneBlock is compared
// sample by sample with an independent model, at SIMD levels 0 and 1. Its portable level then
// supplies the expected samples for the SSE2 forms that work from separate planes: the 16x16
// block, the bi-predicted block and the predictions fused with a SAD. The last tests cover planes
// built on demand, the largest SAD and failed allocation. Outputs have a pitch of 16 bytes, and
// the block starts at the first byte whatever its offset in the macroblock.
const int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

// Vectors with every phase, small and far outside the picture.
PackedMv RandomMv(twin::Rng &rng) {
  // Vectors are in quarter samples: 800 reaches 200 samples, well past the largest picture here,
  // while 48 reaches 12 and mostly stays near the block.
  const int range = rng.Bit() ? 800 : 48;
  return PackMv(static_cast<int16_t>(rng.Range(-range, range)), static_cast<int16_t>(rng.Range(-range, range)));
}

// MotionCompOneBlock at the portable level.
void PortableBlock(Frame *ref, PackedMv mv, int mbx, int mby, int xo, int yo, int w, int h, uint8_t *out) {
  twin::SimdLevelScope simd(0);
  // The size packs the width in the low byte and the height in the high byte, so 16x8 is 16 + 8 *
  // 256 = 2064. ASSERT_EQ needs a function that returns void, hence the result through out.
  ASSERT_EQ(MotionCompOneBlock(ref, &mv, mbx, mby, xo, yo, static_cast<uint16_t>(w | h << 8), out), 0);
}

}  // namespace

TEST(OneBlockMc, EqualsTheModelAtEveryPhaseSizeAndEdge) {
  TestFrame ref(48, 32, kStructure_Encoder, false);
  twin::Rng rng(61);
  ref.pic->FillRandom(rng);
  const RefView v = FrameView(&ref.frame->pixels);
  // The generator is not reseeded between levels, so the random blocks differ from level to level.
  // That is fine because each is held against the model, not against the other level.
  for (int level = 0; level < 2; level++) {
    twin::SimdLevelScope simd(level);
    for (int iteration = 0; iteration < 400; iteration++) {
      // The first 16 vectors step through all phase pairs far outside the picture. Both bases are
      // multiples of 4, so iteration 6 gives -399 and 902, which are phases 1 and 2.
      const PackedMv mv = iteration < 16 ? PackMv(static_cast<int16_t>(-400 + (iteration >> 2)),
                                                  static_cast<int16_t>(900 + (iteration & 3)))
                                         : RandomMv(rng);
      const int mbx = rng.Range(0, 2), mby = rng.Range(0, 1);
      const auto &shape = kShapes[rng.Range(0, 6)];
      // Offsets are multiples of 4 that keep the block inside its macroblock: a width of 8 allows
      // 0, 4 and 8.
      const int xo = 4 * rng.Range(0, (16 - shape[0]) / 4), yo = 4 * rng.Range(0, (16 - shape[1]) / 4);
      alignas(16) uint8_t out[256];
      std::memset(out, 0xEE, sizeof(out));
      ASSERT_EQ(MotionCompOneBlock(ref.frame.get(), &mv, mbx, mby, xo, yo,
                                   static_cast<uint16_t>(shape[0] | shape[1] << 8), out),
                0);
      const int mvx = PackedMvX(mv), mvy = PackedMvY(mv);
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          // The shift rounds down and the mask gives the matching positive fraction, also for
          // negative vectors: -5 becomes -2 whole samples and 3 quarters. Outside the block the
          // fill byte must survive.
          const int want = x < shape[0] && y < shape[1]
                               ? ModelLumaSample(v, 16 * mbx + xo + x + (mvx >> 2), 16 * mby + yo + y + (mvy >> 2),
                                                 mvx & 3, mvy & 3)
                               : 0xEE;
          ASSERT_EQ(out[16 * y + x], want) << "level " << level << " mv " << mvx << "," << mvy << " sample " << x
                                           << "," << y;
        }
    }
  }
}

TEST(SeparatePlaneMc, Luma16x16EqualsTheTiledBlock) {
  TestFrame ref(64, 48, kStructure_Encoder, false);
  twin::Rng rng(62);
  ref.pic->FillRandom(rng);
  for (int iteration = 0; iteration < 300; iteration++) {
    const PackedMv mv = RandomMv(rng);
    const int mbx = rng.Range(0, 3), mby = rng.Range(0, 2);
    alignas(16) uint8_t want[256], got[256];
    PortableBlock(ref.frame.get(), mv, mbx, mby, 0, 0, 16, 16, want);
    // The size argument is ignored: the block is always 16x16.
    ASSERT_EQ(MotionCompLuma16x16_SSE2(ref.frame.get(), &mv, mbx, mby, 0, 0, 8 | 8 << 8, got), 0);
    ASSERT_TRUE(twin::SameBytes(want, got, 256)) << PackedMvX(mv) << "," << PackedMvY(mv);
  }
}

TEST(SeparatePlaneMc, BiPredictedBlockAveragesTheTwoLists) {
  // The references differ in size, so each list has to use the dimensions of its own frame.
  // Macroblock positions below stay within 0 and 1 to fit the smaller one.
  TestFrame ref0(64, 48, kStructure_Encoder, false), ref1(32, 32, kStructure_Encoder, false);
  twin::Rng rng(63);
  ref0.pic->FillRandom(rng);
  ref1.pic->FillRandom(rng);
  for (int iteration = 0; iteration < 300; iteration++) {
    const PackedMv mv0 = RandomMv(rng), mv1 = RandomMv(rng);
    const auto &shape = kShapes[rng.Range(0, 6)];
    const int xo = 4 * rng.Range(0, (16 - shape[0]) / 4), yo = 4 * rng.Range(0, (16 - shape[1]) / 4);
    const int mbx = rng.Range(0, 1), mby = rng.Range(0, 1);
    alignas(16) uint8_t p0[256], p1[256], got[256];
    PortableBlock(ref0.frame.get(), mv0, mbx, mby, xo, yo, shape[0], shape[1], p0);
    PortableBlock(ref1.frame.get(), mv1, mbx, mby, xo, yo, shape[0], shape[1], p1);
    std::memset(got, 0xEE, sizeof(got));
    ASSERT_EQ(MotionCompBiPredBlock_SSE2(ref0.frame.get(), ref1.frame.get(), &mv0, &mv1, mbx, mby, xo, yo,
                                         static_cast<uint16_t>(shape[0] | shape[1] << 8), got),
              0);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        // The average rounds up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
        const int want = x < shape[0] && y < shape[1] ? (p0[16 * y + x] + p1[16 * y + x] + 1) >> 1 : 0xEE;
        ASSERT_EQ(got[16 * y + x], want) << shape[0] << "x" << shape[1] << " at " << x << "," << y;
      }
  }
}

TEST(SeparatePlaneMc, BiPredictedBlockSizeSelection) {
  TestFrame ref(32, 32, kStructure_Encoder, false);
  twin::Rng rng(64);
  ref.pic->FillRandom(rng);
  // rows and bytes give the area that is expected to be written for a size outside the usual
  // shapes. Width 16 with height 4, 32 or 0 writes 8 rows, width 4 with height 16 or 2 writes 4
  // rows, and the remaining entries write nothing yet still return 0.
  struct Case {
    uint16_t size;
    int rows, bytes;
  } cases[] = {{16 | 4 << 8, 8, 16},  {16 | 32 << 8, 8, 16}, {16 | 0 << 8, 8, 16}, {4 | 16 << 8, 4, 4},
               {4 | 2 << 8, 4, 4},    {8 | 2 << 8, 0, 0},    {8 | 32 << 8, 0, 0},  {32 | 32 << 8, 0, 0},
               {12 | 12 << 8, 0, 0},  {0, 0, 0}};
  const PackedMv mv = PackMv(5, -3);
  for (const Case &c : cases) {
    alignas(16) uint8_t got[256];
    std::memset(got, 0xEE, sizeof(got));
    // Both lists use the same frame and vector, and (p + p + 1) >> 1 is p, so the result can be
    // compared with a single prediction.
    ASSERT_EQ(MotionCompBiPredBlock_SSE2(ref.frame.get(), ref.frame.get(), &mv, &mv, 0, 0, 0, 0, c.size, got), 0);
    // Untouched bytes stay; written ones equal the single prediction.
    alignas(16) uint8_t single[256];
    PortableBlock(ref.frame.get(), mv, 0, 0, 0, 0, 16, 16, single);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++)
        ASSERT_EQ(got[16 * y + x], y < c.rows && x < c.bytes ? single[16 * y + x] : 0xEE) << c.size;
  }
}

TEST(SeparatePlaneMc, FusedSadEqualsTheSadOfThePrediction) {
  TestFrame ref(48, 48, kStructure_Encoder, false);
  twin::Rng rng(65);
  ref.pic->FillRandom(rng);
  for (int iteration = 0; iteration < 300; iteration++) {
    const PackedMv mv = RandomMv(rng);
    const int mbx = rng.Range(0, 2), mby = rng.Range(0, 2);
    alignas(16) uint8_t source[256], pred[256];
    // The pattern changes with each iteration, so each of the six is used 50 times.
    twin::Fill(rng, twin::kAllPatterns[iteration % 6], source, 256);
    PortableBlock(ref.frame.get(), mv, mbx, mby, 0, 0, 16, 16, pred);
    // 16 bits are enough: the largest sum is 256 * 255 = 65280.
    uint16_t quadrants[4], whole;
    ASSERT_EQ(MotionCompSad16x16Quadrants_SSE2(ref.frame.get(), &mv, mbx, mby, source, quadrants), 0);
    ASSERT_EQ(MotionCompSad16x16_SSE2(ref.frame.get(), &mv, mbx, mby, source, &whole), 0);
    int want[4] = {0, 0, 0, 0};
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) want[(y / 8) * 2 + x / 8] += std::abs(source[16 * y + x] - pred[16 * y + x]);
    for (int q = 0; q < 4; q++) ASSERT_EQ(quadrants[q], want[q]) << q;
    ASSERT_EQ(whole, want[0] + want[1] + want[2] + want[3]);
  }
}

TEST(SeparatePlaneMc, SadExtremesAndOnDemandPlanes) {
  TestFrame ref(32, 32, kStructure_Encoder, false);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) ref.pic->Luma(x, y) = 0;
  HalfPelPlanes *r = ref.frame->pixels.halfPelPlanes;
  // Nothing has been predicted from this frame yet, so its planes do not exist. The calls below
  // depend on that to exercise the allocation.
  EXPECT_EQ(r->isAllocated.load(), 0);
  alignas(16) uint8_t source[256];
  std::memset(source, 255, 256);
  // With a zero vector, the prediction is the picture's own samples, all 0, and each difference is
  // 255.
  const PackedMv mv = PackMv(0, 0);
  uint16_t whole, quadrants[4];
  // The whole form allocates and computes the planes itself.
  ASSERT_EQ(MotionCompSad16x16_SSE2(ref.frame.get(), &mv, 1, 1, source, &whole), 0);
  EXPECT_EQ(whole, 65280);
  EXPECT_EQ(r->planesPending.load(), 0u);
  ASSERT_EQ(MotionCompSad16x16Quadrants_SSE2(ref.frame.get(), &mv, 0, 0, source, quadrants), 0);
  // A quadrant has 64 samples, and 64 * 255 = 16320.
  for (uint16_t q : quadrants) EXPECT_EQ(q, 16320);
}

TEST(SeparatePlaneMc, OutOfMemoryIsReportedAndTheOutputLeftAlone) {
  TestFrame ref(32, 32, kStructure_Encoder, false);
  alignas(16) uint8_t out[256];
  std::memset(out, 0x42, sizeof(out));
  const PackedMv mv = PackMv(1, 1);
  // The frame is fresh and has no planes, so both calls have to allocate and both meet the
  // failure.
  MemoryTestHook_FailAfter(0);
  EXPECT_EQ(MotionCompLuma16x16_SSE2(ref.frame.get(), &mv, 0, 0, 0, 0, 16 | 16 << 8, out), kMemFullErr);
  EXPECT_EQ(MotionCompOneBlock(ref.frame.get(), &mv, 0, 0, 0, 0, 16 | 16 << 8, out), kMemFullErr);
  // Ends the forced failure, which the last call needs in order to succeed.
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(out[0], 0x42);
  // The same frame must still work after the failed attempts, so they may not leave its planes
  // marked as ready.
  EXPECT_EQ(MotionCompOneBlock(ref.frame.get(), &mv, 0, 0, 0, 0, 16 | 16 << 8, out), 0);
}
