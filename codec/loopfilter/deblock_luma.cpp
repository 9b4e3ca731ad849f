/*
 * Smooths the luma edges of one macroblock in place, working from strengths already stored in its
 * bs record. S_FilterMacroblockLuma picks the neighbour whose QP sets the thresholds of each outer
 * edge, and FilterSegment applies one strength to four lines. S_FilterLumaLine then changes up to
 * three samples on either side of the edge. Vertical edges come before horizontal ones, which read
 * the samples the first pass has changed, so swapping them alters the picture.
 */
#include <cstdlib>
#include <cstring>

#include "codec/loopfilter/deblock_edges.h"

static inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
static inline uint8_t Clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Works on one line across an edge: q0p points at the first sample past it and step leads away
// from it, so 1 crosses a vertical edge and a row stride a horizontal one. The samples are loaded
// before anything is stored, so both sides are computed from unfiltered values.
void S_FilterLumaLine(uint8_t *q0p, intptr_t step, int bS, int alpha, int beta, int tc0) {
  const int p0 = q0p[-step], p1 = q0p[-2 * step], p2 = q0p[-3 * step];
  const int q0 = q0p[0], q1 = q0p[step], q2 = q0p[2 * step];
  // A step of alpha or more counts as picture content and stays. With alpha or beta 0 the line is
  // never changed.
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bS < 4) {
    // Each smooth side widens the limit by one. With p1 = p0 = 60, q0 = q1 = 68 and tc 3, delta is
    // (32 - 8 + 4) >> 3 = 3, giving 63 and 65.
    const int tc = tc0 + (ap < beta) + (aq < beta);
    const int delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    q0p[-step] = Clip1(p0 + delta);
    q0p[0] = Clip1(q0 - delta);
    // Needs no Clip1: the correction moves p1 towards an average of 8-bit samples, never past it.
    if (ap < beta) q0p[-2 * step] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
    if (aq < beta) q0p[step] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
    return;
  }
  // Long smoothing needs a small step as well: alpha 40 admits differences below 12.
  const bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
  // Only strength 4 reads a fourth sample on each side.
  const int p3 = q0p[-4 * step], q3 = q0p[3 * step];
  if (ap < beta && strong) {
    q0p[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q0p[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    q0p[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq < beta && strong) {
    q0p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q0p[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    q0p[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

namespace {

struct MbFilterContext {
  LoopFilterInfo *lfi;
  int offsetA, offsetB;
  int qp;
};

int MbIndex(const LoopFilterInfo *lfi, int mbx, int mby) { return mby * static_cast<int>(lfi->numberOfMbCols) + mbx; }

// Parameters of an edge against neighbour (nx, ny): qPav of both QPs.
LfEdgeParams EdgeParamsWith(const MbFilterContext &c, int nx, int ny) {
  // Rounds the mean up: QPs 26 and 29 give 28. The offsets are those of the current macroblock's
  // slice.
  int qpN = c.lfi->mbQpY[MbIndex(c.lfi, nx, ny)];
  return LoopFilter_EdgeParams((qpN + c.qp + 1) >> 1, c.offsetA, c.offsetB);
}

// Filters the four lines of one segment; `line` points at q0 of its first line.
void FilterSegment(uint8_t *line, intptr_t across, intptr_t along, int bS, const LfEdgeParams &p) {
  if (bS == 0) return;
  // The table has four columns, so strength 4 must not index it; the strong branch ignores tc0.
  const int tc0 = kTc0Table[p.indexA][bS < 4 ? bS : 0];
  for (int i = 0; i < 4; i++) S_FilterLumaLine(line + i * along, across, bS, p.alpha, p.beta, tc0);
}

}  // namespace

void S_FilterMacroblockLuma(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                            int32_t rowBytes, uint8_t *bs, int topEdgeTwoPasses, int leftEdgeMode) {
  // Copies this macroblock alone. Outer edges also read and write neighbouring samples in dst, so
  // those must already be there.
  if (dst != src)
    for (int y = 0; y < 16; y++) std::memcpy(dst + y * rowBytes, src + y * rowBytes, 16);

  const int index = MbIndex(lfi, mbx, mby);
  const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, lfi->mbSliceIndex[index]);
  MbFilterContext c = {lfi, slice->filterOffsetA, slice->filterOffsetB, lfi->mbQpY[index]};
  const LfEdgeParams own = LoopFilter_EdgeParams(c.qp, c.offsetA, c.offsetB);

  // The first entry doubles as a marker: 64 or more skips all vertical edges, 32 to 63 just the
  // left one.
  if (bs[0] < 64) {
    if (mbx > 0 && bs[0] < 32) {
      if (leftEdgeMode == 0) {
        const LfEdgeParams p = EdgeParamsWith(c, mbx - 1, mby);
        for (int k = 0; k < 4; k++) FilterSegment(dst + 4 * k * rowBytes, 1, rowBytes, bs[k], p);
      } else if (leftEdgeMode == 1) {
        // Frame macroblock beside a field pair: even rows meet the top field
        // macroblock, odd rows the bottom one.
        const LfEdgeParams top = EdgeParamsWith(c, mbx - 1, mby & ~1);
        const LfEdgeParams bottom = EdgeParamsWith(c, mbx - 1, mby | 1);
        for (int k = 0; k < 4; k++) {
          for (int r = 4 * k; r < 4 * k + 4; r++) {
            // Row 5, for example, takes bs[33] and the bottom macroblock's thresholds.
            const bool odd = r & 1;
            const int bS = odd ? bs[32 + k] : bs[k];
            const LfEdgeParams &p = odd ? bottom : top;
            if (bS) S_FilterLumaLine(dst + r * rowBytes, 1, bS, p.alpha, p.beta, kTc0Table[p.indexA][bS < 4 ? bS : 0]);
          }
        }
      } else {
        // Field macroblock beside a frame pair: rows 0..7 meet the top frame
        // macroblock, rows 8..15 the bottom one.
        static const int kEntry[8] = {0, 1, 2, 3, 32, 33, 34, 35};
        const LfEdgeParams top = EdgeParamsWith(c, mbx - 1, mby & ~1);
        const LfEdgeParams bottom = EdgeParamsWith(c, mbx - 1, mby | 1);
        // Each entry covers two rows: row 5 uses bs[2] with top, row 13 uses bs[34] with bottom.
        for (int r = 0; r < 16; r++) {
          const int bS = bs[kEntry[r >> 1]];
          const LfEdgeParams &p = r < 8 ? top : bottom;
          if (bS) S_FilterLumaLine(dst + r * rowBytes, 1, bS, p.alpha, p.beta, kTc0Table[p.indexA][bS < 4 ? bS : 0]);
        }
      }
    }
    for (int e = 1; e < 4; e++) {
      uint8_t *entries = bs + 4 * e;
      // A marked inner edge is skipped by itself; the later ones are still tested.
      if (entries[0] >= 32) continue;
      LoopFilter_SpreadStrongEdge(entries);
      for (int k = 0; k < 4; k++) FilterSegment(dst + 4 * k * rowBytes + 4 * e, 1, rowBytes, entries[k], own);
    }
  }

  // Entries 16 to 31 hold the horizontal edges, with the same markers.
  if (bs[16] < 64) {
    if (mby > 0 && bs[16] < 32) {
      LoopFilter_SpreadStrongEdge(bs + 16);
      if (!topEdgeTwoPasses) {
        int ny = mby - 1;
        if (lfi->mbPairKind[index] == 2) {
          // Field macroblock of an MBAFF frame: the macroblock of the same
          // parity above, or the bottom macroblock of a frame pair above.
          if (mby < 2)
            ny = -1;
          else if (lfi->mbPairKind[MbIndex(lfi, mbx, mby - 2)] == 2)
            ny = mby - 2;
          else
            ny = (mby & ~1) - 1;
        }
        // For mby 5, ny is 3 under either kind of pair; for mby 4 it is 2 under a field pair and 3
        // under a frame pair. The test on ny keeps a negative row from indexing mbQpY.
        const LfEdgeParams p = ny >= 0 ? EdgeParamsWith(c, mbx, ny) : LoopFilter_EdgeParams((c.qp + 1) >> 1, c.offsetA, c.offsetB);
        for (int k = 0; k < 4; k++) FilterSegment(dst + 4 * k, rowBytes, 1, bs[16 + k], p);
      } else {
        // Frame macroblock under a field pair: each field row of the
        // macroblock meets the field macroblock of its own parity.
        const LfEdgeParams p0 = EdgeParamsWith(c, mbx, mby - 2);
        // The doubled stride pairs rows 0, 2, 4 with rows -2, -4, -6 above; the second pass starts
        // one row lower and pairs 1, 3, 5 with -1, -3, -5.
        for (int k = 0; k < 4; k++) FilterSegment(dst + 4 * k, 2 * rowBytes, 1, bs[16 + k], p0);
        // The second pass has its own strengths and marker at 36 to 39, so it can be skipped
        // separately.
        if (bs[36] < 32) {
          LoopFilter_SpreadStrongEdge(bs + 36);
          const LfEdgeParams p1 = EdgeParamsWith(c, mbx, mby - 1);
          for (int k = 0; k < 4; k++) FilterSegment(dst + rowBytes + 4 * k, 2 * rowBytes, 1, bs[36 + k], p1);
        }
      }
    }
    for (int e = 1; e < 4; e++) {
      uint8_t *entries = bs + 16 + 4 * e;
      if (entries[0] >= 32) continue;
      LoopFilter_SpreadStrongEdge(entries);
      for (int k = 0; k < 4; k++) FilterSegment(dst + 4 * e * rowBytes + 4 * k, rowBytes, 1, entries[k], own);
    }
  }
}
