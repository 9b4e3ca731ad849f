/*
 * Measures the texture and smoothness of a source picture and condenses them into the figures kept
 * in TextureStats and FlatnessInfo. TextureStats_Compute has to run before
 * TextureStats_EstimateFrameComplexity, which reads the textureMeasure it leaves and blends in the
 * motion costs of nearby frames. Flatness is a separate path: FlatnessInfo_Compute stores four
 * walk sums per macroblock and resets the decisions, and the query functions then work from those
 * sums. The dump functions write such planes out as raw bytes and change no record.
 */
#include "codec/ratecontrol/texture_analysis.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "jvtlib/system.h"

namespace {

// 512 x (sqrt(1 + i / 256) - 1), rounded, with the entries that the square
// root's rounding wants one lower.
std::array<uint8_t, 256> MakeSqrtTable() {
  std::array<uint8_t, 256> t{};
  // Each entry holds the part of the root above 1 in steps of 1/512. The largest, at i = 255, is
  // 212, so a byte is enough.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(std::lround(512.0 * (std::sqrt(1.0 + i / 256.0) - 1.0)));
  for (int i : {23, 53, 88, 95, 108, 120, 131, 156, 187, 211, 237}) t[i]--;
  return t;
}

const std::array<uint8_t, 256> kSqrtTable = MakeSqrtTable();

using MeasureRoutine = void (*)(const uint8_t *, uint32_t, MbTextureSums *);

uint32_t Absolute(int32_t v) { return uint32_t(v < 0 ? -v : v); }

// Both public forms share this loop and differ only in the routine that measures one macroblock.
// The raster order matters: the neighbour means read below must already be stored for this
// picture. An empty picture or a record without mbTexture is left unchanged.
void ComputeWith(TextureStats *s, const uint8_t *luma, uint32_t rowBytes, MeasureRoutine measure) {
  const uint32_t w = s->widthInMbs, h = s->heightInMbs, n = w * h;
  if (n == 0 || !s->mbTexture) return;
  uint64_t textureSum = 0, lumaSum = 0, discontinuitySum = 0, weightSum = 0, weightedTexture = 0;
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      const uint32_t mb = row * w + col;
      MbTextureSums sums;
      measure(luma + size_t(16) * row * rowBytes + size_t(16) * col, rowBytes, &sums);
      s->mbTexture[mb] = sums.texture;
      const uint8_t cur = uint8_t((sums.meanSum + 8) >> 4);
      s->mbLuma[mb] = cur;
      const float r = float(RoundTo1024ths(std::sqrt(double(sums.texture))));
      s->mbTextureRoot[mb] = uint16_t(r);
      for (int k = 0; k < 4; ++k) {
        s->blockMean[4 * mb + k] = sums.blockMean[k];
        s->blockActivity[4 * mb + k] = sums.blockActivity[k];
      }
      // Smooth macroblocks weigh more in the frame's texture: the weight is about 51 at texture 0
      // and falls toward 1 as the texture grows. The added 1 keeps weightSum above zero for the
      // division after the loops.
      const uint32_t weight = uint32_t(RoundTo1024ths(50.0 / (double(r) + 1.0))) + 1;
      weightSum += weight;
      weightedTexture += uint64_t(weight) * sums.texture;
      // Neighbour means, 128 outside the picture.
      const int32_t left = col > 0 ? s->mbLuma[mb - 1] : 128;
      const int32_t top = row > 0 ? s->mbLuma[mb - w] : 128;
      const int32_t topLeft = row > 0 && col > 0 ? s->mbLuma[mb - w - 1] : 128;
      const int32_t topRight = row > 0 && col + 1 < w ? s->mbLuma[mb - w + 1] : 128;
      const int32_t average = (left + top + topLeft + topRight + 2) >> 2;
      // Keeps the smallest of five differences, so a macroblock that continues any neighbour, or
      // their average, adds little. With left and topLeft 100, top and topRight 140 and cur 120,
      // the average is 120 and the step 0.
      uint32_t step = Absolute(top - cur);
      for (int32_t v : {left, topRight, topLeft, average}) {
        const uint32_t d = Absolute(v - cur);
        if (d < step) step = d;
      }
      discontinuitySum += step;
      textureSum += sums.texture;
      lumaSum += cur;
    }
  }
  s->sumTexture = uint32_t(textureSum);
  s->avgTexture = int32_t((textureSum + n / 2) / n);
  s->avgLuma = uint32_t((lumaSum + n / 2) / n);
  // The factor 256 under the root scales the result by 16: a mean step of 4 gives 32.
  s->discontinuity =
      uint32_t(RoundTo1024ths(std::sqrt(double((256 * discontinuitySum + n / 2) / n))));
  const uint64_t t = (weightedTexture + weightSum / 2) / weightSum;
  // The product fits 16 bits: the texture root is at most about 181 and the discontinuity stays
  // below 256.
  s->textureMeasure = uint16_t(RoundTo1024ths(std::sqrt(double(t)) * double(s->discontinuity)));
  s->textureRoot = uint16_t(RoundTo1024ths(std::sqrt(double(s->avgTexture))));
}

