// Bit cost of a motion-vector difference and a reference index.
#include <cstring>

#include "codec/core/frame_motion_info.h"
#include "codec/inter/inter.h"

namespace {

// Prices motion vectors and reference indices in bits for the encoder's choices, and holds small
// helpers that compare, scale or pick motion data. The cost comes from table lookups, and this
// limit keeps vector differences within -2047 .. 2047 before they index the signed table.
constexpr int kSeRange = 2047;

inline int32_t ClampMvd(int32_t v) { return v > kSeRange ? kSeRange : (v < -kSeRange ? -kSeRange : v); }

}  // namespace

// From entry 2 on, entry i is 2 * floor(log2(i)) + 1, so 4 .. 7 cost 5 bits. Entries 0 and 1 are
// free.
const uint8_t kRefIdxCodeBits[128] = {
#define R2(v) v, v
#define R4(v) R2(v), R2(v)
#define R8(v) R4(v), R4(v)
#define R16(v) R8(v), R8(v)
#define R32(v) R16(v), R16(v)
#define R64(v) R32(v), R32(v)
    0, 0, R2(3), R4(5), R8(7), R16(9), R32(11), R64(13)
#undef R2
#undef R4
#undef R8
#undef R16
#undef R32
#undef R64
};
static_assert(sizeof(kRefIdxCodeBits) == 128, "one entry per reference-index code");

uint32_t MvCostBits(uint32_t lambda, int32_t mvdX, int32_t mvdY, int32_t refCode) {
  const uint32_t bits = kSignedExpGolombBits[ClampMvd(mvdX)] + kSignedExpGolombBits[ClampMvd(mvdY)] +
                        kRefIdxCodeBits[refCode & 127];
  // Lambda is 16.16 fixed point: 12 bits at lambda 32768 (one half) cost 6.
  return (bits * lambda) >> 16;
}

uint32_t AllPartitionsHaveSameMotion(const MbMotionCandidates *cands) {
  const uint32_t n = cands->numPartitions < 16 ? cands->numPartitions : 16;
  // Comparing neighbours is enough because equality carries along the chain. Writing j + 1 < n
  // also makes zero or one partition count as the same.
  for (uint32_t j = 0; j + 1 < n; j++) {
    const PartitionCandidate &a = cands->partitions[j], &b = cands->partitions[j + 1];
    if (a.refIdxL0 != b.refIdxL0 || a.refIdxL1 != b.refIdxL1 || a.mvL0 != b.mvL0 || a.mvL1 != b.mvL1) return 0;
  }
  return 1;
}

uint32_t FirstWordsDiffer(const void *a, const void *b) {
  uint32_t x, y;
  // Copying allows unaligned input; exactly four bytes of each are compared.
  std::memcpy(&x, a, sizeof(x));
  std::memcpy(&y, b, sizeof(y));
  return x != y ? 1 : 0;
}

int32_t SetRangeAndQuarterRange(int32_t range[2], int32_t fullSamples) {
  range[0] = fullSamples;
  // Multiplying as unsigned avoids signed overflow.
  range[1] = int32_t(uint32_t(fullSamples) * 4u);
  return range[1];
}

void GetMbMotionOfList(const MbMotionInfo *info, uint32_t list, uint32_t *refIdx, uint32_t *mv, MbMotionCost *entry,
                       uint32_t *predMode) {
  const bool l1 = list != 0;
  *refIdx = l1 ? info->refIdxL1 : info->refIdxL0;
  *mv = l1 ? info->mvL1 : info->mvL0;
  *entry = info->cost[l1 ? 1 : 0];
  *predMode = info->predMode;
}

uint8_t GetByteForPredMode(const uint8_t record[3], uint32_t predMode) {
  // Modes 4, 5 and 6 select bytes 0, 1 and 2; any other mode falls back to byte 0.
  const uint32_t i = predMode >= 4 && predMode <= 6 ? predMode - 4 : 0;
  return record[i];
}
