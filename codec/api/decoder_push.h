// Compressed samples into the decoder: the sample's NAL units are located in
// its framing, parameter sets and SEI are parsed, the decodable slice units
// are kept and handed to the access-unit decoder. A pre-scan looks at a
// sample without decoding it and splits a field pair into its two fields.
#pragma once

#include <cstdint>

#include "codec/syntax/nal_units.h"
#include "jvtlib/decoder.h"

struct ParamSetStore;

// The scan's state over one sample's unit list.
struct SampleScan {
  int32_t unitsConsidered;
  int32_t frameAbsent;      // 1 until a frame slice has been considered
  int32_t referenceFlag;    // nal_ref_idc != 0 of the last frame or first-field slice
  int32_t sliceType;        // of that slice
  int32_t analysis;         // -1 parsing scan, 0 pre-scan analysis
  int32_t secondPartIndex;  // first unit after the first field of a pair, -1 for none
  int32_t simplePair;       // pre-scan: 0 for a field pair that passes every test, else -1
  uint32_t ppsByteSum;      // bytes of the PPS units
  int32_t primaryIsIdr;     // auxiliary pass: the sample's primary picture is IDR (-1: not known)
};

// Parses the sample's parameter sets and SEI, reads the slice headers and
// keeps in the list only the slice units that can be decoded (analysis -1),
// or analyses the sample without changing the list (analysis 0). mode 1 or
// 3 with auxFlag selects the auxiliary (alpha) pass.
int ScanSampleNALUnits(NaluPositionList *list, SampleScan *scan, ParamSetStore *store, int32_t mode,
                       int32_t auxFlag);
