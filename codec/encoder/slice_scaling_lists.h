// The scaling lists of the encoder's slices. The encoder keeps its sequence
// lists in raster order (the quantiser's order; the writer reorders them
// into the stream's zigzag); the macroblock layer it reconstructs with
// keeps them as a decoder does, weight k belonging to level k.
#pragma once

#include <cstdint>

struct EncoderCore;
struct MacroBlockCtx;
struct ModeDecisionState;
struct SliceHeader;

// The lists of the slice into the macroblock context, so that the encoder's
// reconstruction dequantises as a decoder of the stream will, and the raster
// weights of the two 8x8 lists into the mode decision's quantiser (null when
// the lists are flat). 0, or -50 for a null argument.
int SetUpSliceScalingLists(const EncoderCore *core, const SliceHeader *sh, MacroBlockCtx *mb, ModeDecisionState *s);
