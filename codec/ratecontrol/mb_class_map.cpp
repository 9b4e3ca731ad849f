/*
 * Gives every macroblock of a luma picture a class, stored as the first byte of its 17-byte map
 * entry. The map comes from MbClassMapNew and must exist before a classifier runs, since the
 * classifiers only write into its buffer. ComputeMbClasses picks one of two classifiers by qp,
 * both comparing 8x8 block activities with a threshold drawn from the picture's mean; two further
 * classifiers look at the samples alone. PaintMbClasses turns the entries back into a picture.
 */
#include "codec/ratecontrol/mb_class_map.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/memory.h"
#include "codec/motion/activity_kernels.h"

namespace {

constexpr int32_t kTextureThreshold = 5;
constexpr uint32_t kGradientThreshold = 1536;

// A zero or negative dimension counts as no macroblocks, so it can't wrap to a huge unsigned loop
// bound.
uint32_t MbCount(const MbClassMap *map) {
  if (map->widthMbs <= 0 || map->heightMbs <= 0) return 0;
  return uint32_t(map->widthMbs) * uint32_t(map->heightMbs);
}

// The mean of every 8x8 block activity of the map's macroblocks.
uint32_t MeanActivity(const MbClassMap *map, const TextureStats *stats) {
  const uint32_t mbs = MbCount(map);
  if (mbs == 0) return 0;
  // The sum is 64 bits wide because a large picture's activities can exceed 32 bits; the division
  // truncates.
  uint64_t sum = 0;
  for (uint32_t k = 0; k < 4 * mbs; ++k) sum += stats->blockActivity[k];
  return uint32_t(sum / (4ull * mbs));
}

// One block out of four is enough, and the test is strict: in a picture of uniform activity no
// block exceeds the mean, so nothing is active.
bool AnyActivityAbove(const TextureStats *stats, uint32_t mb, uint64_t threshold) {
  const uint32_t *a = stats->blockActivity + 4 * mb;
  return a[0] > threshold || a[1] > threshold || a[2] > threshold || a[3] > threshold;
}

const uint8_t *MbLuma(const uint8_t *luma, uint32_t rowBytes, int32_t row, int32_t column) {
  return luma + size_t(16) * size_t(row) * rowBytes + size_t(16) * size_t(column);
}

}  // namespace

MbClassMap *MbClassMapNew(int32_t widthMbs, int32_t heightMbs) {
  if (widthMbs < 0 || heightMbs < 0) return nullptr;
  MbClassMap *map = static_cast<MbClassMap *>(AlignedCalloc16(sizeof(MbClassMap)));
  if (!map) return nullptr;
  const size_t bytes = size_t(widthMbs) * size_t(heightMbs) * kMbClassEntryBytes;
  // An empty map still asks for one byte, so a null buffer can only mean a failed allocation.
  map->buffer = static_cast<uint8_t *>(AlignedCalloc16(bytes ? bytes : 1));
  if (!map->buffer) {
    // A map without its buffer would be classified into nothing.
    AlignedFree16(map);
    return nullptr;
  }
  map->widthMbs = widthMbs;
  map->heightMbs = heightMbs;
  return map;
}

void MbClassMapDispose(MbClassMap *map) {
  if (!map) return;
  // The buffer goes first because its pointer is stored in the record.
  AlignedFree16(map->buffer);
  AlignedFree16(map);
}

void ComputeMbClasses(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes, int8_t qp,
                      const TextureStats *textureStats) {
  if (qp <= kMbClassLowQpMax) ComputeMbClassesLowQp(map, luma, lumaRowBytes, textureStats);
  else ComputeMbClassesHighQp(map, qp, textureStats);
}

void ComputeMbClassesLowQp(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes,
                           const TextureStats *textureStats) {
  const uint32_t mean = MeanActivity(map, textureStats);
  uint32_t mb = 0;
  for (int32_t row = 0; row < map->heightMbs; ++row) {
    for (int32_t column = 0; column < map->widthMbs; ++column, ++mb) {
      uint8_t cls = kMbClassQuiet;
      if (AnyActivityAbove(textureStats, mb, mean)) {
        cls = kMbClassActiveLowQp;
      } else {
        const uint8_t t = TestMbTexture(MbLuma(luma, lumaRowBytes, row, column), lumaRowBytes, kTextureThreshold);
        // The texture result 50 equals kMbClassActiveHighQp, so it is remapped to 3 to keep a
        // quiet macroblock from reading as active. Other results are stored as they are.
        cls = t == 50 ? kMbClassQuietTextured : t;
      }
      map->buffer[kMbClassEntryBytes * mb] = cls;
    }
  }
}

