// Tiles and separate half-sample planes against the standard's half-sample
// filter on the clamped picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/frame_pixels.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/tiles.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

int ModelPlane(const RefView &v, int plane, int x, int y) {
  switch (plane) {
    case kPlane_G: return RefLuma(v, x, y);
    case kPlane_b: return ModelHalfB(v, x, y);
    case kPlane_h: return ModelHalfH(v, x, y);
    default: return ModelHalfJ(v, x, y);
  }
}

// Every byte of a record's tiles: 4 planes over -32 .. W + 31 by -32 .. H + 31.
::testing::AssertionResult TilesMatch(const HalfPelPlanes *r, const RefView &v) {
  for (int p = 0; p < 4; p++)
    for (int y = -32; y < v.height + 32; y++)
      for (int x = -32; x < v.width + 32; x++) {
        const int got = *TiledSampleAddress(r, p, x, y);
        const int want = ModelPlane(v, p, x, y);
        if (got != want)
          return ::testing::AssertionFailure() << "plane " << p << " at (" << x << ", " << y << "): " << got
                                               << " != " << want;
      }
  return ::testing::AssertionSuccess();
}

// 255 where the product of the taps of (x, y) is positive and 0 elsewhere,
// or the inverse: the pattern that drives j1 to either end of its range.
void FillExtremePattern(TestPicture &pic, bool inverse) {
  const int sign[6] = {1, -1, 1, 1, -1, 1};
  const RefView v = FrameView(pic.fp());
  for (int y = 0; y < v.height; y++)
    for (int x = 0; x < v.width; x++) {
      const bool positive = sign[x % 6] * sign[y % 6] > 0;
      pic.Luma(x, y) = (positive != inverse) ? 255 : 0;
    }
}

// Runs check(pic, level, inverse) on a 48 x 48 picture of the pattern and
// its inverse, with the portable (level 0) and the SSE2 builders.
template <typename Check>
void ForExtremePictures(Check check) {
  for (int level = 0; level < 2; level++)
    for (int inverse = 0; inverse < 2; inverse++) {
      twin::SimdLevelScope simd(level);
      TestPicture pic(48, 48, kStructure_Encoder, false);
      FillExtremePattern(pic, inverse != 0);
      check(pic, level, inverse);
    }
}

struct Size {
  int mbw, mbh;
};
constexpr Size kSizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 3}};

}  // namespace

TEST(TiledPlanes, EveryByteFollowsTheClampedModel) {
  for (const Size &s : kSizes) {
    TestPicture pic(16 * s.mbw, 16 * s.mbh, kStructure_Encoder, false);
    twin::Rng rng(s.mbw * 10 + s.mbh);
    pic.FillRandom(rng);
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
    EXPECT_TRUE(TilesMatch(r, FrameView(pic.fp()))) << s.mbw << "x" << s.mbh;
  }
}

TEST(TiledPlanes, ExtremeSamplesDoNotWrap) {
  // Both builders: the SSE2 one forms the centre sums in 16-bit lanes.
  ForExtremePictures([](TestPicture &pic, int level, int inverse) {
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
    EXPECT_TRUE(TilesMatch(r, FrameView(pic.fp()))) << "SIMD level " << level << " inverse " << inverse;
  });
}

TEST(TiledPlanes, FieldRecordsAndFieldFormReadEverySecondRow) {
  TestPicture pic(48, 32, kStructure_Mbaff, true);  // frame of 48 x 64
  twin::Rng rng(3);
  pic.FillRandom(rng);
  FramePixels *fp = pic.fp();
  for (bool bottom : {false, true}) {
    HalfPelPlanes *r = bottom ? fp->halfPelPlanesBottom : fp->halfPelPlanesTop;
    ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
    EXPECT_TRUE(TilesMatch(r, FieldView(fp, bottom))) << bottom;
  }
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(fp->halfPelPlanes), 0);
  EXPECT_TRUE(TilesMatch(fp->halfPelPlanes, FrameView(fp)));
  pic.SetFieldForm(true, true);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(fp->halfPelPlanes), 0);
  EXPECT_TRUE(TilesMatch(fp->halfPelPlanes, FieldView(fp, true)));
}

