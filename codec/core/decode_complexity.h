// Decode-complexity statistics of a picture and the restriction options that
// the motion search and mode decision read.
#pragma once

#include <cstdint>

struct MacroBlockCtx;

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

  // The model's operations (codec/ratecontrol/decode_complexity_model.cpp).
  // Adds every counter of other; minimum and maximum of the extremes.
  void Add(const DecodeComplexityInfo &other);
  void SetHeaderBits(uint32_t bits) { headerBits = bits; }
  void AddFrameBits(uint32_t bits) { frameBits += bits; }
  void AddIntraBits(uint32_t bits) { intra.bits += bits; }
  void AddInterBits(uint32_t bits) { inter.bits += bits; }
  // Counts one coded or skipped macroblock of mbBits bits.
  void AccumulateMb(const MacroBlockCtx &mb, uint32_t mbBits);
  void accumulateComplexityForIntraMB(const MacroBlockCtx &mb);
  void accumulateComplexityForInterMB(const MacroBlockCtx &mb);
  // Estimated decode time in microseconds on a 100-MHz reference processor;
  // sliceType is the picture's slice_type (2, 4, 7, 9: I and SI).
  uint32_t EstimateDecodeTimeInUsec(uint8_t sliceType) const;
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

  // The options of restriction level 0..15 (above 15 counts as 15); returns
  // the QP to code with, clamped to 0..51.
  int8_t Enable(uint8_t level, uint8_t currentQp);
  // True with the next level when the estimate exceeds the allowed time: 4
  // for I and SI pictures, else restrictionLevel + 1 (at most 15).
  bool GetNextRestrictionLevel(uint32_t estimatedUsec, uint32_t allowedUsec, uint8_t sliceType,
                               uint8_t *nextLevel) const;
  void SetTargetComplexity(int32_t target) { targetComplexity = target; }
  void SetNominalQp(uint8_t qp) { nominalQp = qp; }
  // Lists every field through DebugPrintf.
  void Print() const;
};

// 0 integer position, 1 one fractional component, 3 both fractional with a
// half, 2 both fractional quarters (xFrac, yFrac: the two low bits of the
// vector components).
inline uint8_t ClassifySubPelPosition(uint8_t xFrac, uint8_t yFrac) {
  if (xFrac == 0 && yFrac == 0) return 0;
  if (xFrac == 0 || yFrac == 0) return 1;
  return (xFrac == 2 || yFrac == 2) ? 3 : 2;
}
// The decode cost of a macroblock for the mode decision: always 0.
uint32_t EstimateMbDecodeCost(uint32_t);
// The starting restriction: always level 0 and target -1.
void GetDecodeComplexityRestriction(uint32_t mbRateSetting, uint32_t mbsPerSecond, uint8_t *level,
                                    int32_t *targetComplexity);
// The header line of the decode-time log, through DebugPrintf.
void PrintDecodeTimeHeader(uint32_t);
