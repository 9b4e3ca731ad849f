// The motion-search object of the normal mode decision's coarse search types
// (interDecision 4 and 5): all four macroblock shapes and both lists searched
// together from one 16x16 prediction per candidate vector, square refinement
// down to quarter samples, shape and list pruning, bi-prediction costs, the
// sub-macroblock searches, and the transfer of the results into a candidate.
// Only reference index 0 is searched.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/search_point_list.h"

struct MeSubPictureWindow;

struct Frame;

// Slots per list: 0 16x16, 4-5 16x8, 6-7 8x16, 8-11 8x8 (1-3 unused).
constexpr int kMotionSearchSlots = 12;

struct RefineCacheEntry {
  PackedMv centre;
  uint8_t level;
};

struct alignas(16) MotionSearch {
  PackedMv resultMv[2][kMotionSearchSlots];
  PackedMv mvp[2][kMotionSearchSlots];
  uint32_t resultCost[2][kMotionSearchSlots];
  uint32_t biCost[kMotionSearchSlots];  // 0x7FFFFFFF when a list was dropped
  uint8_t usable[2][kMotionSearchSlots];
  uint8_t subMbType[4];
  uint8_t _mbShapeSubMb[4];  // 3 8x8, 4 8x4, 5 4x8, 6 4x4
  // Sub-macroblock slots: 0 8x8, 4-5 8x4, 6-7 4x8, 8-11 4x4.
  PackedMv subMv[4][2][kMotionSearchSlots];
  uint32_t subCost[4][2][kMotionSearchSlots];
  uint8_t partSubMb[16];
  uint8_t partSubIdx[16];
  uint32_t refineCacheCount[2];
  RefineCacheEntry refineCache[2][64];
  uint32_t mbAddr;
  const uint8_t *srcMbInPicture;
  Frame *curPicture;
  uint32_t srcRowBytes;
  int32_t mbX, mbY;
  uint32_t searchType;
  uint32_t searchRangeQpel;
  uint32_t lambda16;
  uint8_t useFullRangeList;
  uint8_t force16x16;
  uint32_t usage;
  uint8_t dcEnable, preferIntPel, preferFastSubPel, forceNo8x8, forceIntPel, forceNoMediumAndHardSubPel;
  float weightIntPel, weightSubPelMediumHard;
  SearchPointList pointLists[4];  // 0, 1 seed lists; 2, 3 sub-macroblock lists
  PackedMv seedMv[2];
  // Set by the caller per macroblock: the interior flag handed to the seed
  // search, and the composite picture's restrictions (vertical motion and
  // integer-only), both of which stop the sub-sample levels.
  uint32_t interior;
  uint32_t verticalRestriction;
  uint32_t integerOnly;
  // The composite picture's sub-picture, to which the seed search keeps
  // the window rows (null when the picture is not composite).
  const MeSubPictureWindow *subPicture = nullptr;
  alignas(16) uint8_t source[256];  // the macroblock's luma, 16-byte rows

  // Search type and the four point lists (refinement range r in samples).
  // 0 or -108.
  int Init(int searchType, int range, int step);
  void FreeLists();
  void FindMbMvs(MacroBlockCtx *mb, uint32_t mvRangeMax, uint8_t referenceByte, int8_t usage, bool only16x16,
                 const DecodeComplexityOptions *opt);
  void InitForMb(MacroBlockCtx *mb, uint32_t mvRangeMax, uint8_t referenceByte, int8_t usage);
  void ResetResults();
  void ResetUsable();
  void SearchShapes(MacroBlockCtx *mb);
  void EvaluateCandidateAllShapes(uint32_t list, PackedMv v, const uint16_t q[4]);
  void PruneShapes(uint32_t list);
  void DropWeakerList();
  void EvaluateBiPred(MacroBlockCtx *mb);
  void WeightIntegerResults(float weight, uint32_t list);
  void WeightSubPelQuadrantSads(PackedMv v, uint16_t q[4]) const;

  // P pictures: the sub-macroblock partitioning of each 8x8 block.
  void FindSubMbMvs(MacroBlockCtx *mb);
  void _FindSubMbMvsWithOneRef_IntPel(const uint32_t *points, uint32_t count, Frame *reference, uint32_t list);
  void _FindSubMbMvsWithOneRef_SubPel(Frame *reference, uint32_t list, uint32_t subMb);
  void SubMbUpdate4x4(uint32_t list, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                      uint32_t last);
  void SubMbUpdate8x4(uint32_t list, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                      uint32_t last);
  void SubMbUpdate4x8(uint32_t list, PackedMv v, const uint16_t s[16], const uint32_t m[4], uint32_t first,
                      uint32_t last);
  // B pictures: direct, list 0, list 1 or bi per 8x8 block of B_8x8.
  void SearchBSubMb(MacroBlockCtx *mb);
  // The candidate's partitions filled with the results; the summed motion
  // cost, or 0xFFFFFFFF when a partition needs a list that was switched off.
  uint32_t SetMbCandidateMotion(MacroBlockCtx *mb, uint32_t costs[16]);
};

// The B sub-macroblock choice of an 8x8 block from its list-0, list-1,
// bi-predicted and direct costs: 0 direct, 1 list 0, 2 list 1, 3 bi.
uint8_t ChooseBSubMb(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t direct);

// The four 8x8 quadrant SADs (top-left, top-right, bottom-left,
// bottom-right) of the 16x16 source (16-byte rows) against the reference
// predicted at mv for macroblock (mbX, mbY); 0xFFFF each when the
// prediction cannot be formed.
void Sad16x16QuadrantsAtMv(const uint8_t *source, int32_t mbX, int32_t mbY, PackedMv mv, Frame *reference,
                           uint16_t q[4]);
// The 4x4 SADs of the enabled quadrants (all with null flags) of two blocks
// with 16-byte rows, entries 4k..4k+3 for quadrant k in the order top-left,
// top-right, bottom-left, bottom-right.
void Sad4x4Blocks16x16(const uint8_t *source, const uint8_t *prediction, const uint8_t *quadrantFlags,
                       uint16_t out[16]);
// The same against the 16x16 luma prediction of the macroblock at (mbX, mbY)
// at vector mv (quarter samples) in the reference; false, with nothing
// written, when the reference is absent or cannot be predicted from.
bool Sad4x4Blocks16x16(Frame *reference, PackedMv mv, int32_t mbX, int32_t mbY, const uint8_t *source,
                       const uint8_t *quadrantFlags, uint16_t out[16]);
