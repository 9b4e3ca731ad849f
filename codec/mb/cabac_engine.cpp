#include "codec/mb/cabac_engine.h"

#include <cstring>

#include "codec/syntax/bit_reader.h"

namespace {

// The top bit of the reader's window; the window is rebuilt from the next
// position, so the reader stays exact for the plain parsers that follow.
inline uint32_t CabacReadBit(Bitstream *bs) {
  uint32_t bit = bs->window >> 31;
  BitstreamSkipBits(bs, 1);
  return bit;
}

}  // namespace

void InitCabacDecodingEngine(CabacDecInfo *cabac, Bitstream *bitstream) {
  cabac->bitstream = bitstream;
  BitstreamByteAlign(bitstream);
  // The first 9 bits, then the reader one byte plus one bit further on.
  // H.264 forbids 510 and 511; taken as 509 they keep the offset below the
  // range, which every later operation then preserves, so a damaged slice
  // decodes like any other damaged data (the register copy of the engine
  // relies on that bound).
  cabac->codIOffset = bitstream->window >> 23;
  if (cabac->codIOffset > 509) cabac->codIOffset = 509;
  BitstreamSkipBits(bitstream, 9);
  cabac->codIRange = 510;
}

void InitCabacContext(int32_t m, int32_t n, int32_t SliceQPY, CabacContext *context) {
  // The arithmetic shift of a signed product rounds towards minus infinity.
  int32_t preCtxState = ((m * SliceQPY) >> 4) + n;
  if (preCtxState < 1) preCtxState = 1;
  if (preCtxState > 126) preCtxState = 126;
  if (preCtxState <= 63) {
    context->pStateIdx = uint8_t(63 - preCtxState);
    context->valMPS = 0;
  } else {
    context->pStateIdx = uint8_t(preCtxState - 64);
    context->valMPS = 1;
  }
}

const int8_t (*BuildCabacInitTable())[4][2] { return kCabacInitMN; }

void InitCabacContexts(uint32_t isIntraSlice, uint32_t cabac_init_idc, int32_t SliceQPY, CabacContext *contexts) {
  // Slice QPs outside 0..51 are refused by the slice header; the clip keeps
  // the states those of H.264 for any value that gets here.
  if (SliceQPY < 0) SliceQPY = 0;
  if (SliceQPY > 51) SliceQPY = 51;
  if (cabac_init_idc > 2) cabac_init_idc = 0;
  const uint32_t column = isIntraSlice ? 0 : 1 + cabac_init_idc;
  const int8_t(*mn)[4][2] = BuildCabacInitTable();
  for (int ctxIdx = 0; ctxIdx < kNumCabacContexts; ++ctxIdx) {
    if (isIntraSlice && ctxIdx >= 11 && ctxIdx <= 59) continue;
    InitCabacContext(mn[ctxIdx][column][0], mn[ctxIdx][column][1], SliceQPY, &contexts[ctxIdx]);
  }
}

void InitCabacContextsForSlice(CabacDecInfo *cabac, uint32_t slice_type, uint32_t cabac_init_idc, int8_t SliceQPY) {
  uint32_t isIntra = IsIntraSliceType(slice_type);
  InitCabacContexts(isIntra, isIntra ? 0 : cabac_init_idc, SliceQPY, cabac->contexts);
}

CabacRefill CabacRefillBits(uint64_t value, int32_t bits, uint64_t loadPos, const uint8_t *start, uint32_t size) {
  const uint32_t n = uint32_t(kCabacLocalMaxBits - bits);  // 1..54
  const uint64_t bytePos = loadPos >> 3;
  uint64_t word = 0;
  if (bytePos + 8 <= size) {
    memcpy(&word, start + bytePos, 8);
    word = __builtin_bswap64(word);
  } else {
    // Bytes at or past the end of the unit read as zero.
    for (uint64_t i = 0; i < 8; ++i) word = (word << 8) | (bytePos + i < size ? start[bytePos + i] : 0u);
  }
  word <<= (loadPos & 7);  // 57 or more valid bits remain
  return {(value << n) | (word >> (64 - n)), loadPos + n};
}

__attribute__((noinline)) void CabacRenormalise(CabacDecInfo *cabac, uint32_t range, uint32_t offset) {
  const int shift = CabacRenormShift(range);
  cabac->codIRange = range << shift;
  cabac->codIOffset = (offset << shift) | BitstreamReadBits(cabac->bitstream, shift);
}

uint32_t CabacDecodeBypass(CabacDecInfo *cabac) {
  uint32_t offset = (cabac->codIOffset << 1) | CabacReadBit(cabac->bitstream);
  if (offset >= cabac->codIRange) {
    cabac->codIOffset = offset - cabac->codIRange;
    return 1;
  }
  cabac->codIOffset = offset;
  return 0;
}

uint32_t CabacDecodeTerminate(CabacDecInfo *cabac) {
  cabac->codIRange -= 2;
  if (cabac->codIOffset >= cabac->codIRange) return 1;
  while (cabac->codIRange < 256) {
    cabac->codIRange <<= 1;
    cabac->codIOffset = (cabac->codIOffset << 1) | CabacReadBit(cabac->bitstream);
  }
  return 0;
}