// The weighted walk over 32 samples of an 8-row region: bytes `first`,
// first + 2 of two rows, then first + 4, first + 6, row pair by row pair.
uint32_t Walk(const FlatnessInfo *info, const uint8_t *p, uint32_t rowBytes, uint32_t first, bool halve) {
  static constexpr uint8_t kRow[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  static constexpr uint8_t kCol[8] = {0, 2, 0, 2, 4, 6, 4, 6};
  uint32_t sum = 0;
  // No difference exists before the first sample, so 32 samples give 31 weights. The previous
  // sample carries over from one row pair to the next.
  int32_t previous = -1;
  for (uint32_t k = 0; k < 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      const int32_t s = p[size_t(2 * k + kRow[j]) * rowBytes + first + kCol[j]];
      if (previous >= 0) {
        int32_t d = previous - s;
        if (halve) d >>= 1;  // toward minus infinity
        // Differences run from -255 to 255, so the offset maps them to indices 0 to 510 of the
        // weights.
        sum += info->weights[d + 255];
      }
      previous = s;
    }
  }
  return sum;
}

}  // namespace

uint32_t IntSqrt(uint32_t x) {
  if (x == 0) return 0;
  // The leading zeros split x into a power of two and a mantissa from 1 up to 2. The eight bits
  // after the leading one pick the table entry. For x = 100, z is 25 and i is 144.
  const uint32_t z = uint32_t(__builtin_clz(x));
  // 64 bits: x = 1 shifts by 32.
  const uint32_t i = uint32_t(((uint64_t(x) << (z + 1)) & 0xFFFFFFFFull) >> 24);
  // The result carries 5 fraction bits. For x = 100 the entry is 128, so 640 << 12 >> 13 gives
  // 320, and (320 + 16) >> 5 gives 10.
  uint64_t v = (uint64_t(kSqrtTable[i]) + 512) << 12 >> ((z + 1) >> 1);
  // An even z means an odd power of two, whose root needs a further division by the square root of
  // 2; 11585 / 16384 is that factor.
  if ((z & 1) == 0) v = (v * 11585) >> 14;
  return uint32_t((v + 16) >> 5);
}

void MeasureMbTexture(const uint8_t *mb, uint32_t rowBytes, MbTextureSums *out) {
  out->texture = 0;
  out->meanSum = 0;
  for (int by = 0; by < 4; ++by) {
    for (int bx = 0; bx < 4; ++bx) {
      const uint8_t *b = mb + size_t(4 * by) * rowBytes + 4 * bx;
      uint32_t sum = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += b[y * rowBytes + x];
      // Deviations are taken from the rounded mean of each 4x4 block, so a brightness change
      // between blocks adds no texture.
      const int32_t m = int32_t((sum + 8) >> 4);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) out->texture += Absolute(b[y * rowBytes + x] - m);
      out->meanSum += uint32_t(m);
    }
  }
  for (int k = 0; k < 4; ++k) {
    // Bit 1 of k selects the lower half and bit 0 the right half; the flatness values use the same
    // block order.
    const uint8_t *b = mb + size_t(8 * (k >> 1)) * rowBytes + 8 * (k & 1);
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) sum += b[y * rowBytes + x];
    const int32_t mean = int32_t((sum + 32) >> 6);
    uint32_t squares = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int32_t d = b[y * rowBytes + x] - mean;
        squares += uint32_t(d * d);
      }
    out->blockMean[k] = uint8_t(mean);
    out->blockActivity[k] = (squares + 32) >> 6;
  }
}

