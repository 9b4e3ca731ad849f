// Edge filters of one macroblock: luma and interleaved Cb/Cr chroma, in a
// portable form (which also handles the mixed frame/field edges of MBAFF
// pictures) and an SSE2 form for frame and field pictures without MBAFF.
#pragma once

#include <cstdint>

#include "codec/loopfilter/loop_filter.h"

// Filters one luma line across an edge; q0 points at sample q0, step is the
// distance between samples of the line. bS 1..4.
void S_FilterLumaLine(uint8_t *q0, intptr_t step, int bS, int alpha, int beta, int tc0);
// One chroma line of one component across a horizontal edge (step = row
// distance). Nothing happens for bS 0.
void S_FilterChromaLine(uint8_t *q0, intptr_t step, int bS, int alpha, int beta, int tc0);
// One interleaved chroma row across a vertical edge: q0 points at the Cb byte
// right of the edge; Cb samples are 2 bytes apart, Cr sits one byte after Cb.
void S_FilterChromaLineCbCr(uint8_t *q0, int bS, int alphaCb, int betaCb, int tc0Cb, int alphaCr, int betaCr,
                            int tc0Cr);

// src and dst point at sample (0, 0) of the macroblock (equal when filtering
// in place); rowBytes is the distance between the macroblock's rows.
// topEdgeTwoPasses (0/1) and leftEdgeMode (0..2) describe MBAFF mixed edges.
void S_FilterMacroblockLuma(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                            int32_t rowBytes, uint8_t *bs, int topEdgeTwoPasses, int leftEdgeMode);
void S_FilterMacroblockChroma(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                              int32_t rowBytes, uint8_t *bs, int topEdgeTwoPasses, int leftEdgeMode);

// Scratch areas of the SSE2 forms, owned by the calling driver for the
// macroblocks of one call, during which the slice records do not change.
// Both hold a parameter cache; the luma one starts empty, the chroma one
// after LoopFilter_ResetChromaCache.
struct alignas(16) LumaFilterScratch {
  alignas(16) uint8_t bytes[320];
  // Slice and quantisers whose parameters the luma filter keeps in `bytes`;
  // all ones (no real key) until the first macroblock.
  uint64_t key = ~uint64_t(0);
};
struct alignas(16) ChromaFilterScratch {
  alignas(16) uint8_t params[240];
  uint64_t keyCb;
  uint64_t keyCr;
};
void LoopFilter_ResetChromaCache(ChromaFilterScratch *scratch);

// src, dst and rowBytes are multiples of 16. Both return 0.
int S_FilterMacroblockLuma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                int32_t rowBytes, uint8_t *bs, LumaFilterScratch *scratch);
int S_FilterMacroblockChroma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                  int32_t rowBytes, uint8_t *bs, ChromaFilterScratch *scratch);

// An internal or horizontal edge whose first entry is 4 is strong throughout:
// spreads that 4 to the edge's other three entries.
inline void LoopFilter_SpreadStrongEdge(uint8_t *entries) {
  if (entries[0] == 4) entries[1] = entries[2] = entries[3] = 4;
}

// Edge parameters derived from a QP and the slice offsets.
struct LfEdgeParams {
  int indexA;
  int alpha;
  int beta;
};
inline LfEdgeParams LoopFilter_EdgeParams(int qp, int offsetA, int offsetB) {
  int a = qp + offsetA, b = qp + offsetB;
  a = a < 0 ? 0 : (a > 51 ? 51 : a);
  b = b < 0 ? 0 : (b > 51 ? 51 : b);
  return {a, kAlphaTable[a], kBetaTable[b]};
}
