#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/core/frame_planes.h"
#include "codec/core/frame_stats.h"
#include "codec/core/round_to_1024ths.h"
#include "tests/common/twin.h"

namespace {

struct Picture {
  FramePixels fp{};
  explicit Picture(uint32_t w, uint32_t h) { EXPECT_EQ(FramePixelsAlloc(w, h, &fp, kStructure_Encoder), 0); }
  ~Picture() { FramePixelsFree(&fp); }
  void Fill(uint8_t luma, uint8_t cb, uint8_t cr) {
    for (uint32_t y = 0; y < fp.yHeightZ; y++) std::memset(fp.yOrigin + y * fp.yRowBytes, luma, fp.yWidthZ);
    for (uint32_t y = 0; y < fp.uvHeightZ; y++)
      for (uint32_t x = 0; x < fp.uvWidthZ; x += 2) fp.uvOrigin[y * fp.uvRowBytes + x] = cb, fp.uvOrigin[y * fp.uvRowBytes + x + 1] = cr;
  }
};

// PSNR in double precision straight from the definition, over the visible
// picture: width x height luma samples, (width + 1) / 2 x (height + 1) / 2
// of each chroma component.
FramePsnr Reference(const FramePixels &a, const FramePixels &b) {
  double sse[3] = {0, 0, 0};
  for (uint32_t y = 0; y < a.yHeight; y++)
    for (uint32_t x = 0; x < a.yWidth; x++) {
      double d = double(a.yOrigin[y * a.yRowBytes + x]) - b.yOrigin[y * b.yRowBytes + x];
      sse[0] += d * d;
    }
  const uint32_t rows = (a.yHeight + 1) / 2, pairs = (a.yWidth + 1) / 2;
  for (uint32_t y = 0; y < rows; y++)
    for (uint32_t x = 0; x < 2 * pairs; x++) {
      double d = double(a.uvOrigin[y * a.uvRowBytes + x]) - b.uvOrigin[y * b.uvRowBytes + x];
      sse[1 + (x & 1)] += d * d;
    }
  const double n[3] = {double(a.yWidth) * a.yHeight, double(pairs) * rows, double(pairs) * rows};
  double p[3];
  for (int c = 0; c < 3; c++) p[c] = sse[c] == 0 ? 999.0 : 10.0 * std::log10(n[c] * 65025.0 / sse[c]);
  return {p[0], p[1], p[2], (4 * p[0] + p[1] + p[2]) / 6};
}

void ExpectNear(const FramePsnr &got, const FramePsnr &want) {
  // Each value is rounded to 1/1024; the combined one from rounded parts.
  EXPECT_NEAR(got.y, want.y, 1.0 / 2048 + 1e-12);
  EXPECT_NEAR(got.cb, want.cb, 1.0 / 2048 + 1e-12);
  EXPECT_NEAR(got.cr, want.cr, 1.0 / 2048 + 1e-12);
  EXPECT_NEAR(got.combined, want.combined, 2.0 / 1024);
  // A rounded value lies 2^-19 beyond a multiple of 1/1024, away from zero.
  EXPECT_EQ(got.y * 1024 - std::round(got.y * 1024), 1.0 / 512);
  EXPECT_EQ(got.combined * 1024 - std::round(got.combined * 1024), 1.0 / 512);
}

TEST(FrameStats, IdenticalPicturesGive999) {
  Picture a(176, 144), b(176, 144);
  a.Fill(10, 20, 30);
  b.Fill(10, 20, 30);
  FramePsnr p;
  EXPECT_EQ(ComputeFramePsnr(&a.fp, &b.fp, &p), RoundTo1024ths(999.0));
  EXPECT_EQ(p.y, 999.0);
  EXPECT_EQ(p.cb, 999.0);
  EXPECT_EQ(p.cr, 999.0);
  EXPECT_EQ(p.combined, RoundTo1024ths(999.0));
  EXPECT_EQ(ComputeFramePsnr(&a.fp, &b.fp), RoundTo1024ths(999.0));
}

TEST(FrameStats, MatchesADoublePrecisionReference) {
  twin::Rng rng(77);
  // Sizes of whole macroblocks, and sizes whose planes are rounded up
  // (odd ones included) with random padding that must not count.
  for (auto size : {std::pair<int, int>{176, 144}, {100, 50}, {64, 64}, {2, 2}, {18, 18}, {33, 7}}) {
    Picture a(size.first, size.second), b(size.first, size.second);
    for (uint32_t i = 0; i < a.fp.bufferBytes; i++) {
      a.fp.buffer[i] = static_cast<uint8_t>(rng.Next());
      b.fp.buffer[i] = static_cast<uint8_t>(a.fp.buffer[i] + rng.Range(-6, 6));
    }
    FramePsnr p;
    ComputeFramePsnr(&a.fp, &b.fp, &p);
    ExpectNear(p, Reference(a.fp, b.fp));
  }
}

// A 2x2 picture coded as one macroblock: the padding that rounds it up is
// no part of the picture, however far the reconstruction's padding is from
// the source's. Luma off by 8 and chroma by 4 over the visible samples.
TEST(FrameStats, PaddingOfARoundedUpPictureDoesNotCount) {
  Picture a(2, 2), b(2, 2);
  a.Fill(200, 10, 250);
  b.Fill(0, 255, 0);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 2; x++) {
      a.fp.yOrigin[y * a.fp.yRowBytes + x] = 100;
      b.fp.yOrigin[y * b.fp.yRowBytes + x] = 108;
    }
  a.fp.uvOrigin[0] = 60, a.fp.uvOrigin[1] = 70;
  b.fp.uvOrigin[0] = 64, b.fp.uvOrigin[1] = 66;
  FramePsnr p;
  ComputeFramePsnr(&a.fp, &b.fp, &p);
  EXPECT_EQ(p.y, RoundTo1024ths(10.0 * std::log10(65025.0 / 64.0)));
  EXPECT_EQ(p.cb, RoundTo1024ths(10.0 * std::log10(65025.0 / 16.0)));
  EXPECT_EQ(p.cr, p.cb);
  EXPECT_EQ(p.combined, RoundTo1024ths((4.0 * p.y + p.cb + p.cr) / 6.0));
}

