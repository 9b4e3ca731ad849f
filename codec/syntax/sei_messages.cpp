// SEI messages: buffering period, picture timing and recovery point are
// interpreted into the store's SEI state; every other payload is skipped.
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"

namespace {

constexpr uint32_t kMaxSEIPayloadType_is21 = 21;

// payloadType or payloadSize: 255 for every leading FF byte plus the first
// other byte. False when the unit ends first.
bool S_PullSeiCount(Bitstream *bs, uint32_t *value) {
  // The bytes FF FF 05 give 255 + 255 + 5 = 515. A byte is read only after checking that 8 bits
  // remain.
  uint64_t sum = 0;
  while (true) {
    if (BitstreamBitsLeft(bs) < 8) return false;
    uint32_t b = BitstreamReadBits(bs, 8);
    sum += b;
    if (b != 0xFF) break;
    // Ends a long run of FF bytes while the sum still fits the 32-bit result.
    if (sum > 0x7FFFFFFF) return false;
  }
  *value = uint32_t(sum);
  return true;
}

// Number of whole bytes from payloadStart (a bit position) to the reader,
// rounded up.
uint64_t S_BytesRead(const Bitstream *bs, uint64_t payloadStart) {
  return (BitstreamBitPosition(bs) - payloadStart + 7) / 8;
}

void S_SeekToBit(Bitstream *bs, uint64_t bitPosition) {
  // bitPosition counts from the start of the unit. Rewinding first lets the target lie behind the
  // reader too, as it does after an interpreter has read past its payload.
  bs->current = bs->start;
  bs->bitOffset = 0;
  BitstreamSkipBits(bs, bitPosition);
}

}  // namespace

void interpret_reserved_info(Bitstream *bitstream, int32_t payloadSize) {
  if (payloadSize > 0) BitstreamSkipBits(bitstream, uint64_t(payloadSize) * 8);
}

// Parses on a copy of the reader and moves the caller's only on success. The SEI state is written
// as fields are read, so a refused message can leave its id and some delays behind.
int interpret_buffering_period_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store) {
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  const uint64_t payloadStart = BitstreamBitPosition(bs);
  SeiState *sei = &store->sei;
  uint32_t id = BitstreamReadUe(bs);
  sei->bpSeqParamSetId = id;
  if (id >= 32) {
    DebugFprintf(stderr, "{interpret_buffering_period_info} ERROR: thiss->seq_parameter_set_id >= 32, will bail ... \n");
    return kErrBadInput;
  }
  SeqParamSet *sps = nullptr;
  if (FindSPS_ByID(store, int32_t(id), &sps) != kNoErr) {
    DebugFprintf(stderr, "{interpret_buffering_period_info} ERROR: from FindSPS_ByIDe, will bail ... \n");
    return kErrBadInput;
  }
  // Picture timing messages carry no SPS id, so interpret_picture_timing_info looks up the one
  // kept here. It stays set even if the rest of this message is refused.
  store->activeSPSId = int32_t(id);
  store->activeSPSIdSet = 1;
  const VuiParams *vui = &sps->vui;
  // cpb_cnt_minus1 is itself the last index the loops below use, hence the limit less one.
  if (vui->hrd.cpb_cnt_minus1 > uint32_t(kMaxNumCpb_is32 - 1)) {
    DebugFprintf(stderr, "{interpret_buffering_period_info} , thiss->cpb_cnt_minus1 > 31, will bail ...\n");
    return kErrBadStream;
  }
  const int bits = int(vui->hrd.initial_cpb_removal_delay_length_minus1) + 1;
  // Pass 0 reads the NAL delays, pass 1 the VCL delays. Both use the one vui->hrd and the same
  // arrays, so with both flags set the VCL values are the ones that remain.
  for (int pass = 0; pass < 2; ++pass) {
    if (!(pass == 0 ? vui->nal_hrd_parameters_present_flag : vui->vcl_hrd_parameters_present_flag)) continue;
    for (uint32_t i = 0; i <= vui->hrd.cpb_cnt_minus1; ++i) {
      sei->initial_cpb_removal_delay[i] = BitstreamReadLong(bs, bits);
      sei->initial_cpb_removal_delay_offset[i] = BitstreamReadLong(bs, bits);
    }
  }
  BitstreamByteAlign(bs);
  const uint64_t read = S_BytesRead(bs, payloadStart);
  // Reading too much is an error, with a negative size counted as 0. Reading too little is only
  // logged, as Pull_SEI_Messages goes on from the payload's declared end.
  if (read > uint64_t(payloadSize > 0 ? payloadSize : 0)) {
    DebugFprintf(stderr, "SEI overran payloadSize value\n");
    return kErrBadInput;
  }
  if (read < uint64_t(payloadSize)) DebugFprintf(stderr, "{interpret_buffering_period_info} SEI wrong payloadSize\n");
  *bitstream = r;
  return kNoErr;
}

