// The CABAC arithmetic decoding engine and the initialisation of its context
// variables.
//
// The engine keeps no bits of its own: it takes every bit from the slice's
// Bitstream, so that the reader and the engine always agree on the position
// in the slice data. That is what lets the I_PCM reader go on with the plain
// reader after a terminating bin, and restart the engine after the samples.
// Past the end of the unit the reader yields zero bits and never moves more
// than a few bytes beyond it; the syntax decoders bound every run of bins.
// The syntax decoders mostly run on a register copy of the engine
// (CabacLocalEngine) that reads ahead into a bit cache but hands the engine
// and the reader back in exactly that state.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/mb/cabac_tables.h"
#include "codec/syntax/bit_reader.h"

struct Bitstream;

// For the few routines of the bin loops whose engine copy must stay in
// registers: a call that is not inlined would make it live in memory.
#define CABAC_ALWAYS_INLINE inline __attribute__((always_inline))
// The same for a lambda that runs on an engine copy (after its parameters).
#define CABAC_INLINE_OP __attribute__((always_inline))

// One context variable.
struct CabacContext {
  uint8_t pStateIdx;  // 0..63
  uint8_t valMPS;     // 0 or 1
};
// The decisions read both bytes as one little-endian word.
static_assert(sizeof(CabacContext) == 2 && std::endian::native == std::endian::little);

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

// The arithmetic of one decision before renormalisation, shared by the
// engine and its register copy. `value` is codIOffset scaled by 2^bits (the
// bits below it are stream bits already loaded, which never reach the
// comparison since codIOffset < codIRange); the engine passes bits 0.
CABAC_ALWAYS_INLINE uint32_t CabacDecideBin(uint32_t *range, uint64_t *value, uint32_t bits, CabacContext *context) {
  // One load and one store of the context's two bytes; the masks keep every
  // table index inside its table whatever the bytes hold.
  uint16_t word;
  std::memcpy(&word, context, sizeof word);
  const uint32_t state = word & 0x13Fu;
  // The range is 256..510 here, so range >> 6 is a column 4..7; the row
  // begins with the two next state words, the first of which carries valMPS
  // in its high byte.
  const uint8_t *row = kCabacRangeLPSByState[state];
  const uint32_t codIRangeLPS = row[*range >> 6];
  const uint32_t mpsRange = *range - codIRangeLPS;
  const uint64_t scaled = uint64_t(mpsRange) << bits;
  uint32_t bin = row[1];
  uint16_t next;
  // The most probable symbol falls through; the other path jumps back.
  if (__builtin_expect(*value >= scaled, 0)) {
    *value -= scaled;
    *range = codIRangeLPS;
    std::memcpy(&next, row + 2, sizeof next);
    bin ^= 1u;
  } else {
    *range = mpsRange;
    std::memcpy(&next, row, sizeof next);
  }
  std::memcpy(context, &next, sizeof next);
  return bin;
}

// Doublings that bring a range of 2..511 back to 256 or more (0 for a range
// that is there already), by range: one load in place of a bit scan and its
// arithmetic. Every range the engine computes has 9 bits (it starts at 510,
// a decision leaves at most the range it had, a doubling happens only below
// 256, a terminating bin subtracts), so the index stays inside the table.
struct CabacRenormShiftTable {
  uint8_t byRange[512];
};
constexpr CabacRenormShiftTable MakeCabacRenormShiftTable() {
  CabacRenormShiftTable t{};
  for (uint32_t range = 1; range < 512; ++range)
    while ((range << t.byRange[range]) < 256) ++t.byRange[range];
  return t;
}
inline constexpr CabacRenormShiftTable kCabacRenormShift = MakeCabacRenormShiftTable();
inline int CabacRenormShift(uint32_t range) { return kCabacRenormShift.byRange[range]; }

// Renormalisation of a range of 2..255 and its offset, stored into the
// engine. It takes all the bits it needs in one read: the range comes back
// to 256 or more after as many doublings as it has leading zeros below bit
// 8, and one multi-bit read gives exactly the bits of as many single-bit
// reads. Out of line: the reader's work would make every decision save
// registers for it.
void CabacRenormalise(CabacDecInfo *cabac, uint32_t range, uint32_t offset);

