// The picture record of the boundary-strength tests: W x H macroblocks with
// per-macroblock intra flag and coded blocks, and 16 motion entries per
// macroblock that the loop-filter record's block grid points into.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codec/loopfilter/boundary_strength.h"

namespace lftest {

struct BsPictureBase {
  int W, H;
  bool pSlice;
  LoopFilterInfo lfi{};
  std::vector<MbPartEntry> entries;             // 16 per macroblock, raster order
  std::vector<const MbPartEntry *> mbEntries;   // per macroblock, in decoding order
  std::vector<uint8_t> intra;
  std::vector<uint16_t> coded;  // bit 4r + c, before widening

  BsPictureBase(int w, int h) : W(w), H(h) {
    EXPECT_EQ(LoopFilter_Init(&lfi, W, H), 0);
    entries.resize(16 * W * H);
    mbEntries.resize(W * H);
    intra.resize(W * H);
    coded.resize(W * H);
  }
  ~BsPictureBase() { LoopFilter_Dispose(&lfi); }
  BsPictureBase(const BsPictureBase &) = delete;
  BsPictureBase &operator=(const BsPictureBase &) = delete;

  const MbPartEntry *Block(int mbx, int mby, int c, int r) const {
    return lfi.blockMotionGrid[(4 * mby + r) * 4 * W + 4 * mbx + c];
  }
  // Whether 4x4 block (c, r) of macroblock m has coefficients; with the 8x8
  // transform, whether its 8x8 quadrant has.
  bool CodedBlock(int m, int c, int r) const {
    if (lfi.mbTransform8x8[m]) {
      const uint16_t quadrants[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
      return (coded[m] & quadrants[(r / 2) * 2 + c / 2]) != 0;
    }
    return coded[m] & (1 << (4 * r + c));
  }
};

}  // namespace lftest
