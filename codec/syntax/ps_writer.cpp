/*
 * Serialises parameter set records into a BitWriter, one NAL unit per call. Each of the three NAL
 * writers puts out a header byte, the fields in syntax order and the trailing bits, and leaves the
 * test for lack of room to a shared last step. The SPS writer passes its scaling lists through the
 * reordering and delta coding, and its VUI to a writer that works on a copy. Field order and
 * presence conditions are the format itself: a decoder loses its place if a field moves or its
 * condition changes.
 */
#include "codec/syntax/ps_writer.h"

#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// Raster position (8 * row + column) of each 8x8 zig-zag index.
const uint8_t kZigzag8x8ToRaster[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint32_t kNalUnitTypeSPS = 7;
constexpr uint32_t kNalUnitTypePPS = 8;
constexpr uint32_t kNalUnitTypeSPSExtension = 13;

// S_CheckSPS and both parameter set writers share this test, so the scaling lists that are checked
// are the ones that get written. It also has to agree with the decoder's choice of profiles, as
// the extra SPS fields carry no mark of their own.
bool S_IsHighProfile(int32_t profile_idc) {
  return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

// forbidden_zero_bit 0, nal_ref_idc, nal_unit_type.
void S_WriteNalHeader(BitWriter *w, uint32_t nal_ref_idc, uint32_t nal_unit_type) {
  // The type takes the low 5 bits and nal_ref_idc the 2 above: 1 and 7 give 32 + 7, byte 0x27. A
  // nal_ref_idc above 3 would spill into the forbidden bit.
  PutBits(w, (nal_ref_idc << 5) | nal_unit_type, 8);
}

// An entry 0 has no code of its own: a decoder that arrives at a scale of 0 takes the default list
// if it is the first entry, and otherwise repeats the last scale to the end.
bool S_ListHasZeroEntry(const uint8_t *list, int count) {
  for (int j = 0; j < count; j++) {
    if (list[j] == 0) return true;
  }
  return false;
}

// What the SPS writer cannot code, checked before the first bit goes out.
int S_CheckSPS(const SeqParamSet *sps) {
  if (sps->pic_order_cnt_type < 0 || sps->pic_order_cnt_type > 2) {
    DebugFprintf(stderr, "{WriteParamSetSPS} ERROR: pic_order_cnt_type %d not writable, will bail ...\n",
                 sps->pic_order_cnt_type);
    return kErrUnsupported;
  }
  // This count bounds the loop over offset_for_ref_frame in WriteParamSetSPS, and it is written
  // for type 1 only.
  if (sps->pic_order_cnt_type == 1 && (sps->num_ref_frames_in_pic_order_cnt_cycle < 0 ||
                                       sps->num_ref_frames_in_pic_order_cnt_cycle > 255)) {
    DebugFprintf(stderr, "{WriteParamSetSPS} ERROR: num_ref_frames_in_pic_order_cnt_cycle > 255, will bail ...\n");
    return kParamErr;
  }
  // Only lists that will be sent are tested; an absent list may hold zeros.
  if (S_IsHighProfile(sps->profile_idc) && sps->seq_scaling_matrix_present_flag) {
    for (int i = 0; i < 8; i++) {
      if (!sps->seq_scaling_list_present_flag[i]) continue;
      const bool zero = i < 6 ? S_ListHasZeroEntry(sps->ScalingList4x4[i], 16)
                              : S_ListHasZeroEntry(sps->ScalingList8x8[i - 6], 64);
      if (zero) {
        DebugFprintf(stderr, "{WriteParamSetSPS} ERROR: scaling list %d has an entry 0, will bail ...\n", i);
        return kErrUnsupported;
      }
    }
  }
  return kNoErr;
}

// hrd_parameters with one coded-picture-buffer entry.
int S_WriteHrdParams(BitWriter *w, const HrdParams *hrd) {
  WriteUE(w, hrd->cpb_cnt_minus1);
  PutBits(w, hrd->bit_rate_scale, 4);
  PutBits(w, hrd->cpb_size_scale, 4);
  // The count and both scales have been put out by now, but into the local writer of
  // WriteVUIParamSet, which is dropped on failure.
  if (hrd->cpb_cnt_minus1 != 0) {
    DebugFprintf(stderr, "{WriteVUIParamSet} ERROR: cpb_cnt_minus1 > 0 not supported, will bail ...\n");
    return kErrUnsupported;
  }
  WriteUE(w, hrd->bit_rate_value_minus1[0]);
  WriteUE(w, hrd->cpb_size_value_minus1[0]);
  PutBits(w, hrd->cbr_flag[0], 1);
  // These lengths set the widths of the delay fields in SEI messages: 23 here means delays of 24
  // bits there. time_offset_length is the width itself, with 0 for no offset.
  PutBits(w, hrd->initial_cpb_removal_delay_length_minus1, 5);
  PutBits(w, hrd->cpb_removal_delay_length_minus1, 5);
  PutBits(w, hrd->dpb_output_delay_length_minus1, 5);
  PutBits(w, hrd->time_offset_length, 5);
  return kNoErr;
}

// A bounded writer that ran out of room holds a truncated unit.
int S_Finish(const BitWriter *w, const char *function) {
  // The writers do not test each put; the flag is looked at here, after the trailing bits, so the
  // caller learns of a lack of room only from the final result.
  if (!w->overflow) return kNoErr;
  DebugFprintf(stderr, "{%s} ERROR: output buffer too small, will bail ...\n", function);
  return kParamErr;
}

int S_Unsupported(const char *what) {
  DebugFprintf(stderr, "{WriteVUIParamSet} ERROR: %s not supported, will bail ...\n", what);
  return kErrUnsupported;
}

}  // namespace

void ReorderScalingList8x8ToZigzag(const uint8_t *list, uint8_t *out, int listIndex) {
  if (listIndex < 6) {
    for (int k = 0; k < 16; k++) out[k] = list[k];
    return;
  }
  // Gathers by source position: out[2] takes list[8], row 1 column 0, and out[5] takes list[2].
  // The arrays must not overlap, since an in-place run would overwrite list[2] before index 5
  // reads it.
  for (int idx = 0; idx < 64; idx++) out[idx] = list[kZigzag8x8ToRaster[idx]];
}

// Codes each entry as the signed step from the one before, starting from 8 as the decoder does.
// From 10 to 250 the step is 240; (240 + 128) & 255 is 112, less 128 gives -16, and 10 - 16 is 250
// modulo 256.
void WriteScalingList(BitWriter *bitWriter, const uint8_t *list, int count) {
  int lastScale = 8;
  for (int j = 0; j < count; j++) {
    // delta_scale is read modulo 256, so a step beyond -128..127 goes the
    // other way round.
    const int delta = ((list[j] - lastScale + 128) & 255) - 128;
    WriteSE(bitWriter, delta);
    lastScale = list[j];
  }
}

int WriteVUIParamSet(BitWriter *bitWriter, const VuiParams *vui) {
  // Written on a copy: a refused VUI leaves the caller's writer where it was.
  BitWriter local = *bitWriter;
  BitWriter *w = &local;
  PutBits(w, vui->aspect_ratio_info_present_flag, 1);
  if (vui->aspect_ratio_info_present_flag) {
    PutBits(w, vui->aspect_ratio_idc, 8);
    if (vui->aspect_ratio_idc == 255) {  // Extended_SAR
      PutBits(w, vui->sar_width, 16);
      PutBits(w, vui->sar_height, 16);
    }
  }
  PutBits(w, vui->overscan_info_present_flag, 1);
  // The flag goes out before the test, so a clear flag still takes its one bit; a set one abandons
  // the local writer.
  if (vui->overscan_info_present_flag) return S_Unsupported("overscan_info_present_flag");
  PutBits(w, vui->video_signal_type_present_flag, 1);
  if (vui->video_signal_type_present_flag) {
    PutBits(w, vui->video_format, 3);
    PutBits(w, vui->video_full_range_flag, 1);
    PutBits(w, vui->colour_description_present_flag, 1);
    if (vui->colour_description_present_flag) {
      PutBits(w, vui->colour_primaries, 8);
      PutBits(w, vui->transfer_characteristics, 8);
      PutBits(w, vui->matrix_coefficients, 8);
    }
  }
  PutBits(w, vui->chroma_loc_info_present_flag, 1);
  if (vui->chroma_loc_info_present_flag) {
    WriteUE(w, vui->chroma_sample_loc_type_top_field);
    WriteUE(w, vui->chroma_sample_loc_type_bottom_field);
  }
  PutBits(w, vui->timing_info_present_flag, 1);
  if (vui->timing_info_present_flag) return S_Unsupported("timing_info_present_flag");
  PutBits(w, vui->nal_hrd_parameters_present_flag, 1);
  if (vui->nal_hrd_parameters_present_flag) {
    const int status = S_WriteHrdParams(w, &vui->hrd);
    if (status != kNoErr) return status;
  }
  PutBits(w, vui->vcl_hrd_parameters_present_flag, 1);
  if (vui->vcl_hrd_parameters_present_flag) return S_Unsupported("vcl_hrd_parameters_present_flag");
  // H.264 sends this flag when either HRD is present. The VCL one has been refused above, so the
  // NAL flag alone decides.
  if (vui->nal_hrd_parameters_present_flag) PutBits(w, vui->low_delay_hrd_flag, 1);
  PutBits(w, vui->pic_struct_present_flag, 1);
  PutBits(w, vui->bitstream_restriction_flag, 1);
  if (vui->bitstream_restriction_flag) return S_Unsupported("bitstream_restriction_flag");
  *bitWriter = local;
  // Lack of room is not reported here: the copy back carries the overflow flag along, and
  // WriteParamSetSPS turns it into kParamErr through S_Finish.
  return kNoErr;
}

// S_CheckSPS runs before the first bit, so its refusals leave the writer untouched. Later
// failures, from the VUI or from lack of room, return with part of the unit already in the
// caller's writer.
int WriteParamSetSPS(const SeqParamSet *sps, BitWriter *bitWriter) {
  const int check = S_CheckSPS(sps);
  if (check != kNoErr) return check;
  BitWriter *w = bitWriter;
  S_WriteNalHeader(w, 1, kNalUnitTypeSPS);
  PutBits(w, static_cast<uint32_t>(sps->profile_idc), 8);
  PutBits(w, static_cast<uint32_t>(sps->constraint_set0_flag), 1);
  PutBits(w, static_cast<uint32_t>(sps->constraint_set1_flag), 1);
  PutBits(w, static_cast<uint32_t>(sps->constraint_set2_flag), 1);
  PutBits(w, static_cast<uint32_t>(sps->constraint_set3_flag), 1);
  PutBits(w, 0, 4);  // reserved_zero_4bits
  PutBits(w, static_cast<uint32_t>(sps->level_idc), 8);
  WriteUE(w, static_cast<uint32_t>(sps->seq_parameter_set_id));

  // For other profiles none of this is sent, whatever the record holds, and a decoder then assumes
  // 4:2:0 at 8 bits.
  if (S_IsHighProfile(sps->profile_idc)) {
    WriteUE(w, sps->chroma_format_idc);
    if (sps->chroma_format_idc == 3) PutBits(w, sps->residual_colour_transform_flag, 1);
    WriteUE(w, static_cast<uint32_t>(sps->bit_depth_luma_minus8));
    WriteUE(w, static_cast<uint32_t>(sps->bit_depth_chroma_minus8));
    PutBits(w, sps->qpprime_y_zero_transform_bypass_flag, 1);
    PutBits(w, sps->seq_scaling_matrix_present_flag, 1);
    if (sps->seq_scaling_matrix_present_flag) {
      for (int i = 0; i < 8; i++) {
        PutBits(w, sps->seq_scaling_list_present_flag[i], 1);
        if (!sps->seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
          WriteScalingList(w, sps->ScalingList4x4[i], 16);
        } else {
          uint8_t zigzag[64];
          // i is 6 or 7 here, which selects the 64-entry branch, so all of zigzag is filled before
          // WriteScalingList reads it.
          ReorderScalingList8x8ToZigzag(sps->ScalingList8x8[i - 6], zigzag, i);
          WriteScalingList(w, zigzag, 64);
        }
      }
    }
  }

  WriteUE(w, static_cast<uint32_t>(sps->log2_max_frame_num_minus4));
  WriteUE(w, static_cast<uint32_t>(sps->pic_order_cnt_type));
  if (sps->pic_order_cnt_type == 0) {
    WriteUE(w, static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb_minus4));
  } else if (sps->pic_order_cnt_type == 1) {
    PutBits(w, static_cast<uint32_t>(sps->delta_pic_order_always_zero_flag), 1);
    WriteSE(w, sps->offset_for_non_ref_pic);
    WriteSE(w, sps->offset_for_top_to_bottom_field);
    WriteUE(w, static_cast<uint32_t>(sps->num_ref_frames_in_pic_order_cnt_cycle));
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++) WriteSE(w, sps->offset_for_ref_frame[i]);
  }

  WriteUE(w, static_cast<uint32_t>(sps->num_ref_frames));
  PutBits(w, static_cast<uint32_t>(sps->gaps_in_frame_num_value_allowed_flag), 1);
  WriteUE(w, static_cast<uint32_t>(sps->pic_width_in_mbs_minus1));
  WriteUE(w, static_cast<uint32_t>(sps->pic_height_in_map_units_minus1));
  PutBits(w, static_cast<uint32_t>(sps->frame_mbs_only_flag), 1);
  if (!sps->frame_mbs_only_flag) PutBits(w, static_cast<uint32_t>(sps->mb_adaptive_frame_field_flag), 1);
  PutBits(w, static_cast<uint32_t>(sps->direct_8x8_inference_flag), 1);
  PutBits(w, static_cast<uint32_t>(sps->frame_cropping_flag), 1);
  if (sps->frame_cropping_flag) {
    WriteUE(w, static_cast<uint32_t>(sps->frame_crop_left_offset));
    WriteUE(w, static_cast<uint32_t>(sps->frame_crop_right_offset));
    WriteUE(w, static_cast<uint32_t>(sps->frame_crop_top_offset));
    WriteUE(w, static_cast<uint32_t>(sps->frame_crop_bottom_offset));
  }
  PutBits(w, static_cast<uint32_t>(sps->vui_parameters_present_flag), 1);
  if (sps->vui_parameters_present_flag) {
    const int status = WriteVUIParamSet(w, &sps->vui);
    if (status != kNoErr) return status;
  }
  WriteTrailingBits(w);
  return S_Finish(w, "WriteParamSetSPS");
}

