// Eighth-sample chroma prediction against the standard's chroma
// interpolation with clamped reference coordinates, in frame, field and
// MBAFF field-macroblock addressing; portable and SSE2 forms.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/inter.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

struct ChromaCase {
  int mbFieldMode;  // of the context
  int bottomMb;     // bottom_field_flag of the context
  int refIdx;
};

// Predicts the block at chroma sample (xs, ys) of w bytes x hLuma luma rows
// and compares it with the model on `view`.
::testing::AssertionResult CheckBlock(const FramePixels *fp, const RefView &view, const ChromaCase &c, int xs, int ys,
                                      int dx, int dy, int w, int hLuma, bool sse2) {
  MacroBlockCtx ctx = {};
  ctx.mbFieldMode = static_cast<uint8_t>(c.mbFieldMode);
  ctx.bottom_field_flag = static_cast<uint8_t>(c.bottomMb);
  McPartitionRecord part = {};
  part.part[0].refIdx = c.refIdx;
  McBlockRect rect = {};
  rect.chromaLeft = Clamp(2 * xs, -16, view.chromaWidthBytes - 1);
  rect.chromaTop = Clamp(2 * ys, -16, 2 * view.chromaHeight - 1);
  rect.chromaRight = rect.chromaLeft + w - 1;
  rect.chromaBottom = rect.chromaTop + hLuma - 1;
  alignas(16) uint8_t out[16 * 8];
  std::memset(out, 0xEE, sizeof(out));
  if (sse2)
    MotionCompChromaBilinear_SSE2(fp, &rect, dx, dy, out, 16, &ctx, c.refIdx);
  else
    MotionCompChromaBilinear(out, 16, fp, &rect, dx, dy, 0, 0, &ctx, &part, 0, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      const int want =
          x < w && y < hLuma / 2 ? ModelChromaSample(view, x & 1, xs + x / 2, ys + y, dx, dy) : 0xEE;
      if (out[16 * y + x] != want)
        return ::testing::AssertionFailure() << "sse2 " << sse2 << " at " << xs << "," << ys << " d " << dx << ","
                                             << dy << " w " << w << " h " << hLuma << " byte " << x << "," << y
                                             << ": " << int(out[16 * y + x]) << " != " << want;
    }
  return ::testing::AssertionSuccess();
}

const int kSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

}  // namespace

TEST(ChromaMc, FrameRowsAllFractionsSizesAndEdges) {
  TestPicture pic(48, 32, kStructure_Encoder, false);
  twin::Rng rng(31);
  pic.FillRandom(rng);
  const RefView view = FrameView(pic.fp());
  const int xs[] = {-60, -9, -8, -5, -1, 0, 3, 7, 8, 15, 17, 19, 20, 23, 40};
  const int ys[] = {-30, -8, -3, 0, 5, 9, 12, 15, 22};
  for (int sse2 = 0; sse2 < 2; sse2++)
    for (int d = 0; d < 64; d++)
      for (const auto &s : kSizes)
        for (int x : xs)
          for (int y : ys) ASSERT_TRUE(CheckBlock(pic.fp(), view, {0, 0, 0}, x, y, d >> 3, d & 7, s[0], s[1], sse2));
}

TEST(ChromaMc, SingleMacroblockWidePicture) {
  TestPicture pic(16, 16, kStructure_Encoder, false);
  twin::Rng rng(2);
  pic.FillRandom(rng);
  const RefView view = FrameView(pic.fp());
  for (int sse2 = 0; sse2 < 2; sse2++)
    for (int x : {-20, -3, 0, 2, 5, 7, 30})
      for (int y : {-9, 0, 4, 7, 20})
        ASSERT_TRUE(CheckBlock(pic.fp(), view, {0, 0, 0}, x, y, 3, 5, 16, 16, sse2));
}

TEST(ChromaMc, FieldPictureRowsAndMbaffFieldMacroblockParity) {
  TestPicture pic(32, 32, kStructure_Mbaff, true);  // a 32 x 64 frame
  twin::Rng rng(8);
  pic.FillRandom(rng);
  FramePixels *fp = pic.fp();
  // Field macroblocks of an MBAFF frame: an even index reads the field of the
  // macroblock's own parity, an odd one the other.
  for (int sse2 = 0; sse2 < 2; sse2++)
    for (int bottomMb = 0; bottomMb < 2; bottomMb++)
      for (int refIdx = 0; refIdx < 4; refIdx++) {
        const bool bottomField = ((refIdx & 1) != 0) != (bottomMb != 0);
        const RefView view = FieldView(fp, bottomField);
        for (int y : {-12, 0, 5, 12, 15, 30})
          ASSERT_TRUE(CheckBlock(fp, view, {2, bottomMb, refIdx}, 3, y, 5, 2, 8, 8, sse2))
              << bottomMb << " " << refIdx;
        // A frame macroblock of the same frame reads frame rows.
        ASSERT_TRUE(CheckBlock(fp, FrameView(fp), {1, bottomMb, refIdx}, 3, 20, 5, 2, 8, 8, sse2));
      }
  // A field picture: the record in field form, any index.
  for (bool bottom : {false, true}) {
    pic.SetFieldForm(true, bottom);
    const RefView view = FieldView(fp, bottom);
    for (int sse2 = 0; sse2 < 2; sse2++)
      for (int y : {-12, 0, 9, 15, 40}) ASSERT_TRUE(CheckBlock(fp, view, {0, 0, 1}, 6, y, 1, 7, 16, 16, sse2));
  }
}

TEST(ChromaMc, EncoderPicturesReadFrameRowsWhateverTheFlags) {
  TestPicture pic(32, 32, kStructure_Encoder, false);
  twin::Rng rng(4);
  pic.FillRandom(rng);
  pic.fp()->isFieldForm = 1;
  pic.fp()->isBottomField = 1;
  for (int sse2 = 0; sse2 < 2; sse2++) {
    ASSERT_TRUE(CheckBlock(pic.fp(), FrameView(pic.fp()), {0, 0, 0}, 2, 3, 4, 4, 8, 8, sse2));
    ASSERT_TRUE(CheckBlock(pic.fp(), FrameView(pic.fp()), {2, 1, 1}, 2, 3, 4, 4, 8, 8, sse2));
  }
}
