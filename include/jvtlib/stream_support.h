// Services of the library that callers of its interface use beside the
// handles: NAL unit framing, what a sequence parameter set tells of the
// picture, and the conversion of 32-bit source pixels with its gamma tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jvtlib/system.h"  // 16-byte aligned blocks

// Picture size, crop window (right and bottom edges exclusive) and video
// signal values of an SPS, in 32-bit words.
struct PictureGeometry {
  uint32_t width;
  uint32_t height;
  uint32_t cropLeft;
  uint32_t cropRight;
  uint32_t cropTop;
  uint32_t cropBottom;
  uint32_t video_format;
  uint32_t video_full_range_flag;
  uint32_t colourDescriptionFlag;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t aspect_ratio_idc;
  uint32_t sar_width;
  uint32_t sar_height;
};

// Removes emulation-prevention bytes in place; returns the new size.
uint32_t StripPreventionEmulationBytes(uint8_t *bytes, uint32_t size);

// Writes one unit (header byte and RBSP) with a start code and emulation
// prevention into destination, which holds capacity bytes. Returns the bytes
// written, or -1 when they do not fit or unitSize is 0.
int32_t WriteNALUWithStartCode(const uint8_t *unit, uint32_t unitSize, uint8_t *destination,
                               uint32_t capacity);

// Parses an SPS unit (header byte first, emulation prevention removed) into
// the geometry.
int GetPictureSizeFromSPS(const uint8_t *data, uint32_t size, PictureGeometry *geometry);
// Parses an SPS unit (header byte first, emulation prevention removed) into
// the geometry; *alphaIndicator tells whether an alpha channel is announced.
int JVTLibGetVideoOverviewAndCheckIfAlphaPresent(const uint8_t *data, uint32_t size, PictureGeometry *geometry,
                                                 uint8_t *alphaIndicator);

// The conversion of 32-bit source pixels (alpha, R, G, B bytes; alpha
// ignored) into planar 4:2:0 Y'CbCr, the source's gamma taken into account.
// The tables are made once per compressor instance (their gamma tables
// filled again for another source gamma): all colour arithmetic is lookups
// and additions.
struct ColorConversionTables {
  uint8_t *lumaWeights;     // R, G, B tables of 256: i x 0.299, 0.587, 0.114
  uint16_t *chromaWeights;  // five tables of 1,025: i x 0.1687, 0.3313, 0.5, 0.4187, 0.0813
  uint8_t *gamma8;          // 256 entries
  uint16_t *gammaSum;       // 1024 entries, on sums of four samples
};

// 2.2 in 16.16 fixed point: the gamma level at which both gamma tables are
// the identity.
constexpr int32_t kIdentityGammaLevel = 0x23333;

// 0 with the tables (gamma tables of the identity); -50 for a null argument;
// -108 when an allocation fails (nothing is kept and *out is null).
int NewColorConversionTables(ColorConversionTables **out);
// Fills both gamma tables for a source gamma level (16.16 fixed point); 0,
// or -50 when a table pointer is null.
int SetUpGammaTables(int32_t gammaLevel, uint8_t *gamma8, uint16_t *gammaSum);
// Frees the tables; nothing for null.
void ReleaseGammaTables(ColorConversionTables *tables);

// Converts min(width, *srcWidth) x min(height, *srcHeight) pixels in 2 x 2
// blocks into Y (row bytes width), Cb and Cr (row bytes width / 2). An odd
// last row or column repeats the one before it; nothing is written outside
// width x height luma samples or (width / 2) x (height / 2) chroma samples.
void Convert32ARGBToPlanar420(const uint8_t *src, uint8_t *y, uint8_t *cb, uint8_t *cr, const int32_t *srcWidth,
                              const int32_t *srcHeight, int32_t width, int32_t height, int32_t srcRowBytes,
                              const ColorConversionTables *tables);
