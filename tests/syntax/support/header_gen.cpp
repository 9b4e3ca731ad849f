/*
 * Supports header tests in three ways: it writes bits as text of '0' and '1', fills parameter sets
 * and slice headers with random values, and lists where two such structs differ. The fillers build
 * on each other: RandomPPS reads a filled SPS, and RandomSliceHeader reads both, including the
 * derived MaxFrameNum and MaxPicOrderCntLsb. Each filler zeroes its struct first, then draws
 * fields in an order where earlier results decide which later ones apply and how large they may
 * be. The draws share the caller's rng, so adding or moving one shifts those that follow.
 */
#include "tests/syntax/support/header_gen.h"

#include <cstring>
#include <sstream>
#include <type_traits>

namespace headergen {

// Takes the value first and the width second, the reverse of BitBuilder::u; both are integers, so
// swapped arguments still compile.
Bits &Bits::u(uint64_t value, int n) {
  for (int i = n - 1; i >= 0; i--) bits_ += ((value >> i) & 1) ? '1' : '0';
  return *this;
}

// m becomes the position of the highest set bit of codeNum + 1. For codeNum 4, v is 5 and m is 2,
// which gives two zeros and then 101.
Bits &Bits::ue(uint64_t codeNum) {
  const uint64_t v = codeNum + 1;
  int m = 0;
  while ((v >> (m + 1)) != 0) m++;
  return u(0, m).u(v, m + 1);
}

// Maps 1, -1, 2, -2 to 1, 2, 3, 4, and 0 to 0. The 64-bit type matters: INT32_MAX becomes
// 4294967293, which would overflow int32_t.
Bits &Bits::se(int64_t value) { return ue(value > 0 ? 2 * value - 1 : -2 * value); }

// The stop bit is added even when the length is already a multiple of 8, so an aligned string
// grows by a full byte, 10000000.
Bits &Bits::trailing() {
  bits_ += '1';
  while (bits_.size() % 8) bits_ += '0';
  return *this;
}

// Both bounds are bit positions, with to excluded; bit 0 is the top bit of data[0]. Bit 10, for
// example, is data[1] shifted right by 5. An empty range yields an empty string.
std::string BitsOf(const uint8_t *data, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; i++) s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

std::string WrittenBits(const BitWriter &writer) { return BitsOf(writer.start, 0, BitWriterBitsWritten(&writer)); }

std::unique_ptr<ParamSetStore> EmptyStore() {
  auto store = std::make_unique<ParamSetStore>();
  // Clears padding bytes too, as well as anything a default member initialiser may have set. This
  // is valid only while ParamSetStore stays trivially copyable; a std::vector member would break
  // it.
  std::memset(store.get(), 0, sizeof *store);
  return store;
}

namespace {

// Callers treat both bounds as inclusive, as in Pick(rng, 0, 31) for a five-bit id.
int32_t Pick(twin::Rng &rng, int32_t lo, int32_t hi) { return rng.Range(lo, hi); }
int32_t Flag(twin::Rng &rng) { return rng.Bit() ? 1 : 0; }

// Mostly short codes, sometimes the longest ones.
uint32_t WideValue(twin::Rng &rng, uint32_t max) {
  switch (rng.Range(0, 3)) {
    case 0: return max;
    // Gives 0 to 15, or 0 to max when max is smaller, so the result stays in range for any max.
    case 1: return rng.Next() % (max < 16 ? max + 1 : 16);
    // The sum is done in 64 bits because max + 1 would wrap to 0 for a max of 0xFFFFFFFF, and the
    // modulo would then divide by zero.
    default: return static_cast<uint32_t>(rng.Next64() % (uint64_t{max} + 1));
  }
}

int32_t WideSigned(twin::Rng &rng) {
  switch (rng.Range(0, 3)) {
    // INT32_MIN is left out on purpose of range: -INT32_MAX maps to code number 4294967294, the
    // largest a 32-bit ue(v) may carry, while INT32_MIN would map to 4294967296.
    case 0: return rng.Bit() ? INT32_MAX : -INT32_MAX;
    case 1: return rng.Range(-8, 8);
    // Setting the low bit excludes INT32_MIN. The cast binds before the division, so the result
    // has either sign and a magnitude of at most 1073741823.
    default: return static_cast<int32_t>(rng.Next() | 1u) / 2;
  }
}

// The kind is drawn once and holds for the whole list. Entries are never 0, because a next scale
// of 0 is a signal in the list syntax and not a value. Steps are coded modulo 256, so going from 1
// to 255, a step of 254, is sent as -2.
void RandomScalingList(twin::Rng &rng, uint8_t *list, int count) {
  const int kind = rng.Range(0, 2);
  for (int j = 0; j < count; j++) {
    if (kind == 0) list[j] = 16;                                           // flat
    else if (kind == 1) list[j] = static_cast<uint8_t>(rng.Range(1, 255));  // steps beyond +-127
    else list[j] = static_cast<uint8_t>(rng.Range(4, 40));
  }
}

}  // namespace

// Fields that are not drawn stay zero from the memset, which matters when the struct is later
// compared with a parsed one. The shape fixes the profile, scaling lists, frame or field coding
// and VUI; the rest is random within the limits set here.
void RandomSPS(twin::Rng &rng, const SpsShape &shape, SeqParamSet *sps) {
  std::memset(sps, 0, sizeof *sps);
  static const int32_t kLevels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
  sps->profile_idc = shape.profile_idc;
  sps->level_idc = kLevels[rng.Range(0, 14)];
  sps->constraint_set0_flag = Flag(rng);
  sps->constraint_set1_flag = Flag(rng);
  sps->constraint_set2_flag = Flag(rng);
  sps->constraint_set3_flag = Flag(rng);
  sps->seq_parameter_set_id = Pick(rng, 0, 31);
  const bool high = shape.profile_idc == 100 || shape.profile_idc == 110 || shape.profile_idc == 122 ||
                    shape.profile_idc == 144;
  // Only the high profiles carry this element, here as monochrome or 4:2:0. For the others the
  // standard infers 1, so the expected struct must hold 1 as well.
  sps->chroma_format_idc = high ? static_cast<uint8_t>(rng.Range(0, 1)) : 1;
  if (high && shape.scalingLists) {
    sps->seq_scaling_matrix_present_flag = 1;
    for (int i = 0; i < 8; i++) {
      sps->seq_scaling_list_present_flag[i] = static_cast<uint8_t>(rng.Range(0, 3) != 0);
      // An absent list is left all zero; no fall-back list is copied in its place.
      if (!sps->seq_scaling_list_present_flag[i]) continue;
      // Lists 0 to 5 are 4x4 with 16 entries, and lists 6 and 7 are 8x8 with 64, so i = 6 fills
      // ScalingList8x8[0].
      if (i < 6) RandomScalingList(rng, sps->ScalingList4x4[i], 16);
      else RandomScalingList(rng, sps->ScalingList8x8[i - 6], 64);
    }
  }
  sps->log2_max_frame_num_minus4 = Pick(rng, 0, 12);
  sps->pic_order_cnt_type = Pick(rng, 0, 2);
  if (sps->pic_order_cnt_type == 0) {
    sps->log2_max_pic_order_cnt_lsb_minus4 = Pick(rng, 0, 12);
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = Flag(rng);
    sps->offset_for_non_ref_pic = WideSigned(rng);
    sps->offset_for_top_to_bottom_field = WideSigned(rng);
    // One draw in five uses 255, the largest count the syntax allows, so that the offset array is
    // filled to its end.
    sps->num_ref_frames_in_pic_order_cnt_cycle = rng.Range(0, 4) == 0 ? 255 : Pick(rng, 0, 8);
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++) sps->offset_for_ref_frame[i] = WideSigned(rng);
  }
  sps->num_ref_frames = Pick(rng, 0, 16);
  sps->gaps_in_frame_num_value_allowed_flag = Flag(rng);
  sps->frame_mbs_only_flag = shape.frameMbsOnly ? 1 : 0;
  // Up to the largest picture (36,864 macroblocks, 543 in either direction).
  const int32_t frameFactor = 2 - sps->frame_mbs_only_flag;
  int32_t width, frameHeight;
  if (rng.Range(0, 3) == 0) {
    width = 256;
    frameHeight = 144;
  } else {
    width = Pick(rng, 1, 120);
    frameHeight = Pick(rng, 1, 68);
  }
  // Rounds up so that the height is a whole number of map units. With a factor of 2, 17 rows
  // become 18, and the element written below is 18 / 2 - 1 = 8. The largest heights, 68 and 144,
  // are even and do not grow.
  frameHeight = (frameHeight + frameFactor - 1) / frameFactor * frameFactor;
  sps->pic_width_in_mbs_minus1 = width - 1;
  sps->pic_height_in_map_units_minus1 = frameHeight / frameFactor - 1;
  if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = Flag(rng);
  // The standard requires this flag to be 1 whenever frame_mbs_only_flag is 0.
  sps->direct_8x8_inference_flag = sps->frame_mbs_only_flag ? Flag(rng) : 1;
  sps->frame_cropping_flag = Flag(rng);
  if (sps->frame_cropping_flag) {
    // Crop offsets count in chroma-aligned units, not luma samples: 2 samples for 4:2:0, doubled
    // vertically when fields are allowed.
    const int32_t unitX = sps->chroma_format_idc == 0 ? 1 : 2;
    const int32_t unitY = (sps->chroma_format_idc == 0 ? 1 : 2) * frameFactor;
    const int32_t maxX = (16 * width - 1) / unitX;
    const int32_t maxY = (16 * frameHeight - 1) / unitY;
    // Each side gets at most half of the maximum, so the two together cannot remove the whole
    // picture. At a width of one macroblock in 4:2:0, maxX is 15 / 2 = 7 and each side at most 3,
    // cropping no more than 12 of 16 samples.
    sps->frame_crop_left_offset = Pick(rng, 0, maxX / 2);
    sps->frame_crop_right_offset = Pick(rng, 0, maxX / 2);
    sps->frame_crop_top_offset = Pick(rng, 0, maxY / 2);
    sps->frame_crop_bottom_offset = Pick(rng, 0, maxY / 2);
  }
  sps->vui_parameters_present_flag = shape.vui ? 1 : 0;
  if (shape.vui) {
    VuiParams *vui = &sps->vui;
    vui->aspect_ratio_info_present_flag = Flag(rng);
    if (vui->aspect_ratio_info_present_flag) {
      // 255 is the value that announces an explicit sar_width and sar_height; 0 to 16 select
      // predefined ratios and leave both at zero.
      vui->aspect_ratio_idc = rng.Bit() ? 255 : rng.Range(0, 16);
      if (vui->aspect_ratio_idc == 255) {
        vui->sar_width = rng.Range(0, 65535);
        vui->sar_height = rng.Range(0, 65535);
      }
    }
    vui->video_signal_type_present_flag = Flag(rng);
    if (vui->video_signal_type_present_flag) {
      vui->video_format = rng.Range(0, 5);
      vui->video_full_range_flag = Flag(rng);
      vui->colour_description_present_flag = Flag(rng);
      if (vui->colour_description_present_flag) {
        vui->colour_primaries = rng.Range(0, 255);
        vui->transfer_characteristics = rng.Range(0, 255);
        vui->matrix_coefficients = rng.Range(0, 255);
      }
    }
    vui->chroma_loc_info_present_flag = Flag(rng);
    if (vui->chroma_loc_info_present_flag) {
      vui->chroma_sample_loc_type_top_field = rng.Range(0, 5);
      vui->chroma_sample_loc_type_bottom_field = rng.Range(0, 5);
    }
    vui->nal_hrd_parameters_present_flag = rng.Range(0, 3) != 0;
    if (vui->nal_hrd_parameters_present_flag) {
      // cpb_cnt_minus1 stays 0, meaning a single buffer specification, so only index 0 of the
      // arrays is filled.
      HrdParams *hrd = &vui->hrd;
      hrd->bit_rate_scale = rng.Range(0, 15);
      hrd->cpb_size_scale = rng.Range(0, 15);
      // 0xFFFFFFFE is the top of the ue(v) range. Adding 1 gives 32 set bits, so the code is 63
      // bits long: 31 zeros and 32 ones.
      hrd->bit_rate_value_minus1[0] = WideValue(rng, 0xFFFFFFFEu);
      hrd->cpb_size_value_minus1[0] = WideValue(rng, 0xFFFFFFFEu);
      hrd->cbr_flag[0] = Flag(rng);
      hrd->initial_cpb_removal_delay_length_minus1 = rng.Range(0, 31);
      hrd->cpb_removal_delay_length_minus1 = rng.Range(0, 31);
      hrd->dpb_output_delay_length_minus1 = rng.Range(0, 31);
      hrd->time_offset_length = rng.Range(0, 31);
      vui->low_delay_hrd_flag = Flag(rng);
    }
    vui->pic_struct_present_flag = Flag(rng);
  }
  // Derived values, not syntax elements. They must follow the draws above, and RandomSliceHeader
  // uses the first two as limits. A log2 element of 0 gives 16 and one of 12 gives 65536.
  sps->MaxFrameNum = 1 << (sps->log2_max_frame_num_minus4 + 4);
  sps->MaxPicOrderCntLsb = sps->pic_order_cnt_type == 0 ? 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4) : 0;
  sps->MaxMBAddress = width * (sps->pic_height_in_map_units_minus1 + 1) - 1;
}

