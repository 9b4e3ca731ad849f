// The normal mode decision: every promising candidate macroblock is coded on
// trial in the slice's own writer and the one of lowest rate-distortion cost
// J = D + lambda x R is chosen. Candidates are complete macroblock records,
// made once per slice context in three arrays (intra, P, B) and re-used for
// every macroblock; deciding a macroblock fills some of them, costs them and
// points the macroblock context at the winner.
#pragma once

#include <cstdint>

#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/encoder/context/rd_cost.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/inter_search.h"
#include "codec/syntax/bit_writer.h"

struct MotionSearch;

struct EncoderCore;
struct EncoderSliceContext;
struct PicParamSet;
struct SliceHeader;
struct jvtLibParams;

// "No record" of an index field.
constexpr int32_t kNoCandidateIndex = 99999;
constexpr int kIntraCandidatePlaces = 6;
constexpr int kShortlistEntries = 24;

// Luma coding of a candidate: coded flags per 4x4 block (per 8x8 block in the
// first four with the 8x8 transform; for Intra16x16 the first holds the luma
// coded-block pattern), the prediction, the residual (source minus
// prediction) and the reconstructed residual, all 16 rows of 16.
struct alignas(16) MbCoefficientRecord {
  uint8_t codedFlags[16];
  alignas(16) uint8_t prediction[256];
  alignas(16) int16_t residual[256];
  alignas(16) int16_t reconResidual[256];
  alignas(16) int16_t chromaReconResidual[128];  // inter records, rows of Cb then Cr as in ChromaWorkRecord
};

struct alignas(16) MbModeCandidate {
  uint32_t valid;  // intra: usable for the current macroblock
  MbHeader mbHeader;
  MbPredInfo mbPredInfo;
  double lambda;
  double decodeCostWeight;
  MbInfo mbInfo;  // its stored-motion pointer points at motionParts
  alignas(16) MbPartEntry motionParts[16];
  void *fastInterAreaA;
  void *fastInterAreaB;
  MbCoefficientRecord coefficientRecord;
  alignas(16) int16_t levels[kMbCoefLevelsCount];
  ChromaWorkRecord *chromaRecord;
  RdCost rdCost;
  // Intra: the luma SSD of the search's reconstruction, which is the
  // decoder's where the trial-coding decision says so.
  uint32_t lumaSsd;
  alignas(16) uint8_t reconLuma[256];
  alignas(16) uint8_t reconChroma[128];
};