// One bin with a context, on the engine itself (the elements decoded one at
// a time between macroblocks).
inline uint32_t CabacDecodeDecision(CabacDecInfo *cabac, CabacContext *context) {
  uint32_t range = cabac->codIRange;
  uint64_t offset = cabac->codIOffset;
  const uint32_t bin = CabacDecideBin(&range, &offset, 0, context);
  // range is 2..255 below 256 (rangeTabLPS holds no value below 6).
  if (range < 256) {
    CabacRenormalise(cabac, range, uint32_t(offset));
  } else {
    cabac->codIRange = range;
    cabac->codIOffset = uint32_t(offset);
  }
  return bin;
}
uint32_t CabacDecodeBypass(CabacDecInfo *cabac);
// 1 when the slice (or, for the mb_type bin, the macroblock data before the
// PCM samples) ends here; the reader is then left where the last
// renormalisation left it.
uint32_t CabacDecodeTerminate(CabacDecInfo *cabac);

// A copy of the engine held in registers for a run of syntax elements (the
// residual of a macroblock, the motion of its partitions). Instead of
// reloading the reader's window after every renormalisation it takes the
// stream bits from a cache below the offset, filled up to 54 bits at a time.
// CabacLocalEnd hands back exactly the state of the bit-at-a-time engine:
// the same range and offset, and the reader on the first bit not consumed.
// Nothing else may read the Bitstream between CabacLocalBegin and
// CabacLocalEnd.
//
// The copy stays in registers only while its address does not escape: keep
// it a local of one function and pass it to the inline operations below.
struct CabacLocalEngine {
  uint64_t value;        // codIOffset << bits | the next `bits` stream bits
  uint32_t range;        // codIRange
  int32_t bits;          // stream bits below the offset: kCabacLocalMinBits..54 between operations
  uint64_t loadPos;      // bit position in the unit of the first bit not in `value`
  const uint8_t *start;  // the unit; bytes at or past start + size read as zero
  uint32_t size;
};

// A decision consumes at most 6 bits (rangeTabLPS holds nothing below 6), a
// bypass bin 1; keeping 7 bits loaded lets every single-bin operation run
// without a check before it.
constexpr int32_t kCabacLocalMinBits = 7;
// Upper limit of the cache: with codIOffset below 2^9 the scaled offset then
// stays below 2^63.
constexpr int32_t kCabacLocalMaxBits = 54;

// The cache filled to kCabacLocalMaxBits: the new value and load position
// (the new bit count is kCabacLocalMaxBits). Out of line and by value, so
// that the engine copy of the caller never has its address taken.
struct CabacRefill {
  uint64_t value;
  uint64_t loadPos;
};
CabacRefill CabacRefillBits(uint64_t value, int32_t bits, uint64_t loadPos, const uint8_t *start, uint32_t size);

CABAC_ALWAYS_INLINE void CabacLocalRefill(CabacLocalEngine *e) {
  const CabacRefill r = CabacRefillBits(e->value, e->bits, e->loadPos, e->start, e->size);
  e->value = r.value;
  e->loadPos = r.loadPos;
  e->bits = kCabacLocalMaxBits;
}

// The cache starts with the 25 bits that the reader's window always holds
// (zeros past the unit, as the cache reads them), so an element of a few
// bins never loads from the unit.
inline void CabacLocalBegin(CabacLocalEngine *e, const CabacDecInfo *cabac) {
  const Bitstream *bs = cabac->bitstream;
  e->value = (uint64_t(cabac->codIOffset) << 25) | (bs->window >> 7);
  e->range = cabac->codIRange;
  e->bits = 25;
  e->loadPos = BitstreamBitPosition(bs) + 25;
  e->start = bs->start;
  e->size = bs->size;
}

// Writes the state back and moves the reader past the consumed bits (the
// reader pins a position far past the unit, as it does for single reads).
inline void CabacLocalEnd(const CabacLocalEngine *e, CabacDecInfo *cabac) {
  cabac->codIRange = e->range;
  cabac->codIOffset = uint32_t(e->value >> e->bits);
  Bitstream *bs = cabac->bitstream;
  BitstreamSkipBits(bs, e->loadPos - uint64_t(e->bits) - BitstreamBitPosition(bs));
}

// The bin loops of the residual check the cache once for a few bins: a
// decision needs 6 stream bits below the offset, a bypass bin 1, and
// CabacLocalReserve(e, n) makes sure of n before the unchecked forms run.
// Every run of unchecked operations ends with a reserve of
// kCabacLocalMinBits, which restores the count the checked forms rely on.
CABAC_ALWAYS_INLINE void CabacLocalReserve(CabacLocalEngine *e, int32_t n) {
  if (e->bits < n) CabacLocalRefill(e);
}