// A PPS does not carry a profile, so the caller passes that of the SPS it refers to. A wrong one
// would add or drop the tail fields that a reader expects by that SPS.
int WriteParamSetPPS(const PicParamSet *pps, int flag, int32_t profile_idc, BitWriter *bitWriter) {
  (void)flag;
  if (pps->pic_scaling_matrix_present_flag) {
    // There is no PPS scaling-list output; refused before any bit is written.
    DebugFprintf(stderr, "{WriteParamSetPPS} ERROR: pic_scaling_matrix_present_flag not supported, will bail ...\n");
    return kErrUnsupported;
  }
  BitWriter *w = bitWriter;
  S_WriteNalHeader(w, 1, kNalUnitTypePPS);
  WriteUE(w, static_cast<uint32_t>(pps->pic_parameter_set_id));
  WriteUE(w, static_cast<uint32_t>(pps->seq_parameter_set_id));
  PutBits(w, static_cast<uint32_t>(pps->entropy_coding_mode_flag), 1);
  PutBits(w, static_cast<uint32_t>(pps->pic_order_present_flag), 1);
  WriteUE(w, static_cast<uint32_t>(pps->num_slice_groups_minus1));
  // Header, ids and count have already gone to the caller's writer at this point, unlike with the
  // scaling matrix refusal above.
  if (pps->num_slice_groups_minus1 > 0) {
    DebugFprintf(stderr, "{WriteParamSetPPS} ERROR: slice groups not supported, will bail ...\n");
    return kErrUnsupported;
  }
  WriteUE(w, static_cast<uint32_t>(pps->num_ref_idx_l0_active_minus1));
  WriteUE(w, static_cast<uint32_t>(pps->num_ref_idx_l1_active_minus1));
  PutBits(w, static_cast<uint32_t>(pps->weighted_pred_flag), 1);
  PutBits(w, static_cast<uint32_t>(pps->weighted_bipred_idc), 2);
  WriteSE(w, pps->pic_init_qp_minus26);
  WriteSE(w, pps->pic_init_qs_minus26);
  WriteSE(w, pps->chroma_qp_index_offset);
  PutBits(w, static_cast<uint32_t>(pps->deblocking_filter_control_present_flag), 1);
  PutBits(w, static_cast<uint32_t>(pps->constrained_intra_pred_flag), 1);
  PutBits(w, static_cast<uint32_t>(pps->redundant_pic_cnt_present_flag), 1);
  // The tail is sent whole for these profiles, even when its values are the defaults. The scaling
  // flag is 0 by now, because a set one was refused at the top, so no lists follow it.
  if (S_IsHighProfile(profile_idc)) {
    PutBits(w, pps->transform_8x8_mode_flag, 1);
    PutBits(w, pps->pic_scaling_matrix_present_flag, 1);
    WriteSE(w, pps->second_chroma_qp_index_offset);
  }
  WriteTrailingBits(w);
  return S_Finish(w, "WriteParamSetPPS");
}

