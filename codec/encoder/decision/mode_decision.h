// The normal mode decision: every promising candidate macroblock is coded on
// trial in the slice's own writer and the one of lowest rate-distortion cost
// J = D + lambda x R is chosen. Candidates are complete macroblock records,
// made once per slice context in three arrays (intra, P, B) and re-used for
// every macroblock; deciding a macroblock fills some of them, costs them and
// points the macroblock context at the winner.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/context/slice_context.h"

struct Frame;
struct jvtLibParams;


// Fills the state from the parameters and makes the candidate records. 0, or
// -108 when the record block cannot be allocated. Inter macroblocks kept to
// the 8x8 transform switch the record's 8x8 transform and profile on
// (SwitchOnTransform8x8ForInter8x8TransformOnly); nothing else of it is
// written.
int InitModeDecision(ModeDecisionState *s, int widthInMbs, int heightInMbs, jvtLibParams *p);
void DisposeModeDecision(ModeDecisionState *s);
// Per slice: the slice's reference counts and flags into every record, and
// the slice-type dependent fields.
void SetMbCandidatesSliceParams(uint8_t skipOnlySlice, uint8_t forceIntraSlice, const PicParamSet *pps,
                                const SliceHeader *sh, ModeDecisionState *s);

// The macroblock lambda (not above lambdaLimit; raised for a non-reference
// picture by the macroblock's texture) and the QP delta against the slice's
// running QP, the QP first held to running QP - 26 .. + 25.
void ComputeMbLambda(uint8_t *qp, int8_t *qpDelta, double *lambda, int mbAddr, uint8_t sliceQp, uint16_t lambdaLimit,
                     const Frame *pic);

// Decides the macroblock at the context's position; afterwards the context
// points at the winning candidate. Always 0.
int DecideMbMode(int8_t qp, EncoderSliceContext *slice, ModeDecisionState *state, MacroBlockCtx *mb);

// QP, QP delta and lambda of the current macroblock into every record of the
// slice type's inter array. Always 0.
int SetInterCandidatesQp(ModeDecisionState *state, int8_t qpDelta, uint8_t qp, double lambda,
                         const EncoderSliceContext *slice);

// The candidate becomes the macroblock that the context codes.
void CopyMbCandidateToMbCtx(MbModeCandidate *c, MacroBlockCtx *mb);

// Trial coding: the writer's state at the start of the macroblock and the
// source copy, then writes that are counted and rewound.
void BeginMbTrialCoding(BitWriter *sliceWriter, MacroBlockCtx *mb, ModeDecisionState *s);
void TrialCodeMb(MacroBlockCtx *mb, ModeDecisionState *s, bool noSkipSyntax, uint32_t skipRun, uint32_t *bits);
void TrialCodeSkippedMb(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t skipRun, uint32_t *bits);
// The CABAC neighbour set of the context's macroblock: left, upper, current.
void CabacNeighboursOf(const MacroBlockCtx *mb, CABACSEInfo *out[4]);

// The macroblock of the context out of and back into the picture (16 rows
// of 16 luma, 8 rows of 16 interleaved chroma), each in the form the SIMD
// level selects.
void LoadMbSamples(const MacroBlockCtx *mb, uint8_t *luma, uint8_t *chroma);
void StoreMbSamples(const MacroBlockCtx *mb, const uint8_t *luma, const uint8_t *chroma);

// Cost of the candidate attached to the context, given its trial bits: it is
// reconstructed into the picture, measured against the source copy, and the
// source is put back. The worst cost when bits is 0xFFFFFFFF (not codable).
RdCost CostAttachedCandidate(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t bits);
// The decode-cost term of a trial cost: decodeCost x weight (truncated, at
// most what the cost can still hold) joins distortion and cost.
void AddDecodeCostToRdCost(uint32_t decodeCost, double weight, RdCost *cost);

// Outside the High profiles, levels are clamped to what a level_prefix of
// at most 15 codes; the macroblock is then reconstructed from the clamped
// levels, as the decoder will.
void LimitLevelsForProfile(const ModeDecisionState *s, int16_t *levels, uint32_t count);

// Writes the reconstruction of the candidate attached to the context into
// the picture, exactly as a decoder forms it. 0 or the failing step's status.
int ReconstructAttachedMb(MacroBlockCtx *mb);
// The decided macroblock's reconstruction: the decision's own where it made
// one, else ReconstructAttachedMb.
int ReconstructDecidedMb(MacroBlockCtx *mb, const ModeDecisionState *s);
