// The encoder's quantisers and the coefficient cost of its elimination rules.
#include <cstdlib>

#include "codec/core/os_services.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

// Indexed by the number of zeros just before a level of +1 or -1; a run of six or more costs
// nothing.
const int32_t CoefCostTable[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Dead-zone quantiser of one coefficient: magnitude (|c| x M + rounding) >>
// qbits in unsigned 32-bit arithmetic, low 16 bits, with the sign of c.
int16_t Quant4x4Coef(int16_t c, uint32_t mf, const QuantParams &params) {
  // The negation happens in int, so -32768 becomes 32768, which still fits the unsigned 16 bits.
  const uint32_t a = static_cast<uint16_t>(c < 0 ? -c : c);
  // With mf = 13107, rounding = 10922 and qbits = 15, c = 1 gives 24029 >> 15 = 0 and falls in the
  // dead zone, while c = -2 gives 37136 >> 15 = 1, returned as -1.
  const uint32_t t = a * mf + static_cast<uint32_t>(params.rounding[0]);
  const uint16_t magnitude = static_cast<uint16_t>(t >> params.qbits[0]);
  return static_cast<int16_t>(c < 0 ? -magnitude : magnitude);
}

// Coefficients arrive as two consecutive blocks in column order, and the eight multipliers repeat
// for the second half of each block. The weight list is read only when weighted is set, so callers
// may pass null otherwise.
void QuantPair4x4(const int16_t coef[32], const QuantParams &params, int16_t levels0[16], int16_t levels1[16],
                  uint8_t nonZero[2], int32_t weighted, const uint8_t weight[16], int32_t field) {
  const uint8_t *scan = field ? kColumnToField4x4 : kColumnToZigZag4x4;
  int16_t *outs[2] = {levels0, levels1};
  for (int b = 0; b < 2; ++b) {
    int any = 0;
    for (int p = 0; p < 16; ++p) {
      int16_t level = Quant4x4Coef(coef[16 * b + p], params.mf[p & 7], params);
      // The flag is taken before weighting, so it reports the quantised level and not the product
      // stored below.
      any |= level != 0;
      if (weighted) level = static_cast<int16_t>(level * weight[p]);
      outs[b][scan[p]] = level;
    }
    nonZero[b] = static_cast<uint8_t>(any);
  }
}

// Takes the DCs in the same column order as a 4x4 block and reports no non-zero flag, so a caller
// that needs one must look at the levels.
void QuantLumaDc16x16(const int16_t dc[16], const QuantParams &params, int16_t levels[16], int32_t field) {
  const uint8_t *scan = field ? kColumnToField4x4 : kColumnToZigZag4x4;
  for (int p = 0; p < 16; ++p) levels[scan[p]] = Quant4x4Coef(dc[p], params.mf[p & 7], params);
}

void QuantChromaAc(const int16_t coef[32], const QuantParams &params, int16_t levelsCb[16], int16_t levelsCr[16],
                   uint8_t nonZero[2], int32_t field) {
  const uint8_t *scan = field ? kColumnToField4x4 : kColumnToZigZag4x4;
  int anyCb = 0, anyCr = 0;
  for (int p = 0; p < 16; ++p) {
    // Cb and Cr alternate in coef, so the multiplier index wraps after eight pairs: p = 8 reads
    // entries 0 and 1 again.
    const int16_t cb = Quant4x4Coef(coef[2 * p], params.mfCbCr[(2 * p) & 15], params);
    const int16_t cr = Quant4x4Coef(coef[2 * p + 1], params.mfCbCr[(2 * p + 1) & 15], params);
    anyCb |= cb != 0;
    anyCr |= cr != 0;
    levelsCb[scan[p]] = cb;
    levelsCr[scan[p]] = cr;
  }
  nonZero[0] = static_cast<uint8_t>(anyCb);
  nonZero[1] = static_cast<uint8_t>(anyCr);
}

void QuantChromaDc(const QuantParams &params, const int16_t dc[8], int16_t levels[8]) {
  for (int k = 0; k < 4; ++k) {
    levels[k] = Quant4x4Coef(dc[2 * k], params.mf[2 * k], params);
    levels[4 + k] = Quant4x4Coef(dc[2 * k + 1], params.mf[2 * k + 1], params);
  }
}

// levelIndex maps a raster position to the index its level is stored at (the
// 8x8 zigzag for Quant8x8).
void Quant8x8Scan(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64],
                  const uint16_t levelIndex[64], int16_t levels[64], int16_t recon[64], int32_t *anyNonZero) {
  const int m = PackedQpRem(qp), e = PackedQpPer(qp);
  const int q8 = 16 + e;
  // About a third of the divisor 2^q8: for e = 0 it is 2 * 10922 = 21844 against 65536.
  const int64_t f = 2 * ((1 << (15 + e)) / 3);
  *anyNonZero = 0;
  for (int k = 0; k < 64; ++k) {
    const int32_t c = coef[k];
    const int64_t a = c < 0 ? -c : c;
    int64_t level;
    if (!weighted) {
      level = static_cast<uint32_t>(a * QuantMf8x8[m][k] + f) >> q8;
    } else {
      const int64_t w = weight[k] ? weight[k] : 16;  // a zero weight never comes from a valid list
      // The factor 16 makes a weight of 16 neutral: t / w is then a times the multiplier, as in
      // the flat branch.
      const int64_t t = a * QuantMf8x8[m][k] * 16;
      level = static_cast<int32_t>((t / w + f) >> q8);
    }
    if (level == 0) {
      recon[k] = 0;
      // Zeros are stored too, so levels needs no clearing beforehand.
      levels[levelIndex[k]] = 0;
      continue;
    }
    *anyNonZero = 1;
    // The reconstruction uses s, the value actually stored, and not the wider level.
    const int32_t s = Sat16(static_cast<int32_t>(c < 0 ? -level : level));
    levels[levelIndex[k]] = static_cast<int16_t>(s);
    // The flat branch multiplies by 16 so that both branches share the shift below. For s = 1,
    // scale 20 and e = 0, d = 320 and (320 + 32) >> 6 = 5, as Dequant8x8Block gives.
    int64_t d = weighted ? static_cast<int64_t>(weight[k]) * DequantScale8x8[m][k] * s
                         : static_cast<int64_t>(DequantScale8x8[m][k]) * s * 16;
    d = e >= 6 ? d * (int64_t{1} << (e - 6)) : (d + (int64_t{1} << (5 - e))) >> (6 - e);
    // The clamp works on the 64-bit value, because narrowing a large d first could wrap it.
    recon[k] = Sat16(static_cast<int32_t>(d > 32767 ? 32767 : d < -32768 ? -32768 : d));
  }
}

