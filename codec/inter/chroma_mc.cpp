// Portable eighth-sample chroma prediction on the interleaved Cb/Cr plane,
// with every reference sample clamped into the picture or field.
#include <cstring>

#include "codec/inter/chroma_rows.h"
#include "codec/inter/inter.h"

ChromaRowSource ChromaRowsOf(const FramePixels *ref, const MacroBlockCtx *ctx, int32_t refIdx) {
  bool fieldRows;
  bool bottom;
  if (ctx->mbFieldMode == 2) {
    fieldRows = ref->fieldCapable != 0;
    bottom = ((refIdx & 1) != 0) != (ctx->bottom_field_flag != 0);
  } else if (ctx->mbFieldMode == 1) {
    fieldRows = false;
    bottom = false;
  } else {
    fieldRows = ref->isFieldForm && ref->fieldCapable;
    bottom = ref->isBottomField != 0;
  }
  ChromaRowSource s;
  s.base = ref->uvOrigin;
  if (fieldRows) {
    s.table = ref->uvRowOffsetsField;
    s.rows = static_cast<int32_t>(ref->isFieldForm ? ref->uvHeightZ : ref->uvHeightZ / 2);
    s.scale = 2;
    if (bottom) s.base += ref->uvRowBytes;
  } else {
    s.table = ref->uvRowOffsetsFrame;
    s.rows = static_cast<int32_t>(ref->uvHeightZ);
    s.scale = 1;
  }
  s.widthBytes = static_cast<int32_t>(ref->uvWidthZ);
  return s;
}

namespace {

// One block of W interleaved bytes a row. Each reference row is first
// turned into the W + 2 bytes x0 .. x0 + W + 1 that the row's samples read:
// straight from the row when the block lies inside the plane, else through
// a map of clamped columns built once per call.
template <int W>
void ChromaBlock(uint8_t *dst, int32_t dstPitch, const ChromaRowSource &s, int32_t x0, int32_t r0, int32_t h, int dx,
                 int dy, int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                 int32_t l0Offset) {
  const int A = (8 - dx) * (8 - dy), B = dx * (8 - dy), C = (8 - dx) * dy, D = dx * dy;
  const bool inside = x0 >= 0 && x0 + W + 2 <= s.widthBytes;
  int32_t col[W + 2];
  if (!inside)
    for (int i = 0; i < W + 2; i++) col[i] = ClampChromaColumn(x0 + i, s.widthBytes);
  auto read = [&](uint8_t *out, const uint8_t *row) {
    if (inside) {
      std::memcpy(out, row + x0, W + 2);
    } else {
      for (int i = 0; i < W + 2; i++) out[i] = row[col[i]];
    }
  };
  uint8_t bufs[2][W + 2];
  uint8_t *upper = bufs[0], *lower = bufs[1];
  read(upper, ChromaRow(s, r0));
  uint8_t row[W];
  for (int32_t j = 0; j < h; j++) {
    read(lower, ChromaRow(s, r0 + j + 1));
    for (int i = 0; i < W; i++)
      row[i] = static_cast<uint8_t>((A * upper[i] + B * upper[i + 2] + C * lower[i] + D * lower[i + 2] + 32) >> 6);
    if (weighted) {
      WeightBlockExplicitChroma(dst, row, W, bi, ctx, part, l0Offset);
    } else {
      std::memcpy(dst, row, W);
    }
    uint8_t *t = upper;
    upper = lower;
    lower = t;
    dst += dstPitch;
  }
}

}  // namespace

void MotionCompChromaBilinear(uint8_t *dst, int32_t dstPitch, const FramePixels *ref, const McBlockRect *rect, int dx,
                              int dy, int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                              int32_t l0Offset, int slot) {
  const int32_t refIdx = ctx->mbFieldMode == 2 ? part->part[slot & 1].refIdx : 0;
  const ChromaRowSource s = ChromaRowsOf(ref, ctx, refIdx);
  const ChromaBlockGeometry g =
      ChromaGeometryOf(rect->chromaLeft, rect->chromaTop, rect->chromaRight, rect->chromaBottom);
  dx &= 7;
  dy &= 7;
  if (g.width == 16) ChromaBlock<16>(dst, dstPitch, s, g.x0, g.r0, g.rows, dx, dy, weighted, bi, ctx, part, l0Offset);
  if (g.width == 8) ChromaBlock<8>(dst, dstPitch, s, g.x0, g.r0, g.rows, dx, dy, weighted, bi, ctx, part, l0Offset);
  if (g.width == 4) ChromaBlock<4>(dst, dstPitch, s, g.x0, g.r0, g.rows, dx, dy, weighted, bi, ctx, part, l0Offset);
}
