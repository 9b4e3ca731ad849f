// Constants and small computations of the faster mode decision: the integer
// lambda of its SATD- and search-based costs, the static-area weight and the
// skip-cost adjustment of still, flat areas.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <array>
#include <cstdint>

#include "codec/core/frame_motion_info.h"
#include "codec/core/texture_stats.h"

// Integer lambda by QP 0..51.
extern const uint32_t kIntegerLambdaByQp[52];

namespace faster_detail {
constexpr std::array<int8_t, 512> BuildStaticAreaWeight() {
  std::array<int8_t, 512> t{};
  for (int i = 0; i < 512; ++i) {
    int v = i < 128 ? 64 - (i + 2) / 4 : (i < 256 ? 32 - (i - 124) / 8 : 16 - (i - 248) / 16);
    t[i] = static_cast<int8_t>(v < 0 ? 0 : v);
  }
  return t;
}
}  // namespace faster_detail

// Weight of a macroblock's stillness (its zero-motion SAD, 0..511): 64 for a
// still area, falling to 0 at 504.
inline constexpr std::array<int8_t, 512> kStaticAreaWeight = faster_detail::BuildStaticAreaWeight();

// The skip-cost adjustment of macroblock n (W per row) from the average of
// its own and five neighbours' flatness averages (null, or a record not
// covering the macroblocks: 0) and zero-motion SADs: the
// static-area weight of the average stillness (0 from 512 up) plus the average
// flatness when it is 1..35. Neighbours n-2 and n-1 must lie in n's row and
// n-W-1, n-W, n-W+1 in the row above; one that does not, or whose address is
// not positive, counts as n itself.
uint32_t StaticAreaSkipAdjust(uint32_t n, uint32_t W, const FlatnessInfo *flatness, const MbDecisionInfo *decisions);
// (qp x adjust + 128) >> 8, the amount taken off the skip cost.
inline uint32_t SkipCostAdjustForQp(uint32_t qp, uint32_t adjust) { return (qp * adjust + 128) >> 8; }
