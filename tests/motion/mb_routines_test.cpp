// Macroblock routines: copies in and out of a picture, the 16x16 SADs against
// motion-compensated predictions, the trial cost, the stored differences, and
// the quadrant SATD with its clamped position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec/motion/block_cost.h"
#include "codec/motion/mb_routines.h"
#include "codec/transform/satd.h"
#include "codec/motion/search_kernels.h"
#include "tests/motion/support/kernel_model.h"

using motiontest::KernelFixture;
using motiontest::Mv;

// The two forms are called by name, since the level here only picks a function. Loading goes from
// macroblock (2, 1) and storing to (3, 2) of the same picture; the two do not overlap, so the
// second pass still loads unchanged source samples.
TEST(SourceMb, LoadAndStoreBothForms) {
  KernelFixture f(21);
  Frame *pic = f.ref.frame.get();
  for (int level = 0; level < 2; ++level) {
    alignas(16) uint8_t luma[256], chroma[128], luma2[256], chroma2[128];
    std::memset(chroma2, 0xEE, sizeof(chroma2));
    (level ? LoadSourceMb_SSE2 : LoadSourceMb)(pic, 2, 1, luma, chroma);
    (level ? LoadSourceMb_SSE2 : LoadSourceMb)(pic, 2, 1, luma2, nullptr);
    EXPECT_EQ(std::memcmp(luma, luma2, 256), 0);
    EXPECT_EQ(chroma2[0], 0xEE);  // null chroma: luma only
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(luma[16 * y + x], f.ref.pic->Luma(32 + x, 16 + y));
    // Chroma rows hold 16 bytes like luma rows, but there are half as many, so macroblock row 1
    // starts at chroma row 8 while the column offset stays 32.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(chroma[16 * y + x], f.ref.pic->Chroma(32 + x, 8 + y));
    MacroBlockCtx ctx{};
    ctx.currPic = pic;
    ctx.mbx = 3;
    ctx.mby = 2;
    (level ? StoreReconMb_SSE2 : StoreReconMb)(&ctx, luma, chroma);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(f.ref.pic->Luma(48 + x, 32 + y), luma[16 * y + x]);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(f.ref.pic->Chroma(48 + x, 16 + y), chroma[16 * y + x]);
  }
}

TEST(MotionCompSad, OneAndTwoVectorsAtBothLevels) {
  KernelFixture f(22);
  twin::Rng rng(23);
  f.Place(1, 1, 0, 0);
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (int i = 0; i < 32; ++i) {
      // Both index expressions run through all of 0 to 15. Multiplying by the odd number 7 only
      // reorders them, so the two vectors mostly get different values: i = 3 gives 3 and 5.
      const uint32_t mv0 = f.RandomMv(rng, i & 15, 6), mv1 = f.RandomMv(rng, (i * 7) & 15, 6);
      ASSERT_EQ(MotionCompSad16x16AtMv(f.source, 1u << 16 | 1, f.ref.frame.get(), mv0), f.ModelSad(mv0)) << level;
      // The two predictions are averaged with halves rounded up before the source is subtracted:
      // samples 10 and 11 give (10 + 11 + 1) >> 1 = 11. Averaging two separate SADs would give a
      // different sum.
      uint32_t bi = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) bi += std::abs(((f.Pred(mv0, x, y) + f.Pred(mv1, x, y) + 1) >> 1) - f.Src(x, y));
      ASSERT_EQ(MotionCompBiSad16x16AtMvs(f.source, 1u << 16 | 1, f.ref.frame.get(), mv0, f.ref.frame.get(), mv1), bi);
    }
  }
}

TEST(ComputeRdCost, TruncatesTheRateTerm) {
  alignas(16) uint8_t a[256] = {}, b[256] = {}, ca[128] = {}, cb[128] = {};
  a[5] = 3;    // 9
  ca[70] = 2;  // 4: the chroma term covers both components
  // Each cost is the distortion 9 + 4 = 13 plus lambda times rate with the fraction dropped: 2.5 *
  // 3 = 7.5 adds 7, and 0.5 * 7 = 3.5 adds 3. A zero lambda or a zero rate leaves the distortion
  // alone.
  struct Case {
    double lambda;
    uint32_t rate;
    uint32_t cost;
  } cases[] = {{2.5, 3, 13 + 7}, {0.0, 99, 13}, {7.0, 0, 13}, {0.5, 7, 13 + 3}};
  for (int level = 0; level < 2; ++level) {
    twin::SimdLevelScope simd(level);
    for (const Case &c : cases) {
      RdCost r{};
      ComputeRdCost(c.lambda, c.rate, a, ca, b, cb, &r);
      EXPECT_EQ(r.distortion, 13u);
      EXPECT_EQ(r.cost, c.cost);
      EXPECT_EQ(r.rate, c.rate);
      EXPECT_EQ(r.lambda, c.lambda);
    }
  }
}

