// Portable SATD forms: plain 32-bit arithmetic, the reference of the SSE2
// kernels.
#include "codec/transform/satd.h"

#include <cstdlib>

namespace {

// Sum of |coefficients| of the 4x4 Hadamard transform of d (row stride s).
uint32_t Hadamard4x4Abs(const int32_t *d, int s) {
  // Row results are packed four to a row whatever s is, so the column pass can use fixed indices
  // and d stays unchanged.
  int32_t t[16];
  for (int r = 0; r < 4; ++r) {
    const int32_t *x = d + r * s;
    // For a row 1, 2, 3, 4 this gives a = 3, b = -1, c = 7, e = -1, and so the outputs 10, -2, -4,
    // 0.
    const int32_t a = x[0] + x[1], b = x[0] - x[1], c = x[2] + x[3], e = x[2] - x[3];
    t[4 * r + 0] = a + c;
    t[4 * r + 1] = b + e;
    t[4 * r + 2] = a - c;
    t[4 * r + 3] = b - e;
  }
  uint32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    const int32_t a = t[j] + t[4 + j], b = t[j] - t[4 + j], c = t[8 + j] + t[12 + j], e = t[8 + j] - t[12 + j];
    sum += static_cast<uint32_t>(std::abs(a + c) + std::abs(b + e) + std::abs(a - c) + std::abs(b - e));
  }
  return sum;
}

// Sum of |coefficients| of the 4x4 transforms of the blocks of a w x h area
// of d (row stride s).
uint32_t HadamardArea(const int32_t *d, int s, int w, int h) {
  uint32_t sum = 0;
  // w and h must be multiples of 4: a width of 6 would still transform columns 4 to 7.
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) sum += Hadamard4x4Abs(d + y * s + x, s);
  return sum;
}

// SATD of the n x n area of source - prediction.
uint32_t PixelSatd(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                   int32_t predictionRowBytes, int n) {
  // Room for 16 x 16 differences, so n may not exceed 16.
  int32_t d[256];
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      d[n * y + x] = source[static_cast<intptr_t>(y) * sourceRowBytes + x] -
                     prediction[static_cast<intptr_t>(y) * predictionRowBytes + x];
  // Each block's sum is even, so halving the total once equals halving every block separately.
  return HadamardArea(d, n, n, n) >> 1;
}

}  // namespace

int32_t Satd8x8(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int32_t predictionRowBytes) {
  return static_cast<int32_t>(PixelSatd(source, sourceRowBytes, prediction, predictionRowBytes, 8));
}

uint32_t SatdResidual4x4Pair(const int16_t residual[32], uint32_t *first, uint32_t *second) {
  int32_t d[32];
  // Both blocks stay interleaved in rows of 8, hence the stride of 8 below and the second block's
  // start at d + 4.
  for (int i = 0; i < 32; ++i) d[i] = residual[i];
  *first = Hadamard4x4Abs(d, 8) >> 1;
  *second = Hadamard4x4Abs(d + 4, 8) >> 1;
  return *first;
}

uint32_t Satd4x4(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int32_t predictionRowBytes) {
  return PixelSatd(source, sourceRowBytes, prediction, predictionRowBytes, 4);
}

uint32_t Satd16x16(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                   int32_t predictionRowBytes) {
  return PixelSatd(source, sourceRowBytes, prediction, predictionRowBytes, 16);
}

uint32_t SatdResidual8x8(const int16_t *residual, uint32_t rowStride) {
  int32_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) t[8 * r + c] = residual[r * rowStride + c];
  // Sylvester butterflies along the rows, then along the columns.
  for (int pass = 0; pass < 2; ++pass) {
    const int along = pass == 0 ? 1 : 8, across = pass == 0 ? 8 : 1;
    for (int line = 0; line < 8; ++line) {
      int32_t *v = t + line * across;
      for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i += 2 * span)
          for (int j = i; j < i + span; ++j) {
            // Both inputs are read before either is overwritten, since the transform runs in
            // place. With span 2, elements 0 and 1 pair with 2 and 3, then 4 and 5 with 6 and 7.
            const int32_t a = v[j * along], b = v[(j + span) * along];
            v[j * along] = a + b;
            v[(j + span) * along] = a - b;
          }
    }
  }
  uint32_t sum = 0;
  for (int32_t c : t) sum += static_cast<uint32_t>(std::abs(c));
  // A quarter of the sum with halves rounded up: 10 gives 5, then 6 >> 1 = 3, while 8 gives 4,
  // then 5 >> 1 = 2.
  return ((sum >> 1) + 1) >> 1;
}

void Satd4x4Pair(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *predictionA, const uint8_t *predictionB,
                 int32_t predictionRowBytes, uint32_t satd[2]) {
  // Both predictions must share one row stride; satd[0] belongs to A and satd[1] to B.
  satd[0] = Satd4x4(source, sourceRowBytes, predictionA, predictionRowBytes);
  satd[1] = Satd4x4(source, sourceRowBytes, predictionB, predictionRowBytes);
}
