// The SATD of a difference by its definition: half the sum of |H D H^T| over
// the 4x4 blocks of a w x h difference (row stride w), H with the rows
// (1,1,1,1), (1,1,-1,-1), (1,-1,-1,1), (1,-1,1,-1).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace twin {

inline uint32_t ModelSatd4x4Blocks(const int32_t *d, int w, int h) {
  static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  uint32_t sum = 0;
  for (int by = 0; by < h; by += 4)
    for (int bx = 0; bx < w; bx += 4)
      for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) {
          int t = 0;
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) t += H[u][i] * d[(by + i) * w + bx + j] * H[v][j];
          sum += static_cast<uint32_t>(std::abs(t));
        }
  return sum / 2;
}

}  // namespace twin
