// Parsed parameter sets, SEI state and slice headers of the decoder, and the
// store that keeps the parameter sets by id. The encoder fills the same records
// for its writers. Field names are the H.264 syntax element names; every record
// is a plain value that holds no pointers.
#pragma once

#include <cstdint>

#include "codec/syntax/bit_reader.h"

constexpr int kMaxNumSPS_is32 = 32;
constexpr int kMaxNumPPS_is256 = 256;
constexpr int kMaxNumRefIdxActive_is32 = 32;  // reference indices 0..31
constexpr int kMaxNumReorderCmds_is33 = 33;   // 32 commands and the closing 3
constexpr int kMaxNumMMCOs_is8 = 8;
constexpr int kMaxNumCpb_is32 = 32;

// hrd_parameters (Annex E.1.2).
struct HrdParams {
  uint32_t cpb_cnt_minus1;  // 0..31 in a usable record
  uint32_t bit_rate_scale;
  uint32_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[kMaxNumCpb_is32];
  uint32_t cpb_size_value_minus1[kMaxNumCpb_is32];
  uint32_t cbr_flag[kMaxNumCpb_is32];
  uint32_t initial_cpb_removal_delay_length_minus1;
  uint32_t cpb_removal_delay_length_minus1;
  uint32_t dpb_output_delay_length_minus1;
  uint32_t time_offset_length;
};

// vui_parameters (Annex E.1.1). One HrdParams serves both the NAL and the VCL
// hrd_parameters: when both are present the VCL values replace the NAL ones.
struct VuiParams {
  uint32_t aspect_ratio_info_present_flag;
  uint32_t aspect_ratio_idc;
  uint32_t sar_width;
  uint32_t sar_height;
  uint32_t overscan_info_present_flag;
  uint32_t overscan_appropriate_flag;
  uint32_t video_signal_type_present_flag;
  uint32_t video_format;
  uint32_t video_full_range_flag;
  uint32_t colour_description_present_flag;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t chroma_loc_info_present_flag;
  uint32_t chroma_sample_loc_type_top_field;
  uint32_t chroma_sample_loc_type_bottom_field;
  uint32_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint32_t fixed_frame_rate_flag;
  uint32_t nal_hrd_parameters_present_flag;
  uint32_t vcl_hrd_parameters_present_flag;
  uint32_t low_delay_hrd_flag;
  uint32_t pic_struct_present_flag;
  uint32_t bitstream_restriction_flag;
  uint32_t motion_vectors_over_pic_boundaries_flag;
  uint32_t max_bytes_per_pic_denom;
  uint32_t max_bits_per_mb_denom;
  uint32_t log2_max_mv_length_horizontal;
  uint32_t log2_max_mv_length_vertical;
  uint32_t num_reorder_frames;
  uint32_t max_dec_frame_buffering;
  HrdParams hrd;
};

