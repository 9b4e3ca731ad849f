// Intra candidates of the normal mode decision: the Intra16x16 records with
// the chroma mode shared by all intra candidates, the Intra 4x4 mode search,
// and the completion of an intra macroblock's mode syntax.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/decision/mode_decision.h"

struct EncoderSliceContext;
struct MbClassMap;

// Helpers of the intra mode searches: the mode bytes a neighbour offers for
// the predicted mode (its 8x8 ones when it used the 8x8 transform), the
// macroblock's luma in the picture, the availability code A x 8 + B x 4 +
// C x 2 + D of the NxN tables (constrained intra prediction makes inter
// neighbours absent), and prev_intraNxN_pred_mode_flag and
// rem_intraNxN_pred_mode of a mode.
const uint8_t *IntraNxNModeSource(const MbInfo *m);
uint8_t *MbLumaInPicture(const MacroBlockCtx *mb);
uint32_t IntraNxNNeighbourCode(const MacroBlockCtx *mb, bool constrained);
void SetIntraNxNModeSyntax(uint32_t mode, uint32_t predicted, uint8_t *prevFlag, uint8_t *rem);

// Neighbour availability of Intra16x16 and chroma prediction (constrained
// intra prediction makes inter neighbours unavailable).
void GetIntra16x16NeighbourAvailability(bool constrainedIntra, const MbInfo *a, const MbInfo *b, const MbInfo *d,
                                        bool *left, bool *top, bool *topLeft);

// Per macroblock: validity, QP, lambda of every intra record, and the chroma
// mode chosen and coded once for all of them.
void PrepareIntraCandidates(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp,
                            int8_t qpDelta, double lambda);
// The faster path's form: validity, QP and lambda of every intra record,
// chroma mode DC and no chroma coded; the chroma of the intra winner alone
// is chosen (with SATD plus `bias` per mode) and coded into it by
// GetBestIntraChromaAndLosify.
void PrepareIntraCandidatesFasterSP(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp, int8_t qpDelta,
                                    double lambda);
void GetBestIntraChromaAndLosify(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp, uint32_t bias,
                                 MbModeCandidate *winner);
// Prediction, transform and quantisation of every valid Intra16x16 record,
// and its estimated luma cost (ComputeIntra16x16RdCost) in rdCost. A caller
// that trial-codes every record, and so replaces that cost unread, passes
// withEstimate false: rdCost is then left as it is.
void EvaluateIntra16x16Candidates(MacroBlockCtx *mb, ModeDecisionState *s, bool withEstimate = true);
// The 4x4 modes of an I_NxN record, block by block, priced with the bits
// each mode really takes (CAVLC with the block's nC, or a copy of the
// CABAC engine that leaves the slice's own untouched); with the fast intra
// decisions (intraDecision 1 or 2) by the estimate, as the estimated search
// prices them, with the costs accumulated in the record's rdCost. The
// picture holds the source again afterwards. The search stops, and returns
// false, once the luma distortion of the blocks chosen reaches
// distortionLimit (the record is then incomplete).
bool IntraNxNModeSearch4x4_RdOpt(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                 uint64_t distortionLimit);
// The same for the four 8x8 modes of an I_NxN record with the 8x8 transform,
// priced with the CAVLC estimate.
bool IntraNxNModeSearch8x8_RdOpt(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                 uint64_t distortionLimit);
// The searches of the fast intra decisions: modes priced with the CAVLC
// estimate (J = D + (R x lambda16) >> 16 on the residual), the 4x4 modes in
// stages when all nine are available; the accumulated luma cost goes to the
// record's rdCost, and the search stops once it exceeds *bestSoFar (the
// record is then incomplete and its cost is not below *bestSoFar).
void IntraNxNModeSearch4x4_Rd(const RdCost *bestSoFar, MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c);
void IntraNxNModeSearch8x8_Rd(const RdCost *bestSoFar, MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c);
// A macroblock whose four 8x8 block activities are all below 4.
bool IsFlatMb(const MacroBlockCtx *mb);
// The fast intra decision drops intra records by the macroblock's class in
// the picture's class map (nothing with intraDecision 2). The first five
// places are the Intra16x16 modes 0..3 and the I_NxN record: a quiet
// macroblock loses I_NxN, an active one keeps only I_NxN, a flat or one-way
// textured one keeps DC, horizontal or vertical.
void PruneIntraCandidatesByMbClass(ModeDecisionState *s, const MacroBlockCtx *mb, const MbClassMap *classes);
// The fast intra decisions (intraDecision 1 and 2): the records pruned by
// the class map (intraDecision 1), compared by their estimated costs (no
// I_NxN for a flat macroblock with codeFlatIntraAs16x16), and only the
// winner coded on trial (with trialCoding). *best is null when no record is
// left.
void EvaluateIntraNxNCandidates(EncoderSliceContext *slice, ModeDecisionState *s,
                                MacroBlockCtx *mb, MbModeCandidate **best, RdCost *bestCost);
// Every valid intra record trial-coded; the best one (the first of the
// lowest cost) and its cost. An I_NxN record whose luma distortion alone
// reaches the best cost so far cannot win and is not coded (its rdCost is
// left at the worst); *best is null when there is no valid record.
void EvaluateIntraCandidatesByTrialCoding(EncoderSliceContext *slice, ModeDecisionState *s,
                                          MacroBlockCtx *mb, MbModeCandidate **best, RdCost *bestCost);
// Completes the intra candidate attached to the context: coded block
// patterns, the Intra16x16 mb_type index, partition modes.
void SetIntraPredModeSyntax(MacroBlockCtx *mb, ModeDecisionState *s);
// Intra16x16 DC with its chroma, prepared and completed: the candidate every
// macroblock can be coded with.
MbModeCandidate *FallbackIntraCandidate(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                                        uint8_t qp, int8_t qpDelta, double lambda);
