/*
 * Computes expected residuals one coefficient at a time, so that tests can compare the codec's
 * routines with them. A block's levels go from scan order to raster order, are scaled by weight,
 * norm factor and QP, and then pass through the inverse transform, rows before columns, with a
 * final rounding shift by 6. The DC routines stop after scaling, and their output can serve as the
 * dc argument of the 4x4 residual. Results are written even when a routine returns false, which
 * only tells the caller that some value left the 16-bit range. QP arguments must not be negative,
 * since they select table rows and shift counts.
 */
#include "tests/transform/support/residual_model.h"

#include <cstdlib>

namespace model {

namespace {

// Tables 8-13 and 8-14 of the standard as (row, column) pairs.
const Pos kZz4[16] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2},
                      {2, 1}, {3, 0}, {3, 1}, {2, 2}, {1, 3}, {2, 3}, {3, 2}, {3, 3}};
const Pos kFld4[16] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1},
                       {0, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

// Takes a long so that a value beyond 16 bits arrives whole and can be detected.
bool InRange(long v) { return v >= -32768 && v <= 32767; }

// Transforms four values in place, stride apart. The flag is only ever cleared, so one flag can
// collect a whole block. Checking the outputs also bounds a to d: if a + d and a - d both fit, so
// do a and d, being half their sum and half their difference.
void Inverse4(long *x, int stride, bool *ok) {
  const long a = x[0] + x[2 * stride], b = x[0] - x[2 * stride];
  const long c = (x[stride] >> 1) - x[3 * stride], d = x[stride] + (x[3 * stride] >> 1);
  x[0] = a + d;
  x[stride] = b + c;
  x[2 * stride] = b - c;
  x[3 * stride] = a - d;
  for (int k = 0; k < 4; ++k) *ok = *ok && InRange(x[k * stride]);
}

// Works from a copy because the outputs overwrite the inputs. Even inputs feed e0, e2, e4 and e6,
// odd ones the rest, and the last step adds and subtracts the two halves. The right shifts round
// down, so -3 >> 1 is -2, and regrouping the terms would change results.
void Inverse8(long *s, int st, bool *ok) {
  long v[8];
  for (int k = 0; k < 8; ++k) v[k] = s[k * st];
  const long e0 = v[0] + v[4], e1 = -v[3] + v[5] - v[7] - (v[7] >> 1), e2 = v[0] - v[4];
  const long e3 = v[1] + v[7] - v[3] - (v[3] >> 1), e4 = (v[2] >> 1) - v[6], e5 = -v[1] + v[7] + v[5] + (v[5] >> 1);
  const long e6 = v[2] + (v[6] >> 1), e7 = v[3] + v[5] + v[1] + (v[1] >> 1);
  const long f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const long f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  const long out[8] = {f0 + f7, f2 + f5, f4 + f3, f6 + f1, f6 - f1, f4 - f3, f2 - f5, f0 - f7};
  const long all[] = {e0, e1, e2, e3, e4, e5, e6, e7, f0, f1, f2, f3, f4, f5, f6, f7};
  for (long a : all) *ok = *ok && InRange(a);
  for (int k = 0; k < 8; ++k) {
    s[k * st] = out[k];
    *ok = *ok && InRange(out[k]);
  }
}

}  // namespace

Pos Zigzag4x4(int k) { return kZz4[k]; }
Pos Field4x4(int k) { return kFld4[k]; }

// 8x8 zigzag: walk the anti-diagonals, alternating direction.
Pos Zigzag8x8(int k) {
  // Here s is i + j. Odd diagonals walk down from the top row and even ones walk up, so k = 1, 2,
  // 3 give (0,1), (1,0), (2,0). Positions outside the square are skipped without being counted.
  int n = 0;
  for (int s = 0; s < 15; ++s) {
    for (int t = 0; t <= s; ++t) {
      const int i = (s & 1) ? t : s - t;
      const int j = s - i;
      if (i > 7 || j > 7) continue;
      if (n++ == k) return {i, j};
    }
  }
  // Reached only for k outside 0 to 63, as index 63 is found on the last diagonal.
  return {7, 7};
}

Pos Field8x8(int k) {
  // Table 8-14 (8x8 field scan), as (column, row) = (j, i) raster indices.
  static const int kRaster[64] = {0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,
                                  18, 41, 49, 57, 26, 11, 4,  19, 34, 42, 50, 58, 27, 12, 5,  20,
                                  35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60, 29, 14, 22, 37,
                                  45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};
  return {kRaster[k] / 8, kRaster[k] % 8};
}

void WeightsInScan(const int *raster, bool field, int n, uint8_t *out) {
  // Any n other than 64 is handled as a 4x4 block. With the 4x4 field scan, k = 1 is (1,0), so
  // out[1] takes raster[4].
  const int side = n == 64 ? 8 : 4;
  for (int k = 0; k < n; ++k) {
    const Pos p = n == 64 ? (field ? Field8x8(k) : Zigzag8x8(k)) : (field ? Field4x4(k) : Zigzag4x4(k));
    out[k] = static_cast<uint8_t>(raster[side * p.i + p.j]);
  }
}

