// Test pictures for the motion searches: a reference and a current picture
// of the same size, the current one random, smooth or the reference moved by
// a known quarter-sample vector; and scalar models of the partition SAD and
// of the motion cost, written from their definitions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/core/frame.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_context.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_frame.h"

namespace searchtest {

inline int16_t X(PackedMv v) { return PackedMvX(v); }
inline int16_t Y(PackedMv v) { return PackedMvY(v); }

// Bits of the signed Exp-Golomb code of v.
inline uint32_t SeBits(int32_t v) {
  const uint32_t k = v > 0 ? 2u * static_cast<uint32_t>(v) - 1 : 2u * static_cast<uint32_t>(-v);
  uint32_t n = 0;
  while ((k + 1) >> (n + 1)) ++n;
  return 2 * n + 1;
}

inline int32_t ClampMvd(int32_t d) { return d < -2047 ? -2047 : (d > 2047 ? 2047 : d); }

// (bits of both differences and of the reference count) x lambda >> 16.
inline uint32_t ModelMvCost(uint32_t lambda, PackedMv v, PackedMv p, uint32_t numRefs) {
  const uint32_t bits = SeBits(ClampMvd(X(v) - X(p))) + SeBits(ClampMvd(Y(v) - Y(p))) + kRefIdxCodeBits[numRefs & 127];
  return (bits * lambda) >> 16;
}

// A picture of w x h samples whose luma the test writes.
struct Picture {
  intertest::TestFrame t;
  Picture(int w, int h) : t(w, h, 0, false) {}
  Frame *frame() { return t.frame.get(); }
  uint8_t &Luma(int x, int y) { return t.pic->Luma(x, y); }
  int Width() const { return static_cast<int>(t.frame->pixels.yWidthZ); }
  int Height() const { return static_cast<int>(t.frame->pixels.yHeightZ); }
  int RowBytes() const { return static_cast<int>(t.frame->pixels.yRowBytes); }
  // Luma changed: the derived planes are stale.
  void Touched() { HalfPelPlanes_MarkPending(t.frame->pixels.halfPelPlanes); }

  void FillRandom(twin::Rng &rng) {
    t.pic->FillRandom(rng);
    Touched();
  }
  // Smooth texture: a sum of slanted waves, so that the SAD falls steadily
  // toward the true motion; `stretch` lengthens the waves.
  void FillSmooth(twin::Rng &rng, double stretch = 1) {
    const double a = 0.15 + 0.1 * (rng.Next() % 100) / 100.0, b = 0.12 + 0.1 * (rng.Next() % 100) / 100.0;
    for (int y = 0; y < Height(); ++y)
      for (int x = 0; x < Width(); ++x) {
        const double u = x / stretch, v = y / stretch;
        Luma(x, y) = static_cast<uint8_t>(128 + 45 * std::sin(a * u + 0.07 * v) * std::cos(b * v - 0.05 * u) +
                                          30 * std::sin(0.4 * u - 0.3 * v) + 25 * std::cos(0.05 * u * u / 8 + 0.3 * v));
      }
    Touched();
  }
  // Random samples smoothed by a 5 x 5 box: sharp enough that every block
  // has one clear best match, smooth enough that the cost falls toward it.
  void FillTextured(twin::Rng &rng) {
    const int w = Width(), h = Height();
    std::vector<int> noise(static_cast<size_t>((w + 4) * (h + 4)));
    for (int &v : noise) v = static_cast<int>(rng.Next() & 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = 0; dy < 5; ++dy)
          for (int dx = 0; dx < 5; ++dx) sum += noise[static_cast<size_t>((y + dy) * (w + 4) + x + dx)];
        // Stretched back to about the full range of samples.
        const int v = 128 + 4 * ((sum + 12) / 25 - 128);
        Luma(x, y) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    Touched();
  }
  // This picture = `ref` predicted at mv (quarter samples) everywhere.
  void FillMoved(Picture &ref, PackedMv mv) {
    const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
    for (int y = 0; y < Height(); ++y)
      for (int x = 0; x < Width(); ++x)
        Luma(x, y) = static_cast<uint8_t>(
            intertest::ModelLumaSample(v, x + (X(mv) >> 2), y + (Y(mv) >> 2), X(mv) & 3, Y(mv) & 3));
    Touched();
  }
};

// SAD of the w x h block of `cur` at (px, py) against `ref` predicted at mv
// by the standard's interpolation.
inline uint32_t ModelBlockSad(Picture &ref, Picture &cur, int px, int py, int w, int h, PackedMv mv) {
  const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = intertest::ModelLumaSample(v, px + x + (X(mv) >> 2), py + y + (Y(mv) >> 2), X(mv) & 3, Y(mv) & 3);
      sum += static_cast<uint32_t>(std::abs(p - cur.Luma(px + x, py + y)));
    }
  return sum;
}

}  // namespace searchtest
