// The decoder's residual entries: they read the macroblock's coded-block
// pattern, QP and scaling state from its context and run the residual
// routines on its parsed levels.
#include "codec/core/os_services.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/transform/transform.h"
#include "codec/transform/transform_internal.h"

namespace {

// The levels are the parsed values; with the scaling path on, the
// dequantisers take the weighted rule and the macroblock's lists.
uint32_t Weighted(const MacroBlockCtx *mb) { return mb->MbScalingLists.useScalingPath ? 1u : 0u; }

// Null when the scaling path is off, so the pointer is null whenever the weighted flag passed
// beside it is 0. The callers below pass component 0 for luma, 1 for Cb and 2 for Cr.
const uint8_t *Weights4x4(const MacroBlockCtx *mb, uint32_t component) {
  return Weighted(mb) ? ResidualWeights4x4(mb, component) : nullptr;
}

// Follows the same pairing with the weighted flag as the 4x4 lists, but takes no component because
// only the luma entries use it.
const uint8_t *Weights8x8(const MacroBlockCtx *mb) { return Weighted(mb) ? ResidualWeights8x8(mb) : nullptr; }

}  // namespace

// The literal 0 after the weighted flag selects the frame form and the field entry passes 1. It is
// separate from mbFieldMode, which the portable 4x4 routine also takes.
void CalculateResidualLuma4x4(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma4x4Levels(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY, Weighted(mbPtr), 0,
                                 mbPtr->mbFieldMode, residual, Weights4x4(mbPtr, 0));
}

void CalculateResidualLuma4x4_Field(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma4x4Levels(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY, Weighted(mbPtr), 1,
                                 mbPtr->mbFieldMode, residual, Weights4x4(mbPtr, 0));
}

// The SSE2 routine has no mbFieldMode parameter, so the argument lists of the two 4x4 families are
// not interchangeable.
void CalculateResidualLuma4x4_SSE2(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma4x4Levels_SSE2(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY,
                                      Weighted(mbPtr), 0, residual, Weights4x4(mbPtr, 0));
}

void CalculateResidualLuma4x4_Field_SSE2(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma4x4Levels_SSE2(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY,
                                      Weighted(mbPtr), 1, residual, Weights4x4(mbPtr, 0));
}

// The 8x8 entries read the same coefficient area as the 4x4 ones but pass the 8x8 list; here too
// the literal 0 or 1 selects frame or field.
void CalculateResidualLuma8x8(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma8x8Levels(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY, Weighted(mbPtr), 0,
                                 residual, Weights8x8(mbPtr));
}

void CalculateResidualLuma8x8_Field(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma8x8Levels(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY, Weighted(mbPtr), 1,
                                 residual, Weights8x8(mbPtr));
}

void CalculateResidualLuma8x8_SSE2(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma8x8Levels_SSE2(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY,
                                      Weighted(mbPtr), 0, residual, Weights8x8(mbPtr));
}

void CalculateResidualLuma8x8_Field_SSE2(MacroBlockCtx *mbPtr, int16_t *residual) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  CalculateResidualLuma8x8Levels_SSE2(mbPtr->mbSampleBuf + kCoefLuma, h->CodedBlockPatternLuma, h->QPY,
                                      Weighted(mbPtr), 1, residual, Weights8x8(mbPtr));
}

// Takes plain values instead of a macroblock context. levels is the base of the whole coefficient
// buffer, since the DC and the other luma levels are found at fixed offsets from it.
void Intra16x16ResidualOf(const int16_t *levels, uint32_t cbpLuma, uint8_t qpy, uint32_t weighted,
                          const uint8_t *weights, bool field, bool simd, int16_t *residual) {
  LumaCbpMasks masks;
  // Only the low four bits of the pattern count, so a value of 0x1F is handled as 15.
  MakeLumaCbpMasks(cbpLuma & 15, &masks);
  // The modulo keeps the QP within 0..51 before it is packed: 51 stays 51, 52 becomes 0.
  const PackedQp qp = MakePackedQp(qpy % 52);
  if (!simd)
    (field ? ReconLumaIntra16x16Residual_Field : ReconLumaIntra16x16Residual_Frame)(
        residual, levels + kCoefLumaDc, levels + kCoefLuma, &masks, qp, weighted, weights);
  else
    (field ? ReconLumaIntra16x16Residual_Field_SSE2 : ReconLumaIntra16x16Residual_Frame_SSE2)(
        residual, levels + kCoefLumaDc, levels + kCoefLuma, &masks, qp, weighted, weights);
}

