/*
 * Works out the expected intra prediction of one block, sample by sample in plain integer
 * arithmetic, so that optimised code has something independent to be compared with. Every function
 * first checks the requested mode against the availability flags and returns false with pred
 * untouched when it cannot be predicted. Otherwise it fills pred in raster order from the callback
 * and returns true. The functions share nothing but Clip1 and keep no state between calls.
 */
#include "tests/intra/support/intra_model.h"

namespace model {

namespace {
int Clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
}  // namespace

bool Intra4x4(const Sample &p, bool left, bool top, bool topRight, bool topLeft, int mode, int pred[16]) {
  // p[x, -1] for x = 4..7 is substituted by p[3, -1] when not available but
  // p[3, -1] is.
  auto P = [&](int x, int y) {
    if (y == -1 && x >= 4 && !topRight) return p(3, -1);
    return p(x, y);
  };
  // Mode 2 is in none of the three lists, so DC succeeds with any availability. A missing
  // top-right is no reason to fail either, because P replaces it.
  const bool needTop = mode == 0 || mode == 3 || mode == 4 || mode == 5 || mode == 6 || mode == 7;
  const bool needLeft = mode == 1 || mode == 4 || mode == 5 || mode == 6 || mode == 8;
  const bool needCorner = mode == 4 || mode == 5 || mode == 6;
  if ((needTop && !top) || (needLeft && !left) || (needCorner && !topLeft)) return false;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int v = 0;
      switch (mode) {
        case 0: v = P(x, -1); break;
        case 1: v = P(-1, y); break;
        case 2: {
          int st = 0, sl = 0;
          for (int i = 0; i < 4; ++i) {
            st += top ? P(i, -1) : 0;
            sl += left ? P(-1, i) : 0;
          }
          // The rounding term is half the divisor. A top row of 10s and a left column of 20s give
          // (40 + 80 + 4) >> 3 = 15; with neither side the block is mid-grey.
          v = (top && left) ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
          break;
        }
        case 3:
          // The last sample would need P(8, -1), past the eight samples above, so P(7, -1) takes
          // its weight as well.
          v = (x == 3 && y == 3) ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2
                                 : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:
          // The value depends only on x - y. At x - y = 1 the first index becomes -1, which is the
          // corner sample.
          if (x > y) v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
          else if (x < y) v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
          else v = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
          break;
        case 5: {
          // z selects the filter: even values average two samples, odd ones weight three, and -1
          // is centred on the corner. Below that only x = 0 remains, so the left column is indexed
          // by y alone: y = 3 reads rows 2, 1 and 0.
          const int z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
          else if (z >= 0) v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
          else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
          else v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Mode 5 with the axes exchanged; z below -1 occurs only in row 0, which then reads the
          // samples above.
          const int z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
          else if (z >= 0) v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
          else v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
          break;
        }
        case 7:
          if (y % 2 == 0) v = (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
          else v = (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
          break;
        default: {
          // Positions past the end of the left column repeat its last sample. x = 1, y = 2 gives z
          // = 5, the last blend, with the weight of the missing row 4 moved to row 3.
          const int z = x + 2 * y;
          if (z > 5) v = P(-1, 3);
          else if (z == 5) v = (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
          else if (z % 2 == 0) v = (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
          else v = (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
        }
      }
      pred[4 * y + x] = v;
    }
  return true;
}

bool Intra8x8(const Sample &p, bool left, bool top, bool topRight, bool topLeft, int mode, int pred[64]) {
  const bool needTop = mode == 0 || mode == 3 || mode == 4 || mode == 5 || mode == 6 || mode == 7;
  const bool needLeft = mode == 1 || mode == 4 || mode == 5 || mode == 6 || mode == 8;
  const bool needCorner = mode == 4 || mode == 5 || mode == 6;
  if ((needTop && !top) || (needLeft && !left) || (needCorner && !topLeft)) return false;
  // Reference filtering (8.3.2.2.1).
  auto P = [&](int x, int y) {
    // Substitution comes before filtering, so without a top-right the filtered samples 8 to 15 all
    // equal p(7, -1).
    if (y == -1 && x >= 8 && !topRight) return p(7, -1);
    return p(x, y);
  };
  // The zeros matter: the DC case sums both arrays even when one side is unavailable and was never
  // filled.
  int ft[16] = {}, fl[8] = {}, fc = 0;
  if (top) {
    // Without the corner, the first sample takes the missing neighbour's weight and counts three
    // times.
    ft[0] = topLeft ? (P(-1, -1) + 2 * P(0, -1) + P(1, -1) + 2) >> 2 : (3 * P(0, -1) + P(1, -1) + 2) >> 2;
    for (int x = 1; x < 15; ++x) ft[x] = (P(x - 1, -1) + 2 * P(x, -1) + P(x + 1, -1) + 2) >> 2;
    ft[15] = (P(14, -1) + 3 * P(15, -1) + 2) >> 2;
  }
  if (topLeft) {
    if (top && left) fc = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    else if (top) fc = (3 * P(-1, -1) + P(0, -1) + 2) >> 2;
    else if (left) fc = (3 * P(-1, -1) + P(-1, 0) + 2) >> 2;
  }
  if (left) {
    fl[0] = topLeft ? (P(-1, -1) + 2 * P(-1, 0) + P(-1, 1) + 2) >> 2 : (3 * P(-1, 0) + P(-1, 1) + 2) >> 2;
    for (int y = 1; y < 7; ++y) fl[y] = (P(-1, y - 1) + 2 * P(-1, y) + P(-1, y + 1) + 2) >> 2;
    fl[7] = (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2;
  }
  // Index -1 means the filtered corner, which lets the diagonal modes run from one edge to the
  // other without a special case.
  auto T = [&](int x) { return x < 0 ? fc : ft[x]; };
  auto L = [&](int y) { return y < 0 ? fc : fl[y]; };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int v = 0;
      switch (mode) {
        case 0: v = T(x); break;
        case 1: v = L(y); break;
        case 2: {
          int st = 0, sl = 0;
          for (int i = 0; i < 8; ++i) {
            st += T(i);
            sl += L(i);
          }
          v = (top && left) ? (st + sl + 8) >> 4 : left ? (sl + 4) >> 3 : top ? (st + 4) >> 3 : 128;
          break;
        }
        case 3:
          // T(16) would lie outside ft, so the last sample counts T(15) three times.
          v = (x == 7 && y == 7) ? (T(14) + 3 * T(15) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
          else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
          else v = (T(0) + 2 * fc + L(0) + 2) >> 2;
          break;
        case 5: {
          // Same selection as for 4x4, but z below -1 now also occurs at x = 1 and 2, so the left
          // index must include x: x = 1, y = 5 reads L(2), L(1) and L(0).
          const int z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
          else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * fc + T(0) + 2) >> 2;
          else v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
          break;
        }
        case 6: {
          const int z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
          else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * fc + T(0) + 2) >> 2;
          else v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
          break;
        }
        case 7:
          if (y % 2 == 0) v = (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
          else v = (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
          break;
        default: {
          // The left column ends at row 7, which moves the last blend to z = 13, for example x =
          // 1, y = 6.
          const int z = x + 2 * y;
          if (z > 13) v = L(7);
          else if (z == 13) v = (L(6) + 3 * L(7) + 2) >> 2;
          else if (z % 2 == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
          else v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
        }
      }
      pred[8 * y + x] = v;
    }
  return true;
}

bool Intra16x16(const Sample &p, bool left, bool top, bool topLeft, int mode, int pred[256]) {
  if ((mode == 0 && !top) || (mode == 1 && !left) || (mode == 3 && !(top && left && topLeft))) return false;
  // The gradients are summed for every mode, so the callback must return a value for all these
  // neighbours even when they are marked unavailable. At i = 7 both differences use the corner
  // p(-1, -1).
  int H = 0, V = 0;
  for (int i = 0; i <= 7; ++i) {
    H += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
    V += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int v;
      if (mode == 0) v = p(x, -1);
      else if (mode == 1) v = p(-1, y);
      else if (mode == 2) {
        int st = 0, sl = 0;
        for (int i = 0; i < 16; ++i) {
          st += top ? p(i, -1) : 0;
          sl += left ? p(-1, i) : 0;
        }
        v = (top && left) ? (st + sl + 16) >> 5 : left ? (sl + 8) >> 4 : top ? (st + 8) >> 4 : 128;
      } else {
        // A top row rising by 1 per sample gives H = 408 and b = 32, which is one level per column
        // after the shift by 5. The plane extrapolates, so the result can leave 0 to 255 and needs
        // the clip.
        const int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
        v = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
      }
      pred[16 * y + x] = v;
    }
  return true;
}

bool IntraChroma(const Sample &p, bool left, bool leftLower, bool top, bool topLeft, int mode, int pred[64]) {
  if ((mode == 1 && !(left && leftLower)) || (mode == 2 && !top) ||
      (mode == 3 && !(left && leftLower && top && topLeft)))
    return false;
  for (int chroma4x4BlkIdx = 0; chroma4x4BlkIdx < 4; ++chroma4x4BlkIdx) {
    const int xO = 4 * (chroma4x4BlkIdx & 1), yO = 4 * (chroma4x4BlkIdx >> 1);
    // The two upper blocks depend on the upper half of the left column and the two lower ones on
    // the lower half, so DC may differ in its sources within one macroblock.
    const bool l = yO == 0 ? left : leftLower;
    int st = 0, sl = 0;
    for (int i = 0; i < 4; ++i) {
      // Both sums are read whatever the availability; the flags only decide below which of them is
      // used.
      st += p(xO + i, -1);
      sl += p(-1, yO + i);
    }
    int dc = 128;
    // Blocks on the main diagonal average both sides, the top-right block prefers the top and the
    // bottom-left block prefers the left. With 40s above and 80s at the left, the four blocks
    // become 60, 40, 80 and 60.
    if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
      if (top && l) dc = (st + sl + 4) >> 3;
      else if (l) dc = (sl + 2) >> 2;
      else if (top) dc = (st + 2) >> 2;
    } else if (xO > 0 && yO == 0) {
      if (top) dc = (st + 2) >> 2;
      else if (l) dc = (sl + 2) >> 2;
    } else {
      if (l) dc = (sl + 2) >> 2;
      else if (top) dc = (st + 2) >> 2;
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        int v;
        if (mode == 0) v = dc;
        else if (mode == 1) v = p(-1, yO + y);
        else if (mode == 2) v = p(xO + x, -1);
        else {
          // These gradients span the whole 8x8 block, not the 4x4 one, so the plane continues
          // across the four blocks. A top row rising by 1 gives H = 60 and again b = 32.
          int H = 0, V = 0;
          for (int k = 0; k <= 3; ++k) {
            H += (k + 1) * (p(4 + k, -1) - p(2 - k, -1));
            V += (k + 1) * (p(-1, 4 + k) - p(-1, 2 - k));
          }
          const int a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * H + 32) >> 6, c = (34 * V + 32) >> 6;
          v = Clip1((a + b * (xO + x - 3) + c * (yO + y - 3) + 16) >> 5);
        }
        pred[8 * (yO + y) + xO + x] = v;
      }
  }
  return true;
}

}  // namespace model
