// Post-process deblocking into the output format: a picture coded without the
// loop filter is deblocked macroblock row by macroblock row into a small row
// buffer, and each finished window of rows is converted straight into the
// caller's '2vuy' destination.

#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "codec/core/output_rows.h"
#include "codec/core/status.h"
#include "codec/loopfilter/deblock_edges.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

constexpr int kBufferLumaRows = 20;    // rows -4..15 of the current macroblock row
constexpr int kBufferChromaRows = 11;  // rows -2..7 and a spare

inline bool Aligned16(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

struct OutputGeometry {
  const uint8_t *yOrigin, *uvOrigin;
  intptr_t yStep, uvStep;            // distance between picture rows
  uint8_t *bufLuma, *bufChroma;      // buffer row 0 (luma row -4, chroma row -2)
  intptr_t bufYStep, bufUvStep;
  uint8_t *out;
  intptr_t outStep;
  int lastRow;                       // last visible luma row
};

OutputGeometry GeometryOf(const LoopFilterInfo *lfi, int heightMbs) {
  const FramePixels *fp = lfi->framePixels;
  OutputGeometry g;
  const intptr_t yRB = fp->yRowBytes, uvRB = fp->uvRowBytes;
  g.yOrigin = fp->yOrigin;
  g.uvOrigin = fp->uvOrigin;
  g.yStep = yRB;
  g.uvStep = uvRB;
  g.bufLuma = lfi->outRowBuffer;
  g.bufChroma = lfi->outRowBuffer + 2 * kBufferLumaRows * yRB;
  g.bufYStep = yRB;
  g.bufUvStep = uvRB;
  g.out = lfi->outBase;
  g.outStep = lfi->outRowBytes;
  const int crop = static_cast<int>(lfi->cropBottom);
  g.lastRow = 2 * (8 * heightMbs - (2 - static_cast<int>(lfi->frameMbsOnlyFlag)) * crop) - 1;
  if (fp->isFieldForm && fp->fieldCapable) {
    // One field of a frame, output field-wise: every second row of the
    // picture, of the buffer and of the destination.
    g.lastRow = 2 * (8 * heightMbs - crop) - 1;
    if (fp->isBottomField) {
      g.yOrigin += yRB;
      g.uvOrigin += uvRB;
      g.bufLuma += yRB;
      g.bufChroma += uvRB;
      g.out += lfi->outRowBytes;
    }
    g.yStep *= 2;
    g.uvStep *= 2;
    g.bufYStep *= 2;
    g.bufUvStep *= 2;
    g.outStep *= 2;
  }
  if (g.lastRow > 16 * heightMbs - 1) g.lastRow = 16 * heightMbs - 1;
  return g;
}

template <bool kSse2>
int FilterRowsToOutput(LoopFilterInfo *lfi, int mbx0, int mbx1, int mby0, int mby1, int heightMbs) {
  if (!lfi->outRowBuffer || !lfi->outBase || lfi->outRowBytes <= 0) return 0;
  const OutputGeometry g = GeometryOf(lfi, heightMbs);
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int width = 16 * (mbx1 - mbx0);
  // The SSE2 kernels store aligned: use them only when the destination and
  // every row pitch allow it.
  const bool sse2Kernels = kSse2 && Aligned16(g.out) && (g.outStep & 15) == 0 && (g.yStep & 15) == 0 &&
                           (g.bufYStep & 15) == 0 && (width & 15) == 0;
  if (mby0 == 0 && mbx0 == 0) {
    if (lfi->outputOption) {
      lfi->rowOutputFn = sse2Kernels ? InterleaveRowsDithered_SSE2 : InterleaveRowsDithered;
      lfi->rowOutputTableFn = sse2Kernels ? InterleaveRowsDitheredMapped_SSE2 : InterleaveRowsDitheredMapped;
    } else {
      lfi->rowOutputFn = sse2Kernels ? InterleaveRows_SSE2 : InterleaveRows;
      lfi->rowOutputTableFn = sse2Kernels ? InterleaveRowsMapped_SSE2 : InterleaveRowsMapped;
    }
  }
  if (!lfi->rowOutputFn || !lfi->rowOutputTableFn) return kErrBadInput;  // a picture must start at row 0

  LumaFilterScratch lumaScratch;
  ChromaFilterScratch chromaScratch;
  LoopFilter_ResetChromaCache(&chromaScratch);
  for (int r = mby0; r < mby1; r++) {
    uint8_t *bufLumaRow0 = g.bufLuma + 4 * g.bufYStep;      // luma row 0 of the macroblock row
    uint8_t *bufChromaRow0 = g.bufChroma + 2 * g.bufUvStep;  // chroma row 0
    for (int mbx = mbx0; mbx < mbx1; mbx++) {
      const int m = r * cols + mbx;
      const uint8_t *srcY = g.yOrigin + 16 * r * g.yStep + 16 * mbx;
      const uint8_t *srcUv = g.uvOrigin + 8 * r * g.uvStep + 16 * mbx;
      uint8_t *dstY = bufLumaRow0 + 16 * mbx, *dstUv = bufChromaRow0 + 16 * mbx;
      uint8_t *bs = lfi->mbBs + kLfBsRecordBytes * m;
      if (lfi->mbQpY[m] > lfi->postFilterQpThreshold) {
        // The edge filters read and write with one row distance; the source
        // and the buffer use the same one (both have the picture's row bytes).
        if (kSse2 && g.yStep == g.bufYStep && g.uvStep == g.bufUvStep) {
          int status = S_FilterMacroblockLuma_SSE2(lfi, srcY, dstY, mbx, r, static_cast<int32_t>(g.yStep), bs,
                                                   &lumaScratch);
          if (status == 0)
            status = S_FilterMacroblockChroma_SSE2(lfi, srcUv, dstUv, mbx, r, static_cast<int32_t>(g.uvStep), bs,
                                                   &chromaScratch);
          if (status) return status;
        } else {
          S_FilterMacroblockLuma(lfi, srcY, dstY, mbx, r, static_cast<int32_t>(g.yStep), bs, 0, 0);
          S_FilterMacroblockChroma(lfi, srcUv, dstUv, mbx, r, static_cast<int32_t>(g.uvStep), bs, 0, 0);
        }
      } else {
        for (int y = 0; y < 16; y++) std::memcpy(dstY + y * g.bufYStep, srcY + y * g.yStep, 16);
        for (int y = 0; y < 8; y++) std::memcpy(dstUv + y * g.bufUvStep, srcUv + y * g.uvStep, 16);
      }
    }

    // Convert the rows that no later macroblock row changes.
    int first, end;  // luma rows of the picture
    const uint8_t *lumaFrom, *chromaFrom;
    if (r == 0) {
      first = 0;
      end = heightMbs == 1 ? 16 : 12;
      lumaFrom = bufLumaRow0;
      chromaFrom = bufChromaRow0;
    } else {
      first = 16 * r - 4;
      end = r == heightMbs - 1 ? 16 * r + 16 : 16 * r + 12;
      lumaFrom = g.bufLuma;
      chromaFrom = g.bufChroma;
    }
    // Rows past the visible picture are not written (in pairs: the kernels
    // convert two luma rows per chroma row).
    const int visibleEnd = (g.lastRow + 2) & ~1;
    if (end > visibleEnd) end = visibleEnd;
    if (end > first) {
      uint8_t *out = g.out + 32 * mbx0 + first * g.outStep;
      if (lfi->outLumaTable)
        lfi->rowOutputTableFn(lumaFrom + 16 * mbx0, chromaFrom + 16 * mbx0, width, 0, end - first,
                              static_cast<int>(g.bufYStep), static_cast<int>(g.bufUvStep), out,
                              static_cast<int>(g.outStep), lfi->outLumaTable);
      else
        lfi->rowOutputFn(lumaFrom + 16 * mbx0, chromaFrom + 16 * mbx0, width, 0, end - first,
                         static_cast<int>(g.bufYStep), static_cast<int>(g.bufUvStep), out,
                         static_cast<int>(g.outStep));
    }

    // Carry the last rows of this macroblock row up for the next one.
    for (int y = 0; y < 4; y++)
      std::memcpy(g.bufLuma + y * g.bufYStep + 16 * mbx0, bufLumaRow0 + (12 + y) * g.bufYStep + 16 * mbx0, width);
    for (int y = 0; y < 2; y++)
      std::memcpy(g.bufChroma + y * g.bufUvStep + 16 * mbx0, bufChromaRow0 + (6 + y) * g.bufUvStep + 16 * mbx0,
                  width);
  }
  return 0;
}

}  // namespace