int WriteParamSetSPSExtension(const SeqParamSet *sps, BitWriter *bitWriter) {
  // The alpha values are u(v) of bit_depth_aux_minus8 + 9 bits; H.264 allows
  // depths up to 12 bits.
  if (sps->aux_format_idc != 0 && sps->bit_depth_aux_minus8 > 4) {
    DebugFprintf(stderr, "{WriteParamSetSPSExtension} ERROR: bit_depth_aux_minus8 > 4, will bail ...\n");
    return kParamErr;
  }
  BitWriter *w = bitWriter;
  S_WriteNalHeader(w, 1, kNalUnitTypeSPSExtension);
  WriteUE(w, static_cast<uint32_t>(sps->seq_parameter_set_id));
  WriteUE(w, sps->aux_format_idc);
  if (sps->aux_format_idc != 0) {
    // Matches the widths PullParamSetSPSExtension reads: a stored 0 gives 9 bits, and the largest
    // value let through above, 4, gives 13.
    const unsigned bits = sps->bit_depth_aux_minus8 + 9u;
    WriteUE(w, sps->bit_depth_aux_minus8);
    PutBits(w, sps->alpha_incr_flag, 1);
    PutBits(w, sps->alpha_opaque_value, bits);
    PutBits(w, sps->alpha_transparent_value, bits);
  }
  PutBits(w, sps->additional_extension_flag, 1);
  WriteTrailingBits(w);
  return S_Finish(w, "WriteParamSetSPSExtension");
}
