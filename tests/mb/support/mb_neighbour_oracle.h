// Test-side neighbouring-location derivation for frames, fields and MBAFF
// frames, written from the H.264 neighbour rules (addresses of A, B, C, D
// and the per-location table for MBAFF pairs), independent of the
// library's pointer set-up.
#pragma once

#include <vector>

namespace oracle {

struct NeighbourPicture {
  int widthMbs = 1;        // macroblocks (pairs in MBAFF) per row
  bool mbaff = false;
  int firstMbAddress = 0;  // one slice from here on
  std::vector<int> fieldFlag;  // per macroblock address (MBAFF), 1 = field macroblock

  // The macroblock holding luma location (xN, yN) relative to macroblock
  // curr, with the location inside it; -1 when not available.
  int Locate(int curr, int xN, int yN, int *xW, int *yW) const;
  // Address of neighbour A, B, C or D of the standard's address rules (for
  // MBAFF the top macroblock of the pair), -1 when not available.
  int Address(int curr, char which) const;
};

}  // namespace oracle
