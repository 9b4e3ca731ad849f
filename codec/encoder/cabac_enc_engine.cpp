// The binary arithmetic encoder of CABAC.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/cabac_writer.h"
#include "codec/mb/cabac_tables.h"

namespace {

// The widest field written at once (a put-bits takes up to 25 bits).
constexpr uint32_t kMaxRun = 24;

// PutBit(b): b (unless it is the very first bit of the slice), then the
// outstanding bits, each 1 - b.
inline void S_PutBit(CabacEncoder *enc, uint32_t b) {
  BitWriter *w = enc->writer;
  uint32_t n = enc->bitsOutstanding;
  enc->bitsOutstanding = 0;
  // The 24-bit pattern of outstanding bits: zeros after a 1, ones after a 0.
  const uint32_t fill = b ? 0u : 0xFFFFFFu;
  if (enc->firstBitFlag) {
    enc->firstBitFlag = 0;
  } else {
    const uint32_t first = n < kMaxRun ? n : kMaxRun;
    // Joins b and up to 24 outstanding bits in one write of at most 25 bits. With n = 3, b = 1
    // gives 1000 and b = 0 gives 0111.
    PutBits(w, (b << first) | (fill & ((1u << first) - 1)), first + 1);
    n -= first;
  }
  while (n > 0) {
    const uint32_t run = n < kMaxRun ? n : kMaxRun;
    PutBits(w, fill, run);
    n -= run;
  }
}

}  // namespace

void CabacEncoderInit(CabacEncoder *enc, BitWriter *writer) {
  enc->writer = writer;
  // CABAC data starts on a byte boundary, so the open byte is filled with one bits: at bitPos 3,
  // five are written.
  if (writer->bitPos != 0) PutBits(writer, 0xFF, 8u - writer->bitPos);
  enc->codIRange = 510;
  enc->codILow = 0;
  enc->bitsOutstanding = 0;
  enc->firstBitFlag = 1;
}

void InitCabacEncoderContexts(CabacEncoder *enc, uint32_t slice_type, uint32_t cabac_init_idc, int32_t SliceQP) {
  // Intra slices carry no cabac_init_idc, so 0 is passed for them.
  const uint32_t isIntra = IsIntraSliceType(slice_type);
  InitCabacContexts(isIntra, isIntra ? 0 : cabac_init_idc, SliceQP, enc->contexts);
}

void CabacPutBit_One(CabacEncoder *enc) { S_PutBit(enc, 1); }
void CabacPutBit_Zero(CabacEncoder *enc) { S_PutBit(enc, 0); }

// The terminating bin has a fixed subrange of 2 and uses no context. From a range of 510, bin 1
// adds 508 to codILow and leaves a range of 2.
void CabacEncodeTerminate(CabacEncoder *enc, uint32_t bin) {
  enc->codIRange -= 2;
  if (bin) {
    enc->codILow += enc->codIRange;
    enc->codIRange = 2;
  }
  CabacRenormE(enc);
}

int CabacEncoderFlush(CabacEncoder *enc) {
  // Goes through S_PutBit so that the bits still outstanding are written too.
  S_PutBit(enc, (enc->codILow >> 9) & 1);
  PutBits(enc->writer, (enc->codILow >> 8) & 1, 1);
  return CabacEncoderStatus(enc, "CabacEncoderFlush");
}

void CabacEncoderCopyState(const CabacEncoder *source, CabacEncoder *destination, BitWriter *writer) {
  // Copying onto itself is allowed and just changes the writer; memcpy must not get overlapping
  // blocks.
  if (source != destination) std::memcpy(destination, source, sizeof(CabacEncoder));
  destination->writer = writer;
}

uint32_t CabacEncoderBitsWritten(const CabacEncoder *enc) {
  // Outstanding bits are certain to be written later, so they count already.
  return uint32_t(BitWriterBitsWritten(enc->writer)) + enc->bitsOutstanding;
}

int CabacEncoderStatus(const CabacEncoder *enc, const char *function) {
  if (!enc->writer->overflow) return kNoErr;
  DebugFprintf(stderr, "{%s} ERROR: output buffer too small, will bail ...\n", function);
  return kParamErr;
}