TEST(TiledPlanes, BottomHalfFirstGivesTheSameBuffer) {
  TestPicture pic(48, 80, kStructure_Encoder, false);
  twin::Rng rng(11);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureAllocated(r), 0);
  const size_t bytes = static_cast<size_t>(r->tileRowStride) * (80 / 16 + 4);
  HalfPelPlanes_TileTop(r);
  HalfPelPlanes_TileBottom(r);
  std::vector<uint8_t> first(r->tileBuffer, r->tileBuffer + bytes);
  std::memset(r->tileBuffer, 0x5A, bytes);
  HalfPelPlanes_TileBottom(r);
  HalfPelPlanes_TileTop(r);
  EXPECT_TRUE(twin::SameBytes(first.data(), r->tileBuffer, bytes));
}

// The separate planes hold the model's values over columns -24 .. W + 23
// and rows -19 .. H + 18, and the luma border repeats the edge samples.
TEST(SeparatePlanes, ComputedRegionAndBorderFollowTheModel) {
  for (const Size &s : kSizes) {
    TestPicture pic(16 * s.mbw, 16 * s.mbh, kStructure_Encoder, false);
    twin::Rng rng(100 + s.mbw * 10 + s.mbh);
    pic.FillRandom(rng);
    const RefView v = FrameView(pic.fp());
    std::vector<uint8_t> picture;
    for (int y = 0; y < v.height; y++)
      for (int x = 0; x < v.width; x++) picture.push_back(pic.Luma(x, y));
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
    const int P = static_cast<int>(pic.fp()->yRowBytes);
    for (int y = -32; y < v.height + 32; y++)
      for (int x = -32; x < v.width + 32; x++) {
        const int cx = x < 0 ? 0 : (x >= v.width ? v.width - 1 : x);
        const int cy = y < 0 ? 0 : (y >= v.height ? v.height - 1 : y);
        ASSERT_EQ(pic.Luma(x, y), picture[cy * v.width + cx]) << x << "," << y;
      }
    for (int y = -19; y <= v.height + 18; y++)
      for (int x = -24; x <= v.width + 23; x++) {
        const int at = (y + 32) * P + x + 32;
        ASSERT_EQ(r->plane[kPlane_b][at], ModelHalfB(v, x, y)) << s.mbw << "x" << s.mbh << " b " << x << "," << y;
        ASSERT_EQ(r->plane[kPlane_h][at], ModelHalfH(v, x, y)) << "h " << x << "," << y;
        ASSERT_EQ(r->plane[kPlane_j][at], ModelHalfJ(v, x, y)) << "j " << x << "," << y;
      }
    // Outside the computed region the buffers keep their zero fill.
    EXPECT_EQ(r->plane[kPlane_j][0], 0);
    EXPECT_EQ(r->plane[kPlane_b][(v.height + 63) * P + P - 1], 0);
  }
}

// The pattern of the tile test that drives j1 to both ends of its range,
// for the separate planes of both builders (the SSE2 one forms j1 / 16 in
// 16-bit lanes).
TEST(SeparatePlanes, ExtremeSamplesDoNotWrap) {
  ForExtremePictures([](TestPicture &pic, int level, int) {
    const RefView v = FrameView(pic.fp());
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
    const int P = static_cast<int>(pic.fp()->yRowBytes);
    for (int y = -19; y <= 48 + 18; y++)
      for (int x = -24; x <= 48 + 23; x++) {
        const int at = (y + 32) * P + x + 32;
        ASSERT_EQ(r->plane[kPlane_b][at], ModelHalfB(v, x, y)) << level << " b " << x << "," << y;
        ASSERT_EQ(r->plane[kPlane_h][at], ModelHalfH(v, x, y)) << level << " h " << x << "," << y;
        ASSERT_EQ(r->plane[kPlane_j][at], ModelHalfJ(v, x, y)) << level << " j " << x << "," << y;
      }
  });
}

TEST(SeparatePlanes, EdgeColumnExample) {
  TestPicture pic(32, 32, kStructure_Encoder, false);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) pic.Luma(x, y) = x == 0 ? 255 : 0;
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  const int P = static_cast<int>(pic.fp()->yRowBytes);
  const uint8_t *b = r->plane[kPlane_b] + (5 + 32) * P + 32;
  EXPECT_EQ(b[-3], 255);
  EXPECT_EQ(b[-1], 255);
  EXPECT_EQ(b[0], 128);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 8);
}

