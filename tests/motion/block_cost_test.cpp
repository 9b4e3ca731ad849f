// Block-cost kernels: both forms against plain models of SAD, the average
// and the sums, at every block size and offset inside a macroblock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"
#include "tests/common/twin.h"

using twin::Pattern;
using twin::Rng;

namespace {

// Width first, then height. The kernels take both packed as height << 8 | width, so {16, 8}
// becomes 0x0810.
const int kSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

uint32_t ModelSad(const uint8_t *a, int aStride, const uint8_t *b, int bStride, int w, int h) {
  uint32_t s = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += static_cast<uint32_t>(std::abs(a[y * aStride + x] - b[y * bStride + x]));
  return s;
}

}  // namespace

TEST(SadPlusMvCost, BothFormsEqualTheModelAtEverySizeAndOffset) {
  twin::ForEachCase(20, [](Rng &rng, Pattern p, int) {
    const int stride = 16 * rng.Range(1, 4);
    // At the widest stride, 64, sixteen source rows take 1024 bytes, which is the size of src. The
    // prediction has 16-byte rows whatever the source stride is.
    alignas(16) uint8_t src[64 * 16], pred[256];
    twin::Fill(rng, p, src, sizeof(src));
    twin::Fill(rng, p, pred, sizeof(pred));
    const int16_t mvd[2] = {static_cast<int16_t>(rng.Range(-3000, 3000)), static_cast<int16_t>(rng.Range(-3000, 3000))};
    for (const auto &sz : kSizes)
      for (int oy = 0; oy + sz[1] <= 16; oy += sz[1])
        for (int ox = 0; ox + sz[0] <= 16; ox += sz[0]) {
          const uint16_t size = static_cast<uint16_t>(sz[1] << 8 | sz[0]);
          const uint8_t *s = src + oy * stride + ox, *q = pred + 16 * oy + ox;
          const uint32_t sad = ModelSad(s, stride, q, 16, sz[0], sz[1]);
          // With the last argument 0 the vector difference may be null, and the result must be the
          // bare SAD.
          ASSERT_EQ(SadPlusMvCost(s, stride, q, nullptr, 0, size, 0), sad);
          ASSERT_EQ(SadPlusMvCost_SSE2(s, stride, q, nullptr, 0, size, 0), sad);
          const uint32_t lambda = static_cast<uint32_t>(rng.Range(1, 40 << 16));
          // The expected motion part comes from MvCostBits itself, so this checks that it is added
          // to the SAD, not how it is priced.
          const uint32_t want = sad + MvCostBits(lambda, mvd[0], mvd[1], 1);
          ASSERT_EQ(SadPlusMvCost(s, stride, q, mvd, lambda, size, 1), want);
          ASSERT_EQ(SadPlusMvCost_SSE2(s, stride, q, mvd, lambda, size, 1), want);
        }
  });
}

// A 4-wide block at offset 12: the bytes beyond column 3 (the next block's)
// do not count, and neither form reads past the 16x16 buffers.
TEST(SadPlusMvCost, NarrowBlocksReadOnlyTheirColumns) {
  twin::GuardedBuffer src(256), pred(256);
  std::memset(src.data(), 7, 256);
  std::memset(pred.data(), 7, 256);
  for (int y = 8; y < 16; ++y) src.data()[16 * y + 8] = 200;  // column 8: outside a block at 12
  // The block covers rows and columns 12 to 15, so its last byte is byte 255 of the buffer and
  // anything read beyond it lies outside.
  EXPECT_EQ(SadPlusMvCost(src.data() + 12 + 16 * 12, 16, pred.data() + 12 + 16 * 12, nullptr, 0, 0x0404, 0), 0u);
  EXPECT_EQ(SadPlusMvCost_SSE2(src.data() + 12 + 16 * 12, 16, pred.data() + 12 + 16 * 12, nullptr, 0, 0x0404, 0), 0u);
  // The 8x8 block at column 8 does contain the changed column: 8 rows, each differing by 200 - 7 =
  // 193.
  EXPECT_EQ(SadPlusMvCost_SSE2(src.data() + 8 + 16 * 8, 16, pred.data() + 8 + 16 * 8, nullptr, 0, 0x0808, 0), 8u * 193);
  EXPECT_TRUE(src.GuardsIntact());
  EXPECT_TRUE(pred.GuardsIntact());
}

