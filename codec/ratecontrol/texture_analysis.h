// Flatness and texture statistics of an encoder source picture (the records
// live in the frame, codec/core/texture_stats.h), the frame complexity that
// combines the texture with the motion of neighbouring frames, and the
// table-driven integer square root.
#pragma once

#include <cstdint>

#include "codec/core/texture_stats.h"

// Integer square root rounded to the nearest, from a 256-entry table; exact
// to within one for every 32-bit value.
uint32_t IntSqrt(uint32_t x);

// The sums of one 16x16 luma block that the texture statistics keep.
struct MbTextureSums {
  uint32_t texture;           // sum over the 16 4x4 blocks of |sample - block mean|
  uint32_t meanSum;           // sum of the 16 4x4 block means ((sum + 8) >> 4)
  uint8_t blockMean[4];       // 8x8 blocks: (sum + 32) >> 6
  uint32_t blockActivity[4];  // 8x8 blocks: (sum of squared deviations + 32) >> 6
};
void MeasureMbTexture(const uint8_t *mb, uint32_t rowBytes, MbTextureSums *out);
// Rows of the block start on 16-byte boundaries.
void MeasureMbTexture_SSE2(const uint8_t *mb, uint32_t rowBytes, MbTextureSums *out);

// Every per-macroblock and frame-level texture field of the record from the
// luma plane (rows of whole macroblocks, the record's size). The two forms
// give identical results.
void TextureStats_Compute(TextureStats *stats, const uint8_t *luma, uint32_t lumaRowBytes);
void TextureStats_Compute_SSE2(TextureStats *stats, const uint8_t *luma, uint32_t lumaRowBytes);

// The frame's motionMeasure and complexity (and futureMotion, nextMotion)
// from its textureMeasure and the average motion costs of the frames around
// it: motion[0] the frame, motion[-k] earlier, motion[+k] later frames, with
// pastCount entries at 0, -1, ... and futureCount at +1, +2, ...; sceneFlags
// indexed the same way (null: no scene cuts). A null motion history gives the
// texture-only complexity.
void TextureStats_EstimateFrameComplexity(TextureStats *stats, const uint16_t *motion, const uint8_t *sceneFlags,
                                          uint32_t futureCount, uint32_t pastCount, uint8_t lowComplexityDecode);

// The four flatness values of every macroblock (210 each where the chroma is
// not smooth); chroma is the interleaved Cb/Cr plane. Clears the decisions.
// The two forms give identical values (the SSE2 form takes the weights that
// FlatnessInfo::Init tabulates as constants).
void FlatnessInfo_Compute(FlatnessInfo *info, const uint8_t *luma, uint32_t lumaRowBytes, const uint8_t *chroma,
                          uint32_t chromaRowBytes, uint32_t frameNumber);
void FlatnessInfo_Compute_SSE2(FlatnessInfo *info, const uint8_t *luma, uint32_t lumaRowBytes, const uint8_t *chroma,
                               uint32_t chromaRowBytes, uint32_t frameNumber);
int32_t FlatnessInfo_GetMbAverage(const FlatnessInfo *info, uint32_t mb);
// Decided once per frame and kept: 1 for a flat macroblock.
int FlatnessInfo_IsFlatMb(FlatnessInfo *info, uint32_t mb, int flagA, int flagB, int32_t qp);
int32_t FlatnessInfo_FlatMbValue(const FlatnessInfo *info, uint32_t mb, int32_t q);

// Variance of a 4x4 (8x8) block of samples, rows rowBytes apart:
// (S2 - ((S^2 + n/2) >> log2 n) + n/2) >> log2 n with S the sum, S2 the sum
// of squares and n the sample count.
uint32_t BlockVariance4x4(const uint8_t *p, uint32_t rowBytes);
uint32_t BlockVariance8x8(const uint8_t *p, uint32_t rowBytes);

// Inspection dumps of the analysis, written as raw 8-bit planes into
// `folder`, a debug folder named by a setting (never a fixed path): the luma
// plane as "source-%05d_%dx%d_25Hz_8b_P400.raw" (frame number, row bytes,
// 16 x heightInMbs rows of row bytes), the flatness values as
// "flatness-%05d_%dx%d_25Hz_8b_P400.raw" (frame number, 2 x widthInMbs,
// 2 x heightInMbs: one sample per 8x8 block, clipped to 255). Each dump is
// a new file, owner-only: a file or link already at its name is left as it
// is and the dump skipped. 0, -50 without a folder or record, -1 when the
// file cannot be made or written.
int DumpSourcePlane(const char *folder, uint32_t frameNumber, const uint8_t *luma, uint32_t rowBytes,
                    uint32_t heightInMbs);
int DumpFlatness(const char *folder, uint32_t frameNumber, const FlatnessInfo *info);
