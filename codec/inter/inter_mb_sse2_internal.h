// The partition engine of the SSE2 inter-macroblock routines, shared by
// every macroblock-context layout: the interior tests, the cutting of a
// partition into kernel units, the chroma units with their joint test over
// the lists, and the average, residual add, clip and store of a partition.
// The engine is written once over a kernel set K, which names the kernels
// and says how a unit whose footprint leaves the reference is served:
//   K::Luma8(phase, dst, pitch, src, stride, rows)      8-wide interior unit
//   K::Luma4(phase, dst, pitch, src, stride)            4x4 interior unit
//   K::LumaEdge(phase, dst, pitch, origin, stride, x, y, W, H)
//   K::Chroma4xN(dst, pitch, src, stride, rows, weights) 4 pairs, 2..8 rows
//   K::Chroma8xN(...)                                    8 pairs (kWideChroma)
//   K::Chroma2x2(dst, pitch, src, stride, dx, dy)
//   K::Chroma2x2Edge(dst, pitch, origin, stride, dx, dy, xb, y, WB, H)
//   K::kGatherEdgeUnits  an 8-wide edge unit gathers its clamped window once
//                        and runs the interior kernel on it (else one clamped
//                        4x4 / 2x2 piece at a time)
//   K::kWideChroma       a 16-byte chroma block inside every list's reference
//                        takes one 8-pair call per list
// Both ways of serving an edge unit give the same samples; they differ only
// in speed and in the kernels they call.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/inter/inter_mb_sse2.h"

namespace inter_mb {

// The reference planes of one list as the routines address them: sample
// (0, 0) of the frame or field, the row step, and the luma and chroma limits
// (WB: chroma width in bytes of the interleaved plane).
struct RefPlanes {
  const uint8_t *y, *uv;
  int32_t yStride, uvStride;
  int32_t W, H, WB, CH;
};

// The planes of a reference picture, or of its field `bottom`. A record in
// field form holds the field's heights; one in frame form (a frame read as
// fields) the frame's, which are halved, so that a field is never read below
// its last row. A record whose rows cannot be fields (an encoder picture)
// holds one field in planes of its own and is read as it stands.
inline RefPlanes PlanesOf(const FramePixels &fp, bool field, bool bottom) {
  RefPlanes r = {fp.yOrigin, fp.uvOrigin, static_cast<int32_t>(fp.yRowBytes), static_cast<int32_t>(fp.uvRowBytes),
                 static_cast<int32_t>(fp.yWidthZ), static_cast<int32_t>(fp.yHeightZ), static_cast<int32_t>(fp.uvWidthZ),
                 static_cast<int32_t>(fp.uvHeightZ)};
  if (field && fp.fieldCapable) {
    if (bottom) {
      r.y += fp.yRowBytes;
      r.uv += fp.uvRowBytes;
    }
    r.yStride *= 2;
    r.uvStride *= 2;
    if (!fp.isFieldForm) {
      r.H /= 2;
      r.CH /= 2;
    }
  }
  return r;
}

// The seven partition sizes the routines predict.
inline bool IsPartitionShape(int w, int h) {
  return (w == 16 && (h == 16 || h == 8)) || (w == 8 && (h == 16 || h == 8 || h == 4)) || (w == 4 && (h == 8 || h == 4));
}

// The positions of one list of a partition whose top-left luma sample is
// (px, py) and whose top-left chroma row is cy0: the luma integer position
// and quarter-sample phase, the chroma byte column and row and the eighth-
// sample fractions. mvCyOffset (-2, 0 or +2) moves the chroma vector of a
// field predicted from the field of the other parity; the sum is cut to 16
// bits, as the vector itself is.
struct ListPosition {
  int x, y, phase;
  int xb, yc, cdx, cdy;
};
inline ListPosition PositionOf(int px, int py, int cy0, const int16_t mv[2], int mvCyOffset) {
  const int mvCy = static_cast<int16_t>(mv[1] + mvCyOffset);
  return {px + (mv[0] >> 2), py + (mv[1] >> 2), 4 * (mv[0] & 3) + (mv[1] & 3),
          px + 2 * (mv[0] >> 3), cy0 + (mvCy >> 3), mv[0] & 7, mvCy & 7};
}

// True when the unit's six-tap footprint lies inside the reference. The
// rows of the vertical-only phases are bounded two rows more strictly than
// their footprint needs; the edge kernels give the same samples there.
inline bool LumaInterior(int dx, int dy, int x, int y, int u, int v, const RefPlanes &r) {
  const bool cols = dx == 0 ? (x >= 0 && x + u <= r.W) : (x >= 2 && x + u + 3 <= r.W);
  bool rows;
  if (dy == 0)
    rows = y >= 0 && y + v <= r.H;
  else if (dx == 0)
    rows = y >= 2 && y + v + 5 <= r.H;
  else
    rows = y >= 2 && y + v + 3 <= r.H;
  return cols && rows;
}

// A 4-pair unit is bounded one pair more strictly than its 10-byte
// footprint; a 2-pair unit by its footprint.
inline bool ChromaInterior(int xb, int yc, int unitBytes, int rows, const RefPlanes &r) {
  const int right = unitBytes == 8 ? 12 : 6;
  return xb >= 0 && xb + right <= r.WB && yc >= 0 && yc + rows + 1 <= r.CH;
}

inline uint16_t *RowsDown(uint16_t *p, int32_t pitch, int rows) {
  return reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(p) + static_cast<intptr_t>(rows) * pitch);
}

