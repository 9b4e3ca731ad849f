// Tests that let the normal mode decision skip work, from the picture's
// frame motion analysis, the decisions already taken for the neighbouring
// macroblocks, the texture statistics and the decode-complexity options.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include "codec/core/decode_complexity.h"
#include "codec/encoder/context/rd_cost.h"
#include "codec/mb/mb_context.h"

// Whether intra candidates are worth trying: false when an inter neighbour
// with the same first references moved like this macroblock at a similar
// cost. The HD form also tries intra whenever an 8x8 block is nearly flat.
bool ShouldTryIntraContextual(const MacroBlockCtx *mb);
bool ShouldTryIntraContextualHD(const MacroBlockCtx *mb);

// Whether the search may end after a skip that won: a skipped neighbour
// with the skip's motion, similar activity and a cost at most 10% below.
// *distortionTooHigh tells a skip whose distortion exceeds twice the
// neighbours' and 25 lambda (not written when the macroblock has no frame
// motion).
bool ShouldStopAfterSkip(const RdCost *skipCost, const MacroBlockCtx *mb, bool *distortionTooHigh);

// With forceNoMediumAndHardSubPel: a skip whose vectors need both
// fractional components is removed from the best (and the runner-up is
// cleared); true when that happened.
bool RejectSkipForHardSubPel(const MacroBlockCtx *mb, const DecodeComplexityOptions *opt, int *bestIndex,
                             RdCost *bestCost, int *runnerIndex, RdCost *runnerCost);
