// Decoded pictures out as interleaved 4:2:2 '2vuy' rows (Cb, Y0, Cr, Y1 for
// every two pixels), from the 4:2:0 planes: each chroma row serves two luma
// rows unchanged. Optionally the luma goes through a 256-entry table, and
// the dithered forms add -1, 0 or +1 to every sample from a fixed pattern
// whose position follows the picture content.
//
// The row kernels take the luma and chroma plane origins (row 0) and write
// luma row r to destination row r; rows go in pairs from firstRow to endRow.
#pragma once

#include <cstdint>

struct FramePixels;

// Dither codes: 0 no change, 1 plus one, 2 minus one. kDitherPatternBytes
// codes give 4,096 start positions plus the 48 codes one 16-pixel group
// reads.
constexpr int kDitherPatternBytes = 4144;
constexpr int kDitherPositions = 4096;
extern const uint16_t kDitherRowPairSeeds[32];
// The pattern the dithered kernels use now.
const uint8_t *DitherPattern();

// Test hook: replaces the pattern (kDitherPatternBytes codes; null restores
// the fixed one).
void OutputRows_SetDitherPatternForTest(const uint8_t *pattern);

void InterleaveRows(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                    int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes);
void InterleaveRowsMapped(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                          int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                          const uint8_t *lumaTable);
void InterleaveRowsDithered(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                            int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes);
void InterleaveRowsDitheredMapped(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                                  int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                                  const uint8_t *lumaTable);

// SSE2 forms: width a multiple of 16, every pointer and row pitch 16-byte
// aligned.
void InterleaveRows_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                         int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes);
void InterleaveRowsMapped_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                               int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                               const uint8_t *lumaTable);
void InterleaveRowsDithered_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                                 int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes);
void InterleaveRowsDitheredMapped_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow,
                                       int endRow, int lumaRowBytes, int chromaRowBytes, uint8_t *dst,
                                       int dstRowBytes, const uint8_t *lumaTable);

// Writes the picture (its rounded size, W16 x H16) into the destination,
// clipped to dstWidth x dstHeight pixels and to what dstRowBytes holds. A
// decoder picture in field form writes its field's rows 2^fieldShift
// destination rows apart, the bottom field starting one row down.
// outputArgA and outputArgB are the caller's and are not read.
void S_OutputDecodedFrame(const FramePixels *fp, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable,
                          int fieldShift, int dstWidth, int dstHeight, uint32_t outputArgA, const void *outputArgB);
void S_OutputDecodedFrameDithered(const FramePixels *fp, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable,
                                  int fieldShift, int dstWidth, int dstHeight, uint32_t outputArgA,
                                  const void *outputArgB);
