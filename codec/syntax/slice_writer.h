// Writer of the NAL header and slice_header of the encoder's slices. The
// header is followed by the slice data in the same writer, so it is left
// mid-byte. Like the parameter-set writers it adds no framing or emulation
// prevention and covers a subset of the syntax: -666 (kErrUnsupported) for
// what it cannot write, -50 (kParamErr) for values that have no coding or
// would make it read past the record's arrays, or when a bounded writer runs
// out of room. A refused header leaves a
// partial unit behind, which the slice coder abandons.
#pragma once

#include <cstdint>

#include "codec/syntax/bit_writer.h"
#include "codec/syntax/param_sets.h"

// nal_unit_type goes into the NAL header as given (1, 5, or 19 for an alpha
// slice); isReference non-zero for a reference picture. Stores nal_ref_idc
// into the record and, without an override, the PPS's active reference
// counts. 0, -666 or -50.
int WriteSliceHeader(SliceHeader *sliceHeader, const SeqParamSet *sps, const PicParamSet *pps,
                     uint32_t nal_unit_type, int isReference, BitWriter *bitWriter);

// pred_weight_table with every weight and offset sent explicitly. The active
// reference counts must be at most 32 (callers check).
void WriteSliceHeaderPredWeightTable(BitWriter *bitWriter, const SliceHeader *sliceHeader,
                                     const PicParamSet *pps);