void TextureStats_Compute(TextureStats *stats, const uint8_t *luma, uint32_t lumaRowBytes) {
  ComputeWith(stats, luma, lumaRowBytes, MeasureMbTexture);
}

void TextureStats_Compute_SSE2(TextureStats *stats, const uint8_t *luma, uint32_t lumaRowBytes) {
  ComputeWith(stats, luma, lumaRowBytes, MeasureMbTexture_SSE2);
}

void TextureStats_EstimateFrameComplexity(TextureStats *s, const uint16_t *motion, const uint8_t *sceneFlags,
                                          uint32_t futureCount, uint32_t pastCount, uint8_t lowComplexityDecode) {
  // At most seven frames count, starting with the current one. The walk back stops before the
  // first flagged frame, so a flag on the current frame leaves past at 0.
  int64_t past = pastCount < 7 ? pastCount : 7;
  for (int64_t k = 0; sceneFlags && k < past; ++k) {
    if (sceneFlags[-k]) {
      past = k;
      break;
    }
  }
  const int64_t future = futureCount < 6 ? futureCount : 6;
  int64_t futureLimited = future;
  for (int64_t k = 1; sceneFlags && k <= future; ++k) {
    if (sceneFlags[k]) {
      // Unlike the past side, the flagged frame itself still counts here, with the lowest weight,
      // 1.
      futureLimited = k;
      break;
    }
  }
  const uint32_t tex = IntSqrt(uint32_t(s->textureMeasure) * 256);
  // Without motion the complexity rests on texture alone, and motionMeasure is not written.
  if (!motion) {
    s->complexity = uint16_t(tex + 1);
    s->futureMotion = s->nextMotion = 0;
    return;
  }
  uint64_t sum = 0, weights = 0;
  for (int64_t k = 0; k < past; ++k) {
    // Weights fall linearly with distance: for past = 3 they are 3, 2 and 1, the current frame
    // having the most.
    sum += uint64_t(past - k) * motion[-k];
    weights += uint64_t(past - k);
  }
  const uint64_t motionPast = weights ? (sum + weights / 2) / weights : 0;
  uint64_t motionFuture = motionPast;
  if (futureCount > 0) {
    uint64_t fs = 0, fw = 0, as = 0, aw = 0;
    // Two averages are built together: fs stops at the scene cut or after six frames and drives
    // the complexity, while as spans all futureCount frames, cuts included, and becomes
    // futureMotion.
    for (int64_t k = 1; k <= int64_t(futureCount); ++k) {
      const int64_t w = futureLimited - k + 1;
      if (w > 0) {
        fs += uint64_t(w) * motion[k];
        fw += uint64_t(w);
      }
      as += uint64_t(int64_t(futureCount) - k + 1) * motion[k];
      aw += uint64_t(int64_t(futureCount) - k + 1);
    }
    motionFuture = fw ? (fs + fw / 2) / fw : 0;
    s->futureMotion = uint32_t((as + aw / 2) / aw);
    s->nextMotion = motion[1];
  } else {
    s->futureMotion = uint32_t(motionPast);
    s->nextMotion = 0;
  }
  // Caps the motion at 9/8 of the past average: past 80 and future 100 give min(720, 800) >> 3 =
  // 90. With no past frames motionPast is 0, and the cap would wipe out the motion, so it is
  // skipped.
  if (past > 0) {
    const uint64_t a = 9 * motionPast, b = 8 * motionFuture;
    motionFuture = (a < b ? a : b) >> 3;
  }
  const uint64_t scaled = motionFuture * 256;
  uint32_t m = IntSqrt(scaled > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(scaled));
  // Holds the motion between a sixteenth of the texture and twice the texture, so neither term can
  // swamp the product below.
  if (m > 2 * tex) m = 2 * tex;
  if (16 * m < tex) m = tex >> 4;
  s->motionMeasure = uint16_t(m);
  uint32_t c = IntSqrt(m * tex);
  // The base value is the geometric mean of m and tex. Low-complexity decoding limits it to tex
  // when motion dominates; otherwise a dominant texture is pulled further toward the motion. For
  // tex = 400 and m = 100 the mean is 200, and the second branch lowers it to 141.
  if (lowComplexityDecode && m >= tex) c = tex;
  else if (!lowComplexityDecode && tex > m) c = IntSqrt(m * IntSqrt(m * tex));
  // The added 1 keeps the complexity from being zero.
  s->complexity = uint16_t(c + 1);
}

