/*
 * Checks the pixel planes of a frame: their layout in one allocation, the conversions that fill
 * them, and the margin, concealment and copy routines. Luma and interleaved chroma each sit inside
 * a border, and the visible size is rounded up to whole macroblocks. Most tests paint the whole
 * allocation with a marker value, run one routine, then compare the picture with a simple
 * per-sample rule and look for the marker outside it. Conversions are run at both SIMD levels, and
 * their scalar and SSE2 forms are also called directly and compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/frame_planes.h"
#include "codec/core/memory.h"
#include "tests/common/twin.h"

namespace {

// A zero-filled pixel record with planes, freed on scope exit.
struct Planes {
  FramePixels fp{};
  int status;
  // The allocation result is kept in status instead of being asserted here, so a test has to check
  // it before it touches samples.
  Planes(uint32_t w, uint32_t h, uint32_t code = kStructure_Encoder) { status = FramePixelsAlloc(w, h, &fp, code); }
  ~Planes() { FramePixelsFree(&fp); }
  // Coordinates may be negative or lie past the picture, which is how the tests reach the border;
  // the row product is therefore signed.
  uint8_t &Y(int x, int y) { return fp.yOrigin[static_cast<ptrdiff_t>(y) * fp.yRowBytes + x]; }
  // Here x counts bytes, not chroma pairs: even x is the first component, odd x the second, and a
  // row is as wide as a luma row.
  uint8_t &UV(int x, int y) { return fp.uvOrigin[static_cast<ptrdiff_t>(y) * fp.uvRowBytes + x]; }
  // Fills the whole allocation, borders included.
  void Paint(uint8_t v) { std::memset(fp.buffer, v, fp.bufferBytes); }
};

// New planes start black, borders included, even where the memory they get
// held the samples of planes freed before.
TEST(FramePlanes, NewPlanesStartBlackOverReusedMemory) {
  const struct {
    uint32_t w, h, code;
  } cases[] = {{176, 144, kStructure_Encoder}, {100, 50, 0}, {176, 144, 4}, {1280, 720, kStructure_Encoder}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " code " << c.code);
    for (int round = 0; round < 3; ++round) {
      {
        // The inner scope frees these painted planes before the next ones are allocated, which
        // gives the allocator the chance to hand the same memory out again.
        Planes used(c.w, c.h, c.code);
        ASSERT_EQ(used.status, 0);
        used.Paint(0xA5);
      }
      Planes fresh(c.w, c.h, c.code);
      ASSERT_EQ(fresh.status, 0);
      const std::vector<uint8_t> black(fresh.fp.bufferBytes, 0);
      ASSERT_EQ(std::memcmp(fresh.fp.buffer, black.data(), black.size()), 0);
    }
  }
}

// The expected numbers follow from the size rounded up to 16. For 100x50 that is 112x64: a row has
// 112 + 64 = 176 bytes, luma 64 + 80 = 144 rows and chroma 32 + 64 = 96. Codes 3 and 4 double the
// row counts but not the row length. The visible chroma width is rounded up to even, its height is
// halved downwards, so 15x1 gives 16 and 0.
TEST(FramePlanes, GeometryOfTheAllocation) {
  struct Case {
    uint32_t w, h, code;
    uint32_t w16, h16, rowBytes, lumaRows, chromaRows, uvWidth, uvHeight;
    bool fieldPlanes;
  };
  const Case cases[] = {
      {176, 144, 0, 176, 144, 240, 224, 136, 176, 72, false},
      {100, 50, 0, 112, 64, 176, 144, 96, 100, 25, false},
      {1920, 1080, 1, 1920, 1088, 1984, 1168, 608, 1920, 540, false},
      {176, 144, 3, 176, 144, 240, 448, 272, 176, 72, false},
      {176, 144, 4, 176, 144, 240, 448, 272, 176, 72, true},
      {15, 1, 0, 16, 16, 80, 96, 72, 16, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " code " << c.code);
    Planes p(c.w, c.h, c.code);
    ASSERT_EQ(p.status, 0);
    const FramePixels &fp = p.fp;
    EXPECT_EQ(fp.yWidthZ, c.w16);
    EXPECT_EQ(fp.yHeightZ, c.h16);
    EXPECT_EQ(fp.yRowBytes, c.rowBytes);
    EXPECT_EQ(fp.uvRowBytes, c.rowBytes);
    EXPECT_EQ(fp.bufferBytes, (c.lumaRows + c.chromaRows) * c.rowBytes);
    // The picture starts 40 rows down and 32 bytes in. At 240 bytes a row that is byte 9632.
    EXPECT_EQ(fp.yOrigin - fp.buffer, 40 * c.rowBytes + 32);
    // The chroma plane follows all luma rows and has the same 40 rows and 32 bytes in front of its
    // picture.
    EXPECT_EQ(fp.uvOrigin - fp.buffer, c.lumaRows * c.rowBytes + 40 * c.rowBytes + 32);
    EXPECT_EQ(fp.yOriginOwn, fp.yOrigin);
    EXPECT_EQ(fp.uvOriginOwn, fp.uvOrigin);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fp.yOrigin) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fp.uvOrigin) % 16, 0u);
    EXPECT_EQ(fp.uvWidth, c.uvWidth);
    EXPECT_EQ(fp.uvHeight, c.uvHeight);
    EXPECT_EQ(fp.uvWidthZ, c.w16);
    EXPECT_EQ(fp.uvHeightZ, c.h16 / 2);
    EXPECT_NE(fp.auxBuffer, nullptr);
    ASSERT_NE(fp.halfPelPlanes, nullptr);
    EXPECT_EQ(fp.halfPelPlanes->fieldSelector, kFieldSelector_Picture);
    EXPECT_EQ(fp.halfPelPlanesTop != nullptr, c.fieldPlanes);
    EXPECT_EQ(fp.halfPelPlanesBottom != nullptr, c.fieldPlanes);
    if (c.fieldPlanes) {
      EXPECT_EQ(fp.halfPelPlanesTop->fieldSelector, kFieldSelector_Top);
      EXPECT_EQ(fp.halfPelPlanesBottom->fieldSelector, kFieldSelector_Bottom);
    }
    const bool doubled = c.code == 3 || c.code == 4;
    // Doubled structures need 8 bytes per chroma row instead of 4: for 144 rows that is 72 * 8 +
    // 76 = 652 against 364.
    EXPECT_EQ(fp.uvRowOffsetsFrameBytes, (c.h16 / 2) * (doubled ? 8 : 4) + 76);
    EXPECT_EQ(fp.uvRowOffsetsFieldBytes, (c.h16 / 2) * 4 + 76);
    const int32_t clampMax[4] = {int32_t(c.w16) + 2, int32_t(c.w16) - 1, int32_t(c.h16) + 2, int32_t(c.h16) - 1};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(fp.clampMax[i], clampMax[i]);
      EXPECT_EQ(fp.clampMaxAlloc[i], clampMax[i]);
    }
    EXPECT_EQ(fp.clampMin[0], -19);
    EXPECT_EQ(fp.clampMin[1], -16);
  }
}

TEST(FramePlanes, BlockOffsetsAndColumnTableOfQcif) {
  Planes p(176, 144);
  ASSERT_EQ(p.status, 0);
  // Blocks are numbered within each 8x8 quarter before moving to the next. With 240 bytes a row,
  // block 2 lies four rows down at 960 and block 4 eight bytes to the right.
  const int32_t frame[16] = {0, 4, 960, 964, 8, 12, 968, 972, 1920, 1924, 2880, 2884, 1928, 1932, 2888, 2892};
  for (int n = 0; n < 16; n++) {
    EXPECT_EQ(p.fp.blockOffsetFrame[n], frame[n]);
    // In field layout the column stays and the row distance doubles: 964 is row 4, column 4, and
    // becomes 4 + 2 * 4 * 240 = 1924.
    EXPECT_EQ(p.fp.blockOffsetField[n], frame[n] % 240 + 2 * (frame[n] / 240) * 240);
  }
  EXPECT_EQ(p.fp.mbColumnTable[0], 0x4000);
  EXPECT_EQ(p.fp.mbColumnTable[1], 0xA000);
  EXPECT_EQ(p.fp.mbColumnTable[11], 0x600A);
  EXPECT_EQ(p.fp.interpRowOffsets[4][20], 3600);
}

TEST(FramePlanes, BadSizesAndPlaceholderCodeAreRefused) {
  // Width, height and code. A zero or oversized dimension and the codes 2 and 5 must be refused
  // before a buffer is attached to the record.
  const uint32_t sizes[][3] = {{0, 16, 0}, {16, 0, 1}, {16385, 16, 0}, {16, 16385, 0}, {16, 16, 2}, {16, 16, 5}};
  for (const auto &s : sizes) {
    FramePixels fp{};
    EXPECT_EQ(FramePixelsAlloc(s[0], s[1], &fp, s[2]), -50);
    EXPECT_EQ(fp.buffer, nullptr);
  }
}

TEST(FramePlanes, OutOfMemoryAtEveryStepFreesEverything) {
  const long live = MemoryTestHook_LiveBlocks();
  for (uint32_t code : {0u, 4u}) {
    int failures = 0;
    // Each pass lets one more allocation through before the failure, so every allocation step gets
    // its turn to fail. The first success ends the loop.
    for (long fail = 0; fail < 40; fail++) {
      FramePixels fp{};
      MemoryTestHook_FailAfter(fail);
      const int status = FramePixelsAlloc(64, 48, &fp, code);
      // The hook is switched off before anything else runs, so that the checks and the next pass
      // are not hit by the failure.
      MemoryTestHook_FailAfter(-1);
      if (status == 0) {
        FramePixelsFree(&fp);
        break;
      }
      failures++;
      EXPECT_EQ(status, -108);
      EXPECT_EQ(fp.buffer, nullptr);
      EXPECT_EQ(fp.halfPelPlanes, nullptr);
      EXPECT_EQ(MemoryTestHook_LiveBlocks(), live) << "code " << code << " fail after " << fail;
    }
    // Guards against a loop that succeeds at once and so tests nothing.
    EXPECT_GT(failures, 5);
  }
}

// '2vuy' bytes of pixel (x, y) of a made-up picture.
uint8_t Src2vuy(int x, int y, int k) { return static_cast<uint8_t>(x * 7 + y * 13 + k * 61 + (x * y) % 5); }

// Fills whole rows, padding bytes past the width included, so a converter that steps by the wrong
// row length picks up wrong values.
std::vector<uint8_t> Make2vuy(int width, int rows, int rowBytes) {
  std::vector<uint8_t> src(static_cast<size_t>(rowBytes) * rows);
  for (int y = 0; y < rows; y++)
    for (int b = 0; b < rowBytes; b++) src[static_cast<size_t>(y) * rowBytes + b] = Src2vuy(b, y, 0);
  return src;
}

// Checks the planes against the conversion rule, and that nothing outside
// the rounded picture changed.
void Expect2vuyConverted(Planes &p, const std::vector<uint8_t> &src, int rowBytes, int rows, int width) {
  // Clipping is against the size rounded to 16, not the nominal one: a 100x50 frame accepts up to
  // 112x64 samples.
  const int r = std::min<int>(rows, p.fp.yHeightZ), w = std::min<int>(width, p.fp.yWidthZ);
  // Pixels come in pairs that share chroma, so an odd width is rounded up: 175 pixels make 88
  // pairs and write 176 samples.
  const int pairs = (w + 1) / 2;
  // An odd row count is extended by one: with 143 rows, luma row 143 is expected to repeat row
  // 142.
  for (int y = 0; y < r + (r & 1); y++) {
    const int sy = y < r ? y : r - 1;
    // In '2vuy' the luma of pixel x is byte 2x + 1; the even bytes carry chroma.
    for (int x = 0; x < 2 * pairs; x++)
      ASSERT_EQ(p.Y(x, y), src[static_cast<size_t>(sy) * rowBytes + 2 * x + 1]) << x << "," << y;
  }
  // Chroma comes from the upper row of each row pair alone and is not averaged with the lower one.
  for (int k = 0; k < (r + 1) / 2; k++)
    for (int x = 0; x < 2 * pairs; x++) {
      // Each pair takes four bytes, with chroma at offsets 0 and 2. Plane byte 5 is thus source
      // byte 2 * 4 + 2 = 10.
      const int b = (x / 2) * 4 + (x & 1 ? 2 : 0);
      ASSERT_EQ(p.UV(x, k), src[static_cast<size_t>(2 * k) * rowBytes + b]) << x << "," << k;
    }
  // Outside the rounded picture: untouched paint.
  const int w16 = p.fp.yWidthZ, h16 = p.fp.yHeightZ;
  for (int y = -40; y < h16 + 40; y++)
    for (int x = -32; x < w16 + 32; x++)
      if (x < 0 || y < 0 || x >= w16 || y >= h16) {
        ASSERT_EQ(p.Y(x, y), 0xEE) << "luma " << x << "," << y;
      }
  // Chroma has 40 border rows above but 24 below, so this loop ends earlier than the luma one.
  for (int y = -40; y < h16 / 2 + 24; y++)
    for (int x = -32; x < w16 + 32; x++)
      if (x < 0 || y < 0 || x >= w16 || y >= h16 / 2) {
        ASSERT_EQ(p.UV(x, y), 0xEE) << "chroma " << x << "," << y;
      }
}

TEST(FramePlanes, From2vuyIsByteExactAndStaysInsideThePicture) {
  struct Case {
    uint32_t fw, fh;
    int width, rows, rowBytes;
  };
  const Case cases[] = {
      {176, 144, 176, 144, 352},   // QCIF: 72 row pairs
      {176, 144, 176, 143, 352},   // odd rows: the last row stands in for the next
      {176, 144, 175, 144, 352},   // odd width: whole pairs
      {176, 144, 400, 300, 800},   // source larger than the frame
      {176, 144, 64, 20, 128},     // source smaller than the frame
      {100, 50, 100, 50, 208},     // padded source rows
      {1920, 1080, 1920, 1080, 3840},
  };
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "simd " << level << " frame " << c.fw << "x" << c.fh << " source " << c.width
                                      << "x" << c.rows);
      Planes p(c.fw, c.fh);
      ASSERT_EQ(p.status, 0);
      p.Paint(0xEE);
      std::vector<uint8_t> plain = Make2vuy(c.width, c.rows, c.rowBytes);
      // Aligned, and misaligned so that the dispatcher must take the
      // portable form.
      for (size_t misalign : {0, 1, 8}) {
        twin::GuardedBuffer src(plain.size(), misalign);
        std::memcpy(src.data(), plain.data(), plain.size());
        // Painted afresh for each alignment, as otherwise the result of the previous pass could
        // hide a conversion that wrote nothing.
        p.Paint(0xEE);
        FramePixelsFrom2vuy(&p.fp, src.data(), c.rowBytes, c.rows, c.width);
        ASSERT_TRUE(src.GuardsIntact());
        Expect2vuyConverted(p, plain, c.rowBytes, c.rows, c.width);
      }
    }
  }
}

TEST(FramePlanes, From2vuyTwinsAgree) {
  twin::ForEachCase(20, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const uint32_t fw = 16 * rng.Range(1, 12), fh = 2 * rng.Range(1, 60);
    const int width = rng.Range(1, fw + 40), rows = rng.Range(1, fh + 9);
    // Room for the width plus one pixel, rounded up to a multiple of 16, then up to 32 bytes of
    // padding. Width 5 gives 16, 32 or 48. The SSE2 form is called directly below, without the
    // dispatcher's alignment check, so row starts have to stay 16-byte aligned.
    const int rowBytes = ((2 * (width + 1) + 15) / 16) * 16 + 16 * rng.Range(0, 2);
    twin::GuardedBuffer src(static_cast<size_t>(rowBytes) * rows);
    twin::Fill(rng, pattern, src.data(), src.size());
    Planes a(fw, fh), b(fw, fh);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    a.Paint(0x11);
    b.Paint(0x11);
    FramePixelsFrom2vuy_Scalar(&a.fp, src.data(), rowBytes, rows, width);
    FramePixelsFrom2vuy_SSE2(&b.fp, src.data(), rowBytes, rows, width);
    // Compares the whole allocation, so a stray write into the border by one form fails as well.
    ASSERT_TRUE(twin::SameBytes(a.fp.buffer, b.fp.buffer, a.fp.bufferBytes));
  });
}

std::vector<uint8_t> MakePlanar(int width, int rows) {
  // One luma plane and two quarter-size chroma planes without padding: 176x144 needs 25344 * 3 / 2
  // = 38016 bytes.
  std::vector<uint8_t> src(static_cast<size_t>(rows) * width * 3 / 2);
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 31 + i / 7);
  return src;
}

TEST(FramePlanes, FromPlanar420IsByteExact) {
  struct Case {
    uint32_t fw, fh;
    int width, rows;
  };
  const Case cases[] = {{176, 144, 176, 144}, {128, 64, 128, 64}, {128, 64, 256, 96}, {128, 64, 64, 32}, {100, 50, 100, 50}};
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "simd " << level << " source " << c.width << "x" << c.rows);
      Planes p(c.fw, c.fh);
      ASSERT_EQ(p.status, 0);
      p.Paint(0xEE);
      // 16-byte aligned copy of the source, exactly its size after the start.
      std::vector<uint8_t> plain = MakePlanar(c.width, c.rows);
      twin::GuardedBuffer src(plain.size());
      std::memcpy(src.data(), plain.data(), plain.size());
      FramePixelsFromPlanar420(&p.fp, src.data(), c.width, c.rows, c.width);
      ASSERT_TRUE(src.GuardsIntact());
      const int r = std::min<int>(c.rows, p.fp.yHeightZ), w = std::min<int>(c.width, p.fp.yWidthZ);
      for (int y = 0; y < r; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(p.Y(x, y), plain[static_cast<size_t>(y) * c.width + x]);
      // The second chroma plane starts a quarter of the luma size after the first. For 176x144
      // they begin at 25344 and 31680.
      const size_t cb = static_cast<size_t>(c.rows) * c.width, cr = cb + cb / 4;
      for (int y = 0; y < std::min<int>(c.rows / 2, p.fp.uvHeightZ); y++)
        for (int i = 0; i < std::min<int>(c.width / 2, p.fp.uvWidthZ / 2); i++) {
          ASSERT_EQ(p.UV(2 * i, y), plain[cb + static_cast<size_t>(y) * (c.width / 2) + i]);
          ASSERT_EQ(p.UV(2 * i + 1, y), plain[cr + static_cast<size_t>(y) * (c.width / 2) + i]);
        }
      // The first samples to the right of and below the rounded picture must still be paint, even
      // when the source is larger than the frame.
      EXPECT_EQ(p.Y(p.fp.yWidthZ, 0), 0xEE);
      EXPECT_EQ(p.Y(0, p.fp.yHeightZ), 0xEE);
    }
  }
}

TEST(FramePlanes, FromPlanar420TwinsAgree) {
  twin::ForEachCase(20, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const uint32_t fw = 32 * rng.Range(1, 8), fh = 2 * rng.Range(1, 50);
    // With widths in steps of 32 and even rows, the rows of all three planes start at multiples of
    // 16: at 32x2 the planes begin at 0, 64 and 80. The SSE2 form is called directly, so the test
    // has to provide this.
    const int width = 32 * rng.Range(1, 10), rows = 2 * rng.Range(1, 60);
    twin::GuardedBuffer src(static_cast<size_t>(rows) * width * 3 / 2);
    twin::Fill(rng, pattern, src.data(), src.size());
    Planes a(fw, fh), b(fw, fh);
    a.Paint(0x22);
    b.Paint(0x22);
    FramePixelsFromPlanar420_Scalar(&a.fp, src.data(), rows, width);
    FramePixelsFromPlanar420_SSE2(&b.fp, src.data(), rows, width);
    ASSERT_TRUE(twin::SameBytes(a.fp.buffer, b.fp.buffer, a.fp.bufferBytes));
  });
}

TEST(FramePlanes, FillMarginsWritesGreyOnlyOutsideThePicture) {
  struct Case {
    uint32_t w, h;
  };
  for (const Case &c : {Case{176, 144}, Case{1920, 1080}, Case{100, 50}, Case{33, 17}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Planes p(c.w, c.h);
    p.Paint(0x40);
    // Column 0 gets its row number, so the row copied below the picture can be recognised. Numbers
    // above 255 wrap, and the expected values wrap in the same way.
    for (int y = 0; y < static_cast<int>(c.h / 2); y++) p.UV(0, y) = static_cast<uint8_t>(y);
    FramePixelsFillMargins(&p.fp);
    const int w16 = p.fp.yWidthZ, h16 = p.fp.yHeightZ, wc = p.fp.uvWidth, hc = c.h / 2;
    for (int y = 0; y < h16; y++)
      for (int x = 0; x < w16; x++) {
        const bool inside = x < static_cast<int>(c.w) && y < static_cast<int>(c.h);
        ASSERT_EQ(p.Y(x, y), inside ? 0x40 : 128) << x << "," << y;
      }
    for (int y = 0; y < h16 / 2; y++)
      for (int x = 0; x < w16; x++) {
        uint8_t expected;
        // Three zones: picture rows are kept, the first row below them repeats the last one, and
        // the rest is grey. With 1080 rows, chroma row 540 copies row 539 and rows 541 to 543 are
        // 128. At 176x144 the chroma has no such rows.
        if (y < hc)
          expected = x < wc ? (x == 0 ? y : 0x40) : 128;
        else if (y == hc)
          expected = x < wc ? (x == 0 ? hc - 1 : 0x40) : 128;  // copy of the row above
        else
          expected = 128;
        ASSERT_EQ(p.UV(x, y), expected) << x << "," << y;
      }
    EXPECT_EQ(p.Y(w16, 0), 0x40) << "the border stays";
    EXPECT_EQ(p.Y(0, h16), 0x40);
  }
}

TEST(FramePlanes, ConcealFromFrameAndGrey) {
  Planes ref(64, 48), cur(64, 48);
  ref.Paint(7);
  cur.Paint(200);
  ConcealMbRangeFromFrame(5, 4, 4, &ref.fp, &cur.fp);  // first > last: nothing
  EXPECT_EQ(cur.Y(16, 16), 200);
  // Addresses run row by row with four macroblocks to a row, so 5 and 6 cover luma columns 16 to
  // 47 of rows 16 to 31. Chroma has the same byte columns but only rows 8 to 15.
  ConcealMbRangeFromFrame(5, 6, 4, &ref.fp, &cur.fp);  // (1,1) and (2,1)
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      const bool hit = y >= 16 && y < 32 && x >= 16 && x < 48;
      ASSERT_EQ(cur.Y(x, y), hit ? 7 : 200) << x << "," << y;
    }
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 64; x++) ASSERT_EQ(cur.UV(x, y), (y >= 8 && y < 16 && x >= 16 && x < 48) ? 7 : 200);
  // Address 11 is the last macroblock, column 3 of row 2, so its luma starts at (48, 32) and its
  // chroma ends at (63, 23).
  ConcealMbRangeGrey(11, 11, 4, &cur.fp);
  EXPECT_EQ(cur.Y(48, 32), 128);
  EXPECT_EQ(cur.Y(47, 32), 200);
  EXPECT_EQ(cur.UV(63, 23), 128);
  // Addresses beyond the picture and a row wider than it are skipped.
  ConcealMbRangeGrey(11, 1000000, 4, &cur.fp);
  ConcealMbRangeGrey(0, 3, 5, &cur.fp);
  // The negative addresses are passed over, but address 0 at the end of the range is still copied,
  // which the value 7 below confirms.
  ConcealMbRangeFromFrame(-3, 0, 4, &ref.fp, &cur.fp);
  EXPECT_EQ(cur.Y(0, 0), 7);
  EXPECT_EQ(cur.Y(0, 48), 200) << "border below untouched";
}

TEST(FramePlanes, CopiesInAndOutAreClippedToBothSides) {
  Planes p(48, 32);
  FillFramePixelsGrey(&p.fp);
  EXPECT_EQ(p.Y(47, 31), 128);
  EXPECT_EQ(p.UV(47, 15), 128);
  // In: a source wider and taller than the plane.
  std::vector<uint8_t> big(100 * 60);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i);
  LumaPlaneBuffer in{big.data(), 100, 100, 60};
  p.Paint(0);
  // The copy must stop at the plane's 48x32 samples. The last one is source byte 31 * 100 + 47 =
  // 3147, stored as 75, while the zero paint just past the right and lower edges stays.
  CopyLumaPlaneIn(&p.fp, &in, p.fp.yRowBytes);
  EXPECT_EQ(p.Y(47, 31), big[31 * 100 + 47]);
  EXPECT_EQ(p.Y(48, 31), 0);
  EXPECT_EQ(p.Y(0, 32), 0);
  // Out: a destination smaller than the rounded picture.
  std::vector<uint8_t> small(20 * 10, 0xAB);
  LumaPlaneBuffer out{small.data(), 20, 20, 10};
  // Here the destination is the smaller side, so 20x10 samples are written; the last one lands at
  // index 199, the end of the vector.
  CopyLumaPlaneOut(&p.fp, &out, 20);
  EXPECT_EQ(small[9 * 20 + 19], p.Y(19, 9));
  // Planar out and back in.
  Planes q(48, 32);
  std::vector<uint8_t> y(48 * 32), cb(24 * 16), cr(24 * 16);
  // The two components get different ranges, i and 100 + i, so planes swapped on the way out or
  // back would not compare equal.
  for (int i = 0; i < 24; i++) p.UV(2 * i, 3) = static_cast<uint8_t>(i), p.UV(2 * i + 1, 3) = static_cast<uint8_t>(100 + i);
  FramePixelsToPlanar420(&p.fp, y.data(), cb.data(), cr.data(), 48, 32);
  FramePixelsFromPlanar420Strided(&q.fp, y.data(), cb.data(), cr.data(), 48);
  for (int r = 0; r < 32; r++)
    for (int x = 0; x < 48; x++) ASSERT_EQ(q.Y(x, r), p.Y(x, r));
  for (int r = 0; r < 16; r++)
    for (int x = 0; x < 48; x++) ASSERT_EQ(q.UV(x, r), p.UV(x, r));
  CopyFramePixels(&q.fp, &p.fp);
  EXPECT_EQ(q.Y(5, 5), p.Y(5, 5));
}

}  // namespace

namespace {

// Random frame and source geometries with sources of exactly their stated
// size: under the address sanitizer any read past a source or write past
// the planes fails the test; the paint outside the rounded picture must stay.
TEST(FramePlanes, RandomSourceGeometriesStayInBounds) {
  // A fixed seed gives the same geometries on every run, so a failure can be repeated.
  twin::Rng rng(2024);
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (int i = 0; i < 60; i++) {
      const uint32_t fw = rng.Range(1, 200), fh = rng.Range(1, 120);
      const int width = rng.Range(1, 260), rows = rng.Range(1, 150);
      Planes p(fw, fh);
      ASSERT_EQ(p.status, 0);
      p.Paint(0xEE);
      const int rowBytes = ((width + 1) / 2) * 4 + 4 * rng.Range(0, 3);
      // The last row ends with its last pixel pair and has no padding. Width 5 takes 12 bytes
      // there, even when rowBytes is 24.
      std::vector<uint8_t> src2vuy(static_cast<size_t>(rowBytes) * (rows - 1) + ((width + 1) / 2) * 4);
      FramePixelsFrom2vuy(&p.fp, src2vuy.data(), rowBytes, rows, width);
      // The quarter is rounded down before it is doubled: 3x3 gives 9 + 2 * 2 = 13 bytes.
      std::vector<uint8_t> planar(static_cast<size_t>(rows) * width + 2 * (static_cast<size_t>(rows) * width / 4));
      FramePixelsFromPlanar420(&p.fp, planar.data(), width, rows, width);
      const int w16 = p.fp.yWidthZ, h16 = p.fp.yHeightZ;
      // The sources are all zero and the paint is 0xEE, so any write next to the picture shows up.
      // These rows cover the full row length, side borders included.
      for (int x = -32; x < w16 + 32; x++) {
        ASSERT_EQ(p.Y(x, -1), 0xEE);
        ASSERT_EQ(p.Y(x, h16), 0xEE);
        ASSERT_EQ(p.UV(x, h16 / 2), 0xEE);
      }
      for (int y = 0; y < h16; y++) ASSERT_EQ(p.Y(w16, y), 0xEE) << fw << "x" << fh << " from " << width << "x" << rows;
    }
  }
}

}  // namespace
