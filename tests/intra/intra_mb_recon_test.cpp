// The decoder's macroblock intra reconstruction: addressing in frame, field
// and MBAFF pictures, mode derivation, and the constrained-intra corrections,
// which the SSE2 forms make as well (both forms agree on every macroblock).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/frame.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "tests/common/twin.h"

namespace {

using twin::Pattern;
using twin::Rng;

// A picture of 4 x 4 macroblocks with the plane borders of the codec.
struct TestPicture {
  // A row is 128 bytes: 64 samples and 32 spare bytes on each side. With the origins 40 rows down,
  // 40 spare rows also remain below both planes, so writes just outside the picture stay in the
  // vectors and show up in whole-plane comparisons.
  static constexpr int kW = 64, kH = 64, kRow = kW + 64;
  std::vector<uint8_t> luma = std::vector<uint8_t>(kRow * (kH + 80));
  std::vector<uint8_t> chroma = std::vector<uint8_t>(kRow * (kH / 2 + 80));
  Frame frame{};
  // The origins point into this object's own vectors, so a copied TestPicture would still address
  // the source. A second picture is therefore constructed afresh and given copies of the planes.
  TestPicture() {
    frame.pixels.yOrigin = luma.data() + 40 * kRow + 32;
    frame.pixels.uvOrigin = chroma.data() + 40 * kRow + 32;
    frame.pixels.yRowBytes = kRow;
    frame.pixels.uvRowBytes = kRow;
    frame.pixels.fieldCapable = 1;
  }
  uint8_t &Y(int x, int y) { return frame.pixels.yOrigin[y * kRow + x]; }
};

// ctx ends up holding pointers to the sibling members, so a copy of this struct must have them set
// again, or it would work on the source's records.
struct MbSetup {
  MacroBlockCtx ctx{};
  MbHeader header{};
  MbPredInfo pred{};
  MbInfo cur{}, a{}, b{}, c{}, d{}, a2{};
};

void RandomModes(Rng &rng, MbInfo &m) {
  const int kind = rng.Range(0, 3);
  for (int i = 0; i < 32; ++i) m.intraPredModes[i] = static_cast<uint8_t>(rng.Range(0, 8));
  if (kind == 0) std::memset(m.intraPredModes, 0x22, 32);
  // Just the first 16 bytes change. Bytes 16 to 31 keep their random values, so a reader of the
  // 8x8 half still finds modes 0 to 8.
  if (kind == 1) std::memset(m.intraPredModes, 0x12, 16);
  m.transform8x8 = static_cast<uint8_t>(rng.Bit());
  m.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(rng.Bit());
}

void RandomMacroblock(Rng &rng, MbSetup &s, TestPicture &pic) {
  MacroBlockCtx &ctx = s.ctx;
  ctx.PicWidthInMbs = 4;
  ctx.currPic = &pic.frame;
  ctx.mbHeaderPtr = &s.header;
  ctx.mbPredInfoPtr = &s.pred;
  ctx.currMbInfo = &s.cur;
  std::memset(s.cur.intraPredModes, 0x22, 32);
  const int structure = rng.Range(0, 2);  // frame, field picture, MBAFF
  // A column of at least 1 and row 1 keep the left and upper samples inside the picture whatever
  // structure is drawn.
  ctx.mbx = rng.Range(1, 3);
  ctx.mby = 1;
  if (structure == 1) {
    ctx.field_pic_flag = 1;
    ctx.bottom_field_flag = static_cast<uint8_t>(rng.Bit());
  } else if (structure == 2) {
    ctx.MbaffFrameFlag = 1;
    ctx.mbFieldMode = static_cast<uint8_t>(rng.Range(1, 2));
    // A pair row spans 2 * 4 = 8 addresses, and an odd address is the bottom macroblock: column 3,
    // bottom gives 8 + 6 + 1 = 15.
    ctx.CurrMbAddr = 2 * 4 * 1 + 2 * ctx.mbx + rng.Range(0, 1);  // pair row 1
  }
  MbInfo *n[5] = {&s.a, &s.b, &s.c, &s.d, &s.a2};
  for (MbInfo *m : n) RandomModes(rng, *m);
  // These four links are null in one case out of five on average, each drawn by itself, so mixes
  // such as D without A or B occur.
  ctx.mbA = rng.Range(0, 4) ? &s.a : nullptr;
  ctx.mbB = rng.Range(0, 4) ? &s.b : nullptr;
  ctx.mbC = rng.Range(0, 4) ? &s.c : nullptr;
  ctx.mbD = rng.Range(0, 4) ? &s.d : nullptr;
  ctx.mbA2 = structure == 2 ? &s.a2 : nullptr;
  s.pred.constrained_intra_pred_flag = static_cast<uint8_t>(rng.Bit());
  for (int k = 0; k < 16; ++k) {
    s.pred.prev_intra4x4_pred_mode_flag[k] = static_cast<uint8_t>(rng.Bit());
    s.pred.rem_intra4x4_pred_mode[k] = static_cast<uint8_t>(rng.Range(0, 7));
  }
  for (int k = 0; k < 4; ++k) {
    s.pred.prev_intra8x8_pred_mode_flag[k] = static_cast<uint8_t>(rng.Bit());
    s.pred.rem_intra8x8_pred_mode[k] = static_cast<uint8_t>(rng.Range(0, 7));
  }
}

TEST(IntraMbRecon, SseAndPortableAgreeOnEveryStructure) {
  twin::ForEachCase(60, [](Rng &rng, Pattern pattern, int iter) {
    TestPicture p1;
    twin::Fill(rng, pattern, p1.luma.data(), p1.luma.size());
    twin::Fill(rng, pattern, p1.chroma.data(), p1.chroma.size());
    TestPicture p2;
    p2.luma = p1.luma;
    p2.chroma = p1.chroma;
    MbSetup s1;
    RandomMacroblock(rng, s1, p1);
    // The copied context still points at s1's records and p1's frame, and the lines below redirect
    // it. A null neighbour stays null, so both forms see the same availability.
    MbSetup s2 = s1;
    s2.ctx.currPic = &p2.frame;
    s2.ctx.mbHeaderPtr = &s2.header;
    s2.ctx.mbPredInfoPtr = &s2.pred;
    s2.ctx.currMbInfo = &s2.cur;
    MbInfo *n1[5] = {&s1.a, &s1.b, &s1.c, &s1.d, &s1.a2};
    MbInfo *n2[5] = {&s2.a, &s2.b, &s2.c, &s2.d, &s2.a2};
    MbInfo **f2[5] = {&s2.ctx.mbA, &s2.ctx.mbB, &s2.ctx.mbC, &s2.ctx.mbD, &s2.ctx.mbA2};
    for (int i = 0; i < 5; ++i)
      if (*f2[i]) *f2[i] = n2[i];
    (void)n1;
    alignas(16) int16_t residual[256];
    twin::Fill(rng, pattern, residual, 256, -300, 300);
    if (iter & 1) {
      CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(&s1.ctx, residual);
      CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2(&s2.ctx, residual);
    } else {
      CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(&s1.ctx, residual);
      CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(&s2.ctx, residual);
    }
    ASSERT_TRUE(twin::SameBytes(p1.luma.data(), p2.luma.data(), p1.luma.size()));
    ASSERT_TRUE(twin::SameBytes(s1.cur.intraPredModes, s2.cur.intraPredModes, 32));
    alignas(16) int16_t cres[128];
    twin::Fill(rng, pattern, cres, 128, -300, 300);
    const uint8_t mode = static_cast<uint8_t>(rng.Range(0, 3));
    ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntra(s1.ctx, cres, 1, 1, 1, mode), 0);
    ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(s2.ctx, cres, 1, 1, mode), 0);
    ASSERT_TRUE(twin::SameBytes(p1.chroma.data(), p2.chroma.data(), p1.chroma.size()));
  });
}

