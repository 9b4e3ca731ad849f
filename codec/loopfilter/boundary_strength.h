// Boundary-strength derivation over the stored motion of a picture. The
// public routines of loop_filter.h take the picture's motion field; these
// take its per-macroblock entry table directly (indexed by macroblock address
// in decoding order; a null or intra default entry marks an intra
// macroblock).
#pragma once

#include <cstdint>

#include "codec/loopfilter/loop_filter.h"

struct BsMotion {
  const MbPartEntry *const *mbEntries;
  uint32_t mbEntryCount;
};

// The variants that differ in their motion test and in their treatment of
// forced intra strengths and slice filter modes (see the SSE2 routines):
// kSse2ForcedAsPortable is the SSE2 motion test with the portable form's
// forced intra strengths.
enum class BsForm { kPortable, kSse2, kSse2ForcedAsPortable };

void LoopFilter_ComputeBsRows(LoopFilterInfo *info, const BsMotion &motion, bool fieldPicture, BsForm form,
                              int colStart, int colEnd, int rowStart, int rowEnd);
void LoopFilter_ComputeBsRowsMbaff(LoopFilterInfo *info, const BsMotion &motion, int rowStart, int rowEnd);

// The motion test of two partitions that both use two vectors; 1 or 0.
int MotionDiffersForBs(const MbPartEntry *q, const MbPartEntry *p, int yLimit, int fieldMb, int mixedEdge);

// The per-macroblock entry table of a picture's motion field.
BsMotion LoopFilter_MotionOf(const PicMotionField *motion);

// The coded bits of a mixed left edge, widened: two bits of a nibble (its
// upper two when upperHalf is set, else its lower two) each become two
// segment bits (0 -> 0, 1 -> 0b0011, 2 -> 0b1100, 3 -> 0b1111), returned
// in bits 28..31. The first takes the nibble from bits 28..31 of mask and
// keeps its bits 0..27; the second takes it from bits 16..19 and returns
// the top nibble alone.
uint32_t LoopFilter_WidenMixedLeftMask(uint32_t mask, int upperHalf);
uint32_t LoopFilter_WidenMixedLeftMaskFrom16(uint32_t mask, int upperHalf);
