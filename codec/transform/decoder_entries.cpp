// The decoder's residual entries: they read the macroblock's coded-block
// pattern, QP and scaling state from its context and run the residual
// routines on its parsed levels.
#include "codec/core/os_services.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/transform/transform.h"

namespace {

// The levels are the parsed values; with the scaling path on, the
// dequantisers take the weighted rule and the macroblock's lists.
uint32_t Weighted(const MacroBlockCtx *mb) { return mb->MbScalingLists.useScalingPath ? 1u : 0u; }

const uint8_t *Weights4x4(const MacroBlockCtx *mb, uint32_t component) {
  return Weighted(mb) ? ResidualWeights4x4(mb, component) : nullptr;
}

const uint8_t *Weights8x8(const MacroBlockCtx *mb) { return Weighted(mb) ? ResidualWeights8x8(mb) : nullptr; }

}  // namespace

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

namespace {

void Intra16x16Entry(MacroBlockCtx *mbPtr, int16_t *residual, bool field) {
  const MbHeader *h = mbPtr->mbHeaderPtr;
  LumaCbpMasks masks;
  MakeLumaCbpMasks(h->CodedBlockPatternLuma & 15, &masks);
  const PackedQp qp = MakePackedQp(h->QPY % 52);
  const int16_t *levels = mbPtr->mbSampleBuf;
  const uint32_t weighted = Weighted(mbPtr);
  const uint8_t *weights = Weights4x4(mbPtr, 0);
  if (SimdLevel == 0)
    (field ? ReconLumaIntra16x16Residual_Field : ReconLumaIntra16x16Residual_Frame)(
        residual, levels + kCoefLumaDc, levels + kCoefLuma, &masks, qp, weighted, weights);
  else
    (field ? ReconLumaIntra16x16Residual_Field_SSE2 : ReconLumaIntra16x16Residual_Frame_SSE2)(
        residual, levels + kCoefLumaDc, levels + kCoefLuma, &masks, qp, weighted, weights);
}

int32_t ChromaEntry(MacroBlockCtx &mb, int16_t *chromaResidual, bool field) {
  const MbHeader *h = mb.mbHeaderPtr;
  const int8_t qpy = static_cast<int8_t>(h->QPY % 52);
  // The offsets come from the picture parameter set; GetPackedChromaQp clips
  // qPI into its table, so any byte here stays in range.
  const PackedQp qpCb = GetPackedChromaQp(qpy, h->chroma_qp_index_offset);
  const PackedQp qpCr = GetPackedChromaQp(qpy, h->second_chroma_qp_index_offset);
  const int16_t *levels = mb.mbSampleBuf;
  const uint32_t cbp = h->CodedBlockPatternChroma > 2 ? 2u : h->CodedBlockPatternChroma;
  const bool simd = SimdLevel == 1;
  const uint8_t *weightsCb = Weights4x4(&mb, 1), *weightsCr = Weights4x4(&mb, 2);
  if (field)
    return (simd ? ReconChromaResidual_Field_SSE2 : ReconChromaResidual_Field)(
        levels + kCoefCbAc, levels + kCoefCrAc, levels + kCoefCbDc, cbp, qpCb, qpCr, Weighted(&mb), chromaResidual,
        weightsCb, weightsCr);
  return (simd ? ReconChromaResidual_Frame_SSE2 : ReconChromaResidual_Frame)(
      levels + kCoefCbAc, levels + kCoefCrAc, levels + kCoefCbDc, cbp, qpCb, qpCr, Weighted(&mb), chromaResidual,
      weightsCb, weightsCr);
}

}  // namespace

void CalculateResidualLumaIntra16x16(MacroBlockCtx *mbPtr, int16_t *residual) {
  Intra16x16Entry(mbPtr, residual, false);
}

void CalculateResidualLumaIntra16x16_Field(MacroBlockCtx *mbPtr, int16_t *residual) {
  Intra16x16Entry(mbPtr, residual, true);
}

int32_t CalculateResidualChroma(MacroBlockCtx &mb, int16_t *chromaResidual) {
  return ChromaEntry(mb, chromaResidual, false);
}

int32_t CalculateResidualChroma_Field(MacroBlockCtx &mb, int16_t *chromaResidual) {
  return ChromaEntry(mb, chromaResidual, true);
}
