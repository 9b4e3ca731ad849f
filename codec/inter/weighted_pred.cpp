// Weighted sample prediction of one row: explicit single-list weighting, and
// the bi-predictive combination with pair weights (explicit or implicit).
#include "codec/inter/inter.h"

namespace {

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The fixed parameters of implicit bi-prediction, as the portable kernels
// apply them to the field weights of an MBAFF field macroblock.
WeightParams FieldImplicitWeights(const McPartitionRecord *part) {
  WeightParams w;
  w.w0 = part->fieldImplicitW0;
  w.w1 = part->fieldImplicitW1;
  w.offset = 0;
  w.shift = 6;
  w.round = 32;
  return w;
}

WeightParams RowWeights(const MacroBlockCtx *ctx, const McPartitionRecord *part, int bi, int component) {
  if (!bi) return SingleListWeightParams(ctx, part->part[0].predKind, part->part[0].refIdx, component);
  // Implicit weights of a field macroblock: computed from field picture
  // order counts by the driver.
  if (part->fieldImplicit) return FieldImplicitWeights(part);
  return BiPredWeightParams(ctx, part->part[0].refIdx, part->part[1].refIdx, component);
}

inline uint8_t WeightOne(const WeightParams &w, int32_t p) { return Clip255(((p * w.w0 + w.round) >> w.shift) + w.offset); }

inline uint8_t WeightTwo(const WeightParams &w, int32_t p0, int32_t p1) {
  return Clip255(((p0 * w.w0 + p1 * w.w1 + w.round) >> w.shift) + w.offset);
}

// Weights `count` bytes whose components repeat with period `Period`
// (1 for luma, 2 for interleaved chroma), component of byte i = first + i % Period.
// The period is a template argument so that the loops step whole periods
// with each component's parameters held in registers.
template <int Period>
void WeightRow(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtx *ctx,
               const McPartitionRecord *part, int32_t l0Offset, int firstComponent) {
  if (count <= 0) return;
  WeightParams w[Period];
  for (int c = 0; c < Period; c++) w[c] = RowWeights(ctx, part, bi, firstComponent + c);
  const uint8_t *l0 = dst + l0Offset;
  if (bi) {
    for (int32_t i = 0; i + Period <= count; i += Period)
      for (int c = 0; c < Period; c++) dst[i + c] = WeightTwo(w[c], l0[i + c], src[i + c]);
  } else {
    for (int32_t i = 0; i + Period <= count; i += Period)
      for (int c = 0; c < Period; c++) dst[i + c] = WeightOne(w[c], src[i + c]);
  }
}

}  // namespace

void WeightBlockExplicit(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtx *ctx,
                         const McPartitionRecord *part, int32_t l0Offset) {
  WeightRow<1>(dst, src, count, bi, ctx, part, l0Offset, 0);
}

void WeightBlockExplicitChroma(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtx *ctx,
                               const McPartitionRecord *part, int32_t l0Offset) {
  WeightRow<2>(dst, src, count & ~1, bi, ctx, part, l0Offset, 1);
}

void ImplicitBiPredWeights(int32_t pocCur, int32_t poc0, int32_t poc1, int longTerm, int32_t *w0, int32_t *w1) {
  auto clip3 = [](int32_t lo, int32_t hi, int64_t v) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); };
  const int32_t td = clip3(-128, 127, static_cast<int64_t>(poc1) - poc0);
  *w0 = *w1 = 32;
  if (td == 0 || longTerm) return;
  const int32_t tb = clip3(-128, 127, static_cast<int64_t>(pocCur) - poc0);
  const int32_t tx = (16384 + (td < 0 ? -td : td) / 2) / td;
  const int32_t distScaleFactor = clip3(-1024, 1023, (tb * tx + 32) >> 6);
  const int32_t weight1 = distScaleFactor >> 2;
  if (weight1 < -64 || weight1 > 128) return;
  *w1 = weight1;
  *w0 = 64 - weight1;
}