TEST(SeparatePlanes, BorderOnlyLeavesThePlanes) {
  TestPicture pic(32, 32, kStructure_Encoder, false);
  twin::Rng rng(5);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureAllocated(r), 0);
  r->borderOnly.store(1);
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  EXPECT_EQ(r->planesPending.load(), 0u);
  EXPECT_EQ(r->plane[kPlane_h][40 * pic.fp()->yRowBytes + 40], 0);
  EXPECT_EQ(pic.Luma(-5, -5), pic.Luma(0, 0));
  HalfPelPlanes_MarkPending(r);
  EXPECT_EQ(r->borderOnly.load(), 0u);
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  EXPECT_EQ(r->plane[kPlane_h][40 * pic.fp()->yRowBytes + 40], ModelHalfH(FrameView(pic.fp()), 8, 8));
}

TEST(SeparatePlanes, TilesEqualTheSeparatePlanesWhereBothExist) {
  TestPicture pic(48, 32, kStructure_Encoder, false);
  twin::Rng rng(9);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  const int P = static_cast<int>(pic.fp()->yRowBytes);
  for (int p = 1; p < 4; p++)
    for (int y = -19; y <= 32 + 18; y++)
      for (int x = -24; x <= 48 + 23; x++)
        ASSERT_EQ(*TiledSampleAddress(r, p, x, y), r->plane[p][(y + 32) * P + x + 32]) << p << " " << x << "," << y;
}

TEST(SeparatePlanesTwins, SseAndPortableBuildTheSamePlanes) {
  twin::ForEachCase(6, [](twin::Rng &rng, twin::Pattern pattern, int iter) {
    // Some pictures wider than one pass of the SSE2 builder (512 columns).
    const int mbw = iter % 3 == 0 ? rng.Range(30, 40) : rng.Range(1, 5), mbh = rng.Range(1, 4);
    TestPicture a(16 * mbw, 16 * mbh, kStructure_Encoder, false), b(16 * mbw, 16 * mbh, kStructure_Encoder, false);
    twin::Fill(rng, pattern, a.fp()->buffer, a.fp()->bufferBytes);
    std::memcpy(b.fp()->buffer, a.fp()->buffer, a.fp()->bufferBytes);
    {
      twin::SimdLevelScope simd(0);
      ASSERT_EQ(HalfPelPlanes_EnsureComputed(a.fp()->halfPelPlanes), 0);
    }
    {
      twin::SimdLevelScope simd(1);
      ASSERT_EQ(HalfPelPlanes_EnsureComputed(b.fp()->halfPelPlanes), 0);
    }
    const size_t bytes = static_cast<size_t>(16 * mbh + 64) * a.fp()->yRowBytes;
    for (int p = 1; p < 4; p++)
      ASSERT_TRUE(twin::SameBytes(a.fp()->halfPelPlanes->plane[p], b.fp()->halfPelPlanes->plane[p], bytes))
          << "plane " << p << " " << mbw << "x" << mbh;
    ASSERT_TRUE(twin::SameBytes(a.fp()->buffer, b.fp()->buffer, a.fp()->bufferBytes));
  });
}

TEST(TiledPlanesTwins, SseAndPortableKernelsBuildTheSameTiles) {
  twin::ForEachCase(6, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const int mbw = rng.Range(1, 12), mbh = rng.Range(1, 5);
    // An encoder frame, an MBAFF frame with its two field records, or a
    // frame of field pictures in the form of one of its fields.
    const int kind = rng.Range(0, 2);
    const bool mbaff = kind == 1;
    const uint32_t code = kind == 0 ? kStructure_Encoder : (mbaff ? kStructure_Mbaff : kStructure_FieldPictures);
    TestPicture a(16 * mbw, 16 * mbh, code, kind != 0), b(16 * mbw, 16 * mbh, code, kind != 0);
    twin::Fill(rng, pattern, a.fp()->buffer, a.fp()->bufferBytes);
    std::memcpy(b.fp()->buffer, a.fp()->buffer, a.fp()->bufferBytes);
    if (kind == 2) {
      const bool bottom = rng.Bit();
      a.SetFieldForm(true, bottom);
      b.SetFieldForm(true, bottom);
    }
    HalfPelPlanes *ra[3] = {a.fp()->halfPelPlanes, a.fp()->halfPelPlanesTop, a.fp()->halfPelPlanesBottom};
    HalfPelPlanes *rb[3] = {b.fp()->halfPelPlanes, b.fp()->halfPelPlanesTop, b.fp()->halfPelPlanesBottom};
    for (int k = 0; k < (mbaff ? 3 : 1); k++) {
      {
        twin::SimdLevelScope simd(0);
        ASSERT_EQ(HalfPelPlanes_EnsureTiled(ra[k]), 0);
      }
      {
        twin::SimdLevelScope simd(1);
        ASSERT_EQ(HalfPelPlanes_EnsureTiled(rb[k]), 0);
      }
      const HalfPelSource s = HalfPelPlanes_TileSource(ra[k]);
      const size_t bytes = static_cast<size_t>(s.mbh + 4) * ra[k]->tileRowStride;
      ASSERT_TRUE(twin::SameBytes(ra[k]->tileBuffer, rb[k]->tileBuffer, bytes))
          << "kind " << kind << " record " << k << " " << mbw << "x" << mbh;
    }
  });
  // And the SSE2 kernels against the clamped model.
  twin::SimdLevelScope simd(1);
  TestPicture pic(48, 32, kStructure_Encoder, false);
  twin::Rng rng(4242);
  pic.FillRandom(rng);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(pic.fp()->halfPelPlanes), 0);
  EXPECT_TRUE(TilesMatch(pic.fp()->halfPelPlanes, FrameView(pic.fp())));
}

