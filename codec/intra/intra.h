// Intra prediction: mode numbers, neighbour and availability tables, the
// predicted intra mode, the 4x4, 8x8, 16x16 and chroma prediction kernels,
// the decoder's intra reconstruction of a macroblock and the encoder's
// prediction-and-residual entries, chroma mode choice and search kernels.
//
// Pictures are 8-bit planes addressed by a sample pointer and a row pitch in
// bytes (twice the plane's row bytes for field addressing). The chroma plane
// and every chroma buffer hold Cb and Cr alternately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/syntax/code_length.h"
#include "codec/transform/transform.h"

struct MacroBlockCtx;
struct MbInfo;
struct FramePixels;

// ---- Modes ----
enum IntraPredMode : uint8_t {
  kIntraPredVertical = 0,
  kIntraPredHorizontal = 1,
  kIntraPredDC = 2,
  kIntraPredDiagonalDownLeft = 3,
  kIntraPredDiagonalDownRight = 4,
  kIntraPredVerticalRight = 5,
  kIntraPredHorizontalDown = 6,
  kIntraPredVerticalLeft = 7,
  kIntraPredHorizontalUp = 8,
};
constexpr uint8_t kIntraPredPlane_Intra16_is3 = 3;
constexpr uint8_t kIntraPredDC_Chroma_is0 = 0;
constexpr uint8_t kIntraPredHorizontal_Chroma_is1 = 1;
constexpr uint8_t kIntraPredVertical_Chroma_is2 = 2;
constexpr uint8_t kIntraPredPlane_Chroma_is3 = 3;
// Mode bytes of an MbInfo: not intra coded, and intra without NxN modes.
constexpr uint8_t kModeByteNotIntra = 0x22;
constexpr uint8_t kModeByteIntraNoNxN = 0x12;
// A candidate mode the encoder's searches mark as unavailable.
constexpr uint32_t kIntraCandidateUnavailable = 66;

// ---- Tables ----
// [variant 0..3][row A, B, D][block]: bit 0 inside the current macroblock,
// bits 1..4 the 4x4 block index.
extern const uint8_t Neighbour4x4Table[4][3][16];
// Entry 16 x block + availability code (A x 8 + B x 4 + C x 2 + D), 4 bytes.
extern const uint8_t (&IntraAvail4x4Table_SSE2)[256][4];  // left, top, top-right, top-left
extern const uint8_t (&IntraAvail4x4Table)[256][4];       // top-left, top-right, top, left
extern const uint8_t (&IntraAvail8x8Table)[64][4];        // left, top, top-right, top-left
extern const uint8_t (&IntraAvail8x8TableReversed)[64][4];
// Availability byte each 4x4/8x8 mode needs (index into a six-byte record).
extern const uint32_t IntraNxNModeRequirement[9];

// The mode a decoded block is predicted with. A mode that reads a
// neighbour not available for prediction is predicted as DC instead, which
// reads only the available neighbours (128 without any): no conforming
// stream asks for such a mode, and a damaged one must not read samples that
// belong to nobody or to a slice another thread is reconstructing.
// NxN: 4x4 and 8x8 modes, av as the 4x4/8x8 availability records give it
// (left, top, top-right, top-left).
uint32_t IntraNxNModeOrDc(uint32_t mode, const uint8_t *av);
uint8_t Intra16x16ModeOrDc(uint8_t mode, uint32_t top, uint32_t left, uint32_t topLeft);
// Chroma: both halves of the left edge are needed for horizontal and plane.
uint8_t IntraChromaModeOrDc(uint8_t mode, uint32_t top, uint32_t left, uint32_t leftLower, uint32_t topLeft);

uint32_t GetPredIntraNxNPredMode(uint32_t blk8x8, uint32_t constrainedIntraPredFlag, const uint8_t *const modeArrays[3]);
uint32_t GetPredIntraNxNPredMode_Mbaff(uint32_t blk4x4, uint32_t constrainedIntraPredFlag,
                                       const uint8_t *const modeArrays[4], const MacroBlockCtx *mbCtx);
