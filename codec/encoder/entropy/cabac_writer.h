// CABAC writing of the macroblock layer: the binary arithmetic encoder with
// the context variables of one slice, the writers of the macroblock header
// elements and the residual writer.
//
// The element writers take the neighbour set of the decoder's parsers
// (CabacSEInfoSet): [0] the left macroblock A, [1] the upper macroblock B,
// [2] the current macroblock, null where a neighbour is not available (a
// fourth entry is never read). They choose every context from those records
// with the parsers' own neighbour conditions and store what they code into
// the current record, so that after each macroblock the encoder's and a
// decoder's records and context states agree. The caller sets the current
// record's mb_type table and index, partition count and modes and coded
// block pattern before the writers that read them, as a parser's caller does.
// Frame and field pictures are covered; macroblock-adaptive frame/field
// pairs are not written (the left pair is always taken as of the same kind).
//
// The bits go through the slice's BitWriter. A bounded writer never stores
// past its capacity; the routines that return a status report a writer that
// ran out of room there with kParamErr, and the output is then truncated.
//
// Entropy stage: the CAVLC, CABAC and macroblock-layer writers, at the
// bottom of the encoder; they include nothing of the stages above.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/mb/cabac_engine.h"
#include "codec/mb/cabac_residual.h"
#include "codec/mb/cabac_syntax.h"
#include "codec/mb/cabac_tables.h"
#include "codec/mb/mb_context.h"
#include "codec/syntax/bit_writer.h"

// ---------------------------------------------------------------------------
// The arithmetic encoder

// One flat record: a trial encode saves and restores it with one copy.
//
// Until the first bit of the slice (or of the codeword after I_PCM samples)
// is decided, codILow is the 10-bit low of the bit-at-a-time coder and
// bitsOutstanding counts its straddling bits. From then on codILow is kept
// whole: its 10 low bits are the interval's low end and the pendingBits bits
// above them are code bits not yet gathered into a byte (a carry out of the
// low end runs into them). Whole bytes wait in heldByte and heldFF (a run of
// 0xFF bytes after it) until a byte below 0xFF shows that no carry can reach
// them any more.
//
// A trial that needs only the bit count and the context states runs the
// engine counting (CabacEncoderStartCounting): no byte is gathered and no
// carry followed, pendingBits simply counts the code bits. It is ended by
// copying back a state saved before it.
struct CabacEncoder {
  uint32_t codILow;
  uint32_t codIRange;        // 256..510 between operations
  uint32_t bitsOutstanding;  // before the first decided bit only
  uint32_t pendingBits;      // 0..7 between operations (any count while counting)
  uint32_t putByteAt;        // 8; kCabacCountingOnly while counting
  uint32_t heldFF;           // 0xFF bytes after heldByte
  int32_t heldByte;          // -1: none yet
  BitWriter *writer;
  uint8_t firstBitFlag;      // 1 until the first bit is decided; that bit is never written
  CabacContext contexts[kNumCabacContexts];  // entry k is ctxIdx k
};

constexpr uint32_t kCabacCountingOnly = 0xFFFFFFFFu;

// Starts the coder at the slice data (or after I_PCM samples): one bits up to
// the next byte boundary (cabac_alignment_one_bit), then an empty interval.
// The contexts are left as they are.
void CabacEncoderInit(CabacEncoder *enc, BitWriter *writer);
// The 460 context variables for a slice; I and SI slices take cabac_init_idc 0.
void InitCabacEncoderContexts(CabacEncoder *enc, uint32_t slice_type, uint32_t cabac_init_idc, int32_t SliceQP);

// The doublings while the first bit is not decided yet, one at a time; out
// of line, it runs only at the start of a codeword.
void CabacRenormFirst(CabacEncoder *enc);
void CabacBypassFirst(CabacEncoder *enc);
// Gathers the top 8 of the pendingBits (8..14 of them) into a byte.
void CabacPutByte(CabacEncoder *enc);

// RenormE: doubles the interval until its range is 256 or more.
inline void CabacRenormE(CabacEncoder *enc) {
  if (enc->codIRange >= 256) return;
  if (enc->firstBitFlag) {
    CabacRenormFirst(enc);
    return;
  }
  const uint32_t shift = uint32_t(__builtin_clz(enc->codIRange)) - 23;
  enc->codIRange <<= shift;
  enc->codILow <<= shift;
  enc->pendingBits += shift;
  if (enc->pendingBits >= enc->putByteAt) CabacPutByte(enc);
}