void FlatnessInfo_Compute(FlatnessInfo *info, const uint8_t *luma, uint32_t lumaRowBytes, const uint8_t *chroma,
                          uint32_t chromaRowBytes, uint32_t /*frameNumber*/) {
  if (!info->values || !info->flatDecision) return;
  std::memset(info->flatDecision, 0, info->numMbs);
  const uint32_t w = info->widthInMbs, h = info->heightInMbs;
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      int32_t *v = info->values + 4 * (size_t(row) * w + col);
      const uint8_t *c = chroma + size_t(8) * row * chromaRowBytes + size_t(16) * col;
      // Stepping two bytes at a time stays within one chroma component: start 0 walks Cb and start
      // 1 walks Cr. Two walks cover the 16 interleaved bytes of the macroblock.
      const uint32_t cb = Walk(info, c, chromaRowBytes, 0, true) + Walk(info, c + 8, chromaRowBytes, 0, true);
      const uint32_t cr = Walk(info, c, chromaRowBytes, 1, true) + Walk(info, c + 8, chromaRowBytes, 1, true);
      if (cb >= 128 || cr >= 128) {
        // 210 lies above the 1 to 35 range that IsFlatMb accepts and above the limit of 36 in
        // FlatMbValue, so such a macroblock is never taken as flat.
        v[0] = v[1] = v[2] = v[3] = 210;
        continue;
      }
      const uint8_t *y = luma + size_t(16) * row * lumaRowBytes + size_t(16) * col;
      for (int k = 0; k < 4; ++k)
        v[k] = int32_t(Walk(info, y + size_t(8 * (k >> 1)) * lumaRowBytes + 8 * (k & 1), lumaRowBytes, 0, false));
    }
  }
}

int32_t FlatnessInfo_GetMbAverage(const FlatnessInfo *info, uint32_t mb) {
  const int32_t *v = info->values + 4 * size_t(mb);
  return (v[0] + v[1] + v[2] + v[3]) / 4;
}

int FlatnessInfo_IsFlatMb(FlatnessInfo *info, uint32_t mb, int flagA, int flagB, int32_t qp) {
  uint8_t &decision = info->flatDecision[mb];
  // 0 means undecided, 1 not flat and 2 flat. The first call settles the answer, so later calls
  // with other flags or another qp get the same one until FlatnessInfo_Compute clears it.
  if (decision == 0) {
    const int32_t *v = info->values + 4 * size_t(mb);
    int small = 0;
    // A value of 0, a block without any weighted difference, does not count as small. Values 0,
    // 12, 20 and 35 still give three and pass; 0, 0, 20 and 35 do not.
    for (int k = 0; k < 4; ++k) small += (v[k] >= 1 && v[k] <= 35) ? 1 : 0;
    decision = ((flagA || flagB) && qp >= 16 && qp <= 29 && small >= 3) ? 2 : 1;
  }
  return decision == 2 ? 1 : 0;
}

int32_t FlatnessInfo_FlatMbValue(const FlatnessInfo *info, uint32_t mb, int32_t q) {
  const int32_t *v = info->values + 4 * size_t(mb);
  const int32_t a = (v[0] + v[1] + v[2] + v[3]) >> 2;
  // Below 36 the result is about 3/8 of q plus 0 to 2 for the average: q = 24 and a = 20 give 9 +
  // 1 = 10. The floor of 8 applies to both cases.
  const int32_t value = a >= 36 ? q : ((6 * q + 4) >> 4) + (a >> 4);
  return value > 8 ? value : 8;
}

