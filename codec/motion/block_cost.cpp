// Portable block-cost kernels: plain loops, the reference of the SSE2 forms.
#include "codec/motion/block_cost.h"

#include <cstdlib>

#include "codec/inter/inter.h"

namespace {

// Samples promote to int before the subtraction, so the difference keeps its sign until abs.
inline uint32_t SadRect(const uint8_t *a, intptr_t aRowBytes, const uint8_t *b, intptr_t bRowBytes, int w, int h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += static_cast<uint32_t>(std::abs(a[y * aRowBytes + x] - b[y * bRowBytes + x]));
  return sum;
}

// Column and row in 4-sample units of 4x4 block n of the block scan order.
constexpr uint8_t kScanBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kScanBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

}  // namespace

void AverageBlock(uint8_t *dst, const uint8_t *a, const uint8_t *b, uint16_t size) {
  // The low byte is the width and the high byte the height: 0x1008 is 8 wide and 16 tall.
  const int w = size & 0xFF, h = size >> 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[16 * y + x] = static_cast<uint8_t>((a[16 * y + x] + b[16 * y + x] + 1) >> 1);
}

uint32_t Sad16x16(const uint8_t *a, const uint8_t *b) { return SadRect(a, 16, b, 16, 16, 16); }

uint32_t SadPlusMvCost(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, const int16_t *mvd,
                       uint32_t lambda, uint16_t size, int32_t refCode) {
  // Literal widths let the compiler unroll each row.
  const int h = size >> 8;
  uint32_t sad;
  switch (size & 0xFF) {
    case 16: sad = SadRect(source, sourceRowBytes, prediction, 16, 16, h); break;
    case 8: sad = SadRect(source, sourceRowBytes, prediction, 16, 8, h); break;
    default: sad = SadRect(source, sourceRowBytes, prediction, 16, size & 0xFF, h); break;
  }
  // With lambda 0 the vector difference is not read, so mvd need not be valid then.
  return lambda ? sad + MvCostBits(lambda, mvd[0], mvd[1], refCode) : sad;
}

void SadSubBlocks16x16(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int16_t sads[16]) {
  for (int n = 0; n < 16; ++n) {
    const int x = 4 * kScanBlockX[n], y = 4 * kScanBlockY[n];
    // Sixteen differences of at most 255 total 4080, so the narrowing to int16_t loses nothing.
    sads[n] = static_cast<int16_t>(
        SadRect(source + static_cast<intptr_t>(y) * sourceRowBytes + x, sourceRowBytes, prediction + 16 * y + x, 16, 4, 4));
  }
}

void SadQuadrants16x16(const uint8_t *a, const uint8_t *b, uint16_t sads[4]) {
  for (int q = 0; q < 4; ++q) {
    // Eight rows of 16 bytes make 128, and the right half adds 8; quadrant 3 starts at 136.
    const int offset = 128 * (q >> 1) + 8 * (q & 1);
    // An 8x8 SAD is at most 64 * 255 = 16320 and fits 16 bits.
    sads[q] = static_cast<uint16_t>(SadRect(a + offset, 16, b + offset, 16, 8, 8));
  }
}

// The rows argument comes first and the width third. A zero count returns 0 without reading a
// sample.
uint32_t SumOfRectangle(uint32_t rows, const uint8_t *p, uint32_t width, int32_t rowBytes) {
  uint32_t sum = 0;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x) sum += p[static_cast<intptr_t>(y) * rowBytes + x];
  return sum;
}