CABAC_ALWAYS_INLINE uint32_t CabacLocalDecisionUnchecked(CabacLocalEngine *e, CabacContext *context) {
  const uint32_t bin = CabacDecideBin(&e->range, &e->value, uint32_t(e->bits), context);
  const int shift = CabacRenormShift(e->range);
  e->range <<= shift;
  e->bits -= shift;
  return bin;
}

CABAC_ALWAYS_INLINE uint32_t CabacLocalBypassUnchecked(CabacLocalEngine *e) {
  e->bits -= 1;
  const uint64_t scaled = uint64_t(e->range) << e->bits;
  const uint32_t bin = e->value >= scaled ? 1u : 0u;
  e->value -= scaled & (0 - uint64_t(bin));
  return bin;
}

// magnitude with the sign of one bypass bin (1: minus), one mask serving
// both the offset and the sign.
CABAC_ALWAYS_INLINE int32_t CabacLocalSignedUnchecked(CabacLocalEngine *e, int32_t magnitude) {
  e->bits -= 1;
  const uint64_t scaled = uint64_t(e->range) << e->bits;
  const uint64_t minus = 0 - uint64_t(e->value >= scaled);
  e->value -= scaled & minus;
  const int32_t sign = int32_t(minus);
  return (magnitude ^ sign) - sign;
}

CABAC_ALWAYS_INLINE uint32_t CabacLocalDecision(CabacLocalEngine *e, CabacContext *context) {
  const uint32_t bin = CabacLocalDecisionUnchecked(e, context);
  CabacLocalReserve(e, kCabacLocalMinBits);
  return bin;
}

CABAC_ALWAYS_INLINE uint32_t CabacLocalBypass(CabacLocalEngine *e) {
  const uint32_t bin = CabacLocalBypassUnchecked(e);
  CabacLocalReserve(e, kCabacLocalMinBits);
  return bin;
}

// The terminating bin: 1 leaves the offset and the consumed bits as they
// are (the reader is then where the last renormalisation left it).
CABAC_ALWAYS_INLINE uint32_t CabacLocalTerminate(CabacLocalEngine *e) {
  e->range -= 2;
  if (e->value >= (uint64_t(e->range) << e->bits)) return 1;
  const int shift = CabacRenormShift(e->range);
  e->range <<= shift;
  e->bits -= shift;
  if (e->bits < kCabacLocalMinBits) CabacLocalRefill(e);
  return 0;
}

// n bypass bins (1..25) at once, the first in the most significant bit. Each
// bypass bin is one step of a binary long division of the offset, extended
// by the next n stream bits, by the range: n of them are the quotient, and
// the remainder is the offset that follows.
CABAC_ALWAYS_INLINE uint32_t CabacLocalBypassBins(CabacLocalEngine *e, int n) {
  if (e->bits < n + kCabacLocalMinBits) CabacLocalRefill(e);
  e->bits -= n;
  const uint64_t top = e->value >> e->bits;
  const uint64_t quotient = top / e->range;
  e->value -= (quotient * e->range) << e->bits;
  return uint32_t(quotient);
}

// op(copy) on a register copy of the engine of `cabac`, which is handed back
// afterwards; returns what op returns.
template <typename Op>
CABAC_ALWAYS_INLINE auto WithCabacLocalEngine(CabacDecInfo *cabac, Op op) {
  CabacLocalEngine e;
  CabacLocalBegin(&e, cabac);
  const auto result = op(&e);
  CabacLocalEnd(&e, cabac);
  return result;
}

// op(copy) on a copy of the engine copy at *engine, written back afterwards.
// For the out-of-line element decoders that a caller's engine copy (one for
// the whole macroblock) passes through by address: the inner copy is a local
// no context store can alias, so it stays in registers. That holds only when
// op is inlined here: an op left out of line takes the copy by address and
// keeps it in memory, so the ops are marked CABAC_INLINE_OP.
template <typename Op>
CABAC_ALWAYS_INLINE auto OnCabacEngineCopy(CabacLocalEngine *engine, Op op) {
  CabacLocalEngine e = *engine;
  const auto result = op(&e);
  *engine = e;
  return result;
}

// 1 for slice types I and SI (2, 4, 7, 9).
inline uint32_t IsIntraSliceType(uint32_t slice_type) {
  uint32_t t = slice_type % 5;
  return t == 2 || t == 4;
}
