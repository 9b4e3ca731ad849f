/*
 * Sets up and frees the per-macroblock arrays of two statistics records. Each Init stores the
 * dimensions and clears the pointers before it checks sizes and allocates zeroed arrays, so a
 * failed call leaves null pointers. Init does not free earlier arrays, so Release must come before
 * a second Init of the same record.
 */
#include "codec/core/texture_stats.h"

#include "codec/core/memory.h"

// More macroblocks than any level allows; keeps the array sizes in range.
constexpr uint64_t kMaxStatsMbs = 1u << 22;

int TextureStats::Init(uint32_t heightMbs, uint32_t widthMbs, uint32_t noArrays) {
  // The product is formed in 64 bits so that the size check sees it whole; in 32 bits, 65536 x
  // 65536 would wrap to 0.
  uint64_t count = static_cast<uint64_t>(heightMbs) * widthMbs;
  heightInMbs = static_cast<uint16_t>(heightMbs);
  widthInMbs = static_cast<uint16_t>(widthMbs);
  numMbs = static_cast<uint32_t>(count);
  mbTexture = nullptr;
  mbLuma = nullptr;
  mbTextureRoot = nullptr;
  blockMean = nullptr;
  blockActivity = nullptr;
  avgTexture = 0;
  sumTexture = 0;
  avgLuma = 0;
  discontinuity = 0;
  reserved = 0;
  textureRoot = textureMeasure = motionMeasure = complexity = 0;
  scale = 1.0f;
  futureMotion = nextMotion = 0;
  frameByte = 0;
  // Without arrays the size check is skipped too, and the pointers stay null.
  if (noArrays) return 0;
  // Each dimension must fit its 16-bit field, and the product needs its own limit because two
  // valid dimensions can still multiply to over four billion.
  if (count > kMaxStatsMbs || heightMbs > 0xFFFF || widthMbs > 0xFFFF) return 1;
  mbTexture = static_cast<uint32_t *>(AlignedCalloc16(count * sizeof(uint32_t)));
  mbLuma = static_cast<uint8_t *>(AlignedCalloc16(count));
  mbTextureRoot = static_cast<uint16_t *>(AlignedCalloc16(count * sizeof(uint16_t)));
  blockMean = static_cast<uint8_t *>(AlignedCalloc16(count * 4));
  blockActivity = static_cast<uint32_t *>(AlignedCalloc16(count * 4 * sizeof(uint32_t)));
  if (!mbTexture || !mbLuma || !mbTextureRoot || !blockMean || !blockActivity) {
    Release();
    return 1;
  }
  return 0;
}

void TextureStats::Release() {
  AlignedFree16(mbTexture);
  AlignedFree16(mbLuma);
  AlignedFree16(mbTextureRoot);
  AlignedFree16(blockMean);
  AlignedFree16(blockActivity);
  mbTexture = nullptr;
  mbLuma = nullptr;
  mbTextureRoot = nullptr;
  blockMean = nullptr;
  blockActivity = nullptr;
}

int FlatnessInfo::Init(uint32_t heightMbs, uint32_t widthMbs) {
  uint64_t count = static_cast<uint64_t>(heightMbs) * widthMbs;
  widthInMbs = static_cast<uint16_t>(widthMbs);
  heightInMbs = static_cast<uint16_t>(heightMbs);
  numMbs = static_cast<uint32_t>(count);
  for (int d = -255; d <= 255; d++) {
    int a = d < 0 ? -d : d;
    // The weight rises in steps with the size of the difference, whatever its sign: 1 to 3 weigh
    // 1, 4 to 6 weigh 3, and 7 or more weigh 64. A difference of -5 is at index 250 and weighs 3.
    weights[d + 255] = a == 0 ? 0 : a <= 3 ? 1 : a <= 6 ? 3 : 64;
  }
  values = nullptr;
  flatDecision = nullptr;
  // An oversized picture reports 2, the same result as when both allocations fail.
  if (count > kMaxStatsMbs || heightMbs > 0xFFFF || widthMbs > 0xFFFF) return 2;
  values = static_cast<int32_t *>(AlignedCalloc16(count * 4 * sizeof(int32_t)));
  flatDecision = static_cast<uint8_t *>(AlignedCalloc16(count));
  int failed = (values ? 0 : 1) + (flatDecision ? 0 : 1);
  if (failed) Release();
  return failed;
}

void FlatnessInfo::Release() {
  AlignedFree16(values);
  AlignedFree16(flatDecision);
  values = nullptr;
  flatDecision = nullptr;
}
