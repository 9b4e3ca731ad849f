// A test picture of macroblocks with random motion, its row arrays and the
// test-side motion-vector predictor written from the H.264 rules for
// neighbouring partitions and luma vector prediction.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "codec/mb/mb_context.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_neighbour_oracle.h"

namespace oracle {

struct Rect {
  int x, y, w, h;
};
// Partition rectangles of a layout word, in partition order (derived from
// the layout word's definition, not from the library's table).
std::vector<Rect> PartitionRects(int layout);
int PartitionAt(int layout, int x, int y);

struct Motion {
  bool avail = false;
  int ref[2] = {-1, -1};
  int mv[2][2] = {{0, 0}, {0, 0}};
};

// Macroblocks of a frame or an MBAFF frame, all decoded before `current`
// except those before the slice start, which stay in the row arrays as
// records of an earlier slice.
struct MotionWorld {
  NeighbourPicture pic;
  int heightMbs = 1;  // rows (pair rows in MBAFF)
  std::vector<MbInfo> info;
  std::vector<std::array<MbPartEntry, 16>> parts;
  std::vector<int> intra;

  // Random picture with random neighbour motion; reference indices in
  // 0..maxRef (frame units).
  void Randomise(twin::Rng &rng, bool mbaff, int maxRef);
  // Row arrays and context pointers for macroblock n (via the library's
  // neighbour set-up, which its own tests check).
  void Attach(int n, MacroBlockCtx *ctx, MbInfo *current);

  // Motion of the neighbour holding (xN, yN) relative to macroblock curr,
  // whose own partitions are `own` under `layout`, for partition p; with
  // the field/frame scaling of the vertical component and the index.
  Motion Neighbour(int curr, const MbPartEntry *own, int layout, int p, int xN, int yN) const;
  // The predictor of partition p of macroblock curr (list 0 and 1).
  void Mvp(int curr, const MbPartEntry *own, int layout, int p, int predPartWidth, bool directional,
           int out[2][2]) const;

  std::vector<MbInfo> above, cur;
};

}  // namespace oracle
