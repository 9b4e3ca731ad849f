// The encoder's Intra16x16 luma and chroma residual drivers, with the chroma
// coefficient-cost elimination.
#include <emmintrin.h>

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// simd: 0 portable kernels throughout, 1 the SSE2 kernels.
uint32_t Intra16x16With(const int16_t residual[256], PackedQp qp, int16_t recon[256], int16_t dcLevels[16],
                        int16_t acLevels[256], int32_t field, bool simd) {
  QuantParams ac, dcRec;
  SetQuantParams_Intra16x16Dc(qp, ac, dcRec);
  int16_t dcBlock[16];
  alignas(16) LumaCbpMasks masks;
  uint8_t flags[16];
  for (int j = 0; j < 8; ++j) {
    const int b = j >> 1, s = j & 1;
    const int16_t *rows = residual + 128 * (b >> 1) + 8 * (b & 1) + 64 * s;
    alignas(16) int16_t coef[32];
    // Two 4x4 blocks side by side: the DC of each comes out at 0 and 16.
    (SimdLevel == 1 ? TransformFwd4x4Pair_SSE2 : TransformFwd4x4Pair)(coef, rows, rows + 16, rows + 32, rows + 48);
    dcBlock[2 * j] = coef[0];
    dcBlock[2 * j + 1] = coef[16];
    coef[0] = 0;
    coef[16] = 0;
    int16_t *l = acLevels + 32 * j;
    if (simd)
      QuantPair4x4_SSE2(coef, ac, l, l + 16, &flags[2 * j], field);
    else
      QuantPair4x4(coef, ac, l, l + 16, &flags[2 * j], 0, nullptr, field);
  }
  int any = 0;
  for (int i = 0; i < 16; ++i) any |= flags[i];
  std::memcpy(masks.mask, flags, 16);
  masks.cbp = any ? 15 : 0;
  // Block order to the raster order of the 4x4 grid of blocks.
  int16_t raster[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) raster[4 * y + x] = dcBlock[BlkIdxOfGrid(x, y)];
  alignas(16) int16_t hadamard[16];
  if (simd) {
    HadamardFwdLumaDc_SSE2(raster, hadamard);
    QuantLumaDc16x16_SSE2(hadamard, dcRec, dcLevels, field);
    ReconLumaIntra16x16Residual_SSE2(recon, dcLevels, acLevels, &masks, qp, 0, field ? 1 : 0, nullptr);
  } else {
    HadamardFwdLumaDc(raster, hadamard);
    QuantLumaDc16x16(hadamard, dcRec, dcLevels, field);
    ReconLumaIntra16x16Residual(recon, dcLevels, acLevels, &masks, qp, 0, field ? 1 : 0, nullptr);
  }
  return static_cast<uint32_t>(masks.cbp);
}

}  // namespace

uint32_t TransformQuantReconLumaIntra16x16(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                           int16_t dcLevels[16], int16_t acLevels[256], int32_t weighted,
                                           const uint8_t weight[16], int32_t field) {
  (void)weighted;
  (void)weight;
  return Intra16x16With(residual, qp, recon, dcLevels, acLevels, field, SimdLevel == 1);
}

uint32_t TransformQuantReconLumaIntra16x16_SSE2(const int16_t residual[256], PackedQp qp, int16_t recon[256],
                                                int16_t dcLevels[16], int16_t acLevels[256], int32_t weighted,
                                                const uint8_t weight[16], int32_t field) {
  (void)weighted;
  (void)weight;
  return Intra16x16With(residual, qp, recon, dcLevels, acLevels, field, true);
}

uint32_t EliminateChromaAc(int16_t cbAcLevels[64], int16_t crAcLevels[64], uint32_t cbNonZero, uint32_t crNonZero,
                           uint32_t dcNonZero) {
  if (!cbNonZero && !crNonZero) return dcNonZero ? 1 : 0;
  int16_t *levels[2] = {cbAcLevels, crAcLevels};
  uint32_t flag[2] = {cbNonZero, crNonZero};
  for (int c = 0; c < 2; ++c) {
    if (!flag[c]) continue;
    const auto coefCost = SimdLevel == 1 ? CoefCost4x4_SSE2 : CoefCost4x4;
    uint32_t cost = 0;
    for (int k = 0; k < 4; ++k) cost += coefCost(levels[c] + 16 * k, 1);
    if (cost < 4) {
      std::memset(levels[c], 0, 64 * sizeof(int16_t));
      flag[c] = 0;
    }
  }
  if (flag[0] || flag[1]) return 2;
  return dcNonZero ? 1 : 0;
}

namespace {

// Whether the Cb and the Cr block of a strip (rows of eight interleaved
// values, 16 apart) both have an absolute sum of at most `limit`
// (ZeroLevelSadLimit), so that TransformQuantChromaAc_SSE2 would give them no
// AC level; if so, their DC coefficients, the sums of their values, go to
// dc. The magnitudes are summed with unsigned saturation, so any 16-bit
// value only makes a sum larger; the DC sums wrap as the transform's do.
bool ChromaStripAcAllZero_SSE2(const int16_t *strip, int32_t limit, int16_t dc[2]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i magnitude = zero, sum = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(strip + 16 * y));
    magnitude = _mm_adds_epu16(magnitude, _mm_max_epi16(x, _mm_sub_epi16(zero, x)));
    sum = _mm_add_epi16(sum, x);
  }
  // Lane 0: the Cb block's total, lane 1: the Cr block's.
  magnitude = _mm_adds_epu16(magnitude, _mm_srli_si128(magnitude, 8));
  magnitude = _mm_adds_epu16(magnitude, _mm_srli_si128(magnitude, 4));
  const __m128i over = _mm_subs_epu16(magnitude, _mm_set1_epi16(static_cast<int16_t>(limit)));
  if ((_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) & 0x0F) != 0x0F) return false;
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
  const uint32_t pair = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  dc[0] = static_cast<int16_t>(pair & 0xFFFF);
  dc[1] = static_cast<int16_t>(pair >> 16);
  return true;
}

