// Whole-macroblock kernels, vector cost and plane correlation, with the SSE2
// twins against their portable forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/core/frame_motion_info.h"
#include "codec/inter/inter.h"
#include "tests/common/twin.h"

// Checks the macroblock sample kernels, the motion-vector cost tables and helpers, and the plane
// correlation. Fixed cases with worked values pin the edge rules: rounding, clipping, clamped
// indexes, flat and empty planes. The twin cases feed the same generated input to a portable
// kernel and its SSE2 counterpart and require equal bytes, so a change of result in one form has
// to be made in the other too. No state passes from one test to another.
TEST(BlockKernels, AverageRoundsUpAndCopyIgnoresTheFirst) {
  alignas(16) uint8_t a[256], b[256], ca[128], cb[128], luma[16 * 32], chroma[8 * 32];
  std::memset(a, 10, 256);
  std::memset(b, 11, 256);
  std::memset(ca, 0, 128);
  std::memset(cb, 255, 128);
  CopyOrAverageBlock(luma, 32, chroma, 32, a, b, ca, cb, 0);
  // (10 + 11 + 1) >> 1 = 11, and for chroma (0 + 255 + 1) >> 1 = 128; truncation would give 10 and
  // 127.
  EXPECT_EQ(luma[0], 11);
  EXPECT_EQ(luma[15 * 32 + 15], 11);
  EXPECT_EQ(chroma[7 * 32 + 15], 128);
  // Mode 2 copies the second prediction, so the first may be null; mode 0 above averages the two.
  CopyOrAverageBlock(luma, 32, chroma, 32, nullptr, b, nullptr, cb, 2);
  EXPECT_EQ(luma[0], 11);
  EXPECT_EQ(chroma[0], 255);
}

// Both forms must agree on a sum that leaves 16 bits: 200 + 32767 = 32967 wraps to -32569 and
// clips to 0, not to 255. Widening the sum to 32 bits would change that result.
TEST(BlockKernels, ResidualAddCases) {
  struct Case {
    uint8_t p;
    int16_t r;
    uint8_t want;
  } cases[] = {{200, 100, 255}, {200, -250, 0}, {200, 32767, 0}, {250, 10, 255}, {3, -10, 0}, {7, 5, 12}};
  for (int sse2 = 0; sse2 < 2; sse2++)
    for (const Case &c : cases) {
      alignas(16) uint8_t dst[2 * 16];
      alignas(16) int16_t res[2 * 16];
      std::memset(dst, c.p, sizeof(dst));
      for (int16_t &v : res) v = c.r;
      if (sse2)
        AddResidualClip_SSE2(2, dst, 16, res);
      else
        AddResidualClip(2, 16, dst, res);
      EXPECT_EQ(dst[0], c.want) << int(c.p) << " " << c.r;
      EXPECT_EQ(dst[31], c.want);
    }
  // Rows are taken in pairs: 1 row changes nothing, 17 change 16.
  alignas(16) uint8_t dst[18 * 16];
  alignas(16) int16_t res[18 * 16];
  for (int16_t &v : res) v = 1;
  std::memset(dst, 0, sizeof(dst));
  AddResidualClip(1, 16, dst, res);
  EXPECT_EQ(dst[0], 0);
  // Row 15 completes the eighth pair and gets its 1; row 16 has no partner and stays 0.
  AddResidualClip(17, 16, dst, res);
  EXPECT_EQ(dst[15 * 16], 1);
  EXPECT_EQ(dst[16 * 16], 0);
}

TEST(BlockKernels, ResidualFormationAndEnergy) {
  alignas(16) uint8_t src[256], pred[256], csrc[128], cpred[128];
  std::memset(src, 0, 256);
  std::memset(pred, 255, 256);
  std::memset(csrc, 0, 128);
  std::memset(cpred, 255, 128);
  const MbPredDest s = {src, 16, csrc, 16}, p = {pred, 16, cpred, 16};
  alignas(16) int16_t luma[256], chroma[128];
  for (int sse2 = 0; sse2 < 2; sse2++) {
    (sse2 ? GetResidualFromPrediction_SSE2 : GetResidualFromPrediction)(&s, &p, luma, chroma);
    EXPECT_EQ(luma[255], -255);
    EXPECT_EQ(chroma[127], -255);
  }
  for (int16_t &v : luma) v = 1;
  for (int16_t &v : chroma) v = 1;
  // 256 luma and 128 chroma samples of 1 give 384. At -255 and 255 the squares are both 65025, so
  // the signs drop out and the sum is 24969600.
  EXPECT_EQ(MbResidualEnergy(luma, chroma), 384);
  for (int16_t &v : luma) v = -255;
  for (int16_t &v : chroma) v = 255;
  EXPECT_EQ(MbResidualEnergy(luma, chroma), 384 * 65025);
}