// seq_parameter_set_rbsp, with the fields of its extension (NAL type 13) and
// three derived values. An accepted SPS is 4:2:0 or monochrome, 8-bit, without
// lossless coding, and every value lies in its H.264 range.
struct SeqParamSet {
  int32_t profile_idc;
  int32_t level_idc;
  int32_t constraint_set0_flag;
  int32_t constraint_set1_flag;
  int32_t constraint_set2_flag;
  int32_t constraint_set3_flag;
  int32_t seq_parameter_set_id;  // 0..31
  uint8_t chroma_format_idc;     // 1 when the profile has no such element
  uint8_t residual_colour_transform_flag;
  int8_t bit_depth_luma_minus8;
  int8_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t seq_scaling_list_present_flag[8];
  uint8_t UseDefaultScalingMatrixFlag[8];
  uint8_t ScalingList4x4[6][16];  // in transmission (zig-zag) order
  uint8_t ScalingList8x8[2][64];  // in transmission order
  // SPS extension
  uint8_t aux_format_idc;
  uint8_t bit_depth_aux_minus8;
  uint8_t alpha_incr_flag;
  uint8_t additional_extension_flag;
  uint16_t alpha_opaque_value;
  uint16_t alpha_transparent_value;
  int32_t log2_max_frame_num_minus4;        // 0..12
  int32_t pic_order_cnt_type;               // 0..2
  int32_t log2_max_pic_order_cnt_lsb_minus4;  // 0..12, type 0 only
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;  // 0..255
  int32_t offset_for_ref_frame[255];
  int32_t num_ref_frames;  // 0..16
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1;
  int32_t pic_height_in_map_units_minus1;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t frame_crop_left_offset;  // crop offsets in crop units, inside the picture
  int32_t frame_crop_right_offset;
  int32_t frame_crop_top_offset;
  int32_t frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;
  VuiParams vui;
  int32_t MaxFrameNum;        // 2^(log2_max_frame_num_minus4 + 4)
  int32_t MaxPicOrderCntLsb;  // type 0: 2^(log2_max_pic_order_cnt_lsb_minus4 + 4), else 0
  int32_t MaxMBAddress;       // last map-unit address of the picture
};

// pic_parameter_set_rbsp. Slice groups are not supported, so their fields stay 0.
struct PicParamSet {
  int32_t pic_parameter_set_id;  // 0..255
  int32_t seq_parameter_set_id;  // 0..31, an SPS that is stored
  int32_t entropy_coding_mode_flag;
  int32_t pic_order_present_flag;
  int32_t num_slice_groups_minus1;  // always 0
  int32_t mb_slice_group_map_type;
  int32_t run_length_minus1[8];
  int32_t top_left[8];
  int32_t bottom_right[8];
  int32_t slice_group_change_direction_flag;
  int32_t slice_group_change_rate_minus1;
  int32_t pic_size_in_map_units_minus1;
  int32_t num_ref_idx_l0_active_minus1;  // 0..31
  int32_t num_ref_idx_l1_active_minus1;  // 0..31
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;  // 0..2
  int32_t pic_init_qp_minus26;  // -26..25
  int32_t pic_init_qs_minus26;  // -26..25
  int32_t chroma_qp_index_offset;  // -12..12
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  uint8_t transform_8x8_mode_flag;
  uint8_t pic_scaling_matrix_present_flag;
  uint8_t pic_scaling_list_present_flag[8];
  int8_t second_chroma_qp_index_offset;  // -12..12; chroma_qp_index_offset when not coded
  uint8_t UseDefaultScalingMatrixFlag[8];
  uint8_t ScalingList4x4[6][16];  // in transmission order
  uint8_t ScalingList8x8[2][64];
};