// The interval step of one bin with a context variable, common to every
// form of the coder: the context's update, the LPS offset added to low
// (KeepLow) and the doublings that bring the range back to 256 or more,
// returned after range (and low) are shifted by them. Every look-up comes
// from the row of the context's state word (see kCabacRangeLPSByState),
// the range 256..510 picking its codIRangeLPS column 4..7, and the two
// symbols take their paths without a branch.
template <bool KeepLow>
inline uint32_t CabacDecisionStep(uint32_t bin, CabacContext *context, uint32_t &range, uint32_t &low) {
  uint16_t state;
  std::memcpy(&state, context, sizeof state);
  const uint8_t *row = kCabacRangeLPSByState[state];
  const uint32_t rLPS = row[range >> 6];
  const uint32_t mpsRange = range - rLPS;
  // Byte 1 of the row is valMPS.
  const bool lps = (bin != 0) != (row[1] != 0);
  if (KeepLow) low += lps ? mpsRange : 0;
  range = lps ? rLPS : mpsRange;
  std::memcpy(context, row + (lps ? 2 : 0), sizeof state);
  // The range is 2..510 here; the shift is 0 when no doubling is due.
  const uint32_t shift = uint32_t(CabacRenormShift(range));
  range <<= shift;
  if (KeepLow) low <<= shift;
  return shift;
}

// A bin coded while the codeword's first bit is still undecided; out of
// line, it runs only at the start of a codeword.
void CabacEncodeDecisionFirst(CabacEncoder *enc, uint32_t bin, CabacContext *context);

// One bin (any non-zero value counts as 1) with a context variable. Inline:
// it runs for nearly every bin of a slice.
inline void CabacEncodeDecision(CabacEncoder *enc, uint32_t bin, CabacContext *context) {
  if (enc->firstBitFlag) {
    CabacEncodeDecisionFirst(enc, bin, context);
    return;
  }
  enc->pendingBits += CabacDecisionStep<true>(bin, context, enc->codIRange, enc->codILow);
  if (enc->pendingBits >= enc->putByteAt) CabacPutByte(enc);
}
// The same on the engine's own context ctxIdx.
inline void CabacEncodeBin(CabacEncoder *enc, uint32_t bin, uint32_t ctxIdx) {
  CabacEncodeDecision(enc, bin, &enc->contexts[ctxIdx]);
}
inline void CabacEncodeBypass(CabacEncoder *enc, uint32_t bin) {
  enc->codILow <<= 1;
  if (bin) enc->codILow += enc->codIRange;
  if (enc->firstBitFlag) {
    CabacBypassFirst(enc);
    return;
  }
  if (++enc->pendingBits >= enc->putByteAt) CabacPutByte(enc);
}
// The k-th order Exp-Golomb suffix of a UEGk code, in bypass bins.
void EncodeExpGolombBypass(CabacEncoder *enc, uint32_t k, uint32_t value);
// The number of bins EncodeExpGolombBypass codes for (k, value).
inline uint32_t ExpGolombBypassBins(uint32_t k, uint32_t value) {
  uint32_t prefix = 0;
  while (k < 31 && value >= (1u << k)) {
    value -= 1u << k;
    ++k;
    ++prefix;
  }
  return prefix + 1 + k;
}

// The bin coders of the residual's bin loops. CabacEngineBins codes through
// the engine; CabacBinRun holds the interval of an engine whose first bit is
// decided in locals while a block's bins are coded (the context stores
// cannot alias them, so they stay in registers) and stores it back with
// End(). A counting run (Counting, for an engine that only counts) keeps no
// low end at all: the bit count does not depend on it.
struct CabacEngineBins {
  CabacEncoder *enc;
  void Decision(uint32_t bin, CabacContext *context) { CabacEncodeDecision(enc, bin, context); }
  void Bypass(uint32_t bin) { CabacEncodeBypass(enc, bin); }
  void ExpGolombBypass(uint32_t k, uint32_t value);
  void End() {}
};

// Counts the bits of bins coded from an interval of width `range` with no
// engine at all: once the codeword's first bit is decided every doubling and
// every bypass bin is one bit, whatever the low end.
struct CabacBinCounter {
  uint32_t range;
  uint32_t bits;
  void Decision(uint32_t bin, CabacContext *context) {
    uint32_t low = 0;
    bits += CabacDecisionStep<false>(bin, context, range, low);
  }
  void Bypass(uint32_t) { ++bits; }
  void ExpGolombBypass(uint32_t k, uint32_t value) { bits += ExpGolombBypassBins(k, value); }
  void End() {}
};

