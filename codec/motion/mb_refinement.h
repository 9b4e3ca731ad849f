// Macroblock-level refinement of a frame-search record: sub-sample
// refinement of its partitions, the choice of a split shape, motion-vector
// bits of a record against its predictors, and the residual measures the
// skip decision weighs. The refinement of a macroblock as a whole, which
// prices the decisions by trial coding, is RefineMbFromFrameSearch
// (codec/encoder/decision/md_refinement.h). Nothing in the encoder's coding path
// calls these yet; they work on the frame search's records
// (frame_search.h).
#pragma once

#include <cstdint>
#include <functional>

#include "codec/core/frame_motion_info.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/frame_search.h"
#include "codec/motion/rd_cost.h"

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

// Half- then quarter-sample refinement of one partition (see
// RefineRecordSubPel); its cost is stored and returned.
uint32_t RefinePartitionSubPel(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                               PartitionCandidate *p);
// The record as one 16x16 partition with the motion and references of
// `entry`, evaluated (SAD only); returns its cost.
uint32_t SetRecordTo16x16FromEntry(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                   const PartitionCandidate &entry, MbMotionCandidates *out);

// The motion-vector predictors of every partition of a candidate record
// (preds[i][list]), as the macroblock layer derives them for that shape.
using RecordPredictorSource = std::function<void(const MbMotionCandidates &record, PackedMv (*preds)[2])>;
// A record of four 8x8 partitions with differing motions competes, by SAD
// plus lambda-weighted motion-vector bits against its own predictors, with
// every 16x8 pair (top from block 0 or 1, bottom from 2 or 3), every 8x16
// pair (left from 0 or 2, right from 1 or 3) and every block's motion as
// one 16x16; the lowest total replaces it, a tie keeping the earlier one.
// A record whose partitions share one motion becomes that 16x16. Leaves
// cost (SAD) and mvCost set; returns their sum.
uint32_t MergeRecordPartitions(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                               const RecordPredictorSource &predictors, MbMotionCandidates *r);

// Shapes of a split attempt: 0 16x16, 1 16x8, 2 8x16, 3 8x8.
// The shape to split into by the best cost of each shape: 16x8, or 8x16
// when strictly cheaper; 16x16 when its cost is below the chosen shape's
// factor times the chosen cost / 10; 8x8 when 13/10 of its cost is below
// the cost of the shape chosen so far. Factors 10, 11, 11, 13.
uint32_t ChooseSplitShape(const uint32_t shapeCost[4]);
extern const uint32_t kSplitShapeFactor[4];

// The best point of each partition of the four shapes in one list during a
// split attempt: slot 0 16x16, 1-2 the 16x8 halves, 3-4 the 8x16 halves,
// 5-8 the 8x8 blocks (raster order); SAD only.
struct SplitShapeBests {
  uint32_t cost[9];
  PackedMv mv[9];
};
// Offers the 8x8 quadrant SADs q (top-left, top-right, bottom-left,
// bottom-right) of vector v to every slot; a strictly lower cost wins.
void UpdateShapeBests(SplitShapeBests *bests, const uint32_t q[4], PackedMv v);
// The per-8x8 costs of the shapes' bests: 16x16 / 4, the smaller 16x8 and
// the smaller 8x16 half / 2, the smallest 8x8.
void ScaleShapeBestsTo8x8(const SplitShapeBests &bests, uint32_t scaled[4]);

// A split attempt of the record's one 16x16 partition at `step` quarter
// samples (4 whole, 2 half): the pattern points around its vectors rounded
// down to whole samples (all 25 at whole-sample steps when the partition
// costs 1000 or more, else the first 9), the shapes' bests per list, the
// list choice per partition, the shape, and the chosen partitions refined
// (half then quarter sample; quarter only at half-sample steps). Returns
// the shape (0: no split) and, for a split, its refined partitions in *out.
uint32_t TrySplit16x16Partition(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                const MbMotionCandidates &in, int32_t step, MbMotionCandidates *out);
// With the params' split flag and a one-partition record: a split at whole
// samples, else at half samples; the split replaces the record, collapsed
// to 16x16 again when its partitions end with one motion. Returns whether
// the record changed.
bool TrySplitRecord(const FrameSearchParams *params, const MbMotionEvalRecord *record, MbMotionCandidates *r);

