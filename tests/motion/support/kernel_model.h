// Scalar models of the motion kernels, written from the definitions: SAD,
// the 4x4 Hadamard SATD, and a reference picture whose predictions come from
// the standard's interpolation of the integer samples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/motion/search_kernels.h"
#include "tests/common/hadamard_model.h"
#include "tests/inter/support/test_frame.h"

namespace motiontest {

// The 4x4 Hadamard SATD of a w x h difference, by its definition.
inline uint32_t ModelSatd(const int32_t *d, int w, int h) { return twin::ModelSatd4x4Blocks(d, w, h); }

// A 64x48 encoder reference picture with random samples (borders scrambled
// until the planes are built), and the kernel parameters of one partition.
struct KernelFixture {
  // The kernels run only at SIMD level 1.
  twin::SimdLevelScope simd{1};
  intertest::TestFrame ref{64, 48, 0, false};
  intertest::RefView view{};
  alignas(16) uint8_t source[256];
  alignas(16) uint8_t source8x8[256];
  SearchKernelParams params{};

  explicit KernelFixture(uint64_t seed);
  // Builds the planes and fills the parameters' plane fields.
  void Ready();
  // New source samples after the pattern, with their 8x8-block copy.
  void FillSource(twin::Rng &rng, twin::Pattern p);
  // Partition `part` of `shape` (0..3) at macroblock (mbx, mby).
  void Place(int mbx, int mby, int shape, int part);
  int Width() const { return kShapeWidthHeight[params.shape][0]; }
  int Height() const { return kShapeWidthHeight[params.shape][1]; }
  // Prediction sample (x, y) of the partition at mv, by the standard.
  int Pred(uint32_t mv, int x, int y) const;
  // Source sample (x, y) of the partition.
  int Src(int x, int y) const { return params.source[16 * y + x]; }
  uint32_t ModelSad(uint32_t mv) const;
  uint32_t ModelSatdAt(uint32_t mv) const;
  // Address in the full-sample plane of the partition displaced by (dx, dy).
  const uint8_t *At(int dx, int dy) const;
  // SAD of the partition against the full samples at (dx, dy).
  uint32_t ModelSadAt(int dx, int dy) const;
  // A vector whose block starts at most `reach` samples beyond the picture.
  uint32_t RandomMv(twin::Rng &rng, int phase, int reach) const;
};

inline uint32_t Mv(int x, int y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace motiontest
