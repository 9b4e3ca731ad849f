// The 8x8 inverse transform and the decoder's luma 8x8 residual.
#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// One 1-D inverse 8x8 transform on s[0], s[stride], ... in 16-bit arithmetic.
void Inverse8(int16_t *s, int stride) {
  // All eight inputs are copied to locals before any write through at, so the transform can run in
  // place.
  auto at = [&](int i) -> int16_t & { return s[i * stride]; };
  const int16_t s0 = at(0), s1 = at(1), s2 = at(2), s3 = at(3), s4 = at(4), s5 = at(5), s6 = at(6), s7 = at(7);
  // Each cast wraps the intermediate to 16 bits, as the 16-bit lanes of the SSE2 form do; wider
  // intermediates would diverge from it on overflow.
  const int16_t a0 = static_cast<int16_t>(s0 + s4);
  const int16_t a4 = static_cast<int16_t>(s0 - s4);
  const int16_t a2 = static_cast<int16_t>((s2 >> 1) - s6);
  const int16_t a6 = static_cast<int16_t>(s2 + (s6 >> 1));
  const int16_t b0 = static_cast<int16_t>(a0 + a6);
  const int16_t b2 = static_cast<int16_t>(a4 + a2);
  const int16_t b4 = static_cast<int16_t>(a4 - a2);
  const int16_t b6 = static_cast<int16_t>(a0 - a6);
  // The odd half weights one input per sum by 1.5 as x + (x >> 1), which floors: an s7 of 3 counts
  // as 4.
  const int16_t a1 = static_cast<int16_t>(-s3 + s5 - s7 - (s7 >> 1));
  const int16_t a3 = static_cast<int16_t>(s1 + s7 - s3 - (s3 >> 1));
  const int16_t a5 = static_cast<int16_t>(-s1 + s7 + s5 + (s5 >> 1));
  const int16_t a7 = static_cast<int16_t>(s3 + s5 + s1 + (s1 >> 1));
  const int16_t b1 = static_cast<int16_t>(a1 + (a7 >> 2));
  const int16_t b7 = static_cast<int16_t>(a7 - (a1 >> 2));
  const int16_t b3 = static_cast<int16_t>(a3 + (a5 >> 2));
  const int16_t b5 = static_cast<int16_t>((a3 >> 2) - a5);
  // Outputs i and 7 - i are the sum and difference of one even and one odd term. With only s0 =
  // 64, the odd terms are 0 and all eight outputs are 64.
  at(0) = static_cast<int16_t>(b0 + b7);
  at(1) = static_cast<int16_t>(b2 + b5);
  at(2) = static_cast<int16_t>(b4 + b3);
  at(3) = static_cast<int16_t>(b6 + b1);
  at(4) = static_cast<int16_t>(b6 - b1);
  at(5) = static_cast<int16_t>(b4 - b3);
  at(6) = static_cast<int16_t>(b2 - b5);
  at(7) = static_cast<int16_t>(b0 - b7);
}

}  // namespace

// Rows go first, and the order matters because the shifts inside each pass drop bits. The result
// is still scaled by 64: callers add 32 and shift right by 6.
void InverseTransform8x8(int16_t d[64]) {
  for (int r = 0; r < 8; ++r) Inverse8(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Inverse8(d + c, 8);
}

// The sum is formed in 32 bits, so 32767 gives 32799 >> 6 = 512 instead of wrapping negative.
int32_t DescaleInv8x8(int16_t x) { return (static_cast<int32_t>(x) + 32) >> 6; }

void TransformInv8x8(const int16_t coef[64], int16_t residual[64]) {
  int16_t d[64];
  std::memcpy(d, coef, sizeof(d));
  InverseTransform8x8(d);
  for (int k = 0; k < 64; ++k) residual[k] = static_cast<int16_t>(DescaleInv8x8(d[k]));
}

// Dequantises one 8x8 block of levels in scan order into raster order. Flat
// lists fold the weight 16 into the shifts; weighted lists multiply level k by
// weight k x normAdjust8x8 (at most 32768 x 14790, a 32-bit product).
void Dequant8x8Block(const int16_t *levels, const uint8_t *scan, int m, int e, uint32_t weighted,
                     const uint8_t *weights, int16_t d[64]) {
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k];
    const int32_t c = levels[k];
    // The scale is looked up by raster position, while the weight below goes by scan index k.
    const int32_t n = DequantScale8x8[m][pos];
    int32_t v;
    if (!weighted) {
      // Below e = 2 the shift turns right and rounds: c = 3, n = 20, e = 0 gives (60 + 2) >> 2 =
      // 15. The left shift is done unsigned because the product may be negative.
      v = e >= 2 ? static_cast<int32_t>(static_cast<uint32_t>(c * n) << (e - 2)) : (c * n + (1 << (1 - e))) >> (2 - e);
    } else {
      const int32_t f = n * WeightAt(weights, k);
      v = e >= 6 ? static_cast<int32_t>(static_cast<uint32_t>(c * f) << (e - 6)) : (c * f + (1 << (5 - e))) >> (6 - e);
    }
    // Keeps the low 16 bits without clamping. The caller's d starts uninitialised, so scan has to
    // reach all 64 positions.
    d[pos] = static_cast<int16_t>(v);
  }
}

void CalculateResidualLuma8x8Levels(const int16_t *levels, uint32_t cbp, uint8_t qpy, uint32_t weighted,
                                    uint32_t scanFlag, int16_t *residual, const uint8_t *weights) {
  const int q = qpy % 52;
  const uint8_t *scan = scanFlag ? kFieldScan8x8 : kZigZagScan8x8;
  for (int b = 0; b < 4; ++b) {
    // The output is a 16-wide macroblock: quadrant 3 starts at 8 + 128 = 136, row 8, column 8.
    int16_t *out = residual + 8 * (b & 1) + 128 * (b >> 1);
    // A quadrant without levels is cleared; a coded one is written whole.
    if (!((cbp >> b) & 1)) {
      for (int y = 0; y < 8; ++y) std::memset(out + 16 * y, 0, 8 * sizeof(int16_t));
      continue;
    }
    int16_t d[64];
    Dequant8x8Block(levels + 64 * b, scan, q % 6, q / 6, weighted, weights, d);
    InverseTransform8x8(d);
    // Here the rounded sum wraps to 16 bits before the shift, unlike DescaleInv8x8: 32767 becomes
    // -32737 and gives -512.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) out[16 * y + x] = static_cast<int16_t>(static_cast<int16_t>(d[8 * y + x] + 32) >> 6);
  }
}