// Variant 0..3 of Neighbour4x4Table for a macroblock (0 outside MBAFF frames).
int Neighbour4x4Variant(const MacroBlockCtx *mbCtx);
uint32_t DecodeIntraNxNPredMode(const uint8_t *record, uint32_t predictedMode, int32_t flagOffset, int32_t remOffset);

// ---- Intra 4x4 ----
// availability: {left, top, top-right, top-left}, each 0 or 1.
void IntraPred4x4(uint8_t *samples, uint32_t rowBytes, const int16_t *residual, const uint8_t *availability,
                  uint32_t mode);
void IntraPred4x4ByMode(uint8_t *samples, uint32_t rowBytes, const int16_t *residual, const uint8_t *availability,
                        uint32_t mode);
// A 4x4 block (4 rows of 4 bytes) of prediction plus 16-bit residual, read
// as signed 16-bit sums and clipped to 0..255, written at dst.
void AddResidual4x4(uint8_t *dst, uint32_t rowBytes, const uint8_t prediction[16], const int16_t residual[16]);
void AddResidual4x4_SSE2(uint8_t *dst, uint32_t rowBytes, const uint8_t prediction[16], const int16_t residual[16]);

typedef void (*IntraPred4x4Kernel)(uint8_t *samples, uint32_t rowBytes, const int16_t *residual,
                                   const uint8_t *availability);
void IntraPred4x4_Vertical_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_Horizontal_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_DC_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_DiagonalDownLeft_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_DiagonalDownRight_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_VerticalRight_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_HorizontalDown_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_VerticalLeft_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
void IntraPred4x4_HorizontalUp_SSE2(uint8_t *, uint32_t, const int16_t *, const uint8_t *);
extern const IntraPred4x4Kernel kIntraPred4x4Kernels_SSE2[9];

// ---- Intra 8x8 ----
// availability: {left, top, top-right, top-left[, 1, left & top & top-left]}.
void IntraPred8x8AllModes(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability, uint8_t mode,
                          uint8_t prediction[64]);
// The [1, 2, 1] filtered references of one 8x8 block; a group whose
// neighbours are missing is left zero.
struct Edge8x8 {
  int top[16];  // p'[0..15, -1]
  int left[8];  // p'[-1, 0..7]
  int corner;   // p'[-1, -1]
};
// For a search over the modes of one block: every reference that the
// availability {left, top, top-right, top-left} allows, gathered and filtered
// once; Predict8x8 then gives each mode's prediction as IntraPred8x8AllModes
// does. Reads no neighbour that the availability leaves out.
void GatherEdge8x8(const uint8_t *samples, intptr_t rowBytes, const uint8_t availability[4], Edge8x8 *e);
// The prediction of mode 0..8 from the filtered edge, rows of 8; DC takes
// the groups that availability has; a mode outside 0..8 gives 128.
void Predict8x8(const Edge8x8 &e, const uint8_t *availability, uint8_t mode, uint8_t prediction[64]);
// The same predictions; reads every field of e.
void Predict8x8_SSE2(const Edge8x8 &e, const uint8_t *availability, uint8_t mode, uint8_t prediction[64]);

// ---- Intra 16x16 ----
void IntraRecon16x16_Vertical(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraRecon16x16_Horizontal(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraRecon16x16_DC(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                        uint32_t leftAvailable);
void IntraRecon16x16_Plane(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraRecon16x16_Vertical_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraRecon16x16_Horizontal_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraRecon16x16_DC_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                             uint32_t leftAvailable);
void IntraRecon16x16_Plane_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraPredResidual16x16_Vertical(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidual16x16_Horizontal(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidual16x16_DC(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                               uint32_t topAvailable, uint32_t leftAvailable);
void IntraPredResidual16x16_Plane(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidual16x16_Vertical_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidual16x16_Horizontal_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidual16x16_DC_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                                    uint32_t topAvailable, uint32_t leftAvailable);
void IntraPredResidual16x16_Plane_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPred16x16_Vertical_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred);
void IntraPred16x16_Horizontal_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred);
void IntraPred16x16_DC_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, uint32_t topAvailable,
                            uint32_t leftAvailable);
void IntraPred16x16_Plane_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred);
void IntraPred16x16Dc(uint32_t topAvailable, uint32_t leftAvailable, const uint8_t *p, int32_t rowBytes,
                      uint16_t out[8]);
