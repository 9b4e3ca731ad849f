// Activity kernels against a plain model (both forms, the SSE2 one reading
// the 8x8 values from the texture statistics), and the texture test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec/core/texture_stats.h"
#include "codec/motion/activity_kernels.h"
#include "tests/common/twin.h"

namespace {

// Expected values for one macroblock. A deviation of -255 to 255 is stored at index d + 255, hence
// 511 bins.
struct Model {
  uint32_t mean8[4], act8[4], act4[16], hist[511] = {};
};

// Measures the 16x16 block in two passes, over four 8x8 blocks and then sixteen 4x4 blocks, both
// in raster order. Only the 4x4 pass fills the histogram.
Model Measure(const uint8_t *mb, int stride) {
  Model m;
  for (int k = 0; k < 4; ++k) {
    uint32_t sum = 0, sse = 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) sum += mb[(8 * (k >> 1) + r) * stride + 8 * (k & 1) + c];
    // Adding half the divisor rounds to nearest: a sum of 100 gives 132 / 64 = 2.
    m.mean8[k] = (sum + 32) / 64;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        // Deviations are taken from the rounded mean, so the activity can differ slightly from an
        // exact variance.
        const int d = mb[(8 * (k >> 1) + r) * stride + 8 * (k & 1) + c] - static_cast<int>(m.mean8[k]);
        sse += d * d;
      }
    m.act8[k] = (sse + 32) >> 6;
  }
  for (int k = 0; k < 16; ++k) {
    uint32_t sum = 0, sse = 0;
    // Block 6 starts at row 4, column 8.
    const int r0 = 4 * (k / 4), c0 = 4 * (k % 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) sum += mb[(r0 + r) * stride + c0 + c];
    const int mean = static_cast<int>((sum + 8) / 16);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const int d = mb[(r0 + r) * stride + c0 + c] - mean;
        sse += d * d;
        m.hist[d + 255]++;
      }
    m.act4[k] = (sse + 8) >> 4;
  }
  return m;
}

}  // namespace

TEST(MbActivity, BothFormsEqualTheModel) {
  twin::ForEachCase(30, [](twin::Rng &rng, twin::Pattern p, int) {
    constexpr int kStride = 48;
    alignas(16) uint8_t plane[kStride * 20];
    twin::Fill(rng, p, plane, sizeof(plane));
    const uint8_t *mb = plane + 2 * kStride + 16;  // y 2, x 16
    const Model m = Measure(mb, kStride);
    uint8_t blockMean[8] = {};
    uint32_t blockActivity[8] = {};
    TextureStats stats{};
    stats.blockMean = blockMean;
    stats.blockActivity = blockActivity;
    for (int k = 0; k < 4; ++k) {
      // The macroblock at x 16 is the second in its row, so its four blocks are entries 4 to 7.
      // Entries 0 to 3 stay zero, so using them by mistake shows up whenever the model's values
      // are not zero.
      blockMean[4 + k] = static_cast<uint8_t>(m.mean8[k]);
      blockActivity[4 + k] = m.act8[k];
    }
    auto a = std::make_unique<MbActivityStats>(), b = std::make_unique<MbActivityStats>();
    std::memset(a.get(), 0, sizeof(*a));
    std::memset(b.get(), 0, sizeof(*b));
    // A start value other than zero shows that the means are added to the sum and do not replace
    // it.
    a->blockMeanSum = b->blockMeanSum = 1.5;
    // Both calls measure the same pixels: this one by position in the plane, the next by a pointer
    // to the block with position 0, 0.
    ComputeMbActivity(plane, kStride, 2, 16, 8, a.get(), 1, &stats);
    StoreMbActivity(mb, kStride, 0, 0, 8, b.get(), 1, &stats);
    for (const MbActivityStats *s : {a.get(), b.get()}) {
      for (int k = 0; k < 4; ++k) ASSERT_EQ(s->blockActivity8x8[k], static_cast<float>(m.act8[k]));
      ASSERT_EQ(s->blockMeanSum, 1.5 + m.mean8[0] + m.mean8[1] + m.mean8[2] + m.mean8[3]);
      for (int k = 0; k < 16; ++k) ASSERT_EQ(s->blockActivity4x4[k], m.act4[k]) << k;
      for (int d = 0; d < 511; ++d) ASSERT_EQ(s->deviationHistogram[d], m.hist[d]) << d;
    }
    // The records are not cleared first, so the checks below compare the two forms with each other
    // and not with the model.
    ComputeMbActivity2(plane, kStride, 2, 16, 8, a.get(), 1, &stats);
    StoreMbActivity2(mb, kStride, 0, 0, 8, b.get(), 1, &stats);
    ASSERT_EQ(a->blockMeanSum, b->blockMeanSum);  // unchanged by the second-generation forms
    ASSERT_EQ(a->deviationHistogram[255], b->deviationHistogram[255]);
  });
}

TEST(MbActivity, ConstantBlock) {
  alignas(16) uint8_t mb[256];
  std::memset(mb, 77, sizeof(mb));
  auto s = std::make_unique<MbActivityStats>();
  std::memset(s.get(), 0, sizeof(*s));
  ComputeMbActivity2(mb, 16, 0, 0, 8, s.get(), 0, nullptr);
  for (float v : s->blockActivity8x8) EXPECT_EQ(v, 0.0f);
  for (uint32_t v : s->blockActivity4x4) EXPECT_EQ(v, 0u);
  // Every pixel equals its block mean, so all 256 deviations are 0 and fall in bin 255.
  EXPECT_EQ(s->deviationHistogram[255], 256u);
  EXPECT_EQ(TestMbTexture(mb, 16, 0), 0);
}

TEST(TestMbTexture, Stages) {
  uint8_t rows[256], cols[256], noise[256];
  // The fixed seed gives the same noise block on each run.
  twin::Rng rng(4);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      rows[16 * r + c] = static_cast<uint8_t>(10 * r);  // constant rows
      cols[16 * r + c] = static_cast<uint8_t>(10 * c);  // constant columns
      noise[16 * r + c] = static_cast<uint8_t>(rng.Next());
    }
  // Neighbouring lines of rows and cols differ by 10, above threshold 4. The widest difference in
  // rows is 150, within 200, and no two bytes differ by more than 255, so those cases expect 0. No
  // difference can be as low as -1, so even rows gives 50 there.
  const struct {
    const uint8_t *block;
    int32_t threshold;
    uint8_t want;
  } cases[] = {{rows, 4, 1}, {cols, 4, 2}, {noise, 4, 50}, {rows, 200, 0}, {rows, -1, 50}, {noise, 255, 0}};
  for (const auto &c : cases) EXPECT_EQ(TestMbTexture(c.block, 16, c.threshold), c.want) << c.threshold;
}
