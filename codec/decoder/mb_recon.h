// Reconstruction drivers of the decoder: after a macroblock has been parsed
// and its motion derived, they turn its levels into the residual and add it
// to the intra or inter prediction in the current picture.
//
// Residual layout in mbCoefBuf (16-bit values): luma 0..255, chroma 256..383
// (8 rows of 16 interleaved Cb, Cr values); 384 onwards stays zero and stands
// in wherever a kernel needs a residual but the macroblock has none.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

// Result of a failed prediction step of the inter drivers.
constexpr int kInterMbPredictionFailed = 1000;

// Coded inter macroblocks: 1 when a luma residual was added, 0 when none,
// kInterMbPredictionFailed when the prediction failed.
int DecodeOneInterMacroBlock_Frame(MacroBlockCtx *ctx);  // mbFieldMode 0 or 1
// The residual of an inter frame macroblock from its levels, as the decoder
// forms it: luma and chroma point at it, or are null where none is coded.
void CalculateInterResidual_Frame(MacroBlockCtx *ctx, const int16_t **luma, const int16_t **chroma);
int DecodeOneInterMacroBlock(MacroBlockCtx *ctx);        // field pictures, field MBs
// Skipped inter macroblocks: the prediction routine's status.
int DecodeOneInterMacroBlockNoResidual_Frame(MacroBlockCtx *ctx);
int DecodeOneInterMacroBlockNoResidual(MacroBlockCtx *ctx);

// Intra NxN and Intra16x16 macroblocks: 0 or the error of a step.
int DecodeOneIntraMacroBlock(MacroBlockCtx *ctx);           // frame macroblocks
int DecodeOneIntraMacroBlock_FieldPic(MacroBlockCtx *ctx);  // field pictures, field MBs
int DecodeOneIntraMacroBlock_AuxPic(MacroBlockCtx *ctx);    // monochrome auxiliary pictures

// I_PCM: the samples of mbSampleBuf (luma at values 16..271, Cb 272..335, Cr
// 336..399) into the picture, with the macroblock's own addressing (frame,
// field picture or MBAFF pair). The intra-mode bytes become those of an
// intra macroblock without NxN modes. Returns 0.
int CopyMbReconstructionToPicture(MacroBlockCtx *ctx);

// Left and above availability of intra prediction samples, with the
// constrained-intra rule.
void GetIntraNeighbourAvailability(const MacroBlockCtx *ctx, uint32_t constrained_intra_pred_flag, const MbInfo *mbA,
                                   const MbInfo *mbB, uint32_t *availA, uint32_t *availB);
