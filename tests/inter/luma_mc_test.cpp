// Quarter-sample luma fetches from the tiles against the standard's luma
// interpolation with clamped reference coordinates.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

// Fetches the w x h block whose unclamped integer position is (X, Y) at
// fractions (xf, yf), with the block origin clamped as the drivers clamp
// it, through the portable or the SSE2 kernels.
void Fetch(const HalfPelPlanes *r, int W, int H, int X, int Y, int xf, int yf, int w, int h, bool sse2,
           uint8_t *dst) {
  McBlockRect rect = {};
  // Beyond these limits a block sees nothing but repeated edge samples, so clamping the origin
  // changes no result. A 16-wide block at -19 ends at column -4, and the six-tap filter reaches
  // three further, to -1; from W + 2 it reaches two back, to W.
  rect.left = Clamp(X, -19, W + 2);
  rect.top = Clamp(Y, -19, H + 2);
  rect.right = rect.left + w - 1;
  rect.bottom = rect.top + h - 1;
  // The table turns the fraction pair into a plane selector: xf 1 with yf 2 reads entry 6.
  const uint8_t e = QuarterPelPlaneTable[4 * xf + yf];
  // Even fractions are whole or half positions, which one plane named by the low two bits of e
  // supplies. An odd fraction goes to the quarter-sample fetch, which takes e whole.
  const bool single = ((xf | yf) & 1) == 0;
  if (single && sse2) FetchTiledBlock_SSE2(r, dst, &rect, e & 3, 16);
  if (single && !sse2) FetchTiledBlock(dst, 16, r, &rect, e & 3, 0, 0, nullptr, nullptr, 0);
  if (!single && sse2) FetchTiledBlockQpel_SSE2(dst, &rect, r, e, 16);
  if (!single && !sse2) FetchTiledBlockQpel(nullptr, &rect, r, e, dst, 16, 0, 0, nullptr, 0);
}

}  // namespace

TEST(LumaFetch, AllPhasesAndSizesEqualTheModel) {
  TestPicture pic(48, 32, kStructure_Encoder, false);
  twin::Rng rng(1234);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  const RefView v = FrameView(pic.fp());
  // Positions across tile columns and rows, at the clamp limits and far out.
  const int xs[] = {-300, -19, -18, -3, 0, 7, 9, 13, 15, 16, 31, 33, 50, 51, 200};
  // With 32 rows the origin clamps at 34, so 34 and 35 are the last free row and the first clamped
  // one; 50 and 51 do the same for the 48 columns.
  const int ys[] = {-90, -19, -17, 0, 9, 12, 15, 16, 23, 34, 35, 120};
  const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (int sse2 = 0; sse2 < 2; sse2++)
    for (int phase = 0; phase < 16; phase++)
      for (const auto &size : sizes)
        for (int X : xs)
          for (int Y : ys) {
            alignas(16) uint8_t out[16 * 16];
            // The fill exposes stray writes: outside the w x h block the bytes must still be 0xEE.
            std::memset(out, 0xEE, sizeof(out));
            Fetch(r, 48, 32, X, Y, phase >> 2, phase & 3, size[0], size[1], sse2, out);
            for (int y = 0; y < 16; y++)
              for (int x = 0; x < 16; x++) {
                // The model gets the unclamped position, so a wrong origin clamp shows up here as
                // a difference.
                const int want = x < size[0] && y < size[1]
                                     ? ModelLumaSample(v, X + x, Y + y, phase >> 2, phase & 3)
                                     : 0xEE;
                ASSERT_EQ(out[16 * y + x], want) << "sse2 " << sse2 << " phase " << phase << " " << size[0] << "x"
                                                 << size[1] << " at " << X << "," << Y << " sample " << x << ","
                                                 << y;
              }
          }
}

TEST(LumaFetch, FieldRecordsOfAnMbaffPicture) {
  TestPicture pic(32, 32, kStructure_Mbaff, true);
  twin::Rng rng(99);
  pic.FillRandom(rng);
  for (bool bottom : {false, true}) {
    HalfPelPlanes *r = bottom ? pic.fp()->halfPelPlanesBottom : pic.fp()->halfPelPlanesTop;
    ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
    const RefView v = FieldView(pic.fp(), bottom);
    for (int phase = 0; phase < 16; phase++)
      for (int Y : {-40, -5, 10, 30, 33, 80}) {
        alignas(16) uint8_t out[256];
        // The height 32 is that of one field. Odd phases run on SSE2 and even ones on the portable
        // kernels; an odd phase has an odd yf, so SSE2 is used here for the quarter-sample fetch
        // only.
        Fetch(r, 32, 32, 5, Y, phase >> 2, phase & 3, 16, 16, phase & 1, out);
        for (int y = 0; y < 16; y++)
          for (int x = 0; x < 16; x++)
            ASSERT_EQ(out[16 * y + x], ModelLumaSample(v, 5 + x, Y + y, phase >> 2, phase & 3))
                << bottom << " " << phase << " " << Y;
      }
  }
}

TEST(LumaFetch, WeightedRowsGoThroughTheWeightingKernel) {
  TestPicture pic(32, 32, kStructure_Encoder, false);
  twin::Rng rng(5);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
  static MbPredInfo info;
  std::memset(&info, 0, sizeof(info));
  PredWeightTables &t = info.predWeightTables;
  t.luma_log2_weight_denom = 1;
  t.lumaRound = 1;
  t.weightL0[0][0] = -1;
  t.offsetL0[0][0] = 200;
  MacroBlockCtx ctx = {};
  ctx.mbPredInfoPtr = &info;
  McPartitionRecord part = {};
  part.part[0].predKind = kPredMode_Pred_L0;
  // The corners are inclusive: columns 3 to 10 and rows 4 to 11 make the 8x8 block compared below.
  McBlockRect rect = {3, 0, 4, 0, 10, 0, 11, 0};
  alignas(16) uint8_t plain[256], weighted[256];
  FetchTiledBlockQpel(nullptr, &rect, r, QuarterPelPlaneTable[5], plain, 16, 0, 0, nullptr, 0);
  FetchTiledBlockQpel(&ctx, &rect, r, QuarterPelPlaneTable[5], weighted, 16, 1, 0, &part, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      const int p = plain[16 * y + x];
      // A fetched sample of 100 gives (-99 >> 1) + 200 = -50 + 200 = 150; the shift rounds towards
      // minus infinity.
      const int v = ((-p + 1) >> 1) + 200;
      ASSERT_EQ(weighted[16 * y + x], v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}