// The SPS must be filled first: its id is copied so that the PPS refers to it, and its profile
// decides whether the extension fields are drawn.
void RandomPPS(twin::Rng &rng, const SeqParamSet &sps, PicParamSet *pps) {
  std::memset(pps, 0, sizeof *pps);
  pps->pic_parameter_set_id = rng.Range(0, 3) == 0 ? 255 : Pick(rng, 0, 255);
  pps->seq_parameter_set_id = sps.seq_parameter_set_id;
  pps->entropy_coding_mode_flag = Flag(rng);
  pps->pic_order_present_flag = Flag(rng);
  // Up to 31 is legal for fields, but frames allow only 15; RandomSliceHeader overrides the count
  // when it is too large for the picture.
  pps->num_ref_idx_l0_active_minus1 = Pick(rng, 0, 31);
  pps->num_ref_idx_l1_active_minus1 = Pick(rng, 0, 31);
  pps->weighted_pred_flag = Flag(rng);
  pps->weighted_bipred_idc = Pick(rng, 0, 2);
  // Keeps 26 plus this value within the QP range 0 to 51.
  pps->pic_init_qp_minus26 = Pick(rng, -26, 25);
  pps->pic_init_qs_minus26 = Pick(rng, -26, 25);
  pps->chroma_qp_index_offset = Pick(rng, -12, 12);
  pps->deblocking_filter_control_present_flag = Flag(rng);
  pps->constrained_intra_pred_flag = Flag(rng);
  const bool high = sps.profile_idc == 100 || sps.profile_idc == 110 || sps.profile_idc == 122 ||
                    sps.profile_idc == 144;
  if (high) {
    pps->transform_8x8_mode_flag = static_cast<uint8_t>(Flag(rng));
    pps->second_chroma_qp_index_offset = static_cast<int8_t>(Pick(rng, -12, 12));
  } else {
    // When the element is absent from the stream, it is inferred to equal the first chroma offset,
    // so the expected struct must hold that copy.
    pps->second_chroma_qp_index_offset = static_cast<int8_t>(pps->chroma_qp_index_offset);
  }
}

