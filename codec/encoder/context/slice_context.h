// What a mode decision works on: the candidate records and the state of
// the decisions, and the slice context a slice is coded in, with the values
// of the stream and of the picture in coding that the decisions read. The
// picture level fills the context; the decisions read it and write only its
// decision state, its macroblock context and its writer.
//
// Context stage: what the decisions work on, the macroblock records and
// the slice context; above the writers, below the decisions.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/encoder/context/rd_cost.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/inter_search.h"
#include "codec/syntax/bit_writer.h"
#include "codec/syntax/param_sets.h"

struct FasterMotionStore;
struct MbClassMap;
struct MotionSearch;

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

// The values of the stream and of the picture in coding that the decisions
// read, set by the slice loop at the start of every slice.
struct DecisionInputs {
  const SeqParamSet *sps;
  const PicParamSet *pps;
  // The usage preset (the inter search follows it) and the decode-time
  // control (trial costs carry the decode cost).
  uint8_t usage;
  uint8_t lowComplexityDecode;
  // The faster path: the 16x16 motion records of recent pictures and the
  // search ranges (-mvr, -mvrMax).
  FasterMotionStore *fasterStore;
  int32_t mvRange;
  int32_t mvRangeMax;
  // The macroblock classes of the picture in coding (fast intra decision)
  // and the count of pictures coded before it.
  const MbClassMap *mbClassMap;
  uint32_t picturesCoded;
};

// A slice's record of the frame-size guard: the slice loop keeps it, the
// decisions read whether the macroblock in coding is past the picture's
// limit.
struct SliceSizeLimit {
  uint64_t bitsBefore;       // macroblock bits of the slices before, as the slice was coded with them
  uint64_t bits;             // bits of the slice's macroblocks so far
  int64_t bitsAtLastWithin;  // `bits` when a macroblock was last found within the limit; -1 none
  int64_t bitsAtFirstPast;   // `bits` when a macroblock was first found past it; -1 none
  uint8_t past;              // the macroblock in coding is past the limit
};

struct alignas(16) EncoderSliceContext {
  ModeDecisionState modeDecision;
  uint8_t fasterSP;
  BitWriter bitWriter;
  SliceHeader sliceHeader;
  BufMgtRefLists refLists;
  int32_t direct_spatial_mv_pred_flag;
  int32_t filterMode;
  int32_t filterOffsetA;
  int32_t filterOffsetB;
  // Work records of the macroblock context.
  MbHeader mbHeader;
  MbPredInfo mbPredInfo;
  MbInfo mbInfo;
  alignas(16) MbPartEntry motionArea[16];
  alignas(16) int16_t sampleBuf[kMbCoefLevelsCount];
  alignas(16) int16_t coefBuf[kMbCoefBufCount];  // residual work area; entries 384 on stay zero
  int8_t sliceQp;
  uint32_t *statistics;
  SliceSizeLimit *sizeLimit;  // the job's frame-size guard
  MacroBlockCtx mbCtx;
  MbInfo *mbInfoRow;  // PicWidthInMbs + 1 records
  DecodeComplexityInfo decodeComplexityInfo;
  // The running QP and the pending CAVLC skip run of the slice.
  int32_t runningQp;
  uint32_t skipRun;
  // The slice's arithmetic encoder with CABAC, else null.
  CabacEncoder *cabacEncoder;
  // The sub-picture of the current macroblock in a composite picture
  // (composite 0 otherwise).
  MeSubPictureWindow subPicture;
  // The current macroblock lies neither in the first nor in the last
  // macroblock row of its slice (its eight neighbours are in the slice).
  uint32_t interior;
  DecisionInputs decisionInputs;
  // The current macroblock is at an intra-refresh position.
  uint8_t intraRefreshMb;
};

// What the mode decisions ask: whether the slice's macroblock in coding is
// past the picture's limit.
bool PictureExceedsSizeLimit(const EncoderSliceContext *slice);

// Whether a skipped (or direct) macroblock in macroblock row mbRow whose
// first partition has the vertical list-0 vector mvY (quarter samples)
// predicts from inside its own sub-picture: whole vectors may reach the
// sub-picture's edge rows, fractional ones stay clear of the interpolation
// taps. Always true outside composite pictures.
inline bool SkipStaysInSubPicture(const MeSubPictureWindow &w, int32_t mvY, int32_t mbRow) {
  return !w.composite || VectorStaysInSubPicture(w, mvY, 16 * mbRow, 16);
}

// The sub-picture window of macroblock row mbRow in a stack of sub-pictures
// subPictureRows macroblock rows high.
MeSubPictureWindow SubPictureWindowOf(uint32_t subPictureRows, uint32_t mbRow);

// The interior flag of macroblock addr in the slice of numMbs macroblocks
// from firstMb, in a picture widthInMbs wide.
inline uint32_t MbIsInteriorOfSlice(uint32_t addr, uint32_t firstMb, uint32_t numMbs, uint32_t widthInMbs) {
  return int64_t(addr) > int64_t(firstMb) + widthInMbs &&
                 int64_t(addr) < int64_t(firstMb) - widthInMbs + int64_t(numMbs) - 1
             ? 1
             : 0;
}