// slice_header, with values copied from the parameter sets for the slice
// decoder. Every field that is not coded is 0. An accepted header has every
// value in its H.264 range: num_ref_idx_lX_active_minus1 <= 15 for frames and
// <= 31 for fields, SliceQPY 0..51, firstMbAddress inside the picture.
struct SliceHeader {
  int32_t nal_ref_idc;
  int32_t nal_unit_type;  // may be rewritten for auxiliary slices
  int32_t first_mb_in_slice;
  int32_t firstMbAddress;  // 2 * first_mb_in_slice in an MBAFF frame
  int32_t slice_type;      // 0..9
  int32_t pic_parameter_set_id;
  int32_t frame_num;
  int32_t field_pic_flag;
  int32_t bottom_field_flag;
  int32_t idr_pic_id;
  int32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  int32_t redundant_pic_cnt;
  int32_t direct_spatial_mv_pred_flag;
  int32_t num_ref_idx_active_override_flag;
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t ref_pic_list_reordering_flag_l0;
  int32_t ref_pic_list_reordering_flag_l1;
  int32_t reordering_of_pic_nums_idc[2][kMaxNumReorderCmds_is33];  // closing 3 included
  int32_t abs_diff_pic_num_minus1[2][kMaxNumReorderCmds_is33];
  int32_t long_term_pic_num[2][kMaxNumReorderCmds_is33];
  int32_t luma_log2_weight_denom;    // 0..7
  int32_t chroma_log2_weight_denom;  // 0..7
  int32_t predWeight[2][kMaxNumRefIdxActive_is32][3];  // luma, Cb, Cr
  int32_t predOffset[2][kMaxNumRefIdxActive_is32][3];
  int32_t adaptive_ref_pic_marking_mode_flag;
  int32_t memory_management_control_operation[kMaxNumMMCOs_is8];  // 0 after the last
  int32_t difference_of_pic_nums_minus1[kMaxNumMMCOs_is8];
  int32_t mmco_long_term_pic_num[kMaxNumMMCOs_is8];
  int32_t long_term_frame_idx[kMaxNumMMCOs_is8];
  int32_t max_long_term_frame_idx_plus1[kMaxNumMMCOs_is8];
  int32_t no_output_of_prior_pics_flag;
  int32_t long_term_reference_flag;
  uint8_t cabac_init_idc;  // 0..2
  int32_t slice_qp_delta;
  int32_t disable_deblocking_filter_idc;  // 0..2
  int32_t slice_alpha_c0_offset_div2;     // -6..6
  int32_t slice_beta_offset_div2;         // -6..6
  uint8_t isCABAC;             // the PPS's entropy_coding_mode_flag
  uint8_t numRefFrames;        // the SPS's num_ref_frames
  uint8_t weightedPrediction;  // explicit or implicit weighted prediction in use
  // An auxiliary slice (NAL type 19) of a picture whose primary picture is an
  // IDR picture: it carries idr_pic_id and the IDR form of the marking.
  uint8_t auxOfIdrPicture;
};

// Values interpreted from buffering period, picture timing and recovery point
// SEI messages; they stay until the next message of the same kind.
struct SeiState {
  uint32_t recovery_frame_cnt;
  uint32_t exact_match_flag;
  uint32_t broken_link_flag;
  uint32_t changing_slice_group_idc;
  uint32_t bpSeqParamSetId;
  uint32_t initial_cpb_removal_delay[kMaxNumCpb_is32];  // NAL and VCL share these
  uint32_t initial_cpb_removal_delay_offset[kMaxNumCpb_is32];
  uint32_t cpb_removal_delay;
  uint32_t dpb_output_delay;
  uint32_t pic_struct;
  uint32_t clock_timestamp_flag[3];
  // One set for the up to three clock timestamps of a message; the last wins.
  uint32_t ct_type;
  uint32_t nuit_field_based_flag;
  uint32_t counting_type;
  uint32_t full_timestamp_flag;
  uint32_t discontinuity_flag;
  uint32_t cnt_dropped_flag;
  uint32_t n_frames;
  uint32_t seconds_value;
  uint32_t minutes_value;
  uint32_t hours_value;
  uint32_t seconds_flag;
  uint32_t minutes_flag;
  uint32_t hours_flag;
  uint32_t time_offset;
};

// Every parameter set the decoder has received, in order of arrival (a slot's
// index is its arrival rank, not its id; an id occurs in at most one slot).
// The decoder's SEI state and the active SPS follow the sets, so that the
// look-ahead copy of the store carries its own.
struct ParamSetStore {
  int32_t numSPS;  // 0..32
  int32_t numPPS;  // 0..256
  SeqParamSet sps[kMaxNumSPS_is32];
  PicParamSet pps[kMaxNumPPS_is256];
  SeiState sei;
  int32_t activeSPSId;      // named by the last slice header or buffering period
  uint32_t activeSPSIdSet;  // 1 once activeSPSId has been set
};

// --- Parameter sets ---------------------------------------------------------

