// The encoder's forward transforms, the luma and chroma DC Hadamards and the
// 8x8 block copies.
#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

// Bit 0 of b picks the left or right half, bit 1 the upper or lower; higher bits are ignored. b =
// 3 starts at 128 + 8 = 136, row 8, column 8.
void CopyBlock8x8OutOf16x16(const int16_t mb[256], int16_t out[64], uint8_t b) {
  const int16_t *src = mb + 128 * ((b >> 1) & 1) + 8 * (b & 1);
  for (int y = 0; y < 8; ++y) std::memcpy(out + 8 * y, src + 16 * y, 8 * sizeof(int16_t));
}

// Writes only the quadrant's 64 values, so calls with b = 0 to 3 together fill the macroblock.
void CopyBlock8x8Into16x16(const int16_t in[64], int16_t mb[256], uint8_t b) {
  int16_t *dst = mb + 128 * ((b >> 1) & 1) + 8 * (b & 1);
  for (int y = 0; y < 8; ++y) std::memcpy(dst + 16 * y, in + 8 * y, 8 * sizeof(int16_t));
}

namespace {

// Sums of mirrored inputs feed the even outputs, differences the odd ones. The strides let one
// routine serve both rows and columns.
void Forward8(const int32_t *x, int stride, int32_t *y, int ystride) {
  auto in = [&](int i) { return x[i * stride]; };
  const int32_t s07 = in(0) + in(7), s16 = in(1) + in(6), s25 = in(2) + in(5), s34 = in(3) + in(4);
  const int32_t d07 = in(0) - in(7), d16 = in(1) - in(6), d25 = in(2) - in(5), d34 = in(3) - in(4);
  const int32_t a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  // Adding half of a difference gives a weight of 1.5, rounded down: 3 becomes 4, -3 becomes -5.
  const int32_t b4 = d16 + d25 + d07 + (d07 >> 1);
  const int32_t b5 = d07 - d34 - d25 - (d25 >> 1);
  const int32_t b6 = d07 + d34 - d16 - (d16 >> 1);
  const int32_t b7 = d16 - d25 + d34 + (d34 >> 1);
  y[0] = a0 + a1;
  y[4 * ystride] = a0 - a1;
  y[2 * ystride] = a2 + (a3 >> 1);
  y[6 * ystride] = (a2 >> 1) - a3;
  y[1 * ystride] = b4 + (b7 >> 2);
  y[3 * ystride] = b5 + (b6 >> 2);
  y[5 * ystride] = b6 - (b5 >> 2);
  y[7 * ystride] = (b4 >> 2) - b7;
}

// One 4x4 block X (rows at row[r] + offset, sample c at index step * c):
// Y = C X C^T stored at out[outStep * (4u + v)].
void Forward4x4(const int16_t *const row[4], int offset, int step, int16_t *out, int outStep) {
  int32_t t[4][4];
  for (int r = 0; r < 4; ++r) {
    const int16_t *x = row[r] + offset;
    const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int32_t s03 = x0 + x3, s12 = x1 + x2, d03 = x0 - x3, d12 = x1 - x2;
    // A row of 1, 2, 3, 4 gives 10, -7, 0, -1.
    t[r][0] = s03 + s12;
    t[r][1] = 2 * d03 + d12;
    t[r][2] = s03 - s12;
    t[r][3] = d03 - 2 * d12;
  }
  // u is the horizontal frequency and picks the group of four, so the coefficients come out
  // transposed: out[1] is the first vertical frequency.
  for (int u = 0; u < 4; ++u) {
    const int32_t s03 = t[0][u] + t[3][u], s12 = t[1][u] + t[2][u];
    const int32_t d03 = t[0][u] - t[3][u], d12 = t[1][u] - t[2][u];
    out[outStep * (4 * u + 0)] = static_cast<int16_t>(s03 + s12);
    out[outStep * (4 * u + 1)] = static_cast<int16_t>(2 * d03 + d12);
    out[outStep * (4 * u + 2)] = static_cast<int16_t>(s03 - s12);
    out[outStep * (4 * u + 3)] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

}  // namespace

// Rows go before columns, and the order matters because the shifts drop bits. Unlike the 4x4
// output, coef isn't transposed.
void TransformFwd8x8(const int16_t residual[64], int16_t coef[64]) {
  int32_t x[64], t[64], y[64];
  for (int i = 0; i < 64; ++i) x[i] = residual[i];
  for (int r = 0; r < 8; ++r) Forward8(x + 8 * r, 1, t + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Forward8(t + c, 8, y + c, 8);
  for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(y[i]);
}

void TransformFwd4x4Pair(int16_t coef[32], const int16_t *row0, const int16_t *row1, const int16_t *row2,
                         const int16_t *row3) {
  const int16_t *rows[4] = {row0, row1, row2, row3};
  Forward4x4(rows, 0, 1, coef, 1);
  Forward4x4(rows, 4, 1, coef + 16, 1);
}

// The two blocks' samples alternate, and so do their coefficients: the DCs land in coef[0] and
// coef[1].
void TransformFwdChroma4x4(const int16_t *strip, int16_t coef[32]) {
  const int16_t *rows[4] = {strip, strip + 16, strip + 32, strip + 48};
  Forward4x4(rows, 0, 2, coef, 2);
  Forward4x4(rows, 1, 2, coef + 1, 2);
}

// The 32-bit sums are halved, then clamped, since 16 large inputs can still exceed 16 bits.
// Sixteen values of 100 give out[0] = 800. The output is transposed, as in Forward4x4.
void HadamardFwdLumaDc(const int16_t dc[16], int16_t out[16]) {
  int32_t t[16];
  for (int r = 0; r < 4; ++r) {
    const int16_t *x = dc + 4 * r;
    t[4 * r + 0] = x[0] + x[1] + x[2] + x[3];
    t[4 * r + 1] = x[0] + x[1] - x[2] - x[3];
    t[4 * r + 2] = x[0] - x[1] - x[2] + x[3];
    t[4 * r + 3] = x[0] - x[1] + x[2] - x[3];
  }
  for (int c = 0; c < 4; ++c) {
    const int32_t a = t[c], b = t[4 + c], d = t[8 + c], e = t[12 + c];
    const int32_t y[4] = {a + b + d + e, a + b - d - e, a - b - d + e, a - b + d - e};
    for (int r = 0; r < 4; ++r) out[4 * c + r] = Sat16(y[r] >> 1);
  }
}

// Clamping after each step is part of the result: a = cc = 30000 with b = d = -30000 gives 32767 -
// 32768 = -1, where a wide sum gives 0.
void HadamardFwdChromaDc(const int16_t dc[8], int16_t out[8]) {
  for (int c = 0; c < 2; ++c) {
    const int32_t a = dc[c], b = dc[2 + c], cc = dc[4 + c], d = dc[6 + c];
    const int16_t p = Sat16(a + cc), q = Sat16(b + d), r = Sat16(a - cc), s = Sat16(b - d);
    out[c] = Sat16(p + q);
    out[2 + c] = Sat16(p - q);
    out[4 + c] = Sat16(r + s);
    out[6 + c] = Sat16(r - s);
  }
}

// Any nonzero flag[i] sets bit i, so {1, 0, 7, 0} gives 5.
uint8_t PackCodedBlockFlags(const uint32_t flag[4]) {
  uint8_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (flag[i]) bits = static_cast<uint8_t>(bits | (1 << i));
  return bits;
}
