// 32-bit source pixels (alpha, R, G, B bytes; alpha ignored) into planar
// 4:2:0 Y'CbCr, with the source's gamma taken into account. All colour
// arithmetic is table lookups and additions; the tables are built once per
// compressor instance.
#pragma once

#include <cstdint>

#include "jvtlib/stream_support.h"

// Entries of each chroma weight table: the sums of four gamma-mapped samples
// run 0..1024 (the sum gamma table may yield 1024 itself).
constexpr int kChromaWeightEntries = 1025;
// 2.2 in 16.16 fixed point: the gamma level at which both gamma tables are
// the identity.
constexpr int32_t kIdentityGammaLevel = 0x23333;

struct ColorConversionTables {
  uint8_t *lumaWeights;     // R, G, B tables of 256: i x 0.299, 0.587, 0.114
  uint16_t *chromaWeights;  // five tables of kChromaWeightEntries: i x 0.1687, 0.3313, 0.5, 0.4187, 0.0813
  uint8_t *gamma8;          // 256 entries
  uint16_t *gammaSum;       // 1024 entries, on sums of four samples
};

// 0; -50 for a null argument; -108 when an allocation fails (nothing is kept
// and *out is null).
int NewColorConversionTables(ColorConversionTables **out);
// Fills both gamma tables for a gamma level in 16.16 fixed point; 0, or -50
// when a table pointer is null.
int SetUpGammaTables(int32_t gammaLevel, uint8_t *gamma8, uint16_t *gammaSum);

// Converts min(width, *srcWidth) x min(height, *srcHeight) pixels in 2 x 2
// blocks into Y (row bytes width), Cb and Cr (row bytes width / 2). An odd
// last row or column repeats the one before it; nothing is written outside
// width x height luma samples or (width / 2) x (height / 2) chroma samples.
void Convert32ARGBToPlanar420(const uint8_t *src, uint8_t *y, uint8_t *cb, uint8_t *cr, const int32_t *srcWidth,
                              const int32_t *srcHeight, int32_t width, int32_t height, int32_t srcRowBytes,
                              const ColorConversionTables *tables);
