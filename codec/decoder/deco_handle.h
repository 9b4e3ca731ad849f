// The decoder's own record behind the library's decoder handle: the
// parameter sets, buffer management, the pools and the decoding context, and
// the option words the handle is created with.
#pragma once

#include <cstdint>

#include "codec/core/block_pool.h"
#include "codec/core/frame_pool.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/decoder.h"

struct DecoContext;

struct JVTLibDecoHandle {
  ParamSetStore store;       // the live parameter sets
  ParamSetStore scanStore;   // the configuration record's sets, for look-ahead scans
  BufMgt bufMgt;
  FramePool framePool;
  BlockPool blockPool;
  DecoContext *decoContext;
  uint32_t loneFieldMarker;     // 1 once a sample held a single field picture
  uint32_t lastOutputSampleId;  // pairing of lone fields
  int32_t optionWord2;
  int32_t optionWord3;
};
