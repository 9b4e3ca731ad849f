/*
 * Measures how busy a 16x16 luma block is and classifies its structure. The activity entries share
 * one routine that copies the block into a compact buffer, takes mean and squared deviation per
 * 8x8 and 4x4 block, and adds to a histogram. The block activities are overwritten on each call,
 * while the mean sum and the histogram accumulate, so the caller must clear them. The texture test
 * is independent of this and compares the block with a flat, a vertical and a horizontal model in
 * turn.
 */
#include "codec/motion/activity_kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

// Mean (rounded half up) and sum of squared deviations of an n x n block of
// the 16-byte-row copy.
void BlockStats(const uint8_t *mb, int r0, int c0, int n, uint32_t *mean, uint32_t *sse) {
  uint32_t sum = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) sum += mb[16 * (r0 + r) + c0 + c];
  // Adding half the sample count rounds to nearest: for a 4x4 block with sum 24, (24 + 8) / 16
  // gives 2.
  const uint32_t m = (sum + static_cast<uint32_t>(n * n / 2)) / static_cast<uint32_t>(n * n);
  uint32_t s = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int32_t d = static_cast<int32_t>(mb[16 * (r0 + r) + c0 + c]) - static_cast<int32_t>(m);
      // The largest total, 64 * 255 * 255 = 4161600 for an 8x8 block, fits easily in 32 bits.
      s += static_cast<uint32_t>(d * d);
    }
  *mean = m;
  *sse = s;
}

void Compute(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, MbActivityStats *out, bool meanSum) {
  uint8_t mb[256];
  const uint8_t *src = plane + static_cast<uintptr_t>(y) * stride + x;
  for (int r = 0; r < 16; ++r) std::memcpy(mb + 16 * r, src + static_cast<uintptr_t>(r) * stride, 16);
  for (int k = 0; k < 4; ++k) {
    uint32_t mean, sse;
    BlockStats(mb, 8 * (k >> 1), 8 * (k & 1), 8, &mean, &sse);
    // The rounding is done in integers before the conversion, so the float holds a whole number:
    // sse 100 gives 132 >> 6 = 2.
    out->blockActivity8x8[k] = static_cast<float>((sse + 32) >> 6);
    if (meanSum) out->blockMeanSum += mean;
  }
  for (int k = 0; k < 16; ++k) {
    uint32_t mean, sse;
    const int r0 = 4 * (k >> 2), c0 = 4 * (k & 3);
    BlockStats(mb, r0, c0, 4, &mean, &sse);
    out->blockActivity4x4[k] = (sse + 8) >> 4;
    // Deviations lie in -255..255, and the offset of 255 maps them to indices 0..510.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out->deviationHistogram[mb[16 * (r0 + r) + c0 + c] - static_cast<int32_t>(mean) + 255]++;
  }
}

// Column and row in 4-sample units of 4x4 block n of the block scan order.
constexpr uint8_t kScanX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kScanY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// True when every 4x4 block's mean |sample - reference| stays at or below the
// threshold; ref(r, c) gives the reference sample of block-relative (r, c).
template <typename Ref>
bool AllBlocksWithin(const uint8_t *block, uint32_t stride, int32_t threshold, Ref ref) {
  for (int n = 0; n < 16; ++n) {
    const int r0 = 4 * kScanY[n], c0 = 4 * kScanX[n];
    int32_t sum = 0;
    for (int r = r0; r < r0 + 4; ++r)
      for (int c = c0; c < c0 + 4; ++c) sum += std::abs(block[r * stride + c] - ref(r, c));
    // The shift drops the fraction of the mean: with threshold 2, a sum of 47 passes and 48 fails.
    if ((sum >> 4) > threshold) return false;
  }
  return true;
}

}  // namespace

void ComputeMbActivity(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t, MbActivityStats *out,
                       uint32_t, const TextureStats *) {
  Compute(plane, stride, y, x, out, true);
}

void ComputeMbActivity2(const uint8_t *plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t,
                        MbActivityStats *out, uint32_t, const TextureStats *) {
  Compute(plane, stride, y, x, out, false);
}

uint8_t TestMbTexture(const uint8_t *block, uint32_t stride, int32_t threshold) {
  int32_t edge = 0;
  // The top row and left column give 32 samples, with the corner counted twice, hence the shift by
  // 5 below.
  for (int i = 0; i < 16; ++i) edge += block[i] + block[i * stride];
  const int32_t m = edge >> 5;
  // The flat test comes first because a flat block could also pass the directional ones. A
  // negative threshold fails all three tests and yields 50.
  if (AllBlocksWithin(block, stride, threshold, [&](int, int) { return m; })) return 0;
  if (AllBlocksWithin(block, stride, threshold, [&](int, int c) { return static_cast<int32_t>(block[c]); })) return 2;
  if (AllBlocksWithin(block, stride, threshold, [&](int r, int) { return static_cast<int32_t>(block[r * stride]); }))
    return 1;
  return 50;
}