TEST(FrameStats, WorstCaseAt1080pDoesNotOverflow) {
  // Every sample off by 255: each squared-error sum is far above 32 bits and
  // the PSNR is exactly 0.
  Picture a(1920, 1080), b(1920, 1080);
  a.Fill(0, 0, 255);
  b.Fill(255, 255, 0);
  FramePsnr p;
  ComputeFramePsnr(&a.fp, &b.fp, &p);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.cb, 0.0);
  EXPECT_EQ(p.cr, 0.0);
  b.Fill(250, 255, 0);
  ComputeFramePsnr(&a.fp, &b.fp, &p);
  ExpectNear(p, Reference(a.fp, b.fp));
}

// The row kernel's two forms, on every length up to a few vectors and a
// 4096-sample row (worst case 255 per sample included), misaligned.
TEST(FrameStats, RowSquaredDiffsTwins) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern pattern, int iteration) {
    const uint32_t n = iteration < 39 ? uint32_t(iteration * 2 + rng.Range(0, 1)) : 4096;
    twin::GuardedBuffer a(n + 1, iteration % 16), b(n + 1, (iteration * 7) % 16);
    twin::Fill(rng, pattern, a.data(), n);
    for (uint32_t i = 0; i < n; ++i) b.data()[i] = pattern == twin::Pattern::kMax ? 0 : uint8_t(rng.Next());
    uint32_t want[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
      const int d = a.data()[i] - b.data()[i];
      want[i & 1] += uint32_t(d * d);
    }
    uint32_t plain[2], simd[2];
    RowSquaredDiffs(a.data(), b.data(), n, plain);
    RowSquaredDiffs_SSE2(a.data(), b.data(), n, simd);
    ASSERT_EQ(plain[0], want[0]) << n;
    ASSERT_EQ(plain[1], want[1]) << n;
    ASSERT_EQ(simd[0], want[0]) << n;
    ASSERT_EQ(simd[1], want[1]) << n;
    ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact());
  });
}

TEST(FrameStats, SumsFollowTheSliceType) {
  Picture a(64, 32), b(64, 32);
  a.Fill(100, 100, 100);
  b.Fill(101, 98, 103);
  FramePsnr one;
  ComputeFramePsnr(&a.fp, &b.fp, &one);
  FrameStatisticsSums sums;
  std::memset(&sums, 0xFF, sizeof(sums));
  sums.countP = sums.countB = 0;
  FramePsnr psnr{};
  // I picture first: clears the sums, adds to the all-picture sums only.
  AccumulatePerFrameStatistics(0, 0, 2, 1000, 26, 0, &a.fp, &b.fp, 1, &psnr, &sums);
  EXPECT_EQ(psnr.combined, one.combined);
  EXPECT_EQ(psnr.y, one.y);
  EXPECT_EQ(psnr.cr, one.cr);
  EXPECT_EQ(sums.sumPsnrY, one.y);
  EXPECT_EQ(sums.totalBits, 1000u);
  EXPECT_EQ(sums.sumPsnrYP, 0.0);
  EXPECT_EQ(sums.bitsP, 0u);
  EXPECT_EQ(sums.sumPsnrYB, 0.0);
  sums.countP = 1;
  AccumulatePerFrameStatistics(2, 1, 5, 400, 28, 0, &a.fp, &b.fp, 2, &psnr, &sums);
  EXPECT_EQ(sums.sumPsnrYP, one.y);
  EXPECT_EQ(sums.bitsP, 400u);
  EXPECT_EQ(sums.sumPsnrYB, 0.0);
  sums.countB = 1;
  AccumulatePerFrameStatistics(1, 2, 1, 100, 30, 1, &a.fp, &b.fp, 3, &psnr, &sums);
  EXPECT_EQ(sums.sumPsnrYB, one.y);
  EXPECT_EQ(sums.bitsB, 100u);
  EXPECT_EQ(sums.totalBits, 1500u);
  EXPECT_NEAR(sums.sumPsnrCb, 3 * one.cb, 1e-5);
  EXPECT_EQ(sums.sumPsnrCb * 1024 - std::round(sums.sumPsnrCb * 1024), 1.0 / 512);
}

}  // namespace
