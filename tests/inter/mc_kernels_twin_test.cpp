// SSE2 tile and chroma kernels against their portable forms on random
// pictures, positions, heights, pitches and destination alignments.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

// Runs each portable kernel and its SSE2 form on the same block and requires byte-equal output.
// Each case fills one picture, then draws 20 blocks from it. The luma test first builds the tiled
// planes from that picture, while the chroma test passes the picture itself and varies the field
// mode. Both outputs go to guarded buffers with separately drawn offsets, and the guards of the
// SSE2 buffer are checked last.
TEST(TiledKernelTwins, FullHalfAndQuarterSampleFetches) {
  twin::ForEachCase(150, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const int mbw = rng.Range(1, 4), mbh = rng.Range(1, 3);
    TestPicture pic(16 * mbw, 16 * mbh, kStructure_Encoder, false);
    twin::Fill(rng, pattern, pic.fp()->buffer, pic.fp()->bufferBytes);
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
    for (int k = 0; k < 20; k++) {
      const int widths[3] = {4, 8, 16};
      const int w = widths[rng.Range(0, 2)], h = rng.Range(1, 16);
      McBlockRect rect = {};
      // With w = 4, left = -19 puts the whole block outside the picture; the upper limit starts it
      // three columns past the last one.
      rect.left = rng.Range(-19, 16 * mbw + 2);
      rect.top = rng.Range(-19, 16 * mbh + 2);
      rect.right = rect.left + w - 1;
      rect.bottom = rect.top + h - 1;
      const int pitch = rng.Range(w, 40);
      // The last row counts only w bytes, not a full pitch: pitch 20, w 8 and h 3 give 20 * 2 + 8
      // = 48.
      const size_t bytes = static_cast<size_t>(pitch) * (h - 1) + w;
      twin::GuardedBuffer a(bytes, rng.Range(0, 15), 0x11), b(bytes, rng.Range(0, 15), 0x11);
      const int phase = rng.Range(0, 15);
      const uint8_t e = QuarterPelPlaneTable[phase];
      // Phases 0, 2, 8 and 10 have no odd quarter step in either direction, so one plane, e & 3,
      // is enough. The other twelve pass the whole table entry.
      if ((phase & 5) == 0) {
        FetchTiledBlock(a.data(), pitch, r, &rect, e & 3, 0, 0, nullptr, nullptr, 0);
        FetchTiledBlock_SSE2(r, b.data(), &rect, e & 3, pitch);
      } else {
        FetchTiledBlockQpel(nullptr, &rect, r, e, a.data(), pitch, 0, 0, nullptr, 0);
        FetchTiledBlockQpel_SSE2(b.data(), &rect, r, e, pitch);
      }
      ASSERT_TRUE(twin::SameBytes(a.data(), b.data(), bytes)) << "phase " << phase << " at " << rect.left << ","
                                                               << rect.top << " " << w << "x" << h;
      ASSERT_TRUE(b.GuardsIntact());
    }
  });
}

TEST(TiledKernelTwins, ChromaBilinear) {
  twin::ForEachCase(150, [](twin::Rng &rng, twin::Pattern pattern, int) {
    const int mbw = rng.Range(1, 4), mbh = rng.Range(1, 3);
    const bool mbaff = rng.Bit();
    TestPicture pic(16 * mbw, 16 * mbh, mbaff ? kStructure_Mbaff : kStructure_Encoder, mbaff);
    twin::Fill(rng, pattern, pic.fp()->buffer, pic.fp()->bufferBytes);
    MacroBlockCtx ctx = {};
    ctx.mbFieldMode = static_cast<uint8_t>(mbaff ? rng.Range(0, 2) : 0);
    ctx.bottom_field_flag = static_cast<uint8_t>(rng.Bit());
    McPartitionRecord part = {};
    for (int k = 0; k < 20; k++) {
      const int widths[3] = {4, 8, 16}, heights[3] = {4, 8, 16};
      const int w = widths[rng.Range(0, 2)], h = heights[rng.Range(0, 2)];
      // A field holds every other line of the frame, so in mode 2 the vertical range is halved.
      const int rows = ctx.mbFieldMode == 2 ? pic.FrameRows() / 2 : pic.FrameRows();
      McBlockRect rect = {};
      rect.chromaLeft = rng.Range(-16, 16 * mbw - 1);
      rect.chromaTop = rng.Range(-16, rows - 1);
      rect.chromaRight = rect.chromaLeft + w - 1;
      rect.chromaBottom = rect.chromaTop + h - 1;
      // The portable form reads the index from the partition record; the SSE2 form gets it as an
      // argument.
      part.part[0].refIdx = rng.Range(0, 5);
      const int dx = rng.Range(0, 7), dy = rng.Range(0, 7);
      const int pitch = rng.Range(w, 40);
      // The rect height is in luma rows, so h = 4 gives 2 chroma rows of w bytes.
      const size_t bytes = static_cast<size_t>(pitch) * (h / 2 - 1) + w;
      twin::GuardedBuffer a(bytes, rng.Range(0, 15), 0x22), b(bytes, rng.Range(0, 15), 0x22);
      MotionCompChromaBilinear(a.data(), pitch, pic.fp(), &rect, dx, dy, 0, 0, &ctx, &part, 0, 0);
      MotionCompChromaBilinear_SSE2(pic.fp(), &rect, dx, dy, b.data(), pitch, &ctx, part.part[0].refIdx);
      ASSERT_TRUE(twin::SameBytes(a.data(), b.data(), bytes))
          << "at " << rect.chromaLeft << "," << rect.chromaTop << " " << w << "x" << h << " mode "
          << int(ctx.mbFieldMode);
      ASSERT_TRUE(b.GuardsIntact());
    }
  });
}
