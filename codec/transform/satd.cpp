// Portable SATD forms: plain 32-bit arithmetic, the reference of the SSE2
// kernels.
#include "codec/transform/satd.h"

#include <cstdlib>

namespace {

// Sum of |coefficients| of the 4x4 Hadamard transform of d (row stride s).
uint32_t Hadamard4x4Abs(const int32_t *d, int s) {
  int32_t t[16];
  for (int r = 0; r < 4; ++r) {
    const int32_t *x = d + r * s;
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

}  // namespace

int32_t Satd8x8(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int32_t predictionRowBytes) {
  int32_t d[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      d[8 * y + x] = source[static_cast<intptr_t>(y) * sourceRowBytes + x] -
                     prediction[static_cast<intptr_t>(y) * predictionRowBytes + x];
  uint32_t s = 0;
  for (int b = 0; b < 4; ++b) s += Hadamard4x4Abs(d + 32 * (b >> 1) + 4 * (b & 1), 8);
  return static_cast<int32_t>(s >> 1);
}

uint32_t SatdResidual4x4Pair(const int16_t residual[32], uint32_t *first, uint32_t *second) {
  int32_t d[32];
  for (int i = 0; i < 32; ++i) d[i] = residual[i];
  *first = Hadamard4x4Abs(d, 8) >> 1;
  *second = Hadamard4x4Abs(d + 4, 8) >> 1;
  return *first;
}
