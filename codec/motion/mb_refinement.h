// Macroblock-level refinement of a frame-search record: sub-sample
// refinement of its partitions, the choice of a split shape, motion-vector
// bits of a record against its predictors, and the residual measures the
// skip decision weighs. Nothing in the encoder's coding path calls these
// yet; they work on the frame search's records (frame_search.h).
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/frame_search.h"

// The order in which the split attempt visits its pattern points (offsets
// in steps): the 3 x 3 square first, then the rest of the 5 x 5 square.
extern const int8_t kRefinePatternX[25];
extern const int8_t kRefinePatternY[25];

// Sum of the absolute values of a 16x16 block of residuals (rows `stride`
// values apart); partial sums saturate at the 32-bit range.
uint32_t ResidualSad16x16(const int16_t *residual, int32_t stride);

// For an 8x8 chroma residual with Cb and Cr interleaved (16 values a row,
// rows `stride` values apart): per component, the sum over its four 4x4
// blocks of the magnitude of the block's sum, shifted right by 4.
void ChromaDcMagnitudes(const int16_t *residual, int32_t stride, uint32_t magnitudes[2]);

// residual = source - prediction over 16x16 samples (prediction rows 16
// bytes apart).
void ComputeResidual16x16(const uint8_t *source, int32_t sourceStride, const uint8_t *prediction, int16_t *residual,
                          int32_t residualStride);

// Prediction mode of a partition by its two reference bytes: 4 list 0,
// 5 list 1, 6 both, 0 none.
uint8_t PredModeOfRefIdx(uint8_t refIdxL0, uint8_t refIdxL1);
// Both components within +-range.
bool MvWithinRange(PackedMv mv, int32_t range);
// A block position within [-16, width] x [-16, height].
bool BlockPositionWithinPicture(int32_t x, int32_t y, int32_t width, int32_t height);

// Bits of a partition's motion against its predictors (pred[list]): per
// used list the signed Exp-Golomb lengths of the differences, each clamped
// to -2047..2047, and the bits of its reference index.
uint32_t PartitionMvBits(const PartitionCandidate &p, const PackedMv pred[2]);
// lambda (16.16) times the bits of all partitions of the record, >> 16;
// preds holds two predictors per partition.
uint32_t RecordMvCost(uint32_t lambda, const MbMotionCandidates &record, const PackedMv (*preds)[2]);

// One step of the sub-sample refinement of list `list` of a partition: the
// 3 x 3 square at distance `step` (quarter samples) around its vector, SAD
// only, the other list switched off; a point replaces the best only when it
// is strictly cheaper (the centre first). Moves the vector and returns its
// cost.
uint32_t RefinePartitionSubPelStep(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                   PartitionCandidate *p, uint32_t list, int32_t step);
// Every partition of the record at distance 2 and then 1 per used list; a
// bi-predicted partition costs the mean of its two lists' best costs. The
// record's cost is the sum of its partitions'; returned.
uint32_t RefineRecordSubPel(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                            MbMotionCandidates *candidates);

// Shapes of a split attempt: 0 16x16, 1 16x8, 2 8x16, 3 8x8.
// The shape to split into by the best cost of each shape: 16x8, or 8x16
// when strictly cheaper; 16x16 when its cost is below the chosen shape's
// factor times the chosen cost / 10; 8x8 when 13/10 of its cost is below
// the cost of the shape chosen so far. Factors 10, 11, 11, 13.
uint32_t ChooseSplitShape(const uint32_t shapeCost[4]);
extern const uint32_t kSplitShapeFactor[4];