// Returns the driver's result, which is 0 on each of its paths. With weighted nonzero and a
// nonzero cbpChroma, both weight pointers must be valid, because the driver reads entry 0 of each
// to scale the DC levels.
int32_t ChromaResidualOf(const int16_t *levels, uint32_t cbpChroma, uint8_t qpy, int8_t cbOffset, int8_t crOffset,
                         uint32_t weighted, const uint8_t *weightsCb, const uint8_t *weightsCr, bool field, bool simd,
                         int16_t *chromaResidual) {
  // The remainder is at most 51, so the narrowing to int8_t cannot change it.
  const int8_t qp = static_cast<int8_t>(qpy % 52);
  // The offsets come from the picture parameter set; GetPackedChromaQp clips
  // qPI into its table, so any byte here stays in range.
  const PackedQp qpCb = GetPackedChromaQp(qp, cbOffset);
  // Each component gets its own QP because the two offsets may differ; the driver then prepares a
  // separate dequantisation rule for each.
  const PackedQp qpCr = GetPackedChromaQp(qp, crOffset);
  // Values above 2 become 2, so 3 takes the path with AC levels. 0 gives a zero residual whatever
  // the DC levels hold, and 1 uses the DC levels alone.
  const uint32_t cbp = cbpChroma > 2 ? 2u : cbpChroma;
  // Only the Cb DC address is passed. The driver reads eight levels from it, Cb in 0..3 and Cr in
  // 4..7, so the Cr DC levels must directly follow the Cb ones in the buffer.
  if (field)
    return (simd ? ReconChromaResidual_Field_SSE2 : ReconChromaResidual_Field)(
        levels + kCoefCbAc, levels + kCoefCrAc, levels + kCoefCbDc, cbp, qpCb, qpCr, weighted, chromaResidual,
        weightsCb, weightsCr);
  return (simd ? ReconChromaResidual_Frame_SSE2 : ReconChromaResidual_Frame)(
      levels + kCoefCbAc, levels + kCoefCrAc, levels + kCoefCbDc, cbp, qpCb, qpCr, weighted, chromaResidual,
      weightsCb, weightsCr);
}

namespace {

// Unlike the 4x4 and 8x8 entries, which have separate SSE2 functions, this one chooses the routine
// from SimdLevel on every call.
void Intra16x16Entry(MacroBlockCtx *mbPtr, int16_t *residual, bool field) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  Intra16x16ResidualOf(mbPtr->mbSampleBuf, h->CodedBlockPatternLuma, h->QPY, Weighted(mbPtr), Weights4x4(mbPtr, 0),
                       field, SimdLevel != 0, residual);
}

// Cb and Cr each bring their own QP offset and weight list; the luma QP is shared and is mapped to
// chroma in ChromaResidualOf.
int32_t ChromaEntry(MacroBlockCtx &mb, int16_t *chromaResidual, bool field) {
  const MbHeader *h = mb.mbHeaderPtr;
  return ChromaResidualOf(mb.mbSampleBuf, h->CodedBlockPatternChroma, h->QPY, h->chroma_qp_index_offset,
                          h->second_chroma_qp_index_offset, Weighted(&mb), Weights4x4(&mb, 1), Weights4x4(&mb, 2),
                          field, SimdLevel == 1, chromaResidual);
}

}  // namespace

void CalculateResidualLumaIntra16x16(MacroBlockCtx *mbPtr, int16_t *residual) {
  Intra16x16Entry(mbPtr, residual, false);
}

void CalculateResidualLumaIntra16x16_Field(MacroBlockCtx *mbPtr, int16_t *residual) {
  Intra16x16Entry(mbPtr, residual, true);
}

// chromaResidual must hold 128 values, as the driver writes 8 rows of 16 with Cb and Cr
// interleaved, even when no chroma is coded.
int32_t CalculateResidualChroma(MacroBlockCtx &mb, int16_t *chromaResidual) {
  return ChromaEntry(mb, chromaResidual, false);
}

int32_t CalculateResidualChroma_Field(MacroBlockCtx &mb, int16_t *chromaResidual) {
  return ChromaEntry(mb, chromaResidual, true);
}