TEST(MacroblockSads, SubBlocksQuadrantsAnd16x16) {
  // Column and row in 4-sample units of the 4x4 block scan order.
  const int scanX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
  // Block 6, for example, has column 2 and row 1, so it starts at sample (8, 4).
  const int scanY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  twin::ForEachCase(40, [&](Rng &rng, Pattern p, int) {
    alignas(16) uint8_t src[32 * 16], pred[256];
    twin::Fill(rng, p, src, sizeof(src));
    twin::Fill(rng, p, pred, sizeof(pred));
    // Only the sub-block kernel takes a stride. The quadrant and 16x16 kernels read src as 16-byte
    // rows, so their models below use 16 even when 32 was drawn here.
    const int stride = rng.Bit() ? 32 : 16;
    int16_t a[16], b[16];
    SadSubBlocks16x16(src, stride, pred, a);
    SadSubBlocks16x16_SSE2(src, stride, pred, b);
    for (int n = 0; n < 16; ++n) {
      const int want = static_cast<int>(ModelSad(src + 4 * scanY[n] * stride + 4 * scanX[n], stride,
                                                 pred + 64 * scanY[n] + 4 * scanX[n], 16, 4, 4));
      ASSERT_EQ(a[n], want) << n;
      ASSERT_EQ(b[n], want) << n;
    }
    uint16_t quadrants[4];
    SadQuadrants16x16(src, pred, quadrants);
    for (int q = 0; q < 4; ++q) {
      // Quadrants come in raster order: q = 3 starts at 128 + 8 = 136, which is row 8, column 8.
      const uint32_t want = ModelSad(src + 128 * (q >> 1) + 8 * (q & 1), 16, pred + 128 * (q >> 1) + 8 * (q & 1), 16, 8, 8);
      ASSERT_EQ(quadrants[q], want);
    }
    const uint32_t whole = ModelSad(src, 16, pred, 16, 16, 16);
    ASSERT_EQ(Sad16x16(src, pred), whole);
    ASSERT_EQ(Sad16x16_SSE2(src, pred), whole);
  });
}

TEST(MacroblockSads, Extremes) {
  alignas(16) uint8_t hi[256], lo[256];
  std::memset(hi, 255, sizeof(hi));
  std::memset(lo, 0, sizeof(lo));
  // 256 samples x 255 = 65280 is the largest 16x16 SAD, and it still fits in 16 bits.
  EXPECT_EQ(Sad16x16(hi, lo), 65280u);
  EXPECT_EQ(Sad16x16_SSE2(hi, lo), 65280u);
  EXPECT_EQ(SadPlusMvCost(hi, 16, lo, nullptr, 0, 0x1010, 0), 65280u);
  EXPECT_EQ(SadPlusMvCost_SSE2(hi, 16, lo, nullptr, 0, 0x1010, 0), 65280u);
  int16_t sub[16];
  SadSubBlocks16x16_SSE2(hi, 16, lo, sub);
  // 16 samples x 255 = 4080, the largest 4x4 SAD, well inside int16_t.
  for (int16_t v : sub) EXPECT_EQ(v, 4080);
  SadSubBlocks16x16(hi, 16, hi, sub);
  for (int16_t v : sub) EXPECT_EQ(v, 0);
}

TEST(AverageBlock, RoundsUpAndWritesOnlyTheBlock) {
  twin::Rng rng(5);
  for (const auto &sz : kSizes) {
    uint8_t a[256], b[256], dst[256];
    twin::Fill(rng, Pattern::kRandom, a, 256);
    twin::Fill(rng, Pattern::kRandom, b, 256);
    // The filler shows stray writes: each byte outside the block must still be 0xEE afterwards.
    std::memset(dst, 0xEE, sizeof(dst));
    AverageBlock(dst, a, b, static_cast<uint16_t>(sz[1] << 8 | sz[0]));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(dst[16 * y + x], x < sz[0] && y < sz[1] ? (a[16 * y + x] + b[16 * y + x] + 1) >> 1 : 0xEE);
  }
  uint8_t a[16] = {1}, b[16] = {2}, dst[16] = {9};
  AverageBlock(dst, a, b, 0x0004);  // height 0
  EXPECT_EQ(dst[0], 9);
  AverageBlock(dst, a, b, 0x0101);
  EXPECT_EQ(dst[0], 2);  // (1 + 2 + 1) >> 1
}

TEST(SumOfRectangle, Sums) {
  uint8_t p[4 * 10];
  for (int i = 0; i < 40; ++i) p[i] = static_cast<uint8_t>(i);
  // Three rows of two bytes, ten apart, starting at byte 1.
  EXPECT_EQ(SumOfRectangle(3, p + 1, 2, 10), 1u + 2 + 11 + 12 + 21 + 22);
  // Zero rows give zero, whatever the width.
  EXPECT_EQ(SumOfRectangle(0, p, 5, 10), 0u);
}