// With SSE2, a strip whose two blocks are within ZeroLevelSadLimit gets its
// zero AC levels and its DC coefficients without the transform.
void QuantChromaAll(int16_t dcLevels[8], int16_t cbAcLevels[64], const int16_t residual[128], uint8_t slice_type,
                    PackedQp qp, int16_t crAcLevels[64], int32_t field, uint32_t *cbNonZero, uint32_t *crNonZero) {
  QuantParams ac, dcRec;
  SetQuantParams_Chroma(qp, slice_type, ac, dcRec);
  const bool simd = SimdLevel == 1;
  const int32_t zeroLimit = simd ? ZeroLevelSadLimit(ac.mfCbCr, 2, ac) : -1;
  int16_t dc[8];
  *cbNonZero = 0;
  *crNonZero = 0;
  for (int k = 0; k < 4; ++k) {
    const int16_t *strip = residual + 64 * (k >> 1) + 8 * (k & 1);
    if (zeroLimit >= 0 && ChromaStripAcAllZero_SSE2(strip, zeroLimit, dc + 2 * k)) {
      std::memset(cbAcLevels + 16 * k, 0, 16 * sizeof(int16_t));
      std::memset(crAcLevels + 16 * k, 0, 16 * sizeof(int16_t));
      continue;
    }
    uint8_t nz[2];
    (simd ? TransformQuantChromaAc_SSE2 : TransformQuantChromaAc)(strip, ac, cbAcLevels + 16 * k,
                                                                 crAcLevels + 16 * k, nz, dc + 2 * k, field);
    *cbNonZero |= nz[0];
    *crNonZero |= nz[1];
  }
  int16_t hadamard[8];
  (simd ? HadamardFwdChromaDc_SSE2 : HadamardFwdChromaDc)(dc, hadamard);
  (simd ? QuantChromaDc_SSE2 : QuantChromaDc)(dcRec, hadamard, dcLevels);
}

}  // namespace

uint32_t TransformQuantReconChroma(int16_t recon[128], int16_t cbAcLevels[64], const int16_t residual[128],
                                   uint8_t slice_type, const PackedQp *qp, int16_t dcLevels[8],
                                   int16_t crAcLevels[64], int32_t field, int32_t weighted,
                                   const uint8_t weight[16]) {
  uint32_t cbNonZero, crNonZero;
  QuantChromaAll(dcLevels, cbAcLevels, residual, slice_type, *qp, crAcLevels, field, &cbNonZero, &crNonZero);
  uint32_t dcNonZero = 0;
  for (int i = 0; i < 8; ++i) dcNonZero |= dcLevels[i] != 0;
  const uint32_t cbp = EliminateChromaAc(cbAcLevels, crAcLevels, cbNonZero, crNonZero, dcNonZero);
  if (!weighted || !weight) {
    if (SimdLevel != 0)
      ReconChromaResidual_SSE2(cbAcLevels, crAcLevels, dcLevels, cbp, *qp, field ? 1 : 0, recon);
    else
      ReconChromaResidual(cbAcLevels, crAcLevels, dcLevels, cbp, *qp, field ? 1 : 0, recon);
    return cbp;
  }
  // One list for Cb and Cr, weight k belonging to level k of every block.
  if (field)
    ReconChromaResidual_Field(cbAcLevels, crAcLevels, dcLevels, cbp, *qp, *qp, 1, recon, weight, weight);
  else
    ReconChromaResidual_Frame(cbAcLevels, crAcLevels, dcLevels, cbp, *qp, *qp, 1, recon, weight, weight);
  return cbp;
}

void TransformQuantReconChromaMb(ChromaWorkRecord &rec, int32_t field, int32_t weighted, const uint8_t weight[16]) {
  rec.codedBlockPatternChroma =
      TransformQuantReconChroma(&rec.recon[0][0], rec.cbAcLevels, &rec.residual[0][0], rec.sliceType, &rec.chromaQp,
                                rec.dcLevels, rec.crAcLevels, field, weighted, weight);
}

void TransformQuantChroma(int16_t dcLevels[8], int16_t cbAcLevels[64], const int16_t residual[128],
                          uint8_t slice_type, const PackedQp *qp, int16_t crAcLevels[64], int32_t field) {
  uint32_t cbNonZero, crNonZero;
  QuantChromaAll(dcLevels, cbAcLevels, residual, slice_type, *qp, crAcLevels, field, &cbNonZero, &crNonZero);
}

void TransformQuantChromaMb(ChromaWorkRecord &rec, int32_t field) {
  TransformQuantChroma(rec.dcLevels, rec.cbAcLevels, &rec.residual[0][0], rec.sliceType, &rec.chromaQp,
                       rec.crAcLevels, field);
}
