// Macroblock motion estimation of the normal mode decision: the per-macroblock
// parameter block, the full-search window table, the per-reference search
// buffers of a slice context, the window and sub-sample search of one
// partition, and the 16x16 seeding from the picture's frame motion.
//
// Vectors are PackedMv values in quarter samples. A partition's cost is
// SAD + MvCostBits(lambdaInt, v - mvp, numRefs), the differences clamped to
// +-2047, all in unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct Frame;
struct SliceMeSlot;

// Search types (the encoder's interDecision).
constexpr uint32_t kInterDecisionRdOpt = 0;
constexpr uint32_t kInterDecisionFast = 1;
constexpr uint32_t kInterDecisionFastRdOpt = 2;
constexpr uint32_t kInterDecisionFastRdOptCoarse = 3;
constexpr uint32_t kInterDecisionFastRdOptCoarse8x8 = 4;
constexpr uint32_t kInterDecisionLikeCoarse8x8 = 5;
constexpr uint32_t kNumInterDecisions = 6;

// Search flag word bits of the mode decision.
constexpr uint32_t kSearchFlagNoSub8x8 = 0x4;
constexpr uint32_t kSearchFlagNoBiPred = 0x8;
constexpr uint32_t kSearchFlagQuick8x8 = 0x20;
constexpr uint32_t kSearchFlagOnly16x16 = 0x40;

// The full-search window radius is capped: its window of (2r + 1)^2
// positions sizes every slot's buffers, and a count must stay in 16 bits.
constexpr uint32_t kMaxFullSearchRadius = 32;
// Row bytes of the copy of a window area that reaches past the picture
// edges: the macroblock and the largest window around it.
constexpr int32_t kWindowAreaRowBytes = 16 + 2 * static_cast<int32_t>(kMaxFullSearchRadius);

constexpr int kSliceMeSlotsPerList = 32;
// Partition arrays of a macroblock: 16x16, 2 16x8, 2 8x16, 4 8x8, 8 8x4,
// 8 4x8, 16 4x4.
constexpr int kNumPartitionArrays = 41;
// First array of each shape (16x16 .. 4x4).
extern const uint8_t kPartitionArrayBase[7];
constexpr uint32_t kSubPelMemoEntries = 64;
constexpr uint32_t kResultMemoEntries = 20;

struct InterSearchParams {
  // The partition being searched.
  uint32_t list;
  uint8_t refIdx;
  Frame *refPicture;
  uint8_t shape;
  uint8_t partIndex;
  uint16_t partX, partY;          // samples
  uint16_t partQpelX, partQpelY;  // quarter samples
  uint16_t offsetX, offsetY;      // inside the macroblock, samples
  uint8_t width, height;
  const uint8_t *partSource;
  PackedMv mvp[2];  // predictors of list 0 and list 1
  // The macroblock.
  uint32_t flags;
  uint8_t interDecision;
  uint32_t lambdaInt;  // 16.16 square root of the mode-decision lambda
  uint32_t noSub8x8;
  uint32_t only16x16;
  uint32_t refinementSearch;
  uint16_t mbPixX, mbPixY, mbQpelX, mbQpelY, mbX, mbY;
  const uint8_t *mbSource;  // top-left luma sample in the current picture
  uint32_t rowBytes;
  int16_t centre[2][2];  // window centre of list 0 and list 1, (x, y) in samples
  uint8_t seedRefIdx[2];
  uint16_t windowCount[2];
  uint8_t numRefs[2];
  SliceMeSlot *slotsL0;  // kSliceMeSlotsPerList each
  SliceMeSlot *slotsL1;
  MacroBlockCtx *mbCtx;
  uint32_t rangeMaxQpel;
  uint32_t integerOnly;  // no sub-sample refinement
  // The composite picture's sub-picture of the macroblock, which every kept
  // vector predicts from (null when the picture is not composite).
  const struct MeSubPictureWindow *subPicture;
  // The macroblock's 16x16 luma, 16-byte rows, 16-byte aligned.
  const uint8_t *mbSourceCopy;
};

struct SubPelMemoEntry {
  PackedMv centre;
  uint32_t step;  // quarter samples: 1, 2 or 4
  uint32_t sub8x8Sums;  // its arrays of partitions smaller than 8x8 were summed
};

