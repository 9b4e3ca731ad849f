// Both forms of the window evaluation on the same random and extreme
// inputs: the partition SADs of eight blocks at once, and the choice of the
// cheapest window position with and without the length tie-break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/core/status.h"
#include "codec/motion/inter_search.h"
#include "tests/common/twin.h"

using twin::Pattern;
using twin::Rng;

namespace {

// The 41 partition arrays of `entries` positions in one buffer.
struct Arrays {
  std::vector<uint16_t> storage;
  uint16_t *at[kNumPartitionArrays];
  explicit Arrays(uint32_t entries, uint16_t fill) : storage(kNumPartitionArrays * entries, fill) {
    for (int a = 0; a < kNumPartitionArrays; ++a) at[a] = &storage[a * entries];
  }
};

// Per group of eight offsets, the smallest larger component magnitude (the
// entries past count taken as 0) of the group and, for a whole group, of the
// whole groups after it, as the window evaluation takes it.
std::vector<uint16_t> GroupReach(const int16_t *xs, const int16_t *ys, uint32_t count) {
  std::vector<uint16_t> reach((count + 7) / 8 + 1, 0);
  for (uint32_t g = 0; 8 * g < count; ++g) {
    int r = 0x7FFF;
    for (uint32_t j = 8 * g; j < 8 * g + 8; ++j) {
      const int x = j < count ? std::abs(int(xs[j])) : 0, y = j < count ? std::abs(int(ys[j])) : 0;
      r = std::min(r, std::min(std::max(x, y), 0x7FFF));
    }
    reach[g] = static_cast<uint16_t>(r);
  }
  // A whole group's entry also covers the whole groups after it.
  for (uint32_t g = count / 8; g-- > 1;) reach[g - 1] = std::min(reach[g - 1], reach[g]);
  return reach;
}

}  // namespace

TEST(PartitionSadsOf8Blocks, BothFormsGiveTheSameArrays) {
  twin::ForEachCase(30, [](Rng &rng, Pattern p, int iteration) {
    // A source macroblock and a reference area that blocks of either row
    // pitch point into at any column.
    const int sourceStride = 16 * rng.Range(1, 4);
    std::vector<uint8_t> source(16 * sourceStride), area(48 * 80);
    twin::Fill(rng, p, source.data(), source.size());
    twin::Fill(rng, p, area.data(), area.size());
    alignas(16) uint8_t own[8][256];
    const uint8_t *blocks[8];
    int32_t strides[8];
    for (int k = 0; k < 8; ++k) {
      if (rng.Bit()) {
        twin::Fill(rng, p, own[k], 256);
        blocks[k] = own[k];
        strides[k] = 16;
      } else {
        blocks[k] = area.data() + 80 * rng.Range(0, 32) + rng.Range(0, 64);
        strides[k] = 80;
      }
    }
    const uint32_t noSub8x8 = iteration % 3 == 2 ? kSearchFlagNoSub8x8 : 0;
    const uint32_t j = 8 * static_cast<uint32_t>(rng.Range(0, 2));
    Arrays a(24, 0x5A5A), b(24, 0x5A5A);
    PartitionSadsOf8Blocks(source.data(), sourceStride, blocks, strides, noSub8x8, a.at, j);
    PartitionSadsOf8Blocks_SSE2(source.data(), sourceStride, blocks, strides, noSub8x8, b.at, j);
    ASSERT_TRUE(twin::SameBytes(a.storage.data(), b.storage.data(), a.storage.size() * 2));
  });
}

