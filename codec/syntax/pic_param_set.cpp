// Picture parameter set and sequence parameter set extension.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"

namespace {

// Both bounds are inclusive, so callers pass the syntax limits themselves, such as -12 and 12 for
// a chroma offset.
bool S_InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Parses on a local copy of the reader, and the caller's reader moves only on success. The SPS has
// to be in the store already, since the extension's fields are written into that record. Refused
// values give kErrBadInput, a unit that ends too early kErrBadStream.
int PullParamSetSPSExtension(Bitstream *bitstream, ParamSetStore *store) {
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  BitstreamSkipBits(bs, 3);  // forbidden_zero_bit and nal_ref_idc are not tested
  if (BitstreamReadBits(bs, 5) != 13) {
    DebugFprintf(stderr,
                 "{PullParamSetSPSExtension} nal_unit_type != kNalUnitType_seq_parameter_set_extension.  There is no Alpha \n");
    return kErrBadInput;
  }
  // The id is tested on its full value and names the SPS of that id, wherever
  // the store keeps it.
  uint32_t id = BitstreamReadUe(bs);
  if (id > 31) {
    DebugFprintf(stderr, "{PullParamSetSPSExtension} (UINT8)seq_parameter_set_id > 31, will bail ... \n");
    return kErrBadInput;
  }
  SeqParamSet *sps = nullptr;
  if (FindSPS_ByID(store, int32_t(id), &sps) != kNoErr) {
    DebugFprintf(stderr, "{PullParamSetSPSExtension} ERROR: no SPS with id %u, will bail ... \n", id);
    return kErrBadInput;
  }
  // Kept at 32 bits until it is tested: narrowed first, 256 would become 0 and pass as an
  // extension without alpha.
  uint32_t aux_format_idc = BitstreamReadUe(bs);
  if (aux_format_idc > 3) {
    DebugFprintf(stderr, "{PullParamSetSPSExtension} ERROR: thisSPSPtr->aux_format_idc > 3, will bail ... \n");
    return kErrBadInput;
  }
  // The extension's values are read into a copy and reach the SPS only when
  // the whole extension parsed: a broken one leaves the SPS as it was.
  struct {
    uint8_t aux_format_idc, bit_depth_aux_minus8, alpha_incr_flag, additional_extension_flag;
    uint16_t alpha_opaque_value, alpha_transparent_value;
  } ext{};
  ext.aux_format_idc = uint8_t(aux_format_idc);
  // With aux_format_idc 0 the depth and alpha fields are absent from the unit. They keep the zeros
  // of ext{}, which then replace whatever an earlier extension stored in the SPS.
  if (aux_format_idc != 0) {
    // The depth is tested before it sets the length of the two alpha values.
    uint32_t bit_depth_aux_minus8 = BitstreamReadUe(bs);
    if (bit_depth_aux_minus8 > 4) {
      DebugFprintf(stderr, "{PullParamSetSPSExtension} ERROR: thisSPSPtr->bit_depth_aux_minus8 > 4, will bail ... \n");
      return kErrBadInput;
    }
    ext.bit_depth_aux_minus8 = uint8_t(bit_depth_aux_minus8);
    ext.alpha_incr_flag = uint8_t(BitstreamReadFlag(bs));
    // One bit more than the auxiliary depth: bit_depth_aux_minus8 0 gives 9 bits, and the largest
    // accepted value, 4, gives 13, which still fits the uint16_t fields.
    const int bits = int(bit_depth_aux_minus8) + 9;
    ext.alpha_opaque_value = uint16_t(BitstreamReadBits(bs, bits));
    ext.alpha_transparent_value = uint16_t(BitstreamReadBits(bs, bits));
    if (ext.alpha_incr_flag) {
      int diff = int(ext.alpha_opaque_value) - int(ext.alpha_transparent_value);
      if (diff < 0) diff = -diff;
      if (diff == 0)
        DebugFprintf(stderr,
                     "{PullParamSetSPSExtension} alpha_opaque_value and alpha_transparent_value, so the auxiliary\n"
                     "coded picture is not intended for alpha blending purposes\n");
      // For a power of two diff & (diff - 1) is 0: 256 & 255 stays quiet, while 255 & 254 is 254
      // and logs. Zero would pass that test too, hence the separate diff == 0. Neither message
      // refuses the unit.
      if ((diff & (diff - 1)) != 0 || diff == 0)
        DebugFprintf(stderr, "log2(Abs(alpha_opaque_value - alpha_transparent_value) ) should be an integer\n");
    }
  }
  ext.additional_extension_flag = uint8_t(BitstreamReadFlag(bs));
  // Asked once, after the last read, so values from beyond the end may have been handled above;
  // none of them has reached the SPS yet.
  if (BitstreamOverrun(bs)) {
    DebugFprintf(stderr, "{PullParamSetSPSExtension} Overflowing NALU size, will bail ...\n");
    return kErrBadStream;
  }
  sps->aux_format_idc = ext.aux_format_idc;
  sps->bit_depth_aux_minus8 = ext.bit_depth_aux_minus8;
  sps->alpha_incr_flag = ext.alpha_incr_flag;
  sps->alpha_opaque_value = ext.alpha_opaque_value;
  sps->alpha_transparent_value = ext.alpha_transparent_value;
  sps->additional_extension_flag = ext.additional_extension_flag;
  *bitstream = r;
  return kNoErr;
}

// Clears the record, then parses on a copy of the reader. After an error the record may be partly
// filled, so it is usable only with kNoErr. The SPS has to be in the store before its PPS, because
// profile_idc decides whether the unit's tail is read.
int PullParamSetPPS(Bitstream *bitstream, ParamSetStore *store, PicParamSet *pps) {
  memset(pps, 0, sizeof(*pps));
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  if (BitstreamReadFlag(bs)) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: Wrong forbidden_bit in PPS NAL unit, will bail  ...\n");
    return kErrBadStream;
  }
  if (BitstreamReadBits(bs, 2) == 0) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: Wrong nal_ref_idc in PPS NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  if (BitstreamReadBits(bs, 5) != 8) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: Wrong nal_unit_type in PPS NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  uint32_t ppsId = BitstreamReadUe(bs);
  if (ppsId > 255) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: thiss->pic_parameter_set_id too large, will bail ... \n");
    return kErrBadStream;
  }
  pps->pic_parameter_set_id = int32_t(ppsId);
  uint32_t spsId = BitstreamReadUe(bs);
  if (spsId > 31) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: thiss->seq_parameter_set_id too large, will bail ...\n");
    return kErrBadStream;
  }
  pps->seq_parameter_set_id = int32_t(spsId);
  SeqParamSet *sps = nullptr;
  int err = FindSPS_ByID(store, pps->seq_parameter_set_id, &sps);
  if (err != kNoErr) return err;

  pps->entropy_coding_mode_flag = int32_t(BitstreamReadFlag(bs));
  pps->pic_order_present_flag = int32_t(BitstreamReadFlag(bs));
  uint32_t num_slice_groups_minus1 = BitstreamReadUe(bs);
  // The value is the count less one, so 0 means a single slice group, and the record keeps the 0
  // it got from memset.
  if (num_slice_groups_minus1 > 0) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: slice groups not supported, will bail ... \n");
    return kErrUnsupported;
  }
  // Both counts stay unsigned until the joint range test below; cast first, a huge code could turn
  // negative and slip under an upper bound.
  uint32_t l0 = BitstreamReadUe(bs), l1 = BitstreamReadUe(bs);
  pps->weighted_pred_flag = int32_t(BitstreamReadFlag(bs));
  pps->weighted_bipred_idc = int32_t(BitstreamReadBits(bs, 2));
  pps->pic_init_qp_minus26 = BitstreamReadSe(bs);
  pps->pic_init_qs_minus26 = BitstreamReadSe(bs);
  pps->chroma_qp_index_offset = BitstreamReadSe(bs);
  if (l0 > uint32_t(kMaxNumRefIdxActive_is32 - 1) || l1 > uint32_t(kMaxNumRefIdxActive_is32 - 1) ||
      pps->weighted_bipred_idc > 2 || !S_InRange(pps->pic_init_qp_minus26, -26, 25) ||
      !S_InRange(pps->pic_init_qs_minus26, -26, 25) || !S_InRange(pps->chroma_qp_index_offset, -12, 12)) {
    DebugFprintf(stderr, "{PullParamSetPPS} ERROR: a value out of range, will bail ...\n");
    return kErrBadStream;
  }
  pps->num_ref_idx_l0_active_minus1 = int32_t(l0);
  pps->num_ref_idx_l1_active_minus1 = int32_t(l1);
  pps->deblocking_filter_control_present_flag = int32_t(BitstreamReadFlag(bs));
  pps->constrained_intra_pred_flag = int32_t(BitstreamReadFlag(bs));
  pps->redundant_pic_cnt_present_flag = int32_t(BitstreamReadFlag(bs));

  // The high-profile fields are optional: a PPS may end after
  // redundant_pic_cnt_present_flag, and then its stop bit must not be taken
  // for transform_8x8_mode_flag.
  if (SPSHasHighProfileFields(sps->profile_idc) && more_rbsp_data(bs)) {
    pps->transform_8x8_mode_flag = uint8_t(BitstreamReadFlag(bs));
    pps->pic_scaling_matrix_present_flag = uint8_t(BitstreamReadFlag(bs));
    if (pps->pic_scaling_matrix_present_flag) {
      // Six 4x4 lists, plus two 8x8 lists only when transform_8x8_mode_flag is set, which makes 6
      // or 8 passes.
      for (int i = 0; i < 6 + 2 * pps->transform_8x8_mode_flag; ++i) {
        pps->pic_scaling_list_present_flag[i] = uint8_t(BitstreamReadFlag(bs));
        if (!pps->pic_scaling_list_present_flag[i]) continue;
        if (BitstreamOverrun(bs)) {
          DebugFprintf(stderr, "{PullParamSetPPS} Overflowing NALU size, will bail ...\n");
          return kErrBadStream;
        }
        if (i < 6)
          PullScalingList(bs, pps->ScalingList4x4[i], 16, &pps->UseDefaultScalingMatrixFlag[i]);
        else
          PullScalingList(bs, pps->ScalingList8x8[i - 6], 64, &pps->UseDefaultScalingMatrixFlag[i]);
      }
    }
    // Tested at full width because the field is int8_t: 256 cut to 8 bits would look like 0.
    int32_t second = BitstreamReadSe(bs);
    if (!S_InRange(second, -12, 12)) {
      DebugFprintf(stderr, "{PullParamSetPPS} ERROR: second_chroma_qp_index_offset out of range, will bail ...\n");
      return kErrBadStream;
    }
    pps->second_chroma_qp_index_offset = int8_t(second);
  } else {
    // Without the tail the second offset equals the first, as H.264 infers it, so users of the
    // record need not know whether it was sent.
    pps->second_chroma_qp_index_offset = int8_t(pps->chroma_qp_index_offset);
  }
  BitstreamTrailingBits(bs);
  *bitstream = r;
  // By now the caller's reader has moved, overrun or not; the earlier returns leave it where it
  // was.
  if (BitstreamOverrun(bs)) {
    DebugFprintf(stderr, "{PullParamSetPPS} Overflowing NALU size, will bail ...\n");
    return kErrBadStream;
  }
  return kNoErr;
}
