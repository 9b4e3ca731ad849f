// Motion compensation on the third macroblock-context layout
// (MacroBlockCtxC): the weighting, luma fetch and chroma kernels that take
// that record, the portable frame and field drivers and the reconstruction
// wrappers. They run the same code as their first-layout twins, reading
// the position, field bytes, lists, partitions, weights, picture and
// residual from the one record.
#pragma once

#include <cstdint>

#include "codec/inter/inter.h"

struct MacroBlockCtxC;

// As WeightBlockExplicit, WeightBlockExplicitChroma, FetchTiledBlock,
// FetchTiledBlockQpel and MotionCompChromaBilinear, with the weighting
// state and the field bytes of ctx.
void WeightBlockExplicitC(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtxC *ctx,
                          const McPartitionRecord *part, int32_t l0Offset);
void WeightBlockExplicitChromaC(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtxC *ctx,
                                const McPartitionRecord *part, int32_t l0Offset);
void FetchTiledBlockC(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                      int weighted, int bi, const MacroBlockCtxC *ctx, const McPartitionRecord *part,
                      int32_t l0Offset);
void FetchTiledBlockQpelC(const MacroBlockCtxC *ctx, const McBlockRect *rect, const HalfPelPlanes *planes,
                          uint8_t phase, uint8_t *dst, int32_t dstPitch, int weighted, int bi,
                          const McPartitionRecord *part, int32_t l0Offset);
void MotionCompChromaBilinearC(uint8_t *dst, int32_t dstPitch, const FramePixels *ref, const McBlockRect *rect, int dx,
                               int dy, int weighted, int bi, const MacroBlockCtxC *ctx, const McPartitionRecord *part,
                               int32_t l0Offset, int slot);

// The portable drivers: the macroblock's prediction into dest, frame
// macroblocks, or the macroblocks of a field picture (chroma vectors
// moved between fields of opposite parity). Return 0; kErrBadInput for a
// missing record; kErrBadStream for partitions or references that do not
// exist; kMemFullErr when a reference's planes cannot be built.
int MotionCompMacroblock_DecoC(MacroBlockCtxC *ctx, const MbPredDest *dest);
int MotionCompMacroblock_DecoFieldC(MacroBlockCtxC *ctx, const MbPredDest *dest);

// Prediction straight into the current picture, then the record's
// residuals added with clipping. Return the driver's status, or
// kErrBadInput for a missing picture or a macroblock outside it.
int ReconstructInterMacroBlockC_Frame(MacroBlockCtxC *ctx);
int ReconstructInterMacroBlockC_Field(MacroBlockCtxC *ctx);