// Both forms take the same arguments. ZigZagIndex8x8 maps raster position to scan index, the
// opposite direction to the kZigZagScan8x8 table the decoder uses.
void Quant8x8(const int16_t coef[64], PackedQp qp, int32_t weighted, const uint8_t weight[64], int16_t levels[64],
              int16_t recon[64], int32_t *anyNonZero) {
  (SimdLevel == 1 ? Quant8x8Scan_SSE2 : Quant8x8Scan)(coef, qp, weighted, weight, ZigZagIndex8x8, levels, recon,
                                                      anyNonZero);
}

// Each row holds four samples of the first block followed by four of the second; stride counts
// int16_t elements, not bytes.
void TransformQuantPair4x4(const int16_t *rows, intptr_t stride, const QuantParams &params, int16_t levels0[16],
                           int16_t levels1[16], uint8_t nonZero[2], int32_t field) {
  int16_t coef[32];
  TransformFwd4x4Pair(coef, rows, rows + stride, rows + 2 * stride, rows + 3 * stride);
  QuantPair4x4(coef, params, levels0, levels1, nonZero, 0, nullptr, field);
}

uint8_t TransformQuant4x4(const int16_t residual[16], const QuantParams &params, int16_t levels[16], int32_t field) {
  int16_t strip[32], coef[32], second[16];
  // The transform handles two blocks at once, so the single block is copied into both halves of
  // the strip. The second result lands in a scratch array and is dropped.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) strip[8 * y + x] = strip[8 * y + 4 + x] = residual[4 * y + x];
  TransformFwd4x4Pair(coef, strip, strip + 8, strip + 16, strip + 24);
  uint8_t nonZero[2];
  QuantPair4x4(coef, params, levels, second, nonZero, 0, nullptr, field);
  return nonZero[0];
}

void TransformQuantChromaAc(const int16_t *strip, const QuantParams &params, int16_t levelsCb[16],
                            int16_t levelsCr[16], uint8_t nonZero[2], int16_t dc[2], int32_t field) {
  int16_t coef[32];
  TransformFwdChroma4x4(strip, coef);
  // The DCs must be saved before they are cleared. Clearing them keeps the DC out of the AC levels
  // and the non-zero flags.
  dc[0] = coef[0];
  dc[1] = coef[1];
  coef[0] = 0;
  coef[1] = 0;
  QuantChromaAc(coef, params, levelsCb, levelsCr, nonZero, field);
}

// Scans from start, so a start of 1 leaves out the DC slot. Levels 0, 0, 1, 0, -1 followed by
// zeros cost 2 for the run of two plus 2 for the run of one, 4 in all; trailing zeros add nothing.
uint32_t CoefCost4x4(const int16_t levels[16], int start) {
  uint32_t cost = 0;
  int run = 0;
  for (int k = start; k < 16; ++k) {
    const int v = levels[k];
    if (v == 0) {
      ++run;
      continue;
    }
    // One level beyond +1 or -1 settles the result: the large value replaces the sum gathered so
    // far.
    if (v > 1 || v < -1) return 999999;
    cost += static_cast<uint32_t>(CoefCostTable[run]);
    run = 0;
  }
  return cost;
}
