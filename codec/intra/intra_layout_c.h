// Chroma intra reconstruction on the third macroblock-context layout
// (MacroBlockCtxC: position, field bytes, picture, the prediction record
// with the constrained-intra flag and the chroma mode, the left and upper
// neighbours and the chroma residual). Macroblocks of MBAFF pairs are
// addressed as frame macroblocks.
#pragma once

#include <cstdint>

struct MacroBlockCtxC;

// Return 0; -1 for a chroma mode above 3; kErrBadInput for a missing record
// or a macroblock outside the picture. Nothing is written on failure.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraC(MacroBlockCtxC *ctx, uint32_t topAvailable,
                                                                  uint32_t leftAvailable, uint32_t leftAvailableLower);
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraC_SSE2(MacroBlockCtxC *ctx, uint32_t topAvailable,
                                                                       uint32_t leftAvailable);
// The neighbours from the record's left and upper MbInfo (present and, with
// constrained intra prediction, intra coded); the SSE2 build when SimdLevel
// is not 0, else the portable one with the left flag for both halves.
int32_t ReconstructIntraChromaC(MacroBlockCtxC *ctx);
