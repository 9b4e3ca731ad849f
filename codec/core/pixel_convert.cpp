/*
 * Converts 32-bit pixels to planar 4:2:0 through lookup tables. NewColorConversionTables allocates
 * and fills them with an identity gamma, SetUpGammaTables can refill the two gamma tables for
 * another level, and ReleaseGammaTables frees the whole set. The converter works in 2x2 blocks:
 * each pixel goes through the 8-bit gamma and the luma weights, while the block's sums of R, G and
 * B go through the sum gamma and the chroma weights. Both paths end in a nominal-range clip table.
 */
#include "codec/core/pixel_convert.h"

#include <array>
#include <cmath>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// Nominal-range clips of a weighted sum 0..255: luma floor(16 + i x 219 / 255
// + 0.5), chroma floor(16 + i x 224 / 255 + 0.5), in exact integer form.
constexpr std::array<uint8_t, 256> MakeClip(int span) {
  std::array<uint8_t, 256> t{};
  // Everything is scaled by 510 so that the added half becomes the integer 255. For span 219, i =
  // 255 gives 120105 / 510, cut to 235, and i = 0 gives 8415 / 510, cut to 16.
  for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>((16 * 510 + 2 * span * i + 255) / 510);
  return t;
}
constexpr std::array<uint8_t, 256> kLumaClip = MakeClip(219);
constexpr std::array<uint8_t, 256> kChromaClip = MakeClip(224);

constexpr float kLumaCoefficients[3] = {0.299f, 0.587f, 0.114f};
constexpr float kChromaCoefficients[5] = {0.1687f, 0.3313f, 0.5f, 0.4187f, 0.0813f};
enum { kW1687 = 0, kW3313 = 1, kW4187 = 3, kW0813 = 4 };

// The clamp is needed at the top end: a mapped sum of 1024 with the other two at 0 gives (512 +
// 513) >> 2 = 256, one past the table.
uint8_t ChromaClip(int index) { return kChromaClip[index < 0 ? 0 : index > 255 ? 255 : index]; }

}  // namespace

int NewColorConversionTables(ColorConversionTables **out) {
  if (!out) return kParamErr;
  *out = nullptr;
  ColorConversionTables *t = static_cast<ColorConversionTables *>(AlignedCalloc16(sizeof(ColorConversionTables)));
  if (!t) return kMemFullErr;
  t->lumaWeights = static_cast<uint8_t *>(AlignedAlloc16(3 * 256));
  t->chromaWeights = static_cast<uint16_t *>(AlignedAlloc16(5 * kChromaWeightEntries * sizeof(uint16_t)));
  t->gamma8 = static_cast<uint8_t *>(AlignedAlloc16(256));
  t->gammaSum = static_cast<uint16_t *>(AlignedAlloc16(1024 * sizeof(uint16_t)));
  if (!t->lumaWeights || !t->chromaWeights || !t->gamma8 || !t->gammaSum) {
    DebugFprintf(stderr, "{NewColorConversionTables} ERROR: out of memory, will bail ...\n");
    // Frees whichever tables were allocated and the structure itself; *out is still null at this
    // point.
    ReleaseGammaTables(t);
    return kMemFullErr;
  }
  // Single-precision products cut toward zero.
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < 256; i++)
      t->lumaWeights[256 * c + i] = static_cast<uint8_t>(static_cast<float>(i) * kLumaCoefficients[c]);
  for (int c = 0; c < 5; c++)
    for (int i = 0; i < kChromaWeightEntries; i++)
      t->chromaWeights[kChromaWeightEntries * c + i] =
          static_cast<uint16_t>(static_cast<float>(i) * kChromaCoefficients[c]);
  SetUpGammaTables(kIdentityGammaLevel, t->gamma8, t->gammaSum);
  *out = t;
  return kNoErr;
}

// value + 0.5 clamped to 0..limit and cut toward zero; NaN gives 0.
static int S_RoundClamp(double value, int limit) {
  double v = value + 0.5;
  // Written as a negation so that NaN, which fails every comparison, also returns here and never
  // reaches the integer cast.
  if (!(v > 0.0)) return 0;
  if (v >= limit) return limit;
  return static_cast<int>(v);
}

