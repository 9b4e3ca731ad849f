// The faster mode decision: each macroblock is decided from cheap estimates
// (a skip test on quantised levels, motion-search costs for the inter
// partitions, SATD plus a mode-bit estimate for intra) and a single
// comparison of one intra cost with one inter cost; only the winner is
// transformed. The winner is a candidate record of the same kind as the
// normal decision's, so the slice loop reconstructs and writes it the same
// way.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/decision/mode_decision.h"
#include "codec/motion/motion_search_faster.h"
#include "codec/transform/transform.h"

struct Frame;
struct MutexRecord;
struct MvCostTableSlots;
struct jvtLibParams;

// B mb_type indices of the B candidate array after B_8x8: the three 16x16
// types, B_8x8, the nine 16x8 and the nine 8x16 types.
extern const uint32_t kFasterBCandidateTypes[22];

// The 16x16 motion records of recent pictures, shared by the slice contexts
// of one encoder: the current picture's records are written by the slices
// that code it, those of its references are read for temporal candidates.
struct FasterMotionStore;

// The store of a picture of numMbs macroblocks into *out: 0, or -108.
// Nothing is made (null stored, 0 returned) unless fasterSP is set.
int CreateFasterMotionStore(bool fasterSP, uint32_t numMbs, FasterMotionStore **out);
// Frees the store and clears *store; nothing for a null store.
void DisposeFasterMotionStore(FasterMotionStore **store);

// The records of the picture in coding (one per macroblock of the picture,
// coded after picturesCoded others) when a slice of this coding of it has
// made them; null while they are yet to be made, which its slices then find
// cleared. The store's order of use stays as it is.
Mb16x16MotionResult *FasterRecordsOfPictureInCoding(FasterMotionStore *store, const Frame *pic,
                                                    uint32_t picturesCoded);

// The inter winner's prediction and residual made for its 8x8-transform
// test (candidate: that winner, or null when none was made), which its
// transform reuses. Prediction pitch 16; residual rows of 16 values.
struct alignas(16) Inter8x8GainWork {
  const MbModeCandidate *candidate;
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[128];
  alignas(16) int16_t lumaResidual[256];
  alignas(16) int16_t chromaResidual[128];
};

// The per-slice-context state of the faster path, kept after the candidate
// records in the state's record block.
struct alignas(16) FasterDecisionWork {
  MotionSearchFasterSP search;
  uint32_t qpelIterations, hpelIterations, hexIterations;
  uint8_t only8x8IntraInI;
  // Records of the picture in coding and of the list references, taken at
  // the first macroblock of each slice.
  int32_t recordsSlice;
  const Frame *recordsPicture;
  Mb16x16MotionResult *current;
  const Mb16x16MotionResult *reference[2];
  uint32_t recordCount;
  uint32_t intraInSlice;
  // skipLuma and skipChroma hold the skip prediction of the macroblock's
  // present skip motion (not a direct one made after it).
  bool skipPredictionMade;
  alignas(16) uint8_t skipLuma[256];
  alignas(16) uint8_t skipChroma[128];
  alignas(16) int16_t levels[256];
  Inter8x8GainWork gain;
};

// The faster state: the settings, the fixed choices of the faster path, the
// candidate arrays (intra: Intra16x16 modes 0-3, I_NxN with the slice's 8x8
// transform flag, I_NxN with the 4x4 transform; P: P_Skip, P_L0_16x16, then
// P_8x8, 16x8, 8x16; B: B_Direct_16x16, B_Skip, then kFasterBCandidateTypes)
// and the search object. 0, or -108.
int InitModeDecision_FasterSP(ModeDecisionState *state, int widthInMbs, int heightInMbs, const jvtLibParams *params);
FasterDecisionWork *FasterWorkOf(const ModeDecisionState *state);

// Decides the macroblock at the context's position; afterwards the context
// points at the winning candidate, ready to be reconstructed and written.
// Always 0.
int DecideMbMode_FasterSP(int8_t qp, EncoderSliceContext *slice, ModeDecisionState *state, MacroBlockCtx *mb);

// Whether a macroblock of a P or B slice is worth an intra try, by the
// motion of its neighbours: false when a neighbour that exists, is inter
// (by the picture's decision records) and has a 16x16 result shares a list
// (list 0 in P, list 0 or 1 in B) where both use reference 0, with vectors
// less than 16 quarter samples apart in each component and costs within 45
// percent of the macroblock's own (|difference| x 100 / (own + 1) < 45).
// records holds the 16x16 results of the picture in coding (recordCount of
// them); true without them or without a result of the macroblock's own.
// With checkActivity a macroblock with an 8x8 block activity below 3 is
// always tried.
bool ShouldTryIntraByNeighbourMotion(const MacroBlockCtx *mb, const Mb16x16MotionResult *records,
                                     uint32_t recordCount, bool checkActivity, bool isP);
// The 8x8-transform gain of an inter candidate: the SATD of its luma
// residual taken as four 8x8 blocks minus the SATD of 4x4 blocks of its
// prediction over the whole macroblock, in 32-bit wrap-around arithmetic
// (negative: the 8x8 transform is cheaper). The candidate is attached to
// the context and motion-compensated into work, which keeps the prediction
// and the residual for its transform; 0 (and work->candidate left as it
// is) when the prediction cannot be made.
int32_t ComputeInter8x8TransformGain(MacroBlockCtx *mb, MbModeCandidate *c, Inter8x8GainWork *work);

// Skip test on quantised levels: luma in 16 blocks of 16 in scan order, the
// chroma work record's AC (positions 1..15) and DC levels. They only clear
// *skipOk and *noIntra.
void TestSkipLumaLevels(const int16_t levels[256], int *skipOk, int *noIntra, uint32_t skipAdjust);
void TestSkipChromaLevels(const int16_t cbAc[64], const int16_t crAc[64], const int16_t dc[8], int *skipOk,
                          int *noIntra, uint32_t skipAdjust);

// The intra searches of the faster path: SATD of the residual plus the mode
// bits (1 for the predicted mode, else 4) times lambdaInt; each chosen block
// is transformed and reconstructed at once. They return startCost plus the
// chosen costs, or 0x40000000 as soon as that exceeds budget. The picture
// holds the source again afterwards.
uint32_t IntraNxNModeSearch4x4_FasterSP(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                        uint32_t lambdaInt, uint32_t startCost, uint32_t budget);
uint32_t IntraNxNModeSearch8x8_FasterSP(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                        uint32_t lambdaInt, uint32_t startCost, uint32_t budget);
// The best Intra16x16 mode of the valid records 0-3 by SATD plus the ue(v)
// length of the mode times lambdaInt; 0x40000000 and *mode unchanged when
// none is valid.
uint32_t GetBestIntra16x16Mode(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t lambdaInt, int *mode);
