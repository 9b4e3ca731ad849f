// A scalar model of inter prediction, written from the standard's equations
// and independent of the library's kernels: luma quarter-sample and chroma
// eighth-sample interpolation of a frame or of one of its fields, every
// reference coordinate clamped into the picture.
#pragma once

#include <cstdint>

namespace inter_model {

inline int Clip(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// The samples of a frame (field 0) or of its top (1) or bottom (2) field:
// frameW x frameH luma samples at y0 with rowBytes per row, the interleaved
// Cb/Cr plane at uv0 with the same row bytes.
struct RefView {
  const uint8_t *y0, *uv0;
  int rowBytes, frameW, frameH;
  int field;
  int W() const { return frameW; }
  int H() const { return field ? frameH / 2 : frameH; }
  int L(int x, int y) const {
    x = Clip(0, W() - 1, x);
    y = Clip(0, H() - 1, y);
    const int row = field ? 2 * y + (field == 2) : y;
    return y0[row * rowBytes + x];
  }
  int C(int comp, int x, int y) const {
    x = Clip(0, W() / 2 - 1, x);
    y = Clip(0, H() / 2 - 1, y);
    const int row = field ? 2 * y + (field == 2) : y;
    return uv0[row * rowBytes + 2 * x + comp];
  }
};

// Luma sample at quarter-sample position (xInt + xFrac / 4, yInt + yFrac / 4).
inline int ModelLuma(const RefView &r, int xi, int yi, int xf, int yf) {
  auto tap = [](int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; };
  auto clip1 = [](int v) { return Clip(0, 255, v); };
  auto b1 = [&](int x, int y) { return tap(r.L(x - 2, y), r.L(x - 1, y), r.L(x, y), r.L(x + 1, y), r.L(x + 2, y), r.L(x + 3, y)); };
  auto h1 = [&](int x, int y) { return tap(r.L(x, y - 2), r.L(x, y - 1), r.L(x, y), r.L(x, y + 1), r.L(x, y + 2), r.L(x, y + 3)); };
  auto B = [&](int x, int y) { return clip1((b1(x, y) + 16) >> 5); };
  auto Hh = [&](int x, int y) { return clip1((h1(x, y) + 16) >> 5); };
  auto J = [&](int x, int y) {
    const int j1 = tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
    return clip1((j1 + 512) >> 10);
  };
  const int G = r.L(xi, yi);
  const int b = B(xi, yi), h = Hh(xi, yi), s = B(xi, yi + 1), m = Hh(xi + 1, yi), j = J(xi, yi);
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  switch (4 * xf + yf) {
    case 0: return G;
    case 1: return avg(G, h);
    case 2: return h;
    case 3: return avg(r.L(xi, yi + 1), h);
    case 4: return avg(G, b);
    case 5: return avg(b, h);
    case 6: return avg(h, j);
    case 7: return avg(h, s);
    case 8: return b;
    case 9: return avg(b, j);
    case 10: return j;
    case 11: return avg(j, s);
    case 12: return avg(b, r.L(xi + 1, yi));
    case 13: return avg(b, m);
    case 14: return avg(j, m);
    default: return avg(m, s);
  }
}

// Chroma sample of component comp (0 Cb, 1 Cr) at eighth-sample position
// (xInt + xFrac / 8, yInt + yFrac / 8), in chroma samples.
inline int ModelChroma(const RefView &r, int comp, int xi, int yi, int xf, int yf) {
  return ((8 - xf) * (8 - yf) * r.C(comp, xi, yi) + xf * (8 - yf) * r.C(comp, xi + 1, yi) +
          (8 - xf) * yf * r.C(comp, xi, yi + 1) + xf * yf * r.C(comp, xi + 1, yi + 1) + 32) >>
         6;
}

}  // namespace inter_model
