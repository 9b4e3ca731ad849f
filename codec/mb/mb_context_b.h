// The second macroblock-context layout: a compact context (levels, coded
// block patterns, QP, position, partition entries) with a companion
// decoding state (scaling flag, chroma QP offsets, field flags, reference
// lists, the current picture and the residual blocks). Only the
// second-layout residual and reconstruction routines read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/mb/mb_context.h"

struct Frame;
struct FramePixels;

// Entries of a reference list: a list holds at most this many pictures
// (null where there is none).
constexpr uint32_t kRefPicListEntriesB = 32;

struct alignas(16) MacroBlockCtxB {
  // The parsed levels: Intra16x16 DC, luma, Cb AC, Cr AC, chroma DC.
  alignas(16) MbCoefLevels coefLevels;
  uint8_t lumaCoded;    // CodedBlockPatternLuma (bits 0..3): nonzero when there is a luma residual
  uint8_t chromaCoded;  // CodedBlockPatternChroma (0..2): nonzero when there is a chroma residual
  uint8_t QPY;
  uint32_t CurrMbAddr;
  uint32_t mbX;         // macroblock column
  uint32_t mbY;         // macroblock row; of the field in a field picture
  uint8_t mb_type;
  uint8_t intra_chroma_pred_mode;  // 0 DC, 1 horizontal, 2 vertical, 3 plane
  uint8_t prev_intra8x8_pred_mode_flag[4];
  uint8_t rem_intra8x8_pred_mode[4];
  uint8_t residualSuppressed;  // nonzero: no residual at all, whatever the coded flags say
  // Entry k describes partition k (motion vectors in quarter luma samples,
  // reference indices, mbPartPredMode); entry 0 also holds the layout word.
  InterMbParts mbParts;
  uint8_t numMbParts;  // partitions to reconstruct, at most the layout's
};

struct alignas(16) MbDecodeStateB {
  uint8_t scalingListsInUse;          // the levels take the weighted dequantisation rule
  int8_t chroma_qp_index_offset;      // Cb
  int8_t second_chroma_qp_index_offset;  // Cr
  uint32_t PicWidthInMbs;
  uint8_t fieldDecoding;  // field decoding: the chroma vector offset between fields of opposite parity
  uint8_t bottomField;    // the current field is the bottom field
  uint8_t pairMode;       // as mbFieldMode: 0 no MBAFF, 1 frame MB of a pair, 2 field MB of a pair
  // {RefPicList0, RefPicList1}: arrays of kRefPicListEntriesB Frame
  // pointers indexed by reference index.
  Frame *const *const *refPicLists;
  FramePixels *curPicPixels;
  uint8_t constrained_intra_pred_flag;
  // Mode bytes of the left and upper neighbours (the first byte 0x22 for a
  // macroblock that is not intra NxN); null where there is none.
  const uint8_t *leftModes;
  const uint8_t *upperModes;
  alignas(16) int16_t lumaResidual[256];  // 16 rows of 16
  int16_t chromaResidual[128];            // 8 rows of 16, Cb and Cr alternating
  // Intra 8x8: the records of the left, upper, upper-right and upper-left
  // neighbours (null where there is none), and the record that takes the
  // macroblock's own 8x8 modes (null: they are not kept).
  MbInfo *intraNeighbours[4];
  MbInfo *intraModesOut;
};
static_assert(offsetof(MbDecodeStateB, chromaResidual) == offsetof(MbDecodeStateB, lumaResidual) + 512,
              "the chroma residual follows the luma residual");
