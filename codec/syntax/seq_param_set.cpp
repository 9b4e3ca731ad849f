// Sequence parameter set, scaling lists and VUI / HRD parameters.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/level_limits.h"
#include "codec/syntax/param_sets.h"

namespace {

constexpr uint32_t kMaxLog2Minus4_is12 = 12;
constexpr uint32_t kMaxNumRefFrames_is16 = 16;
constexpr uint32_t kMaxNumRefFramesInPocCycle_is255 = 255;

// Prints the outcome and hands err straight back, so an exit path can log and return in one
// statement. PullParamSetSPS clears the set before its first exit, so fields not yet read print as
// 0, and an id above 31 prints as -1.
int S_LogResult(const SeqParamSet *sps, int err) {
  DebugFprintf(stderr, "{PullParamSetSPS} id=%d, P/L=%d/%d, constraint_sets b=%d m=%d e=%d set3=%d err=%d\n",
               sps->seq_parameter_set_id, sps->profile_idc, sps->level_idc, sps->constraint_set0_flag,
               sps->constraint_set1_flag, sps->constraint_set2_flag, sps->constraint_set3_flag, err);
  return err;
}

// hrd_parameters into hrd; false when cpb_cnt_minus1 is above 31.
bool S_PullHrdParameters(Bitstream *bs, HrdParams *hrd) {
  hrd->cpb_cnt_minus1 = BitstreamReadUe(bs);
  hrd->bit_rate_scale = BitstreamReadBits(bs, 4);
  hrd->cpb_size_scale = BitstreamReadBits(bs, 4);
  // The count has to be checked before the loop, because it sets how many entries of the
  // per-buffer arrays are written: 31 means 32 entries, the most accepted.
  if (hrd->cpb_cnt_minus1 > uint32_t(kMaxNumCpb_is32 - 1)) {
    DebugFprintf(stderr, "{PullVUIParamSet} , thiss->cpb_cnt_minus1 > 31, will bail ...\n");
    return false;
  }
  for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
    hrd->bit_rate_value_minus1[i] = BitstreamReadUe(bs);
    hrd->cpb_size_value_minus1[i] = BitstreamReadUe(bs);
    hrd->cbr_flag[i] = BitstreamReadFlag(bs);
  }
  hrd->initial_cpb_removal_delay_length_minus1 = BitstreamReadBits(bs, 5);
  hrd->cpb_removal_delay_length_minus1 = BitstreamReadBits(bs, 5);
  hrd->dpb_output_delay_length_minus1 = BitstreamReadBits(bs, 5);
  hrd->time_offset_length = BitstreamReadBits(bs, 5);
  return true;
}

}  // namespace

// Each coded delta moves a running scale that starts at 8, until a scale of 0 ends the coded part;
// the remaining entries repeat the last value without reading bits. Deltas 8 and -16 give 16, then
// 0, so the whole list is 16. A first delta of -8 gives 0 at once: the list is then filled with 8,
// and it is the flag, not the entries, that says the default matrix applies.
void PullScalingList(Bitstream *bitstream, uint8_t *list, int count, uint8_t *useDefaultFlag) {
  int lastScale = 8, nextScale = 8;
  for (int j = 0; j < count; ++j) {
    // Once nextScale is 0 this branch is not entered again, so the flag keeps what the last delta
    // read gave it; only a 0 at the first entry leaves it at 1.
    if (nextScale != 0) {
      int32_t delta_scale = BitstreamReadSe(bitstream);
      // Modulo 256 on the full value: any coded delta stays a byte.
      nextScale = int((int64_t(lastScale) + delta_scale + 256) & 255);
      *useDefaultFlag = (j == 0 && nextScale == 0) ? 1 : 0;
    }
    list[j] = uint8_t(nextScale != 0 ? nextScale : lastScale);
    lastScale = list[j];
  }
}

