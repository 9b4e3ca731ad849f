// Builders of the separate half-sample planes (internal to inter prediction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/frame_pixels.h"

// Where the planes of one picture lie. luma points at sample (0, 0); the
// three planes at their sample (0, 0), 32 rows and 32 bytes into their
// buffers; all four have the row pitch `pitch`.
struct HalfPelPlaneArgs {
  uint8_t *luma;
  uint8_t *bPlane;
  uint8_t *hPlane;
  uint8_t *jPlane;
  uint32_t pitch;
  uint32_t mbCols;
  uint32_t mbRows;
};

// Repeats the edge samples of a mbCols x mbRows macroblock picture into the
// 32 columns left and right and the 32 rows above and below it.
void RefreshLumaBorder(uint8_t *luma, uint32_t pitch, uint32_t mbCols, uint32_t mbRows);

// Computes b, h and j over columns -24 .. W + 23 for the rows of macroblock
// rows firstMbRow .. endMbRow - 1, plus the band of rows -19 .. -1 when
// topBand is set and the band H .. H + 18 when endMbRow is the last. Reads
// the luma plane with its border already refreshed.
void ComputeHalfPelPlaneRows(const HalfPelPlaneArgs &a, uint32_t firstMbRow, uint32_t endMbRow, bool topBand);
// The same with SSE2.
void ComputeHalfPelPlaneRows_SSE2(const HalfPelPlaneArgs &a, uint32_t firstMbRow, uint32_t endMbRow, bool topBand);
