// The encoder's luma residual drivers: transform, quantisation, elimination of
// blocks whose only levels are a few scattered +-1 values, and the residual a
// decoder will rebuild from the levels.
#include <emmintrin.h>

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

void TransformFwd4x4BlockPair(const int16_t residualA[16], const int16_t residualB[16], int16_t coef[32]) {
  alignas(16) int16_t strip[32];
  for (int y = 0; y < 4; ++y) {
    std::memcpy(strip + 8 * y, residualA + 4 * y, 4 * sizeof(int16_t));
    std::memcpy(strip + 8 * y + 4, residualB + 4 * y, 4 * sizeof(int16_t));
  }
  (SimdLevel == 1 ? TransformFwd4x4Pair_SSE2 : TransformFwd4x4Pair)(coef, strip, strip + 8, strip + 16, strip + 24);
}

void TransformFwd4x4PairFromMb(const int16_t *strip, int16_t coef[32]) {
  (SimdLevel == 1 ? TransformFwd4x4Pair_SSE2 : TransformFwd4x4Pair)(coef, strip, strip + 16, strip + 32, strip + 48);
}

namespace {

// Flat reconstruction of one or two 4x4 blocks from their levels; reconB
// null keeps only the first block.
void ReconPair(const int16_t *levelsA, const int16_t *levelsB, PackedQp qp, int32_t field, int16_t *reconA,
               int16_t *reconB) {
  if (SimdLevel == 0) {
    alignas(16) int16_t scratch[16];
    ReconLuma4x4PairToBlocks(levelsA, levelsB, qp, field ? 1 : 0, 0, reconA, reconB ? reconB : scratch, nullptr);
    return;
  }
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, 0, &rule);
  alignas(16) int16_t strip[64];
  DequantTransformInv4x4PairFlat_SSE2(strip, levelsA, levelsB, rule.scaleRow, nullptr, field ? 1 : 0);
  for (int y = 0; y < 4; ++y) {
    std::memcpy(reconA + 4 * y, strip + 16 * y, 4 * sizeof(int16_t));
    if (reconB) std::memcpy(reconB + 4 * y, strip + 16 * y + 4, 4 * sizeof(int16_t));
  }
}

}  // namespace

uint16_t TransformQuantReconIntraLuma4x4(const int16_t residual[16], PackedQp qp, uint8_t slice_type,
                                         int16_t recon[16], int16_t levels[16], int32_t field) {
  QuantParams params;
  SetQuantParams_Intra4x4(qp, slice_type, params);
  uint8_t nonZero[2];
  if (SimdLevel == 1) {
    nonZero[0] = TransformQuant4x4_SSE2(residual, params, levels, field);
  } else {
    alignas(16) int16_t coef[32];
    alignas(16) int16_t second[16];
    TransformFwd4x4BlockPair(residual, residual, coef);
    QuantPair4x4SelectSplit(coef, params, levels, second, nonZero, 0, nullptr, field);
  }
  if (!nonZero[0]) {
    std::memset(recon, 0, 16 * sizeof(int16_t));
    return 0;
  }
  ReconPair(levels, levels, qp, field, recon, nullptr);
  return 0x0101;
}

uint16_t TransformQuantReconIntraLuma4x4Pair(const int16_t residualA[16], const int16_t residualB[16], PackedQp qp,
                                             uint8_t slice_type, int16_t reconA[16], int16_t reconB[16],
                                             int16_t levelsA[16], int16_t levelsB[16], int32_t field) {
  alignas(16) int16_t coef[32];
  TransformFwd4x4BlockPair(residualA, residualB, coef);
  QuantParams params;
  SetQuantParams_Intra4x4(qp, slice_type, params);
  uint8_t nonZero[2];
  QuantPair4x4SelectSplit(coef, params, levelsA, levelsB, nonZero, 0, nullptr, field);
  if (!nonZero[0] && !nonZero[1]) {
    std::memset(reconA, 0, 16 * sizeof(int16_t));
    std::memset(reconB, 0, 16 * sizeof(int16_t));
    return 0;
  }
  ReconPair(levelsA, levelsB, qp, field, reconA, reconB);
  return static_cast<uint16_t>(nonZero[0] | (nonZero[1] << 8));
}

