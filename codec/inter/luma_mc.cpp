// Portable quarter-sample luma fetches from the tiled reference planes.
#include <cstddef>
#include <cstring>

#include "codec/inter/inter.h"
#include "codec/inter/tiles.h"

const uint8_t QuarterPelPlaneTable[16] = {0x00, 0x08, 0x02, 0x82, 0x04, 0x09, 0x0E, 0x86,
                                          0x01, 0x0D, 0x03, 0x87, 0x41, 0x49, 0x4B, 0x96};

namespace {

// The rows of one plane that a block reads, from column x and row y0 on:
// the first row's address, and the bytes from a tile's last row to the first
// row of the tile below (a tile row is tileRowStride bytes, a tile 256).
struct TileRows {
  const uint8_t *first;
  ptrdiff_t down;
  int y0;  // y0 & 15
  int s;   // x & 15
  bool crosses;
};

template <int W>
inline TileRows TileRowsOf(const HalfPelPlanes *planes, int plane, int x, int y0) {
  TileRows t;
  t.first = TiledSampleAddress(planes, plane, x & ~15, y0);
  t.down = static_cast<ptrdiff_t>(planes->tileRowStride) - 256;
  t.y0 = y0 & 15;
  t.s = x & 15;
  t.crosses = t.s + W > 16;
  return t;
}

// Gathers the W samples of row r of the block: bytes s .. s + W - 1 of the
// 32-byte window formed by the tile row and, when the block crosses into the
// next tile column, the same row of the tile 1,024 bytes on.
template <int W>
inline void GatherRow(uint8_t *out, const TileRows &t, int r) {
  const uint8_t *row = t.first + 16 * r + ((t.y0 + r) >> 4) * t.down;
  if (!t.crosses) {
    std::memcpy(out, row + t.s, W);
    return;
  }
  uint8_t window[32];
  std::memcpy(window, row, 16);
  std::memcpy(window + 16, row + 1024, 16);
  std::memcpy(out, window + t.s, W);
}

template <int W>
inline void StoreRow(uint8_t *dst, const uint8_t *row, int weighted, int bi, const MacroBlockCtx *ctx,
                     const McPartitionRecord *part, int32_t l0Offset) {
  if (weighted) {
    WeightBlockExplicit(dst, row, W, bi, ctx, part, l0Offset);
  } else {
    std::memcpy(dst, row, W);
  }
}

template <int W>
void FetchBlock(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part, int32_t l0Offset) {
  const int h = rect->bottom - rect->top + 1;
  const TileRows t = TileRowsOf<W>(planes, plane, rect->left, rect->top);
  uint8_t row[16];
  for (int r = 0; r < h; r++) {
    GatherRow<W>(row, t, r);
    StoreRow<W>(dst + r * dstPitch, row, weighted, bi, ctx, part, l0Offset);
  }
}

template <int W>
void FetchBlockQpel(const MacroBlockCtx *ctx, const McBlockRect *rect, const HalfPelPlanes *planes, uint8_t phase,
                    uint8_t *dst, int32_t dstPitch, int weighted, int bi, const McPartitionRecord *part,
                    int32_t l0Offset) {
  const int p1 = phase & 3;
  const int p2 = (phase >> 2) & 3;
  const int c1 = (phase >> 4) & 1;
  const int c2 = (phase >> 6) & 1;
  const int d2 = (phase >> 7) & 1;
  const int h = rect->bottom - rect->top + 1;
  const TileRows ta = TileRowsOf<W>(planes, p1, rect->left + c1, rect->top);
  const TileRows tb = TileRowsOf<W>(planes, p2, rect->left + c2, rect->top + d2);
  uint8_t a[16], b[16], row[16];
  for (int r = 0; r < h; r++) {
    GatherRow<W>(a, ta, r);
    GatherRow<W>(b, tb, r);
    for (int j = 0; j < W; j++) row[j] = static_cast<uint8_t>((a[j] + b[j] + 1) >> 1);
    StoreRow<W>(dst + r * dstPitch, row, weighted, bi, ctx, part, l0Offset);
  }
}

}  // namespace

// Each width has its own row loop, so that every copy has a fixed length.
void FetchTiledBlock(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                     int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                     int32_t l0Offset) {
  const int w = StoredBlockWidth(rect->left, rect->right);
  if (w == 16) FetchBlock<16>(dst, dstPitch, planes, rect, plane & 3, weighted, bi, ctx, part, l0Offset);
  if (w == 8) FetchBlock<8>(dst, dstPitch, planes, rect, plane & 3, weighted, bi, ctx, part, l0Offset);
  if (w == 4) FetchBlock<4>(dst, dstPitch, planes, rect, plane & 3, weighted, bi, ctx, part, l0Offset);
}

void FetchTiledBlockQpel(const MacroBlockCtx *ctx, const McBlockRect *rect, const HalfPelPlanes *planes,
                         uint8_t phase, uint8_t *dst, int32_t dstPitch, int weighted, int bi,
                         const McPartitionRecord *part, int32_t l0Offset) {
  const int w = StoredBlockWidth(rect->left, rect->right);
  if (w == 16) FetchBlockQpel<16>(ctx, rect, planes, phase, dst, dstPitch, weighted, bi, part, l0Offset);
  if (w == 8) FetchBlockQpel<8>(ctx, rect, planes, phase, dst, dstPitch, weighted, bi, part, l0Offset);
  if (w == 4) FetchBlockQpel<4>(ctx, rect, planes, phase, dst, dstPitch, weighted, bi, part, l0Offset);
}