TEST(ComputeSSD16xN, TwinsAndFullScale) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int) {
    alignas(16) uint8_t a[256], b[256];
    twin::Fill(rng, p, a, 256);
    twin::Fill(rng, p, b, 256);
    const uint32_t rows = static_cast<uint32_t>(rng.Range(0, 16));
    ASSERT_EQ(ComputeSSD16xN(a, b, rows), ComputeSSD16xN_SSE2(a, b, rows));
  });
  // The random cases only compare the twins with each other, so this pins the absolute value: 256
  // samples at 255 * 255 = 65025 each make 16646400.
  alignas(16) uint8_t hi[256], lo[256];
  std::memset(hi, 255, 256);
  std::memset(lo, 0, 256);
  EXPECT_EQ(ComputeSSD16xN(hi, lo, 16), 16646400u);
  EXPECT_EQ(ComputeSSD16xN_SSE2(hi, lo, 16), 16646400u);
  EXPECT_EQ(ComputeSSD16xN(hi, hi, 16), 0u);
}

TEST(ComputeSSD4x4, TwinsAndWrappingDifferences) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int) {
    int16_t a[64], b[64];
    twin::Fill(rng, p, a, 64, -300, 300);
    twin::Fill(rng, p, b, 64, -300, 300);
    ASSERT_EQ(ComputeSSD4x4(a, b), ComputeSSD4x4_SSE2(a, b));
    // With inputs within 300 of zero a difference is at most 600, so neither 16-bit wrapping nor
    // 32-bit saturation can occur and this plain sum is exact.
    uint32_t ssd8x8 = 0;
    for (int i = 0; i < 64; ++i) ssd8x8 += uint32_t((a[i] - b[i]) * (a[i] - b[i]));
    ASSERT_EQ(ComputeSSD8x8(a, b), ssd8x8);
    ASSERT_EQ(ComputeSSD8x8_SSE2(a, b), ssd8x8);
  });
  // 32767 - (-1) wraps to -32768, whose square is 2^30.
  int16_t x[64] = {}, y[64] = {};
  x[0] = 32767;
  y[0] = -1;
  EXPECT_EQ(ComputeSSD4x4(x, y), 1u << 30);
  EXPECT_EQ(ComputeSSD4x4_SSE2(x, y), 1u << 30);
  EXPECT_EQ(ComputeSSD8x8(x, y), 1u << 30);
  EXPECT_EQ(ComputeSSD8x8_SSE2(x, y), 1u << 30);
  // Sixteen such squares pass 32 bits: the portable form saturates, the
  // SSE2 form wraps.
  for (int i = 0; i < 64; ++i) x[i] = 32767, y[i] = -1;
  EXPECT_EQ(ComputeSSD4x4(x, y), 0xFFFFFFFFu);
  // The sum is 16 * 2^30 = 2^34, a multiple of 2^32, so nothing remains after wrapping.
  EXPECT_EQ(ComputeSSD4x4_SSE2(x, y), 0u);
  EXPECT_EQ(ComputeSSD8x8(x, y), 0xFFFFFFFFu);
  // Unlike the 4x4 SSE2 form, the 8x8 one saturates, so both 8x8 forms agree even at 64 * 2^30.
  EXPECT_EQ(ComputeSSD8x8_SSE2(x, y), 0xFFFFFFFFu);
  // Three such squares fit in 32 bits, four do not.
  for (int i = 3; i < 64; ++i) y[i] = 32767;
  EXPECT_EQ(ComputeSSD8x8_SSE2(x, y), 3u << 30);
  // The fourth square brings the sum to exactly 2^32, one more than a uint32_t can hold, which is
  // the smallest overflow these squares can make.
  y[3] = -1;
  EXPECT_EQ(ComputeSSD8x8_SSE2(x, y), 0xFFFFFFFFu);
}

// The result is vector minus predictor, the first pair going to mvL0 and the second to mvL1 of the
// entry for the given partition. At the extremes -32768 - 32767 = -65535 wraps to 1, and 32767 +
// 32768 = 65535 wraps to -1.
TEST(SetPartitionMvd, DifferencesWrapIn16Bits) {
  MbPredInfo info{};
  MacroBlockCtx ctx{};
  ctx.mbPredInfoPtr = &info;
  const int16_t mvp[4] = {5, -7, 32767, -32768}, mv[4] = {5, -7, -32768, 32767};
  SetPartitionMvd(3, mvp, mv, &ctx);
  const MbPartEntry &e = info.interMbParts.uu[3];
  EXPECT_EQ(e.mvL0[0], 0);
  EXPECT_EQ(e.mvL0[1], 0);
  EXPECT_EQ(e.mvL1[0], 1);
  EXPECT_EQ(e.mvL1[1], -1);
}