TEST(BlockKernelTwins, AddResidualClip) {
  twin::ForEachCase(200, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const int pitch = 16 * rng.Range(1, 3);
    std::vector<uint8_t> a(16 * pitch), b;
    alignas(16) int16_t res[256];
    twin::Fill(rng, pattern, a.data(), a.size());
    twin::Fill(rng, pattern, res, 256);
    // The kernels add in place, so the copy must be taken before the first call.
    b = a;
    AddResidualClip(16, pitch, a.data(), res);
    AddResidualClip_SSE2(16, b.data(), pitch, res);
    // Comparing whole rows of `pitch` bytes also catches writes past column 15 when the pitch is
    // 32 or 48.
    ASSERT_TRUE(twin::SameBytes(a.data(), b.data(), a.size()));
  });
}

TEST(BlockKernelTwins, AverageAndResidual) {
  twin::ForEachCase(200, [](twin::Rng &rng, twin::Pattern pattern, int) {
    alignas(16) uint8_t l0[256], l1[256], c0[128], c1[128];
    twin::Fill(rng, pattern, l0, 256);
    twin::Fill(rng, pattern, l1, 256);
    twin::Fill(rng, pattern, c0, 128);
    twin::Fill(rng, pattern, c1, 128);
    const int pitch = 16 * rng.Range(1, 4);
    twin::GuardedBuffer la(16 * pitch), lb(16 * pitch), ca(8 * pitch), cb(8 * pitch);
    CopyOrAverageBlock(la.data(), pitch, ca.data(), pitch, l0, l1, c0, c1, 0);
    AverageBlockRows_SSE2(lb.data(), cb.data(), pitch, pitch, l0, l1, c0, c1);
    ASSERT_TRUE(twin::SameBytes(la.data(), lb.data(), la.size()));
    ASSERT_TRUE(twin::SameBytes(ca.data(), cb.data(), ca.size()));
    ASSERT_TRUE(lb.GuardsIntact() && cb.GuardsIntact());
    const MbPredDest s = {l0, 16, c0, 16}, p = {l1, 16, c1, 16};
    alignas(16) int16_t ra[256], rb[256], rca[128], rcb[128];
    GetResidualFromPrediction(&s, &p, ra, rca);
    GetResidualFromPrediction_SSE2(&s, &p, rb, rcb);
    ASSERT_TRUE(twin::SameValues(ra, rb, 256));
    ASSERT_TRUE(twin::SameValues(rca, rcb, 128));
  });
}

TEST(MvCost, TablesFollowTheCodeLengths) {
  // Length of the unsigned Exp-Golomb code for k, 2 * floor(log2(k + 1)) + 1: k = 4 gives n = 2
  // and 5 bits.
  auto ueBits = [](uint32_t k) {
    int n = 0;
    while ((k + 1) >> (n + 1)) n++;
    return 2 * n + 1;
  };
  // Values 0, 1, -1, 2, -2 map to k = 0, 1, 2, 3, 4, so -1024 gives k = 2048, n = 11 and 23 bits.
  // The table has to accept negative indexes down to -2047.
  for (int v = -2047; v <= 2047; v++)
    ASSERT_EQ(kSignedExpGolombBits[v], ueBits(v > 0 ? 2 * v - 1 : -2 * v)) << v;
  for (int i = 0; i < 128; i++) ASSERT_EQ(kRefIdxCodeBits[i], i < 2 ? 0 : ueBits(i - 1)) << i;
  EXPECT_EQ(kSignedExpGolombBits[0], 1);
  EXPECT_EQ(kSignedExpGolombBits[-1024], 23);
  EXPECT_EQ(kSignedExpGolombBits[2047], 23);
}