void ComputeMbClassesHighQp(MbClassMap *map, int8_t qp, const TextureStats *textureStats) {
  const uint32_t mean = MeanActivity(map, textureStats);
  // The factor grows by 0.3125 per qp step above 34, so callers must pass a qp above that limit,
  // as ComputeMbClasses does. At qp 38 it is 2.25, and a mean of 100 gives a threshold of 225.
  const float f = float(double(qp - kMbClassLowQpMax) * 5.0 * 0.0625 + 1.0);
  const uint64_t threshold = uint64_t(double(mean) * double(f));
  const uint32_t mbs = MbCount(map);
  for (uint32_t mb = 0; mb < mbs; ++mb)
    map->buffer[kMbClassEntryBytes * mb] =
        AnyActivityAbove(textureStats, mb, threshold) ? kMbClassActiveHighQp : kMbClassQuiet;
}

// Unlike the low-qp classifier, this stores a texture result of 50 unchanged.
void ComputeMbClassesByTexture(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes) {
  uint32_t mb = 0;
  for (int32_t row = 0; row < map->heightMbs; ++row)
    for (int32_t column = 0; column < map->widthMbs; ++column, ++mb)
      map->buffer[kMbClassEntryBytes * mb] =
          TestMbTexture(MbLuma(luma, lumaRowBytes, row, column), lumaRowBytes, kTextureThreshold);
}

void ComputeMbClassesByGradient(MbClassMap *map, const uint8_t *luma, uint32_t lumaRowBytes) {
  uint32_t mb = 0;
  for (int32_t row = 0; row < map->heightMbs; ++row) {
    for (int32_t column = 0; column < map->widthMbs; ++column, ++mb) {
      const uint8_t *b = MbLuma(luma, lumaRowBytes, row, column);
      uint32_t vertical = 0, horizontal = 0;
      for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
          const int32_t s = b[y * lumaRowBytes + x];
          // Differences are taken against the block's top row and left column, not against
          // neighbouring samples.
          vertical += uint32_t(std::abs(s - int32_t(b[x])));
          horizontal += uint32_t(std::abs(s - int32_t(b[y * lumaRowBytes])));
        }
      }
      // The threshold 1536 is a mean difference of 6 over 256 samples. With the left eight columns
      // at 100 and the right eight at 112, horizontal is 128 * 12 = 1536 and vertical is 0, giving
      // class 2.
      const bool v = vertical >= kGradientThreshold, h = horizontal >= kGradientThreshold;
      map->buffer[kMbClassEntryBytes * mb] = v && h ? 50 : h ? 2 : v ? 1 : 0;
    }
  }
}

void FillRows(uint32_t rowCount, uint8_t *destination, uint8_t value, uint32_t length, uint32_t rowBytes) {
  for (uint32_t r = 0; r < rowCount; ++r) std::memset(destination + size_t(r) * rowBytes, value, length);
}

void PaintMbClasses(uint8_t *picture, const uint8_t *buffer, int32_t widthMbs, int32_t heightMbs) {
  // Column and row of each 4x4 block, in units of four samples, running through one 8x8 quadrant
  // after another. Block 6 sits at sample offset (8, 4) and takes its value from entry[7].
  static constexpr uint8_t kX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
  static constexpr uint8_t kY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  if (widthMbs <= 0 || heightMbs <= 0) return;
  const uint32_t rowBytes = uint32_t(widthMbs) * 16;
  for (int32_t row = 0; row < heightMbs; ++row) {
    for (int32_t column = 0; column < widthMbs; ++column) {
      const uint8_t *entry = buffer + kMbClassEntryBytes * (size_t(row) * size_t(widthMbs) + size_t(column));
      uint8_t *mb = picture + size_t(16) * row * rowBytes + size_t(16) * column;
      // Class 15 falls in the per-block range, while 50 is painted as one flat block.
      if (entry[0] < 10 || entry[0] > 15) {
        FillRows(16, mb, entry[0], 16, rowBytes);
        continue;
      }
      for (uint32_t k = 0; k < 16; ++k) FillRows(4, mb + size_t(4) * kY[k] * rowBytes + 4 * kX[k], entry[1 + k], 4, rowBytes);
    }
  }
}