namespace {

// The model of the quadrant SATD: the standard's prediction of the block at
// its clamped position (the clamped columns and rows all lie in the
// replicated border, where one column right holds the same values).
void ModelQuadrants(const KernelFixture &f, int mbX, int mbY, int mvx, int mvy, uint32_t out[4]) {
  // The shift rounds down, which matches the non-negative fraction from the mask: -5 splits into
  // -2 whole samples and 3 quarters. Only the whole part is clamped; the fraction is kept. At -19
  // the block covers columns -19 to -4, so even a filter reaching three samples right stays
  // outside the picture.
  const int x = std::min(std::max(16 * mbX + (mvx >> 2), -19), f.view.width + 2);
  const int y = std::min(std::max(16 * mbY + (mvy >> 2), -19), f.view.height + 2);
  for (int q = 0; q < 4; ++q) {
    int32_t d[64];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        // Bit 0 of q selects the right half and bit 1 the lower half, so q = 2 covers columns 0 to
        // 7 of rows 8 to 15.
        const int px = 8 * (q & 1) + c, py = 8 * (q >> 1) + r;
        d[8 * r + c] = intertest::ModelLumaSample(f.view, x + px, y + py, mvx & 3, mvy & 3) - f.source[16 * py + px];
      }
    out[q] = motiontest::ModelSatd(d, 8, 8);
  }
}

}  // namespace

TEST(MotionCompSatdQuadrants, EqualsTheModelWithClampedPositions) {
  KernelFixture f(24);
  twin::Rng rng(25);
  // Bit q of the mask marks a quadrant the call must write. Shape 1 splits into upper and lower
  // halves, shape 2 into left and right, shape 3 into single quadrants; shape 9 checks that a
  // value above 3 acts like shape 0.
  struct Sel {
    uint32_t shape, part, mask;
  } sels[] = {{0, 0, 0xF}, {1, 0, 0x3}, {1, 1, 0xC}, {2, 0, 0x5}, {2, 1, 0xA},
              {3, 0, 0x1}, {3, 1, 0x2}, {3, 2, 0x4}, {3, 3, 0x8}, {9, 0, 0xF}};
  for (int phase = 0; phase < 16; ++phase)
    for (int i = 0; i < 8; ++i) {
      const int range = i < 4 ? 100 : 4000;  // far outside: clamped
      // The multiple of 4 leaves the low two bits clear, so the phase alone sets the fraction,
      // also for negative vectors: -400 + 3 = -397 still has fraction 3. The largest magnitude,
      // about 16000, fits in int16_t.
      const int16_t mv[2] = {static_cast<int16_t>(4 * rng.Range(-range, range) + (phase & 3)),
                             static_cast<int16_t>(4 * rng.Range(-range, range) + (phase >> 2))};
      const int mbX = rng.Range(0, 3), mbY = rng.Range(0, 2);
      uint32_t want[4];
      ModelQuadrants(f, mbX, mbY, mv[0], mv[1], want);
      for (const Sel &s : sels) {
        // Distinct starting values show whether a quadrant outside the mask was left untouched,
        // since each must still hold q + 1 afterwards.
        uint16_t costs[4] = {1, 2, 3, 4};
        MotionCompSatdQuadrants_SSE2(f.ref.frame.get(), mv, mbX, mbY, f.source, costs, s.part, s.shape);
        for (int q = 0; q < 4; ++q)
          ASSERT_EQ(costs[q], (s.mask >> q & 1) ? want[q] : static_cast<uint32_t>(q + 1))
              << "phase " << phase << " shape " << s.shape << " part " << s.part << " q " << q;
      }
    }
  // The zero vector of an interior macroblock: the four costs add up to the
  // 16x16 SATD of the co-located block.
  uint16_t costs[4];
  const int16_t zero[2] = {0, 0};
  MotionCompSatdQuadrants_SSE2(f.ref.frame.get(), zero, 1, 1, f.source, costs, 0, 0);
  f.Place(1, 1, 0, 0);
  EXPECT_EQ(costs[0] + costs[1] + costs[2] + costs[3], Satd16x16_SSE2(f.source, 16, f.At(0, 0), f.params.rowBytes));
  twin::SimdLevelScope simd(0);
  // At level 0 the same call yields 65535, the largest uint16_t, instead of a measured cost. Shape
  // 1 part 1 covers the lower half, hence the checks on quadrants 2 and 3.
  MotionCompSatdQuadrants_SSE2(f.ref.frame.get(), zero, 1, 1, f.source, costs, 1, 1);
  EXPECT_EQ(costs[2], 65535);
  EXPECT_EQ(costs[3], 65535);
}
