// The macroblock_layer() of one coded (not skipped) macroblock, from the
// decided records of the macroblock context: mb_type, the prediction syntax,
// coded_block_pattern, transform_size_8x8_flag, mb_qp_delta and residual().
// It leaves the non-zero counts in the current MbInfo for the macroblocks
// that follow. mb_skip_run, mb_skip_flag and end_of_slice_flag belong to the
// slice loop.
//
// Entropy stage: the CAVLC, CABAC and macroblock-layer writers, at the
// bottom of the encoder; they include nothing of the stages above.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"
#include "codec/encoder/entropy/cavlc_writer.h"

struct BitWriter;
struct CabacEncoder;

// The coded mb_type of a (table, index) pair in a slice type 0..9.
uint32_t GetMbTypeCode(uint32_t slice_type, uint32_t mb_type_table, uint32_t mb_type);

// Intra_4x4 and Intra_8x8: the prediction modes coded per block.
inline bool IsIntraNxNPredMode(uint32_t predMode) {
  return predMode == kPredMode_Intra_4x4 || predMode == kPredMode_Intra_8x8;
}
// The I-table index of an Intra16x16 macroblock from its prediction mode and
// coded block patterns (1 + mode + 4 x chroma pattern, + 12 with every luma
// block coded); an I_NxN index (0) stays as it is.
void SetIntra16x16MbTypeIndex(MacroBlockCtx *mbCtx);

// Writes the current macroblock of mbCtx: its MbHeader (mb_type_coded is
// filled in), its MbPredInfo, whose partition entries hold the motion-vector
// differences (not the vectors), and its levels in mbCtx->mbSampleBuf. With
// mbCtx->isCABAC the bits go through cabacEncoder (already started on the
// slice's writer; `writer` is not used), and the current MbInfo's
// CABACSEInfo receives what the contexts of later macroblocks read.
// mbFieldMode 2 marks a field macroblock of a frame whose pictures are
// frames, whose ref_idx then spans both fields. framePicture is 1 when
// field_pic_flag is 0. residualBits receives the bits of residual() (left
// alone when the macroblock has none). prefixRule says whether levels may
// use level_prefix 16 and above (the High profiles only).
// Returns 0; kErrUnsupported for I_PCM, for a CABAC macroblock of a pair
// (mbFieldMode not 0) and for a CAVLC block that the prefix rule refuses
// (the writer then holds a partial macroblock, which the caller rewinds);
// kParamErr when the writer's buffer is full, for CABAC without an encoder
// and for an mb_qp_delta outside -26..25, which no decoder accepts; the
// CABAC mb_type and sub_mb_type writers' errors are passed on.
int32_t WriteMacroblockLayer(MacroBlockCtx *mbCtx, BitWriter *writer, uint32_t mbFieldMode, uint32_t framePicture,
                             int32_t *residualBits, CavlcLevelPrefixRule prefixRule = kCavlcLevelPrefixUpTo15,
                             CabacEncoder *cabacEncoder = nullptr);

// CAVLC element writers of the macroblock layer; each returns 0.
int32_t WriteMbPred_CAVLC(const MbPredInfo *predInfo, uint32_t mbFieldMode, BitWriter *writer);
int32_t WriteSubMbPred_CAVLC(const MbPredInfo *predInfo, uint32_t mb_type_table, uint32_t mb_type,
                             const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4],
                             const uint32_t numSubMbPart[4], uint32_t mbFieldMode, BitWriter *writer);
// cbp = 16 x CodedBlockPatternChroma + CodedBlockPatternLuma.
void WriteCodedBlockPattern_CAVLC(uint32_t cbp, uint32_t PredMode, BitWriter *writer, uint32_t chromaPresent);