struct ModeDecisionState {
  uint16_t lambdaLimit;
  uint16_t adjustSkipModeCost;
  int32_t intraDecision;
  int32_t interDecision;
  uint8_t intra16x16Only;
  uint8_t intra8x8Only;
  uint8_t intra4x4Only;
  uint8_t interP16x16Only;
  uint8_t inter8x8TransformOnly;
  uint8_t tryPSkip;
  uint8_t tryPSubMb;
  uint8_t interB16x16Only;
  uint8_t tryBSkip;
  uint8_t tryDirect;
  uint8_t tryBSubMb;
  uint8_t onlySubMbIs8x8InP;
  uint8_t onlySubMbIs8x8InB;
  uint8_t trySubMb;
  int32_t excludedBPredMode;
  uint8_t forceInterInP;
  uint8_t forceInterInB;
  uint8_t forceIntra;
  uint8_t forceIntraInPB;
  uint8_t skipOnly;
  uint8_t codeFlatIntraAs16x16;
  uint8_t intraPruning;
  uint8_t interPruning;
  uint8_t codedPruning;
  uint8_t skipRemoval;
  int32_t nMinMCostModesForRDOpt;
  int32_t pSkipIndex;
  int32_t bSkipIndex;
  int32_t directIndex;
  int32_t skipIndex;
  int32_t pSub8x8Index;
  int32_t bSub8x8Index;
  int32_t sub8x8Index;
  int32_t pQuick8x8Index;
  int32_t bQuick8x8Index;
  int32_t quick8x8Index;
  int32_t p16x16Index;
  int32_t b16x16Index;
  int32_t first16x16Index;
  int32_t intraCount;
  int32_t pCount;
  int32_t bCount;
  int32_t recordCount;
  MbModeCandidate *recordBlock;
  MbModeCandidate *intraCandidates;
  MbModeCandidate *pCandidates;
  MbModeCandidate *bCandidates;
  MbModeCandidate *decidedCandidate;
  // The decided macroblock's finished reconstruction when the decision
  // already made it (luma 16x16, chroma 16x8 at pitch 16), or null: then
  // ReconstructDecidedMb rebuilds it. Cleared at each macroblock's start.
  const uint8_t *decidedReconLuma;
  const uint8_t *decidedReconChroma;
  // Else the decided inter macroblock's prediction with its final motion
  // (same layout), or null; its residual is still to be added.
  const uint8_t *decidedPredLuma;
  const uint8_t *decidedPredChroma;
  uint8_t intraRdWeight;
  uint8_t interRdWeight;
  uint8_t trialCoding;
  ChromaModeChoice chromaChoice;
  // The chroma SSD every intra record of the macroblock shares (its chroma
  // is coded once), known after the first record reconstructed in full.
  uint32_t intraChromaSsd;
  uint8_t intraChromaSsdKnown;
  // Without scaling matrices and with levels that need no clamping, the
  // reconstruction the searches and transforms form is the decoder's: the
  // trial costs are priced from it.
  uint8_t trialReconIsDecoders;
  uint8_t constrained_intra_pred_flag;
  uint32_t shortlistIndex[kShortlistEntries];
  uint32_t shortlistCost[kShortlistEntries];
  alignas(16) uint8_t sourceLuma[256];
  alignas(16) uint8_t sourceChroma[128];
  int32_t mvRangeRefinement;
  int32_t searchStep;
  BitWriter *sliceWriter;
  BitWriterSnapshot writerSnapshot;
  // With CABAC: the slice's engine, its state at the start of the
  // macroblock and the bits written by then.
  CabacEncoder *cabacEngine;
  CabacEncoder cabacSnapshot;
  uint32_t cabacBitsAtMbStart;
  uint8_t transform_8x8_mode_flag;
  // Raster weights of the intra and the inter 8x8 scaling list for the
  // quantiser; null where the list is flat.
  const uint8_t *quantWeights8x8[2];
  uint8_t fasterPath;
  // Integer search range in full samples (-mvr, at most 2047), and the
  // largest vector component the searches may reach (-mvrMax, 0 = mvRange).
  int32_t mvRange;
  int32_t mvRangeMax;
  // The search of the inter candidates: the object of search types 4 and 5,
  // the window table and the per-reference buffers of both lists, and the
  // macroblock's parameters.
  MotionSearch *motionSearch;
  int16_t *windowX;
  int16_t *windowY;
  SliceMeSlot *slotsL0;
  SliceMeSlot *slotsL1;
  InterSearchParams searchParams;
  // The Baseline and Extended limit on sub-macroblock vector spans.
  uint32_t maxSubMbRectSize;
  int32_t profileIdc;
  int32_t levelIdc;
  // 1 unless the stream is monochrome (alphaOrMonoEncode 1).
  uint8_t chromaPresent;
  // Levels may use level_prefix 16 and above only in the High profiles;
  // elsewhere the quantised levels are clamped so that they never need it.
  CavlcLevelPrefixRule levelPrefixRule;
};

// Fills the state from the parameters and makes the candidate records. 0, or
// -108 when the record block cannot be allocated.
int InitModeDecision(ModeDecisionState *s, int widthInMbs, int heightInMbs, const jvtLibParams *p);
void DisposeModeDecision(ModeDecisionState *s);
// Per slice: the slice's reference counts and flags into every record, and
// the slice-type dependent fields.
void SetMbCandidatesSliceParams(uint8_t skipOnlySlice, uint8_t forceIntraSlice, const PicParamSet *pps,
                                const SliceHeader *sh, ModeDecisionState *s);

// The macroblock lambda (not above lambdaLimit; raised for a non-reference
// picture by the macroblock's texture) and the QP delta against the slice's
// running QP, the QP first held to running QP - 26 .. + 25.
void ComputeMbLambda(uint8_t *qp, int8_t *qpDelta, double *lambda, int mbAddr, uint8_t sliceQp, uint16_t lambdaLimit,
                     const EncoderCore *core);

// Decides the macroblock at the context's position; afterwards the context
// points at the winning candidate. Always 0.
int DecideMbMode(int8_t qp, EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *state,
                 MacroBlockCtx *mb);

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