// One tile row from each of the six row tables, frame and field rows, for
// widths on both sides of the SSE2 builder's edge windows (48 samples) and
// of its chunks of buffered sums: the same bytes as the portable builder,
// nothing written outside the row's mbw + 4 tile columns, and nothing read
// outside the picture's columns (the bytes beside them are random, so a
// read there would change the output).
TEST(TiledPlanesTwins, SseRowBuilderMatchesThePortableOneOnEveryRowTable) {
  const uint32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23};
  twin::ForEachCase(2, [&](twin::Rng &rng, twin::Pattern pattern, int) {
    for (uint32_t mbw : widths) {
      const uint32_t rowBytes = 16 * mbw + 64;
      int32_t tables[6][21];
      InitInterpRowOffsetTables(&tables[0][0], rowBytes);
      // Rows -40 .. 40 around the band's row 0 cover every doubled offset.
      std::vector<uint8_t> picture(static_cast<size_t>(81) * rowBytes);
      twin::Fill(rng, pattern, picture.data(), picture.size());
      const uint8_t *source = picture.data() + 40 * rowBytes + 32;
      const size_t tileRowBytes = static_cast<size_t>(mbw + 4) * 1024;
      for (int t = 0; t < 6; t++)
        for (int fieldRows = 0; fieldRows < 2; fieldRows++) {
          twin::GuardedBuffer portable(tileRowBytes, 0, 0x11), sse2(tileRowBytes, 0, 0x22);
          BuildTileRow(tables[t] + 2, portable.data(), source, mbw, fieldRows);
          BuildTileRow_SSE2(tables[t] + 2, sse2.data(), source, mbw, fieldRows);
          ASSERT_TRUE(twin::SameBytes(portable.data(), sse2.data(), tileRowBytes))
              << "mbw " << mbw << " table " << t << " fieldRows " << fieldRows;
          ASSERT_TRUE(sse2.GuardsIntact()) << "mbw " << mbw << " table " << t;
        }
    }
  });
}

namespace {

// The band of one tile row as the row builder reads it: sample x of relative
// row r (-2 .. 18) clamped into the W columns of the picture.
struct Band {
  const uint8_t *source;
  const int32_t *rowTable;
  int fieldRows, W;
  int P(int x, int r) const {
    return source[TileRowOffset(rowTable, r, fieldRows) + (x < 0 ? 0 : (x >= W ? W - 1 : x))];
  }
  static int Tap(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }
  static int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
  int B1(int x, int r) const { return Tap(P(x - 2, r), P(x - 1, r), P(x, r), P(x + 1, r), P(x + 2, r), P(x + 3, r)); }
  int H1(int x, int r) const { return Tap(P(x, r - 2), P(x, r - 1), P(x, r), P(x, r + 1), P(x, r + 2), P(x, r + 3)); }
  int Plane(int p, int x, int r) const {
    switch (p) {
      case 0: return P(x, r);
      case 1: return Clip((B1(x, r) + 16) >> 5);
      case 2: return Clip((H1(x, r) + 16) >> 5);
      default:
        return Clip((Tap(H1(x - 2, r), H1(x - 1, r), H1(x, r), H1(x + 1, r), H1(x + 2, r), H1(x + 3, r)) + 512) >> 10);
    }
  }
  void Sums(int column, TileIntermediateBlock out) const {
    for (int r = 0; r < 16; r++)
      for (int k = 0; k < 16; k++) out[r][k] = static_cast<int16_t>(H1(16 * column + k, r));
  }
};

uint8_t *TileAt(uint8_t *tileRow, int column, int plane) { return tileRow + (column + 2) * 1024 + plane * 256; }

}  // namespace

