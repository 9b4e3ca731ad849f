// Writers of the encoder's sequence parameter set (with VUI and scaling
// lists), picture parameter set and SPS extension. Each writes one NAL unit,
// header byte then RBSP, with no start code, length prefix or
// emulation-prevention bytes: framing is left to the NAL writers.
//
// The writers cover a subset of the syntax. Records that ask for more are
// refused with -666 (kErrUnsupported); values that cannot be coded at all, or
// that would make the writer read past a record's arrays, with -50
// (kParamErr). A bounded writer that runs out of room also gives -50. A
// refused unit must not be used.
#pragma once

#include <cstdint>

#include "codec/syntax/bit_writer.h"
#include "codec/syntax/param_sets.h"

// seq_parameter_set_rbsp. ScalingList4x4 lists are written as stored
// (transmission order); ScalingList8x8 lists are taken in raster order and
// sent in 8x8 zig-zag order. 0, -666 or -50.
int WriteParamSetSPS(const SeqParamSet *sps, BitWriter *bitWriter);

// vui_parameters; called by WriteParamSetSPS. On a failure the caller's writer
// is not advanced. 0 or -666.
int WriteVUIParamSet(BitWriter *bitWriter, const VuiParams *vui);

// One scaling_list of count (16 or 64) entries, every entry sent explicitly.
// Entries must be 1..255.
void WriteScalingList(BitWriter *bitWriter, const uint8_t *list, int count);

// listIndex 6, 7: out[zig-zag index of raster position k] = list[k] for the
// 64 positions; listIndex 0..5: copies the 16 entries.
void ReorderScalingList8x8ToZigzag(const uint8_t *list, uint8_t *out, int listIndex);

// pic_parameter_set_rbsp for an SPS of the given profile_idc; flag is not
// read. 0, -666 or -50.
int WriteParamSetPPS(const PicParamSet *pps, int flag, int32_t profile_idc, BitWriter *bitWriter);

// seq_parameter_set_extension_rbsp (NAL type 13). 0 or -50.
int WriteParamSetSPSExtension(const SeqParamSet *sps, BitWriter *bitWriter);