int SetUpGammaTables(int32_t gammaLevel, uint8_t *gamma8, uint16_t *gammaSum) {
  if (!gamma8 || !gammaSum) return kParamErr;
  const bool identity = gammaLevel == kIdentityGammaLevel;
  // 144179 is 2.2 in 16.16, so the exponent is the source gamma / 2.2.
  const double e = gammaLevel / 144179.0;
  for (int i = 0; i < 256; i++)
    gamma8[i] = static_cast<uint8_t>(identity ? i : S_RoundClamp(255.0 * std::pow(i / 255.0, e), 255));
  // The index is a sum of four samples. An exponent below 1 can round up to 1024: with level
  // 65536, index 1023 gives about 1023.55. This is why the chroma weight tables have 1025 entries.
  for (int i = 0; i < 1024; i++)
    gammaSum[i] = static_cast<uint16_t>(identity ? i : S_RoundClamp(1024.0 * std::pow(i * 0.0009765625, e), 1024));
  return kNoErr;
}

// Also frees the structure, so the caller's pointer is invalid afterwards.
void ReleaseGammaTables(ColorConversionTables *tables) {
  if (!tables) return;
  AlignedFree16(tables->lumaWeights);
  AlignedFree16(tables->chromaWeights);
  AlignedFree16(tables->gamma8);
  AlignedFree16(tables->gammaSum);
  AlignedFree16(tables);
}

void Convert32ARGBToPlanar420(const uint8_t *src, uint8_t *y, uint8_t *cb, uint8_t *cr, const int32_t *srcWidth,
                              const int32_t *srcHeight, int32_t width, int32_t height, int32_t srcRowBytes,
                              const ColorConversionTables *tables) {
  if (!src || !y || !cb || !cr || !srcWidth || !srcHeight || !tables) return;
  // Only the area common to source and destination is converted; plane samples beyond its last 2x2
  // block keep their old contents.
  const int32_t cols = width < *srcWidth ? width : *srcWidth;
  const int32_t rows = height < *srcHeight ? height : *srcHeight;
  if (cols <= 0 || rows <= 0) return;
  const uint8_t *rw = tables->lumaWeights, *gw = rw + 256, *bw = rw + 512;
  const uint16_t *cw = tables->chromaWeights;
  const uint8_t *t8 = tables->gamma8;
  const uint16_t *t16 = tables->gammaSum;
  const int32_t chromaRowBytes = width / 2;
  for (int32_t k = 0; 2 * k < rows; k++) {
    for (int32_t j = 0; 2 * j < cols; j++) {
      int sumR = 0, sumG = 0, sumB = 0;
      for (int dy = 0; dy < 2; dy++) {
        // An odd last row or column is repeated to fill its block: with 5 rows, block k = 2 reads
        // row 4 twice.
        const int32_t sr = 2 * k + dy < rows ? 2 * k + dy : rows - 1;
        const uint8_t *row = src + static_cast<int64_t>(sr) * srcRowBytes;
        for (int dx = 0; dx < 2; dx++) {
          const int32_t sc = 2 * j + dx < cols ? 2 * j + dx : cols - 1;
          const uint8_t *p = row + 4 * static_cast<int64_t>(sc);
          const uint8_t r = p[1], g = p[2], b = p[3];
          sumR += r;
          sumG += g;
          sumB += b;
          const int32_t dr = 2 * k + dy, dc = 2 * j + dx;
          // The test uses the unclamped position, so a repeated source row still fills a
          // destination row that exists. The truncated weights of 255 are 76, 149 and 29, so the
          // index is at most 254 and needs no clamp.
          if (dr < height && dc < width)
            y[static_cast<int64_t>(dr) * width + dc] = kLumaClip[rw[t8[r]] + gw[t8[g]] + bw[t8[b]]];
        }
      }
      // Chroma planes hold width / 2 by height / 2 samples, so an odd last column or row gets luma
      // only.
      if (k >= height / 2 || j >= chromaRowBytes) continue;
      const int sR = t16[sumR], sG = t16[sumG], sB = t16[sumB];
      // The sums carry four times the sample scale, so 513 is the centre 4 x 128 plus 1 for
      // rounding, and the final shift divides by 4. With identity gamma, grey sums of 400 give 200
      // - 132 - 67 + 513 = 514, and 514 >> 2 = 128.
      const int cbIndex = ((sB >> 1) - cw[kW3313 * kChromaWeightEntries + sG] - cw[kW1687 * kChromaWeightEntries + sR] + 513) >> 2;
      const int crIndex = ((sR >> 1) - cw[kW4187 * kChromaWeightEntries + sG] - cw[kW0813 * kChromaWeightEntries + sB] + 513) >> 2;
      cb[static_cast<int64_t>(k) * chromaRowBytes + j] = ChromaClip(cbIndex);
      cr[static_cast<int64_t>(k) * chromaRowBytes + j] = ChromaClip(crIndex);
    }
  }
}