// Both parameter sets must come from the fillers above, or at least have their derived fields set:
// a MaxFrameNum of 0 would give frame_num an inverted range. The steps follow the syntax, as
// picture structure sets the reference limits, and the active counts then size the reordering and
// weight tables.
void RandomSliceHeader(twin::Rng &rng, const SeqParamSet &sps, const PicParamSet &pps,
                       const SliceShape &shape, SliceHeader *sh) {
  std::memset(sh, 0, sizeof *sh);
  const int32_t type = shape.slice_type;
  // Types 5 to 9 repeat 0 to 4 with the added promise that the other slices of the picture have
  // the same type, hence the pairs.
  const bool isB = type == 1 || type == 6;
  const bool isP = type == 0 || type == 5;
  const bool isI = type == 2 || type == 7;
  sh->nal_ref_idc = shape.isReference ? 1 : 0;
  sh->nal_unit_type = static_cast<int32_t>(shape.nal_unit_type);
  sh->slice_type = type;
  sh->pic_parameter_set_id = pps.pic_parameter_set_id;
  sh->frame_num = Pick(rng, 0, sps.MaxFrameNum - 1);
  if (!sps.frame_mbs_only_flag) {
    sh->field_pic_flag = Flag(rng);
    if (sh->field_pic_flag) sh->bottom_field_flag = Flag(rng);
  }
  const int32_t width = sps.pic_width_in_mbs_minus1 + 1;
  const int32_t mapHeight = sps.pic_height_in_map_units_minus1 + 1;
  const bool mbaff = !sps.frame_mbs_only_flag && sps.mb_adaptive_frame_field_flag && !sh->field_pic_flag;
  // A frame has two rows per map unit when fields are allowed, a single field has one. With width
  // 10 and 9 map units, a frame has 180 macroblocks and a field 90.
  int32_t mbs = width * mapHeight * (sps.frame_mbs_only_flag || sh->field_pic_flag ? 1 : 2);
  if (mbaff) mbs /= 2;  // first_mb_in_slice counts macroblock pairs
  // Half the draws take the last legal position, which tests the upper bound.
  sh->first_mb_in_slice = rng.Bit() ? mbs - 1 : Pick(rng, 0, mbs - 1);
  // In MBAFF frames the address is that of the pair's top macroblock, so pair 89 starts at address
  // 178.
  sh->firstMbAddress = mbaff ? 2 * sh->first_mb_in_slice : sh->first_mb_in_slice;
  // A type 19 slice, an auxiliary picture, follows the IDR syntax only when the shape says it
  // accompanies an IDR picture.
  const bool idrForm = shape.nal_unit_type == 5 || (shape.nal_unit_type == 19 && shape.auxOfIdr);
  sh->auxOfIdrPicture = shape.nal_unit_type == 19 && shape.auxOfIdr ? 1 : 0;
  if (idrForm) sh->idr_pic_id = Pick(rng, 0, 65535);
  if (sps.pic_order_cnt_type == 0) {
    sh->pic_order_cnt_lsb = Pick(rng, 0, sps.MaxPicOrderCntLsb - 1);
    if (pps.pic_order_present_flag && !sh->field_pic_flag) sh->delta_pic_order_cnt_bottom = WideSigned(rng);
  }
  const int32_t maxActive = sh->field_pic_flag ? 31 : 15;
  if (isB) sh->direct_spatial_mv_pred_flag = Flag(rng);
  if (isP || isB) {
    sh->num_ref_idx_active_override_flag = Flag(rng);
    // Without an override the PPS counts would apply, and a PPS value of 20 is illegal in a frame,
    // where the limit is 15. Both lists are checked, even for P slices.
    if (!sh->num_ref_idx_active_override_flag &&
        (pps.num_ref_idx_l0_active_minus1 > maxActive || pps.num_ref_idx_l1_active_minus1 > maxActive)) {
      sh->num_ref_idx_active_override_flag = 1;
    }
    if (sh->num_ref_idx_active_override_flag) {
      sh->num_ref_idx_l0_active_minus1 = Pick(rng, 0, maxActive);
      if (isB) sh->num_ref_idx_l1_active_minus1 = Pick(rng, 0, maxActive);
    } else {
      // Both counts are inherited, also for P slices; with the override, a P slice leaves the l1
      // count at zero.
      sh->num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_active_minus1;
      sh->num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_active_minus1;
    }
  }
  // Fields have twice as many picture numbers as frames: with MaxFrameNum 16 the limit is 15 for a
  // frame and 31 for a field.
  const int32_t maxPicNumMinus1 = sps.MaxFrameNum * (sh->field_pic_flag ? 2 : 1) - 1;
  const int32_t maxLongTermPicNum = 31;  // at most 16 long-term frames, 32 fields
  for (int list = 0; list < (isB ? 2 : isP ? 1 : 0); list++) {
    int32_t *flag = list == 0 ? &sh->ref_pic_list_reordering_flag_l0 : &sh->ref_pic_list_reordering_flag_l1;
    *flag = Flag(rng);
    if (!*flag) continue;
    const int32_t active = (list == 0 ? sh->num_ref_idx_l0_active_minus1 : sh->num_ref_idx_l1_active_minus1) + 1;
    // Half the draws use one command per active reference, the maximum.
    const int32_t commands = rng.Bit() ? active : Pick(rng, 0, active);
    for (int32_t i = 0; i < commands; i++) {
      const int32_t idc = Pick(rng, 0, 2);
      sh->reordering_of_pic_nums_idc[list][i] = idc;
      if (idc == 2) sh->long_term_pic_num[list][i] = Pick(rng, 0, maxLongTermPicNum);
      else sh->abs_diff_pic_num_minus1[list][i] = Pick(rng, 0, maxPicNumMinus1);
    }
    // 3 ends the command list. It goes after the last command, so each row needs room for one
    // entry more than the active count, 33 for a field with 32 references.
    sh->reordering_of_pic_nums_idc[list][commands] = 3;
  }
  // Only explicit weighting carries a table. For B slices, weighted_bipred_idc 2 is implicit
  // weighting, which sets weightedPrediction below but sends no weights.
  const bool weights = (pps.weighted_pred_flag && isP) || (pps.weighted_bipred_idc == 1 && isB);
  if (weights) {
    sh->luma_log2_weight_denom = Pick(rng, 0, 7);
    sh->chroma_log2_weight_denom = Pick(rng, 0, 7);
    for (int list = 0; list < (isB ? 2 : 1); list++) {
      const int32_t active = (list == 0 ? sh->num_ref_idx_l0_active_minus1 : sh->num_ref_idx_l1_active_minus1) + 1;
      for (int32_t i = 0; i < active; i++) {
        for (int c = 0; c < 3; c++) {
          sh->predWeight[list][i][c] = Pick(rng, -128, 127);
          sh->predOffset[list][i][c] = Pick(rng, -128, 127);
        }
      }
    }
  }
  if (shape.isReference) {
    if (idrForm) {
      sh->no_output_of_prior_pics_flag = Flag(rng);
      sh->long_term_reference_flag = Flag(rng);
    } else {
      sh->adaptive_ref_pic_marking_mode_flag = Flag(rng);
      if (sh->adaptive_ref_pic_marking_mode_flag) {
        // With fewer than 8 commands, the entry after the last stays 0 from the memset, and
        // operation 0 is what ends the list.
        const int count = rng.Bit() ? 8 : Pick(rng, 0, 7);
        for (int i = 0; i < count; i++) {
          const int32_t op = Pick(rng, 1, 6);
          sh->memory_management_control_operation[i] = op;
          // Each operation has its own operands: 3 takes both a picture number difference and a
          // long-term index, while 5 takes none. Operands that do not apply stay zero.
          if (op == 1 || op == 3) sh->difference_of_pic_nums_minus1[i] = Pick(rng, 0, maxPicNumMinus1);
          if (op == 2) sh->mmco_long_term_pic_num[i] = Pick(rng, 0, maxLongTermPicNum);
          if (op == 3 || op == 6) sh->long_term_frame_idx[i] = Pick(rng, 0, 15);
          if (op == 4) sh->max_long_term_frame_idx_plus1[i] = Pick(rng, 0, 16);
        }
      }
    }
  }
  // Keeps the final QP, 26 + pic_init_qp_minus26 + slice_qp_delta, within 0 to 51. An initial
  // value of -26 allows deltas 0 to 51, and 25 allows -51 to 0.
  sh->slice_qp_delta = Pick(rng, -26 - pps.pic_init_qp_minus26, 25 - pps.pic_init_qp_minus26);
  if (pps.deblocking_filter_control_present_flag) {
    sh->disable_deblocking_filter_idc = Pick(rng, 0, 2);
    // An idc of 1 turns the filter off, and the offsets are then absent from the stream and stay
    // zero.
    if (sh->disable_deblocking_filter_idc != 1) {
      sh->slice_alpha_c0_offset_div2 = Pick(rng, -6, 6);
      sh->slice_beta_offset_div2 = Pick(rng, -6, 6);
    }
  }
  sh->isCABAC = static_cast<uint8_t>(pps.entropy_coding_mode_flag);
  sh->numRefFrames = static_cast<uint8_t>(sps.num_ref_frames);
  sh->weightedPrediction = static_cast<uint8_t>((pps.weighted_pred_flag && isP) || (pps.weighted_bipred_idc != 0 && isB));
  (void)isI;
}