template <bool Counting>
struct CabacBinRun {
  CabacEncoder *enc;
  uint32_t low, range, pending;

  explicit CabacBinRun(CabacEncoder *e) : enc(e), low(e->codILow), range(e->codIRange), pending(e->pendingBits) {}
  void End() {
    if (!Counting) enc->codILow = low;
    enc->codIRange = range;
    enc->pendingBits = pending;
  }
  void Decision(uint32_t bin, CabacContext *context) {
    pending += CabacDecisionStep<!Counting>(bin, context, range, low);
    if (!Counting && pending >= 8) PutByte();
  }
  void Bypass(uint32_t bin) {
    ++pending;
    if (!Counting) {
      low <<= 1;
      if (bin) low += range;
      if (pending >= 8) PutByte();
    }
  }
  void ExpGolombBypass(uint32_t k, uint32_t value) {
    if (Counting) {
      pending += ExpGolombBypassBins(k, value);
      return;
    }
    End();
    EncodeExpGolombBypass(enc, k, value);
    low = enc->codILow;
    pending = enc->pendingBits;
  }

 private:
  void PutByte() {
    enc->codILow = low;
    enc->pendingBits = pending;
    CabacPutByte(enc);
    low = enc->codILow;
    pending = enc->pendingBits;
  }
};

// A bin with the terminating probability: end_of_slice_flag, and the bin of
// mb_type that announces I_PCM.
void CabacEncodeTerminate(CabacEncoder *enc, uint32_t bin);
inline void EndOfSliceFlag_AE_Push(CabacEncoder *enc, uint32_t flag) { CabacEncodeTerminate(enc, flag); }
// Ends the codeword after CabacEncodeTerminate(enc, 1). The last bit of the
// codeword, a 1, is left to the caller: rbsp_stop_one_bit at the end of a
// slice (WriteTrailingBits), or the bit before pcm_alignment_zero_bit.
// Returns 0, or kParamErr when the writer ran out of room.
int CabacEncoderFlush(CabacEncoder *enc);

// Copies the whole engine, then points the copy at `writer`.
void CabacEncoderCopyState(const CabacEncoder *source, CabacEncoder *destination, BitWriter *writer);
// From here on the engine only counts bits (see CabacEncoder), once the
// codeword's first bit is decided; before that it keeps writing. The bit
// count and the contexts evolve exactly as when writing.
void CabacEncoderStartCounting(CabacEncoder *enc);
// Bits written so far, the outstanding ones included.
uint32_t CabacEncoderBitsWritten(const CabacEncoder *enc);
// 0, or kParamErr (with a log line naming `function`) when the writer ran
// out of room.
int CabacEncoderStatus(const CabacEncoder *enc, const char *function);

// ---------------------------------------------------------------------------
// Binarisations

// value ones then a 0 (omitted when value equals cMax; a larger value is
// taken as cMax); the first bin on firstContext, the others on restContext.
void EncodeTruncatedUnary(CabacEncoder *enc, uint32_t firstContext, uint32_t restContext, uint32_t value,
                          uint32_t cMax);
// The same with the terminating 0 always written.
void EncodeUnary(CabacEncoder *enc, uint32_t firstContext, uint32_t restContext, uint32_t value);
// The bins of |mvd| - 1 after the first: up to 8 ones on firstContext,
// firstContext + 1, firstContext + 2 and then firstContext + 3, a 0 when the
// value is below 8, else the order-3 suffix of value - 8.
void EncodeMvdRest(CabacEncoder *enc, uint32_t firstContext, uint32_t value);
// The bins of coeff_abs_level_minus1 after the first: up to 13 ones on one
// context, a 0 when the value is below 13, else the order-0 suffix of
// value - 13.
void EncodeAbsLevelRest(CabacEncoder *enc, uint32_t context, uint32_t value);
template <class Bins>
inline void EncodeAbsLevelRestOn(Bins &bins, CabacContext *context, uint32_t value) {
  const uint32_t ones = value < 13 ? value : 13;
  for (uint32_t i = 0; i < ones; ++i) bins.Decision(1, context);
  if (value < 13)
    bins.Decision(0, context);
  else
    bins.ExpGolombBypass(0, value - 13);
}

// ---------------------------------------------------------------------------
// Macroblock header elements

