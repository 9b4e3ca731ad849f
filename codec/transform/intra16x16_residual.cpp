// Intra 16x16 luma residual: the inverse Hadamard with dequantisation of the
// 16 DC levels, then the AC pairs with the DCs given.
#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// f = H c H with H rows (1 1 1 1) (1 1 -1 -1) (1 -1 -1 1) (1 -1 1 -1), 32-bit.
void Hadamard4x4_32(const int32_t c[16], int32_t f[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t *r = c + 4 * i;
    t[4 * i + 0] = r[0] + r[1] + r[2] + r[3];
    t[4 * i + 1] = r[0] + r[1] - r[2] - r[3];
    t[4 * i + 2] = r[0] - r[1] - r[2] + r[3];
    t[4 * i + 3] = r[0] - r[1] + r[2] - r[3];
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t a = t[j], b = t[4 + j], cc = t[8 + j], d = t[12 + j];
    f[j] = a + b + cc + d;
    f[4 + j] = a + b - cc - d;
    f[8 + j] = a - b - cc + d;
    f[12 + j] = a - b + cc - d;
  }
}

const uint8_t *Scan4x4(uint32_t field) { return field ? kFieldScan4x4 : kZigZagScan4x4; }

}  // namespace

void LumaDcHadamard4x4(const int16_t coef[16], const uint16_t scale[4], int16_t out[16], uint32_t fieldScan,
                       int32_t useLeftShift, int32_t explicitShift, int16_t leftShift, uint16_t rightShift) {
  const uint8_t *scan = Scan4x4(fieldScan);
  int32_t c[16], f[16];
  for (int k = 0; k < 16; ++k) c[scan[k]] = coef[k];
  Hadamard4x4_32(c, f);
  // |f| <= 16 x 32768 and a weighted scale reaches 255 x 25, so the weighted
  // products take 64 bits.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int32_t v = f[4 * i + j];
      const int32_t s = scale[j];
      int32_t r;
      if (explicitShift && useLeftShift)
        r = static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(v) * s) << leftShift);
      else if (explicitShift)
        r = static_cast<int32_t>((static_cast<int64_t>(v) * s + ((1 << rightShift) >> 1)) >> rightShift);
      else if ((scale[0] & 3) == 0)
        r = v * (s >> 2);
      else
        r = (v * s + 2) >> 2;
      out[BlkIdxOfGrid(j, i)] = static_cast<int16_t>(r);
    }
}

namespace {

// The decoder's DC rule above QP 8: flat lists multiply by s / 4 in 16 bits
// (s is a multiple of 4 there) before the 32-bit Hadamard; weighted lists
// (s the weight times the bare scale) transform the levels first and scale
// each sum in 64 bits by the DC shift rule. Results keep their low 16 bits.
void InvDequantDc(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16], const uint8_t *scan,
                  uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                  int32_t rounding) {
  int32_t c[16], f[16];
  const int32_t s = scaleRow[0];
  for (int k = 0; k < 16; ++k) c[scan[k]] = weighted ? dcLevels[k] : static_cast<int16_t>(dcLevels[k] * (s >> 2));
  Hadamard4x4_32(c, f);
  for (int i = 0; i < 16; ++i) {
    int32_t v = f[i];
    if (weighted) {
      const int64_t p = static_cast<int64_t>(v) * s;
      v = static_cast<int32_t>(useLeftShift ? static_cast<int64_t>(static_cast<uint64_t>(p) << leftShift)
                                            : (p + rounding) >> rightShift);
    }
    out[BlkIdxOfGrid(i & 3, i >> 2)] = static_cast<int16_t>(v);
  }
}

struct DcRule {
  uint16_t s;  // flat: scale << QP div 6; weighted: bare scale times the first weight
  uint32_t useLeftShift;
  uint16_t leftShift, rightShift;
  int32_t rounding;
};

DcRule MakeDcRule(PackedQp qp, uint32_t weighted, const uint8_t *weights) {
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  DcRule r{};
  r.s = weighted ? static_cast<uint16_t>(DequantScale4x4[m][0] * WeightAt(weights, 0))
                 : static_cast<uint16_t>(DequantScale4x4[m][0] << e);
  if (weighted) {
    if (e >= 6) {
      r.useLeftShift = 1;
      r.leftShift = static_cast<uint16_t>(e - 6);
    } else {
      r.rightShift = static_cast<uint16_t>(6 - e);
      r.rounding = 1 << (5 - e);
    }
  }
  return r;
}