// Parses on a copy of the reader and stores it back only on success, so the caller's position is
// either unmoved or just past the VUI. Groups that are not coded leave their fields as they were;
// PullParamSetSPS passes a structure already cleared to zero.
int PullVUIParamSet(Bitstream *bitstream, VuiParams *vui) {
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  vui->aspect_ratio_info_present_flag = BitstreamReadFlag(bs);
  if (vui->aspect_ratio_info_present_flag) {
    vui->aspect_ratio_idc = BitstreamReadBits(bs, 8);
    // 255 is the H.264 code for an explicit sample aspect ratio. For other values no width and
    // height are in the stream, and reading them would misalign the fields that follow.
    if (vui->aspect_ratio_idc == 255) {
      vui->sar_width = BitstreamReadBits(bs, 16);
      vui->sar_height = BitstreamReadBits(bs, 16);
    }
  }
  vui->overscan_info_present_flag = BitstreamReadFlag(bs);
  if (vui->overscan_info_present_flag) vui->overscan_appropriate_flag = BitstreamReadFlag(bs);
  vui->video_signal_type_present_flag = BitstreamReadFlag(bs);
  if (vui->video_signal_type_present_flag) {
    vui->video_format = BitstreamReadBits(bs, 3);
    vui->video_full_range_flag = BitstreamReadFlag(bs);
    vui->colour_description_present_flag = BitstreamReadFlag(bs);
    if (vui->colour_description_present_flag) {
      vui->colour_primaries = BitstreamReadBits(bs, 8);
      vui->transfer_characteristics = BitstreamReadBits(bs, 8);
      vui->matrix_coefficients = BitstreamReadBits(bs, 8);
    }
  }
  vui->chroma_loc_info_present_flag = BitstreamReadFlag(bs);
  if (vui->chroma_loc_info_present_flag) {
    vui->chroma_sample_loc_type_top_field = BitstreamReadUe(bs);
    vui->chroma_sample_loc_type_bottom_field = BitstreamReadUe(bs);
  }
  vui->timing_info_present_flag = BitstreamReadFlag(bs);
  if (vui->timing_info_present_flag) {
    vui->num_units_in_tick = BitstreamReadLong(bs, 32);
    vui->time_scale = BitstreamReadLong(bs, 32);
    vui->fixed_frame_rate_flag = BitstreamReadFlag(bs);
  }
  vui->nal_hrd_parameters_present_flag = BitstreamReadFlag(bs);
  // Each HRD block has to be read through to its end, because its length is known only by parsing
  // it and the next flag follows directly. Both blocks go into the same hrd field.
  if (vui->nal_hrd_parameters_present_flag && !S_PullHrdParameters(bs, &vui->hrd)) return kErrBadStream;
  vui->vcl_hrd_parameters_present_flag = BitstreamReadFlag(bs);
  if (vui->vcl_hrd_parameters_present_flag && !S_PullHrdParameters(bs, &vui->hrd)) return kErrBadStream;
  if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
    vui->low_delay_hrd_flag = BitstreamReadFlag(bs);
  vui->pic_struct_present_flag = BitstreamReadFlag(bs);
  vui->bitstream_restriction_flag = BitstreamReadFlag(bs);
  if (vui->bitstream_restriction_flag) {
    vui->motion_vectors_over_pic_boundaries_flag = BitstreamReadFlag(bs);
    vui->max_bytes_per_pic_denom = BitstreamReadUe(bs);
    vui->max_bits_per_mb_denom = BitstreamReadUe(bs);
    vui->log2_max_mv_length_horizontal = BitstreamReadUe(bs);
    vui->log2_max_mv_length_vertical = BitstreamReadUe(bs);
    // The two frame counts size the picture store: keep them in their H.264
    // ranges (at most 16 frames, reordering within the buffering).
    uint32_t num_reorder_frames = BitstreamReadUe(bs);
    uint32_t max_dec_frame_buffering = BitstreamReadUe(bs);
    // The order matters: the buffering is capped first, then the reorder count is held to the
    // capped value. 20 reorder frames with a buffering of 40 become 16 and 16; 5 with 3 become 3
    // and 3.
    if (max_dec_frame_buffering > kMaxNumRefFrames_is16) max_dec_frame_buffering = kMaxNumRefFrames_is16;
    if (num_reorder_frames > max_dec_frame_buffering) num_reorder_frames = max_dec_frame_buffering;
    vui->num_reorder_frames = num_reorder_frames;
    vui->max_dec_frame_buffering = max_dec_frame_buffering;
  }
  *bitstream = r;
  return kNoErr;
}

