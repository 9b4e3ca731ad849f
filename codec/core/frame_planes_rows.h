// Row routines shared by the portable and SSE2 forms of the plane fills.
#pragma once

#include <cstdint>

// Pixel pairs [firstPair, endPair) of two '2vuy' source rows: luma of src0
// into yRow0, of src1 into yRow1, the chroma of src0 into uvRow.
void FramePixels2vuyRowPair(uint8_t *yRow0, uint8_t *yRow1, uint8_t *uvRow, const uint8_t *src0,
                            const uint8_t *src1, int32_t firstPair, int32_t endPair);
// Chroma samples [first, end) of a Cb and a Cr row interleaved into uvRow.
void FramePixelsPlanarChromaRow(uint8_t *uvRow, const uint8_t *cb, const uint8_t *cr, int32_t first, int32_t end);

struct FramePixels;
// Rows and width of a source clipped to the picture's rounded size; false
// when nothing is left to copy.
bool FramePixelsClipSource(const FramePixels *fp, int32_t rows, int32_t width, int32_t *rowsOut, int32_t *widthOut);
// Where the Cb and Cr planes of a contiguous planar source start.
void FramePixelsPlanarLayout(const uint8_t *src, int32_t rows, int32_t width, const uint8_t **cb, const uint8_t **cr);