void IntraPredPlaneParams16x16(const uint8_t *p, int32_t rowBytes, int16_t *aOut, int16_t bcOut[8]);

int32_t ReconstructIntra16x16Luma(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                                  uint32_t leftAvailable, uint8_t predictionMode);
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16(uint8_t *p, int32_t rowBytes,
                                                                    const int16_t *residual, uint32_t topAvailable,
                                                                    uint32_t leftAvailable, uint8_t predictionMode);
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16_SSE2(uint8_t *p, int32_t rowBytes,
                                                                         const int16_t *residual,
                                                                         uint32_t topAvailable,
                                                                         uint32_t leftAvailable,
                                                                         uint8_t predictionMode);
int32_t MyIntraPredFwd(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t topAvailable,
                       uint32_t leftAvailable, uint32_t predictionMode);
int32_t MyIntraPredFwd_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                            uint32_t topAvailable, uint32_t leftAvailable, uint32_t predictionMode);
// The SATDs (Satd16x16 of the macroblock at p against a prediction) of the
// vertical, horizontal and DC predictions into satd[0..2], each only when
// bit (1 << mode) of `modes` is set; the others are left alone. Vertical
// reads only the row above, horizontal only the column to the left, DC what
// the availability flags allow. The SSE2 form transforms the macroblock once:
// the transforms of these predictions are zero but for one row or column of
// each block's coefficients, so each SATD is the source's coefficients less
// those few values.
void Intra16x16EdgeModeSatds(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                             uint32_t modes, uint32_t satd[3]);
void Intra16x16EdgeModeSatds_SSE2(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                                  uint32_t modes, uint32_t satd[3]);
int32_t MyIntraPredFwdPredOnly_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, uint32_t topAvailable,
                                    uint32_t leftAvailable, uint32_t predictionMode);

// ---- Chroma ----
void IntraReconChroma_DC(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t top, uint32_t left,
                         uint32_t leftLower);