// Presence and widths of the fields come from the SPS in activeSPSId; if the store has none of
// that id, nothing is read. A size mismatch is logged and still returns kNoErr.
int interpret_picture_timing_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store) {
  SeqParamSet *sps = nullptr;
  if (FindSPS_ByID(store, store->activeSPSId, &sps) != kNoErr) {
    DebugFprintf(stderr, "{interpret_picture_timing_info} Will bail  ... \n");
    return kErrBadInput;
  }
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  const uint64_t payloadStart = BitstreamBitPosition(bs);
  SeiState *sei = &store->sei;
  const VuiParams *vui = &sps->vui;
  if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
    sei->cpb_removal_delay = BitstreamReadLong(bs, int(vui->hrd.cpb_removal_delay_length_minus1) + 1);
    sei->dpb_output_delay = BitstreamReadLong(bs, int(vui->hrd.dpb_output_delay_length_minus1) + 1);
  }
  if (vui->pic_struct_present_flag) {
    sei->pic_struct = BitstreamReadBits(bs, 4);
    // Number of clock timestamps for each pic_struct: 5 reads three, 9 to 15 read none. The
    // largest entry, 3, bounds the index into clock_timestamp_flag.
    static const uint8_t kNumClockTS[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
    const int numClockTS = kNumClockTS[sei->pic_struct & 15];
    for (int i = 0; i < numClockTS; ++i) {
      sei->clock_timestamp_flag[i] = BitstreamReadFlag(bs);
      // Only this flag is kept per timestamp. The fields below are single, so a later timestamp
      // replaces an earlier one.
      if (!sei->clock_timestamp_flag[i]) continue;
      sei->ct_type = BitstreamReadBits(bs, 2);
      sei->nuit_field_based_flag = BitstreamReadFlag(bs);
      sei->counting_type = BitstreamReadBits(bs, 5);
      sei->full_timestamp_flag = BitstreamReadFlag(bs);
      sei->discontinuity_flag = BitstreamReadFlag(bs);
      sei->cnt_dropped_flag = BitstreamReadFlag(bs);
      sei->n_frames = BitstreamReadBits(bs, 8);
      if (sei->full_timestamp_flag) {
        sei->seconds_value = BitstreamReadBits(bs, 6);
        sei->minutes_value = BitstreamReadBits(bs, 6);
        sei->hours_value = BitstreamReadBits(bs, 5);
      } else {
        // Each flag opens the next: hours come only with minutes, and minutes only with seconds.
        // Parts that are not sent keep their former values.
        sei->seconds_flag = BitstreamReadFlag(bs);
        if (sei->seconds_flag) {
          sei->seconds_value = BitstreamReadBits(bs, 6);
          sei->minutes_flag = BitstreamReadFlag(bs);
          if (sei->minutes_flag) {
            sei->minutes_value = BitstreamReadBits(bs, 6);
            sei->hours_flag = BitstreamReadFlag(bs);
            if (sei->hours_flag) sei->hours_value = BitstreamReadBits(bs, 5);
          }
        }
      }
      if (vui->hrd.time_offset_length > 0) sei->time_offset = BitstreamReadLong(bs, int(vui->hrd.time_offset_length));
    }
  }
  BitstreamByteAlign(bs);
  const uint64_t read = S_BytesRead(bs, payloadStart);
  if (read > uint64_t(payloadSize > 0 ? payloadSize : 0))
    DebugFprintf(stderr, "SEI overran payloadSize value\n");
  else if (read < uint64_t(payloadSize))
    DebugFprintf(stderr, "{interpret_picture_timing_info} SEI wrong payloadSize\n");
  *bitstream = r;
  return kNoErr;
}

