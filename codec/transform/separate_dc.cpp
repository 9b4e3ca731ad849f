// One 4x4 residual block whose DC arrives already dequantised, and the 2x2
// chroma DC block: the building blocks of a residual path that takes its DC
// values apart from the AC levels. Strides count values.
#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// QP div 6 and QP mod 6 by lookup: QP 28 gives 4 and 4, so its scale is table row 4 shifted left
// by 4.
constexpr uint8_t kQpDiv6[52] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4,
                                 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8};
constexpr uint8_t kQpMod6[52] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1,
                                 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3};

// A QP outside 0..51 is brought into range before it indexes the tables.
int ClampQp(int qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

}  // namespace

void CopyInverseScan4x4(const int16_t *levels, int32_t levelsStride, int16_t *block, int32_t blockStride,
                        uint32_t scanFlag) {
  const uint8_t *scan = scanFlag ? kFieldScan4x4 : kZigZagScan4x4;
  for (int k = 0; k < 16; ++k) {
    const int pos = scan[k];
    // Both index pairs split a 0..15 index into row and column: k = 5 reads levels[levelsStride +
    // 1]. The buffers must not overlap, since writes land in scan order and would overwrite levels
    // not yet read.
    block[(pos >> 2) * blockStride + (pos & 3)] = levels[(k >> 2) * levelsStride + (k & 3)];
  }
}

void DequantFlat4x4(int16_t *block, int32_t stride, int8_t qp) {
  const int q = ClampQp(qp);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int16_t scale = static_cast<int16_t>(LevelScale4x4[kQpMod6[q]][4 * i + j] << kQpDiv6[q]);
      // Only the low 16 bits of the product are kept, without clipping: 300 * 256 = 76800 is
      // stored as 11264.
      block[i * stride + j] = static_cast<int16_t>(block[i * stride + j] * scale);
    }
}

int32_t TransformInvResidual(int16_t *coef2ResiPtr, int32_t rowBytes) {
  if (!coef2ResiPtr) {
    DebugFprintf(stderr, "{TransformInvResidual} ERROR: coef2ResiPtr == NULL, will bail ... \n");
    return -1;
  }
  // Compared as a count of values: the loops below step 16 int16_t per row, so no other stride can
  // be served.
  if (rowBytes != 16) {
    DebugFprintf(stderr, "{TransformInvResidual} ERROR: 16 != rowBytes, will bail ... \n");
    return -1;
  }
  int16_t d[16];
  for (int i = 0; i < 16; ++i) d[i] = coef2ResiPtr[16 * (i >> 2) + (i & 3)];
  InverseTransform4x4(d);
  // Rounds to nearest while dividing by 64: 95 becomes 1, 96 becomes 2.
  for (int i = 0; i < 16; ++i) coef2ResiPtr[16 * (i >> 2) + (i & 3)] = static_cast<int16_t>((d[i] + 32) >> 6);
  return 0;
}

int32_t DecodeResidualSeparateDc(int16_t *residualPtr, int32_t residualStride, const int16_t *levels,
                                 int32_t levelsStride, int32_t qp, int16_t dc, uint32_t scanFlag) {
  if (!residualPtr) {
    DebugFprintf(stderr, "{DecodeResidualSeparateDc} ERROR: residualPtr == NULL, will bail ... \n");
    return -1;
  }
  // With null levels the block is used as it stands, so it must already hold undequantised levels
  // in raster order.
  if (levels) CopyInverseScan4x4(levels, levelsStride, residualPtr, residualStride, scanFlag);
  // Clamping precedes the narrowing cast; otherwise a QP of 300 would wrap to 44 instead of
  // becoming 51.
  DequantFlat4x4(residualPtr, residualStride, static_cast<int8_t>(ClampQp(qp)));
  // Stored after the dequantisation so that the DC is not scaled a second time; it replaces
  // whatever the scan put at position 0.
  residualPtr[0] = dc;
  // A stride other than 16 is refused only here, when the block has already been modified.
  return TransformInvResidual(residualPtr, residualStride);
}

void DequantChromaDc2x2(int8_t qp, int16_t *block, int32_t stride) {
  const int q = ClampQp(qp);
  const int16_t scale = static_cast<int16_t>(LevelScale4x4[kQpMod6[q]][0] << kQpDiv6[q]);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) block[i * stride + j] = static_cast<int16_t>(block[i * stride + j] * scale);
}

int32_t TransformInvDc_Chroma(int16_t *coefPtr, int32_t stride) {
  if (!coefPtr) {
    DebugFprintf(stderr, "{TransformInvDc_Chroma} ERROR: coefPtr == NULL, will bail ... \n");
    return -1;
  }
  // All four inputs are read first because the results overwrite them.
  const int16_t a = coefPtr[0], b = coefPtr[1], c = coefPtr[stride], d = coefPtr[stride + 1];
  // Each sum wraps to 16 bits, then is halved rounding down: inputs 5, 3, 2, 1 give 5, 1, 2, 0.
  coefPtr[0] = static_cast<int16_t>(static_cast<int16_t>(a + b + c + d) >> 1);
  coefPtr[1] = static_cast<int16_t>(static_cast<int16_t>(a - b + c - d) >> 1);
  coefPtr[stride] = static_cast<int16_t>(static_cast<int16_t>(a + b - c - d) >> 1);
  coefPtr[stride + 1] = static_cast<int16_t>(static_cast<int16_t>(a - b - c + d) >> 1);
  return 0;
}

int32_t DecodeDC_Chroma(int16_t *dcPtr, int32_t dcStride, const int16_t *dcFromBSPtr, int32_t bsStride, int8_t qp) {
  if (!dcPtr) {
    DebugFprintf(stderr, "{DecodeDC_Chroma} ERROR: dcPtr == NULL, will bail ... \n");
    return -1;
  }
  if (!dcFromBSPtr) {
    DebugFprintf(stderr, "{DecodeDC_Chroma} ERROR: dcFromBSPtr == NULL, will bail ... \n");
    return -1;
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) dcPtr[i * dcStride + j] = dcFromBSPtr[i * bsStride + j];
  // Scaling can precede the butterflies because they are linear, but must precede the halving: a
  // sum of 3 at scale 10 gives 15, not 10.
  DequantChromaDc2x2(qp, dcPtr, dcStride);
  return TransformInvDc_Chroma(dcPtr, dcStride);
}
