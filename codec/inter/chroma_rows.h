// Row and column addressing of a reference's interleaved chroma plane
// (internal to inter prediction).
#pragma once

#include <cstdint>

#include "codec/core/frame_pixels.h"
#include "codec/inter/tiles.h"
#include "codec/mb/mb_context.h"

// The chroma rows one prediction reads: frame rows, or the rows of one
// field of the frame buffer (table entries doubled, the bottom field one row
// down).
struct ChromaRowSource {
  const uint8_t *base;
  const int32_t *table;  // entry row + 9 holds the clamped row's offset
  int32_t rows;          // rows the table describes
  int32_t scale;         // 1 frame rows, 2 field rows
  int32_t widthBytes;    // interleaved bytes of a row (uvWidthZ)
};

// Field rows and parity: from the reference's form outside MBAFF frames;
// for a field macroblock of an MBAFF frame from the bottom flag of the
// context and the parity of the reference index.
ChromaRowSource ChromaRowsOf(const FramePixels *ref, const MacroBlockCtx *ctx, int32_t refIdx);

// Address of chroma row k, clamped into the rows; the index stays inside
// the table whatever k is.
inline const uint8_t *ChromaRow(const ChromaRowSource &s, int32_t k) {
  int32_t i = k + 9;
  const int32_t last = s.rows + 17;
  if (i < 0) i = 0;
  if (i > last) i = last;
  return s.base + static_cast<intptr_t>(s.scale) * s.table[i];
}

// Where a chroma rectangle reads: first byte column (even), first chroma
// row, chroma rows and bytes per row (16, 8 or 4).
struct ChromaBlockGeometry {
  int32_t x0;
  int32_t r0;
  int32_t rows;
  int width;
};
inline ChromaBlockGeometry ChromaGeometryOf(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  ChromaBlockGeometry g;
  g.x0 = left & ~1;
  g.r0 = top >> 1;
  g.rows = ((bottom - 1) >> 1) - g.r0 + 1;
  g.width = StoredBlockWidth(left, right);
  return g;
}

// Byte column x clamped to 0 .. widthBytes - 1 with its component kept: Cb
// (even) to 0 .. widthBytes - 2, Cr (odd) to 1 .. widthBytes - 1.
inline int32_t ClampChromaColumn(int32_t x, int32_t widthBytes) {
  const int32_t parity = x & 1;
  if (x < 0) return parity;
  if (x > widthBytes - 2 + parity) return widthBytes - 2 + parity;
  return x;
}