int LoopFilter_FilterMbRowsToOutput(LoopFilterInfo *lfi, int mbx0, int mbx1, int mby0, int mby1, int heightMbs) {
  return FilterRowsToOutput<false>(lfi, mbx0, mbx1, mby0, mby1, heightMbs);
}

int LoopFilter_FilterMbRowsToOutput_SSE2(LoopFilterInfo *lfi, int mbx0, int mbx1, int mby0, int mby1, int heightMbs) {
  return FilterRowsToOutput<true>(lfi, mbx0, mbx1, mby0, mby1, heightMbs);
}

int LoopFilter_FilterToOutputRows(LoopFilterInfo *info, uint32_t r0, uint32_t r1) {
  const FramePixels *fp = info->framePixels;
  // Twice the rows a frame needs, so that one field of a frame, addressed
  // every second row, fits as well.
  const size_t bytes = 2 * (static_cast<size_t>(kBufferLumaRows) * fp->yRowBytes +
                            static_cast<size_t>(kBufferChromaRows) * fp->uvRowBytes);
  if (r0 == 0 && (!info->outRowBuffer || info->outRowBufferBytes < bytes)) {
    AlignedFree16(info->outRowBuffer);
    info->outRowBuffer = static_cast<uint8_t *>(AlignedCalloc16(bytes));
    info->outRowBufferBytes = info->outRowBuffer ? bytes : 0;
    if (!info->outRowBuffer) {
      DebugFprintf(stderr, "{LoopFilter_FilterToOutputRows} ERROR: no row buffer, will bail ...\n");
      return kMemFullErr;
    }
  }
  if (!info->outRowBuffer) return kErrBadInput;
  const int heightMbs = static_cast<int>((fp->yHeight + 15) / 16);
  const int w = static_cast<int>(info->numberOfMbCols);
  if (SimdLevel == 1)
    return LoopFilter_FilterMbRowsToOutput_SSE2(info, 0, w, static_cast<int>(r0), static_cast<int>(r1), heightMbs);
  return LoopFilter_FilterMbRowsToOutput(info, 0, w, static_cast<int>(r0), static_cast<int>(r1), heightMbs);
}
