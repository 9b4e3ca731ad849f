// Slice bodies: the loops over the macroblocks of one slice (skip runs or
// skip flags, MBAFF pairs, the macroblock layer, the QP update, motion
// derivation, reconstruction and the per-macroblock values of the loop
// filter). One generic body and four specialisations for common slices.
#pragma once

#include <cstdint>

struct DecoContext;
struct PicParamSet;
struct SeqParamSet;
struct SliceDec;
struct MacroBlockCtx;
struct MbInfo;

#define JVT_SLICE_BODY_ARGS                                                                                     \
  DecoContext *context, const SeqParamSet *sps, const PicParamSet *pps, SliceDec *dec, uint32_t sliceIndex,   \
      uint32_t threadIndex, int32_t *lastMbIdx, uint32_t *refreshed, uint32_t *skipped, uint32_t decodeAlpha, \
      uint32_t isAuxPicture

// Each returns 0 or the status of the macroblock that failed; *lastMbIdx is
// the last macroblock decoded.
int DecodeSliceBody(JVT_SLICE_BODY_ARGS);
int DecodeSliceBody_FieldPic(JVT_SLICE_BODY_ARGS);
int DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_BipredSlice(JVT_SLICE_BODY_ARGS);
int DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_PredSlice(JVT_SLICE_BODY_ARGS);
int DecodeSliceBody_Frame_CAVLC_IntraSlice(JVT_SLICE_BODY_ARGS);

// Positions the macroblock context at CurrMbAddr and selects the row arrays
// and the current MbInfo; x and y are the column and the (pair) row in the
// address space. -108 when the thread's motion arena has no room.
int SetCurrentMb(uint32_t pairRowWidth, uint32_t width, uint32_t *x, uint32_t *y, SliceDec *dec,
                 uint32_t threadIndex);
int SelectMbInfoRows(SliceDec *dec, uint32_t threadIndex, uint32_t x, uint32_t y);