// Profiles whose SPS carries chroma_format_idc, bit depths and scaling lists,
// and whose PPS may carry the 8x8-transform fields.
inline bool SPSHasHighProfileFields(int32_t profile_idc) {
  return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

// Reads one SPS NAL unit (type 7) from the NAL header byte. 0 or -8969; on
// success the reader stands on the byte after the stop bit.
int PullParamSetSPS(Bitstream *bitstream, SeqParamSet *sps);
// One scaling_list of count (16 or 64) entries; reads nothing for count 0.
void PullScalingList(Bitstream *bitstream, uint8_t *list, int count, uint8_t *useDefaultFlag);
// vui_parameters from the reader's position. 0 or -8969 (the reader state is
// then the one stored before the call).
int PullVUIParamSet(Bitstream *bitstream, VuiParams *vui);
// The values H.264 infers for an absent VUI, from the level and picture size.
void SetDefaultVUIParams(const SeqParamSet *sps, VuiParams *vui);

// SPS extension (NAL type 13) into the stored SPS of its id. 0, -1 or -8969.
int PullParamSetSPSExtension(Bitstream *bitstream, ParamSetStore *store);
// One PPS NAL unit (type 8), checked against the store. 0, -8969 or -666.
int PullParamSetPPS(Bitstream *bitstream, ParamSetStore *store, PicParamSet *pps);

// --- Store ------------------------------------------------------------------

// spsOut / ppsOut must be null on entry; 0 with the slot, or -8969.
int FindSPS_ByID(ParamSetStore *store, int32_t id, SeqParamSet **spsOut);
int FindPPS_ByID(ParamSetStore *store, int32_t id, PicParamSet **ppsOut);
// Parse one unit (header byte included) and keep it on success. 0, the
// parser's code, or -50 for a new id in a full store. done may be null.
int DecodeSeqParamSet(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done);
int DecodePicParamSet(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done);
// 0 or -1.
int DecodeSeqParamSetExtension(const uint8_t *data, uint32_t size, ParamSetStore *store);

// --- Slice header -----------------------------------------------------------

// Reads the NAL header and slice_header of a slice unit (types 1, 5, 19).
// 0, -8969, -1 (reordering, weights) or -666 (SP, SI); on success the reader
// stands on the first bit of slice_data. isAuxPictureOut, primaryIsIdr and
// isCABACOut may be null (primaryIsIdr is needed in alpha mode 3 without
// keepAuxNalType).
int PullSliceHeader(Bitstream *bitstream, ParamSetStore *store, SliceHeader *sliceHeader,
                    int32_t decodeAlpha, int32_t *isAuxPictureOut, int32_t keepAuxNalType,
                    int32_t *primaryIsIdr, uint8_t postProcessingOn, uint8_t *isCABACOut);
// primaryIsIdr: in the alpha modes, whether the primary picture of an
// auxiliary slice is an IDR picture (-1: not known).
int DecodeSliceHeader(const uint8_t *data, uint32_t size, ParamSetStore *store,
                      SliceHeader *sliceHeader, int32_t decodeAlpha, uint8_t postProcessingOn,
                      int32_t primaryIsIdr = -1);
int PullSliceHeaderPredWeightTable(Bitstream *bitstream, SliceHeader *sliceHeader,
                                   const PicParamSet *pps);
int SliceHeaderSanityCheck(ParamSetStore *store, const SliceHeader *sliceHeader);

// --- SEI --------------------------------------------------------------------

// The SEI messages of one SEI unit (type 6), interpreted into store->sei.
// 0, -8969 or -1. done may be null.
int DecodeSEIMessages(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done);
int Pull_SEI_Messages(Bitstream *bitstream, ParamSetStore *store);
int interpret_buffering_period_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store);
int interpret_picture_timing_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store);
int interpret_recovery_point_info(Bitstream *bitstream, int32_t payloadSize, ParamSetStore *store);
void interpret_reserved_info(Bitstream *bitstream, int32_t payloadSize);
