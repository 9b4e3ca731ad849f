// Small routines of the mode decisions: setters of a candidate record's
// type, validity and QP, accessors of the records the decisions read, and
// helpers on packed vectors, Exp-Golomb lengths and per-list word arrays.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

#include "codec/encoder/decision/mode_decision.h"
#include "codec/motion/block_cost.h"
#include "codec/syntax/code_length.h"
#include "codec/transform/transform.h"

struct MbDecisionInfo;
struct TextureStats;
struct jvtLibParams;

// Sixteen intra-mode bytes set to "unavailable" (34).
void SetIntraModesUnavailable(uint8_t modes[16]);

// The PackedQp byte of a QP: (qp mod 6) << 5 | qp / 6.
inline PackedQp PackQp(uint8_t qp) { return MakePackedQp(qp); }

// Whether a partition uses the list of this reference-index byte (0x20 marks
// a list it does not use).
inline bool IsRefIdxUsed(uint8_t refIdx) { return IsRefListUsed(refIdx) != 0; }

// Length of the ue(v) code of v: from the 255-entry table for v below 255,
// else from its high bits.
inline uint32_t UeBits(uint32_t v) { return UeCodeLengthFromTable(v); }
inline uint32_t UeBitsLong(uint32_t v) { return UeCodeLength(v); }

// An intra record is valid for the macroblock when it is I_NxN or its
// Intra16x16 mode has the neighbours it predicts from.
void SetIntraCandidateValidity(MbModeCandidate *c, bool top, bool left, bool topLeft);
// The record becomes an I macroblock of mb_type index `index` (a non-zero
// index is also taken as its Intra16x16 prediction mode) with the given
// transform flag; its partitions follow from the type, with chroma unless the
// stream is monochrome.
void SetIntraCandidateType(MbModeCandidate *c, uint8_t index, uint8_t transform8x8, const jvtLibParams *p);
// QP, mb_qp_delta, lambda, decode-cost weight and chroma mode of an intra
// record, whose MbInfo is reset (with CABAC also its CABACSEInfo); `modes`,
// when given, supplies the 16 4x4 mode bytes (the low byte of each word).
void SetIntraCandidateQp(MbModeCandidate *c, uint8_t qp, int8_t qpDelta, double lambda, double weight, bool cabac,
                         uint8_t chromaMode, const uint32_t *modes);
// QP, mb_qp_delta and lambda of an inter record, whose stored motion points
// at its own partitions again.
void SetCandidateQp(MbModeCandidate *c, uint8_t qp, int8_t qpDelta, double lambda);

// The inter cost that the mode decision recorded for a macroblock.
RdCost GetDecisionInterCost(const MbDecisionInfo *d);
// The i-th entry of the per-macroblock four-block activity array.
uint32_t GetBlockActivity(const TextureStats *t, uint32_t i);

// Index into an array of 12 words per list, the 16x16, 16x8, 8x16 and 8x8
// shapes from words 0, 4, 6 and 8 (shape 0..3, partition within the shape).
inline uint32_t ShapeListIndex(uint32_t list, uint32_t shape, uint32_t partition) {
  static constexpr uint32_t kShapeBase[4] = {0, 4, 6, 8};
  return 12 * list + kShapeBase[shape & 3] + partition;
}
// The word of (list, shape, partition) of such an array, and the one of the
// same shape and partition two lists further.
void GetShapeListWord(const uint32_t *words, uint32_t list, uint32_t shape, uint32_t partition, uint32_t *out);
void GetShapeListWordPlus2(const uint32_t *words, uint32_t list, uint32_t shape, uint32_t partition,
                           uint32_t *out);

// Component-wise minimum and maximum of two packed vectors (signed 16-bit x
// in the low half, y in the high half).
PackedMv PackedMvMin(PackedMv a, PackedMv b);
PackedMv PackedMvMax(PackedMv a, PackedMv b);
