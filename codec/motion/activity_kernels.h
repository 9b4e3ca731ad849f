// Per-macroblock statistics of the analysis and the rate controls: the
// activities (mean squared deviations) of the four 8x8 and sixteen 4x4 luma
// blocks with a histogram of sample deviations, and the flatness and
// directional-structure test of a 16x16 block.
#pragma once

#include <cstdint>

struct TextureStats;

// The outputs of the activity kernels for the macroblock being measured; the
// histogram gathers the whole picture (the caller clears it per picture).
struct MbActivityStats {
  float blockActivity8x8[4];       // (sse + 32) >> 6, blocks in raster order
  double blockMeanSum;             // running sum of the 8x8 block means
  uint32_t blockActivity4x4[16];   // (sse + 8) >> 4, raster order
  uint32_t deviationHistogram[511];  // samples by deviation d from their 4x4 mean, at d + 255
};

// Portable form: the 16x16 block at plane + y * stride + x. mbIndex and the
// texture statistics are not used.
void ComputeMbActivity(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t blockSize,
                       MbActivityStats *out, uint32_t mbIndex, const TextureStats *stats);
// SSE2 form: the 8x8 values of macroblock mbIndex from the texture
// statistics (which hold the same values), the 4x4 values and histogram from
// the block at plane (16-byte aligned; y, x and blockSize not used).
void StoreMbActivity(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t blockSize,
                     MbActivityStats *out, uint32_t mbIndex, const TextureStats *stats);
// The same two without the running mean sum.
void ComputeMbActivity2(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t blockSize,
                        MbActivityStats *out, uint32_t mbIndex, const TextureStats *stats);
void StoreMbActivity2(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t blockSize,
                      MbActivityStats *out, uint32_t mbIndex, const TextureStats *stats);

// 0 flat, 2 vertical structure (columns constant), 1 horizontal structure
// (rows constant), 50 textured, by the mean deviations of the 4x4 blocks
// against the threshold (signed comparison).
uint8_t TestMbTexture(const uint8_t *block, uint32_t stride, int32_t threshold);