// An 8-wide unit of v rows (4, 8 or 16) whose footprint leaves the
// reference: every sample that the interior kernels read for it (columns
// x - 2 .. x + 13, rows y - 2 .. y + v + 2) is gathered at its coordinates
// clamped into the picture, and the interior kernel runs on that window. It
// gives what the clamped 4 x 4 edge pieces give, with one gather for the
// unit instead of one per piece.
template <class K>
void Luma8Gathered(int phase, uint16_t *dst, int32_t pitch, int x, int y, int v, const RefPlanes &r) {
  constexpr int kCols = 16, kMaxRows = 16 + 5, kStride = 32;
  alignas(16) uint8_t window[kMaxRows * kStride];
  int cols[kCols];
  for (int c = 0; c < kCols; c++) {
    const int col = x - 2 + c;
    cols[c] = col < 0 ? 0 : col > r.W - 1 ? r.W - 1 : col;
  }
  const bool inside = cols[0] == x - 2 && cols[kCols - 1] == x + kCols - 3;
  for (int k = 0; k < v + 5; k++) {
    int row = y - 2 + k;
    row = row < 0 ? 0 : row > r.H - 1 ? r.H - 1 : row;
    const uint8_t *src = r.y + static_cast<intptr_t>(row) * r.yStride;
    uint8_t *out = window + k * kStride;
    if (inside)
      std::memcpy(out, src + x - 2, kCols);
    else
      for (int c = 0; c < kCols; c++) out[c] = src[cols[c]];
  }
  K::Luma8(phase, dst, pitch, window + 2 * kStride + 2, kStride, v);
}

// Predicts one unit of u x v samples at integer position (x, y) into dst.
template <class K>
void LumaUnit(int phase, uint16_t *dst, int32_t pitch, int x, int y, int u, int v, const RefPlanes &r) {
  const int dx = phase >> 2, dy = phase & 3;
  if (LumaInterior(dx, dy, x, y, u, v, r)) {
    const uint8_t *src = r.y + static_cast<intptr_t>(y) * r.yStride + x;
    if (u == 8)
      K::Luma8(phase, dst, pitch, src, r.yStride, v);
    else
      K::Luma4(phase, dst, pitch, src, r.yStride);
    return;
  }
  if (K::kGatherEdgeUnits && u == 8) {
    Luma8Gathered<K>(phase, dst, pitch, x, y, v, r);
    return;
  }
  for (int j = 0; j < v; j += 4)
    for (int i = 0; i < u; i += 4) K::LumaEdge(phase, RowsDown(dst, pitch, j) + i, pitch, r.y, r.yStride, x + i, y + j, r.W, r.H);
}

