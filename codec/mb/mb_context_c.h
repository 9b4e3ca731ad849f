// The third macroblock-context layout: the position, field bytes,
// reference lists, partitions, final vectors, prediction state, neighbours,
// picture and residual of one macroblock in one record. Only the
// third-layout motion-compensation and chroma intra builds read it.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct Frame;
struct FramePixels;

struct MacroBlockCtxC {
  uint32_t mbX;         // macroblock column
  uint32_t mbY;         // macroblock row; of the field in a field picture
  uint8_t mbFieldMode;  // as in MacroBlockCtx: 0 no MBAFF, 1 frame MB of a pair, 2 field MB of a pair
  uint8_t fieldPic;     // the picture is a field
  uint8_t bottomField;  // the current field (or field macroblock) is the bottom one
  // {RefPicList0, RefPicList1}: arrays of kRefPicListSlots Frame pointers
  // indexed by reference index.
  Frame **const *refPicLists;
  InterMbParts mbParts;        // modes, reference indices; entry 0 holds the layout word
  uint32_t numMbParts;
  const MbPartEntry *mbMotion; // the final vectors of the partitions
  MbPredInfo *mbPredInfo;      // the slice's weighting state, constrained-intra flag and the chroma mode
  const MbInfo *mbA;           // left neighbour, null where there is none
  const MbInfo *mbB;           // upper neighbour
  FramePixels *curPicPixels;
  const int16_t *lumaResidual;    // 256 values or null
  const int16_t *chromaResidual;  // 128 interleaved values or null
};