namespace {

// Lists the differing fields, one "name[i][j]: expected X, got Y" line each;
// arrays of any rank are compared element by element.
class Differ {
 public:
  // Taking the arguments by reference keeps array sizes in T, so Elements can loop over them;
  // plain pointers would lose them.
  template <typename T>
  void Field(const char *name, const T &a, const T &b) {
    // Elements stores one index per dimension without a check of its own, so a deeper array must
    // fail to compile here instead of overrunning index.
    static_assert(std::rank_v<T> <= kMaxRank);
    size_t index[kMaxRank];
    Elements(name, a, b, index, 0);
  }
  std::string str() const { return out_.str(); }

 private:
  // predWeight and predOffset need all three: list, reference and colour component.
  static constexpr int kMaxRank = 3;

  template <typename T>
  void Elements(const char *name, const T &a, const T &b, size_t *index, int depth) {
    // Recurses one dimension at a time. The branch must be constexpr, since subscripting a scalar
    // would not compile.
    if constexpr (std::is_array_v<T>) {
      for (size_t i = 0; i < std::extent_v<T>; i++) {
        index[depth] = i;
        Elements(name, a[i], b[i], index, depth + 1);
      }
    } else if (a != b) {
      out_ << name;
      for (int d = 0; d < depth; d++) out_ << "[" << index[d] << "]";
      // The unary plus promotes uint8_t and int8_t to int, so 65 prints as a number and not as the
      // letter A.
      out_ << ": expected " << +a << ", got " << +b << "\n";
    }
  }