// Fills the VUI of a set that carries none, using the profile, level and picture size in sps, so
// those must have been read before the call. Fields not assigned here rely on the caller having
// cleared vui.
void SetDefaultVUIParams(const SeqParamSet *sps, VuiParams *vui) {
  vui->video_format = 5;
  vui->colour_primaries = vui->transfer_characteristics = vui->matrix_coefficients = 2;
  vui->motion_vectors_over_pic_boundaries_flag = 1;
  vui->max_bytes_per_pic_denom = 2;
  vui->max_bits_per_mb_denom = 1;
  vui->log2_max_mv_length_horizontal = vui->log2_max_mv_length_vertical = 16;
  const LevelLimits *level = FindLevelLimits(sps->profile_idc, sps->level_idc, sps->constraint_set3_flag);
  // An unknown level takes the largest known one, so that nothing derived
  // from it comes out too small.
  if (!level) level = &kLevelLimits[kNumLevelLimits_is16 - 1];
  const double maxDpbBytes = double(level->MaxDpbMbs) * 384.0;
  const double frameSizeInSamples = 256.0 * (sps->pic_width_in_mbs_minus1 + 1.0) *
                                    (sps->pic_height_in_map_units_minus1 + 1.0) *
                                    (2 - sps->frame_mbs_only_flag);
  // A macroblock takes 384 bytes in 8-bit 4:2:0, and the 1.5 adds the chroma to the luma samples.
  // With MaxDpbMbs 32768 and 120 x 68 macroblocks this is 12582912 / 3133440, about 4.02, and the
  // cast below drops the fraction to 4 frames.
  double dpbFrames = maxDpbBytes / (1.5 * frameSizeInSamples);
  if (dpbFrames > 16) dpbFrames = 16;
  vui->max_dec_frame_buffering = vui->num_reorder_frames = uint32_t(dpbFrames);
  // H.264 codes the rate less one, in steps of 64 bits per second at scale 0. A MaxBR of 20000
  // gives 20000000 / 64 - 1 = 312499; the 0.5 makes the truncating cast round to nearest.
  vui->hrd.bit_rate_value_minus1[0] = uint32_t(level->MaxBR * 1000.0 / 64 - 1 + 0.5);
  vui->hrd.cpb_size_value_minus1[0] = uint32_t(level->MaxCPB * 200.0 / 16 - 1 + 0.5);
  vui->hrd.initial_cpb_removal_delay_length_minus1 = 23;
  vui->hrd.cpb_removal_delay_length_minus1 = 23;
  vui->hrd.dpb_output_delay_length_minus1 = 23;
  vui->hrd.time_offset_length = 24;
}

