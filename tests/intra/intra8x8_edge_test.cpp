// The nine intra 8x8 predictions from one gathered edge, portable and SSE2,
// against those of the library's per-mode prediction, for every neighbour
// availability.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/intra/intra.h"
#include "tests/common/twin.h"

TEST(Intra8x8Edge, EveryModeMatchesThePerModePrediction) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern pattern, int) {
    // A block at (8, 8) of a 32x24 area, its neighbours all around.
    constexpr int kStride = 32;
    std::vector<uint8_t> area(kStride * 24);
    twin::Fill(rng, pattern, area.data(), area.size());
    const uint8_t *block = area.data() + 8 * kStride + 8;
    for (int code = 0; code < 16; ++code) {
      const uint8_t av[4] = {uint8_t(code & 1), uint8_t(code >> 1 & 1), uint8_t(code >> 2 & 1), uint8_t(code >> 3 & 1)};
      const uint8_t have[6] = {av[0], av[1], av[2], av[3], 1, uint8_t(av[0] & av[1] & av[3])};
      Edge8x8 edge;
      GatherEdge8x8(block, kStride, av, &edge);
      for (uint32_t mode = 0; mode < 9; ++mode) {
        if (!have[IntraNxNModeRequirement[mode]]) continue;
        alignas(16) uint8_t expected[64], got[64], gotSse2[64];
        IntraPred8x8AllModes(block, kStride, av, uint8_t(mode), expected);
        Predict8x8(edge, av, uint8_t(mode), got);
        Predict8x8_SSE2(edge, av, uint8_t(mode), gotSse2);
        ASSERT_TRUE(twin::SameBytes(expected, got, 64)) << "mode " << mode << " availability " << code;
        ASSERT_TRUE(twin::SameBytes(expected, gotSse2, 64)) << "SSE2 mode " << mode << " availability " << code;
      }
    }
  });
}

// Missing neighbours are never read: the block sits in the top-left corner
// of a buffer that has nothing before it.
TEST(Intra8x8Edge, ReadsNoUnavailableNeighbour) {
  std::vector<uint8_t> area(8 * 8, 77);
  const uint8_t none[4] = {0, 0, 0, 0};
  Edge8x8 edge;
  GatherEdge8x8(area.data(), 8, none, &edge);
  for (auto predict : {Predict8x8, Predict8x8_SSE2}) {
    alignas(16) uint8_t got[64];
    predict(edge, none, 2, got);
    for (uint8_t v : got) EXPECT_EQ(v, 128);
  }
}

// A mode outside 0..8 predicts 128 in both forms, whatever the edge.
TEST(Intra8x8Edge, ModeOutsideTheRangePredicts128) {
  std::vector<uint8_t> area(32 * 24, 200);
  const uint8_t all[4] = {1, 1, 1, 1};
  Edge8x8 edge;
  GatherEdge8x8(area.data() + 8 * 32 + 8, 32, all, &edge);
  for (auto predict : {Predict8x8, Predict8x8_SSE2}) {
    alignas(16) uint8_t got[64];
    predict(edge, all, 9, got);
    for (uint8_t v : got) EXPECT_EQ(v, 128);
  }
}
