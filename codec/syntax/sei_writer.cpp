/*
 * Codes one buffering-period SEI unit into the caller's BitWriter: header byte, payload type,
 * payload size, the message bits, then the trailing bits. The size goes out before the payload it
 * describes, so the function measures what it really wrote and hands that back for a second pass
 * to code.
 */
#include "codec/syntax/sei_writer.h"

#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

constexpr uint32_t kNalUnitTypeSEI = 6;

// payloadType or payloadSize: a 0xFF byte per 255, then the remainder.
void S_WriteSeiValue(BitWriter *w, uint32_t value) {
  // 300 is written as 0xFF, 45 and 255 as 0xFF, 0; the closing byte is below 255 and so ends the
  // value.
  for (; value >= 255; value -= 255) PutBits(w, 0xFF, 8);
  PutBits(w, value, 8);
}

}  // namespace

int WriteBufferingPeriodSEI(BufferingPeriodSEIRecord *record, BitWriter *bitWriter,
                            uint32_t *payloadSizeInOut) {
  if (record->initial_cpb_removal_delay_length_minus1 > 31) {
    DebugFprintf(stderr, "{WriteBufferingPeriodSEI} ERROR: initial_cpb_removal_delay_length_minus1 > 31, will bail ...\n");
    return kParamErr;
  }
  BitWriter *w = bitWriter;
  const unsigned delayBits = record->initial_cpb_removal_delay_length_minus1 + 1;
  // The estimate counts the two delays and one bit of seq_parameter_set_id.
  record->payloadSize = *payloadSizeInOut != 0 ? *payloadSizeInOut : (2 * delayBits + 1) >> 3;

  PutBits(w, kNalUnitTypeSEI, 8);  // nal_ref_idc 0
  S_WriteSeiValue(w, record->payloadType);
  S_WriteSeiValue(w, record->payloadSize);
  const size_t payloadStart = BitWriterBitsWritten(w);
  WriteUE(w, record->seq_parameter_set_id);
  PutBits(w, record->initial_cpb_removal_delay[0], delayBits);
  PutBits(w, record->initial_cpb_removal_delay_offset[0], delayBits);
  // With 24-bit delays and set id 0 the payload is 49 bits; a 1 and six 0 bits fill it to 7 bytes,
  // against an estimate of 6.
  if (w->bitPos != 0) {  // bit_equal_to_one, then bit_equal_to_zero up to the boundary
    PutBits(w, 1, 1);
    WriteZeroBits(w, (8u - w->bitPos) & 7u);
  }
  *payloadSizeInOut = static_cast<uint32_t>((BitWriterBitsWritten(w) - payloadStart) / 8);
  WriteTrailingBits(w);
  if (w->overflow) {
    DebugFprintf(stderr, "{WriteBufferingPeriodSEI} ERROR: output buffer too small, will bail ...\n");
    return kParamErr;
  }
  return kNoErr;
}
