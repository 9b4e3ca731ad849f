// Classes of the macroblocks of a source picture for the fast intra
// decision: quiet or active by the 8x8 block activities the texture
// statistics measured, quiet ones refined by a texture test of the samples.
#pragma once

#include <cstdint>

#include "codec/core/texture_stats.h"

// Bytes of a macroblock's entry: the class, then one value per 4x4 block.
constexpr uint32_t kMbClassEntryBytes = 17;
// Class values.
constexpr uint8_t kMbClassQuietTextured = 3;  // low qp: quiet, but the texture test found texture
constexpr uint8_t kMbClassQuiet = 5;
constexpr uint8_t kMbClassActiveLowQp = 15;
constexpr uint8_t kMbClassActiveHighQp = 50;
// Highest qp of the low-qp classification.
constexpr int32_t kMbClassLowQpMax = 34;

struct MbClassMap {
  uint8_t *buffer;  // widthMbs x heightMbs entries of kMbClassEntryBytes, raster order
  int32_t widthMbs;
  int32_t heightMbs;
};

// A zero-filled map, or null when the record or its buffer cannot be
// allocated (nothing is left allocated then).
MbClassMap *MbClassMapNew(int32_t widthMbs, int32_t heightMbs);
void MbClassMapDispose(MbClassMap *map);
inline uint8_t MbClassOf(const MbClassMap *map, uint32_t mb) { return map->buffer[kMbClassEntryBytes * mb]; }

// Classifies every macroblock: qp up to 34 by the frame's mean activity and
// the texture test, above by a qp-scaled threshold. The statistics'
// blockActivity must cover the map's macroblocks.
void ComputeMbClasses(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes, int8_t qp,
                      const TextureStats *textureStats);
void ComputeMbClassesLowQp(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes,
                           const TextureStats *textureStats);
void ComputeMbClassesHighQp(MbClassMap *map, int8_t qp, const TextureStats *textureStats);
// Every class by the texture test alone.
void ComputeMbClassesByTexture(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes);
// Every class by the vertical and horizontal sample gradients: 0 neither,
// 1 vertical, 2 horizontal, 50 both.
void ComputeMbClassesByGradient(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes);
// Fills length bytes of rowCount rows with value.
void FillRows(uint32_t rowCount, uint8_t *destination, uint8_t value, uint32_t length, uint32_t rowBytes);
// Paints the classes into an 8-bit picture of widthMbs x 16 by heightMbs x
// 16 samples (row bytes widthMbs x 16): a block of the class value, or for
// classes 10..15 the sixteen 4x4 values of the entry.
void PaintMbClasses(uint8_t *picture, const uint8_t *buffer, int32_t widthMbs, int32_t heightMbs);
