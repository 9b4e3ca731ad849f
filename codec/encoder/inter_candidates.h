// Inter candidates of P and B slices: the skipped macroblock, the direct
// macroblock and the 16x16 shapes found by a small search, each transformed,
// trial-coded and costed.
#pragma once

#include <cstdint>

#include "codec/encoder/mode_decision.h"

struct EncoderCore;
struct EncoderSliceContext;
struct Frame;

// The best of the P records and its cost; *best stays null when none could
// be costed.
void EvaluateInterCandidatesP(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                              uint8_t qp, int8_t qpDelta, double lambda, MbModeCandidate **best, RdCost *bestCost);

// Motion compensation, transform and quantisation of the inter candidate
// attached to the context (its motion is stored); levels and coded block
// patterns into the candidate.
int EncodeInterMbTransformQuant(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s);

// The B records: direct, B_Skip and the three 16x16 prediction modes.
void EvaluateInterCandidatesB(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                              uint8_t qp, int8_t qpDelta, double lambda, MbModeCandidate **best, RdCost *bestCost);

// Integer-then-sub-sample search of a 16x16 block in reference `ref`
// around the predictor and the zero vector; SAD plus the vector's bits.
// Returns the vector in quarter samples and, when cost is given, its cost.
// SearchBlock does the same for a block of the macroblock (offset and size
// in samples).
PackedMv SearchBlock(MacroBlockCtx *mb, Frame *ref, const uint8_t *sourceLuma, int16_t mvpX, int16_t mvpY,
                     uint32_t lambdaInt, int32_t range, int x0, int y0, int width, int height, uint32_t *cost);
PackedMv Search16x16In(MacroBlockCtx *mb, Frame *ref, const uint8_t *sourceLuma, int16_t mvpX, int16_t mvpY,
                       uint32_t lambdaInt, int32_t range, uint32_t *cost);