void ExactDc(const int16_t dcLevels[16], const DcRule &r, uint32_t weighted, uint32_t scanFlag, int16_t dc[16]) {
  const uint16_t scale[4] = {r.s, r.s, r.s, r.s};
  LumaDcHadamard4x4(dcLevels, scale, dc, scanFlag, static_cast<int32_t>(r.useLeftShift), weighted ? 1 : 0,
                    static_cast<int16_t>(r.leftShift), r.rightShift);
}

}  // namespace

void HadamardInvDequantLumaDc_Frame(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                    uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                    uint16_t rightShift, int32_t rounding) {
  InvDequantDc(dcLevels, scaleRow, out, kZigZagScan4x4, weighted, useLeftShift, leftShift, rightShift, rounding);
}

void HadamardInvDequantLumaDc_Field(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                                    uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift,
                                    uint16_t rightShift, int32_t rounding) {
  InvDequantDc(dcLevels, scaleRow, out, kFieldScan4x4, weighted, useLeftShift, leftShift, rightShift, rounding);
}

namespace {

// The 4-point butterflies of the encoder's DC transform along the rows, then
// the columns, each sum saturated to 16 bits when kSaturate is set.
template <bool kSaturate>
void DcButterflies(int16_t c[16]) {
  auto sum = [](int32_t v) { return kSaturate ? Sat16(v) : static_cast<int16_t>(v); };
  auto butterfly = [&sum](int16_t *x, int stride) {
    const int16_t a = sum(x[0] + x[stride]), b = sum(x[0] - x[stride]);
    const int16_t cc = sum(x[2 * stride] + x[3 * stride]), d = sum(x[2 * stride] - x[3 * stride]);
    x[0] = sum(a + cc);
    x[stride] = sum(a - cc);
    x[2 * stride] = sum(b - d);
    x[3 * stride] = sum(b + d);
  };
  for (int i = 0; i < 4; ++i) butterfly(c + 4 * i, 1);
  for (int j = 0; j < 4; ++j) butterfly(c + j, 4);
}

}  // namespace

// The encoder's arithmetic: 16-bit products by s / 4 and saturating 16-bit
// butterflies, rows first. Sums of inputs within +-2047 stay within 16 x
// 2047 = 32,752 through both passes, so such blocks take the butterflies
// without the saturation, to the same result.
void HadamardInvDequantLumaDc(const int16_t dcLevels[16], const int16_t scaleRow[8], int16_t out[16],
                              uint32_t scanFlag) {
  const uint8_t *scan = Scan4x4(scanFlag);
  int16_t c[16];
  bool small = true;
  for (int k = 0; k < 16; ++k) {
    const int16_t v = static_cast<int16_t>(dcLevels[k] * (scaleRow[0] >> 2));
    c[scan[k]] = v;
    small = small && v >= -2047 && v <= 2047;
  }
  if (small)
    DcButterflies<false>(c);
  else
    DcButterflies<true>(c);
  for (int i = 0; i < 16; ++i) out[BlkIdxOfGrid(i & 3, i >> 2)] = c[i];
}

// Adds the rounding of the final >> 6 to each DC (saturated) and fills or
// transforms each pair. pairKernel is the AC pair kernel with given DCs.
void FinishIntra16x16(int16_t *out, const int16_t dc[16], const int16_t *acLevels, const LumaCbpMasks *masks,
                      const Dequant4x4Rule &rule, uint32_t scanFlag, uint32_t weighted, const uint8_t *weights,
                      Intra16x16PairKernel pairKernel) {
  int16_t dcIn[16];
  for (int k = 0; k < 16; ++k) dcIn[k] = Sat16(dc[k] + 32);
  for (int p = 0; p < 8; ++p) {
    int16_t *dst = out + kPairResidualOffset[p];
    if (masks->cbp != 0 && PairFlag(masks, p)) {
      pairKernel(acLevels + 32 * p, dcIn + 2 * p, dst, rule.scaleRow, scanFlag, weighted, rule.useLeftShift,
                 rule.leftShift, rule.rightShift, rule.rounding, weights);
      continue;
    }
    for (int b = 0; b < 2; ++b) {
      const int16_t v = static_cast<int16_t>(dcIn[2 * p + b] >> 6);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) dst[16 * y + 4 * b + x] = v;
    }
  }
}

