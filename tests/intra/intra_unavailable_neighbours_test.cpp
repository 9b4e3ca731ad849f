// Samples of unavailable neighbours, and every other sample outside the
// block and its available neighbours, never reach a 4x4 prediction: they may
// belong to another slice, which a slice thread may be writing at the same
// time, so whatever they hold must not change the block. Every availability,
// every mode, both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/intra/intra.h"
#include "tests/common/twin.h"

namespace {

using twin::Pattern;
using twin::Rng;

constexpr int kPitch = 64;

struct Block {
  std::vector<uint8_t> buf = std::vector<uint8_t>(kPitch * 24);
  uint8_t *At(int x, int y) { return buf.data() + (8 + y) * kPitch + 16 + x; }
};

// Sets every sample around the block that availability {left, top,
// top-right, top-left} does not make a neighbour to v: the unavailable
// neighbours and everything beyond them. The block's own samples stay.
void SetUnavailable(Block *b, const uint8_t av[4], uint8_t v) {
  for (int y = -8; y < 16; ++y)
    for (int x = -16; x < 48; ++x) {
      const bool inside = x >= 0 && x < 4 && y >= 0 && y < 4;
      const bool neighbour = (x == -1 && y >= 0 && y < 4 && av[0]) || (y == -1 && x >= 0 && x < 4 && av[1]) ||
                             (y == -1 && x >= 4 && x < 8 && av[2]) || (x == -1 && y == -1 && av[3]);
      if (!inside && !neighbour) *b->At(x, y) = v;
    }
}

TEST(IntraUnavailableNeighbours, Intra4x4NeverReadsThem) {
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    twin::ForEachCase(8, [&](Rng &rng, Pattern pattern, int) {
      for (int code = 0; code < 16; ++code)
        for (uint32_t mode = 0; mode < 9; ++mode) {
          const uint8_t av[4] = {uint8_t(code & 1), uint8_t((code >> 1) & 1), uint8_t((code >> 2) & 1),
                                 uint8_t((code >> 3) & 1)};
          Block a;
          twin::Fill(rng, pattern, a.buf.data(), a.buf.size());
          Block b = a;
          SetUnavailable(&a, av, 0);
          SetUnavailable(&b, av, 255);
          alignas(16) int16_t res[16];
          twin::Fill(rng, pattern, res, 16, -64, 64);
          IntraPred4x4ByMode(a.At(0, 0), kPitch, res, av, mode);
          IntraPred4x4ByMode(b.At(0, 0), kPitch, res, av, mode);
          for (int y = 0; y < 4; ++y)
            ASSERT_EQ(std::memcmp(a.At(0, y), b.At(0, y), 4), 0)
                << "simd " << simd << " mode " << mode << " left " << int(av[0]) << " top " << int(av[1])
                << " top-right " << int(av[2]) << " top-left " << int(av[3]) << " row " << y;
        }
    });
  }
}

}  // namespace
