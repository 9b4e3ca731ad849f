// Pieces of the faster mode decision shared by its source files.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/decision/mode_decision.h"

// What the intra decision takes from the driver.
struct FasterIntraContext {
  uint32_t lambdaInt;
  uint32_t interJ;       // the inter winner's cost, all ones when none
  bool inInterArea;      // the neighbours and the colocated macroblock are inter
  uint8_t only8x8IntraInI;
  const uint32_t *blockActivity;  // the macroblock's four 8x8 activities, or null
};

// The cheapest intra candidate (null when no size could be tried or every
// search gave up) and its cost (J only).
MbModeCandidate *DecideIntraMbMode_FasterSP(const FasterIntraContext &x, MacroBlockCtx *mb, ModeDecisionState *s,
                                            RdCost *cost);
// Transform, quantisation and reconstruction of an Intra16x16 candidate's
// luma residual (left by the 16x16 mode choice in the record).
void TransformQuantIntra16x16Candidate(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c);
