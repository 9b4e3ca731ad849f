// Chroma intra reconstruction on the second macroblock-context layout: the
// SSE2 build on MacroBlockCtxB (position, chroma mode) and MbDecodeStateB
// (field bytes, picture, chroma residual, constrained-intra flag and the
// neighbours' mode bytes), and its two wrappers, which derive the
// neighbours' availability. A field macroblock of an MBAFF pair is
// addressed as a frame macroblock of the pair.
#pragma once

#include <cstdint>

struct MacroBlockCtx;
struct MacroBlockCtxB;
struct MbDecodeStateB;

// Returns 0; -1 for a chroma mode above 3; kErrBadInput for a missing record
// or a macroblock outside the picture. Nothing is written on failure.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state,
                                                                       uint32_t topAvailable, uint32_t leftAvailable);
// The neighbours from the state's mode-byte pointers: present and, with
// constrained intra prediction, intra coded (first mode byte not 0x22).
int32_t ReconstructIntraChromaB(MacroBlockCtxB *ctx, MbDecodeStateB *state);
// The same with the neighbours from the left and upper MbInfo records of mb.
int32_t ReconstructIntraChromaBMixed(const MacroBlockCtx *mb, MacroBlockCtxB *ctx, MbDecodeStateB *state);
