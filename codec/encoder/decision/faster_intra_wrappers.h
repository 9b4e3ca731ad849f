// Entry of the intra 4x4 searches: the list of the modes a block's
// neighbours allow. Inline: the searches call it for every block.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_search_sse2.h"
#include "codec/motion/intra_mode_availability.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"

// The list of the intra 4x4 modes that a block's neighbours {left, top,
// top-right, top-left} allow, in ascending order and followed by
// kIntraCandidateUnavailable; returns their number and sets bit m of *mask
// for each mode m listed. Unrolled, each mode's test reduces to the
// neighbour flag it reads, and the list is written without branches.
inline uint32_t FillIntra4x4ModeList(const uint8_t availability[4], uint8_t modes[10], uint32_t *mask) {
  // Local copies: the list written below may not alias them.
  const uint8_t av[4] = {availability[0], availability[1], availability[2], availability[3]};
  uint32_t count = 0, bits = 0;
#pragma GCC unroll 9
  for (uint8_t k = 0; k < 9; ++k) {
    const uint32_t allowed = IsIntra4x4ModeAvailable(k, av) != 0 ? 1u : 0u;
    modes[count] = k;
    count += allowed;
    bits |= allowed << k;
  }
  modes[count] = uint8_t(kIntraCandidateUnavailable);
  *mask = bits;
  return count;
}