void MbSkipFlag_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t slice_type, uint32_t flag);
// mb_type as coded for the slice type (I 0..25, P 0..30, B 0..48). Returns
// 0, -666 for SI slices and -50 for a value beyond the slice type's range;
// nothing is written then.
int MbType_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t slice_type, uint32_t mbType);
// One sub_mb_type (P 0..3, B 0..12); -8972 for a value out of range, with
// nothing written.
int EncodeSubMbTypeBins(CabacEncoder *enc, uint32_t isB, uint32_t subMbType);
// The four sub_mb_type values; stops at the first error and returns it.
int SubMbType_AE_Push(CabacEncoder *enc, uint32_t slice_type, const uint32_t subMbType[4]);
// prev_intra4x4_pred_mode_flag (or the 8x8 one) and, when it is 0,
// rem_intra4x4_pred_mode.
void PrevIntraPredMode_AE_Push(CabacEncoder *enc, uint32_t prevFlag, uint32_t remMode);
// The same on any bin coder, the flag on flagContext (ctxIdx 68), the three
// bins of the remaining mode on remContext (69).
template <class Bins>
inline void PrevIntraPredModeOn(Bins &bins, CabacContext *flagContext, CabacContext *remContext, uint32_t prevFlag,
                                uint32_t remMode) {
  bins.Decision(prevFlag != 0, flagContext);
  if (prevFlag) return;
  for (uint32_t i = 0; i < 3; ++i) bins.Decision((remMode >> i) & 1, remContext);
}
void IntraChromaPredMode_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t mode);
// block: the partition's first 4x4 block (luma4x4BlkIdx); currentLayout: the
// current macroblock's map4x4ToPartIdx.
void RefIdx_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t currentLayout, uint32_t list,
                    uint32_t refIdx, uint32_t block);
// One mvd component (0 horizontal, 1 vertical), stored into the current
// record's mvd_lX of the block's partition.
void Mvd_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t block, uint32_t currentLayout, uint32_t list,
                 uint32_t component, int32_t mvd);
// cbp = 16 x CodedBlockPatternChroma + CodedBlockPatternLuma; without chroma
// (monochrome) only the four luma bins are written.
void CodedBlockPattern_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t cbp, uint32_t chromaPresent = 1);
// transform_size_8x8_flag, stored into the current record.
void TransformSize8x8Flag_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t flag);
// previous: the macroblock before the current one in decoding order, or null.
// Returns 0, or -50 for a delta outside -26..25 (nothing is written then).
int MbQpDelta_AE_Push(CabacEncoder *enc, const CABACSEInfo *previous, CABACSEInfo *current, int32_t mbQpDelta);

// mb_pred() and sub_mb_pred() (after SubMbType_AE_Push). The partition
// entries hold the motion-vector differences; an intra macroblock codes its
// chroma mode when predInfo's chroma_format_idc is not 0. mbFieldMode 2 (a field
// macroblock of an MBAFF frame) codes ref_idx with one active reference.
// Return 0, or kParamErr when the writer ran out of room.
int MbPred_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t mbFieldMode, uint32_t framePicture,
                   MbPredInfo *predInfo);
int SubMbPred_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t mbTypeTable, uint32_t mbTypeIndex,
                      const uint32_t subMbType[4], const uint32_t subPredMode[4], const uint32_t numSubMbPart[4],
                      uint32_t mbFieldMode, uint32_t framePicture, MbPredInfo *predInfo);

// ---------------------------------------------------------------------------
// Residual

// Block types of the residual writer (the decoder's CabacBlockKind values,
// and 3, 4 for the halves of an 8x8 block that nothing here writes).
enum : uint32_t {
  kCabacResidualLumaDc = 0,    // Intra_16x16 DC, 16 levels
  kCabacResidualLumaAc = 1,    // Intra_16x16 AC, 15 levels
  kCabacResidualLuma8x8 = 2,   // 64 levels in 8x8 scan order
  kCabacResidualLuma4x4 = 5,   // 16 levels
  kCabacResidualChromaDc = 6,  // 4 levels
  kCabacResidualChromaAc = 7,  // 15 levels
};

