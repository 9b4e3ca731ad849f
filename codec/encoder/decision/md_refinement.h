// Refinement of a macroblock's frame-search record at coding time, with the
// choice between the searched motion and skip or direct priced by trial
// coding of the luma. Nothing in the encoder's coding path calls it yet.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"
#include "codec/motion/frame_search.h"

// The record (searched first when the picture's set is not analysed, over
// the job's macroblocks firstMb..endMb), merged, refined to quarter
// samples, weighed against skip (P) or direct (B), split when neither is
// taken, and the decision written into the macroblock; the luma residual of
// the decision into residual (residualStride values a row) and each
// partition's cost into partitionCosts when given. The skip test compares
// the rate-distortion costs of TrialCodeLumaRdCost (params' lambdaDouble,
// the macroblock's QP and field flag, no extra bits) of the macroblock as
// each decision writes it: skip and direct with the skip candidate's
// residual, the searched motion with its record's. Returns the final
// record's cost, 0xFFFFFFFF when the macroblock could not be refined.
uint32_t RefineMbFromFrameSearch(const FrameSearchParams *params, MacroBlockCtx *mb, uint32_t *partitionCosts,
                                 int16_t *residual, int32_t residualStride, int32_t firstMb, int32_t endMb);
