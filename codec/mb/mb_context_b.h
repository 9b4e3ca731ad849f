// The second macroblock-context layout: a compact context (position,
// residual flags, partition entries) with a companion decoding state
// (field flags, reference lists, the current picture and the residual
// blocks). Only the second-layout reconstruction routines read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/mb/mb_context.h"

struct Frame;
struct FramePixels;

// Entries of a reference list: a list holds at most this many pictures
// (null where there is none).
constexpr uint32_t kRefPicListEntriesB = 32;

struct MacroBlockCtxB {
  uint8_t lumaCoded;    // the macroblock has a luma residual
  uint8_t chromaCoded;  // the macroblock has a chroma residual
  uint32_t mbX;         // macroblock column
  uint32_t mbY;         // macroblock row; of the field in a field picture
  uint8_t residualSuppressed;  // nonzero: no residual at all, whatever the coded flags say
  // Entry k describes partition k (motion vectors in quarter luma samples,
  // reference indices, mbPartPredMode); entry 0 also holds the layout word.
  InterMbParts mbParts;
  uint8_t numMbParts;  // partitions to reconstruct, at most the layout's
};

struct alignas(16) MbDecodeStateB {
  uint8_t fieldDecoding;  // field decoding: the chroma vector offset between fields of opposite parity
  uint8_t bottomField;    // the current field is the bottom field
  // {RefPicList0, RefPicList1}: arrays of kRefPicListEntriesB Frame
  // pointers indexed by reference index.
  Frame *const *const *refPicLists;
  FramePixels *curPicPixels;
  alignas(16) int16_t lumaResidual[256];  // 16 rows of 16
  int16_t chromaResidual[128];            // 8 rows of 16, Cb and Cr alternating
};
static_assert(offsetof(MbDecodeStateB, chromaResidual) == offsetof(MbDecodeStateB, lumaResidual) + 512,
              "the chroma residual follows the luma residual");