// Expects the NAL unit from its header byte on. It works on a copy of the reader and stores it
// back as one of the last steps, so a failure leaves the caller's position alone, while sps is
// then incomplete, with derived values such as MaxFrameNum still 0.
int PullParamSetSPS(Bitstream *bitstream, SeqParamSet *sps) {
  memset(sps, 0, sizeof(*sps));
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  if (BitstreamReadFlag(bs)) {
    DebugFprintf(stderr, "{PullParamSetSPS} ERROR: Wrong forbidden_bit in SPS NAL unit, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  if (BitstreamReadBits(bs, 2) == 0) {
    DebugFprintf(stderr, "{PullParamSetSPS} ERROR: Wrong nal_ref_idc in SPS NAL unit, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  if (BitstreamReadBits(bs, 5) != 7) {
    DebugFprintf(stderr, "{PullParamSetSPS} ERROR: Wrong nal_unit_type in SPS NAL unit, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  sps->profile_idc = int32_t(BitstreamReadBits(bs, 8));
  sps->constraint_set0_flag = int32_t(BitstreamReadFlag(bs));
  sps->constraint_set1_flag = int32_t(BitstreamReadFlag(bs));
  sps->constraint_set2_flag = int32_t(BitstreamReadFlag(bs));
  sps->constraint_set3_flag = int32_t(BitstreamReadFlag(bs));
  // Together with the four flags above, these bits fill one byte, so level_idc starts on the next.
  BitstreamSkipBits(bs, 4);
  sps->level_idc = int32_t(BitstreamReadBits(bs, 8));
  DebugPrintf("[Pudo] level_idc                           = %d\n", sps->level_idc);
  uint32_t id = BitstreamReadUe(bs);
  // A bad id is kept as -1 for the log. It is refused only after the high-profile fields, so an
  // error in those is reported first.
  sps->seq_parameter_set_id = id > 31 ? -1 : int32_t(id);

  // For these profiles the extra fields sit between the id and log2_max_frame_num_minus4. What
  // gets through is monochrome or 4:2:0 with 8-bit samples and no transform bypass.
  if (SPSHasHighProfileFields(sps->profile_idc)) {
    uint32_t chroma_format_idc = BitstreamReadUe(bs);
    // Compared at full width, because a coded 256 would turn into 0 in the cast to uint8_t.
    if (chroma_format_idc > 1) {
      DebugFprintf(stderr, "PullParamSetSPS: chroma_format_idc too large for high profile\n");
      return S_LogResult(sps, kErrBadStream);
    }
    sps->chroma_format_idc = uint8_t(chroma_format_idc);
    if (BitstreamReadUe(bs) != 0) {
      DebugFprintf(stderr, "PullParamSetSPS: bit_depth_luma_minus8 too large for high profile\n");
      return S_LogResult(sps, kErrBadStream);
    }
    if (BitstreamReadUe(bs) != 0) {
      DebugFprintf(stderr, "PullParamSetSPS: bit_depth_chroma_minus8 too large for high profile\n");
      return S_LogResult(sps, kErrBadStream);
    }
    if (BitstreamReadFlag(bs)) {
      DebugFprintf(stderr, "PullParamSetSPS: qpprime_y_zero_transform_bypass_flag too large for high profile\n");
      return S_LogResult(sps, kErrBadStream);
    }
    sps->seq_scaling_matrix_present_flag = uint8_t(BitstreamReadFlag(bs));
    if (sps->seq_scaling_matrix_present_flag) {
      // Six 4x4 and two 8x8 lists are the full count for the chroma formats that pass the check
      // above. A list that is not present stays all zero, so its present flag has to be looked at
      // before its entries are used.
      for (int i = 0; i < 8; ++i) {
        sps->seq_scaling_list_present_flag[i] = uint8_t(BitstreamReadFlag(bs));
        if (!sps->seq_scaling_list_present_flag[i]) continue;
        if (BitstreamOverrun(bs)) {
          DebugFprintf(stderr, "{PullParamSetSPS} Overflowing NALU size, will bail ...\n");
          return S_LogResult(sps, kErrBadStream);
        }
        if (i < 6)
          PullScalingList(bs, sps->ScalingList4x4[i], 16, &sps->UseDefaultScalingMatrixFlag[i]);
        else
          PullScalingList(bs, sps->ScalingList8x8[i - 6], 64, &sps->UseDefaultScalingMatrixFlag[i]);
      }
    }
  } else {
    // Other profiles do not code the format. 1 is 4:2:0, and the crop units further down depend on
    // it.
    sps->chroma_format_idc = 1;
  }
  if (id > 31) {
    DebugFprintf(stderr, "PullParamSetSPS: thiss->seq_parameter_set_id too large\n");
    return S_LogResult(sps, kErrBadStream);
  }

  uint32_t log2_max_frame_num_minus4 = BitstreamReadUe(bs);
  uint32_t pic_order_cnt_type = BitstreamReadUe(bs);
  if (log2_max_frame_num_minus4 > kMaxLog2Minus4_is12 || pic_order_cnt_type > 2) {
    DebugFprintf(stderr, "{PullParamSetSPS} ERROR: log2_max_frame_num_minus4 > 12 || pic_order_cnt_type > 2, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  sps->log2_max_frame_num_minus4 = int32_t(log2_max_frame_num_minus4);
  sps->pic_order_cnt_type = int32_t(pic_order_cnt_type);
  if (pic_order_cnt_type == 0) {
    uint32_t log2_lsb_minus4 = BitstreamReadUe(bs);
    if (log2_lsb_minus4 > kMaxLog2Minus4_is12) {
      DebugFprintf(stderr, "{PullParamSetSPS} ERROR: log2_max_pic_order_cnt_lsb_minus4 > 12, will bail ...\n");
      return S_LogResult(sps, kErrBadStream);
    }
    sps->log2_max_pic_order_cnt_lsb_minus4 = int32_t(log2_lsb_minus4);
    sps->MaxPicOrderCntLsb = int32_t(1) << (log2_lsb_minus4 + 4);
  } else if (pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = int32_t(BitstreamReadFlag(bs));
    sps->offset_for_non_ref_pic = BitstreamReadSe(bs);
    sps->offset_for_top_to_bottom_field = BitstreamReadSe(bs);
    uint32_t cycle = BitstreamReadUe(bs);
    // The count drives the writes to offset_for_ref_frame, so it is limited before the loop; 0 is
    // allowed and reads no offsets.
    if (cycle > kMaxNumRefFramesInPocCycle_is255) {
      DebugFprintf(stderr, "PullParamSetSPS: wrong SeqParamSet.num_ref_frames_in_pic_order_cnt_cycle number\n");
      return S_LogResult(sps, kErrBadStream);
    }
    sps->num_ref_frames_in_pic_order_cnt_cycle = int32_t(cycle);
    for (uint32_t i = 0; i < cycle; ++i) sps->offset_for_ref_frame[i] = BitstreamReadSe(bs);
  }

  uint32_t num_ref_frames = BitstreamReadUe(bs);
  sps->gaps_in_frame_num_value_allowed_flag = int32_t(BitstreamReadFlag(bs));
  uint32_t width_minus1 = BitstreamReadUe(bs);
  uint32_t height_minus1 = BitstreamReadUe(bs);
  sps->frame_mbs_only_flag = int32_t(BitstreamReadFlag(bs));
  // The picture size sizes every picture buffer: keep it within the largest
  // level the decoder knows before anything is derived from it.
  const uint64_t frameHeightInMbs = (uint64_t(height_minus1) + 1) * (2 - sps->frame_mbs_only_flag);
  // The sides are tested first and the area last, since two sides of 543 would pass alone but make
  // 294849 macroblocks against a limit of 36864. The 64-bit sums keep height_minus1 + 1 from
  // wrapping to 0. An interlaced 1920x1088 picture codes height_minus1 33, so 34 * 2 = 68 rows and
  // 8160 macroblocks.
  if (num_ref_frames > kMaxNumRefFrames_is16 || width_minus1 >= uint32_t(kMaxFrameDimInMbs_is543) ||
      frameHeightInMbs > uint64_t(kMaxFrameDimInMbs_is543) ||
      (uint64_t(width_minus1) + 1) * frameHeightInMbs > uint64_t(kMaxFrameSizeInMbs_is36864)) {
    DebugFprintf(stderr, "{PullParamSetSPS} ERROR: num_ref_frames or picture size out of range, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  sps->num_ref_frames = int32_t(num_ref_frames);
  sps->pic_width_in_mbs_minus1 = int32_t(width_minus1);
  sps->pic_height_in_map_units_minus1 = int32_t(height_minus1);
  if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = int32_t(BitstreamReadFlag(bs));
  sps->direct_8x8_inference_flag = int32_t(BitstreamReadFlag(bs));
  sps->frame_cropping_flag = int32_t(BitstreamReadFlag(bs));
  if (sps->frame_cropping_flag) {
    // The initialisers of one declaration run in order, so left is read before right, and top
    // before bottom, as they are coded.
    uint64_t left = BitstreamReadUe(bs), right = BitstreamReadUe(bs);
    uint64_t top = BitstreamReadUe(bs), bottom = BitstreamReadUe(bs);
    // The crop window must keep at least one sample inside the picture.
    const uint64_t cropUnitX = sps->chroma_format_idc == 0 ? 1 : 2;
    const uint64_t cropUnitY = (sps->chroma_format_idc == 0 ? 1 : 2) * (2 - sps->frame_mbs_only_flag);
    // The offsets count crop units: two luma samples for 4:2:0, and vertically twice that when
    // fields are allowed. In a frame-only 4:2:0 stream of 1088 rows, a bottom offset of 4 removes
    // 8 and leaves 1080. Passing this test also bounds the offsets, so the casts below cannot
    // overflow.
    if (cropUnitX * (left + right) >= 16 * (uint64_t(width_minus1) + 1) ||
        cropUnitY * (top + bottom) >= 16 * frameHeightInMbs) {
      DebugFprintf(stderr, "{PullParamSetSPS} ERROR: crop window outside the picture, will bail ...\n");
      return S_LogResult(sps, kErrBadStream);
    }
    sps->frame_crop_left_offset = int32_t(left);
    sps->frame_crop_right_offset = int32_t(right);
    sps->frame_crop_top_offset = int32_t(top);
    sps->frame_crop_bottom_offset = int32_t(bottom);
  }
  sps->vui_parameters_present_flag = int32_t(BitstreamReadFlag(bs));
  if (sps->vui_parameters_present_flag) {
    DebugPrintf(" vui_parameters_present_flag = %d\n", sps->vui_parameters_present_flag);
    if (BitstreamOverrun(bs)) {
      DebugFprintf(stderr, "{PullParamSetSPS} Overflowing NALU size, will bail ...\n");
      return S_LogResult(sps, kErrBadStream);
    }
    // A failed VUI keeps the fields it read and leaves the reader where it
    // was; the SPS goes on from there.
    PullVUIParamSet(bs, &sps->vui);
  } else {
    SetDefaultVUIParams(sps, &sps->vui);
  }
  BitstreamTrailingBits(bs);
  // Checked after the last read and before the reader is stored back, so a unit that ended too
  // early is refused even if its fields looked valid.
  if (BitstreamOverrun(bs)) {
    DebugFprintf(stderr, "{PullParamSetSPS} Overflowing NALU size, will bail ...\n");
    return S_LogResult(sps, kErrBadStream);
  }
  sps->MaxFrameNum = int32_t(1) << (log2_max_frame_num_minus4 + 4);
  sps->MaxMBAddress = (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1) - 1;
  *bitstream = r;
  S_LogResult(sps, kNoErr);
  return kNoErr;
}
