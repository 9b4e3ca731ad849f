// The shared body of the motion-vector decoding forms.
#pragma once

#include "codec/mb/mb_context.h"

struct MvDecodeForm {
  bool sse2;       // SSE2 selectors and copies
  bool frameOnly;  // no field scaling (mbFieldMode 0 only)
  bool pOnly;      // P macroblocks only: no direct modes, no list 1
};

int DecodeMotionVectors(MacroBlockCtx *ctx, const MvDecodeForm &form);

// Copies n 16-byte entries with aligned SSE2 moves; both sides 16-byte aligned.
void CopyMbPartEntries_SSE2(MbPartEntry *dst, const MbPartEntry *src, uint32_t n);

// The final entries and their count of a decoded macroblock, copied into a
// second MbPredInfo (the other fields of the copy are left alone).
inline void CopyFinalMotion(const MbPredInfo *from, MbPredInfo *to) {
  to->interMbParts = from->interMbParts;
  to->numMbPart = from->numMbPart;
}