// The residual() of the current macroblock from its level buffer (the
// encoder's MbCoefLevels layout: Intra_16x16 DC at 0, luma 4x4 block k at
// 16 + 16k or, with the current record's transform_size_8x8_flag, 8x8 block
// b as rows 8(b >> 1).. of a 16-wide array at 16, Cb AC at 272, Cr AC at 336,
// Cb DC at 400, Cr DC at 404). The current record's mb_type, cbp and
// transform_size_8x8_flag must be set. Stores the TotalCoeff of every coded
// luma and chroma AC block into nonZeroCounts (an 8x8 block's into all four
// of its 4x4 entries). mbFieldFlag is 1 for a field macroblock, -1 when the
// picture decides. Returns 0, or kParamErr when the writer ran out of room.
int Residual_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t framePicture, int32_t mbFieldFlag,
                     uint8_t *nonZeroCounts, const int16_t *levelBuffer);
// One block: coded_block_flag (none for an 8x8 block, whose flag is implied),
// then for a coded block its significance map and levels. iCbCr 0 Cb, 1 Cr;
// isIntra is what an absent neighbour contributes; x, y locate the block in
// 4x4 units (chroma AC in its 2x2 grid; 0 for DC blocks; the top-left 4x4
// block of an 8x8 block). levels: levelCount coded levels in scan order (for
// the AC types entries 1..15 of their 16-entry block). Returns TotalCoeff.
uint32_t ResidualBlock_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t type, uint32_t iCbCr,
                               uint32_t isIntra, uint32_t x, uint32_t y, uint32_t framePicture, int32_t mbFieldFlag,
                               const int16_t *levels, uint32_t levelCount);
void CodedBlockFlag_AE_Push(CabacEncoder *enc, CabacSEInfoSet neighbours, uint32_t type, uint32_t iCbCr,
                            uint32_t isIntra, uint32_t x, uint32_t y, uint32_t flag);
// levels: the block's coded levels in scan order, from its first coded
// position on (entry 1 of a 16-entry block for the AC types), TotalCoeff > 0
// of them non-zero.
void SignificanceMap_AE_Push(CabacEncoder *enc, uint32_t type, uint32_t framePicture, int32_t mbFieldFlag,
                             const int16_t *levels, uint32_t TotalCoeff);
void Levels_AE_Push(CabacEncoder *enc, uint32_t type, const int16_t *levels);

// ---------------------------------------------------------------------------
// Pricing of Intra 4x4 modes

// The bits an Intra 4x4 block of the current macroblock takes when coded
// right after the engine's present state: its prediction-mode syntax and
// its luma 4x4 residual block, as PrevIntraPredMode_AE_Push and
// ResidualBlock_AE_Push code them. The engine is not touched: the bins run
// on copies of the few contexts they use (taken once by the init), counting
// doublings and bypass bins. An engine whose codeword's first bit is still
// undecided (the first bins of a slice) is priced on a full copy of itself
// writing into a scratch writer, whose count is exact there.
struct CabacIntra4x4Pricer {
  const CabacEncoder *enc;
  CbfEdges edges;
  uint32_t field;
  CabacBlockContexts blockContexts;  // the engine's own
  // By rem_intra4x4_pred_mode (8: the predicted mode), the bits of the mode
  // syntax and the range it leaves (once the codeword's first bit is
  // decided).
  uint8_t syntaxBits[9];
  uint16_t syntaxRange[9];
  // The four coded_block_flag contexts of luma 4x4 blocks, the 15
  // significance, 15 last and 10 level contexts.
  CabacContext contexts[44];
};

// neighbours: left, upper and current CABAC record (a missing neighbour
// counts as intra); framePicture as for Residual_AE_Push.
void CabacIntra4x4PricerInit(CabacIntra4x4Pricer *pricer, const CabacEncoder *enc, CabacSEInfoSet neighbours,
                             uint32_t framePicture);
// Block (x, y) of the current record `current` (its coded_block_flag bits
// of the blocks before it set) with the given mode syntax and 16 levels in
// scan order. *totalCoeff: the block's coefficient count; *cbfBit: the bit
// of the record a coded block sets.
uint32_t CabacIntra4x4ModeBits(const CabacIntra4x4Pricer &pricer, const CABACSEInfo *current, uint32_t x, uint32_t y,
                               uint32_t prevFlag, uint32_t remMode, const int16_t levels[16], uint32_t *totalCoeff,
                               uint32_t *cbfBit);
// A floor of what CabacIntra4x4ModeBits returns for a block of the given
// mode syntax and totalCoeff non-zero levels, without coding it.
uint32_t CabacIntra4x4ModeBitsFloor(const CabacIntra4x4Pricer &pricer, uint32_t prevFlag, uint32_t remMode,
                                    uint32_t totalCoeff);
