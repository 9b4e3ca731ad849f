// SSE2 encoder prediction of a whole macroblock from the separate
// half-sample planes: mirrors MotionCompMacroblock with the weighting off
// (quarter-sample luma by the 16-phase rule, eighth-sample chroma with edge
// clamping, (a + b + 1) >> 1 between the lists). Destinations are written
// with unaligned stores, so any pitch works.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/inter/chroma_sse2.h"
#include "codec/inter/inter.h"
#include "codec/inter/luma_sse2.h"
#include "codec/inter/mc_partitions.h"
#include "codec/inter/sse2_rows.h"

namespace {

inline __m128i LoadRow(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

LumaBlockOperands PartLuma(const MacroBlockCtx *ctx, const McPartitionRecord &rec, const McListPart &p) {
  const SeparatePlanes s = SeparatePlanesOf(PlanesOfPart(p));
  const int32_t X = 16 * ctx->mbx + rec.blockX + (p.mvX >> 2);
  const int32_t Y = 16 * ctx->mby + rec.blockY + (p.mvY >> 2);
  return LumaOperands(s, X, Y, 4 * (p.mvX & 3) + (p.mvY & 3));
}

// The chroma block of a list part, w bytes by lumaRows / 2 chroma rows, in
// pieces: a piece whose footprint lies inside the plane goes through an
// interior kernel, any other through the edge kernel in 4-byte x 2-row
// sub-pieces. Both give the same bytes; the test only decides speed.
void PartChroma(const MacroBlockCtx *ctx, const McPartitionRecord &rec, const McListPart &p, int lumaRows,
                uint8_t *dst, int32_t pitch) {
  const FramePixels &ref = p.refPic->pixels;
  const int32_t cw = static_cast<int32_t>(ref.uvWidthZ), ch = static_cast<int32_t>(ref.yHeightZ / 2);
  const uint8_t *base = ref.uvOrigin;
  const uint32_t srcPitch = ref.uvRowBytes;
  const int32_t xc = 16 * ctx->mbx + rec.blockX + ((p.mvX >> 2) & ~1);
  const int32_t yc = 8 * ctx->mby + rec.blockY / 2 + (p.chromaMvY >> 3);
  const uint32_t dx = static_cast<uint32_t>(p.chromaMvX & 7), dy = static_cast<uint32_t>(p.chromaMvY & 7);
  const int rows = lumaRows / 2;
  auto edge = [&](int32_t x, int32_t y, int width, int height, uint8_t *out) {
    for (int r = 0; r < height; r += 2)
      for (int c = 0; c < width; c += 4)
        ChromaBilinear2x2Edge_SSE2(out + r * pitch + c, static_cast<uint32_t>(pitch), base, srcPitch, dx, dy, x + c,
                                   y + r, cw, ch);
  };
  if (rec.width == 4) {
    for (int r = 0; r < rows; r += 2) {
      const int32_t y = yc + r;
      if (xc >= 0 && xc <= cw - 6 && y >= 0 && y <= ch - 3)
        ChromaBilinear2x2_SSE2(dst + r * pitch, static_cast<uint32_t>(pitch), base + y * srcPitch + xc, srcPitch, dx,
                               dy);
      else
        edge(xc, y, 4, 2, dst + r * pitch);
    }
    return;
  }
  const ChromaBilinearWeights w = MakeChromaBilinearWeights(dx, dy);
  for (int half = 0; half < rec.width / 8; half++) {
    const int32_t x = xc + 8 * half;
    uint8_t *out = dst + 8 * half;
    if (x >= 0 && x <= cw - 12 && yc >= 0 && yc <= ch - (rows + 1)) {
      const uint8_t *src = base + yc * srcPitch + x;
      if (rows == 2)
        ChromaBilinear4x2_SSE2(out, static_cast<uint32_t>(pitch), src, srcPitch, &w);
      else
        ChromaBilinear4xN_SSE2(out, static_cast<uint32_t>(pitch), src, srcPitch, &w, rows);
    } else {
      edge(x, yc, 8, rows, out);
    }
  }
}

// Options of the extended form.
struct ExOptions {
  bool extended;
  bool luma16x16Ready;
  uint8_t *scratch;  // two 16x16 blocks of pitch 16, list 0 then list 1
};

void PredictPartition(const MacroBlockCtx *ctx, const McPartitionRecord &rec, const MbPredDest *dest,
                      const ExOptions &ex) {
  const int rows = LumaShapeRows(rec.width, rec.height);
  if (rows == 0) return;
  const int w = rec.width;
  uint8_t *lumaDst = dest->luma + rec.blockY * dest->lumaPitch + rec.blockX;
  uint8_t *chromaDst = dest->chroma + (rec.blockY >> 1) * dest->chromaPitch + rec.blockX;
  if (rec.part[0].predKind != kPredMode_BiPred) {
    const bool skipLuma = ex.extended && ex.luma16x16Ready && w == 16;
    if (!skipLuma) {
      const LumaBlockOperands o = PartLuma(ctx, rec, rec.part[0]);
      for (int r = 0; r < rows; r++) StoreWidth(lumaDst + r * dest->lumaPitch, LumaRow_SSE2(o, r), w);
    }
    PartChroma(ctx, rec, rec.part[0], rows, chromaDst, dest->chromaPitch);
    return;
  }
  // Bi-prediction: each list into a buffer, then the rounding average. The
  // extended form keeps the 16- and 8-wide luma blocks in the caller's
  // scratch, in macroblock layout.
  alignas(16) uint8_t lumaBuf[2][256];
  alignas(16) uint8_t chromaBuf[2][128];
  const bool useScratch = ex.extended && ex.scratch && w >= 8;
  uint8_t *luma[2];
  intptr_t lumaPitch = 16;
  for (int list = 0; list < 2; list++) {
    luma[list] = useScratch ? ex.scratch + 256 * list + 16 * rec.blockY + rec.blockX : lumaBuf[list];
    const LumaBlockOperands o = PartLuma(ctx, rec, rec.part[list]);
    for (int r = 0; r < rows; r++) StoreWidth(luma[list] + r * lumaPitch, LumaRow_SSE2(o, r), w);
    PartChroma(ctx, rec, rec.part[list], rows, chromaBuf[list], 16);
  }
  for (int r = 0; r < rows; r++)
    StoreWidth(lumaDst + r * dest->lumaPitch,
               _mm_avg_epu8(LoadWidth(luma[0] + r * lumaPitch, w), LoadWidth(luma[1] + r * lumaPitch, w)), w);
  for (int r = 0; r < rows / 2; r++)
    StoreWidth(chromaDst + r * dest->chromaPitch,
               _mm_avg_epu8(LoadRow(chromaBuf[0] + 16 * r), LoadRow(chromaBuf[1] + 16 * r)), w);
}

int Predict(MacroBlockCtx *ctx, const MbPredDest *dest, const ExOptions &ex) {
  PartitionGroups groups;
  // Every reference's planes are made ready here, also in the extended form:
  // skipped and direct macroblocks may name any reference index.
  const int status = CollectPartitions(ctx, kUserEncoder, kNeedPlanes, &groups);
  if (status != 0) return status;
  for (int g = 0; g < 2; g++)
    for (int k = 0; k < groups.counts[g]; k++) PredictPartition(ctx, groups.records[g][k], dest, ex);
  return 0;
}

}  // namespace

int MotionCompMacroblock_SSE2(MacroBlockCtx *ctx, const MbPredDest *dest) {
  return Predict(ctx, dest, ExOptions{false, false, nullptr});
}

int MotionCompMacroblockEx_SSE2(MacroBlockCtx *ctx, const MbPredDest *dest, uint32_t luma16x16Ready,
                                uint8_t *biPredScratch) {
  return Predict(ctx, dest, ExOptions{true, luma16x16Ready != 0, biPredScratch});
}
