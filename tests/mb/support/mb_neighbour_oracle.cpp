/*
 * Works out which macroblock covers a luma location near the current one, and where inside it the
 * location falls. Locate picks a neighbour letter from xN and yN and asks Address for that
 * macroblock or pair. In MBAFF frames it then chooses the top or bottom macroblock and rescales
 * the row where frame and field pairs meet. Both methods only read the picture, so fieldFlag needs
 * an entry for each address looked up.
 */
#include "tests/mb/support/mb_neighbour_oracle.h"

namespace oracle {

int NeighbourPicture::Address(int curr, char which) const {
  const int w = widthMbs;
  // Frames and fields count macroblocks; MBAFF frames count pairs.
  const int unit = mbaff ? curr / 2 : curr;
  int a = -1;
  bool ok = true;
  switch (which) {
    case 'A': a = unit - 1; ok = unit % w != 0; break;
    case 'B': a = unit - w; break;
    case 'C': a = unit - w + 1; ok = (unit + 1) % w != 0; break;
    case 'D': a = unit - w - 1; ok = unit % w != 0; break;
  }
  // Turns a pair index into the address of its top macroblock: with widthMbs 4 and curr 13, unit
  // is 6, B is pair 2 and the result is 4.
  if (mbaff) a *= 2;
  if (!ok || a < 0 || a < firstMbAddress || a > curr) return -1;
  return a;
}

int NeighbourPicture::Locate(int curr, int xN, int yN, int *xW, int *yW) const {
  const int maxW = 16, maxH = 16;
  *xW = (xN + maxW) % maxW;
  if (!mbaff) {
    int n;
    if (yN > maxH - 1) return -1;
    if (xN < 0 && yN < 0) n = Address(curr, 'D');
    else if (xN < 0) n = Address(curr, 'A');
    else if (xN < maxW && yN < 0) n = Address(curr, 'B');
    else if (xN < maxW) n = curr;
    else if (yN < 0) n = Address(curr, 'C');
    else return -1;
    *yW = (yN + maxH) % maxH;
    // n can be -1 with *xW and *yW already written, so test the result before using them.
    return n;
  }
  const bool currFrame = fieldFlag[curr] == 0;
  const bool top = curr % 2 == 0;
  int x = -1, n = -1, yM = 0;
  auto frameOf = [&](int addr) { return fieldFlag[addr] == 0; };
  if (yN > maxH - 1) return -1;
  if (xN < 0 && yN < 0) {
    if (currFrame) {
      if (top) { x = Address(curr, 'D'); if (x < 0) return -1; n = x + 1; yM = yN; }
      else {
        x = Address(curr, 'A'); if (x < 0) return -1;
        // For yN -1 a field pair gives row 7 of its bottom macroblock, which is pair row 15, just
        // above the current macroblock.
        if (frameOf(x)) { n = x; yM = yN; } else { n = x + 1; yM = (yN + maxH) >> 1; }
      }
    } else {
      x = Address(curr, 'D'); if (x < 0) return -1;
      if (top) { if (frameOf(x)) { n = x + 1; yM = 2 * yN; } else { n = x; yM = yN; } }
      else { n = x + 1; yM = yN; }
    }
  } else if (xN < 0) {
    x = Address(curr, 'A'); if (x < 0) return -1;
    const bool xf = frameOf(x);
    if (currFrame) {
      if (top) {
        if (xf) { n = x; yM = yN; } else { n = yN % 2 == 0 ? x : x + 1; yM = yN >> 1; }
      } else {
        // yN 5 is pair row 21, an odd row, so it is row 10 of the bottom field macroblock.
        if (xf) { n = x + 1; yM = yN; } else { n = yN % 2 == 0 ? x : x + 1; yM = (yN + maxH) >> 1; }
      }
    } else {
      if (top) {
        // Field row 10 of the top field is pair row 20, so row 4 of the bottom frame macroblock.
        if (xf) { if (yN < maxH / 2) { n = x; yM = yN << 1; } else { n = x + 1; yM = (yN << 1) - maxH; } }
        else { n = x; yM = yN; }
      } else {
        if (xf) { if (yN < maxH / 2) { n = x; yM = (yN << 1) + 1; } else { n = x + 1; yM = (yN << 1) + 1 - maxH; } }
        else { n = x + 1; yM = yN; }
      }
    }
  } else if (xN < maxW) {
    if (yN >= 0) { n = curr; yM = yN; }
    else if (currFrame) {
      if (top) { x = Address(curr, 'B'); if (x < 0) return -1; n = x + 1; yM = yN; }
      else { n = curr - 1; yM = yN; }
    } else {
      x = Address(curr, 'B'); if (x < 0) return -1;
      if (top) { if (frameOf(x)) { n = x + 1; yM = 2 * yN; } else { n = x; yM = yN; } }
      else { n = x + 1; yM = yN; }
    }
  } else {
    if (yN >= 0) return -1;
    if (currFrame) {
      // The pair to the right is decoded later, so a bottom frame macroblock has no C.
      if (!top) return -1;
      x = Address(curr, 'C'); if (x < 0) return -1; n = x + 1; yM = yN;
    } else {
      x = Address(curr, 'C'); if (x < 0) return -1;
      if (top) { if (frameOf(x)) { n = x + 1; yM = 2 * yN; } else { n = x; yM = yN; } }
      else { n = x + 1; yM = yN; }
    }
  }
  *yW = (yM + maxH) % maxH;
  return n;
}

}  // namespace oracle
