// Crafted SPS, PPS and slice NAL units for the parser tests: each fields holds
// H.264 syntax element values; Build writes them in syntax order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/syntax/support/bit_builder.h"

// Turns plain structs of element values into NAL unit bytes, so a test changes one field and keeps
// defaults for the rest. Values are not range-checked, so illegal ones reach the stream. The
// callbacks get the builder in mid-stream and must write exactly the bits that belong at that
// point. The result starts at the NAL header byte, with no start code and no emulation prevention
// bytes.
struct SpsSpec {
  int nal_header = 0x67;
  int profile_idc = 66, level_idc = 30, constraint_set3_flag = 0;
  uint64_t seq_parameter_set_id = 0;
  uint64_t chroma_format_idc = 1;  // high profiles only
  uint64_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
  int qpprime_y_zero_transform_bypass_flag = 0;
  // Written after seq_scaling_matrix_present_flag when set (high profiles).
  std::function<void(BitBuilder &)> scaling;
  uint64_t log2_max_frame_num_minus4 = 0, pic_order_cnt_type = 0, log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::vector<int64_t> offset_for_ref_frame;  // POC type 1
  // All ones means no override: the size of offset_for_ref_frame is written. Any other value
  // replaces only the count, so 256 with an empty vector announces 256 offsets and writes none.
  uint64_t num_ref_frames_in_pic_order_cnt_cycle_override = ~0ull;
  uint64_t num_ref_frames = 1;
  uint64_t pic_width_in_mbs_minus1 = 10, pic_height_in_map_units_minus1 = 8;
  int frame_mbs_only_flag = 1, mb_adaptive_frame_field_flag = 0;
  bool cropping = false;
  uint64_t crop[4] = {0, 0, 0, 0};
  // Written after vui_parameters_present_flag = 1 when set.
  std::function<void(BitBuilder &)> vui;
  bool trailing = true;
};

inline std::vector<uint8_t> BuildSps(const SpsSpec &s) {
  BitBuilder w;
  w.byte(uint8_t(s.nal_header)).u(8, uint64_t(s.profile_idc)).u(3, 0).flag(s.constraint_set3_flag).u(4, 0);
  w.u(8, uint64_t(s.level_idc)).ue(s.seq_parameter_set_id);
  // Other profiles have no such elements in their syntax, so chroma_format_idc, the bit depths and
  // scaling are ignored for them even when set.
  if (s.profile_idc == 100 || s.profile_idc == 110 || s.profile_idc == 122 || s.profile_idc == 144) {
    w.ue(s.chroma_format_idc).ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8);
    w.flag(s.qpprime_y_zero_transform_bypass_flag).flag(bool(s.scaling));
    if (s.scaling) s.scaling(w);
  }
  w.ue(s.log2_max_frame_num_minus4).ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  if (s.pic_order_cnt_type == 1) {
    // Fixed values for delta_pic_order_always_zero_flag, offset_for_non_ref_pic and
    // offset_for_top_to_bottom_field, in that order.
    w.flag(0).se(-1).se(2);
    uint64_t n = s.num_ref_frames_in_pic_order_cnt_cycle_override != ~0ull ? s.num_ref_frames_in_pic_order_cnt_cycle_override
                                                                          : s.offset_for_ref_frame.size();
    w.ue(n);
    for (int64_t o : s.offset_for_ref_frame) w.se(o);
  }
  w.ue(s.num_ref_frames).flag(0).ue(s.pic_width_in_mbs_minus1).ue(s.pic_height_in_map_units_minus1);
  w.flag(s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(1).flag(s.cropping);
  if (s.cropping)
    for (uint64_t c : s.crop) w.ue(c);
  w.flag(bool(s.vui));
  if (s.vui) s.vui(w);
  // Without this the unit has no stop bit, and its last byte is merely filled up with zeros.
  if (s.trailing) w.trailing();
  return w.take();
}

struct PpsSpec {
  int nal_header = 0x68;
  uint64_t pic_parameter_set_id = 0, seq_parameter_set_id = 0;
  int entropy_coding_mode_flag = 0, pic_order_present_flag = 0;
  uint64_t num_slice_groups_minus1 = 0;
  // Written unchanged into the minus1 elements, so 0 means one active reference.
  uint64_t num_ref_idx_l0 = 0, num_ref_idx_l1 = 0;
  int weighted_pred_flag = 0, weighted_bipred_idc = 0;
  int64_t pic_init_qp_minus26 = 0, pic_init_qs_minus26 = 0, chroma_qp_index_offset = 0;
  int deblocking_filter_control_present_flag = 1, constrained_intra_pred_flag = 0, redundant_pic_cnt_present_flag = 0;
  // The optional trailing fields: written when set.
  std::function<void(BitBuilder &)> high;
};

inline std::vector<uint8_t> BuildPps(const PpsSpec &p) {
  BitBuilder w;
  w.byte(uint8_t(p.nal_header)).ue(p.pic_parameter_set_id).ue(p.seq_parameter_set_id);
  w.flag(p.entropy_coding_mode_flag).flag(p.pic_order_present_flag).ue(p.num_slice_groups_minus1);
  w.ue(p.num_ref_idx_l0).ue(p.num_ref_idx_l1).flag(p.weighted_pred_flag).u(2, uint64_t(p.weighted_bipred_idc));
  w.se(p.pic_init_qp_minus26).se(p.pic_init_qs_minus26).se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag).flag(p.constrained_intra_pred_flag).flag(p.redundant_pic_cnt_present_flag);
  // Must come before the trailing bits, since a parser detects these optional fields by finding
  // data ahead of the stop bit.
  if (p.high) p.high(w);
  w.trailing();
  return w.take();
}