// The luma of one list of a w x h partition at integer position (x, y) into
// buf (row pitch 2 w bytes): 16- and 8-wide partitions by 8-wide columns,
// 8x4 as one unit where an 8-wide kernel of 4 rows exists (G, d, h, n, j)
// and as two 4x4 halves otherwise, 4x8 as two 4x4 blocks.
template <class K>
void PredictLuma(int phase, uint16_t *buf, int w, int h, int x, int y, const RefPlanes &r) {
  const int32_t pitch = 2 * w;
  const int dx = phase >> 2, dy = phase & 3;
  if (w >= 8 && h >= 8) {
    // A 16-wide footprint inside the reference holds both columns'.
    if (w == 16 && LumaInterior(dx, dy, x, y, 16, h, r)) {
      const uint8_t *src = r.y + static_cast<intptr_t>(y) * r.yStride + x;
      K::Luma8(phase, buf, pitch, src, r.yStride, h);
      K::Luma8(phase, buf + 8, pitch, src + 8, r.yStride, h);
      return;
    }
    for (int c = 0; c < w; c += 8) LumaUnit<K>(phase, buf + c, pitch, x + c, y, 8, h, r);
  } else if (w == 8) {
    const bool whole = (dx == 0) || (dx == 2 && dy == 2);
    if (whole)
      LumaUnit<K>(phase, buf, pitch, x, y, 8, 4, r);
    else
      for (int c = 0; c < 8; c += 4) LumaUnit<K>(phase, buf + c, pitch, x + c, y, 4, 4, r);
  } else {
    for (int j = 0; j < h; j += 4) LumaUnit<K>(phase, buf + j * w, pitch, x, y + j, 4, 4, r);
  }
}

// An 8-byte chroma unit (four pairs) of `rows` rows (at most 8) whose
// footprint leaves the reference: the five pairs of each of its rows + 1
// source rows, each at its pair column and row clamped into the plane, are
// gathered into a window that the interior kernel reads. It gives what the
// clamped 2 x 2 edge pieces give, with one gather for the unit.
template <class K>
void Chroma8Gathered(uint16_t *dst, int32_t pitch, int xb, int y, int rows, const PredChromaWeights *weights,
                     const RefPlanes &r) {
  constexpr int kPairs = 5, kStride = 16;
  alignas(16) uint8_t window[(8 + 1) * kStride];
  int cols[kPairs];
  const int lastPair = r.WB / 2 - 1;
  for (int c = 0; c < kPairs; c++) {
    const int pair = (xb >> 1) + c;
    cols[c] = 2 * (pair < 0 ? 0 : pair > lastPair ? lastPair : pair);
  }
  for (int k = 0; k <= rows; k++) {
    int row = y + k;
    row = row < 0 ? 0 : row > r.CH - 1 ? r.CH - 1 : row;
    const uint8_t *src = r.uv + static_cast<intptr_t>(row) * r.uvStride;
    uint8_t *out = window + k * kStride;
    for (int c = 0; c < kPairs; c++) {
      out[2 * c] = src[cols[c]];
      out[2 * c + 1] = src[cols[c] + 1];
    }
  }
  K::Chroma4xN(dst, pitch, window, kStride, rows, weights);
}

