/*
 * Checks the SSE2 inter reconstruction of a macroblock against a plain scalar model, sample by
 * sample. Build draws a random case: a current picture, two references per list, a partition
 * layout, vectors and residuals. The routine under test writes into the current picture, while
 * Model computes the expected 256 luma and 128 chroma values from the same Case without touching
 * that picture. The tests then compare the two and count changed bytes over the whole buffers,
 * margins included. A last test compares the two families of luma kernels directly with each
 * other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/inter/inter_mb_sse2.h"
#include "codec/mb/mb_context.h"
#include "tests/common/twin.h"
#include "tests/inter/support/inter_model.h"

namespace {

using twin::Rng;

using inter_model::Clip;
using inter_model::ModelChroma;
using inter_model::ModelLuma;
using inter_model::RefView;

// A picture buffer with the margins of the library's pictures: 32 bytes left
// and right of every row, 40 rows above and below.
struct PictureBuffer {
  int W, H;  // frame size, multiples of 16
  int rowBytes;
  std::vector<uint8_t> luma, chroma;
  uint8_t *y0, *uv0;
  PictureBuffer(int w, int h) : W(w), H(h), rowBytes(w + 64) {
    // The 80 extra rows are the 40 above and 40 below; the 16 extra bytes leave room for Align to
    // move the start up by as much as 15. Since w is a multiple of 16, so is rowBytes, and y0 and
    // uv0 end up 16-byte aligned as well.
    luma.assign(static_cast<size_t>(rowBytes) * (H + 80) + 16, 0);
    chroma.assign(static_cast<size_t>(rowBytes) * (H / 2 + 80) + 16, 0);
    y0 = Align(luma.data()) + 40 * rowBytes + 32;
    uv0 = Align(chroma.data()) + 40 * rowBytes + 32;
  }
  static uint8_t *Align(uint8_t *p) {
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
  }
  void Randomise(Rng &rng, bool smooth) {
    // The margins hold noise: a prediction that reads them instead of the
    // clamped picture shows.
    for (auto &s : luma) s = static_cast<uint8_t>(rng.Next());
    for (auto &s : chroma) s = static_cast<uint8_t>(rng.Next());
    // The smooth form is a random walk with steps of at most 8, and v carries over from the end of
    // one row to the start of the next. Chroma is noise in both forms.
    int v = 128;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        v = smooth ? Clip(0, 255, v + rng.Range(-8, 8)) : rng.Range(0, 255);
        y0[y * rowBytes + x] = static_cast<uint8_t>(v);
      }
    for (int y = 0; y < H / 2; y++)
      for (int x = 0; x < W; x++) uv0[y * rowBytes + x] = static_cast<uint8_t>(rng.Range(0, 255));
  }
};

// The record of a frame, or of one of its fields.
void Describe(Frame *f, PictureBuffer &b, int field) {
  // The record points into the buffer and owns nothing, so the PictureBuffer must outlive the
  // Frame. A field keeps the frame's origin and row stride; only its height is halved, and
  // isBottomField tells which set of rows is meant.
  FramePixels &fp = f->pixels;
  fp = {};
  fp.yOrigin = b.y0;
  fp.uvOrigin = b.uv0;
  fp.yRowBytes = fp.uvRowBytes = static_cast<uint32_t>(b.rowBytes);
  fp.yWidth = fp.yWidthZ = fp.uvWidth = fp.uvWidthZ = static_cast<uint32_t>(b.W);
  const int h = field ? b.H / 2 : b.H;
  fp.yHeight = fp.yHeightZ = static_cast<uint32_t>(h);
  fp.uvHeight = fp.uvHeightZ = static_cast<uint32_t>(h / 2);
  fp.isFieldForm = field != 0;
  fp.fieldCapable = 1;
  fp.isBottomField = field == 2;
}

// Passes the full frame height even for a field, unlike Describe, which records the halved one.
RefView ViewOf(const PictureBuffer *b, int field) { return {b->y0, b->uv0, b->rowBytes, b->W, b->H, field}; }

// One random macroblock with all it refers to. Build stores addresses of members in ctx, info and
// the lists, so a Case has to stay where it was built.
struct Case {
  Frame cur{}, refs[2][2]{};
  Frame *list0[34] = {}, *list1[34] = {};
  std::unique_ptr<PictureBuffer> curBuf, refBuf[2][2];
  MacroBlockCtx ctx{};
  MbPredInfo pred{};
  MbInfo info{};
  MbPartEntry finalMvs[16]{};
  // Both residuals are in raster order with 16 values per row; chroma has 8 rows with the two
  // components interleaved.
  alignas(16) int16_t lumaRes[256];
  alignas(16) int16_t chromaRes[128];
  int field = 0;  // the current picture: 0 frame, 1 top field, 2 bottom field
  int refField[2][2] = {};
};

void Build(Case &c, Rng &rng, twin::Pattern pattern, bool fieldBuild) {
  // A field build doubles the height so that one field still has 32 to 64 rows. With H = 96 a
  // field has 48 rows, and mby is drawn from 0 to 2.
  const int W = 16 * rng.Range(2, 4), H = 16 * rng.Range(2, 4) * (fieldBuild ? 2 : 1);
  c.curBuf = std::make_unique<PictureBuffer>(W, H);
  c.curBuf->Randomise(rng, false);
  c.field = fieldBuild ? rng.Range(1, 2) : 0;
  Describe(&c.cur, *c.curBuf, c.field);
  for (int l = 0; l < 2; l++)
    for (int i = 0; i < 2; i++) {
      c.refBuf[l][i] = std::make_unique<PictureBuffer>(W, H);
      c.refBuf[l][i]->Randomise(rng, pattern != twin::Pattern::kRandom);
      c.refField[l][i] = fieldBuild ? rng.Range(1, 2) : 0;
      Describe(&c.refs[l][i], *c.refBuf[l][i], c.refField[l][i]);
      (l ? c.list1 : c.list0)[i] = &c.refs[l][i];
    }
  const int mbRows = (fieldBuild ? H / 2 : H) / 16;
  c.ctx.mbx = rng.Range(0, W / 16 - 1);
  c.ctx.mby = c.ctx.mbyOwn = rng.Range(0, mbRows - 1);
  c.ctx.field_pic_flag = fieldBuild;
  c.ctx.bottom_field_flag = c.field == 2;
  c.ctx.currPic = &c.cur;
  c.ctx.refPicList0 = c.list0;
  c.ctx.refPicList1 = c.list1;
  c.ctx.mbPredInfoPtr = &c.pred;
  c.ctx.currMbInfo = &c.info;
  c.info.mbParts = c.finalMvs;
  // Three draws in four take a named layout; the rest take any table index from 0 to 255.
  const int kind = rng.Range(0, 3);
  const uint16_t layout = kind == 0 ? kLayout16x16 : kind == 1 ? kLayout8x16 : kind == 2 ? kLayout16x8
                                                                                   : static_cast<uint16_t>(rng.Range(0, 255));
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  int n = 0;
  while (n < 16 && rec.firstBlockOfPart[n] != 255) n++;
  c.pred.numMbPart = static_cast<uint32_t>(n);
  for (int k = 0; k < n; k++) {
    MbPartEntry &e = c.pred.interMbParts.uu[k];
    e = {};
    // Mode 4 predicts from list 0, 5 from list 1 and 6 from both. The unused list gets
    // kRefIdxNone, which ModelPrediction skips.
    const int mode = rng.Range(4, 6);
    e.mbPartPredMode = static_cast<uint8_t>(mode);
    e.refIdxL0 = mode == 5 ? kRefIdxNone : static_cast<uint8_t>(rng.Range(0, 1));
    e.refIdxL1 = mode == 4 ? kRefIdxNone : static_cast<uint8_t>(rng.Range(0, 1));
    for (int16_t *mv : {c.finalMvs[k].mvL0, c.finalMvs[k].mvL1}) {
      // About one vector in six may reach 1000 samples away (4000 quarter samples), far beyond a
      // picture at most 64 wide, which exercises clamping at the borders. Vectors are filled for
      // an unused list too.
      const bool far = rng.Range(0, 5) == 0;
      mv[0] = static_cast<int16_t>(far ? rng.Range(-4000, 4000) : rng.Range(-80, 80));
      mv[1] = static_cast<int16_t>(far ? rng.Range(-4000, 4000) : rng.Range(-80, 80));
    }
  }
  // Must follow the loop, because e = {} clears entry 0, where the layout is kept.
  c.pred.interMbParts.uu[0].u.map4x4ToPartIdx = layout;
  twin::Fill(rng, pattern, c.lumaRes, 256, -300, 300);
  twin::Fill(rng, pattern, c.chromaRes, 128, -300, 300);
}

// The prediction of partition k: the sample of each list the partition uses,
// as sample(reference, vector) gives it, averaged when there are two.
template <typename Sample>
int ModelPrediction(const Case &c, uint32_t k, Sample sample) {
  const MbPartEntry &e = c.pred.interMbParts.uu[k];
  int sum = 0, lists = 0;
  for (int l = 0; l < 2; l++) {
    const uint8_t refIdx = l ? e.refIdxL1 : e.refIdxL0;
    if (refIdx == kRefIdxNone) continue;
    const RefView r = ViewOf(c.refBuf[l][refIdx].get(), c.refField[l][refIdx]);
    const int16_t *mv = l ? c.finalMvs[k].mvL1 : c.finalMvs[k].mvL0;
    const int v = sample(r, mv);
    // The average rounds up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
    sum = lists ? (sum + v + 1) >> 1 : v;
    lists++;
  }
  return sum;
}

// The macroblock's samples as the standard predicts and reconstructs them.
void Model(const Case &c, bool withLuma, bool withChroma, std::vector<int> *luma, std::vector<int> *chroma) {
  luma->assign(256, 0);
  chroma->assign(128, 0);
  const uint16_t layout = c.pred.interMbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  for (uint32_t k = 0; k < c.pred.numMbPart; k++) {
    const int first = rec.firstBlockOfPart[k];
    // Positions and sizes are in luma samples within the macroblock.
    const int bx = kBlockScanX[first], by = kBlockScanY[first], w = rec.partSize[k][0], h = rec.partSize[k][1];
    for (int y = by; y < by + h; y++)
      for (int x = bx; x < bx + w; x++) {
        const int pred = ModelPrediction(c, k, [&](const RefView &r, const int16_t *mv) {
          // The shift rounds down and the mask keeps the matching non-negative fraction: -5 gives
          // -2 whole samples and 3 quarters, that is -1.25.
          const int xi = 16 * c.ctx.mbx + x + (mv[0] >> 2), yi = 16 * c.ctx.mby + y + (mv[1] >> 2);
          return ModelLuma(r, xi, yi, mv[0] & 3, mv[1] & 3);
        });
        (*luma)[16 * y + x] = Clip(0, 255, pred + (withLuma ? c.lumaRes[16 * y + x] : 0));
      }
    // Chroma has half the rows but the same byte width, as two components share each row: xb = 5
    // is component 1, column 2.
    for (int y = by / 2; y < (by + h) / 2; y++)
      for (int xb = bx; xb < bx + w; xb++) {
        const int comp = xb & 1, xc = xb / 2;
        const int pred = ModelPrediction(c, k, [&](const RefView &r, const int16_t *mv) {
          // Fields of opposite parity are vertically offset, so the chroma vector is corrected by
          // 2 eighths of a sample. The luma vector is used unchanged.
          int mvCy = mv[1];
          if (c.field == 2 && r.field == 1) mvCy += 2;
          if (c.field == 1 && r.field == 2) mvCy -= 2;
          const int xi = 8 * c.ctx.mbx + xc + (mv[0] >> 3), yi = 8 * c.ctx.mby + y + (mvCy >> 3);
          return ModelChroma(r, comp, xi, yi, mv[0] & 7, mvCy & 7);
        });
        (*chroma)[16 * y + xb] = Clip(0, 255, pred + (withChroma ? c.chromaRes[16 * y + xb] : 0));
      }
  }
}

TEST(InterMbSse2, FrameAndFieldBuildsEqualTheStandardsPrediction) {
  for (bool fieldBuild : {false, true}) {
    twin::ForEachCase(400, [&](Rng &rng, twin::Pattern pattern, int) {
      Case c;
      Build(c, rng, pattern, fieldBuild);
      const bool withLuma = rng.Bit(), withChroma = rng.Bit();
      // Copies of the whole buffers, margins included, taken before the call overwrites the
      // picture in place.
      const std::vector<uint8_t> before = c.curBuf->luma, beforeChroma = c.curBuf->chroma;
      if (fieldBuild)
        ReconstructInterMacroBlock_Field_SSE2(&c.ctx, withLuma ? c.lumaRes : nullptr, withChroma ? c.chromaRes : nullptr);
      else
        EXPECT_EQ(ReconstructInterMacroBlock_Frame_SSE2(&c.ctx, withLuma ? c.lumaRes : nullptr,
                                                        withChroma ? c.chromaRes : nullptr),
                  0);
      std::vector<int> luma, chroma;
      Model(c, withLuma, withChroma, &luma, &chroma);
      const PictureBuffer &b = *c.curBuf;
      // Field rows lie on every second row of the buffer: row 5 of a bottom field is buffer row 5
      // * 2 + 1 = 11.
      const int step = fieldBuild ? 2 : 1, parity = c.field == 2;
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          const int row = (16 * c.ctx.mby + y) * step + parity;
          ASSERT_EQ(b.y0[row * b.rowBytes + 16 * c.ctx.mbx + x], luma[16 * y + x])
              << "luma (" << x << "," << y << ") layout " << c.pred.interMbParts.uu[0].u.map4x4ToPartIdx;
        }
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
          const int row = (8 * c.ctx.mby + y) * step + parity;
          ASSERT_EQ(b.uv0[row * b.rowBytes + 16 * c.ctx.mbx + x], chroma[16 * y + x]) << "chroma (" << x << "," << y << ")";
        }
      // Nothing outside the macroblock changed.
      int changed = 0;
      // An upper bound rather than an exact count, since a predicted sample can happen to equal
      // the noise it replaces.
      for (size_t i = 0; i < before.size(); i++) changed += before[i] != b.luma[i];
      EXPECT_LE(changed, 256);
      changed = 0;
      for (size_t i = 0; i < beforeChroma.size(); i++) changed += beforeChroma[i] != b.chroma[i];
      EXPECT_LE(changed, 128);
    });
  }
}

TEST(InterMbSse2, NoPartitionsWritesNothing) {
  Rng rng(5);
  Case c;
  Build(c, rng, twin::Pattern::kRandom, false);
  // Overrides what Build drew. Residuals are still passed, so the test also shows that they are
  // not added to luma without a partition.
  c.pred.numMbPart = 0;
  const std::vector<uint8_t> before = c.curBuf->luma;
  EXPECT_EQ(ReconstructInterMacroBlock_Frame_SSE2(&c.ctx, c.lumaRes, c.chromaRes), 0);
  EXPECT_EQ(before, c.curBuf->luma);
}

// Interior kernels and edge kernels agree wherever the footprint is inside.
TEST(InterMbSse2, EdgeKernelsEqualInteriorKernelsInside) {
  const PredLuma4x4Fn *interior = kPredLuma4x4_SSE2;
  const PredLumaEdgeFn *edge = kPredLumaEdge_SSE2;
  Rng rng(17);
  PictureBuffer b(32, 32);
  b.Randomise(rng, false);
  for (int phase = 0; phase < 16; phase++)
    for (int y = 2; y <= 32 - 9 + 2; y++)
      for (int x = 2; x <= 32 - 9 + 2; x++) {
        alignas(16) uint16_t a[16], e[16];
        // The interior kernel takes a pointer to the block itself, the edge kernel the picture
        // origin with position and size. The 8 is the output stride in bytes, four 16-bit values,
        // so both arrays are filled without gaps and memcmp can compare them whole.
        interior[phase](a, 8, b.y0 + y * b.rowBytes + x, b.rowBytes);
        edge[phase](e, 8, b.y0, b.rowBytes, x, y, 32, 32);
        ASSERT_EQ(std::memcmp(a, e, sizeof a), 0) << "phase " << phase << " at " << x << "," << y;
      }
}

}  // namespace