TEST(PartitionSadsOf8Blocks, LargestSadsStayExact) {
  alignas(16) uint8_t white[256], black[256];
  std::memset(white, 255, sizeof(white));
  std::memset(black, 0, sizeof(black));
  const uint8_t *blocks[8] = {black, black, black, black, black, black, black, black};
  const int32_t strides[8] = {16, 16, 16, 16, 16, 16, 16, 16};
  Arrays a(8, 0), b(8, 0);
  PartitionSadsOf8Blocks(white, 16, blocks, strides, 0, a.at, 0);
  PartitionSadsOf8Blocks_SSE2(white, 16, blocks, strides, 0, b.at, 0);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(b.at[0][k], 65280);
    EXPECT_EQ(b.at[5][k], 16320);
    EXPECT_EQ(b.at[40][k], 4080);
  }
  EXPECT_EQ(a.storage, b.storage);
}

TEST(EvaluateOffsetCandidates, BothFormsTakeTheSamePosition) {
  twin::ForEachCase(60, [](Rng &rng, Pattern p, int iteration) {
    const uint32_t count = static_cast<uint32_t>(rng.Range(0, 70));
    std::vector<int16_t> sadValues(count + 1), xs(count + 1), ys(count + 1);
    twin::Fill(rng, p, sadValues.data(), sadValues.size(), 0, 32767);
    // Offsets near the centre (window-like) or anywhere in 16 bits, so that
    // positions wrap and differences pass the +-2047 clamp.
    const bool wide = iteration % 4 == 3;
    twin::Fill(rng, p, xs.data(), xs.size(), wide ? -32768 : -64, wide ? 32767 : 64);
    twin::Fill(rng, p, ys.data(), ys.size(), wide ? -32768 : -64, wide ? 32767 : 64);
    std::vector<uint16_t> sads(count + 1);
    for (uint32_t j = 0; j <= count; ++j) {
      // Few distinct values, so that equal costs and the tie-break occur;
      // now and then the 0xFFFF of a prediction that could not be formed.
      const uint16_t v = static_cast<uint16_t>(sadValues[j]);
      sads[j] = iteration % 5 == 1 ? static_cast<uint16_t>(v % 4) : (iteration % 7 == 6 ? 0xFFFF : v);
    }
    InterSearchParams params{};
    params.list = static_cast<uint32_t>(rng.Range(0, 1));
    params.mvp[params.list] = PackMv(static_cast<int16_t>(rng.Range(-3000, 3000)), static_cast<int16_t>(rng.Range(-3000, 3000)));
    params.numRefs[params.list] = static_cast<uint8_t>(rng.Range(0, 127));
    // Up to the whole 32-bit range, where (bits * lambda) wraps.
    const uint32_t lambdas[] = {0, 1, 65535, 65536, 40u << 16, 0xFFFFFFFFu, rng.Next(),
                                static_cast<uint32_t>(rng.Range(1, 200 << 16))};
    params.lambdaInt = lambdas[iteration % 8];
    const PackedMv centre = PackMv(static_cast<int16_t>(rng.Range(-32768, 32767)), static_cast<int16_t>(rng.Range(-32768, 32767)));
    const PackedMv centreNear = PackMv(static_cast<int16_t>(rng.Range(-200, 200)), static_cast<int16_t>(rng.Range(-200, 200)));
    const PackedMv c = wide ? centre : centreNear;
    // The SSE2 form with and without the reach of the groups.
    const std::vector<uint16_t> groupReach = GroupReach(xs.data(), ys.data(), count);
    const uint16_t *reach = iteration % 2 ? groupReach.data() : nullptr;
    for (int withLength = 0; withLength < 2; ++withLength) {
      // The caller's best: none yet, or a cost that some positions tie.
      const uint32_t startCost = rng.Bit() ? 0xFFFFFFFFu : static_cast<uint32_t>(rng.Range(0, 70000));
      const uint32_t startLength = static_cast<uint32_t>(rng.Range(0, 4094));
      PackedMv bestA = c, bestB = c;
      uint32_t costA = startCost, costB = startCost, lengthA = startLength, lengthB = startLength;
      EvaluateOffsetCandidates(&params, sads.data(), xs.data(), ys.data(), nullptr, c, count, &bestA, &costA,
                               withLength ? &lengthA : nullptr);
      EvaluateOffsetCandidates_SSE2(&params, sads.data(), xs.data(), ys.data(), reach, c, count, &bestB, &costB,
                                    withLength ? &lengthB : nullptr);
      ASSERT_EQ(bestA, bestB) << "count " << count << " length " << withLength;
      ASSERT_EQ(costA, costB) << "count " << count << " length " << withLength;
      ASSERT_EQ(lengthA, lengthB) << "count " << count;
    }
  });
}

