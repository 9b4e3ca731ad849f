/*
 * Checks the conversion of 32-bit ARGB pixels to planar 4:2:0 and the gamma tables it reads.
 * Reference states the formula in plain arithmetic, and the byte-exact test compares the
 * converter's planes with it: luma per pixel, chroma from the sums of 2 x 2 blocks. The tables
 * belong to a small struct that frees them when it goes out of scope. Further tests cover odd and
 * empty areas, with guarded destinations, and failing allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/pixel_convert.h"
#include "tests/common/twin.h"

namespace {

struct Tables {
  ColorConversionTables *t = nullptr;
  Tables() { EXPECT_EQ(NewColorConversionTables(&t), 0); }
  ~Tables() { ReleaseGammaTables(t); }
};

// The conversion written out from its definition: single-precision weights
// cut toward zero, gamma tables from pow, the two nominal-range clips.
struct Reference {
  // 0x23333 is 144179, the divisor in the exponents, so at this level the exponent is 1 and the
  // tables are the identity. Smaller levels brighten: at 0x8000 the exponent is about 0.227 and
  // sample 1 becomes 72.
  int gammaLevel;
  int T8(int i) const {
    if (gammaLevel == 0x23333) return i;
    double v = 255.0 * std::pow(i / 255.0, gammaLevel / 144179.0) + 0.5;
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
  }
  int T16(int i) const {
    if (gammaLevel == 0x23333) return i;
    double v = 1024.0 * std::pow(i / 1024.0, gammaLevel / 144179.0) + 0.5;
    return v < 0 ? 0 : v > 1024 ? 1024 : static_cast<int>(v);
  }
  // Each product is cut on its own before the sum, which loses up to one per weight. White gives
  // 76 + 149 + 29 = 254, not 255.
  static int W(int i, float c) { return static_cast<int>(static_cast<float>(i) * c); }
  // Maps 0..255 onto 16..16 + span with rounding: 254 with span 219 is 234.64 once the half is
  // added, so 234.
  static int Clip(int i, double span) {
    i = i < 0 ? 0 : i > 255 ? 255 : i;
    return static_cast<int>(std::floor(16 + i * span / 255 + 0.5));
  }
  int Luma(int r, int g, int b) const {
    return Clip(W(T8(r), 0.299f) + W(T8(g), 0.587f) + W(T8(b), 0.114f), 219);
  }
  // Sums of four samples carry two extra bits, which the shift drops. 513 is 4 * 128 + 1 and puts
  // grey in the centre: white gives 510 - 337 - 172 + 513 = 514, and 514 >> 2 = 128.
  int Cb(int sr, int sg, int sb) const {
    return Clip(((T16(sb) >> 1) - W(T16(sg), 0.3313f) - W(T16(sr), 0.1687f) + 513) >> 2, 224);
  }
  int Cr(int sr, int sg, int sb) const {
    return Clip(((T16(sr) >> 1) - W(T16(sg), 0.4187f) - W(T16(sb), 0.0813f) + 513) >> 2, 224);
  }
};

std::vector<uint8_t> Argb(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < v.size(); i += 4) v[i] = 0xFF, v[i + 1] = r, v[i + 2] = g, v[i + 3] = b;
  return v;
}

TEST(PixelConvert, IdentityGammaTables) {
  std::vector<uint8_t> t8(256);
  std::vector<uint16_t> t16(1024);
  ASSERT_EQ(SetUpGammaTables(kIdentityGammaLevel, t8.data(), t16.data()), 0);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t8[i], i);
  for (int i = 0; i < 1024; i++) EXPECT_EQ(t16[i], i);
  EXPECT_EQ(SetUpGammaTables(0x10000, nullptr, t16.data()), -50);
  EXPECT_EQ(SetUpGammaTables(0x10000, t8.data(), nullptr), -50);
  // A strong gamma reaches the top entry of the sum table, which the chroma
  // weights must cover.
  ASSERT_EQ(SetUpGammaTables(0x8000, t8.data(), t16.data()), 0);
  // 1024 * (1023 / 1024) ^ 0.227 is about 1023.77, and the added half lifts it to 1024, one more
  // than the largest index.
  EXPECT_EQ(t16[1023], 1024);
}

TEST(PixelConvert, WhiteBlackAndGrey) {
  Tables tables;
  struct Case {
    uint8_t r, g, b;
    int y, cb, cr;
  };
  // The -1 leaves the luma of grey unchecked; grey is here for its neutral chroma.
  const Case cases[] = {{255, 255, 255, 234, 128, 128}, {0, 0, 0, 16, 128, 128}, {128, 128, 128, -1, 128, 128}};
  for (const Case &c : cases) {
    std::vector<uint8_t> src = Argb(2, 2, c.r, c.g, c.b);
    std::vector<uint8_t> y(4), cb(1), cr(1);
    const int32_t sw = 2, sh = 2;
    Convert32ARGBToPlanar420(src.data(), y.data(), cb.data(), cr.data(), &sw, &sh, 2, 2, 8, tables.t);
    if (c.y >= 0) {
      for (uint8_t v : y) EXPECT_EQ(v, c.y);
    }
    EXPECT_EQ(cb[0], c.cb);
    EXPECT_EQ(cr[0], c.cr);
  }
}

TEST(PixelConvert, ByteExactAgainstTheFormula) {
  for (int level : {0x23333, 0x1C000, 0x28000, 0x8000}) {
    SCOPED_TRACE(level);
    Tables tables;
    ASSERT_EQ(SetUpGammaTables(level, tables.t->gamma8, tables.t->gammaSum), 0);
    Reference ref{level};
    twin::Rng rng(static_cast<uint64_t>(level));
    // The 12 bytes of padding per row hold random values too and catch a converter that takes the
    // pitch for four times the width.
    const int w = 32, h = 16, rowBytes = w * 4 + 12;
    std::vector<uint8_t> src(static_cast<size_t>(rowBytes) * h);
    for (uint8_t &v : src) v = static_cast<uint8_t>(rng.Next());
    std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
    Convert32ARGBToPlanar420(src.data(), y.data(), cb.data(), cr.data(), &w, &h, w, h, rowBytes, tables.t);
    auto px = [&](int x, int row, int c) { return src[static_cast<size_t>(row) * rowBytes + 4 * x + c]; };
    for (int row = 0; row < h; row++)
      for (int x = 0; x < w; x++) ASSERT_EQ(y[row * w + x], ref.Luma(px(x, row, 1), px(x, row, 2), px(x, row, 3)));
    for (int k = 0; k < h / 2; k++)
      for (int j = 0; j < w / 2; j++) {
        int s[4] = {0, 0, 0, 0};
        for (int c = 1; c <= 3; c++)
          s[c] = px(2 * j, 2 * k, c) + px(2 * j + 1, 2 * k, c) + px(2 * j, 2 * k + 1, c) + px(2 * j + 1, 2 * k + 1, c);
        ASSERT_EQ(cb[k * w / 2 + j], ref.Cb(s[1], s[2], s[3])) << j << "," << k;
        ASSERT_EQ(cr[k * w / 2 + j], ref.Cr(s[1], s[2], s[3])) << j << "," << k;
      }
  }
}

TEST(PixelConvert, OddAreaRepeatsTheLastRowAndColumn) {
  Tables tables;
  std::vector<uint8_t> src(3 * 3 * 4);
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 23);
  const int32_t sw = 3, sh = 3;
  std::vector<uint8_t> y(16, 0), cb(4, 0), cr(4, 0);
  Convert32ARGBToPlanar420(src.data(), y.data(), cb.data(), cr.data(), &sw, &sh, 4, 4, 12, tables.t);
  for (int row = 0; row < 4; row++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(y[row * 4 + x], y[std::min(row, 2) * 4 + std::min(x, 2)]) << x << "," << row;
  // The block of the third row and column is the third pixel four times.
  Reference ref{kIdentityGammaLevel};
  const uint8_t *p = &src[(2 * 3 + 2) * 4];
  EXPECT_EQ(cb[3], ref.Cb(4 * p[1], 4 * p[2], 4 * p[3]));
  EXPECT_EQ(cr[3], ref.Cr(4 * p[1], 4 * p[2], 4 * p[3]));
}

TEST(PixelConvert, NeverWritesOutsideTheDestination) {
  Tables tables;
  struct Case {
    int32_t srcW, srcH, w, h;
  };
  // Odd destinations, sources larger and smaller than them, empty areas.
  const Case cases[] = {{5, 3, 5, 3}, {40, 40, 7, 5}, {3, 1, 16, 16}, {0, 4, 4, 4}, {4, 4, -2, 4}, {9, 9, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " into " << c.w << "x" << c.h);
    const int rowBytes = std::max(1, c.srcW) * 4;
    std::vector<uint8_t> src(static_cast<size_t>(rowBytes) * std::max(1, c.srcH), 77);
    // The sign is tested before the cast, since -2 as a size_t would be a huge size. An area
    // without pixels gets empty buffers, so a single byte written runs into a guard.
    const size_t ySize = c.w > 0 && c.h > 0 ? static_cast<size_t>(c.w) * c.h : 0;
    // Chroma sizes round down: 7 x 5 has 3 x 2 samples, so the odd last column and row get none.
    const size_t cSize = c.w > 0 && c.h > 0 ? static_cast<size_t>(c.w / 2) * (c.h / 2) : 0;
    twin::GuardedBuffer y(ySize), cb(cSize), cr(cSize);
    Convert32ARGBToPlanar420(src.data(), y.data(), cb.data(), cr.data(), &c.srcW, &c.srcH, c.w, c.h, rowBytes,
                             tables.t);
    EXPECT_TRUE(y.GuardsIntact());
    EXPECT_TRUE(cb.GuardsIntact());
    EXPECT_TRUE(cr.GuardsIntact());
  }
}

TEST(PixelConvert, TableCreationFailsCleanly) {
  EXPECT_EQ(NewColorConversionTables(nullptr), -50);
  const long live = MemoryTestHook_LiveBlocks();
  for (long fail = 0; fail < 5; fail++) {
    // Not null on purpose, so the check below proves that the failing call itself cleared the
    // pointer. It is never followed.
    ColorConversionTables *t = reinterpret_cast<ColorConversionTables *>(1);
    // Lets the given number of allocations succeed before one fails. The unchanged live count then
    // shows that the earlier ones were given back.
    MemoryTestHook_FailAfter(fail);
    EXPECT_EQ(NewColorConversionTables(&t), -108) << fail;
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
  }
  ReleaseGammaTables(nullptr);
}

}  // namespace
