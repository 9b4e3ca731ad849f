// Separate half-sample planes b, h and j of a reference picture, and the
// refresh of its 32-sample luma border.
#include <cstring>

#include "codec/inter/half_pel_build.h"
#include "codec/inter/half_pel_planes.h"

namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Six-tap sum of six samples `step` bytes apart, starting two before p.
inline int Tap6(const uint8_t *p, ptrdiff_t step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Computes b, h and j for rows y0 .. y0 + rows - 1 (rows <= 16) over columns
// -24 .. W + 23, in strips of 16 columns. The unrounded b1 values of the
// strip's rows and of two rows above and three below are kept in a small
// buffer, from which j1 is filtered vertically.
void ComputeBand(const HalfPelPlaneArgs &a, int y0, int rows) {
  const int W = static_cast<int>(a.mbCols) * 16;
  const ptrdiff_t P = a.pitch;
  int32_t b1[21][16];
  for (int x0 = -24; x0 < W + 24; x0 += 16) {
    for (int r = 0; r < rows + 5; r++) {
      const uint8_t *s = a.luma + (y0 - 2 + r) * P + x0;
      for (int k = 0; k < 16; k++) b1[r][k] = Tap6(s + k, 1);
    }
    for (int r = 0; r < rows; r++) {
      const int y = y0 + r;
      const ptrdiff_t at = (y + 32) * P + (x0 + 32);
      const uint8_t *s = a.luma + y * P + x0;
      for (int k = 0; k < 16; k++) {
        const int h1 = Tap6(s + k, P);
        const int j1 = b1[r][k] - 5 * b1[r + 1][k] + 20 * b1[r + 2][k] + 20 * b1[r + 3][k] - 5 * b1[r + 4][k] +
                       b1[r + 5][k];
        a.bPlane[at + k] = Clip255((b1[r + 2][k] + 16) >> 5);
        a.hPlane[at + k] = Clip255((h1 + 16) >> 5);
        a.jPlane[at + k] = Clip255((j1 + 512) >> 10);
      }
    }
  }
}

void ComputeRange(const HalfPelPlaneArgs &a, int yStart, int yEnd) {
  for (int y = yStart; y < yEnd; y += 16) ComputeBand(a, y, yEnd - y < 16 ? yEnd - y : 16);
}

HalfPelPlaneArgs ArgsOf(const HalfPelPlanes *r) {
  const FramePixels *fp = r->framePixels;
  HalfPelPlaneArgs a;
  a.luma = fp->yOrigin;
  a.pitch = fp->yRowBytes;
  a.bPlane = r->plane[kPlane_b];
  a.hPlane = r->plane[kPlane_h];
  a.jPlane = r->plane[kPlane_j];
  // Never past the buffers: the geometry may only have shrunk since then.
  a.mbCols = (fp->yWidthZ < r->allocWidth16 ? fp->yWidthZ : r->allocWidth16) / 16;
  a.mbRows = (fp->yHeightZ < r->allocRows16 ? fp->yHeightZ : r->allocRows16) / 16;
  return a;
}

}  // namespace

void RefreshLumaBorder(uint8_t *luma, uint32_t pitch, uint32_t mbCols, uint32_t mbRows) {
  const int W = static_cast<int>(mbCols) * 16;
  const int H = static_cast<int>(mbRows) * 16;
  if (W == 0 || H == 0) return;
  const ptrdiff_t P = pitch;
  for (int y = 0; y < H; y++) {
    uint8_t *row = luma + y * P;
    std::memset(row - 32, row[0], 32);
    std::memset(row + W, row[W - 1], 32);
  }
  const uint8_t *first = luma - 32;
  const uint8_t *last = luma + (H - 1) * P - 32;
  for (int y = 1; y <= 32; y++) {
    std::memcpy(luma - y * P - 32, first, static_cast<size_t>(W + 64));
    std::memcpy(luma + (H - 1 + y) * P - 32, last, static_cast<size_t>(W + 64));
  }
}

void ComputeHalfPelPlaneRows(const HalfPelPlaneArgs &a, uint32_t firstMbRow, uint32_t endMbRow, bool topBand) {
  if (a.mbCols == 0 || a.mbRows == 0) return;
  const int H = static_cast<int>(a.mbRows) * 16;
  if (topBand) ComputeRange(a, -19, 0);
  ComputeRange(a, static_cast<int>(firstMbRow) * 16, static_cast<int>(endMbRow) * 16);
  if (endMbRow == a.mbRows) ComputeRange(a, H, H + 19);
}

void HalfPelPlanes_RefreshBorder(HalfPelPlanes *r) {
  const HalfPelPlaneArgs a = ArgsOf(r);
  RefreshLumaBorder(a.luma, a.pitch, a.mbCols, a.mbRows);
}

void HalfPelPlanes_ComputeRows(HalfPelPlanes *r, uint32_t firstMbRow, uint32_t endMbRow, bool topBand) {
  if (r->borderOnly.load(std::memory_order_acquire)) return;
  const HalfPelPlaneArgs a = ArgsOf(r);
  if (endMbRow > a.mbRows) endMbRow = a.mbRows;
  if (firstMbRow > endMbRow) firstMbRow = endMbRow;
  if (SimdLevel.load(std::memory_order_relaxed) == 1)
    ComputeHalfPelPlaneRows_SSE2(a, firstMbRow, endMbRow, topBand);
  else
    ComputeHalfPelPlaneRows(a, firstMbRow, endMbRow, topBand);
}

void HalfPelPlanes_ComputeTop(HalfPelPlanes *r) {
  HalfPelPlanes_ComputeRows(r, 0, HalfPelPlanes_TopHalfMbRows(r), true);
}

void HalfPelPlanes_ComputeBottom(HalfPelPlanes *r) {
  // The top band belongs to the top half even for a picture of one
  // macroblock row, so that the halves never write the same bytes.
  HalfPelPlanes_ComputeRows(r, HalfPelPlanes_TopHalfMbRows(r), HalfPelPlanes_PlaneMbRows(r), false);
}

uint32_t HalfPelPlanes_PlaneMbRows(const HalfPelPlanes *r) { return ArgsOf(r).mbRows; }
