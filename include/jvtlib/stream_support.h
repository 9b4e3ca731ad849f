// Services of the library that callers of its interface use beside the
// handles: NAL unit framing, what a sequence parameter set tells of the
// picture and the release of gamma tables.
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

// Tables of the 32-bit source conversion, released with ReleaseGammaTables.
struct ColorConversionTables;
void ReleaseGammaTables(ColorConversionTables *tables);