uint32_t EliminateLuma8x8(int16_t levels[64], uint8_t nonZero[4]) {
  const auto coefCost = SimdLevel == 1 ? CoefCost4x4_SSE2 : CoefCost4x4;
  uint32_t cost = 0;
  for (int k = 0; k < 4; ++k)
    if (nonZero[k]) cost += coefCost(levels + 16 * k, 0);
  if (cost > 4) return cost;
  std::memset(levels, 0, 64 * sizeof(int16_t));
  std::memset(nonZero, 0, 4);
  return 0;
}

namespace {

// The portable form of one strip of the inter drivers, out of line so that
// the SSE2 loop around it stays small.
__attribute__((noinline)) void QuantStripPortable(const int16_t *rows, const QuantParams &params, int16_t levels[32],
                                                  uint8_t nonZero[2], int32_t field) {
  alignas(16) int16_t coef[32];
  TransformFwd4x4PairFromMb(rows, coef);
  QuantPair4x4Select(coef, params, levels, nonZero, 0, nullptr, field);
}

}  // namespace

int32_t ZeroLevelSadLimit(const uint16_t *mf, int step, const QuantParams &params) {
  int64_t worst = 1, rounding = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t f = ((i >> 2) & 1 ? 2 : 1) * ((i & 1) ? 2 : 1);
    const int64_t m = mf[step * i];
    if (f * m > worst) worst = f * m;
  }
  for (int i = 0; i < 4; ++i)
    if (params.rounding[i] > rounding) rounding = params.rounding[i];
  const int32_t qbits = params.qbits[0] < 0 ? 0 : (params.qbits[0] > 30 ? 30 : params.qbits[0]);
  const int64_t room = (int64_t(1) << qbits) - rounding - 1;
  if (room < 0) return -1;
  const int64_t limit = room / worst;
  return int32_t(limit > 65534 ? 65534 : limit);
}

namespace {

// Whether both 4x4 blocks of a strip (rows of eight values, 16 apart) have an
// absolute sum of at most `limit`, so that TransformQuantPair4x4_SSE2 would
// give them no level. The magnitudes are summed with unsigned saturation, so
// any 16-bit value only makes the sum larger; within the limit no value is
// large enough for the transform to wrap.
bool StripLevelsAllZero_SSE2(const int16_t *rows, int32_t limit) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 16 * y));
    sum = _mm_adds_epu16(sum, _mm_max_epi16(x, _mm_sub_epi16(zero, x)));
  }
  // Lane 0: block A's sum, lane 4: block B's.
  sum = _mm_adds_epu16(sum, _mm_srli_epi64(sum, 16));
  sum = _mm_adds_epu16(sum, _mm_srli_epi64(sum, 32));
  const __m128i over = _mm_subs_epu16(sum, _mm_set1_epi16(static_cast<int16_t>(limit)));
  return (_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) & 0x0303) == 0x0303;
}

// One 8x8 quadrant (0..3, raster order) of the inter 4x4 drivers' levels:
// its four 4x4 blocks transformed and quantised with `params`
// (SetQuantParams_Inter), the 8x8 elimination applied; returns the
// quadrant's level cost after elimination. With SSE2, a strip whose blocks'
// absolute sums are within zeroLimit (ZeroLevelSadLimit) gets its zero levels
// without the transform.
uint32_t QuantInterLuma8x8(const int16_t residual[256], const QuantParams &params, int32_t zeroLimit, int quadrant,
                           int16_t levels[64], int32_t field, uint8_t flags[4]) {
  const int16_t *base = residual + 128 * (quadrant >> 1) + 8 * (quadrant & 1);
  const bool simd = SimdLevel == 1;
  for (int s = 0; s < 2; ++s) {
    const int16_t *rows = base + 64 * s;
    int16_t *l = levels + 32 * s;
    if (simd) {
      if (zeroLimit >= 0 && StripLevelsAllZero_SSE2(rows, zeroLimit)) {
        std::memset(l, 0, 32 * sizeof(int16_t));
        flags[2 * s] = flags[2 * s + 1] = 0;
        continue;
      }
      TransformQuantPair4x4_SSE2(rows, 16, params, l, l + 16, &flags[2 * s], field);
      continue;
    }
    QuantStripPortable(rows, params, l, &flags[2 * s], field);
  }
  return (flags[0] | flags[1] | flags[2] | flags[3]) ? EliminateLuma8x8(levels, flags) : 0;
}

