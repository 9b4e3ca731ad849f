// Texture and flatness statistics of an encoder source picture, measured by
// the precompressor and read by rate control and mode decision. 8x8 block
// quadruples are in the order top-left, top-right, bottom-left, bottom-right;
// macroblocks in raster order.
#pragma once

#include <cstdint>

struct TextureStats {
  uint16_t heightInMbs;
  uint16_t widthInMbs;
  uint32_t numMbs;
  uint32_t *mbTexture;  // one per macroblock
  int32_t avgTexture;
  uint32_t sumTexture;
  uint8_t *mbLuma;  // luma mean per macroblock
  uint32_t avgLuma;
  uint32_t discontinuity;
  uint32_t reserved;
  uint16_t *mbTextureRoot;  // one per macroblock
  uint16_t textureRoot;
  uint16_t textureMeasure;
  uint16_t motionMeasure;
  uint16_t complexity;
  float scale;
  uint8_t *blockMean;          // four per macroblock
  uint32_t *blockActivity;     // four per macroblock
  uint32_t futureMotion;
  uint32_t nextMotion;
  uint8_t frameByte;  // set per frame by the encode-frame call

  // Clears the frame-level fields, scale 1.0; with noArrays 0 allocates the
  // five per-macroblock arrays. 0, or 1 when an array cannot be allocated
  // (all arrays are then freed).
  int Init(uint32_t heightMbs, uint32_t widthMbs, uint32_t noArrays);
  void Release();
};

struct FlatnessInfo {
  uint16_t widthInMbs;
  uint16_t heightInMbs;
  uint32_t numMbs;
  int32_t *values;         // four per macroblock
  uint8_t *flatDecision;   // 0 undecided, 1 not flat, 2 flat
  uint32_t weights[511];   // weight of a sample difference d at index d + 255

  // 0, or the number of arrays (1 or 2) that cannot be allocated; both are
  // then freed.
  int Init(uint32_t heightMbs, uint32_t widthMbs);
  void Release();
};