// Chroma of one partition (w bytes x h rows of the interleaved plane) for
// one or two lists into bufs (row pitch 2 w bytes). Units: two 4-pair
// columns of a 16-byte block, one 4-pair unit of an 8-byte block, 2 x 2
// pieces one above the other of a 4-byte block. A unit takes the interior
// kernels only when every list's footprint is inside its reference; when
// one list's is not, every list takes the edge path for that unit.
template <class K>
void PredictChroma(int lists, uint16_t *const bufs[2], int w, int h, const ListPosition pos[2],
                   const RefPlanes *const refs[2]) {
  const int32_t pitch = 2 * w;
  alignas(16) PredChromaWeights weights[2];
  for (int l = 0; l < lists; l++) PredChromaWeights_Set(&weights[l], pos[l].cdx, pos[l].cdy);
  if (K::kWideChroma && w == 16) {
    bool interior = true;
    for (int l = 0; l < lists; l++)
      interior = interior && ChromaInterior(pos[l].xb, pos[l].yc, 8, h, *refs[l]) &&
                 ChromaInterior(pos[l].xb + 8, pos[l].yc, 8, h, *refs[l]);
    if (interior) {
      for (int l = 0; l < lists; l++) {
        const RefPlanes &r = *refs[l];
        K::Chroma8xN(bufs[l], pitch, r.uv + static_cast<intptr_t>(pos[l].yc) * r.uvStride + pos[l].xb, r.uvStride, h,
                     &weights[l]);
      }
      return;
    }
  }
  const int unitBytes = w >= 8 ? 8 : 4;
  const int unitRows = w >= 8 ? h : 2;
  for (int uy = 0; uy < h; uy += unitRows) {
    for (int ux = 0; ux < w; ux += unitBytes) {
      bool interior = true;
      for (int l = 0; l < lists; l++)
        interior = interior && ChromaInterior(pos[l].xb + ux, pos[l].yc + uy, unitBytes, unitRows, *refs[l]);
      for (int l = 0; l < lists; l++) {
        const RefPlanes &r = *refs[l];
        const int xb = pos[l].xb + ux, yc = pos[l].yc + uy;
        uint16_t *dst = RowsDown(bufs[l] + ux, pitch, uy);
        if (interior) {
          const uint8_t *src = r.uv + static_cast<intptr_t>(yc) * r.uvStride + xb;
          if (unitBytes == 8)
            K::Chroma4xN(dst, pitch, src, r.uvStride, unitRows, &weights[l]);
          else
            K::Chroma2x2(dst, pitch, src, r.uvStride, pos[l].cdx, pos[l].cdy);
        } else if (K::kGatherEdgeUnits && unitBytes == 8) {
          Chroma8Gathered<K>(dst, pitch, xb, yc, unitRows, &weights[l], r);
        } else {
          for (int j = 0; j < unitRows; j += 2)
            for (int i = 0; i < unitBytes; i += 4)
              K::Chroma2x2Edge(RowsDown(dst + i, pitch, j), pitch, r.uv, r.uvStride, pos[l].cdx, pos[l].cdy, xb + i,
                               yc + j, r.WB, r.CH);
        }
      }
    }
  }
}

// Eight (or, with Half, four) output values of one row: the first list, or
// with Bi the average of both, plus with Res the residual.
template <bool Half, bool Bi, bool Res>
inline __m128i OutputLanes(const uint16_t *p0, const uint16_t *p1, const int16_t *residual) {
  auto load = [](const void *p) {
    return Half ? _mm_loadl_epi64(static_cast<const __m128i *>(p)) : _mm_loadu_si128(static_cast<const __m128i *>(p));
  };
  __m128i s = load(p0);
  if constexpr (Bi) s = _mm_avg_epu16(s, load(p1));
  if constexpr (Res) s = _mm_add_epi16(s, load(residual));
  return s;
}

