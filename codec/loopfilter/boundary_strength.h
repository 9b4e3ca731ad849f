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

// The variants that differ in their treatment of forced intra strengths and
// slice filter modes (see the SSE2 routines).
enum class BsForm { kPortable, kSse2 };

void LoopFilter_ComputeBsRows(LoopFilterInfo *info, const BsMotion &motion, bool fieldPicture, BsForm form,
                              int colStart, int colEnd, int rowStart, int rowEnd);
void LoopFilter_ComputeBsRowsMbaff(LoopFilterInfo *info, const BsMotion &motion, int rowStart, int rowEnd);

// The motion test of two partitions that both use two vectors; 1 or 0.
int MotionDiffersForBs(const MbPartEntry *q, const MbPartEntry *p, int yLimit, int fieldMb, int mixedEdge);

// The per-macroblock entry table of a picture's motion field.
BsMotion LoopFilter_MotionOf(const PicMotionField *motion);