// The macroblock type of a record: P (isB false) mb_type 0, 1, 2 for
// 16x16, 16x8, 8x16, else 3 (P_8x8) with sub_mb_type 0..3 (8x8, 8x4, 4x8,
// 4x4) per 8x8 block; B mb_type 1..3 for a 16x16 of list 0, list 1 or both,
// 4..21 for 16x8 and 8x16 by the two partitions' modes, else 22 (B_8x8)
// with sub_mb_type 1..3. Returns false for a record no type describes.
bool DeriveMbTypeFromRecord(const MbMotionCandidates &record, bool isB, uint8_t *mbType, uint8_t subMbType[4]);

// The record's prediction of the macroblock (each partition from its list,
// or the rounded mean of both lists' predictions) into prediction (rows 16
// bytes apart), and source minus prediction into residual. False when a
// partition has no readable reference.
bool BuildMbPredictionAndResidual(const MbMotionEvalRecord *record, const MbMotionCandidates &r,
                                  uint8_t prediction[256], int16_t *residual, int32_t residualStride);

// How a record is written into the macroblock: as its searched motion, as
// a skipped macroblock, or as B_Direct_16x16.
enum : uint32_t { kRecordAsSearched = 0, kRecordAsSkip = 1, kRecordAsDirect = 2 };
// Writes the decision into the macroblock: for searched motion the mb_type
// and sub_mb_types of the record, the reference indexes and motion of every
// partition in the store and its motion-vector differences against the
// predictors (into preds when given, one pair per partition); for skip and
// direct the motion the decoder derives for a skipped macroblock, direct
// also taking the mb_type B_Direct_16x16. kParamErr for a record that no
// macroblock type describes or whose partitions are out of their order.
int WriteRecordToMb(MacroBlockCtx *mb, const MbMotionCandidates &r, uint32_t decision, PackedMv (*preds)[2]);
// The record written into the macroblock as its searched motion and the
// predictors of its partitions (zero when the record cannot be written).
void GetRecordMvPredictors(MacroBlockCtx *mb, const MbMotionCandidates &r, PackedMv (*preds)[2]);

// The rate-distortion cost of the macroblock coded by one of the
// decisions above (kRecordAsSearched, kRecordAsSkip, kRecordAsDirect).
using DecisionRdCostSource = std::function<RdCost(uint32_t decision)>;
// The choice between the searched record and skip (or direct in B
// pictures): in B pictures with the force-skip word, skip. Otherwise, with
// the picture type's skip flag, a skip cost at most 3/2 of the searched
// cost and below the searched cost plus its motion cost (or below 1000),
// the rate-distortion costs decide: skip when lower than the searched
// motion's and both chroma DC magnitudes of the skip residual are below 24;
// in B pictures direct when lower than the searched motion's (and than
// skip's, when skip was taken). A tie keeps the searched motion.
uint32_t DecideSkipOrDirectByRdCost(const FrameSearchParams *params, bool isB, const MbMotionCandidates &searched,
                                    const MbMotionCandidates &skip, const uint32_t chromaDc[2],
                                    const DecisionRdCostSource &rdCost);

// The macroblock as a skipped one (decision kRecordAsSkip) or as
// B_Direct_16x16 (kRecordAsDirect): its prediction's residual (luma 16
// values a row, chroma Cb and Cr interleaved 16 values a row), the
// macroblock type restored afterwards, and skip->cost the SAD of the luma
// residual (kCostNone with an error status when it cannot be predicted).
int EvaluateSkipCandidate(MacroBlockCtx *mb, uint32_t decision, MbMotionCandidates *skip, int16_t lumaResidual[256],
                          int16_t chromaResidual[128]);

// The record refined to quarter samples, then the skip or direct decision
// against the skip candidate (none: searched motion) and, when the searched
// motion stays, a split attempt. Returns the decision.
uint32_t RefineAndDecideSkip(const FrameSearchParams *params, const MbMotionEvalRecord *record, MacroBlockCtx *mb,
                             MbMotionCandidates *r, const MbMotionCandidates *skip, const int16_t skipChroma[128],
                             const DecisionRdCostSource &rdCost);
