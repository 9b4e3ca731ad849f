// Neighbouring 4x4 luma blocks, chroma 4x4 blocks and 8x8 blocks of a block
// of the current macroblock, with the MBAFF cases where the left pair is
// coded in the other field mode. Shared by the CAVLC coefficient-token
// context and the CABAC context selection.
#pragma once

#include <cstdint>

// Where a neighbouring block lies.
enum : uint8_t {
  kNbLeft = 0,      // macroblock A
  kNbAbove = 1,     // macroblock B
  kNbCurrent = 2,   // inside the current macroblock
  kNbLeftOther = 3, // the other macroblock of the left pair (MBAFF)
};

// How the left pair relates to the current macroblock.
enum MbaffLeftCase : uint8_t {
  kLeftSameKind = 0,               // no MBAFF, or both frame or both field
  kLeftFieldCurFramePair = 1,      // current field macroblock, left pair frame
  kLeftFrameCurFieldPairTop = 2,   // current frame macroblock at the top of its pair, left pair field
  kLeftFrameCurFieldPairBottom = 3,
};

inline MbaffLeftCase LeftCaseOf(bool curField, bool leftField, bool bottomOfPair) {
  if (curField && !leftField) return kLeftFieldCurFramePair;
  if (!curField && leftField) return bottomOfPair ? kLeftFrameCurFieldPairBottom : kLeftFrameCurFieldPairTop;
  return kLeftSameKind;
}

struct NeighbourBlock {
  uint8_t mb;   // kNbLeft, kNbAbove, kNbCurrent or kNbLeftOther
  uint8_t blk;  // luma4x4BlkIdx, chroma block (0..3) or 8x8 block (0..3)
};

// luma4x4BlkIdx of the 4x4 block in column x, row y (0..3).
constexpr uint32_t LumaBlkIdxAt(uint32_t x, uint32_t y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }
constexpr uint32_t LumaBlkX(uint32_t blk) { return ((blk >> 1) & 2) | (blk & 1); }
constexpr uint32_t LumaBlkY(uint32_t blk) { return ((blk >> 2) & 2) | ((blk >> 1) & 1); }

inline NeighbourBlock LumaLeftBlock(uint32_t blk, MbaffLeftCase c) {
  uint32_t x = LumaBlkX(blk), y = LumaBlkY(blk);
  if (x > 0) return {kNbCurrent, uint8_t(LumaBlkIdxAt(x - 1, y))};
  // The row of the left macroblock's rightmost column that adjoins row y.
  static const uint8_t kRow[4][4] = {{0, 1, 2, 3}, {0, 2, 0, 2}, {0, 0, 1, 1}, {2, 2, 3, 3}};
  uint8_t mb = (c == kLeftFieldCurFramePair && y >= 2) ? kNbLeftOther : kNbLeft;
  return {mb, uint8_t(LumaBlkIdxAt(3, kRow[c][y]))};
}

inline NeighbourBlock LumaAboveBlock(uint32_t blk) {
  uint32_t x = LumaBlkX(blk), y = LumaBlkY(blk);
  if (y > 0) return {kNbCurrent, uint8_t(LumaBlkIdxAt(x, y - 1))};
  return {kNbAbove, uint8_t(LumaBlkIdxAt(x, 3))};
}

// Chroma 4x4 blocks k = 0..3 of one component, raster order in the 8x8 block.
inline NeighbourBlock ChromaLeftBlock(uint32_t k, MbaffLeftCase c) {
  if (k & 1) return {kNbCurrent, uint8_t(k - 1)};
  if (c == kLeftFieldCurFramePair) return {uint8_t(k ? kNbLeftOther : kNbLeft), 1};
  if (c == kLeftFrameCurFieldPairTop) return {kNbLeft, 1};
  if (c == kLeftFrameCurFieldPairBottom) return {kNbLeft, 3};
  return {kNbLeft, uint8_t(k + 1)};
}

inline NeighbourBlock ChromaAboveBlock(uint32_t k) {
  if (k >= 2) return {kNbCurrent, uint8_t(k - 2)};
  return {kNbAbove, uint8_t(k + 2)};
}

// 8x8 luma blocks b8 = 0..3.
inline NeighbourBlock Luma8x8LeftBlock(uint32_t b8, MbaffLeftCase c) {
  if (b8 & 1) return {kNbCurrent, uint8_t(b8 - 1)};
  if (c == kLeftFieldCurFramePair) return {uint8_t(b8 ? kNbLeftOther : kNbLeft), 1};
  if (c == kLeftFrameCurFieldPairTop) return {kNbLeft, 1};
  if (c == kLeftFrameCurFieldPairBottom) return {kNbLeft, 3};
  return {kNbLeft, uint8_t(b8 + 1)};
}

inline NeighbourBlock Luma8x8AboveBlock(uint32_t b8) {
  if (b8 >= 2) return {kNbCurrent, uint8_t(b8 - 2)};
  return {kNbAbove, uint8_t(b8 + 2)};
}
