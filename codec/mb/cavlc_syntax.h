// CAVLC prediction syntax of a macroblock: mb_pred() and sub_mb_pred(), that
// is the intra prediction modes with intra_chroma_pred_mode, and the
// reference indices and motion-vector differences of every partition. The
// partition set-up (modes, layout, counts) is in place before these run;
// they add what the stream carries.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct Bitstream;

// Intra modes and intra_chroma_pred_mode (unless the picture is auxiliary in
// the alpha passes, or monochrome).
void PullMbLayerIntraPredModes(Bitstream *bitstream, uint32_t mbPredMode, MbPredInfo *predInfo, int32_t decodeAlpha,
                               uint32_t isAuxPicture, uint32_t chroma_format_idc);

// The parsers return 0, or -1 for a reference index beyond the active list
// (2 x num_ref_idx_lX_active_minus1 + 1 in a field macroblock of an MBAFF
// frame), an intra_chroma_pred_mode above 3, or a type their caller's slice
// cannot carry.
int PullMbLayerMbPartitionDetails(int32_t decodeAlpha, Bitstream *bitstream, uint32_t mbFieldMode,
                                  uint32_t isAuxPicture, MbPredInfo *predInfo);
int PullMbLayerSubMbPartitionDetails(MbPredInfo *predInfo, Bitstream *bitstream, uint32_t mb_type_table,
                                     uint32_t mb_type, const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4],
                                     const uint32_t numSubMbPart[4], uint32_t mbFieldMode);

// Frame CAVLC slices with one active reference per list carry no ref_idx.
int PullMbLayerMbPartitionDetails_IntraSlice(MbPredInfo *predInfo, int32_t decodeAlpha, uint32_t isAuxPicture,
                                             Bitstream *bitstream);
int PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(int32_t decodeAlpha, Bitstream *bitstream,
                                                                MbPredInfo *predInfo, uint32_t isAuxPicture);
int PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(int32_t decodeAlpha, Bitstream *bitstream,
                                                                  MbPredInfo *predInfo, uint32_t isAuxPicture);
int PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice(MbPredInfo *predInfo,
                                                                   const uint32_t numSubMbPart[4],
                                                                   Bitstream *bitstream, uint32_t mb_type_table,
                                                                   const uint32_t subMbPredMode[4]);
int PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(const uint32_t subMbPredMode[4],
                                                                     MbPredInfo *predInfo, Bitstream *bitstream,
                                                                     uint32_t mb_type_table,
                                                                     const uint32_t sub_mb_type[4],
                                                                     const uint32_t numSubMbPart[4]);

// te(v) of a ref_idx with the given range (the largest value).
uint32_t ReadRefIdxTe(Bitstream *bitstream, uint32_t range);