  std::ostringstream out_;
};

// Expects locals named d, e and a, for the Differ, the expected struct and the actual one; the
// functions below choose their parameter names to suit.
#define JVT_F(f) d.Field(#f, e.f, a.f)

void DiffHrd(Differ &d, const HrdParams &e, const HrdParams &a) {
  JVT_F(cpb_cnt_minus1); JVT_F(bit_rate_scale); JVT_F(cpb_size_scale);
  JVT_F(bit_rate_value_minus1); JVT_F(cpb_size_value_minus1); JVT_F(cbr_flag);
  JVT_F(initial_cpb_removal_delay_length_minus1); JVT_F(cpb_removal_delay_length_minus1);
  JVT_F(dpb_output_delay_length_minus1); JVT_F(time_offset_length);
}

void DiffVui(Differ &d, const VuiParams &e, const VuiParams &a) {
  JVT_F(aspect_ratio_info_present_flag); JVT_F(aspect_ratio_idc); JVT_F(sar_width); JVT_F(sar_height);
  JVT_F(overscan_info_present_flag); JVT_F(overscan_appropriate_flag); JVT_F(video_signal_type_present_flag);
  JVT_F(video_format); JVT_F(video_full_range_flag); JVT_F(colour_description_present_flag);
  JVT_F(colour_primaries); JVT_F(transfer_characteristics); JVT_F(matrix_coefficients);
  JVT_F(chroma_loc_info_present_flag); JVT_F(chroma_sample_loc_type_top_field);
  JVT_F(chroma_sample_loc_type_bottom_field); JVT_F(timing_info_present_flag); JVT_F(num_units_in_tick);
  JVT_F(time_scale); JVT_F(fixed_frame_rate_flag); JVT_F(nal_hrd_parameters_present_flag);
  JVT_F(vcl_hrd_parameters_present_flag); JVT_F(low_delay_hrd_flag); JVT_F(pic_struct_present_flag);
  JVT_F(bitstream_restriction_flag); JVT_F(motion_vectors_over_pic_boundaries_flag);
  JVT_F(max_bytes_per_pic_denom); JVT_F(max_bits_per_mb_denom); JVT_F(log2_max_mv_length_horizontal);
  JVT_F(log2_max_mv_length_vertical); JVT_F(num_reorder_frames); JVT_F(max_dec_frame_buffering);
  // HRD fields are reported by their bare names, with no prefix for the nesting.
  DiffHrd(d, e.hrd, a.hrd);
}

}  // namespace