namespace {

template <int N, int Log2Count>
uint32_t BlockVariance(const uint8_t *p, uint32_t rowBytes) {
  uint32_t sum = 0, squares = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const uint32_t v = p[size_t(y) * rowBytes + x];
      sum += v;
      squares += v * v;
    }
  constexpr uint32_t half = 1u << (Log2Count - 1);
  // The sum squared is at most 16320 squared for 8x8, which fits 32 bits, and the subtraction
  // cannot go below zero. Eight samples of 0 and eight of 10 give (800 - 400 + 8) >> 4 = 25.
  return (squares - ((sum * sum + half) >> Log2Count) + half) >> Log2Count;
}

// Writes rows x width bytes (rows pitch apart) to a new file folder/name;
// what already stands there (a file, a link) is left alone and the dump
// skipped.
int WriteRawPlane(const char *folder, const char *name, const uint8_t *plane, size_t pitch, size_t width,
                  size_t rows) {
  char path[4096];
  if (std::snprintf(path, sizeof(path), "%s/%s", folder, name) >= int(sizeof(path))) return kParamErr;
  FILE *f = CreateNewFileForWriting(path);
  if (!f) return -1;
  bool ok = true;
  for (size_t r = 0; r < rows && ok; ++r) ok = std::fwrite(plane + r * pitch, 1, width, f) == width;
  // fclose comes first in the test so that the file is closed even after a short write, and a
  // failed final flush also counts as an error.
  return std::fclose(f) == 0 && ok ? kNoErr : -1;
}

}  // namespace

uint32_t BlockVariance4x4(const uint8_t *p, uint32_t rowBytes) { return BlockVariance<4, 4>(p, rowBytes); }
uint32_t BlockVariance8x8(const uint8_t *p, uint32_t rowBytes) { return BlockVariance<8, 6>(p, rowBytes); }

int DumpSourcePlane(const char *folder, uint32_t frameNumber, const uint8_t *luma, uint32_t rowBytes,
                    uint32_t heightInMbs) {
  if (!folder || !folder[0] || !luma) return kParamErr;
  char name[96];
  std::snprintf(name, sizeof(name), "source-%05u_%ux%u_25Hz_8b_P400.raw", frameNumber, rowBytes, 16 * heightInMbs);
  // Rows are written at their full stride, so any padding is part of the dump; the width in the
  // name is rowBytes to match.
  return WriteRawPlane(folder, name, luma, rowBytes, rowBytes, 16 * size_t(heightInMbs));
}

int DumpFlatness(const char *folder, uint32_t frameNumber, const FlatnessInfo *info) {
  if (!folder || !folder[0] || !info || !info->values) return kParamErr;
  const size_t w = 2 * size_t(info->widthInMbs), h = 2 * size_t(info->heightInMbs);
  // The extra byte keeps the request above zero for a record without macroblocks.
  uint8_t *plane = static_cast<uint8_t *>(AlignedAlloc16(w * h + 1));
  if (!plane) return kMemFullErr;
  for (size_t mb = 0; mb < size_t(info->widthInMbs) * info->heightInMbs; ++mb) {
    // Each macroblock becomes a 2x2 square of samples: with three macroblocks per row, number 5
    // starts at x = 4, y = 2.
    const size_t x = 2 * (mb % info->widthInMbs), y = 2 * (mb / info->widthInMbs);
    for (int k = 0; k < 4; ++k) {
      const int32_t v = info->values[4 * mb + k];
      plane[(y + (k >> 1)) * w + x + (k & 1)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  char name[96];
  std::snprintf(name, sizeof(name), "flatness-%05u_%zux%zu_25Hz_8b_P400.raw", frameNumber, w, h);
  const int status = WriteRawPlane(folder, name, plane, w, w, h);
  AlignedFree16(plane);
  return status;
}
