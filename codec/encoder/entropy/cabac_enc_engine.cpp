// The binary arithmetic encoder of CABAC.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cabac_tables.h"

namespace {

// The widest field written at once (a put-bits takes up to 25 bits).
constexpr uint32_t kMaxRun = 24;

// PutBit(b) of the bit-at-a-time coder, for the flush of a codeword whose
// first bit is still undecided: the outstanding bits, each 1 - b (b itself is
// that first bit and never written).
inline void S_PutOutstanding(CabacEncoder *enc, uint32_t b) {
  uint32_t n = enc->bitsOutstanding;
  enc->bitsOutstanding = 0;
  enc->firstBitFlag = 0;
  const uint32_t fill = b ? 0u : 0xFFFFFFu;
  while (n > 0) {
    const uint32_t run = n < kMaxRun ? n : kMaxRun;
    PutBits(enc->writer, fill, run);
    n -= run;
  }
}

// Writes the held byte and the 0xFF run after it, a carry of 1 added.
inline void S_ReleaseHeld(CabacEncoder *enc, uint32_t carry) {
  BitWriter *w = enc->writer;
  if (enc->heldByte >= 0) PutBits(w, (uint32_t(enc->heldByte) + carry) & 0xFF, 8);
  const uint32_t ff = (0xFF + carry) & 0xFF;
  for (uint32_t i = enc->heldFF; i > 0; --i) PutBits(w, ff, 8);
  enc->heldFF = 0;
  enc->heldByte = -1;
}

// Takes one code byte; bit 8 of `out` is a carry into the bytes before it.
inline void S_TakeByte(CabacEncoder *enc, uint32_t out) {
  const uint32_t carry = out >> 8;
  const uint32_t byte = out & 0xFF;
  if (byte == 0xFF) {
    if (carry) {
      // The held run becomes final; its last byte stays open for the new run.
      if (enc->heldFF > 0) {
        const uint32_t zeros = enc->heldFF - 1;
        enc->heldFF = 0;
        PutBits(enc->writer, uint32_t(enc->heldByte + 1) & 0xFF, 8);
        for (uint32_t i = 0; i < zeros; ++i) PutBits(enc->writer, 0, 8);
        enc->heldByte = 0;
      } else {
        enc->heldByte += 1;
      }
    }
    enc->heldFF++;
    return;
  }
  S_ReleaseHeld(enc, carry);
  enc->heldByte = int32_t(byte);
}

// The first bit b is decided: the n outstanding bits before it become the
// first code bits, 1 - b each, and the coder switches to whole-register form.
// codILow holds the low end after the decision's subtraction and shift.
void S_StartCode(CabacEncoder *enc, uint32_t b) {
  uint32_t n = enc->bitsOutstanding;
  const uint32_t fill = b ? 0u : 0xFFu;
  enc->bitsOutstanding = 0;
  enc->firstBitFlag = 0;
  enc->heldByte = -1;
  enc->heldFF = 0;
  for (; n >= 8; n -= 8) S_TakeByte(enc, fill);
  enc->codILow |= (fill & ((1u << n) - 1)) << 10;
  enc->pendingBits = n;
}

}  // namespace

void CabacPutByte(CabacEncoder *enc) {
  const uint32_t s = enc->pendingBits + 2;  // the code bits above 10 + pendingBits - 8
  const uint32_t out = enc->codILow >> s;
  enc->codILow &= (1u << s) - 1;
  enc->pendingBits -= 8;
  S_TakeByte(enc, out);
}

void CabacRenormFirst(CabacEncoder *enc) {
  while (enc->codIRange < 256) {
    if (enc->codILow >= 512 || enc->codILow < 256) {
      const uint32_t b = enc->codILow >= 512;
      enc->codILow = (enc->codILow - 512 * b) << 1;
      enc->codIRange <<= 1;
      S_StartCode(enc, b);
      if (enc->pendingBits >= 8) CabacPutByte(enc);
      CabacRenormE(enc);
      return;
    }
    enc->bitsOutstanding++;
    enc->codILow = (enc->codILow - 256) << 1;
    enc->codIRange <<= 1;
  }
}

void CabacBypassFirst(CabacEncoder *enc) {
  if (enc->codILow >= 1024 || enc->codILow < 512) {
    const uint32_t b = enc->codILow >= 1024;
    enc->codILow -= 1024 * b;
    S_StartCode(enc, b);
    if (enc->pendingBits >= 8) CabacPutByte(enc);
    return;
  }
  enc->bitsOutstanding++;
  enc->codILow -= 512;
}

