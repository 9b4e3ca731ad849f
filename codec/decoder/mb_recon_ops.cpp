// Block operations of the macroblock reconstruction that stand apart from
// the drivers: a 4x4 transpose and the transposed-order inverse transform,
// the Intra16x16 DC dequantisation, the reference samples of an intra 4x4
// block, the plane-prediction parameters, and the I_PCM copy of the second
// context layout.
#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/mb_recon.h"
#include "codec/intra/intra_layout_view.h"
#include "codec/mb/mb_context_b.h"
#include "codec/transform/transform.h"

void TransposeBlock4x4(int16_t *block, int32_t stride) {
  // Visits only the pairs above the diagonal; running j over the full row would swap each pair
  // twice and restore the block.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const int16_t t = block[i * stride + j];
      block[i * stride + j] = block[j * stride + i];
      block[j * stride + i] = t;
    }
}

namespace {

// The 1-D inverse transform of four values a step apart.
void InverseButterfly(int32_t *x, int step) {
  // All four inputs are read before the first store, because the outputs go back into the same
  // places.
  const int32_t d0 = x[0], d1 = x[step], d2 = x[2 * step], d3 = x[3 * step];
  const int32_t e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
  x[0] = e0 + e3;
  x[step] = e1 + e2;
  x[2 * step] = e1 - e2;
  x[3 * step] = e0 - e3;
}

}  // namespace

int TransformInvResidualTranspose(int16_t *block, int32_t stride) {
  if (!block) {
    DebugFprintf(stderr, "{TransformInvResidualTranspose} ERROR: coef2ResiPtr == NULL, will bail ...\n");
    return -1;
  }
  // The passes work on 32-bit copies, so their sums are not cut to 16 bits before the final
  // rounding shift.
  int32_t v[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) v[4 * i + j] = block[i * stride + j];
  // Columns go first, and the order matters because the halving shifts drop low bits. A lone DC
  // value of 64 spreads to 64 everywhere and ends as (64 + 32) >> 6 = 1 in all 16 places.
  for (int j = 0; j < 4; ++j) InverseButterfly(v + j, 4);
  for (int i = 0; i < 4; ++i) InverseButterfly(v + 4 * i, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) block[i * stride + j] = static_cast<int16_t>((v[4 * i + j] + 32) >> 6);
  return 0;
}

void DequantIntra16x16LumaDc(int16_t *block, int32_t stride, int32_t qp) {
  // The clamp keeps the table index and the shift in range: a qp of 60 acts as 51, which uses row
  // 3 and a shift of 8.
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  // A 64-bit scale keeps the product with a level from overflowing before it is shifted down.
  const int64_t scale = int64_t(LevelScale4x4[qp % 6][0]) << (qp / 6);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      int16_t &c = block[i * stride + j];
      c = static_cast<int16_t>((c * scale + 2) >> 2);
    }
}

void GatherIntra4x4RefSamples(const uint8_t *samples, intptr_t rowBytes, const uint8_t *availability,
                              uint8_t refs[13]) {
  const uint8_t *above = samples - rowBytes;
  for (int k = 0; k < 13; ++k) refs[k] = 128;
  if (availability[1]) {
    for (int x = 0; x < 4; ++x) refs[x] = above[x];
    // Looked at only when the row above exists, so availability[2] has no effect alone. A row
    // ending in 40 without above-right samples fills refs[4..7] with 40.
    for (int x = 4; x < 8; ++x) refs[x] = availability[2] ? above[x] : above[3];
  }
  if (availability[0])
    for (int y = 0; y < 4; ++y) refs[8 + y] = samples[y * rowBytes - 1];
  if (availability[3]) refs[12] = above[-1];
}

void GetPlanePredParams(const uint8_t *samples, intptr_t rowBytes, int32_t step, int32_t blockSize, int32_t *a,
                        int32_t *b, int32_t *c) {
  *a = *b = *c = 0;
  if (blockSize != 8 && blockSize != 16) {
    DebugFprintf(stderr, "{GetPlanePredParams} ERROR: blockSize != 8 && blockSize != 16 \n");
    return;
  }
  const int n = blockSize, half = n / 2;
  auto top = [&](int x) { return int32_t(samples[x * step - rowBytes]); };  // p[x, -1]
  auto left = [&](int y) { return int32_t(samples[y * rowBytes - step]); };  // p[-1, y]
  int32_t h = 0, v = 0;
  // The last term of each sum reaches p[-1, -1], which both edges give.
  for (int k = 0; k < half; ++k) {
    // Differences are taken symmetrically about the sample half - 1, with weights growing
    // outwards: for 16 from top(8) - top(6) times 1 up to top(15) - top(-1) times 8.
    h += (k + 1) * (top(half + k) - top(half - 2 - k));
    v += (k + 1) * (left(half + k) - left(half - 2 - k));
  }
  *a = 16 * (left(n - 1) + top(n - 1));
  // Both scalings yield the slope in 1/32 sample units. An edge rising by one per sample gives h =
  // 408 for size 16 and h = 60 for size 8, and b is 32 either way.
  if (n == 16) {
    *b = (5 * h + 32) >> 6;
    *c = (5 * v + 32) >> 6;
  } else {
    *b = (17 * h + 16) >> 5;
    *c = (17 * v + 16) >> 5;
  }
}

int CopyMbReconstructionToPicture(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  if (!ctx || !state) {
    DebugFprintf(stderr, "{CopyMbReconstructionToPicture} ERROR: context or state missing, will bail ...\n");
    return kErrBadInput;
  }
  const IntraPlacement at = {ctx->mbX,           ctx->mbY,          ctx->CurrMbAddr, state->PicWidthInMbs,
                             state->fieldDecoding, state->bottomField, state->pairMode};
  const auto v = FirstLayoutViewOf(at, state->curPicPixels, "CopyMbReconstructionToPicture");
  if (!v) return kErrBadInput;
  // The first-layout copy marks its macroblock record as intra, so it needs a record to write to.
  // This local one takes the mark and is dropped on return.
  MbInfo scratch{};
  // coefLevels is read with the offsets of mbSampleBuf, so its luma samples must also start at
  // value 16.
  v->mb->mbSampleBuf = ctx->coefLevels;
  v->mb->currMbInfo = &scratch;
  return CopyMbReconstructionToPicture(v->mb.get());
}