// The first argument scales the bit count, with 65536 as one. Vector (0, 0) takes 1 + 1 bits; (1,
// -1) with a last argument of 2 takes 3 + 3 + 3 = 9.
TEST(MvCost, Cases) {
  EXPECT_EQ(MvCostBits(65536, 0, 0, 0), 2u);
  EXPECT_EQ(MvCostBits(65536, 1, -1, 2), 9u);
  EXPECT_EQ(MvCostBits(65536, 5000, 0, 0), MvCostBits(65536, 2047, 0, 0));
  EXPECT_EQ(MvCostBits(65536, -5000, 0, 0), MvCostBits(65536, -2047, 0, 0));
  // Clamped to -2047, this takes 23 + 1 bits; unclamped, -2048 would map to k = 4096 and need 25
  // for that component alone.
  EXPECT_EQ(MvCostBits(65536, -2048, 0, 0), 24u);
  EXPECT_EQ(MvCostBits(32768, 1, 0, 0), 2u);
  // 2 bits times 40000 / 65536 is about 1.22 and comes out as 1.
  EXPECT_EQ(MvCostBits(40000, 0, 0, 0), 1u);
}

TEST(MvCost, PartitionMotionEquality) {
  MbMotionCandidates c;
  std::memset(&c, 0, sizeof(c));
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 1u);
  c.numPartitions = 4;
  for (int i = 0; i < 4; i++) {
    c.partitions[i].mvL0 = PackMv(3, -2);
    c.partitions[i].refIdxL1 = 0x20;
    c.partitions[i].cost = 100u * i;  // costs and positions do not count
    c.partitions[i].x = 8u * (i & 1);
  }
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 1u);
  c.partitions[3].refIdxL1 = 1;
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 0u);
  // Put back first, so that the vector of partition 2 is the single difference.
  c.partitions[3].refIdxL1 = 0x20;
  c.partitions[2].mvL1 = 1;
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 0u);
  c.numPartitions = 1;
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 1u);
  c.numPartitions = 200;  // never past the 16 entries
  EXPECT_EQ(AllPartitionsHaveSameMotion(&c), 0u);
}

TEST(MvCost, SearchRecordAccessors) {
  const uint32_t a[2] = {7, 1}, b[2] = {7, 2}, c[2] = {8, 1};
  // Words after the first are ignored: b differs from a in word 1 and still counts as equal.
  EXPECT_EQ(FirstWordsDiffer(a, b), 0u);
  EXPECT_EQ(FirstWordsDiffer(a, c), 1u);
  int32_t range[2] = {};
  EXPECT_EQ(SetRangeAndQuarterRange(range, 48), 192);
  EXPECT_EQ(range[0], 48);
  EXPECT_EQ(range[1], 192);

  MbMotionInfo info{};
  info.refIdxL0 = 0;
  info.refIdxL1 = kMotionRefIdxUnused;
  info.mvL0 = PackMv(5, -3);
  info.mvL1 = 0x7FFF7FFF;
  info.predMode = 4;
  info.cost[0] = MbMotionCost{900, 800, 100};
  info.cost[1] = MbMotionCost{0xFFFFFFFF, 0, 0};
  struct Case {
    uint32_t list, refIdx, mv, total;
  } cases[] = {{0, 0, PackMv(5, -3), 900}, {1, kMotionRefIdxUnused, 0x7FFF7FFF, 0xFFFFFFFF}};
  for (const Case &k : cases) {
    uint32_t refIdx = 99, mv = 0, mode = 0;
    MbMotionCost entry{};
    GetMbMotionOfList(&info, k.list, &refIdx, &mv, &entry, &mode);
    EXPECT_EQ(refIdx, k.refIdx) << k.list;
    EXPECT_EQ(mv, k.mv) << k.list;
    EXPECT_EQ(entry.total, k.total) << k.list;
    EXPECT_EQ(mode, 4u);
  }
  const uint8_t perMode[3] = {11, 22, 33};
  EXPECT_EQ(GetByteForPredMode(perMode, 4), 11);
  EXPECT_EQ(GetByteForPredMode(perMode, 6), 33);
  EXPECT_EQ(GetByteForPredMode(perMode, 9), 11);  // outside 4..6: never past the record
}

