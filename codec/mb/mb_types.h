// Macroblock and sub-macroblock types: from a coded mb_type to the table and
// index of the MbHeader, the coded block pattern, and the partitions, modes
// and layout word of the MbPredInfo.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

// Rows of the P (Table 7-13), B (7-14), P sub (7-17) and B sub (7-18) type
// tables. Modes use the kPredMode_ values; sizes are in samples.
struct MbTypeRow {
  uint8_t partPredMode[2];
  uint8_t numMbPart;
  uint8_t width;
  uint8_t height;
};
struct SubMbTypeRow {
  uint8_t subMbPredMode;
  uint8_t numSubMbPart;
  uint8_t width;
  uint8_t height;
};
extern const MbTypeRow kMbTypeTableP[kNumberOf_MBTypeTable_P_and_SP_is5];
extern const MbTypeRow kMbTypeTableB[kNumberOf_MBTypesTable_B_is23];
constexpr uint32_t kNumberOf_SubMbTypesP_is4 = 4;
constexpr uint32_t kNumberOf_SubMbTypesB_is13 = 13;
extern const SubMbTypeRow kSubMbTypeTableP[kNumberOf_SubMbTypesP_is4];
extern const SubMbTypeRow kSubMbTypeTableB[kNumberOf_SubMbTypesB_is13];

// Intra16x16PredMode of an I-table index 1..24; 0 for I_NxN and I_PCM.
uint32_t Intra16x16PredModeOfIndex(uint32_t index);

// Splits a coded mb_type of the slice type (0..9) into table and index.
// Returns 0, or -1 for an unknown slice type.
int DecodeMacroBlockType(uint32_t slice_type, uint32_t mb_type, uint8_t *table, uint8_t *index);

// Coded block pattern of a macroblock from its type (Intra16x16 types carry
// it in mb_type) or from the coded value. Chroma above 2 is accepted only in
// the alpha passes (decodeAlpha 1, or 3 for an auxiliary picture); an
// auxiliary picture there stores no chroma.
int DecodeCodedBlockPatternChromaLuma(uint32_t table, uint32_t index, uint32_t codedValue, uint8_t *chroma,
                                      uint8_t *luma, uint32_t decodeAlpha, uint32_t isAuxPicture);

// Prediction modes of the partitions of an mb_type. 0 or -1.
int Set_mb_part_pred_model(uint32_t table, uint32_t index, uint32_t transform_size_8x8_flag, InterMbParts *uu);

// NumMbPart of a type: 0 intra, 16 for the direct types, 999 for an index
// beyond its table.
uint32_t Get_num_mb_part(uint32_t table, uint32_t index);

int SetMbPredInfo(uint32_t table, uint32_t index, uint32_t transform_size_8x8_flag, MbPredInfo *predInfo,
                  uint32_t noSSE2);

// Partitions of sub-macroblocks first..last from their sub_mb_type; writes
// subMbPredMode and numSubMbPart. 0 or -1.
int SetSubMbPredInfo(uint32_t direct_8x8_inference_flag, uint32_t table, const uint32_t *sub_mb_type,
                     uint32_t *subMbPredMode, uint32_t *numSubMbPart, MbPredInfo *predInfo, uint32_t first,
                     uint32_t last);

// Prediction information of any macroblock type (decoder and encoder).
int SetPredInfo(uint32_t direct_8x8_inference_flag, uint32_t chroma_format_idc, MbHeader *header,
                MbPredInfo *predInfo);

// The P_Skip partition: Pred_L0, refIdxL0 0, zero motion, layout 256.
int SetSkippedP_MbParts(void *unused, MbPredInfo *predInfo);

int DecodeSkippedMacroBlockLayer(MacroBlockCtx *ctx);
int DecodeSkippedMacroBlockLayer_Frame_CAVLC_PredSlice(MbHeader *header, MbPredInfo *predInfo);
int DecodeSkippedMacroBlockLayer_Frame_CAVLC_BipredSlice(MbHeader *header, MbPredInfo *predInfo, uint32_t noSSE2);

inline uint32_t NextMbAddress(uint32_t address, uint32_t width) {
  (void)width;
  return address + 1;
}

// Slice-type classes of slice_type 0..9.
inline bool IsPSliceType(uint32_t t) { return t == 0 || t == 5 || t == 3 || t == 8; }
inline bool IsBSliceType(uint32_t t) { return t == 1 || t == 6; }
inline bool IsISliceType(uint32_t t) { return t == 2 || t == 7; }