int NormAdjust4x4(int m, int i, int j) {
  // Rows are QP % 6. The columns are for positions with both indices even, both odd, and mixed:
  // for m = 0, (0,0) gives 10, (1,1) gives 16 and (0,1) gives 13.
  static const int v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  if (i % 2 == 0 && j % 2 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  return v[m][2];
}

int NormAdjust8x8(int m, int i, int j) {
  // The six position classes do not overlap, so the order of the tests is free. The last column
  // takes what remains, one index 2 modulo 4 and the other odd: (2,1) gives 24 for m = 0.
  static const int v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                              {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
  if (i % 4 == 0 && j % 4 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  if (i % 4 == 2 && j % 4 == 2) return v[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return v[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[m][4];
  return v[m][5];
}

bool Residual4x4(const int c[16], bool field, const int w[16], int qp, const int *dc, int r[16]) {
  long d[16] = {};
  bool ok = true;
  for (int k = 0; k < 16; ++k) {
    const Pos p = field ? Field4x4(k) : Zigzag4x4(k);
    const long ls = static_cast<long>(w[4 * p.i + p.j]) * NormAdjust4x4(qp % 6, p.i, p.j);
    long v;
    // Both branches multiply by 2^(qp / 6) / 16, which cancels a flat weight of 16. Level 3 at
    // (0,0) has ls = 256 at QP 28 and gives 768. At QP 10 it gives (768 + 4) >> 3 = 96.
    if (qp >= 24)
      v = (c[k] * ls) << (qp / 6 - 4);
    else
      v = (c[k] * ls + (1L << (3 - qp / 6))) >> (4 - qp / 6);
    d[4 * p.i + p.j] = v;
    ok = ok && InRange(v);
  }
  // Replaces the scaled c[0] after the loop, though the range check of that discarded value still
  // counts.
  if (dc) d[0] = *dc;
  // The transform stands first because && would skip it, and leave r unwritten, if ok were already
  // false.
  return InverseTransform4x4(d, r) && ok;
}

bool InverseTransform4x4(long d[16], int r[16]) {
  bool ok = true;
  // The halving shifts inside the passes drop bits, so rows must come before columns to match
  // exactly.
  for (int i = 0; i < 4; ++i) Inverse4(d + 4 * i, 1, &ok);
  for (int j = 0; j < 4; ++j) Inverse4(d + j, 4, &ok);
  for (int k = 0; k < 16; ++k) {
    ok = ok && InRange(d[k] + 32);
    r[k] = static_cast<int>((d[k] + 32) >> 6);
  }
  return ok;
}

bool Residual8x8(const int c[64], bool field, const int w[64], int qp, int r[64]) {
  long d[64] = {};
  bool ok = true;
  for (int k = 0; k < 64; ++k) {
    const Pos p = field ? Field8x8(k) : Zigzag8x8(k);
    const long ls = static_cast<long>(w[8 * p.i + p.j]) * NormAdjust8x8(qp % 6, p.i, p.j);
    long v;
    // The divisor is 64 here, against 16 for 4x4 blocks, so the shift changes direction at QP 36.
    // A flat level of 1 at (0,0) gives 320 at QP 36 and (320 + 1) >> 1 = 160 at QP 30.
    if (qp >= 36)
      v = (c[k] * ls) << (qp / 6 - 6);
    else
      v = (c[k] * ls + (1L << (5 - qp / 6))) >> (6 - qp / 6);
    d[8 * p.i + p.j] = v;
    ok = ok && InRange(v);
  }
  for (int i = 0; i < 8; ++i) Inverse8(d + 8 * i, 1, &ok);
  for (int j = 0; j < 8; ++j) Inverse8(d + j, 8, &ok);
  for (int k = 0; k < 64; ++k) {
    ok = ok && InRange(d[k] + 32);
    r[k] = static_cast<int>((d[k] + 32) >> 6);
  }
  return ok;
}

bool LumaDc(const int c[16], bool field, int w00, int qp, int out[4][4]) {
  long m[4][4] = {};
  for (int k = 0; k < 16; ++k) {
    const Pos p = field ? Field4x4(k) : Zigzag4x4(k);
    m[p.i][p.j] = c[k];
  }
  static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  long t[4][4] = {}, f[4][4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) t[i][j] += H[i][k] * m[k][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * H[k][j];
  // All sixteen values are DC coefficients, so the factor for position (0,0) applies to each. With
  // c[0] = 4 alone, f is 4 everywhere, and at QP 36 with flat weight each output is 4 x 160 = 640.
  const long ls = static_cast<long>(w00) * NormAdjust4x4(qp % 6, 0, 0);
  bool ok = true;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      long v;
      if (qp >= 36)
        v = (f[i][j] * ls) << (qp / 6 - 6);
      else
        v = (f[i][j] * ls + (1L << (5 - qp / 6))) >> (6 - qp / 6);
      ok = ok && InRange(v) && InRange(v + 32) && InRange(f[i][j]);
      out[i][j] = static_cast<int>(v);
    }
  // A flat list's rule scales each level in 16 bits before the transform; a
  // weighted one forms its products in 32 bits.
  for (int k = 0; k < 16 && w00 == 16; ++k) ok = ok && InRange((static_cast<long>(c[k]) * ls / 16) << (qp / 6));
  return ok;
}

bool ChromaDc(const int c[4], int w00, int qpc, int out[4]) {
  const long f[4] = {static_cast<long>(c[0]) + c[1] + c[2] + c[3], static_cast<long>(c[0]) - c[1] + c[2] - c[3],
                     static_cast<long>(c[0]) + c[1] - c[2] - c[3], static_cast<long>(c[0]) - c[1] - c[2] + c[3]};
  const long ls = static_cast<long>(w00) * NormAdjust4x4(qpc % 6, 0, 0);
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    // No rounding term is added, so fractions are dropped downwards: f = 1 at QP 1 with flat
    // weight gives 176 >> 5 = 5.
    const long v = ((f[k] * ls) << (qpc / 6)) >> 5;
    ok = ok && InRange(v) && InRange(v + 32);
    // The flat rule keeps the products and their sums in 16 bits.
    if (w00 == 16)
      ok = ok && InRange((f[k] * ls / 16) << (qpc / 6)) && InRange((static_cast<long>(c[k]) * ls / 16) << (qpc / 6));
    out[k] = static_cast<int>(v);
  }
  return ok;
}

}  // namespace model