// Returns an empty string when the listed fields agree. The list is kept by hand, so a new struct
// field goes uncompared until it is added here.
std::string DiffSPS(const SeqParamSet &e, const SeqParamSet &a) {
  Differ d;
  JVT_F(profile_idc); JVT_F(level_idc); JVT_F(constraint_set0_flag); JVT_F(constraint_set1_flag);
  JVT_F(constraint_set2_flag); JVT_F(constraint_set3_flag); JVT_F(seq_parameter_set_id);
  JVT_F(chroma_format_idc); JVT_F(residual_colour_transform_flag); JVT_F(bit_depth_luma_minus8);
  JVT_F(bit_depth_chroma_minus8); JVT_F(qpprime_y_zero_transform_bypass_flag);
  JVT_F(seq_scaling_matrix_present_flag); JVT_F(seq_scaling_list_present_flag);
  JVT_F(UseDefaultScalingMatrixFlag); JVT_F(ScalingList4x4); JVT_F(ScalingList8x8);
  JVT_F(aux_format_idc); JVT_F(bit_depth_aux_minus8); JVT_F(alpha_incr_flag); JVT_F(additional_extension_flag);
  JVT_F(alpha_opaque_value); JVT_F(alpha_transparent_value);
  JVT_F(log2_max_frame_num_minus4); JVT_F(pic_order_cnt_type); JVT_F(log2_max_pic_order_cnt_lsb_minus4);
  JVT_F(delta_pic_order_always_zero_flag); JVT_F(offset_for_non_ref_pic); JVT_F(offset_for_top_to_bottom_field);
  JVT_F(num_ref_frames_in_pic_order_cnt_cycle); JVT_F(offset_for_ref_frame); JVT_F(num_ref_frames);
  JVT_F(gaps_in_frame_num_value_allowed_flag); JVT_F(pic_width_in_mbs_minus1);
  JVT_F(pic_height_in_map_units_minus1); JVT_F(frame_mbs_only_flag); JVT_F(mb_adaptive_frame_field_flag);
  JVT_F(direct_8x8_inference_flag); JVT_F(frame_cropping_flag); JVT_F(frame_crop_left_offset);
  JVT_F(frame_crop_right_offset); JVT_F(frame_crop_top_offset); JVT_F(frame_crop_bottom_offset);
  JVT_F(vui_parameters_present_flag);
  DiffVui(d, e.vui, a.vui);
  JVT_F(MaxFrameNum); JVT_F(MaxPicOrderCntLsb); JVT_F(MaxMBAddress);
  return d.str();
}