// Needs no SPS, and the size has to match exactly: recovery_frame_cnt 0 takes 1 bit and the other
// fields 4, so 5 bits align to 1 byte and payloadSize must be 1. The fields are stored, and the
// caller's reader moved, before that test.
int interpret_recovery_point_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store) {
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  const uint64_t payloadStart = BitstreamBitPosition(bs);
  SeiState *sei = &store->sei;
  sei->recovery_frame_cnt = BitstreamReadUe(bs);
  sei->exact_match_flag = BitstreamReadFlag(bs);
  sei->broken_link_flag = BitstreamReadFlag(bs);
  sei->changing_slice_group_idc = BitstreamReadBits(bs, 2);
  BitstreamByteAlign(bs);
  *bitstream = r;
  const uint64_t read = S_BytesRead(bs, payloadStart);
  if (read > uint64_t(payloadSize > 0 ? payloadSize : 0)) {
    DebugFprintf(stderr, "SEI overran payloadSize value\n");
    return kErrBadStream;
  }
  if (read < uint64_t(payloadSize)) {
    DebugFprintf(stderr, "{interpret_recovery_point_info} SEI wrong payloadSize\n");
    return kErrBadStream;
  }
  return kNoErr;
}

// Works on the caller's reader itself. Each round reads type and size, checks the size against the
// unit, runs an interpreter if there is one, and seeks to the payload's end. An error from a
// buffering period or recovery point message leaves the later messages unread.
int Pull_SEI_Messages(Bitstream *bitstream, ParamSetStore *store) {
  Bitstream *bs = bitstream;
  if (BitstreamReadFlag(bs)) {
    DebugFprintf(stderr, "{Pull_SEI_Messages} ERROR: Wrong forbidden_bit in SEI NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  BitstreamSkipBits(bs, 2);
  if (BitstreamReadBits(bs, 5) != 6) {
    DebugFprintf(stderr, "{Pull_SEI_Messages} ERROR: Wrong nal_unit_type in SEI NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  while (true) {
    uint32_t payloadType = 0, payloadSize = 0;
    if (!S_PullSeiCount(bs, &payloadType) || !S_PullSeiCount(bs, &payloadSize)) {
      DebugFprintf(stderr, "{Pull_SEI_Messages} ERROR: SEI message header beyond the unit, will bail ...\n");
      return kErrBadStream;
    }
    if (payloadType > kMaxSEIPayloadType_is21)
      DebugFprintf(stderr, "\n\t\t\t{Pull_SEI_Messages} Using SEI with payload_type > 21\n");
    // Multiplied in 64 bits, because a size near 2^31 times 8 would wrap in 32 and pass the test.
    if (uint64_t(payloadSize) * 8 > BitstreamBitsLeft(bs)) {
      DebugFprintf(stderr,
                   "\n\t\t\tSEI payload size (%d) is too large or illegal SEI message. Cannot interpret.  overruns NALU  "
                   "NALU size = %d\n",
                   int(payloadSize), int(bs->size));
      return kErrBadStream;
    }
    // Every message resumes after its payload, however much of it the
    // interpreter read.
    const uint64_t payloadEnd = BitstreamBitPosition(bs) + uint64_t(payloadSize) * 8;
    int err = kNoErr;
    switch (payloadType) {
      case 0:
        err = interpret_buffering_period_info(bs, int32_t(payloadSize), store);
        break;
      case 1:
        // The result is not taken: a timing message that finds no SPS is passed over, and the
        // messages after it are still read.
        interpret_picture_timing_info(bs, int32_t(payloadSize), store);
        break;
      case 5:
        break;
      case 6:
        err = interpret_recovery_point_info(bs, int32_t(payloadSize), store);
        break;
      default:
        DebugFprintf(stderr,
                     "\n\t\t\tReceived SEI with payload_type > MaxSEIPayloadType (=21), will interpret_reserved_info() ...\n");
        break;
    }
    if (err != kNoErr) return err;
    S_SeekToBit(bs, payloadEnd);
    // Payloads end on a byte boundary, so the unit's trailing bits fill a whole byte, a stop bit
    // and seven zeros. The length test makes sure that byte belongs to the unit.
    if (BitstreamPeekBits(bs, 8) == 0x80 && BitstreamBitsLeft(bs) >= 8) {
      BitstreamTrailingBits(bs);
      return kNoErr;
    }
    if (!more_rbsp_data(bs)) return kNoErr;
  }
}

// Null data or size 0 is no error and leaves the store alone. done may be null; otherwise it
// becomes 1 whatever the result, so only the return value tells of a failure.
int DecodeSEIMessages(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done) {
  int err = kNoErr;
  if (data && size) {
    Bitstream bs;
    Bitstream::Init(data, size, &bs);
    err = Pull_SEI_Messages(&bs, store);
  }
  if (done) *done = 1;
  return err;
}
