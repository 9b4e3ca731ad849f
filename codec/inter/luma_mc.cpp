// Portable quarter-sample luma fetches from the tiled reference planes.
#include "codec/inter/inter.h"
#include "codec/inter/tiles.h"

const uint8_t QuarterPelPlaneTable[16] = {0x00, 0x08, 0x02, 0x82, 0x04, 0x09, 0x0E, 0x86,
                                          0x01, 0x0D, 0x03, 0x87, 0x41, 0x49, 0x4B, 0x96};

namespace {

// Gathers w samples of plane p at columns x .. x + w - 1 of row y from at
// most two tile rows of 16 bytes.
inline void GatherRow(uint8_t *out, const HalfPelPlanes *planes, int plane, int x, int y, int w) {
  const uint8_t *left = TiledSampleAddress(planes, plane, x & ~15, y);
  const uint8_t *right = left + 1024;  // the same plane one tile column on
  const int s = x & 15;
  for (int j = 0; j < w; j++) out[j] = s + j < 16 ? left[s + j] : right[s + j - 16];
}

inline void StoreRow(uint8_t *dst, const uint8_t *row, int w, int weighted, int bi, const MacroBlockCtx *ctx,
                     const McPartitionRecord *part, int32_t l0Offset) {
  if (weighted) {
    WeightBlockExplicit(dst, row, w, bi, ctx, part, l0Offset);
  } else {
    for (int j = 0; j < w; j++) dst[j] = row[j];
  }
}

}  // namespace

void FetchTiledBlock(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                     int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                     int32_t l0Offset) {
  const int w = StoredBlockWidth(rect->left, rect->right);
  const int h = rect->bottom - rect->top + 1;
  uint8_t row[16];
  for (int r = 0; r < h; r++) {
    GatherRow(row, planes, plane & 3, rect->left, rect->top + r, w);
    StoreRow(dst + r * dstPitch, row, w, weighted, bi, ctx, part, l0Offset);
  }
}

void FetchTiledBlockQpel(const MacroBlockCtx *ctx, const McBlockRect *rect, const HalfPelPlanes *planes,
                         uint8_t phase, uint8_t *dst, int32_t dstPitch, int weighted, int bi,
                         const McPartitionRecord *part, int32_t l0Offset) {
  const int p1 = phase & 3;
  const int p2 = (phase >> 2) & 3;
  const int c1 = (phase >> 4) & 1;
  const int c2 = (phase >> 6) & 1;
  const int d2 = (phase >> 7) & 1;
  const int w = StoredBlockWidth(rect->left, rect->right);
  const int h = rect->bottom - rect->top + 1;
  uint8_t a[16], b[16], row[16];
  for (int r = 0; r < h; r++) {
    const int y = rect->top + r;
    GatherRow(a, planes, p1, rect->left + c1, y, w);
    GatherRow(b, planes, p2, rect->left + c2, y + d2, w);
    for (int j = 0; j < w; j++) row[j] = static_cast<uint8_t>((a[j] + b[j] + 1) >> 1);
    StoreRow(dst + r * dstPitch, row, w, weighted, bi, ctx, part, l0Offset);
  }
}