// Lines carry no struct name, so a ScalingList4x4 mismatch reads the same as one from DiffSPS, and
// the caller must say which set was compared.
std::string DiffPPS(const PicParamSet &e, const PicParamSet &a) {
  Differ d;
  JVT_F(pic_parameter_set_id); JVT_F(seq_parameter_set_id); JVT_F(entropy_coding_mode_flag);
  JVT_F(pic_order_present_flag); JVT_F(num_slice_groups_minus1); JVT_F(num_ref_idx_l0_active_minus1);
  JVT_F(num_ref_idx_l1_active_minus1); JVT_F(weighted_pred_flag); JVT_F(weighted_bipred_idc);
  JVT_F(pic_init_qp_minus26); JVT_F(pic_init_qs_minus26); JVT_F(chroma_qp_index_offset);
  JVT_F(deblocking_filter_control_present_flag); JVT_F(constrained_intra_pred_flag);
  JVT_F(redundant_pic_cnt_present_flag); JVT_F(transform_8x8_mode_flag); JVT_F(pic_scaling_matrix_present_flag);
  JVT_F(pic_scaling_list_present_flag); JVT_F(second_chroma_qp_index_offset); JVT_F(UseDefaultScalingMatrixFlag);
  JVT_F(ScalingList4x4); JVT_F(ScalingList8x8);
  return d.str();
}

