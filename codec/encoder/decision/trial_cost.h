// Rate-distortion costs of a macroblock's residual coded on trial: the luma
// or chroma residual is transformed, quantised and reconstructed, its levels
// are priced with the CAVLC block estimate (no neighbour context), and the
// distortion is the squared error of the reconstructed residual.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/encoder/context/rd_cost.h"
#include "codec/transform/transform.h"

struct MbHeader;

// Luma of one macroblock candidate, all in the raster order of 16 rows of 16
// (levels: 16 blocks of 16 in block order; for Intra16x16 level 0 of each
// block is unused, the DC values being in dcLevels).
struct alignas(16) LumaWorkRecord {
  uint32_t cbp;
  alignas(16) int16_t residual[256];
  alignas(16) int16_t reconResidual[256];
  alignas(16) int16_t dcLevels[16];
  alignas(16) int16_t levels[256];
};

// R = extraBits + the estimate of each of the 16 blocks of levels (all 16
// levels), D = the squared error of the record's reconstructed residual.
RdCost ComputeLumaRdCost(const int16_t levels[256], double lambda, const LumaWorkRecord &luma, uint32_t extraBits);
// R = the estimate of both DC blocks and of levels 1..15 of the eight AC
// blocks, D = the squared error of the reconstructed chroma residual.
RdCost ComputeChromaRdCost(double lambda, const ChromaWorkRecord &chroma);
// R = the estimate of the DC block and of levels 1..15 of the 16 AC blocks;
// no bits for the macroblock type, the prediction mode or the chroma. The
// record must hold the Intra16x16 transform's levels and reconstruction.
RdCost ComputeIntra16x16RdCost(double lambda, const LumaWorkRecord &luma);

// Skipped macroblocks (P_Skip, B_Skip) code no residual: R = extraBits and
// D = the residual's energy. Otherwise the luma is coded with the 4x4
// transform at the macroblock QP (flat weights); field selects the field
// scan. Fills levels and reconResidual.
RdCost TrialCodeLumaRdCost(double lambda, const MbHeader &header, LumaWorkRecord &luma, uint32_t extraBits,
                           int32_t field);
// Skipped macroblocks: R = 0, J = D = the residual's energy. Otherwise the
// chroma is coded at the QPc of the macroblock QP and the first chroma
// offset, with sliceType given to the chroma quantiser; field and weighted
// go to the chroma coding unchanged. Fills the levels, recon and the pattern.
RdCost TrialCodeChromaRdCost(double lambda, const MbHeader &header, ChromaWorkRecord &chroma, uint8_t sliceType,
                             int32_t field, uint8_t weighted);
// The sum of the luma and the chroma cost, with lambda.
RdCost TrialCodeMbRdCost(double lambda, const MbHeader &header, LumaWorkRecord &luma, ChromaWorkRecord &chroma,
                         uint32_t extraBits, uint8_t sliceType, int32_t field, uint8_t weighted);

// The samples of a block, the prediction plus (when coded) the reconstructed
// residual clipped to 0..255, and their SSD to the source; plain loops over
// whole blocks, which the compiler turns into vector code.
template <int kSamples>
uint32_t ReconstructBlock(const uint8_t *__restrict pred, const int16_t *__restrict recon, bool coded,
                          const uint8_t *__restrict src, uint8_t *__restrict pixels) {
  if (coded) {
    // The residual held to -256..255 first changes no clipped sum and keeps
    // the arithmetic in 16 bits.
    for (int i = 0; i < kSamples; ++i) {
      const int16_t r = recon[i] < -256 ? int16_t(-256) : (recon[i] > 255 ? int16_t(255) : recon[i]);
      const int16_t v = int16_t(pred[i] + r);
      pixels[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  } else {
    std::memcpy(pixels, pred, kSamples);
  }
  uint32_t ssd = 0;
  for (int i = 0; i < kSamples; ++i) {
    const int d = int(pixels[i]) - int(src[i]);
    ssd += uint32_t(d * d);
  }
  return ssd;
}
