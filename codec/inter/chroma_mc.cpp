// Portable eighth-sample chroma prediction on the interleaved Cb/Cr plane,
// with every reference sample clamped into the picture or field.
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

void MotionCompChromaBilinear(uint8_t *dst, int32_t dstPitch, const FramePixels *ref, const McBlockRect *rect, int dx,
                              int dy, int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                              int32_t l0Offset, int slot) {
  const int32_t refIdx = ctx->mbFieldMode == 2 ? part->part[slot & 1].refIdx : 0;
  const ChromaRowSource s = ChromaRowsOf(ref, ctx, refIdx);
  const ChromaBlockGeometry g =
      ChromaGeometryOf(rect->chromaLeft, rect->chromaTop, rect->chromaRight, rect->chromaBottom);
  const int32_t x0 = g.x0, r0 = g.r0, h = g.rows;
  const int w = g.width;
  dx &= 7;
  dy &= 7;
  const int A = (8 - dx) * (8 - dy), B = dx * (8 - dy), C = (8 - dx) * dy, D = dx * dy;
  // Byte columns clamped into the plane, keeping the component.
  int32_t colP[16], colQ[16];
  for (int i = 0; i < w; i++) {
    colP[i] = ClampChromaColumn(x0 + i, s.widthBytes);
    colQ[i] = ClampChromaColumn(x0 + i + 2, s.widthBytes);
  }
  const uint8_t *upper = ChromaRow(s, r0);
  uint8_t row[16];
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *lower = ChromaRow(s, r0 + j + 1);
    for (int i = 0; i < w; i++)
      row[i] = static_cast<uint8_t>(
          (A * upper[colP[i]] + B * upper[colQ[i]] + C * lower[colP[i]] + D * lower[colQ[i]] + 32) >> 6);
    if (weighted) {
      WeightBlockExplicitChroma(dst, row, w, bi, ctx, part, l0Offset);
    } else {
      for (int i = 0; i < w; i++) dst[i] = row[i];
    }
    upper = lower;
    dst += dstPitch;
  }
}