// Averages the lists, adds the residual (16 values per row), clips and
// stores W bytes per row of H rows: a 16-wide row in one store, a 4-wide
// partition reading and writing only its 4 values a row. The shape, Bi and
// Res are fixed per instance, so that the rows unroll with no tests.
template <int W, int H, bool Bi, bool Res>
void OutputRows(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1,
                const int16_t *residual) {
#pragma GCC unroll 16
  for (int r = 0; r < H; r++) {
    const uint16_t *q0 = p0 + r * W;
    const uint16_t *q1 = Bi ? p1 + r * W : nullptr;
    const int16_t *res = Res ? residual + 16 * r : nullptr;
    uint8_t *out = dst + r * dstStride;
    if constexpr (W == 16) {
      const __m128i lo = OutputLanes<false, Bi, Res>(q0, q1, res);
      const __m128i hi = OutputLanes<false, Bi, Res>(q0 + 8, Bi ? q1 + 8 : nullptr, Res ? res + 8 : nullptr);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lo, hi));
    } else if constexpr (W == 8) {
      const __m128i v = OutputLanes<false, Bi, Res>(q0, q1, res);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
    } else {
      const __m128i v = OutputLanes<true, Bi, Res>(q0, q1, res);
      const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(out, &four, 4);
    }
  }
}

template <int W, int H>
void OutputShape(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, const int16_t *residual) {
  if (p1) {
    if (residual) OutputRows<W, H, true, true>(dst, dstStride, p0, p1, residual);
    else OutputRows<W, H, true, false>(dst, dstStride, p0, p1, residual);
  } else {
    if (residual) OutputRows<W, H, false, true>(dst, dstStride, p0, p1, residual);
    else OutputRows<W, H, false, false>(dst, dstStride, p0, p1, residual);
  }
}

// Heights: 16, 8 and 4 luma rows, 8, 4 and 2 chroma rows.
template <int W>
void OutputWidth(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, int h,
                 const int16_t *residual) {
  switch (h) {
    case 16: OutputShape<W, 16>(dst, dstStride, p0, p1, residual); break;
    case 8: OutputShape<W, 8>(dst, dstStride, p0, p1, residual); break;
    case 4: OutputShape<W, 4>(dst, dstStride, p0, p1, residual); break;
    default: OutputShape<W, 2>(dst, dstStride, p0, p1, residual); break;
  }
}

// One plane of a partition (w values x h rows of buffers of pitch 2 w
// bytes) into the picture: p0, or the rounding average of p0 and p1 when p1
// is set, plus the residual (rows of 16 values) when set, saturated to
// 0..255 as a signed value.
inline void Output(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, int w, int h,
                   const int16_t *residual) {
  if (w == 16) OutputWidth<16>(dst, dstStride, p0, p1, h, residual);
  else if (w == 8) OutputWidth<8>(dst, dstStride, p0, p1, h, residual);
  else OutputWidth<4>(dst, dstStride, p0, p1, h, residual);
}

// The SSE2 kernels of the live routine: edge units gathered, the 16-byte
// chroma block in one call.
struct GatheringKernels_SSE2 {
  static constexpr bool kGatherEdgeUnits = true;
  static constexpr bool kWideChroma = true;
  static void Luma8(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int rows) {
    PredLumaQpel8xN_SSE2(phase, dst, pitch, src, stride, rows);
  }
  static void Luma4(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride) {
    kPredLuma4x4_SSE2[phase](dst, pitch, src, stride);
  }
  static void LumaEdge(int phase, uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t x,
                       int32_t y, int32_t W, int32_t H) {
    kPredLumaEdge_SSE2[phase](dst, pitch, origin, stride, x, y, W, H);
  }
  static void Chroma4xN(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                        const PredChromaWeights *weights) {
    PredChroma_4xN_SSE2(dst, pitch, src, stride, rows, weights);
  }
  static void Chroma8xN(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                        const PredChromaWeights *weights) {
    PredChroma_8xN_SSE2(dst, pitch, src, stride, rows, weights);
  }
  static void Chroma2x2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t dx, int32_t dy) {
    PredChroma_2x2_SSE2(dst, pitch, src, stride, dx, dy);
  }
  static void Chroma2x2Edge(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t dx,
                            int32_t dy, int32_t xb, int32_t y, int32_t WB, int32_t H) {
    PredChroma_2x2Edge_SSE2(dst, pitch, origin, stride, dx, dy, xb, y, WB, H);
  }
};

}  // namespace inter_mb