namespace {

void AcPairFrame(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out, const uint16_t scaleRow[8],
                 uint32_t, uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                 uint16_t rounding, const uint8_t *weights) {
  ReconIntra16x16AcPair_Frame(pairLevels, givenDc, out, scaleRow, weighted, useLeftShift, leftShift, rightShift,
                              rounding, weights);
}

void AcPairField(const int16_t *pairLevels, const int16_t givenDc[2], int16_t *out, const uint16_t scaleRow[8],
                 uint32_t, uint32_t weighted, uint32_t useLeftShift, uint16_t leftShift, uint16_t rightShift,
                 uint16_t rounding, const uint8_t *weights) {
  ReconIntra16x16AcPair_Field(pairLevels, givenDc, out, scaleRow, weighted, useLeftShift, leftShift, rightShift,
                              rounding, weights);
}

void DecoderForm(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels, const LumaCbpMasks *masks,
                 PackedQp qp, uint32_t weighted, uint32_t scanFlag, const uint8_t *weights,
                 Intra16x16PairKernel pairKernel) {
  const DcRule r = MakeDcRule(qp, weighted, weights);
  int16_t dc[16];
  const int qpValue = 6 * PackedQpPer(qp) + PackedQpRem(qp);
  if (qpValue <= 8) {
    ExactDc(dcLevels, r, weighted, scanFlag, dc);
  } else {
    const int16_t scaleRow[8] = {static_cast<int16_t>(r.s), static_cast<int16_t>(r.s), static_cast<int16_t>(r.s),
                                 static_cast<int16_t>(r.s), static_cast<int16_t>(r.s), static_cast<int16_t>(r.s),
                                 static_cast<int16_t>(r.s), static_cast<int16_t>(r.s)};
    (scanFlag ? HadamardInvDequantLumaDc_Field : HadamardInvDequantLumaDc_Frame)(
        dcLevels, scaleRow, dc, weighted, r.useLeftShift, r.leftShift, r.rightShift, r.rounding);
  }
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, weighted, &rule);
  FinishIntra16x16(out, dc, acLevels, masks, rule, scanFlag, weighted, weights, pairKernel);
}

}  // namespace

void ReconLumaIntra16x16Residual_Frame(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                       const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                       const uint8_t *weights) {
  DecoderForm(out, dcLevels, acLevels, masks, qp, weighted, 0, weights, AcPairFrame);
}

void ReconLumaIntra16x16Residual_Field(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                       const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted,
                                       const uint8_t *weights) {
  DecoderForm(out, dcLevels, acLevels, masks, qp, weighted, 1, weights, AcPairField);
}

void ReconLumaIntra16x16Residual(int16_t *out, const int16_t *dcLevels, const int16_t *acLevels,
                                 const LumaCbpMasks *masks, PackedQp qp, uint32_t weighted, uint32_t scanFlag,
                                 const uint8_t *weights) {
  if (weighted) {
    // The encoder codes with flat 4x4 lists; a weighted call takes the decoder's rule.
    DecoderForm(out, dcLevels, acLevels, masks, qp, weighted, scanFlag, weights, ReconIntra16x16AcPair);
    return;
  }
  const DcRule r = MakeDcRule(qp, 0, nullptr);
  int16_t dc[16];
  if (6 * PackedQpPer(qp) + PackedQpRem(qp) <= 8) {
    ExactDc(dcLevels, r, 0, scanFlag, dc);
  } else {
    const int16_t s = static_cast<int16_t>(r.s);
    const int16_t scaleRow[8] = {s, s, s, s, s, s, s, s};
    HadamardInvDequantLumaDc(dcLevels, scaleRow, dc, scanFlag);
  }
  Dequant4x4Rule rule;
  PrepareDequant4x4Rule(qp, 0, &rule);
  FinishIntra16x16(out, dc, acLevels, masks, rule, scanFlag, 0, nullptr, ReconIntra16x16AcPair);
}