struct ResultMemoEntry {
  uint8_t partIndex;
  uint16_t size;  // width in the low byte, height in the high byte
  PackedMv mvp;
  uint32_t cost;
  PackedMv mv;
};

// The search buffers of one list and reference index of a slice context.
struct SliceMeSlot {
  // The tables derived from the buffers and the window (sadArrays,
  // subPelArrays, extent, areaOffsets, groupReach) are made: see
  // PrepareSliceMeSlots.
  uint32_t prepared;
  uint32_t sadsDone;
  uint32_t windowSub8x8Sums;  // the window's arrays of partitions smaller than 8x8 were summed
  uint32_t count;  // window positions
  uint32_t paddedCount;
  uint16_t *sadBuffer;  // kNumPartitionArrays x paddedCount
  uint16_t *sadArrays[kNumPartitionArrays];
  uint32_t subPelMemoCount;
  SubPelMemoEntry subPelMemo[kSubPelMemoEntries];
  uint16_t *subPelBuffer;  // kSubPelMemoEntries x kNumPartitionArrays x 8
  const int16_t *xOffsets;  // the encoder's window table, not owned
  const int16_t *yOffsets;
  int32_t extent;  // the largest magnitude of an offset component (quarter samples)
  // Per position, the byte distance of its block from the centre's block in
  // a reference of blockOffsetRowBytes bytes per row (0: none made yet).
  int32_t *blockOffsets;  // paddedCount entries
  int32_t blockOffsetRowBytes;
  // The same in a window area copy of kWindowAreaRowBytes bytes per row.
  int32_t *areaOffsets;  // paddedCount entries
  uint16_t *groupReach;  // per group of eight positions, as EvaluateOffsetCandidates takes it
  uint32_t resultMemoCount;
  ResultMemoEntry resultMemo[kResultMemoEntries];
  // Last and most of the record: a slot that is never prepared leaves it
  // untouched.
  uint16_t *subPelArrays[kSubPelMemoEntries][kNumPartitionArrays];
};

// ---------------------------------------------------------------------------
// Window table and slot buffers

// Window size of a search type: the radius (mvRange for type 0,
// mvRangeRefinement for 2..5, both capped at kMaxFullSearchRadius), the
// count and the count padded to a multiple of 8. Type 1 and unknown types
// have no window (all three 0).
void FullSearchWindowSize(uint32_t interDecision, uint32_t mvRange, uint32_t mvRangeRefinement, uint32_t *radius,
                          uint32_t *count, uint32_t *paddedCount);
// The window offsets of types 0 and 2..5 in quarter samples, centre first,
// then ring by ring; entries from count to paddedCount are 0. Other types:
// both arrays null and count 0. Returns 0, or -108 with the five outputs
// unchanged when an array cannot be allocated.
int BuildFullSearchOffsets(uint32_t interDecision, uint32_t mvRange, uint32_t mvRangeRefinement, uint32_t *radius,
                           uint32_t *count, uint32_t *paddedCount, int16_t **xOffsets, int16_t **yOffsets);
void FreeFullSearchOffsets(int16_t *xOffsets, int16_t *yOffsets);

// Gives all 2 x kSliceMeSlotsPerList slots their buffers and the window
// for every search type (type 1 with a count of 0: its searches still
// measure sub-sample squares). 0, or -108 with every slot's buffers
// released. A slot is searched only once PrepareSliceMeSlots made its
// tables.
int InitSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t interDecision, uint32_t count,
                       uint32_t paddedCount, const int16_t *xOffsets, const int16_t *yOffsets);
// Before a macroblock's inter search with numL0 and numL1 references
// (taken up to kSliceMeSlotsPerList): makes the tables of the first numL0
// slots of list 0 and numL1 of list 1 that have buffers and are not
// prepared yet. The tables depend on nothing but the buffers and the
// window, so a slice context pays once for each slot it searches.
void PrepareSliceMeSlots(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t numL0, uint32_t numL1);
void DisposeSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1, uint32_t interDecision);
// Before a macroblock's inter search: no window SADs, squares or results.
void ResetSliceMeBuffers(SliceMeSlot *slotsL0, SliceMeSlot *slotsL1);

