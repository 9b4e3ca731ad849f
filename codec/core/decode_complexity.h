// Decode-complexity statistics of a picture and the restriction options that
// the motion search and mode decision read.
#pragma once

#include <cstdint>

struct DecodeComplexityInfo {
  // Picture.
  uint32_t numLumaSamples;
  uint32_t frameBits;
  uint32_t headerBits;
  uint32_t qpSum;
  struct IntraGroup {
    uint32_t bits;
    uint32_t numCodedLuma;
    uint32_t numCodedChroma;
    uint32_t lumaCbpBitCount[5];
    uint32_t chromaCbp[3];
    uint32_t intra16x16Mode[4];
    uint32_t intra4x4ModeClass[3];
  } intra;
  struct InterGroup {
    uint32_t numMbs;
    uint32_t bits;
    uint32_t numCodedLuma;
    uint32_t numCodedChroma;
    uint32_t lumaCbpBitCount[5];
    uint32_t chromaCbp[3];
    uint32_t subPelClass[4][4];
    uint32_t skipSubPelClass[4];
    uint32_t longVerticalMvSamples;
    int16_t minMv[2];  // horizontal, vertical
    int16_t maxMv[2];
  } inter;

  // All counters 0, minMv (32767, 32767), maxMv (-32768, -32768).
  void Reset();
};

struct DecodeComplexityOptions {
  uint8_t enable;
  uint8_t restrictionLevel;
  int32_t targetComplexity;
  double alpha;
  uint8_t preferIntPel;
  float weightIntPel;
  uint8_t preferFastSubPel;
  float weightSubPelMediumHard;
  uint8_t forceNo8x8;
  uint8_t forceIntPel;
  uint8_t force16x16;
  uint8_t forceNoMediumAndHardSubPel;
  uint8_t nominalQp;

  // Every option off, target -1, weights 1.0; nominalQp kept.
  void Reset();
};
