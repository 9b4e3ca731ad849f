// SSE2 form of the coded-coefficient mask.
#include <emmintrin.h>

#include <array>

#include "codec/mb/neighbours.h"
#include "codec/mb/neighbours_internal.h"

namespace {

// Every scan block sets its own two bits, so the mask of 16 blocks is the OR
// of the masks of its low eight (quarters 0, 1) and its high eight.
constexpr std::array<std::array<uint32_t, 256>, 2> MakeHalfMasks() {
  std::array<std::array<uint32_t, 256>, 2> t{};
  for (uint32_t v = 0; v < 256; ++v) {
    t[0][v] = MaskOfScanBits(v);
    t[1][v] = MaskOfScanBits(v << 8);
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 2> kHalfMasks = MakeHalfMasks();

}  // namespace

// Mirrors MbNonZeroCoefMask: the 16 luma counts (scan order) become one
// non-zero bit each with a byte compare and a move-mask; each byte of those
// bits is looked up in a table of masks. Reads exactly 16 bytes, no
// alignment assumed.
uint32_t MbNonZeroCoefMask_SSE2(const uint8_t *nonZeroCount) {
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(nonZeroCount));
  const __m128i isZero = _mm_cmpeq_epi8(counts, _mm_setzero_si128());
  const uint32_t scanBits = ~static_cast<uint32_t>(_mm_movemask_epi8(isZero)) & 0xFFFF;
  return kHalfMasks[0][scanBits & 0xFF] | kHalfMasks[1][scanBits >> 8];
}