// ---------------------------------------------------------------------------
// Search of one partition in one list and reference

// The vector of the partition described by `params` in `slot`; returns its
// cost (0xFFFFFFFF when nothing could be measured).
uint32_t SearchPartitionInSlot(InterSearchParams *params, SliceMeSlot *slot, PackedMv *mv);
void ComputeWindowSads(InterSearchParams *params, SliceMeSlot *slot);
uint32_t SearchPartitionWindow(InterSearchParams *params, SliceMeSlot *slot, PackedMv *mv);
// The cheapest of count positions centre + offset. With bestLength, a tie
// goes to the position closer to the predictor (|dx| + |dy|). best is
// clamped to -2048..2047 per component afterwards. groupReach (or null):
// per group of eight offsets from the first, at most the smallest larger
// offset component magnitude of the group and, for a whole group, of every
// whole group after it; the SSE2 form passes over groups that it prices out
// (all the rest at once when their reach prices out any SAD), and the result
// does not depend on it.
void EvaluateOffsetCandidates(const InterSearchParams *params, const uint16_t *sads, const int16_t *xOffsets,
                              const int16_t *yOffsets, const uint16_t *groupReach, PackedMv centre, uint32_t count,
                              PackedMv *best, uint32_t *bestCost, uint32_t *bestLength);
void EvaluateOffsetCandidates_SSE2(const InterSearchParams *params, const uint16_t *sads, const int16_t *xOffsets,
                                   const int16_t *yOffsets, const uint16_t *groupReach, PackedMv centre,
                                   uint32_t count, PackedMv *best, uint32_t *bestCost, uint32_t *bestLength);
// The SADs of all partitions at the eight square points of centre c at step
// s, in raster order of the points. With `measured`, the slot of the same
// list and reference, a point that one of its squares already measured is
// copied from there instead of predicted again.
void ComputeSquareSads(const InterSearchParams *params, uint16_t *const arrays[kNumPartitionArrays], PackedMv c,
                       uint32_t s, const SliceMeSlot *measured = nullptr);
// Entry j of the partition arrays from the sixteen 4x4 SADs (scan order).
void AccumulatePartitionSads(const int16_t sad4x4[16], uint32_t noSub8x8, uint16_t *const arrays[kNumPartitionArrays],
                             uint32_t j);

// Entries j .. j + 7 of the partition arrays from eight 16x16 blocks, block
// k with rows blockRowBytes[k] apart, against the source macroblock: the
// same values as SadSubBlocks16x16 and AccumulatePartitionSads of each block
// in turn. Every array needs room for entry j + 7.
void PartitionSadsOf8Blocks(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *const blocks[8],
                            const int32_t blockRowBytes[8], uint32_t noSub8x8,
                            uint16_t *const arrays[kNumPartitionArrays], uint32_t j);
void PartitionSadsOf8Blocks_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *const blocks[8],
                                 const int32_t blockRowBytes[8], uint32_t noSub8x8,
                                 uint16_t *const arrays[kNumPartitionArrays], uint32_t j);
// The same for 8 x groups blocks at base + offsets[i], all with rows
// rowBytes apart: entries j .. j + 8 groups - 1.
void PartitionSadsOfOffsets(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *base, int32_t rowBytes,
                            const int32_t *offsets, uint32_t groups, uint32_t noSub8x8,
                            uint16_t *const arrays[kNumPartitionArrays], uint32_t j);
void PartitionSadsOfOffsets_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *base,
                                 int32_t rowBytes, const int32_t *offsets, uint32_t groups, uint32_t noSub8x8,
                                 uint16_t *const arrays[kNumPartitionArrays], uint32_t j);

// (dx, dy) in steps of the eight square points, raster order.
extern const int8_t kSquarePointX[8];
extern const int8_t kSquarePointY[8];

// ---------------------------------------------------------------------------
// Seeding of the 16x16 search from the picture's frame motion