void IntraReconChroma_DC_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t top, uint32_t left);
void IntraReconChroma_Horizontal(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraReconChroma_Horizontal_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraReconChroma_Vertical(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraReconChroma_Vertical_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraReconChroma_Plane(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraReconChroma_Plane_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual);
void IntraPredResidualChroma_DC(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t top,
                                uint32_t left);
void IntraPredResidualChroma_Horizontal(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidualChroma_Vertical(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
void IntraPredResidualChroma_Plane(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual);
// The eight DC values: blocks 0..3 of Cb, then of Cr.
void IntraPredChromaDc(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left, uint32_t leftLower,
                       uint8_t out[8]);

struct ChromaModeChoice {
  uint8_t winner;
  ChromaWorkRecord slot[2];
};

int32_t MyIntraPredFwdUV(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t topAvailable,
                         uint32_t leftAvailable, uint32_t predictionMode);
int32_t MyIntraPredFwdUV_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                              uint32_t topAvailable, uint32_t leftAvailable, uint32_t predictionMode);
uint8_t ChooseIntraChromaPredMode(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                                  uint32_t topLeftAvailable, ChromaModeChoice &choice);
uint8_t ChooseIntraChromaPredModeBiased(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable,
                                        uint32_t leftAvailable, uint32_t topLeftAvailable, ChromaModeChoice &choice,
                                        int32_t bias);
uint32_t SadChromaResidual(const int16_t *residual);
uint32_t SadChromaResidual_SSE2(const int16_t *residual);
int32_t ChromaSatd8x8UV(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                        int32_t predictionRowBytes);
int32_t ChromaSatd8x8UV_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                             int32_t predictionRowBytes);

// Chroma reconstruction of an intra macroblock at an explicit address: p the
// macroblock's first chroma byte, rowBytes its pitch.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt(uint8_t *p, int32_t rowBytes,
                                                                   const int16_t *residual, uint32_t topAvailable,
                                                                   uint32_t leftAvailable,
                                                                   uint32_t leftAvailableLower,
                                                                   uint8_t predictionMode);
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt_SSE2(uint8_t *p, int32_t rowBytes,
                                                                        const int16_t *residual,
                                                                        uint32_t topAvailable,
                                                                        uint32_t leftAvailable,
                                                                        uint8_t predictionMode);

// ---- Encoder intra 4x4 / 8x8 search kernels ----
struct IntraNeighbourSamples {
  uint8_t leftColumn[16];
  uint8_t topRow[16];
  uint16_t source[16];
  const uint8_t *samples;
  uint32_t rowBytes;
};

struct Intra8x8SearchBlock {
  alignas(16) uint8_t prediction[64];
  alignas(16) uint8_t source[64];
};

void PrepareIntraNeighbourSamples(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability,
                                  IntraNeighbourSamples &out);
void GetIntra4x4PredictionAndResidual(const IntraNeighbourSamples &nbr, uint8_t pred[16], int16_t residual[16],
                                      const uint8_t *availability, uint32_t mode);
// The SSE2 form works on the work picture itself and on several modes at once:
// the modes of modeMask (bit m: mode m, 0..8) predicted from one gathering of
// the edge into pred[m], and, unless residual is null, residual[m] = source -
// pred[m]. Each mode is predicted as IntraPred4x4 predicts it wherever the
// availability allows it (the corner is read only when left, top and
// top-left are all there). Entries of other modes are left alone.
void GetIntra4x4PredictionAndResidual_SSE2(const uint8_t *samples, uint32_t rowBytes, uint8_t pred[9][16],
                                           int16_t residual[9][16], const uint8_t *availability,
                                           uint32_t modeMask);
// Get4x4ResidualOfTwoModes_SSE2, the faster search's pair of residuals, is
// inline in intra_search_sse2.h.
// The 8x8 search's block record, inline for the search's mode loop: the
// source from the mode decision's source macroblock (16 bytes a row), and
// the residual of the record's prediction.
inline void CopyBlock8x8(const uint8_t *source, Intra8x8SearchBlock &block) {
  for (int y = 0; y < 8; ++y) std::memcpy(block.source + 8 * y, source + 16 * y, 8);
}
inline void GetResidual8x8(const Intra8x8SearchBlock &block, int16_t residual[64]) {
  // Distinct buffers: the loop runs on whole registers.
  auto difference = [](const uint8_t *__restrict a, const uint8_t *__restrict b, int16_t *__restrict d) {
    for (int k = 0; k < 64; ++k) d[k] = static_cast<int16_t>(a[k] - b[k]);
  };
  difference(block.source, block.prediction, residual);
}

// ---- Decoder macroblock reconstruction ----
// First luma (chroma) byte of the macroblock and its row pitch, for frame
// pictures, fields of a frame buffer and MBAFF pairs.
void GetIntraLumaPlacement(const MacroBlockCtx *mb, uint8_t **origin, intptr_t *pitch);
void GetIntraChromaPlacement(const MacroBlockCtx *mb, uint8_t **origin, intptr_t *pitch);
// residual: the macroblock's 16x16 luma residual, or the zero area.
void CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(MacroBlockCtx *mbCtx, const int16_t *residual);
void CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2(MacroBlockCtx *mbCtx, const int16_t *residual);
void CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(MacroBlockCtx *mbCtx, const int16_t *residual);
void CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(MacroBlockCtx *mbCtx, const int16_t *residual);
int32_t ReconstructIntraChroma(MacroBlockCtx &mb, const int16_t *residual, uint32_t topAvailable,
                               uint32_t leftAvailable, uint32_t leftAvailableLower, uint8_t predictionMode);
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntra(MacroBlockCtx &mb, const int16_t *residual,
                                                                 uint32_t topAvailable, uint32_t leftAvailable,
                                                                 uint32_t leftAvailableLower,
                                                                 uint8_t predictionMode);
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(MacroBlockCtx &mb, const int16_t *residual,
                                                                      uint32_t topAvailable, uint32_t leftAvailable,
                                                                      uint8_t predictionMode);
