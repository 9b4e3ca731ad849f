// Chroma residual of a 4:2:0 macroblock: dequantisation and inverse 2x2
// transform of the DC levels, dequantisation of the AC levels and the inverse
// 4x4 transform of the four Cb/Cr block pairs, written interleaved (Cb at even,
// Cr at odd values; 8 rows of 16).
#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// Scale row of one component: normAdjust4x4 << QP div 6 (fits 16 bits).
void ChromaScaleRow(PackedQp qp, uint16_t row[8]) {
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  for (int i = 0; i < 8; ++i) row[i] = static_cast<uint16_t>(DequantScale4x4[m][i] << e);
}

}  // namespace

// scales[0..3] the Cb DC scale, [4..7] the Cr one; dc[0..3] Cb, [4..7] Cr
// levels; out[k], out[4 + k] the dcC of block k.
void DequantTransformInvChromaDc(const int16_t scales[8], const int16_t dc[8], int16_t out[8], uint32_t weighted) {
  for (int c = 0; c < 2; ++c) {
    int32_t p[4];
    for (int k = 0; k < 4; ++k) {
      const int32_t prod = dc[4 * c + k] * scales[4 * c];
      p[k] = weighted ? prod : static_cast<int16_t>(prod);
    }
    const int32_t f[4] = {p[0] + p[1] + p[2] + p[3], p[0] - p[1] + p[2] - p[3], p[0] + p[1] - p[2] - p[3],
                          p[0] - p[1] - p[2] + p[3]};
    for (int k = 0; k < 4; ++k) out[4 * c + k] = static_cast<int16_t>(f[k] >> (weighted ? 5 : 1));
  }
}

// One driver for every form; pairKernel is the portable or the SSE2 kernel.
int32_t ReconChromaWith(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                        PackedQp qpCb, PackedQp qpCr, uint32_t weighted, const uint8_t *scan, ChromaPairKernel kernel,
                        int16_t *out) {
  if (cbpChroma == 0) {
    std::memset(out, 0, 128 * sizeof(int16_t));
    return 0;
  }
  alignas(16) uint16_t scale[2][8];
  ChromaScaleRow(qpCb, scale[0]);
  ChromaScaleRow(qpCr, scale[1]);
  const int16_t dcScales[8] = {static_cast<int16_t>(scale[0][0]), 0, 0, 0, static_cast<int16_t>(scale[1][0]), 0, 0, 0};
  int16_t dcC[8];
  DequantTransformInvChromaDc(dcScales, dc, dcC, weighted);
  int16_t dcR[8];
  for (int i = 0; i < 8; ++i) dcR[i] = static_cast<int16_t>(dcC[i] + 32);
  for (int k = 0; k < 4; ++k) {
    int16_t *dst = out + 64 * (k >> 1) + 8 * (k & 1);
    if (cbpChroma == 1) {
      const int16_t cb = static_cast<int16_t>(dcR[k] >> 6), cr = static_cast<int16_t>(dcR[4 + k] >> 6);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          dst[16 * y + 2 * x] = cb;
          dst[16 * y + 2 * x + 1] = cr;
        }
      continue;
    }
    alignas(16) int16_t strip[64];
    const int16_t given[2] = {dcR[k], dcR[4 + k]};
    // Chroma AC weighted rule: (level x S + 8) >> 4 with S already shifted.
    kernel(strip, cbAc + 16 * k, crAc + 16 * k, scan, scale[0], scale[1], given, weighted, 0, 0, 4, 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        dst[16 * y + 2 * x] = strip[16 * y + x];
        dst[16 * y + 2 * x + 1] = strip[16 * y + 4 + x];
      }
  }
  return 0;
}

int32_t ReconChromaResidual_Frame(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, kZigZagScan4x4, DequantTransformPairScales,
                         out);
}

int32_t ReconChromaResidual_Field(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, kFieldScan4x4, DequantTransformPairScales,
                         out);
}

int32_t ReconChromaResidual(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                            PackedQp qp, uint32_t scanFlag, int16_t *out) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qp, qp, 0, scanFlag ? kFieldScan4x4 : kZigZagScan4x4,
                         DequantTransformPairScales, out);
}