// Compares derived fields such as firstMbAddress and isCABAC along with syntax elements. A
// mismatch in a table gives one line per element, for example "predWeight[1][0][2]: expected 5,
// got 7".
std::string DiffSliceHeader(const SliceHeader &e, const SliceHeader &a) {
  Differ d;
  JVT_F(nal_ref_idc); JVT_F(nal_unit_type); JVT_F(first_mb_in_slice); JVT_F(firstMbAddress); JVT_F(slice_type);
  JVT_F(pic_parameter_set_id); JVT_F(frame_num); JVT_F(field_pic_flag); JVT_F(bottom_field_flag);
  JVT_F(idr_pic_id); JVT_F(pic_order_cnt_lsb); JVT_F(delta_pic_order_cnt_bottom); JVT_F(delta_pic_order_cnt);
  JVT_F(redundant_pic_cnt); JVT_F(direct_spatial_mv_pred_flag); JVT_F(num_ref_idx_active_override_flag);
  JVT_F(num_ref_idx_l0_active_minus1); JVT_F(num_ref_idx_l1_active_minus1);
  JVT_F(ref_pic_list_reordering_flag_l0); JVT_F(ref_pic_list_reordering_flag_l1);
  JVT_F(reordering_of_pic_nums_idc); JVT_F(abs_diff_pic_num_minus1); JVT_F(long_term_pic_num);
  JVT_F(luma_log2_weight_denom); JVT_F(chroma_log2_weight_denom); JVT_F(predWeight); JVT_F(predOffset);
  JVT_F(adaptive_ref_pic_marking_mode_flag); JVT_F(memory_management_control_operation);
  JVT_F(difference_of_pic_nums_minus1); JVT_F(mmco_long_term_pic_num); JVT_F(long_term_frame_idx);
  JVT_F(max_long_term_frame_idx_plus1); JVT_F(no_output_of_prior_pics_flag); JVT_F(long_term_reference_flag);
  JVT_F(cabac_init_idc); JVT_F(slice_qp_delta); JVT_F(disable_deblocking_filter_idc);
  JVT_F(slice_alpha_c0_offset_div2); JVT_F(slice_beta_offset_div2); JVT_F(isCABAC); JVT_F(numRefFrames);
  JVT_F(weightedPrediction);
  return d.str();
}

#undef JVT_F

}  // namespace headergen
