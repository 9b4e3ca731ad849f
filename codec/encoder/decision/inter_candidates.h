// Inter candidates of P and B slices: the skipped and the direct macroblock,
// then every partition candidate given its motion by the macroblock motion
// estimation, shortlisted by motion cost, transformed, trial-coded and costed.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/decision/mode_decision.h"

struct EncoderSliceContext;
struct jvtLibParams;

// The B partition records of one transform size, in array order: for 16x8
// the same-list pairs L0/L0, L1/L1, Bi/Bi, then the six mixed pairs; then
// the same for 8x16. The pair pruning relies on the same-list records of a
// shape coming before its mixed ones.
constexpr int kBPartitionRecords = 18;
extern const uint8_t kBPartitionRecordTypes[kBPartitionRecords];

// The search buffers of a mode-decision state for its search type: the
// window table, both lists' reference slots and, for types 4 and 5, the
// search object. 0, or -108 with everything released.
int InitInterSearch(ModeDecisionState *s, const jvtLibParams *p);
void DisposeInterSearch(ModeDecisionState *s);

// B_Direct_16x16 (unless noDirect) and the skipped macroblock (unless
// noSkip) of the slice type: the best and the runner-up, indices into the
// slice type's array (kNoCandidateIndex and the worst cost for none). A
// direct macroblock with all four luma 8x8 blocks coded is the best at once
// (the skip is not tried); one with no luma coded is dropped. With
// adjustSkipModeCost 1 the skip is costed by AdjustSkipCostForHighLambda.
void EvaluateSkipDirectCandidate(EncoderSliceContext *slice, ModeDecisionState *s,
                                 MacroBlockCtx *mb, bool noDirect, bool noSkip, int *bestIndex, RdCost *bestCost,
                                 int *runnerIndex, RdCost *runnerCost);

// Above lambda 50 a skip's distortion weighs sqrt(lambda / 50) times more:
// J = trunc(D x sqrt(lambda / 50) + R x lambda). Lower lambdas (and one that
// does not compare) leave the cost as it is; the distortion is never changed.
void AdjustSkipCostForHighLambda(RdCost *cost);

// The partition candidates from first16x16Index on: motion for each, the
// ones of least motion cost trial-coded. The best starts as (startIndex,
// startCost), the runner-up as none.
void EvaluateInterCandidates(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                             int startIndex, RdCost startCost, int *bestIndex, RdCost *bestCost, int *runnerIndex,
                             RdCost *runnerCost);

// Keeps the first entry of a sorted motion shortlist and those after it up
// to the first whose cost exceeds the first's by more than a fifth (a
// reference picture) or a tenth; the rest are cleared to 0xFFFFFFFF.
void TrimMotionShortlist(uint32_t cost[], uint32_t index[], bool reference, uint32_t n);

// The MaxSubMbRectSize limit of the Baseline and Extended profiles up to
// level 3: false when the vectors of one list within a sub-macroblock of
// the attached candidate span a larger area (in integer samples, plus 6 in
// each direction) than maxRect.
bool CheckMaxSubMbRectSize(const MacroBlockCtx *mb, int profile_idc, int level_idc, uint32_t maxRect);

// In a composite picture a skip or direct macroblock predicts from its own
// sub-picture only: false when a derived partition of the attached record
// (every one, in each list it uses) reads rows of the other sub-picture.
bool SkipMotionFits(const EncoderSliceContext *slice, const MacroBlockCtx *mb);

// Motion compensation, transform and quantisation of the inter candidate
// attached to the context (its motion is stored); levels and coded block
// patterns into the candidate.
int EncodeInterMbTransformQuant(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s);
// Its transform and quantisation of a residual already formed against the
// candidate's prediction (luma rows of 16, chroma rows of 16 interleaved).
void TransformQuantInterMbResidual(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s,
                                   const int16_t lumaResidual[256], const int16_t chromaResidual[128]);