// Block rows a macroblock writes: fill with 7, reconstruct DC 128 with no
// neighbours and a zero residual, and read where 128 appears.
std::vector<int> RowsWritten(TestPicture &pic, MbSetup &s, bool eightByEight) {
  std::memset(pic.luma.data(), 7, pic.luma.size());
  alignas(16) int16_t zero[256] = {};
  // With the flag set a block takes the predicted mode. An absent neighbour makes that 2 (DC),
  // later blocks inherit 2 from earlier ones, and the first block's 128 spreads unchanged, as each
  // later average is over 128s.
  for (int k = 0; k < 16; ++k) s.pred.prev_intra4x4_pred_mode_flag[k] = 1;
  for (int k = 0; k < 4; ++k) s.pred.prev_intra8x8_pred_mode_flag[k] = 1;
  if (eightByEight)
    CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(&s.ctx, zero);
  else
    CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(&s.ctx, zero);
  std::vector<int> rows;
  // Starting 8 rows above the picture lets a macroblock placed slightly too high show up as
  // negative rows instead of merely missing ones.
  for (int y = -8; y < TestPicture::kH; ++y)
    if (pic.Y(16 * s.ctx.mbx + 3, y) == 128) rows.push_back(y);
  return rows;
}

TEST(IntraMbRecon, Addressing) {
  struct Case {
    const char *name;
    uint8_t fieldPic, bottom, fieldMode;
    int currMbAddr;
    int firstRow, step;
  };
  // With 4 columns a pair row has 8 addresses, so 8 + 3 is pair row 1, column 1, bottom. As a
  // frame macroblock it starts at row 32 + 16 = 48 with step 1; as a field macroblock it starts at
  // 32 + 1 = 33 with step 2 and ends at 63.
  const Case cases[] = {
      {"frame", 0, 0, 0, 0, 16, 1},
      {"top field", 1, 0, 0, 0, 32, 2},      // mb y 1 of a field: field row 16, frame row 32
      {"bottom field", 1, 1, 0, 0, 33, 2},
      {"MBAFF top frame MB", 0, 0, 1, 8 + 2, 32, 1},
      {"MBAFF bottom frame MB", 0, 0, 1, 8 + 3, 48, 1},
      {"MBAFF top field MB", 0, 0, 2, 8 + 2, 32, 2},
      {"MBAFF bottom field MB", 0, 0, 2, 8 + 3, 33, 2},
  };
  for (const auto &c : cases)
    for (int eight = 0; eight < 2; ++eight) {
      TestPicture pic;
      pic.frame.pixels.isFieldForm = 0;
      MbSetup s;
      s.ctx.PicWidthInMbs = 4;
      s.ctx.currPic = &pic.frame;
      s.ctx.mbHeaderPtr = &s.header;
      s.ctx.mbPredInfoPtr = &s.pred;
      s.ctx.currMbInfo = &s.cur;
      s.ctx.mbx = 1;
      s.ctx.mby = c.fieldPic ? 1 : 1;
      s.ctx.field_pic_flag = c.fieldPic;
      s.ctx.bottom_field_flag = c.bottom;
      s.ctx.mbFieldMode = c.fieldMode;
      s.ctx.MbaffFrameFlag = c.fieldMode ? 1 : 0;
      s.ctx.CurrMbAddr = c.currMbAddr;
      if (c.fieldPic) pic.frame.pixels.isFieldForm = 1;
      const std::vector<int> rows = RowsWritten(pic, s, eight);
      ASSERT_EQ(rows.size(), 16u) << c.name;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(rows[i], c.firstRow + c.step * i) << c.name << " row " << i;
      // An 8x8 mode is read at the first of its four bytes, counted from 16 on: block 3 at 16 + 12
      // = 28.
      for (int k = 0; k < (eight ? 4 : 16); ++k) EXPECT_EQ(s.cur.intraPredModes[eight ? 16 + 4 * k : k], 2);
    }
}

