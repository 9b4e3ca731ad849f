/*
 * Prices a macroblock's residual for mode decision by coding it on trial. The TrialCode functions
 * transform, quantise and reconstruct into the caller's work record, and the Compute functions
 * then read levels and reconstruction back from that record. A Compute function called directly
 * therefore needs a record that is already filled. Skipped macroblocks bypass the transform and
 * cost only the energy of their residual.
 */
#include "codec/encoder/decision/trial_cost.h"

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"

namespace {

// 16 is the neutral weight of an H.264 scaling list, so trial quantisation favours no frequency,
// whatever lists the parameter sets hold.
constexpr uint8_t kFlatWeights[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

bool IsSkipped(const MbHeader &header) {
  return header.mb_type_table == kMBType_P_Skip || header.mb_type_table == kMBType_B_Skip;
}

// The estimate of levels 1..15 of each 16-level block.
uint32_t AcBlockBits(const int16_t *blocks, int count) {
  uint32_t bits = 0;
  // Position 0 of each block is the DC level, priced separately by the callers, so the estimate
  // starts one further on and covers 15.
  for (int k = 0; k < count; ++k) bits += EstimateCAVLCBlockBits(blocks + 16 * k + 1, 15);
  return bits;
}

uint32_t LumaSsd(const LumaWorkRecord &luma) {
  return (SimdLevel == 1 ? SsdLuma_SSE2 : SsdLuma)(luma.residual, luma.reconResidual);
}

}  // namespace

RdCost ComputeLumaRdCost(const int16_t levels[256], double lambda, const LumaWorkRecord &luma, uint32_t extraBits) {
  uint32_t bits = extraBits;
  // The levels come in apart from the record, but the distortion is still taken from the record's
  // residuals; both must describe the same coding.
  for (int k = 0; k < 16; ++k) bits += EstimateCAVLCBlockBits(levels + 16 * k, 16);
  return MakeRdCost(bits, LumaSsd(luma), lambda);
}

RdCost ComputeChromaRdCost(double lambda, const ChromaWorkRecord &chroma) {
  const uint32_t bits = EstimateCAVLCBlockBits(chroma.dcLevels, 4) + EstimateCAVLCBlockBits(chroma.dcLevels + 4, 4) +
                        AcBlockBits(chroma.cbAcLevels, 4) + AcBlockBits(chroma.crAcLevels, 4);
  return MakeRdCost(bits, SsdChroma(&chroma.residual[0][0], &chroma.recon[0][0]), lambda);
}

RdCost ComputeIntra16x16RdCost(double lambda, const LumaWorkRecord &luma) {
  const uint32_t bits = EstimateCAVLCBlockBits(luma.dcLevels, 16) + AcBlockBits(luma.levels, 16);
  return MakeRdCost(bits, LumaSsd(luma), lambda);
}

RdCost TrialCodeLumaRdCost(double lambda, const MbHeader &header, LumaWorkRecord &luma, uint32_t extraBits,
                           int32_t field) {
  // This path leaves levels and reconResidual untouched, so they may still hold an earlier
  // candidate's data.
  if (IsSkipped(header)) return MakeRdCost(extraBits, SumSquaresLuma(luma.residual), lambda);
  alignas(128) int16_t recon[256];
  TransformQuantReconInterLuma4x4(luma.residual, MakePackedQp(header.QPY), recon, luma.levels, field, 0,
                                  kFlatWeights);
  std::memcpy(luma.reconResidual, recon, sizeof recon);
  return ComputeLumaRdCost(luma.levels, lambda, luma, extraBits);
}

RdCost TrialCodeChromaRdCost(double lambda, const MbHeader &header, ChromaWorkRecord &chroma, uint8_t sliceType,
                             int32_t field, uint8_t weighted) {
  if (IsSkipped(header)) return MakeRdCost(0, SumSquaresChroma(&chroma.residual[0][0]), lambda);
  std::memcpy(chroma.recon, chroma.residual, sizeof chroma.recon);
  chroma.chromaQp = GetPackedChromaQp(int8_t(header.QPY), header.chroma_qp_index_offset);
  chroma.sliceType = sliceType;
  TransformQuantReconChromaMb(chroma, field, weighted, kFlatWeights);
  return ComputeChromaRdCost(lambda, chroma);
}

RdCost TrialCodeMbRdCost(double lambda, const MbHeader &header, LumaWorkRecord &luma, ChromaWorkRecord &chroma,
                         uint32_t extraBits, uint8_t sliceType, int32_t field, uint8_t weighted) {
  // extraBits goes to the luma cost alone, so it is counted once in the sum.
  return AddRdCosts(TrialCodeLumaRdCost(lambda, header, luma, extraBits, field),
                    TrialCodeChromaRdCost(lambda, header, chroma, sliceType, field, weighted));
}
