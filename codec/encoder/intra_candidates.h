// Intra candidates of the normal mode decision: the Intra16x16 records with
// the chroma mode shared by all intra candidates, the Intra 4x4 mode search,
// and the completion of an intra macroblock's mode syntax.
#pragma once

#include <cstdint>

#include "codec/encoder/mode_decision.h"

struct EncoderCore;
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
// Prediction, transform and quantisation of every valid Intra16x16 record.
void EvaluateIntra16x16Candidates(MacroBlockCtx *mb, ModeDecisionState *s);
// The 4x4 modes of an I_NxN record, block by block by rate-distortion cost;
// the picture holds the source again afterwards. The search stops, and
// returns false, once the luma distortion of the blocks chosen reaches
// distortionLimit (the record is then incomplete).
bool IntraNxNModeSearch4x4(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint64_t distortionLimit);
// The same for the four 8x8 modes of an I_NxN record with the 8x8 transform.
bool IntraNxNModeSearch8x8(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint64_t distortionLimit);
// The fast intra decision drops intra records by the macroblock's class in
// the picture's class map (nothing with intraDecision 2). The first five
// places are the Intra16x16 modes 0..3 and the I_NxN record: a quiet
// macroblock loses I_NxN, an active one keeps only I_NxN, a flat or one-way
// textured one keeps DC, horizontal or vertical.
void PruneIntraCandidatesByMbClass(ModeDecisionState *s, const MacroBlockCtx *mb, const MbClassMap *classes);
// Every valid intra record trial-coded; the best one and its cost. With
// intraDecision 1 the class map prunes the records first. An I_NxN record
// whose distortion reaches distortionLimit cannot win (UINT64_MAX: every
// record can) and is left out; *best is null when none is left.
void EvaluateIntraCandidatesByTrialCoding(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s,
                                          MacroBlockCtx *mb, uint64_t distortionLimit, MbModeCandidate **best,
                                          RdCost *bestCost);
// Completes the intra candidate attached to the context: coded block
// patterns, the Intra16x16 mb_type index, partition modes.
void SetIntraPredModeSyntax(MacroBlockCtx *mb, ModeDecisionState *s);
// Intra16x16 DC with its chroma, prepared and completed: the candidate every
// macroblock can be coded with.
MbModeCandidate *FallbackIntraCandidate(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                                        uint8_t qp, int8_t qpDelta, double lambda);