// A field macroblock of an MBAFF frame beside a frame pair whose top
// macroblock is inter and bottom macroblock intra, with constrained intra:
// blocks 0 and 2 have no left samples, blocks 8 and 10 do. The SSE2 form
// makes the same correction.
TEST(IntraMbRecon, MbaffConstrainedIntraLeftColumn) {
  for (int simd = 0; simd < 2; ++simd)
    for (int eight = 0; eight < 2; ++eight) {
      TestPicture pic;
      MbSetup s;
      s.ctx.PicWidthInMbs = 4;
      s.ctx.currPic = &pic.frame;
      s.ctx.mbHeaderPtr = &s.header;
      s.ctx.mbPredInfoPtr = &s.pred;
      s.ctx.currMbInfo = &s.cur;
      s.ctx.MbaffFrameFlag = 1;
      s.ctx.mbFieldMode = 2;
      s.ctx.CurrMbAddr = 2;  // pair row 0, column 1, top macroblock
      s.ctx.mbx = 1;
      std::memset(s.cur.intraPredModes, 0x22, 32);
      std::memset(s.a.intraPredModes, 0x22, 32);  // left top: inter
      std::memset(s.a2.intraPredModes, 2, 32);    // left bottom: intra, DC
      // Flag 0 makes the left pair a frame pair. Field row r of the current top macroblock lies on
      // frame row 2r, so rows 0 to 7 border frame rows 0 to 14 of the inter macroblock, and rows 8
      // to 15 border frame rows 16 to 30 of the intra one.
      s.a.cabacSEInfo.mb_field_decoding_flag = 0;
      s.ctx.mbA = &s.a;
      s.ctx.mbA2 = &s.a2;
      s.pred.constrained_intra_pred_flag = 1;
      for (int k = 0; k < 16; ++k) s.pred.prev_intra4x4_pred_mode_flag[k] = 1;
      for (int k = 0; k < 4; ++k) s.pred.prev_intra8x8_pred_mode_flag[k] = 1;
      std::memset(pic.luma.data(), 200, pic.luma.size());
      alignas(16) int16_t zero[256] = {};
      twin::SimdLevelScope scope(simd);
      if (eight)
        (simd ? CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2
              : CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8)(&s.ctx, zero);
      else
        (simd ? CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2
              : CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4)(&s.ctx, zero);
      // Field macroblock rows are two frame rows apart; block 0 is at field
      // row 0 (DC without neighbours), block 8 at field row 8 (DC of the 128s
      // above and the 200s on the left).
      EXPECT_EQ(pic.Y(16, 0), 128) << "simd " << simd << " 8x8 " << eight;
      // The 4x4 average is (512 + 800 + 4) >> 3 = 164. Over eight samples on each side it is (1024
      // + 1600 + 8) >> 4, also 164, so one expectation serves both block sizes. Losing the left
      // samples here would give 128.
      EXPECT_EQ(pic.Y(16, 2 * 8), (4 * 128 + 4 * 200 + 4) >> 3) << "simd " << simd << " 8x8 " << eight;
    }
}

