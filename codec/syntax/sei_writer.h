// Writer of the encoder's buffering-period SEI unit: one buffering_period
// message for one coded picture buffer, NAL HRD only. Like the other header
// writers it adds no framing or emulation prevention.
#pragma once

#include <cstdint>

#include "codec/syntax/bit_writer.h"

constexpr int kMaxNumCpbInSEI_is32 = 32;

struct BufferingPeriodSEIRecord {
  uint32_t payloadType;  // 0, buffering period
  uint32_t payloadSize;  // bytes; set by the writer
  uint32_t seq_parameter_set_id;
  uint32_t initial_cpb_removal_delay_length_minus1;  // the HRD's, 0..31
  uint32_t initial_cpb_removal_delay[kMaxNumCpbInSEI_is32];  // 90-kHz ticks; entry 0 written
  uint32_t initial_cpb_removal_delay_offset[kMaxNumCpbInSEI_is32];
};

// *payloadSizeInOut is the payloadSize to code, or 0 to have it estimated;
// on return it holds the payload bytes actually written. A caller that needs a
// consistent unit writes twice on fresh writers over the same buffer: first
// with 0, then with the size the first call returned. 0, or -50 for a delay
// length above 32 bits or a bounded writer that ran out of room.
int WriteBufferingPeriodSEI(BufferingPeriodSEIRecord *record, BitWriter *bitWriter,
                            uint32_t *payloadSizeInOut);
