// Intra reconstruction on the second macroblock-context layout: the chroma
// SSE2 build on MacroBlockCtxB (position, chroma mode) and MbDecodeStateB
// (field bytes, picture, chroma residual, constrained-intra flag and the
// neighbours' mode bytes) with its two wrappers, which derive the
// neighbours' availability, and the luma 8x8 build that takes its
// neighbours from a first-layout context. A field macroblock of an MBAFF
// pair is addressed as a frame macroblock of the pair.
#pragma once

#include <cstdint>

struct MacroBlockCtx;
struct MacroBlockCtxB;
struct MbDecodeStateB;

// Returns 0; -1 for a chroma mode above 3; kErrBadInput for a missing record
// or a macroblock outside the picture. Nothing is written on failure.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state,
                                                                       uint32_t topAvailable, uint32_t leftAvailable);
// Luma I_NxN with the 8x8 transform: position, luma coded flag and mode
// syntax from ctx; field bytes, picture, luma residual, constrained flag,
// the neighbours' records and the record that takes the macroblock's own
// modes from state. Returns 0, or kErrBadInput with nothing written.
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state);
// The same with the neighbours' records (and the record that takes the
// macroblock's own modes) from the first-layout context.
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(const MacroBlockCtx *neighbours,
                                                                            MacroBlockCtxB *ctx,
                                                                            MbDecodeStateB *state);
// The neighbours from the state's mode-byte pointers: present and, with
// constrained intra prediction, intra coded (first mode byte not 0x22).
int32_t ReconstructIntraChromaB(MacroBlockCtxB *ctx, MbDecodeStateB *state);
// The same with the neighbours from the left and upper MbInfo records of mb.
int32_t ReconstructIntraChromaBMixed(const MacroBlockCtx *mb, MacroBlockCtxB *ctx, MbDecodeStateB *state);
