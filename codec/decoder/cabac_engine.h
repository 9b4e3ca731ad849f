// The CABAC arithmetic decoding engine and the initialisation of its context
// variables.
//
// The engine keeps no bits of its own: it takes every bit from the slice's
// Bitstream, so that the reader and the engine always agree on the position
// in the slice data. That is what lets the I_PCM reader go on with the plain
// reader after a terminating bin, and restart the engine after the samples.
// Past the end of the unit the reader yields zero bits and never moves more
// than a few bytes beyond it; the syntax decoders bound every run of bins.
#pragma once

#include <cstdint>

#include "codec/decoder/cabac_tables.h"
#include "codec/syntax/bit_reader.h"

struct Bitstream;

// One context variable.
struct CabacContext {
  uint8_t pStateIdx;  // 0..63
  uint8_t valMPS;     // 0 or 1
};

struct CabacDecInfo {
  uint32_t codIRange;   // 256..510 after every operation
  uint32_t codIOffset;  // below codIRange for a well-formed stream
  Bitstream *bitstream;
  CabacContext contexts[kNumCabacContexts];  // entry k is ctxIdx k
};

// Binds the engine to the reader and starts decoding at the next byte
// boundary (the alignment bits are not examined).
void InitCabacDecodingEngine(CabacDecInfo *cabac, Bitstream *bitstream);

// Context initialisation of a slice; slice_type 0..9 as coded. I and SI
// slices leave ctxIdx 11..59 as they were.
void InitCabacContextsForSlice(CabacDecInfo *cabac, uint32_t slice_type, uint32_t cabac_init_idc, int8_t SliceQPY);
// The same on any array of kNumCabacContexts entries (the encoder's too).
// cabac_init_idc is 0..2; a larger value is treated as 0.
void InitCabacContexts(uint32_t isIntraSlice, uint32_t cabac_init_idc, int32_t SliceQPY, CabacContext *contexts);
// One context from its (m, n).
void InitCabacContext(int32_t m, int32_t n, int32_t SliceQPY, CabacContext *context);

// The (m, n) values of every context, by column (0 = I/SI, 1 + cabac_init_idc).
// They are generated constants, so nothing has to be built at run time and
// slice threads may read them at any moment.
const int8_t (*BuildCabacInitTable())[4][2];

// One bin with a context. Inline: it runs for nearly every bin of a slice.
// Renormalisation takes all the bits it needs in one read: the range comes
// back to 256 or more after as many doublings as it has leading zeros below
// bit 8, and one multi-bit read gives exactly the bits of as many
// single-bit reads.
inline uint32_t CabacDecodeDecision(CabacDecInfo *cabac, CabacContext *context) {
  const uint32_t pStateIdx = context->pStateIdx & 63;
  const uint32_t codIRangeLPS = rangeTabLPS[pStateIdx][(cabac->codIRange >> 6) & 3];
  uint32_t range = cabac->codIRange - codIRangeLPS;
  uint32_t offset = cabac->codIOffset;
  uint32_t bin;
  if (offset >= range) {
    bin = 1u - context->valMPS;
    offset -= range;
    range = codIRangeLPS;
    if (pStateIdx == 0) context->valMPS = uint8_t(1 - context->valMPS);
    context->pStateIdx = transIdxLPS[pStateIdx];
  } else {
    bin = context->valMPS;
    context->pStateIdx = transIdxMPS[pStateIdx];
  }
  if (range < 256) {
    // range is 2..255 here (rangeTabLPS holds no value below 6).
    const int shift = __builtin_clz(range) - 23;
    range <<= shift;
    offset = (offset << shift) | BitstreamReadBits(cabac->bitstream, shift);
  }
  cabac->codIRange = range;
  cabac->codIOffset = offset;
  return bin;
}
uint32_t CabacDecodeBypass(CabacDecInfo *cabac);
// 1 when the slice (or, for the mb_type bin, the macroblock data before the
// PCM samples) ends here; the reader is then left where the last
// renormalisation left it.
uint32_t CabacDecodeTerminate(CabacDecInfo *cabac);

// 1 for slice types I and SI (2, 4, 7, 9).
inline uint32_t IsIntraSliceType(uint32_t slice_type) {
  uint32_t t = slice_type % 5;
  return t == 2 || t == 4;
}