// Steps 1 to 4 of the inter 4x4 drivers: levels of the 16 blocks and the four
// flag groups (one byte per 4x4 block), 8x8 elimination applied.
uint32_t QuantInterLuma(const int16_t residual[256], PackedQp qp, int16_t levels[256], int32_t field,
                        uint8_t flags[4][4]) {
  QuantParams params;
  SetQuantParams_Inter(qp, params);
  // Only the SSE2 strips take the zero-level shortcut.
  const int32_t zeroLimit = SimdLevel == 1 ? ZeroLevelSadLimit(params.mf, 1, params) : -1;
  uint32_t total = 0;
  for (int b = 0; b < 4; ++b)
    total += QuantInterLuma8x8(residual, params, zeroLimit, b, levels + 64 * b, field, flags[b]);
  return total;
}

}  // namespace

uint32_t TransformQuantReconInterLuma4x4(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                         int16_t levels[256], int32_t field, int32_t weighted,
                                         const uint8_t weight[16]) {
  uint8_t flags[4][4];
  const uint32_t total = QuantInterLuma(residual, qp, levels, field, flags);
  if (total >= 1 && total <= 5) std::memset(flags, 0, sizeof(flags));
  LumaCbpMasks masks;
  uint32_t cbp = 0;
  for (int b = 0; b < 4; ++b) {
    std::memcpy(&masks.mask[b], flags[b], 4);
    if (masks.mask[b]) cbp |= 1u << b;
  }
  masks.cbp = static_cast<int32_t>(cbp);
  // A weighted call reconstructs with the decoder's weighted rule, weight k
  // belonging to level k of every block.
  ReconLuma4x4Blocks(&masks, recon, levels, &qp, field ? 1 : 0, weighted && weight ? 1 : 0, 0,
                     weighted ? weight : nullptr);
  return cbp;
}

void TransformQuantInterLuma4x4(const int16_t residual[256], PackedQp qp, int16_t *unused, int16_t levels[256],
                                int32_t field, int32_t weighted, const uint8_t weight[16]) {
  (void)unused;
  (void)weighted;
  (void)weight;
  uint8_t flags[4][4];
  QuantInterLuma(residual, qp, levels, field, flags);
}

// Field macroblocks read 8x8 levels in the 8x8 field scan, so with the field
// flag the levels are stored in that order; frame macroblocks get the zigzag.
uint32_t TransformQuantReconLuma8x8(const int16_t residual[64], PackedQp qp, int16_t recon[64], int16_t levels[64],
                                    int32_t field, int32_t weighted, const uint8_t weight[64]) {
  alignas(16) int16_t coef[64];
  alignas(16) int16_t dequant[64];
  if (SimdLevel != 0)
    TransformFwd8x8_SSE2(residual, coef);
  else
    TransformFwd8x8(residual, coef);
  int32_t any = 0;
  (SimdLevel == 1 ? Quant8x8Scan_SSE2 : Quant8x8Scan)(coef, qp, weighted && weight ? 1 : 0, weight,
                                                      field ? FieldIndex8x8 : ZigZagIndex8x8, levels, dequant, &any);
  // No level: the dequantised block is zero, and so is its inverse.
  if (!any) {
    std::memset(recon, 0, 64 * sizeof(int16_t));
    return 0;
  }
  if (SimdLevel != 0)
    TransformInv8x8_SSE2(dequant, recon);
  else
    TransformInv8x8(dequant, recon);
  return any ? 1 : 0;
}

uint32_t TransformQuantReconLuma8x8Mb(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                      int16_t levels[256], int32_t field, int32_t weighted,
                                      const uint8_t weight[64]) {
  uint32_t bits = 0;
  for (uint8_t b = 0; b < 4; ++b) {
    alignas(16) int16_t block[64], blockLevels[64], blockRecon[64];
    CopyBlock8x8OutOf16x16(residual, block, b);
    if (TransformQuantReconLuma8x8(block, qp, blockRecon, blockLevels, field, weighted, weight)) bits |= 1u << b;
    std::memcpy(levels + 64 * b, blockLevels, sizeof(blockLevels));
    CopyBlock8x8Into16x16(blockRecon, recon, b);
  }
  return bits;
}
