// Frame motion analysis: one integer-sample 16x16 vector per reference list
// for every macroblock of a picture, with the choice between list 0, list 1
// and bi-prediction, into the picture's FrameMotionInfo; and the logarithmic
// step search that refines one such vector.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"
#include "codec/mb/mb_context.h"

struct Frame;
struct ThreadPool;

struct MbAnalysisContext {
  uint32_t searchRange;      // largest |component|, integer samples
  uint32_t searchRangeQpel;  // the same in quarter samples
  Frame *refL0;
  Frame *refL1;
  alignas(16) uint8_t source[256];  // the macroblock's luma, 16-byte rows
  const uint8_t *sourcePtr;
  uint32_t mbAddr;
  uint16_t mbX, mbY;
  uint32_t lambdaInt;  // 16.16; 0 = SAD only
  uint32_t sadLimit;
  MbMotionInfo *neighbours[4];  // left, top, top-right, top-left
  // Step-search state.
  uint32_t bestTotal;
  uint16_t bestSad, bestMvCost;
  PackedMv centre;
  uint32_t stepShift;  // log2 of the step in quarter samples

  // Copies the macroblock's luma into `source` and sets the position.
  void LoadSource(const Frame *picture, uint32_t x, uint32_t y, uint32_t addr);
  void SetNeighbours(MbMotionInfo *const pointers[4]);
  // The state of a step search that starts at mv with its SAD alone.
  void InitStepSearch(PackedMv mv, uint16_t sad);
};

// The eight step-search points in the order tried, in steps.
extern const int16_t kStepSearchPointsX[8];
extern const int16_t kStepSearchPointsY[8];

// Refines startMv by the eight-point logarithmic search. bestCost[0] = total,
// bestCost[1] = sad | mvCost << 16.
void LogStepSearch16x16(MbAnalysisContext *context, Frame *reference, PackedMv startMv, uint16_t startSad,
                        PackedMv *bestMv, uint32_t bestCost[2]);
// The same search with the SADs of a pass measured in batches from the
// reference's full-sample plane (at SIMD level 1).
void LogStepSearch16x16Batched(MbAnalysisContext *context, Frame *reference, PackedMv startMv, uint16_t startSad,
                               PackedMv *bestMv, uint32_t bestCost[2]);

// Resets a record to "no motion": both references unused, no vectors, all
// costs all ones, predMode 0.
void ResetMbMotionInfo(MbMotionInfo *info);

void EvaluateMbMotionPredictors(MbAnalysisContext *context, MbMotionInfo *candidate);
void RefineMbMotion(MbAnalysisContext *context, const MbMotionInfo *candidate, MbMotionInfo *out);
void SearchMbMotionFrameLevel(MbAnalysisContext *context, MbMotionInfo *out);
// The choice between list 0 (4), list 1 (5), bi-prediction (6) and none (0)
// from the three totals and SADs.
uint8_t ChooseMbPredMode(const MbMotionCost cost[3], uint32_t sadLimit);

// Macroblocks first..end-1 of `picture` into `fmi`; neighbours only from the
// same range.
void AnalyseMotionMbRange(uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t first, uint32_t end,
                          uint32_t lambdaInt, const Frame *picture, FrameMotionInfo *fmi);
// Every macroblock in two jobs (the two halves) on the pool, then the
// average cost. Nothing happens when both references are null.
void AnalyseFrameMotion(ThreadPool *pool, uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t lambdaInt,
                        const Frame *picture, FrameMotionInfo *fmi);

// The subsampled analysis (SSE2): rows and columns 0, s, 2s, ... with s = 1
// when everyMb is set, else 2; candidates at integer positions only.
void EvaluateMbMotionPredictorsSubsampled(MbAnalysisContext *context, MbMotionInfo *candidate);
void RefineMbMotionSubsampled(MbAnalysisContext *context, const MbMotionInfo *candidate, MbMotionInfo *out);
void AnalyseMotionMbRangeSubsampled(uint32_t searchRange, Frame *refL0, Frame *refL1, uint32_t first, uint32_t end,
                                    uint32_t lambdaInt, uint8_t everyMb, const Frame *picture, FrameMotionInfo *fmi);

// Every macroblock's zeroMotionSadL0 (0 everywhere without a reference).
// SSE2 only: at SIMD level 0 nothing is stored.
void CalculateZeroMotionCostL0(const Frame *refL0, const Frame *picture, FrameMotionInfo *fmi);

// 16.16 square root of a lambda, as every search cost uses it.
uint32_t MotionLambdaInt(double lambda);
