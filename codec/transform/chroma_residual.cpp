// Chroma residual of a 4:2:0 macroblock: dequantisation and inverse 2x2
// transform of the DC levels, dequantisation of the AC levels and the inverse
// 4x4 transform of the four Cb/Cr block pairs, written interleaved (Cb at even,
// Cr at odd values; 8 rows of 16).
#include <cstring>

#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

// scales[0..3] the Cb DC scale, [4..7] the Cr one; dc[0..3] Cb, [4..7] Cr
// levels; out[k], out[4 + k] the dcC of block k. A weighted scale (weight x
// normAdjust << QP div 6) reaches 255 x 25 << 6, so those products and their
// sums are formed in 64 bits.
namespace {

// The inverse 2x2 transform of four products and the final shift.
template <typename T>
void ChromaDc2x2(const T p[4], int shift, int16_t out[4]) {
  const T f[4] = {p[0] + p[1] + p[2] + p[3], p[0] - p[1] + p[2] - p[3], p[0] + p[1] - p[2] - p[3],
                  p[0] - p[1] - p[2] + p[3]};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) out[k] = static_cast<int16_t>(f[k] >> shift);
}

}  // namespace

void DequantTransformInvChromaDc(const int32_t scales[8], const int16_t dc[8], int16_t out[8], uint32_t weighted) {
  // The loops are marked for unrolling, which keeps the products out of
  // four-step loops.
#pragma GCC unroll 2
  for (int c = 0; c < 2; ++c) {
    if (weighted) {
      int64_t p[4];
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) p[k] = static_cast<int64_t>(dc[4 * c + k]) * scales[4 * c];
      ChromaDc2x2(p, 5, out + 4 * c);
    } else {
      // Flat: 16-bit products (the scale fits 16 bits).
      int32_t p[4];
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) p[k] = static_cast<int16_t>(dc[4 * c + k] * scales[4 * c]);
      ChromaDc2x2(p, 1, out + 4 * c);
    }
  }
}

// One driver for every form; pairKernel is the portable or the SSE2 kernel.
int32_t ReconChromaWith(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                        PackedQp qpCb, PackedQp qpCr, uint32_t weighted, const uint8_t *weightsCb,
                        const uint8_t *weightsCr, const uint8_t *scan, ChromaPairKernel kernel, int16_t *out) {
  if (cbpChroma == 0) {
    std::memset(out, 0, 128 * sizeof(int16_t));
    return 0;
  }
  // Flat: normAdjust4x4 << QP div 6 (fits 16 bits), no shift rule. Weighted:
  // the bare row with the 4x4 shift rule of each component's QP, the weights
  // multiplied in by the pair kernel.
  Dequant4x4Rule rule[2];
  PrepareDequant4x4Rule(qpCb, weighted, &rule[0]);
  PrepareDequant4x4Rule(qpCr, weighted, &rule[1]);
  int32_t dcScales[8] = {rule[0].scaleRow[0], 0, 0, 0, rule[1].scaleRow[0], 0, 0, 0};
  if (weighted) {
    dcScales[0] = (dcScales[0] * WeightAt(weightsCb, 0)) << PackedQpPer(qpCb);
    dcScales[4] = (dcScales[4] * WeightAt(weightsCr, 0)) << PackedQpPer(qpCr);
  }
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
    kernel(strip, cbAc + 16 * k, crAc + 16 * k, scan, rule[0], rule[1], given, weighted, weightsCb, weightsCr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        dst[16 * y + 2 * x] = strip[16 * y + x];
        dst[16 * y + 2 * x + 1] = strip[16 * y + 4 + x];
      }
  }
  return 0;
}

int32_t ReconChromaResidual_Frame(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out,
                                  const uint8_t *weightsCb, const uint8_t *weightsCr) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, weightsCb, weightsCr, kZigZagScan4x4,
                         DequantTransformPairScales, out);
}

int32_t ReconChromaResidual_Field(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                  PackedQp qpCb, PackedQp qpCr, uint32_t weighted, int16_t *out,
                                  const uint8_t *weightsCb, const uint8_t *weightsCr) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, weightsCb, weightsCr, kFieldScan4x4,
                         DequantTransformPairScales, out);
}

int32_t ReconChromaResidual(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                            PackedQp qp, uint32_t scanFlag, int16_t *out) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qp, qp, 0, nullptr, nullptr,
                         scanFlag ? kFieldScan4x4 : kZigZagScan4x4, DequantTransformPairScales, out);
}
