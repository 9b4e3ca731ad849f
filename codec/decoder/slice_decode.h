// The slice task of the decoder: claims a slice decoder, reads the slice
// header, builds the slice's reference lists and the macroblock context,
// records the slice's deblocking parameters, runs the slice body that fits
// the slice and deblocks the rows that have become ready.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

class BufMgtRefLists;
struct DecoContext;
struct FramePool;
struct PicParamSet;
struct SeqParamSet;
struct SliceHeader;
struct SliceLoopFilterParams;

// Thread-pool task; argument: the slice's SliceDecoParam. Its status goes
// into the record's result.
void DecodeSlice(void *sliceDecoParam);

// 0, or -108 when the slice uses CABAC and the context has no CabacDecInfo.
int SetUpSliceDecoding(MacroBlockCtx *ctx, DecoContext *context, const BufMgtRefLists *refListsPerSlice,
                       Frame *currFrame, const SeqParamSet *sps, const PicParamSet *pps,
                       const SliceHeader *sliceHeader, uint32_t decodeAlpha, uint32_t isAuxPicture);
void SetMbCtxSliceParams(const PicParamSet *pps, const SliceHeader *sliceHeader, MbPredInfo *predInfo);
// The reference-index and picture-id maps of the context from its lists; the
// picture id of a frame is 1 + its index in the pool's list of frames, 255
// for a frame outside it.
void BuildRefIdxToPicIdMaps(MacroBlockCtx *ctx, const FramePool *pool);
// Deblocking skip of a non-reference slice whose average QP lies below the
// threshold; the skip is the record's filterMode 1.
void DecideNonRefDeblockSkip(SliceLoopFilterParams *record, uint32_t threshold, uint32_t isReference);

// Which body a slice takes.
enum SliceBodyKind {
  kSliceBodyGeneric,
  kSliceBodyFieldPic,
  kSliceBodyCavlcBipred,
  kSliceBodyCavlcPred,
  kSliceBodyCavlcIntra,
};
// Test hook: every frame slice takes the generic body, so that tests can
// show that the specialised bodies give the same samples.
void SliceBodies_ForceGenericForTest(bool on);
SliceBodyKind ChooseSliceBody(uint32_t fieldPicFlag, uint32_t isCABAC, uint32_t numRefIdxL0ActiveMinus1,
                              uint32_t numRefIdxL1ActiveMinus1, uint32_t mbAdaptiveFrameFieldFlag,
                              uint32_t sliceType);
