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

// The same for a macroblock of the second context layout: the samples of
// ctx->coefLevels into the state's picture, placed by the state's field
// bytes. 0, or kErrBadInput (nothing written) for a missing record or a
// macroblock outside the picture.
struct MacroBlockCtxB;
struct MbDecodeStateB;
int CopyMbReconstructionToPicture(MacroBlockCtxB *ctx, MbDecodeStateB *state);

// Block operations. stride is in values; blocks are 4 rows of 4.
// Transposes a block in place.
void TransposeBlock4x4(int16_t *block, int32_t stride);
// The 4x4 inverse integer transform over each column first, then over each
// row, each output (x + 32) >> 6: the transform of the transposed block,
// transposed. 0, or -1 for a null block.
int TransformInvResidualTranspose(int16_t *block, int32_t stride);
// Each of the 16 luma DC values c of an Intra16x16 macroblock becomes
// (c * (LevelScale4x4[qp % 6][0] << qp / 6) + 2) >> 2, kept to 16 bits.
void DequantIntra16x16LumaDc(int16_t *block, int32_t stride, int32_t qp);
// The reference samples of the 4x4 block at samples, by its availability
// {left, top, top-right, top-left}: refs[0..7] the row above with the
// above-right samples (the last above sample repeated when those are not
// available), refs[8..11] the left column, refs[12] the corner; 128 where
// a neighbour is not available.
void GatherIntra4x4RefSamples(const uint8_t *samples, intptr_t rowBytes, const uint8_t *availability,
                              uint8_t refs[13]);
// The plane-prediction values of the blockSize x blockSize block at samples
// (16 for luma, 8 for chroma; step is the distance of neighbouring samples
// in a row, 2 in the interleaved chroma plane): a, b and c of the plane
// a + b (x - N/2 + 1) + c (y - N/2 + 1). Another size logs and gives zeros.
void GetPlanePredParams(const uint8_t *samples, intptr_t rowBytes, int32_t step, int32_t blockSize, int32_t *a,
                        int32_t *b, int32_t *c);

// Left and above availability of intra prediction samples, with the
// constrained-intra rule.
void GetIntraNeighbourAvailability(const MacroBlockCtx *ctx, uint32_t constrained_intra_pred_flag, const MbInfo *mbA,
                                   const MbInfo *mbB, uint32_t *availA, uint32_t *availB);
