/*
 * Checks the routines that interleave a luma plane and a half-height chroma plane into packed
 * rows, two pixels in four bytes: chroma, luma, chroma, luma. The first tests call the row kernels
 * directly on padded buffers and compare them with a rule written out here and with their SSE2
 * twins. The later ones go through the frame output functions with an allocated picture, which
 * brings in clipping and field rows. The dither pattern is state shared beyond the fixtures, so
 * the test that replaces it puts the fixed one back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/frame_planes.h"
#include "codec/core/output_rows.h"
#include "tests/common/twin.h"

namespace {

// Planes, a luma table and a destination for the row kernels, all 16-byte
// aligned, with guards.
struct RowsFixture {
  // The pad goes into the pitch of the planes and of the destination, so a kernel that steps by
  // width goes wrong. Width 64 and pad 16 give a plane pitch of 80 and a destination pitch of 144.
  int width, rows, lumaRowBytes, chromaRowBytes, dstRowBytes;
  twin::GuardedBuffer luma, chroma, dst;
  uint8_t table[256];
  RowsFixture(int w, int r, int pad)
      : width(w),
        rows(r),
        lumaRowBytes(w + pad),
        chromaRowBytes(w + pad),
        dstRowBytes(2 * w + pad),
        luma(static_cast<size_t>(w + pad) * r),
        chroma(static_cast<size_t>(w + pad) * ((r + 1) / 2)),
        dst(static_cast<size_t>(2 * w + pad) * r, 0, 0x5A) {
    // Inverting changes all 256 values, as 255 - i never equals i, so a lookup that is left out
    // shows up.
    for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(255 - i);
  }
  void Fill(twin::Rng &rng, twin::Pattern p) {
    twin::Fill(rng, p, luma.data(), luma.size());
    twin::Fill(rng, p, chroma.data(), chroma.size());
  }
};

using Kernel = void (*)(const uint8_t *, const uint8_t *, int, int, int, int, int, uint8_t *, int);
using MappedKernel = void (*)(const uint8_t *, const uint8_t *, int, int, int, int, int, uint8_t *, int,
                              const uint8_t *);

// The kernel's type picks the overload: a mapped kernel goes to the one below. The pointers passed
// are those of row 0, and rows from first up to but not including end are written.
void RunKernel(RowsFixture &f, Kernel k, int first, int end) {
  k(f.luma.data(), f.chroma.data(), f.width, first, end, f.lumaRowBytes, f.chromaRowBytes, f.dst.data(),
    f.dstRowBytes);
}
void RunKernel(RowsFixture &f, MappedKernel k, int first, int end) {
  k(f.luma.data(), f.chroma.data(), f.width, first, end, f.lumaRowBytes, f.chromaRowBytes, f.dst.data(),
    f.dstRowBytes, f.table);
}

TEST(OutputRows, PlainAndMappedRowsFollowTheRule) {
  for (int level : {0, 1}) {
    RowsFixture f(64, 8, 16);
    twin::Rng rng(5);
    f.Fill(rng, twin::Pattern::kRandom);
    for (bool mapped : {false, true}) {
      // The fixture serves both passes, so rows 0 and 1 are refilled before they can show that the
      // second kernel left them alone.
      std::memset(f.dst.data(), 0x5A, f.dst.size());
      if (level == 1)
        mapped ? RunKernel(f, InterleaveRowsMapped_SSE2, 2, 8) : RunKernel(f, InterleaveRows_SSE2, 2, 8);
      else
        mapped ? RunKernel(f, InterleaveRowsMapped, 2, 8) : RunKernel(f, InterleaveRows, 2, 8);
      for (int r = 0; r < 8; r++)
        for (int i = 0; i < f.width; i += 2) {
          const uint8_t *d = f.dst.data() + r * f.dstRowBytes + 2 * i;
          if (r < 2) {
            ASSERT_EQ(d[0], 0x5A);
            continue;
          }
          // Two luma rows share one chroma row, so this comes to r / 2: row 5 gives 1 + 3 / 2 = 2.
          // A byte pair serves two pixels, hence the plain + i.
          const uint8_t *uv = f.chroma.data() + (1 + (r - 2) / 2) * f.chromaRowBytes + i;
          const uint8_t *y = f.luma.data() + r * f.lumaRowBytes + i;
          auto map = [&](uint8_t v) { return mapped ? f.table[v] : v; };
          ASSERT_EQ(d[0], uv[0]) << "level " << level << " row " << r << " pixel " << i;
          ASSERT_EQ(d[1], map(y[0]));
          ASSERT_EQ(d[2], uv[1]);
          ASSERT_EQ(d[3], map(y[1]));
        }
      ASSERT_TRUE(f.dst.GuardsIntact());
    }
  }
}

TEST(OutputRows, TwinsAgree) {
  // One half of the pointers is set, since mapped kernels have a longer signature; a null portable
  // pointer selects the mapped half below.
  struct Pair {
    Kernel portable, sse2;
    MappedKernel mappedPortable, mappedSse2;
  };
  const Pair pairs[] = {{InterleaveRows, InterleaveRows_SSE2, nullptr, nullptr},
                        {InterleaveRowsDithered, InterleaveRowsDithered_SSE2, nullptr, nullptr},
                        {nullptr, nullptr, InterleaveRowsMapped, InterleaveRowsMapped_SSE2},
                        {nullptr, nullptr, InterleaveRowsDitheredMapped, InterleaveRowsDitheredMapped_SSE2}};
  for (const Pair &p : pairs) {
    twin::ForEachCase(12, [&](twin::Rng &rng, twin::Pattern pattern, int) {
      const int width = 16 * rng.Range(1, 8), rows = 2 * rng.Range(1, 40), pad = 16 * rng.Range(0, 2);
      const int first = rng.Range(0, rows - 2), end = rng.Range(first, rows);
      RowsFixture a(width, rows, pad), b(width, rows, pad);
      a.Fill(rng, pattern);
      // Copied, not filled again: the generator has moved on and would give the second fixture
      // other samples.
      std::memcpy(b.luma.data(), a.luma.data(), a.luma.size());
      std::memcpy(b.chroma.data(), a.chroma.data(), a.chroma.size());
      if (p.portable) {
        RunKernel(a, p.portable, first, end);
        RunKernel(b, p.sse2, first, end);
      } else {
        RunKernel(a, p.mappedPortable, first, end);
        RunKernel(b, p.mappedSse2, first, end);
      }
      ASSERT_TRUE(a.dst.GuardsIntact());
      ASSERT_TRUE(b.dst.GuardsIntact());
      ASSERT_TRUE(twin::SameBytes(a.dst.data(), b.dst.data(), a.dst.size())) << "rows " << first << ".." << end;
    });
  }
}

// Constant codes show what each one does to a sample: 0 leaves it, 1 adds one and 2 takes one off,
// both stopping at the ends of the byte range. With a pad of 0 each destination byte is a sample,
// so the loops can check the buffer from end to end.
TEST(OutputRows, DitherOffsetsFollowThePattern) {
  RowsFixture plain(32, 4, 0), dithered(32, 4, 0);
  twin::Rng rng(9);
  plain.Fill(rng, twin::Pattern::kRandom);
  std::memcpy(dithered.luma.data(), plain.luma.data(), plain.luma.size());
  std::memcpy(dithered.chroma.data(), plain.chroma.data(), plain.chroma.size());
  RunKernel(plain, InterleaveRows, 0, 4);
  std::vector<uint8_t> codes(kDitherPatternBytes, 0);
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    Kernel k = level ? InterleaveRowsDithered_SSE2 : InterleaveRowsDithered;
    // All zero: the plain output.
    OutputRows_SetDitherPatternForTest(codes.data());
    RunKernel(dithered, k, 0, 4);
    EXPECT_TRUE(twin::SameBytes(plain.dst.data(), dithered.dst.data(), plain.dst.size()));
    // All ones: every sample one up, clipped at 255.
    std::vector<uint8_t> ones(kDitherPatternBytes, 1), twos(kDitherPatternBytes, 2);
    OutputRows_SetDitherPatternForTest(ones.data());
    RunKernel(dithered, k, 0, 4);
    for (size_t i = 0; i < plain.dst.size(); i++) ASSERT_EQ(dithered.dst.data()[i], std::min(255, plain.dst.data()[i] + 1));
    OutputRows_SetDitherPatternForTest(twos.data());
    RunKernel(dithered, k, 0, 4);
    for (size_t i = 0; i < plain.dst.size(); i++) ASSERT_EQ(dithered.dst.data()[i], std::max(0, plain.dst.data()[i] - 1));
    OutputRows_SetDitherPatternForTest(nullptr);
  }
  // The fixed pattern: codes 0..2 only, roughly balanced.
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < kDitherPatternBytes; i++) {
    ASSERT_LE(DitherPattern()[i], 2);
    counts[DitherPattern()[i]]++;
  }
  // The counts add up to 4144 entries. Code 1 occurs 56 times more than code 2, so the mean offset
  // is 56 / 4144, about 0.014 of a step.
  EXPECT_EQ(counts[0], 1384);
  EXPECT_EQ(counts[1], 1408);
  EXPECT_EQ(counts[2], 1352);
  RunKernel(dithered, InterleaveRowsDithered, 0, 4);
  for (size_t i = 0; i < plain.dst.size(); i++) ASSERT_LE(std::abs(dithered.dst.data()[i] - plain.dst.data()[i]), 1);
}

// A decoded picture with a recognisable pattern in both planes.
struct Picture {
  FramePixels fp{};
  Picture(uint32_t w, uint32_t h) {
    EXPECT_EQ(FramePixelsAlloc(w, h, &fp, kStructure_FramesOnly), 0);
    fp.fieldCapable = 1;
    // Fills the planes to their allocated size, which can exceed the size asked for. One pixel to
    // the right adds 1 and one row down adds 3, modulo 256, so a slip by a row stays visible under
    // a dither of one step.
    for (uint32_t y = 0; y < fp.yHeightZ; y++)
      for (uint32_t x = 0; x < fp.yWidthZ; x++) fp.yOrigin[y * fp.yRowBytes + x] = static_cast<uint8_t>(x + 3 * y);
    for (uint32_t y = 0; y < fp.uvHeightZ; y++)
      for (uint32_t x = 0; x < fp.uvWidthZ; x++) fp.uvOrigin[y * fp.uvRowBytes + x] = static_cast<uint8_t>(7 * x + y);
  }
  ~Picture() { FramePixelsFree(&fp); }
};

TEST(OutputRows, FrameOutputIsClippedToTheDestination) {
  // The expected width is the smallest of destination width, half the pitch and picture width,
  // with an odd width rounded up to a whole pair where the pitch has room. Pitch 3000 gives 1500
  // pixels; 1919 becomes 1920, as 3840 bytes hold it.
  struct Case {
    int dstWidth, dstHeight, rowBytes, expectRows, expectWidth;
  };
  const Case cases[] = {
      {1920, 1088, 3840, 1088, 1920},  // the rounded size
      {1920, 1080, 3840, 1080, 1920},  // display size: 1080 rows only
      {1000, 700, 2000, 700, 1000},    // smaller destination
      {1920, 1080, 3000, 1080, 1500},  // pitch shorter than the width
      {1919, 1081, 3840, 1081, 1920},  // odd sizes
  };
  Picture pic(1920, 1080);
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (bool dithered : {false, true}) {
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "simd " << level << " dithered " << dithered << " " << c.dstWidth << "x"
                                        << c.dstHeight);
        std::vector<uint8_t> dst(static_cast<size_t>(c.rowBytes) * c.dstHeight, 0xC3);
        (dithered ? S_OutputDecodedFrameDithered : S_OutputDecodedFrame)(&pic.fp, dst.data(), c.rowBytes, nullptr, 0,
                                                                         c.dstWidth, c.dstHeight, 0, nullptr);
        // Looks at the last pixel pair of the row, the first to go wrong with a bad clip. For 1000
        // pixels last is 999: its luma is at byte 1999, and the pair's first chroma byte, at 1996,
        // comes from chroma byte 998.
        for (int r = 0; r < c.expectRows; r++) {
          const uint8_t *row = dst.data() + static_cast<size_t>(r) * c.rowBytes;
          const int last = c.expectWidth - 1;  // its pixel pair starts at last - 1
          const uint8_t y = pic.fp.yOrigin[static_cast<size_t>(r) * pic.fp.yRowBytes + last];
          const uint8_t cb = pic.fp.uvOrigin[static_cast<size_t>(r / 2) * pic.fp.uvRowBytes + last - 1];
          ASSERT_LE(std::abs(row[2 * last + 1] - y), dithered ? 1 : 0) << r;
          ASSERT_LE(std::abs(row[2 * last - 2] - cb), dithered ? 1 : 0) << r;
          if (2 * c.expectWidth < c.rowBytes) {
            ASSERT_EQ(row[2 * c.expectWidth], 0xC3) << r;
          }
        }
      }
    }
  }
}

// Turns a frame picture into its own bottom field: planes and pitch stay, and the heights drop to
// those of one field. The odd frame rows must land on the odd destination rows, and the even ones
// keep their fill.
TEST(OutputRows, BottomFieldWritesTheOddRows) {
  Picture pic(64, 32);
  pic.fp.isFieldForm = 1;
  pic.fp.isBottomField = 1;
  pic.fp.yHeightZ = 16;  // one field of the 32-row frame
  pic.fp.uvHeightZ = 8;
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    std::vector<uint8_t> dst(128 * 32, 0xC3);
    S_OutputDecodedFrame(&pic.fp, dst.data(), 128, nullptr, 1, 64, 32, 0, nullptr);
    for (int r = 0; r < 32; r++) {
      const uint8_t *row = dst.data() + r * 128;
      if (r % 2 == 0) {
        EXPECT_EQ(row[1], 0xC3) << "even row " << r;
        continue;
      }
      // Destination row r is frame row r: field row (r - 1) / 2 of the bottom field.
      EXPECT_EQ(row[1], pic.fp.yOrigin[r * pic.fp.yRowBytes]) << r;
      // Two field rows share one field chroma row, and the bottom field's chroma lies on the odd
      // rows of the plane. Destination row 13 is field row 6, which uses field chroma row 3,
      // stored at row 1 + 2 * 3 = 7.
      EXPECT_EQ(row[0], pic.fp.uvOrigin[(1 + 2 * ((r - 1) / 4)) * pic.fp.uvRowBytes]) << r;
    }
  }
}

// Goes through the whole frame function at both SIMD levels, with and without a luma table, where
// the twin test above compares single kernels.
TEST(OutputRows, FrameOutputFormsAgree) {
  Picture pic(176, 144);
  uint8_t table[256];
  for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i / 2 + 40);
  for (bool dithered : {false, true})
    for (const uint8_t *t : {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(table)}) {
      twin::GuardedBuffer a(352 * 144), b(352 * 144);
      {
        twin::SimdLevelScope simd(0);
        (dithered ? S_OutputDecodedFrameDithered : S_OutputDecodedFrame)(&pic.fp, a.data(), 352, t, 0, 176, 144, 0,
                                                                         nullptr);
      }
      {
        twin::SimdLevelScope simd(1);
        (dithered ? S_OutputDecodedFrameDithered : S_OutputDecodedFrame)(&pic.fp, b.data(), 352, t, 0, 176, 144, 0,
                                                                         nullptr);
      }
      EXPECT_TRUE(twin::SameBytes(a.data(), b.data(), a.size()));
      EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact());
    }
}

}  // namespace

namespace {

// Random destinations of exactly their stated size, smaller and larger than
// the rounded picture, with any pitch: nothing is written outside them.
TEST(OutputRows, RandomDestinationsStayInBounds) {
  twin::Rng rng(31);
  for (int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (int i = 0; i < 60; i++) {
      Picture pic(16 * rng.Range(1, 12), 2 * rng.Range(1, 60));
      const int dstWidth = rng.Range(1, 220), dstHeight = rng.Range(1, 140);
      // The pitch can be a single byte, too short for a four-byte pixel pair, or longer than the
      // row needs. The buffer below is exactly pitch times height, so a write past the last row
      // lands in a guard.
      const int rowBytes = rng.Range(1, 2 * dstWidth + 40);
      twin::GuardedBuffer dst(static_cast<size_t>(rowBytes) * dstHeight);
      const bool dithered = rng.Bit();
      (dithered ? S_OutputDecodedFrameDithered : S_OutputDecodedFrame)(&pic.fp, dst.data(), rowBytes, nullptr, 0,
                                                                       dstWidth, dstHeight, 0, nullptr);
      ASSERT_TRUE(dst.GuardsIntact()) << dstWidth << "x" << dstHeight << " pitch " << rowBytes;
    }
  }
}

}  // namespace
