// The macroblock_layer() of one coded (not skipped) macroblock under CAVLC
// or CABAC: type, transform size, prediction syntax, coded block pattern,
// mb_qp_delta and the residual levels or I_PCM samples, into the records of
// the macroblock context.
//
// Every exit leaves the MbHeader's mb_qp_delta valid (0 when the macroblock
// carries none). A non-zero status ends the slice; the reader position and
// the records are then undefined.
#pragma once

#include <cstdint>

#include "codec/mb/cabac_syntax.h"
#include "codec/mb/mb_context.h"

struct Bitstream;

int PullMacroblockLayer(Bitstream *bitstream, uint32_t framePicture, int32_t decodeAlpha, uint32_t isAuxPicture,
                        MacroBlockCtx *ctx);
int PullMacroblockLayer_CAVLC(Bitstream *bitstream, uint32_t framePicture, int32_t decodeAlpha,
                              uint32_t isAuxPicture, MacroBlockCtx *ctx);
int PullMacroblockLayer_CABAC(MacroBlockCtx *ctx, Bitstream *bitstream, uint32_t framePicture, int32_t decodeAlpha,
                              uint32_t isAuxPicture);

// Frame CAVLC slices without MBAFF and with one active reference per list.
int PullMacroblockLayer_Frame_CAVLC_IntraSlice(Bitstream *bitstream, MacroBlockCtx *ctx, int32_t decodeAlpha,
                                               uint32_t isAuxPicture);
int PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(Bitstream *bitstream, MacroBlockCtx *ctx,
                                                            int32_t decodeAlpha, uint32_t isAuxPicture);
int PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(Bitstream *bitstream, MacroBlockCtx *ctx,
                                                              int32_t decodeAlpha, uint32_t isAuxPicture);

// Four ue(v) into sub_mb_type[0..3]; their range is tested with the
// sub-macroblock set-up.
void PullSubMbTypesCAVLC(Bitstream *bitstream, uint32_t sub_mb_type[4]);

// I_PCM samples, after skipping to the next byte boundary: 256 luma samples
// into values 16..271 of the buffer, then (unless the picture is auxiliary)
// 64 Cb into 272..335 and 64 Cr into 336..399. Returns 0, or -1 when the
// unit holds fewer bytes than the samples need (nothing is read then).
int PullMbLayerPCMSamples(Bitstream *bitstream, int16_t *sampleBuf, int32_t decodeAlpha, uint32_t isAuxPicture);
void SetPcmNonZeroCounts(uint8_t *nonZeroCount, int32_t decodeAlpha, uint32_t isAuxPicture);
// The PCM samples under CABAC, then the engine restarts on the next byte.
int PullMbLayerPCMBytesCABAC(Bitstream *bitstream, int16_t *sampleBuf, uint32_t isAuxPicture, CabacDecInfo *cabac,
                             CabacSEInfoSet cabacSEInfoAB, MacroBlockCtx *ctx, int32_t decodeAlpha);

// The range of mb_qp_delta.
constexpr int32_t kMin_mb_qp_delta_isminus26 = -26;
constexpr int32_t kMax_mb_qp_delta_is25 = 25;