TEST(PlaneCorrelation, Cases) {
  for (int sse2 = 0; sse2 < 2; sse2++) {
    auto corr = sse2 ? ComputePlaneCorrelation_SSE2 : ComputePlaneCorrelation;
    uint8_t a[64], b[64];
    for (int i = 0; i < 64; i++) a[i] = static_cast<uint8_t>(i * 3 + (i % 5));
    EXPECT_EQ(corr(a, a, 8, 8, 8), 1.0f);
    for (int i = 0; i < 64; i++) b[i] = static_cast<uint8_t>(255 - a[i]);
    // An inverted plane correlates as fully as an equal one: the sign of the covariance does not
    // show in the result.
    EXPECT_NEAR(corr(a, b, 8, 8, 8), 1.0f, 1e-6);
    uint8_t flatA[64], flatB[64];
    std::memset(flatA, 100, 64);
    std::memset(flatB, 7, 64);
    // Flat planes have no variance to divide by; the result is 1 even though 100 and 7 differ.
    EXPECT_EQ(corr(flatA, flatB, 8, 8, 8), 1.0f);
    EXPECT_EQ(corr(a, b, 0, 8, 8), 1.0f);  // empty plane
  }
  // Flat A against b = {0, 0, 0, 4}: sqrt(4 / (4 * 12)).
  uint8_t flat[4] = {100, 100, 100, 100}, b[4] = {0, 0, 0, 4};
  // b sums to 4 and its squares to 16, so 4 * 16 - 4 * 4 = 48 stands under the root. Swapping the
  // planes gives the same value.
  EXPECT_FLOAT_EQ(ComputePlaneCorrelation(flat, b, 4, 1, 4), static_cast<float>(std::sqrt(4.0 / 48.0)));
  EXPECT_FLOAT_EQ(ComputePlaneCorrelation(b, flat, 4, 1, 4), static_cast<float>(std::sqrt(4.0 / 48.0)));
}

TEST(PlaneCorrelation, LargePlanesKeepExactSums) {
  // 4096 x 2160 of 255 against a ramp: the plain sums pass 2^31.
  const int w = 4096, h = 2160;
  std::vector<uint8_t> a(static_cast<size_t>(w) * h), b(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    // 8847360 samples averaging about 252 sum to about 2.23e9. Both planes hold the same bytes, so
    // the result must be exactly 1.
    a[i] = static_cast<uint8_t>(255 - (i % 7));
    b[i] = static_cast<uint8_t>(255 - (i % 7));
  }
  EXPECT_EQ(ComputePlaneCorrelation(a.data(), b.data(), w, h, w), 1.0f);
  EXPECT_EQ(ComputePlaneCorrelation_SSE2(a.data(), b.data(), w, h, w), 1.0f);
}

TEST(PlaneCorrelationTwins, RandomPlanesAnyWidth) {
  twin::ForEachCase(60, [](twin::Rng &rng, twin::Pattern pattern, int) {
    // Widths from 1 to 70 take in very short rows and many remainders; a pitch above the width
    // puts bytes between rows that must stay out of the sums.
    const int w = rng.Range(1, 70), h = rng.Range(1, 20), pitch = w + rng.Range(0, 9);
    std::vector<uint8_t> a(static_cast<size_t>(pitch) * h), b(a.size());
    twin::Fill(rng, pattern, a.data(), a.size());
    twin::Fill(rng, twin::Pattern::kRandom, b.data(), b.size());
    const float p = ComputePlaneCorrelation(a.data(), b.data(), w, h, pitch);
    const float s = ComputePlaneCorrelation_SSE2(a.data(), b.data(), w, h, pitch);
    // The floats are compared bit for bit, so even a difference in the last place fails.
    ASSERT_TRUE(twin::SameBytes(&p, &s, sizeof(float))) << w << "x" << h << ": " << p << " vs " << s;
  });
}

TEST(PlaneCorrelationTwins, WideRowsOfExtremes) {
  // Rows long enough that the SSE2 form empties its 32-bit lanes part way.
  twin::ForEachCase(12, [](twin::Rng &rng, twin::Pattern pattern, int i) {
    const int w = 8 * 8192 + rng.Range(1, 40), h = 2, pitch = w + rng.Range(0, 9);
    std::vector<uint8_t> a(static_cast<size_t>(pitch) * h), b(a.size());
    twin::Fill(rng, pattern, a.data(), a.size());
    // Odd cases use the pattern for both planes, even ones pair it with random samples.
    twin::Fill(rng, i % 2 ? pattern : twin::Pattern::kRandom, b.data(), b.size());
    const float p = ComputePlaneCorrelation(a.data(), b.data(), w, h, pitch);
    const float s = ComputePlaneCorrelation_SSE2(a.data(), b.data(), w, h, pitch);
    ASSERT_TRUE(twin::SameBytes(&p, &s, sizeof(float))) << w << "x" << h << ": " << p << " vs " << s;
  });
}
