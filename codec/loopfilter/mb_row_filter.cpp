#include <xmmintrin.h>

#include "codec/core/frame_pixels.h"
#include "codec/loopfilter/deblock_edges.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

// A macroblock is left alone when its slice switched filtering off (bit 7)
// or neither direction has an edge to filter (bit 6 of both entries).
inline bool SkipMacroblock(const uint8_t *bs) { return (bs[0] & 0xC0) + (bs[16] & 0xC0) >= 0x80; }

// Where the macroblock rows of the current picture lie in a plane.
struct PlaneWalk {
  uint8_t *base;
  intptr_t step;      // distance between the rows of one macroblock
  intptr_t mbRowPitch;
};

PlaneWalk WalkOf(const LoopFilterInfo *lfi, uint8_t *origin, int32_t rowBytes, int mbRows) {
  const FramePixels *fp = lfi->framePixels;
  PlaneWalk w = {origin, rowBytes, static_cast<intptr_t>(mbRows) * rowBytes};
  if (lfi->fieldPicFlag && fp->fieldCapable) {
    // A field decoded into a frame buffer: every second row.
    w.step = 2 * static_cast<intptr_t>(rowBytes);
    if (fp->isBottomField) w.base += rowBytes;
    if (fp->isFieldForm) w.mbRowPitch *= 2;
  }
  return w;
}

template <bool kLuma>
int FilterMbRows(LoopFilterInfo *lfi, int32_t rowBytes, int mbx0, int mbx1, int mby0, int mby1) {
  const FramePixels *fp = lfi->framePixels;
  const PlaneWalk w = WalkOf(lfi, kLuma ? fp->yOrigin : fp->uvOrigin, rowBytes, kLuma ? 16 : 8);
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const bool sse2 = SimdLevel == 1;
  LumaFilterScratch lumaScratch;
  ChromaFilterScratch chromaScratch;
  LoopFilter_ResetChromaCache(&chromaScratch);
  for (int mby = mby0; mby < mby1; mby++) {
    for (int mbx = mbx0; mbx < mbx1; mbx++) {
      uint8_t *mb = w.base + mby * w.mbRowPitch + 16 * mbx;
      const int32_t step = static_cast<int32_t>(w.step);
      // A cache line holds a row of four macroblocks. At the first of each
      // four, ask for the lines eight macroblocks on: the macroblock layer
      // wrote them long ago, and a cold load stalls the filter.
      if ((mbx & 3) == 0 && mbx + 8 < mbx1)
        #pragma GCC unroll 16
        for (int y = 0; y < (kLuma ? 16 : 8); y++)
          _mm_prefetch(reinterpret_cast<const char *>(mb + 128 + y * step), _MM_HINT_T0);
      uint8_t *bs = lfi->mbBs + kLfBsRecordBytes * (mby * cols + mbx);
      if (SkipMacroblock(bs)) continue;
      int status = 0;
      if (kLuma) {
        if (sse2)
          status = S_FilterMacroblockLuma_SSE2(lfi, mb, mb, mbx, mby, step, bs, &lumaScratch);
        else
          S_FilterMacroblockLuma(lfi, mb, mb, mbx, mby, step, bs, 0, 0);
      } else {
        if (sse2)
          status = S_FilterMacroblockChroma_SSE2(lfi, mb, mb, mbx, mby, step, bs, &chromaScratch);
        else
          S_FilterMacroblockChroma(lfi, mb, mb, mbx, mby, step, bs, 0, 0);
      }
      if (status) return status;
    }
  }
  return 0;
}

// MBAFF frames: pairs left to right, top macroblock first; field macroblocks
// address every second row of their pair.
template <bool kLuma>
int FilterMbRowsMbaff(LoopFilterInfo *lfi, int32_t rowBytes, uint32_t firstMb, uint32_t endMb) {
  const FramePixels *fp = lfi->framePixels;
  uint8_t *origin = kLuma ? fp->yOrigin : fp->uvOrigin;
  const int mbRows = kLuma ? 16 : 8;
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int row0 = static_cast<int>(firstMb / lfi->numberOfMbCols);
  const int row1 = static_cast<int>(endMb / lfi->numberOfMbCols);
  for (int pairRow = row0 & ~1; pairRow < row1; pairRow += 2) {
    for (int mbx = 0; mbx < cols; mbx++) {
      for (int mby = pairRow; mby < pairRow + 2 && mby < row1; mby++) {
        const int m = mby * cols + mbx;
        uint8_t *bs = lfi->mbBs + kLfBsRecordBytes * m;
        if (SkipMacroblock(bs)) continue;
        const int cur = lfi->mbPairKind[m];
        const int left = mbx > 0 ? lfi->mbPairKind[m - 1] : 0;
        const int above = mby > 0 ? lfi->mbPairKind[m - cols] : 0;
        const int topEdgeTwoPasses = mby > 0 && cur == 1 && above == 2;
        const int leftEdgeMode = mbx == 0 ? 0 : (cur == 1 && left == 2) ? 1 : (cur == 2 && left == 1) ? 2 : 0;
        uint8_t *mb;
        int32_t step;
        if (cur == 2) {
          mb = origin + static_cast<intptr_t>(mby & ~1) * mbRows * rowBytes + 16 * mbx + ((mby & 1) ? rowBytes : 0);
          step = 2 * rowBytes;
        } else {
          mb = origin + static_cast<intptr_t>(mby) * mbRows * rowBytes + 16 * mbx;
          step = rowBytes;
        }
        if (kLuma)
          S_FilterMacroblockLuma(lfi, mb, mb, mbx, mby, step, bs, topEdgeTwoPasses, leftEdgeMode);
        else
          S_FilterMacroblockChroma(lfi, mb, mb, mbx, mby, step, bs, topEdgeTwoPasses, leftEdgeMode);
      }
    }
  }
  return 0;
}

}  // namespace

int LoopFilter_FilterLumaMbRows(LoopFilterInfo *lfi, int32_t rowBytes, int mbx0, int mbx1, int mby0, int mby1) {
  return FilterMbRows<true>(lfi, rowBytes, mbx0, mbx1, mby0, mby1);
}

int LoopFilter_FilterChromaMbRows(LoopFilterInfo *lfi, int32_t rowBytes, int mbx0, int mbx1, int mby0, int mby1) {
  return FilterMbRows<false>(lfi, rowBytes, mbx0, mbx1, mby0, mby1);
}

int LoopFilter_FilterLumaMbRows_Mbaff(LoopFilterInfo *lfi, int32_t rowBytes, uint32_t firstMb, uint32_t endMb) {
  return FilterMbRowsMbaff<true>(lfi, rowBytes, firstMb, endMb);
}

int LoopFilter_FilterChromaMbRows_Mbaff(LoopFilterInfo *lfi, int32_t rowBytes, uint32_t firstMb, uint32_t endMb) {
  return FilterMbRowsMbaff<false>(lfi, rowBytes, firstMb, endMb);
}
