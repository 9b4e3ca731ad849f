/*
 * Computes scalar reference results for one partition, against which a motion kernel's SAD or SATD
 * can be checked. Ready prepares the reference planes and Place picks the partition; predictions,
 * sums and addresses need both first, since they read position, shape and source from params.
 */
#include "tests/motion/support/kernel_model.h"

#include <cstring>

namespace motiontest {


KernelFixture::KernelFixture(uint64_t seed) {
  twin::Rng rng(seed);
  ref.pic->FillRandom(rng);
  for (uint8_t &s : source) s = static_cast<uint8_t>(rng.Next());
  view = intertest::FrameView(&ref.frame->pixels);
  Ready();
}

// Run again after changing reference samples: the half-sample planes are marked stale before setup
// uses them.
void KernelFixture::Ready() {
  HalfPelPlanes_MarkPending(ref.frame->pixels.halfPelPlanes);
  EXPECT_EQ(SetUpKernelPlanes(&params, ref.frame.get()), 0);
  view = intertest::FrameView(&ref.frame->pixels);
  SplitSourceMbInto8x8_SSE2(source, source8x8);
}

void KernelFixture::FillSource(twin::Rng &rng, twin::Pattern p) {
  twin::Fill(rng, p, source, sizeof(source));
  SplitSourceMbInto8x8_SSE2(source, source8x8);
}

void KernelFixture::Place(int mbx, int mby, int shape, int part) {
  const int k = 4 * shape + part;
  params.x = 16 * mbx + kPartitionOffsetX[k];
  params.y = 16 * mby + kPartitionOffsetY[k];
  params.source = source + 16 * kPartitionOffsetY[k] + kPartitionOffsetX[k];
  // The copy stores four 64-byte blocks in raster order, so partition offset (8, 8) selects block
  // 3, at byte 192.
  params.source8x8 = source8x8 + 64 * ((kPartitionOffsetY[k] >> 3) * 2 + (kPartitionOffsetX[k] >> 3));
  params.shape = shape;
}

int KernelFixture::Pred(uint32_t mv, int x, int y) const {
  // The casts restore each half's sign; shift and mask then agree for negatives: -3 is sample -1
  // plus one quarter.
  const int mvx = static_cast<int16_t>(mv & 0xFFFF), mvy = static_cast<int16_t>(mv >> 16);
  return intertest::ModelLumaSample(view, params.x + x + (mvx >> 2), params.y + y + (mvy >> 2), mvx & 3, mvy & 3);
}

uint32_t KernelFixture::ModelSad(uint32_t mv) const {
  uint32_t sum = 0;
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x) sum += static_cast<uint32_t>(std::abs(Pred(mv, x, y) - Src(x, y)));
  return sum;
}

uint32_t KernelFixture::ModelSatdAt(uint32_t mv) const {
  std::vector<int32_t> d(Width() * Height());
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x) d[y * Width() + x] = Pred(mv, x, y) - Src(x, y);
  return ModelSatd(d.data(), Width(), Height());
}

const uint8_t *KernelFixture::At(int dx, int dy) const {
  return params.fullPlane + static_cast<intptr_t>(params.y + dy) * params.rowBytes + params.x + dx;
}

uint32_t KernelFixture::ModelSadAt(int dx, int dy) const { return ModelSad(Mv(4 * dx, 4 * dy)); }

uint32_t KernelFixture::RandomMv(twin::Rng &rng, int phase, int reach) const {
  const int px = rng.Range(-reach, view.width - Width() + reach);
  const int py = rng.Range(-reach, view.height - Height() + reach);
  // Phase 0..15 holds the x quarter in its low two bits, y above: 6 gives x 2, y 1.
  return Mv(4 * (px - params.x) + (phase & 3), 4 * (py - params.y) + (phase >> 2));
}

}  // namespace motiontest