void CabacEncodeDecisionFirst(CabacEncoder *enc, uint32_t bin, CabacContext *context) {
  // The step's doublings lose no bit of the 10-bit low end; undone, they are
  // taken one at a time until the first bit is decided.
  const uint32_t shift = CabacDecisionStep<true>(bin, context, enc->codIRange, enc->codILow);
  enc->codIRange >>= shift;
  enc->codILow >>= shift;
  CabacRenormE(enc);
}

void CabacEncoderInit(CabacEncoder *enc, BitWriter *writer) {
  enc->writer = writer;
  if (writer->bitPos != 0) PutBits(writer, 0xFF, 8u - writer->bitPos);
  enc->codIRange = 510;
  enc->codILow = 0;
  enc->bitsOutstanding = 0;
  enc->pendingBits = 0;
  enc->putByteAt = 8;
  enc->heldFF = 0;
  enc->heldByte = -1;
  enc->firstBitFlag = 1;
}

void CabacEncoderStartCounting(CabacEncoder *enc) {
  if (!enc->firstBitFlag) enc->putByteAt = kCabacCountingOnly;
}

void InitCabacEncoderContexts(CabacEncoder *enc, uint32_t slice_type, uint32_t cabac_init_idc, int32_t SliceQP) {
  const uint32_t isIntra = IsIntraSliceType(slice_type);
  InitCabacContexts(isIntra, isIntra ? 0 : cabac_init_idc, SliceQP, enc->contexts);
}

void CabacEncodeTerminate(CabacEncoder *enc, uint32_t bin) {
  enc->codIRange -= 2;
  if (bin) {
    enc->codILow += enc->codIRange;
    enc->codIRange = 2;
  }
  CabacRenormE(enc);
}

int CabacEncoderFlush(CabacEncoder *enc) {
  if (enc->firstBitFlag) {
    S_PutOutstanding(enc, (enc->codILow >> 9) & 1);
    PutBits(enc->writer, (enc->codILow >> 8) & 1, 1);
    return CabacEncoderStatus(enc, "CabacEncoderFlush");
  }
  if (enc->putByteAt == kCabacCountingOnly) {
    // A counting engine writes as many bits as it counted, all zero.
    uint32_t n = 8 * (enc->heldFF + (enc->heldByte >= 0 ? 1u : 0u)) + enc->pendingBits + 2;
    while (n > 0) {
      const uint32_t run = n < kMaxRun ? n : kMaxRun;
      PutBits(enc->writer, 0, run);
      n -= run;
    }
    enc->heldFF = 0;
    enc->heldByte = -1;
    enc->codILow = 0;
    enc->pendingBits = 0;
    enc->putByteAt = 8;
    return CabacEncoderStatus(enc, "CabacEncoderFlush");
  }
  // The two code bits left in the low end join the pending ones; the rest of
  // the low end is dropped.
  enc->codILow = (enc->codILow << 2) & ~0x3FFu;
  enc->pendingBits += 2;
  if (enc->pendingBits >= 8) CabacPutByte(enc);
  const uint32_t n = enc->pendingBits;
  const uint32_t out = enc->codILow >> 10;
  S_ReleaseHeld(enc, out >> n);
  PutBits(enc->writer, out & ((1u << n) - 1), n);
  enc->codILow = 0;
  enc->pendingBits = 0;
  return CabacEncoderStatus(enc, "CabacEncoderFlush");
}

void CabacEncoderCopyState(const CabacEncoder *source, CabacEncoder *destination, BitWriter *writer) {
  if (source != destination) std::memcpy(destination, source, sizeof(CabacEncoder));
  destination->writer = writer;
}

uint32_t CabacEncoderBitsWritten(const CabacEncoder *enc) {
  const uint32_t held = enc->heldFF + (enc->heldByte >= 0 ? 1u : 0u);
  return uint32_t(BitWriterBitsWritten(enc->writer)) + enc->bitsOutstanding + 8 * held + enc->pendingBits;
}

int CabacEncoderStatus(const CabacEncoder *enc, const char *function) {
  if (!enc->writer->overflow) return kNoErr;
  DebugFprintf(stderr, "{%s} ERROR: output buffer too small, will bail ...\n", function);
  return kParamErr;
}
