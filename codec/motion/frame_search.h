// Frame-level motion search of the fast inter decision: one integer 16x16
// motion per macroblock for list 0, list 1 or both, into the picture's
// FrameMbMotionCandidates, with the largest reference indexes that the
// zero-motion stage chose; the macroblock evaluation record and the
// square-step search it uses.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"

struct Frame;
struct MacroBlockCtx;
struct ThreadPool;

// The macroblock under examination.
struct MbMotionEvalRecord {
  Frame *picture;
  const uint8_t *source;  // top-left luma sample in the picture
  alignas(16) uint8_t sourceCopy[256];
  const uint8_t *copy;
  int32_t stride;
  int32_t mbIndex;
  int32_t mbx, mby;
  Frame *const *refPictures[2];  // by reference index; null when the list is not used
  uint32_t refCounts[2][2];      // kept, never read

  void SetSource(const uint8_t *sourceSample, int32_t rowStride, Frame *pic);
  void SetPosition(int32_t x, int32_t y, int32_t index);
  void SetRefList(uint32_t list, Frame *const *pictures, uint32_t count0, uint32_t count1);
  void InitFromMbCtx(const MacroBlockCtx *mb);
};

struct FrameSearchParams {
  uint32_t optionWord;
  uint32_t hasL0, hasL1, hasBoth;
  uint32_t splitFlag, skipFlagP, skipDirectFlagB;
  uint32_t forceSkip;
  double lambdaDouble;
  uint32_t lambda;  // 16.16
  int32_t costLimit;
  uint8_t byte0, byte1;
  int32_t searchRange;  // integer samples

  void Reset();
};

// The reference lists of the picture: pictures by index and the number of
// indexes in use, per list.
struct FrameSearchRefLists {
  Frame *const *list[2];
  uint32_t count[2];
};

// The SAD of a partition's prediction (list 0, list 1, or bi-predicted when
// both reference bytes are set) against the source; kind 0 list 0, 1 list 1,
// 2 bi-predicted. 0xFFFFFFFF when a reference is missing.
void PredictPartitionAndSad(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                            const PartitionCandidate *entry, uint32_t kind, uint32_t *cost);
void EvaluatePartitionCandidate(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                const PartitionCandidate *entry, uint32_t *cost);
// cost := the sum of the partitions' SADs, each also stored in its partition.
void EvaluateCandidatePartitions(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                 MbMotionCandidates *candidates);

struct SquareStepSearchState {
  int32_t bestCost, bestSad;
  int16_t bestX, bestY;  // integer samples
  int32_t bestDx, bestDy;
  int16_t predX, predY;
  int16_t centreX, centreY;
  int32_t step;
  int32_t iterations, iterationLimit;
  uint32_t done;
  int32_t pointIndex;
  uint32_t evaluated[9];
  int32_t width, height;
  int32_t mbx, mby, x16, y16;
  Frame *reference;
};

// Integer search of one list from the better of the zero vector and the
// seed record's partition 0; result gets one 16x16 partition.
void SquareStepSearch16x16(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                           const MbMotionCandidates *seed, uint32_t list, MbMotionCandidates *result);
void SquareStepSearchStart(const FrameSearchParams *params, SquareStepSearchState *state,
                           const MbMotionEvalRecord *record, uint32_t list, const MbMotionCandidates *seed);
void SquareStepSearchEvaluatePoint(SquareStepSearchState *state, const FrameSearchParams *params,
                                   const MbMotionEvalRecord *record);
void SquareStepSearchAdvance(SquareStepSearchState *state);

void EvaluateMb16x16Candidates(MbMotionCandidates *candL1, const FrameSearchParams *params,
                               const MbMotionEvalRecord *record, MbMotionCandidates *candL0, int32_t firstMb,
                               int32_t endMb);
void SearchMbListsAndChoose(MbMotionCandidates *candL1, const FrameSearchParams *params, MbMotionCandidates *mbRecord,
                            const MbMotionEvalRecord *record, MbMotionCandidates *candL0);
// Returns the largest reference index chosen per list through maxRefIdx.
void TryFurtherReferencesAtZeroMv(MbMotionCandidates *mbRecord, const FrameSearchParams *params,
                                  const MbMotionCandidates *candL0, const MbMotionCandidates *candL1,
                                  const FrameSearchRefLists *refLists, const MbMotionEvalRecord *record,
                                  int32_t maxRefIdx[2]);

// Every macroblock of `picture` in two jobs on the pool. lambda is the
// picture's mode-decision lambda (the caller's lambda by QP).
void RunFrameMotionSearch(ThreadPool *pool, uint32_t optionWord, int32_t searchRange, double lambda, Frame *firstRefL0,
                          Frame *firstRefL1, Frame *picture, const FrameSearchRefLists *refLists);