// Row bounds of a sub-picture of a composite picture (luma rows).
struct MeSubPictureWindow {
  uint32_t composite;       // the picture is composite
  uint32_t subPictureEdge;  // the macroblock touches a sub-picture edge
  int32_t tightTop, tightBottom;
  int32_t plainTop, plainBottom;
  // Half-width in samples of the window searched around the seeded centre
  // when it is wider than the refinement range (0 otherwise).
  int32_t windowRadius;
};

// Whether a block of `height` rows from luma row topRow, moved by the
// vertical vector mvY (quarter samples), predicts from inside the
// sub-picture: whole vectors may reach its edge rows, fractional ones stay
// clear of the interpolation taps.
bool VectorStaysInSubPicture(const MeSubPictureWindow &w, int32_t mvY, int32_t topRow, int32_t height);
// Moves the vertical components of a partition's two vectors that leave the
// sub-picture to the nearest whole-sample position inside it. Partition q
// of the macroblock's current layout; nothing outside composite pictures.
void KeepPartitionInSubPicture(const MeSubPictureWindow *w, const MacroBlockCtx *mb, uint32_t q, PackedMv mv[2]);
// Whether partition q's vectors of the lists its mode uses keep it in its
// sub-picture (always outside composite pictures); for derived (direct)
// motion, which cannot be moved.
bool PartitionStaysInSubPicture(const MeSubPictureWindow *w, const MacroBlockCtx *mb, uint32_t q,
                                const PackedMv mv[2], uint32_t mode);

// Window centres (integer samples), seed reference indices and window
// counts of both lists of the current macroblock of `mb`; narrows a window
// to the 3 x 3 square when the neighbourhood's frame motion is uniform, and
// rewrites the picture's record of the macroblock where it refines a list.
// `window` is null for pictures that are not composite.
void SearchMb16x16FromFrameMotion(MacroBlockCtx *mb, uint32_t countL0, uint32_t countL1, uint32_t refinementSearch,
                                  uint32_t interior, uint32_t r, uint32_t mvRangeMax, int16_t centre[4],
                                  uint8_t seedRefIdx[2], uint16_t windowCount[2],
                                  const MeSubPictureWindow *window = nullptr);
// The picture-size threshold of the uniform-neighbourhood test, quarter
// samples, by the picture's macroblock count.
uint32_t UniformMotionThreshold(uint32_t numMbs);

// ---------------------------------------------------------------------------
// Motion of the mode decision's inter candidates

// Fills the macroblock part of the parameter block from the context and the
// options, then seeds both lists (SearchMb16x16FromFrameMotion with the
// count of each list's first slot). The caller sets slotsL0, slotsL1 and
// mbSourceCopy before; `interior` is the macroblock's interior flag and
// `window` the composite picture's sub-picture (null otherwise). Returns
// 4 x mvRangeMax.
uint32_t InitInterSearchParams(InterSearchParams *params, uint32_t flags, MacroBlockCtx *mb, uint32_t interDecision,
                               uint32_t mvRangeRefinement, uint32_t step, uint32_t mvRangeMax, uint32_t interior = 0,
                               const MeSubPictureWindow *window = nullptr);

// Which B sub-macroblock types of 8x4, 4x8 and 4x4 partitions an 8x8 block
// tries, from the costs of its list-0, list-1 and bi-predicted 8x8 types.
void BSubMbPermissions(uint32_t costL0, uint32_t costL1, uint32_t costBi, bool *okL0, bool *okL1, bool *okBi);

// Partition `partition` of the attached candidate into the partition fields
// of params.
void SetUpPartition(MbHeader *header, MbPredInfo *predInfo, uint32_t partition, InterSearchParams *params);
// The vectors of one partition (mv[0] list 0, mv[1] list 1) and its cost;
// params->mvp then holds the predictors the vectors were searched with.
uint32_t EstimatePartitionMotion(InterSearchParams *params, uint32_t partition, PackedMv mv[2]);
// Motion of every partition of the candidate attached to params->mbCtx
// (prepared for motion-vector prediction), stored with its differences;
// 8x8 candidates get their sub-macroblock types chosen. partCosts[q] is
// partition q's cost; the result is their sum (saturating at 0xFFFFFFFF).
uint32_t EstimateMbMotion(InterSearchParams *params, uint32_t partCosts[16]);