// The two steps at the right end of a row build, each on its own: an edge
// column writes its planes 0, 1 and 3 and the plane 2 tile and sums of the
// column to its right, all as the clamped model has them, and no other
// byte; the right edge repeats sample column 15 into planes 0, 1 and 3 of
// the outermost column.
TEST(TileRowSteps, RightEndStepsWriteTheirColumnsOnly) {
  struct Case {
    uint32_t mbw;
    int table, fieldRows;
  };
  const Case cases[] = {{1, 5, 0}, {1, 2, 1}, {2, 3, 0}, {2, 4, 1}, {3, 2, 0}, {3, 5, 1}};
  const TileColumnSource first = {0, {0}};
  const TileColumnSource previous = {-16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  twin::Rng rng(6104);
  for (const Case &c : cases) {
    const uint32_t rowBytes = 16 * c.mbw + 64;
    int32_t tables[6][21];
    InitInterpRowOffsetTables(&tables[0][0], rowBytes);
    std::vector<uint8_t> picture(static_cast<size_t>(81) * rowBytes);
    for (uint8_t &v : picture) v = static_cast<uint8_t>(rng.Range(0, 255));
    const Band band{picture.data() + 40 * rowBytes + 32, tables[c.table] + 2, c.fieldRows, 16 * static_cast<int>(c.mbw)};
    const size_t rowSize = static_cast<size_t>(c.mbw + 4) * 1024;
    const int last = static_cast<int>(c.mbw) - 1;
    // Step 3 at the last picture column, step 4 at the first border column.
    for (int column : {last, last + 1}) {
      std::vector<uint8_t> row(rowSize, 0x5A);
      uint8_t *tileRow = row.data();
      TileIntermediateBlock before, current, next;
      band.Sums(column - 1, before);
      band.Sums(column, current);
      for (int r = 0; r < 16; r++)
        for (int k = 0; k < 16; k++) TileAt(tileRow, column, 2)[16 * r + k] = uint8_t(band.Plane(2, 16 * column + k, r));
      std::vector<uint8_t> untouched = row;
      const bool border = column > last;
      BuildTileRowEdgeColumn(tileRow, column, band.source + 16 * last, band.rowTable, band.fieldRows,
                             border ? kTileColumnSourceIdentity : (last == 0 ? first : previous),
                             border ? kTileColumnSourceLast : kTileColumnSourceIdentity, kTileColumnSourceLast,
                             before, current, next);
      for (int r = 0; r < 16; r++)
        for (int k = 0; k < 16; k++) {
          for (int p : {0, 1, 3}) {
            const size_t at = TileAt(tileRow, column, p) - tileRow + 16 * r + k;
            ASSERT_EQ(row[at], band.Plane(p, 16 * column + k, r)) << "mbw " << c.mbw << " column " << column
                                                                   << " plane " << p << " (" << k << ", " << r << ")";
            untouched[at] = row[at];
          }
          const size_t at = TileAt(tileRow, column + 1, 2) - tileRow + 16 * r + k;
          ASSERT_EQ(row[at], band.Plane(2, 16 * (column + 1) + k, r)) << "mbw " << c.mbw << " column " << column;
          untouched[at] = row[at];
          ASSERT_EQ(next[r][k], band.H1(16 * (column + 1) + k, r)) << "mbw " << c.mbw << " column " << column;
        }
      ASSERT_TRUE(twin::SameBytes(row.data(), untouched.data(), rowSize)) << "mbw " << c.mbw << " column " << column;
    }
    // Step 5.
    std::vector<uint8_t> row(rowSize);
    for (uint8_t &v : row) v = static_cast<uint8_t>(rng.Range(0, 255));
    std::vector<uint8_t> want = row;
    for (int p : {0, 1, 3})
      for (int r = 0; r < 16; r++)
        std::memset(TileAt(want.data(), last + 2, p) + 16 * r, TileAt(row.data(), last + 1, p)[16 * r + 15], 16);
    BuildTileRowRightEdge(row.data(), c.mbw);
    ASSERT_TRUE(twin::SameBytes(row.data(), want.data(), rowSize)) << "mbw " << c.mbw;
  }
}
