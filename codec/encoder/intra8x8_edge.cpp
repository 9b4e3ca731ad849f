// Intra 8x8 prediction of the nine modes from one gathered edge.
#include "codec/encoder/intra8x8_edge.h"

#include <cstring>

namespace {

inline uint8_t Filter3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }
inline uint8_t Average2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

}  // namespace

void GatherIntra8x8Edge(const uint8_t *s, intptr_t R, const uint8_t av[4], Intra8x8Edge *e) {
  std::memset(e, 0, sizeof(*e));
  const bool topLeft = av[3] != 0;
  e->hasTop = av[1] ? 1 : 0;
  e->hasLeft = av[0] ? 1 : 0;
  e->hasCorner = av[0] && av[1] && av[3] ? 1 : 0;
  if (e->hasTop) {
    // p[-1..16, -1]: the corner or p[0, -1] again before, p[15, -1] again
    // after; p[7, -1] stands for the top-right samples that are missing.
    const uint8_t *row = s - R;
    uint8_t t[18];
    std::memcpy(t + 1, row, 8);
    if (av[2]) std::memcpy(t + 9, row + 8, 8);
    else std::memset(t + 9, row[7], 8);
    t[0] = topLeft ? row[-1] : row[0];
    t[17] = t[16];
    for (int x = 0; x < 16; ++x) e->top[x] = Filter3(t[x], t[x + 1], t[x + 2]);
  }
  if (e->hasLeft) {
    uint8_t l[10];
    for (int y = 0; y < 8; ++y) l[1 + y] = s[y * R - 1];
    l[0] = topLeft ? s[-R - 1] : l[1];
    l[9] = l[8];
    for (int y = 0; y < 8; ++y) e->left[y] = Filter3(l[y], l[y + 1], l[y + 2]);
  }
  if (e->hasCorner) e->corner = Filter3(s[-R], s[-R - 1], s[-1]);
}

void PredictIntra8x8FromEdge(const Intra8x8Edge &e, uint32_t mode, uint8_t prediction[64]) {
  const uint8_t *T = e.top, *L = e.left;
  const int Q = e.corner;
  uint8_t *p = prediction;
  auto Tx = [&](int i) { return i < 0 ? Q : int(T[i]); };
  auto Ly = [&](int i) { return i < 0 ? Q : int(L[i]); };
  switch (mode) {
    case 0:  // vertical
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, T, 8);
      return;
    case 1:  // horizontal
      for (int y = 0; y < 8; ++y) std::memset(p + 8 * y, L[y], 8);
      return;
    case 2: {  // DC
      int st = 0, sl = 0;
      for (int i = 0; i < 8; ++i) {
        st += T[i];
        sl += L[i];
      }
      int dc = 128;
      if (e.hasLeft && e.hasTop) dc = (st + sl + 8) >> 4;
      else if (e.hasLeft) dc = (sl + 4) >> 3;
      else if (e.hasTop) dc = (st + 4) >> 3;
      std::memset(p, dc, 64);
      return;
    }
    case 3: {  // diagonal down-left: one value per x + y
      uint8_t d[15];
      for (int k = 0; k < 14; ++k) d[k] = Filter3(T[k], T[k + 1], T[k + 2]);
      d[14] = Filter3(T[14], T[15], T[15]);
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, d + y, 8);
      return;
    }
    case 4: {  // diagonal down-right: one value per x - y
      // s[i + 9]: L[7] .. L[0], Q, T[0] .. T[7] for i = -9 .. 7.
      int s[17];
      for (int k = 0; k < 8; ++k) s[k] = L[7 - k];
      s[8] = Q;
      for (int k = 0; k < 8; ++k) s[9 + k] = T[k];
      // d[x - y + 7]
      uint8_t d[15];
      for (int k = 0; k < 15; ++k) d[k] = Filter3(s[k], s[k + 1], s[k + 2]);
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, d + 7 - y, 8);
      return;
    }
    case 5: {  // vertical-right: one value per z = 2x - y
      int v[22];  // v[z + 7], z = -7 .. 14
      for (int z = -7; z <= 14; ++z) {
        int r;
        if (z >= 0 && !(z & 1)) r = Average2(Tx(z / 2 - 1), T[z / 2]);
        else if (z >= 0) r = Filter3(Tx((z + 1) / 2 - 2), Tx((z + 1) / 2 - 1), T[(z + 1) / 2]);
        else if (z == -1) r = Filter3(L[0], Q, T[0]);
        else r = Filter3(Ly(-z - 1), Ly(-z - 2), Ly(-z - 3));
        v[z + 7] = r;
      }
      // Row y reads every other value from v[7 - y]: the odd rows the values
      // of even index, the even rows those of odd index, each run in a line.
      uint8_t evenIndex[11], oddIndex[11];
      for (int i = 0; i < 11; ++i) {
        evenIndex[i] = static_cast<uint8_t>(v[2 * i]);
        oddIndex[i] = static_cast<uint8_t>(v[2 * i + 1]);
      }
      for (int y = 0; y < 8; ++y)
        std::memcpy(p + 8 * y, (y & 1) ? evenIndex + (7 - y) / 2 : oddIndex + (6 - y) / 2, 8);
      return;
    }
    case 6: {  // horizontal-down: one value per z = 2y - x
      uint8_t r[22];  // r[14 - z], z = -7 .. 14
      for (int z = -7; z <= 14; ++z) {
        uint8_t g;
        if (z >= 0 && !(z & 1)) g = Average2(Ly(z / 2 - 1), L[z / 2]);
        else if (z >= 0) g = Filter3(Ly((z + 1) / 2 - 2), Ly((z + 1) / 2 - 1), L[(z + 1) / 2]);
        else if (z == -1) g = Filter3(L[0], Q, T[0]);
        else g = Filter3(Tx(-z - 1), Tx(-z - 2), Tx(-z - 3));
        r[14 - z] = g;
      }
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, r + 14 - 2 * y, 8);
      return;
    }
    case 7: {  // vertical-left: rows alternate between two runs along the top
      uint8_t even[11], odd[11];
      for (int i = 0; i < 11; ++i) {
        even[i] = Average2(T[i], T[i + 1]);
        odd[i] = Filter3(T[i], T[i + 1], T[i + 2]);
      }
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, ((y & 1) ? odd : even) + (y >> 1), 8);
      return;
    }
    case 8: {  // horizontal-up: one value per z = x + 2y
      uint8_t h[22];
      for (int z = 0; z < 22; ++z) {
        const int i = z >> 1;
        if (z > 13) h[z] = L[7];
        else if (z == 13) h[z] = Filter3(L[6], L[7], L[7]);
        else if (!(z & 1)) h[z] = Average2(L[i], L[i + 1]);
        else h[z] = Filter3(L[i], L[i + 1], L[i + 2]);
      }
      for (int y = 0; y < 8; ++y) std::memcpy(p + 8 * y, h + 2 * y, 8);
      return;
    }
    default:
      return;
  }
}