// Equal costs: the position closer to the predictor wins, then the earlier
// one, also when the equal positions sit in different lanes and groups.
TEST(EvaluateOffsetCandidates, TiesGoToTheCloserThenTheEarlierPosition) {
  InterSearchParams params{};
  params.list = 0;
  params.mvp[0] = PackMv(0, 0);
  params.numRefs[0] = 1;
  params.lambdaInt = 0;
  const uint32_t count = 21;
  std::vector<uint16_t> sads(count, 100);
  std::vector<int16_t> xs(count, 40), ys(count, 0);
  sads[5] = sads[13] = sads[19] = 7;
  xs[13] = 8;
  xs[19] = 8;  // as close as 13, later
  const std::vector<uint16_t> reach = GroupReach(xs.data(), ys.data(), count);
  for (int simd = 0; simd < 2; ++simd)
    for (int withLength = 0; withLength < 2; ++withLength) {
      PackedMv best = 0;
      uint32_t cost = 0xFFFFFFFFu, length = 0xFFFFFFFFu;
      (simd ? EvaluateOffsetCandidates_SSE2 : EvaluateOffsetCandidates)(&params, sads.data(), xs.data(), ys.data(),
                                                                       reach.data(), 0, count, &best, &cost,
                                                                       withLength ? &length : nullptr);
      EXPECT_EQ(cost, 7u);
      EXPECT_EQ(PackedMvX(best), withLength ? 8 : 40) << simd;
    }
}

// A whole window (rings of growing offsets) with a smooth SAD surface and
// the predictor placed inside, at the edge of, beyond the window, or where
// centre and predictor approach the range in which positions can wrap: the
// SSE2 form passes over far groups, and must still find every position that
// the portable form takes.
TEST(EvaluateOffsetCandidates, FarGroupsOfAWindowAreTakenWhenTheyWin) {
  uint32_t radius = 0, count = 0, padded = 0;
  int16_t *xs = nullptr, *ys = nullptr;
  ASSERT_EQ(BuildFullSearchOffsets(kInterDecisionRdOpt, 16, 16, &radius, &count, &padded, &xs, &ys), kNoErr);
  // The reach of the groups as a slot keeps it.
  std::vector<SliceMeSlot> l0(kSliceMeSlotsPerList), l1(kSliceMeSlotsPerList);
  ASSERT_EQ(InitSliceMeBuffers(l0.data(), l1.data(), kInterDecisionRdOpt, count, padded, xs, ys), kNoErr);
  PrepareSliceMeSlots(l0.data(), l1.data(), 1, 1);
  const uint16_t *reach = l0[0].groupReach;
  struct Case {
    int16_t cx, cy, px, py;
    uint32_t lambda;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 4 << 16},          {0, 0, 40, -24, 4 << 16},        {0, 0, 64, 64, 9 << 16},
      {0, 0, 70, -90, 2 << 16},       {100, -60, 400, 300, 30 << 16},  {8192, -8192, 8128, -8192, 6 << 16},
      {8192, 8192, -8192, -8192, 1 << 16}, {8193, 0, 8193, 40, 6 << 16}, {-8192, 20, -8150, 20, 511 << 16},
      {0, 0, 30, 30, 512u << 16},
      // Heavy motion costs: the floor of the outer rings alone exceeds the
      // best cost found near the centre, and they are passed over at once.
      {0, 0, 0, 0, 64 << 16},         {0, 0, 16, -8, 40 << 16},
  };
  Rng rng(7);
  for (const Case &c : cases) {
    // SADs falling towards an offset (tx, ty), plus noise, so that the
    // winner sits wherever the surface and the motion cost put it.
    const int tx = rng.Range(-64, 64), ty = rng.Range(-64, 64);
    std::vector<uint16_t> sads(padded);
    for (uint32_t j = 0; j < padded; ++j)
      sads[j] = static_cast<uint16_t>(200 + 3 * (std::abs(xs[j] - tx) + std::abs(ys[j] - ty)) + rng.Range(0, 40));
    InterSearchParams params{};
    params.mvp[0] = PackMv(c.px, c.py);
    params.numRefs[0] = 3;
    params.lambdaInt = c.lambda;
    const PackedMv centre = PackMv(c.cx, c.cy);
    for (int withLength = 0; withLength < 2; ++withLength) {
      PackedMv bestA = centre, bestB = centre;
      uint32_t costA = 0xFFFFFFFFu, costB = 0xFFFFFFFFu, lengthA = 0xFFFFFFFFu, lengthB = 0xFFFFFFFFu;
      EvaluateOffsetCandidates(&params, sads.data(), xs, ys, nullptr, centre, count, &bestA, &costA,
                               withLength ? &lengthA : nullptr);
      EvaluateOffsetCandidates_SSE2(&params, sads.data(), xs, ys, reach, centre, count, &bestB, &costB,
                                    withLength ? &lengthB : nullptr);
      EXPECT_EQ(bestA, bestB) << c.cx << "," << c.cy << " predictor " << c.px << "," << c.py;
      EXPECT_EQ(costA, costB) << c.cx << "," << c.cy << " predictor " << c.px << "," << c.py;
      EXPECT_EQ(lengthA, lengthB);
    }
  }
  DisposeSliceMeBuffers(l0.data(), l1.data(), kInterDecisionRdOpt);
  FreeFullSearchOffsets(xs, ys);
}