TEST(IntraMbRecon, ChromaAddressing) {
  TestPicture pic;
  MbSetup s;
  s.ctx.PicWidthInMbs = 4;
  s.ctx.currPic = &pic.frame;
  s.ctx.MbaffFrameFlag = 1;
  s.ctx.mbFieldMode = 2;
  s.ctx.CurrMbAddr = 8 + 3;  // pair row 1, column 1, bottom
  s.ctx.mbx = 1;
  std::memset(pic.chroma.data(), 7, pic.chroma.size());
  alignas(16) int16_t zero[128] = {};
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    ASSERT_EQ(ReconstructIntraChroma(s.ctx, zero, 0, 0, 0, 0), 0);
    for (int y = 0; y < 32; ++y) {
      // Chroma has half the rows of luma, so pair row 1 starts at row 16 and its bottom field
      // macroblock at row 17. The 8 rows written are 17, 19 and so on to 31; the rows between
      // belong to the other field and must keep 7.
      const bool written = y >= 17 && (y - 17) % 2 == 0 && y < 17 + 16;
      EXPECT_EQ(pic.frame.pixels.uvOrigin[y * TestPicture::kRow + 16], written ? 128 : 7) << y;
    }
    EXPECT_EQ(ReconstructIntraChroma(s.ctx, zero, 0, 0, 0, 4), -1);
  }
}

}  // namespace

namespace {

// Block offsets of a field macroblock in a picture 6,000 samples wide pass
// 65,535 bytes (4 x 3 rows of twice the row bytes); every block still lands
// in its own rows.
TEST(IntraMbRecon, WidePictureAddressing) {
  // The field row pitch is 2 * 6064 = 12128 bytes, so the last block row starts 12 * 12128 =
  // 145536 bytes down. Cut to 16 bits that would be 14464, a place in the wrong rows.
  constexpr int kWide = 6000 + 64;
  std::vector<uint8_t> luma(static_cast<size_t>(kWide) * 120, 7);
  Frame frame{};
  frame.pixels.yOrigin = luma.data() + 40 * kWide + 32;
  frame.pixels.yRowBytes = kWide;
  frame.pixels.fieldCapable = 1;
  frame.pixels.isFieldForm = 1;
  MbSetup s;
  s.ctx.PicWidthInMbs = 375;
  s.ctx.currPic = &frame;
  s.ctx.mbHeaderPtr = &s.header;
  s.ctx.mbPredInfoPtr = &s.pred;
  s.ctx.currMbInfo = &s.cur;
  s.ctx.mbx = 370;
  s.ctx.mby = 1;
  s.ctx.field_pic_flag = 1;
  s.ctx.bottom_field_flag = 1;
  for (int k = 0; k < 16; ++k) s.pred.prev_intra4x4_pred_mode_flag[k] = 1;
  alignas(16) int16_t residual[256] = {};
  // Each residual row carries its own row number, so the first block, predicted as 128 without
  // neighbours, comes out as rows of 128, 129, 130 and 131.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) residual[16 * y + x] = static_cast<int16_t>(y);
  CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(&s.ctx, residual);
  // Field row 16 + y of the bottom field is frame row 33 + 2y.
  for (int y = 0; y < 16; ++y) {
    const uint8_t v = frame.pixels.yOrigin[static_cast<size_t>(33 + 2 * y) * kWide + 16 * 370 + 5];
    // Predictions start at 128 and the residual is never negative, so the bound of 112 leaves
    // slack, while a row still holding the fill value 7 fails.
    EXPECT_GE(v, 128 - 16) << y;
    EXPECT_NE(v, 7) << y;
  }
  // Frame row 34 lies between rows 33 and 35 of the bottom field and so belongs to the top field.
  // A changed value would mean that the macroblock had written into the other field.
  EXPECT_EQ(frame.pixels.yOrigin[static_cast<size_t>(34) * kWide + 16 * 370 + 5], 7);
}

}  // namespace
