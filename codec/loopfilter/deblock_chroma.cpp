/*
 * Smooths block edges in one macroblock's interleaved chroma, a block of 16 bytes by 8 rows with
 * Cb on even bytes and Cr on odd ones. The macroblock routine reads strengths from bs, builds
 * thresholds per plane from averaged QPs, and hands each line of samples down to one shared
 * kernel. Vertical edges go first, then horizontal ones, which read samples the first stage has
 * already changed. In bs, a first entry of 32 or more skips that edge, and 64 or more in bs[0] or
 * bs[16] skips the whole direction.
 */
#include <cstdlib>
#include <cstring>

#include "codec/loopfilter/deblock_edges.h"

static inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
static inline uint8_t Clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One component's line p1 p0 | q0 q1, samples `step` bytes apart.
static void FilterChromaSamples(uint8_t *q0p, intptr_t step, int bS, int alpha, int beta, int tc0) {
  // The four samples are loaded before any write, so both results come from unfiltered values;
  // only p0 and q0 change.
  const int p0 = q0p[-step], p1 = q0p[-2 * step], q0 = q0p[0], q1 = q0p[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  if (bS < 4) {
    // With p1 = p0 = 60, q0 = q1 = 68 and tc0 = 1, tc is 2 and the raw delta (32 - 8 + 4) >> 3 = 3
    // is clipped to 2, giving 62 and 66.
    const int tc = tc0 + 1;
    const int delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    q0p[-step] = Clip1(p0 + delta);
    q0p[0] = Clip1(q0 - delta);
  } else {
    q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

void S_FilterChromaLine(uint8_t *q0, intptr_t step, int bS, int alpha, int beta, int tc0) {
  // Strength 0 must stop here: the kernel would treat it as a weak edge and, as tc is tc0 + 1,
  // could still alter samples.
  if (bS == 0) return;
  FilterChromaSamples(q0, step, bS, alpha, beta, tc0);
}

void S_FilterChromaLineCbCr(uint8_t *q0, int bS, int alphaCb, int betaCb, int tc0Cb, int alphaCr, int betaCr,
                            int tc0Cr) {
  if (bS == 0) return;
  FilterChromaSamples(q0, 2, bS, alphaCb, betaCb, tc0Cb);
  FilterChromaSamples(q0 + 1, 2, bS, alphaCr, betaCr, tc0Cr);
}

namespace {

// Cb and Cr parameters of one edge.
struct ChromaEdge {
  LfEdgeParams cb, cr;
  // Strength 4 never uses tc0, so column 0 merely keeps the table lookup in range.
  int Tc0Cb(int bS) const { return kTc0Table[cb.indexA][bS < 4 ? bS : 0]; }
  int Tc0Cr(int bS) const { return kTc0Table[cr.indexA][bS < 4 ? bS : 0]; }
};

// The QP and offset context of the current macroblock. The slice offsets must be filled in before
// Own or With is called, because both derive thresholds from them.
struct ChromaMb {
  LoopFilterInfo *lfi;
  int index;
  int offsetA, offsetB;
  int Index(int mbx, int mby) const { return mby * static_cast<int>(lfi->numberOfMbCols) + mbx; }
  ChromaEdge Own() const {
    return {LoopFilter_EdgeParams(lfi->mbQpCb[index], offsetA, offsetB),
            LoopFilter_EdgeParams(lfi->mbQpCr[index], offsetA, offsetB)};
  }
  // Against a neighbour, or a missing one (QP 0) when n < 0.
  ChromaEdge With(int n) const {
    const int qpCbN = n >= 0 ? lfi->mbQpCb[n] : 0, qpCrN = n >= 0 ? lfi->mbQpCr[n] : 0;
    // The average rounds up: QPs 30 and 33 give 32.
    return {LoopFilter_EdgeParams((qpCbN + lfi->mbQpCb[index] + 1) >> 1, offsetA, offsetB),
            LoopFilter_EdgeParams((qpCrN + lfi->mbQpCr[index] + 1) >> 1, offsetA, offsetB)};
  }
};

void FilterVerticalRow(uint8_t *q0, int bS, const ChromaEdge &e) {
  if (bS) S_FilterChromaLineCbCr(q0, bS, e.cb.alpha, e.cb.beta, e.Tc0Cb(bS), e.cr.alpha, e.cr.beta, e.Tc0Cr(bS));
}

// Horizontal edge: bytes 4k..4k+3 use entries[k]; even bytes are Cb.
void FilterHorizontalEdge(uint8_t *row, intptr_t step, const uint8_t *entries, const ChromaEdge &e) {
  // Four bytes hold two Cb and two Cr samples, so one strength covers two chroma columns.
  for (int x = 0; x < 16; x++) {
    const int bS = entries[x >> 2];
    if (!bS) continue;
    const LfEdgeParams &p = (x & 1) ? e.cr : e.cb;
    S_FilterChromaLine(row + x, step, bS, p.alpha, p.beta, (x & 1) ? e.Tc0Cr(bS) : e.Tc0Cb(bS));
  }
}

}  // namespace

void S_FilterMacroblockChroma(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                              int32_t rowBytes, uint8_t *bs, int topEdgeTwoPasses, int leftEdgeMode) {
  // Only this macroblock's own rows are copied. The left and top edges also read and modify
  // neighbouring samples through dst, so those must already be there.
  if (dst != src)
    for (int y = 0; y < 8; y++) std::memcpy(dst + y * rowBytes, src + y * rowBytes, 16);

  ChromaMb m = {lfi, mby * static_cast<int>(lfi->numberOfMbCols) + mbx, 0, 0};
  const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, lfi->mbSliceIndex[m.index]);
  m.offsetA = slice->filterOffsetA;
  m.offsetB = slice->filterOffsetB;
  const ChromaEdge own = m.Own();

  if (bs[0] < 64) {
    if (mbx > 0 && bs[0] < 32) {
      if (leftEdgeMode == 0) {
        const ChromaEdge e = m.With(m.Index(mbx - 1, mby));
        for (int r = 0; r < 8; r++) FilterVerticalRow(dst + r * rowBytes, bs[r >> 1], e);
      } else {
        // The neighbouring pair's rows are mby with its low bit cleared and set: mby 5 gives 4 and
        // 5.
        const ChromaEdge top = m.With(m.Index(mbx - 1, mby & ~1));
        const ChromaEdge bottom = m.With(m.Index(mbx - 1, mby | 1));
        for (int r = 0; r < 8; r++) {
          if (leftEdgeMode == 1) {
            // Frame macroblock beside a field pair: even rows meet the top field.
            const bool odd = r & 1;
            // Row 5, for example, takes bs[34] and the bottom neighbour's QP.
            FilterVerticalRow(dst + r * rowBytes, odd ? bs[32 + (r >> 1)] : bs[r >> 1], odd ? bottom : top);
          } else {
            // Field macroblock beside a frame pair: rows 0..3 meet the top frame
            // macroblock with entries 0..3, rows 4..7 the bottom one with 32..35.
            FilterVerticalRow(dst + r * rowBytes, r < 4 ? bs[r] : bs[32 + r - 4], r < 4 ? top : bottom);
          }
        }
      }
    }
    if (bs[8] < 32) {
      LoopFilter_SpreadStrongEdge(bs + 8);
      for (int r = 0; r < 8; r++) FilterVerticalRow(dst + r * rowBytes + 8, bs[8 + (r >> 1)], own);
    }
  }

  if (bs[16] < 64) {
    if (mby > 0 && bs[16] < 32) {
      LoopFilter_SpreadStrongEdge(bs + 16);
      if (!topEdgeTwoPasses) {
        // n only selects the QP to average; the samples always come from the rows above dst at
        // rowBytes spacing. For pair kind 2 at mby 4, n is in row 2 if that macroblock is also
        // kind 2, otherwise in row 3.
        int n = m.Index(mbx, mby - 1);
        if (lfi->mbPairKind[m.index] == 2) {
          if (mby < 2)
            n = -1;
          else if (lfi->mbPairKind[m.Index(mbx, mby - 2)] == 2)
            n = m.Index(mbx, mby - 2);
          else
            n = m.Index(mbx, (mby & ~1) - 1);
        }
        FilterHorizontalEdge(dst, rowBytes, bs + 16, m.With(n));
      } else {
        // Doubling the step keeps alternate rows apart: this pass filters rows -2 and 0, reading
        // -4 and 2 as well, while the second filters -1 and 1, reading -3 and 3. Each pass has its
        // own strengths and neighbour QP.
        FilterHorizontalEdge(dst, 2 * rowBytes, bs + 16, m.With(m.Index(mbx, mby - 2)));
        if (bs[36] < 32) {
          LoopFilter_SpreadStrongEdge(bs + 36);
          FilterHorizontalEdge(dst + rowBytes, 2 * rowBytes, bs + 36, m.With(m.Index(mbx, mby - 1)));
        }
      }
    }
    if (bs[24] < 32) {
      LoopFilter_SpreadStrongEdge(bs + 24);
      // Row 4 lies inside the macroblock, so its own QP applies without averaging.
      FilterHorizontalEdge(dst + 4 * rowBytes, rowBytes, bs + 24, own);
    }
  }
}