// Several groups of window blocks at byte offsets from one base, in both
// forms and against the eight-block form of each group in turn.
TEST(PartitionSadsOfOffsets, GroupsMatchTheEightBlockForm) {
  twin::ForEachCase(20, [](Rng &rng, Pattern p, int iteration) {
    constexpr int kStride = 96;
    std::vector<uint8_t> source(16 * 32), area(kStride * 64);
    twin::Fill(rng, p, source.data(), source.size());
    twin::Fill(rng, p, area.data(), area.size());
    const uint8_t *base = area.data() + 24 * kStride + 40;
    const uint32_t groups = static_cast<uint32_t>(rng.Range(1, 3));
    std::vector<int32_t> offsets(8 * groups);
    for (int32_t &o : offsets) o = rng.Range(-24, 24) * kStride + rng.Range(-40, 40);
    const uint32_t noSub8x8 = iteration % 2 ? kSearchFlagNoSub8x8 : 0;
    const uint32_t entries = 8 * groups + 8;
    Arrays a(entries, 0x5A5A), b(entries, 0x5A5A), c(entries, 0x5A5A);
    PartitionSadsOfOffsets(source.data(), 32, base, kStride, offsets.data(), groups, noSub8x8, a.at, 8);
    PartitionSadsOfOffsets_SSE2(source.data(), 32, base, kStride, offsets.data(), groups, noSub8x8, b.at, 8);
    for (uint32_t g = 0; g < groups; ++g) {
      const uint8_t *blocks[8];
      int32_t strides[8];
      for (int k = 0; k < 8; ++k) {
        blocks[k] = base + offsets[8 * g + k];
        strides[k] = kStride;
      }
      PartitionSadsOf8Blocks_SSE2(source.data(), 32, blocks, strides, noSub8x8, c.at, 8 + 8 * g);
    }
    ASSERT_TRUE(twin::SameBytes(a.storage.data(), b.storage.data(), a.storage.size() * 2));
    ASSERT_TRUE(twin::SameBytes(c.storage.data(), b.storage.data(), c.storage.size() * 2));
  });
}
