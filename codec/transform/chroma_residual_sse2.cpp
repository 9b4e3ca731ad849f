// SSE2 forms of the chroma residual: the driver of chroma_residual.cpp with
// the SSE2 pair kernel (each Cb/Cr block pair as one 8-lane pair).
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

// Zigzag-scan form. The kernel passed here runs only when cbpChroma is neither 0 nor 1: the driver
// zeroes all 128 output values for 0, and for 1 fills each 4x4 block with its DC value.
int32_t ReconChromaResidual_Frame_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc,
                                       uint32_t cbpChroma, PackedQp qpCb, PackedQp qpCr, uint32_t weighted,
                                       int16_t *out, const uint8_t *weightsCb, const uint8_t *weightsCr) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, weightsCb, weightsCr, kZigZagScan4x4,
                         DequantTransformPairScales_SSE2, out);
}

int32_t ReconChromaResidual_Field_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc,
                                       uint32_t cbpChroma, PackedQp qpCb, PackedQp qpCr, uint32_t weighted,
                                       int16_t *out, const uint8_t *weightsCb, const uint8_t *weightsCr) {
  // The argument order changes here: out precedes the weights in this signature but comes last in
  // the driver's.
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qpCb, qpCr, weighted, weightsCb, weightsCr, kFieldScan4x4,
                         DequantTransformPairScales_SSE2, out);
}

// Flat form: both components share one QP, and the null weights go with weighted = 0, so the
// driver never reads a list. A nonzero scanFlag picks the field scan.
int32_t ReconChromaResidual_SSE2(const int16_t *cbAc, const int16_t *crAc, const int16_t *dc, uint32_t cbpChroma,
                                 PackedQp qp, uint32_t scanFlag, int16_t *out) {
  return ReconChromaWith(cbAc, crAc, dc, cbpChroma, qp, qp, 0, nullptr, nullptr,
                         scanFlag ? kFieldScan4x4 : kZigZagScan4x4, DequantTransformPairScales_SSE2, out);
}
