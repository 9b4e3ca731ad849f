// Every SPS, PPS, SEI and slice header of the conformance streams is parsed
// and compared, element by element and by end position, with the trace of an
// independent parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"
#include "tests/common/test_data.h"
#include "tests/syntax/support/header_trace.h"

namespace {

// Pairs std::free with the std::calloc in NewStore; delete would not match that allocation.
struct StoreDeleter {
  void operator()(ParamSetStore *s) const { std::free(s); }
};
using StorePtr = std::unique_ptr<ParamSetStore, StoreDeleter>;
// The zeroed memory is the store's whole initial state; no other set-up is done before the first
// unit is decoded into it.
StorePtr NewStore() { return StorePtr(static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)))); }

// Trace values keyed by name and indices; a later element of the same key
// replaces an earlier one (the NAL and VCL HRD share one record).
using ValueMap = std::map<std::string, int64_t>;

// A negative index is left out, so Key("ScalingList", 2, 5) is "ScalingList[2][5]" and
// Key("level_idc") stays bare. Trace values and record values meet only through these strings, so
// both sides must build them alike.
std::string Key(const std::string &name, int i = -1, int j = -1) {
  std::string k = name;
  if (i >= 0) k += "[" + std::to_string(i) + "]";
  if (j >= 0) k += "[" + std::to_string(j) + "]";
  return k;
}

// Collects a section's elements; the reordering commands and memory
// operations, which the trace does not index, get their command index.
ValueMap Collect(const trace::Section &section) {
  ValueMap m;
  // The counters start at -1 because they are raised before use: the first command of a list and
  // the first memory operation get index 0.
  int list = 0, cmd = -1, mmco = -1;
  bool inMarking = false;
  // Scaling lists: the deltas of each list as the trace gives them, turned
  // into the list values by the scaling_list() rule below.
  std::map<int, std::vector<int64_t>> deltas;
  int scalingList = -1;
  for (const trace::Element &e : section.elements) {
    const std::string &n = e.name;
    // The deltas are filed under the list whose present flag came last, so this has to be noted
    // before the delta_scale elements that follow it.
    if (n == "seq_scaling_list_present_flag" || n == "pic_scaling_list_present_flag") scalingList = e.index[0];
    if (n == "delta_scale") {
      // Only the finished lists go into the map, since the records keep list values and not
      // deltas.
      deltas[scalingList].push_back(e.value);
      continue;
    }
    // Commands belong to list 0 until this flag appears; from here they go to list 1 and are
    // counted from 0 again.
    if (n == "ref_pic_list_modification_flag_l1") { list = 1; cmd = -1; }
    // long_term_pic_num occurs both in reordering commands and in memory operations. From this
    // flag on it is taken as the operand of a memory operation and filed under a separate key, so
    // the two cannot overwrite each other.
    if (n == "adaptive_ref_pic_marking_mode_flag") inMarking = true;
    if (n == "modification_of_pic_nums_idc") {
      // The idc opens a new command and its operand takes the same index. For list 0, idc 0,
      // abs_diff 4, idc 3 gives idc[0][0] = 0, abs_diff[0][0] = 4 and idc[0][1] = 3; the closing 3
      // takes an index too.
      m[Key("reordering_of_pic_nums_idc", list, ++cmd)] = e.value;
    } else if (n == "abs_diff_pic_num_minus1") {
      m[Key(n, list, cmd)] = e.value;
    } else if (n == "long_term_pic_num" && !inMarking) {
      m[Key(n, list, cmd)] = e.value;
    } else if (n == "memory_management_control_operation") {
      // As with reordering, the operation raises the index and its operands, handled below, reuse
      // it. An operation with two operands therefore files both under one index.
      m[Key(n, ++mmco)] = e.value;
    } else if (n == "difference_of_pic_nums_minus1" || n == "long_term_frame_idx" ||
               n == "max_long_term_frame_idx_plus1") {
      m[Key(n, mmco)] = e.value;
    } else if (n == "long_term_pic_num") {
      m[Key("mmco_long_term_pic_num", mmco)] = e.value;
    } else {
      m[Key(n, e.index[0], e.index[1])] = e.value;
    }
  }
  for (const auto &[i, d] : deltas) {
    // Lists 0 to 5 are 4x4 and the later ones 8x8. Lists without deltas have no entry here, so
    // nothing is compared for them.
    const int count = i < 6 ? 16 : 64;
    int64_t last = 8, next = 8;
    size_t used = 0;
    for (int j = 0; j < count; ++j) {
      if (next != 0) {
        // The sum is taken modulo 256, and a result of 0 ends the coded part: deltas 8 and -16
        // give 16, then 0, and the rest of the list repeats 16. If the first result is 0, as with
        // delta -8, the default flag is set and the entries all stay at 8. Deltas that run out too
        // early give -1.
        next = used < d.size() ? (last + d[used++] + 256) % 256 : -1;
        if (j == 0) m[Key("UseDefaultScalingMatrixFlag", i)] = next == 0;
      }
      // A zero is never stored as a list value; the last nonzero one is carried on.
      last = next == 0 ? last : next;
      m[Key("ScalingList", i, j)] = last;
    }
  }
  return m;
}

// Serves both SPS and PPS, whose records name these members alike. The trace numbers the lists 0
// to 7 in one row while the record splits them by size, so trace list 6 is ScalingList8x8[0].
template <typename Record>
void AddScalingLists(std::map<std::string, int64_t> *o, const Record &r) {
  for (int i = 0; i < 8; ++i) {
    (*o)[Key("UseDefaultScalingMatrixFlag", i)] = r.UseDefaultScalingMatrixFlag[i];
    for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
      (*o)[Key("ScalingList", i, j)] = i < 6 ? r.ScalingList4x4[i][j] : r.ScalingList8x8[i - 6][j];
  }
}

// Our value for a trace key, or false when the record does not keep it.
using Getter = std::function<bool(const std::string &, int64_t *)>;

void AddHrd(std::map<std::string, int64_t> *ours, const HrdParams &h) {
  auto &o = *ours;
  o["cpb_cnt_minus1"] = h.cpb_cnt_minus1;
  o["bit_rate_scale"] = h.bit_rate_scale;
  o["cpb_size_scale"] = h.cpb_size_scale;
  // The count is stored minus one, so 0 still means one entry. The second condition stops the loop
  // at 32 entries however large the parsed count is.
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1 && i < 32; ++i) {
    o[Key("bit_rate_value_minus1", int(i))] = h.bit_rate_value_minus1[i];
    o[Key("cpb_size_value_minus1", int(i))] = h.cpb_size_value_minus1[i];
    o[Key("cbr_flag", int(i))] = h.cbr_flag[i];
  }
  o["initial_cpb_removal_delay_length_minus1"] = h.initial_cpb_removal_delay_length_minus1;
  o["cpb_removal_delay_length_minus1"] = h.cpb_removal_delay_length_minus1;
  o["dpb_output_delay_length_minus1"] = h.dpb_output_delay_length_minus1;
  o["time_offset_length"] = h.time_offset_length;
}

// The keys are the names the trace uses, which are not always those of the fields. Extra keys do
// no harm, because the comparison starts from the trace's elements; a missing key makes
// CheckStream fail with "not kept".
std::map<std::string, int64_t> SpsValues(const SeqParamSet &s) {
  std::map<std::string, int64_t> o;
  o["profile_idc"] = s.profile_idc;
  o["constraint_set0_flag"] = s.constraint_set0_flag;
  o["constraint_set1_flag"] = s.constraint_set1_flag;
  o["constraint_set2_flag"] = s.constraint_set2_flag;
  o["constraint_set3_flag"] = s.constraint_set3_flag;
  o["level_idc"] = s.level_idc;
  o["seq_parameter_set_id"] = s.seq_parameter_set_id;
  o["chroma_format_idc"] = s.chroma_format_idc;
  o["bit_depth_luma_minus8"] = s.bit_depth_luma_minus8;
  o["bit_depth_chroma_minus8"] = s.bit_depth_chroma_minus8;
  o["qpprime_y_zero_transform_bypass_flag"] = s.qpprime_y_zero_transform_bypass_flag;
  o["seq_scaling_matrix_present_flag"] = s.seq_scaling_matrix_present_flag;
  for (int i = 0; i < 8; ++i) o[Key("seq_scaling_list_present_flag", i)] = s.seq_scaling_list_present_flag[i];
  o["log2_max_frame_num_minus4"] = s.log2_max_frame_num_minus4;
  o["pic_order_cnt_type"] = s.pic_order_cnt_type;
  o["log2_max_pic_order_cnt_lsb_minus4"] = s.log2_max_pic_order_cnt_lsb_minus4;
  o["delta_pic_order_always_zero_flag"] = s.delta_pic_order_always_zero_flag;
  o["offset_for_non_ref_pic"] = s.offset_for_non_ref_pic;
  o["offset_for_top_to_bottom_field"] = s.offset_for_top_to_bottom_field;
  o["num_ref_frames_in_pic_order_cnt_cycle"] = s.num_ref_frames_in_pic_order_cnt_cycle;
  // Only as many offsets as the parsed cycle length are entered, so a trace with more of them
  // fails as "not kept".
  for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
    o[Key("offset_for_ref_frame", i)] = s.offset_for_ref_frame[i];
  // Here and in the next line the trace's name differs from the field's, as it does for
  // max_num_reorder_frames below.
  o["max_num_ref_frames"] = s.num_ref_frames;
  o["gaps_in_frame_num_allowed_flag"] = s.gaps_in_frame_num_value_allowed_flag;
  o["pic_width_in_mbs_minus1"] = s.pic_width_in_mbs_minus1;
  o["pic_height_in_map_units_minus1"] = s.pic_height_in_map_units_minus1;
  o["frame_mbs_only_flag"] = s.frame_mbs_only_flag;
  o["mb_adaptive_frame_field_flag"] = s.mb_adaptive_frame_field_flag;
  o["direct_8x8_inference_flag"] = s.direct_8x8_inference_flag;
  o["frame_cropping_flag"] = s.frame_cropping_flag;
  o["frame_crop_left_offset"] = s.frame_crop_left_offset;
  o["frame_crop_right_offset"] = s.frame_crop_right_offset;
  o["frame_crop_top_offset"] = s.frame_crop_top_offset;
  o["frame_crop_bottom_offset"] = s.frame_crop_bottom_offset;
  o["vui_parameters_present_flag"] = s.vui_parameters_present_flag;
  const VuiParams &v = s.vui;
  o["aspect_ratio_info_present_flag"] = v.aspect_ratio_info_present_flag;
  o["aspect_ratio_idc"] = v.aspect_ratio_idc;
  o["sar_width"] = v.sar_width;
  o["sar_height"] = v.sar_height;
  o["overscan_info_present_flag"] = v.overscan_info_present_flag;
  o["overscan_appropriate_flag"] = v.overscan_appropriate_flag;
  o["video_signal_type_present_flag"] = v.video_signal_type_present_flag;
  o["video_format"] = v.video_format;
  o["video_full_range_flag"] = v.video_full_range_flag;
  o["colour_description_present_flag"] = v.colour_description_present_flag;
  o["colour_primaries"] = v.colour_primaries;
  o["transfer_characteristics"] = v.transfer_characteristics;
  o["matrix_coefficients"] = v.matrix_coefficients;
  o["chroma_loc_info_present_flag"] = v.chroma_loc_info_present_flag;
  o["chroma_sample_loc_type_top_field"] = v.chroma_sample_loc_type_top_field;
  o["chroma_sample_loc_type_bottom_field"] = v.chroma_sample_loc_type_bottom_field;
  o["timing_info_present_flag"] = v.timing_info_present_flag;
  o["num_units_in_tick"] = v.num_units_in_tick;
  o["time_scale"] = v.time_scale;
  o["fixed_frame_rate_flag"] = v.fixed_frame_rate_flag;
  o["nal_hrd_parameters_present_flag"] = v.nal_hrd_parameters_present_flag;
  o["vcl_hrd_parameters_present_flag"] = v.vcl_hrd_parameters_present_flag;
  o["low_delay_hrd_flag"] = v.low_delay_hrd_flag;
  o["pic_struct_present_flag"] = v.pic_struct_present_flag;
  o["bitstream_restriction_flag"] = v.bitstream_restriction_flag;
  o["motion_vectors_over_pic_boundaries_flag"] = v.motion_vectors_over_pic_boundaries_flag;
  o["max_bytes_per_pic_denom"] = v.max_bytes_per_pic_denom;
  o["max_bits_per_mb_denom"] = v.max_bits_per_mb_denom;
  o["log2_max_mv_length_horizontal"] = v.log2_max_mv_length_horizontal;
  o["log2_max_mv_length_vertical"] = v.log2_max_mv_length_vertical;
  o["max_num_reorder_frames"] = v.num_reorder_frames;
  o["max_dec_frame_buffering"] = v.max_dec_frame_buffering;
  // Without either flag no HRD syntax is present and the trace has no such elements to look up.
  // With both, one set of keys serves the two, so the values compared are those of the later one.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) AddHrd(&o, v.hrd);
  AddScalingLists(&o, s);
  return o;
}

// Built like SpsValues. The trace's "default" reference counts are the PPS's own values, kept
// under names distinct from the counts a slice header may carry.
std::map<std::string, int64_t> PpsValues(const PicParamSet &p) {
  std::map<std::string, int64_t> o;
  o["pic_parameter_set_id"] = p.pic_parameter_set_id;
  o["seq_parameter_set_id"] = p.seq_parameter_set_id;
  o["entropy_coding_mode_flag"] = p.entropy_coding_mode_flag;
  // The field has a different name from the trace element; the key has to follow the trace.
  o["bottom_field_pic_order_in_frame_present_flag"] = p.pic_order_present_flag;
  o["num_slice_groups_minus1"] = p.num_slice_groups_minus1;
  o["num_ref_idx_l0_default_active_minus1"] = p.num_ref_idx_l0_active_minus1;
  o["num_ref_idx_l1_default_active_minus1"] = p.num_ref_idx_l1_active_minus1;
  o["weighted_pred_flag"] = p.weighted_pred_flag;
  o["weighted_bipred_idc"] = p.weighted_bipred_idc;
  o["pic_init_qp_minus26"] = p.pic_init_qp_minus26;
  o["pic_init_qs_minus26"] = p.pic_init_qs_minus26;
  o["chroma_qp_index_offset"] = p.chroma_qp_index_offset;
  o["deblocking_filter_control_present_flag"] = p.deblocking_filter_control_present_flag;
  o["constrained_intra_pred_flag"] = p.constrained_intra_pred_flag;
  o["redundant_pic_cnt_present_flag"] = p.redundant_pic_cnt_present_flag;
  o["transform_8x8_mode_flag"] = p.transform_8x8_mode_flag;
  o["pic_scaling_matrix_present_flag"] = p.pic_scaling_matrix_present_flag;
  for (int i = 0; i < 8; ++i) o[Key("pic_scaling_list_present_flag", i)] = p.pic_scaling_list_present_flag[i];
  o["second_chroma_qp_index_offset"] = p.second_chroma_qp_index_offset;
  AddScalingLists(&o, p);
  return o;
}

// Fills in complete arrays, used or not, since only entries that the trace contains are looked up.
// The indices for reordering commands and memory operations must follow the numbering that Collect
// gives them.
std::map<std::string, int64_t> SliceValues(const SliceHeader &h) {
  std::map<std::string, int64_t> o;
  o["nal_ref_idc"] = h.nal_ref_idc;
  o["nal_unit_type"] = h.nal_unit_type;
  o["first_mb_in_slice"] = h.first_mb_in_slice;
  o["slice_type"] = h.slice_type;
  o["pic_parameter_set_id"] = h.pic_parameter_set_id;
  o["frame_num"] = h.frame_num;
  o["field_pic_flag"] = h.field_pic_flag;
  o["bottom_field_flag"] = h.bottom_field_flag;
  o["idr_pic_id"] = h.idr_pic_id;
  o["pic_order_cnt_lsb"] = h.pic_order_cnt_lsb;
  o["delta_pic_order_cnt_bottom"] = h.delta_pic_order_cnt_bottom;
  o[Key("delta_pic_order_cnt", 0)] = h.delta_pic_order_cnt[0];
  o[Key("delta_pic_order_cnt", 1)] = h.delta_pic_order_cnt[1];
  o["redundant_pic_cnt"] = h.redundant_pic_cnt;
  o["direct_spatial_mv_pred_flag"] = h.direct_spatial_mv_pred_flag;
  o["num_ref_idx_active_override_flag"] = h.num_ref_idx_active_override_flag;
  o["num_ref_idx_l0_active_minus1"] = h.num_ref_idx_l0_active_minus1;
  o["num_ref_idx_l1_active_minus1"] = h.num_ref_idx_l1_active_minus1;
  o["ref_pic_list_modification_flag_l0"] = h.ref_pic_list_reordering_flag_l0;
  o["ref_pic_list_modification_flag_l1"] = h.ref_pic_list_reordering_flag_l1;
  // The first index is the reference list and the second the command, counted from 0 within each
  // list as in Collect.
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < kMaxNumReorderCmds_is33; ++i) {
      o[Key("reordering_of_pic_nums_idc", l, i)] = h.reordering_of_pic_nums_idc[l][i];
      o[Key("abs_diff_pic_num_minus1", l, i)] = h.abs_diff_pic_num_minus1[l][i];
      o[Key("long_term_pic_num", l, i)] = h.long_term_pic_num[l][i];
    }
  o["luma_log2_weight_denom"] = h.luma_log2_weight_denom;
  o["chroma_log2_weight_denom"] = h.chroma_log2_weight_denom;
  for (int l = 0; l < 2; ++l) {
    // The trace puts the list number into the element's name, so list 1 gives "luma_weight_l1[i]"
    // rather than a further index.
    const std::string s = std::to_string(l);
    for (int i = 0; i < kMaxNumRefIdxActive_is32; ++i) {
      o[Key("luma_weight_l" + s, i)] = h.predWeight[l][i][0];
      o[Key("luma_offset_l" + s, i)] = h.predOffset[l][i][0];
      for (int j = 0; j < 2; ++j) {
        // The record's last index is the colour component, with luma at 0, so the trace's chroma
        // index 0 or 1 becomes 1 or 2.
        o[Key("chroma_weight_l" + s, i, j)] = h.predWeight[l][i][1 + j];
        o[Key("chroma_offset_l" + s, i, j)] = h.predOffset[l][i][1 + j];
      }
    }
  }
  o["adaptive_ref_pic_marking_mode_flag"] = h.adaptive_ref_pic_marking_mode_flag;
  for (int i = 0; i < kMaxNumMMCOs_is8; ++i) {
    o[Key("memory_management_control_operation", i)] = h.memory_management_control_operation[i];
    o[Key("difference_of_pic_nums_minus1", i)] = h.difference_of_pic_nums_minus1[i];
    // This key exists only in these tests: Collect renames the trace's long_term_pic_num to it
    // within the marking syntax.
    o[Key("mmco_long_term_pic_num", i)] = h.mmco_long_term_pic_num[i];
    o[Key("long_term_frame_idx", i)] = h.long_term_frame_idx[i];
    o[Key("max_long_term_frame_idx_plus1", i)] = h.max_long_term_frame_idx_plus1[i];
  }
  o["no_output_of_prior_pics_flag"] = h.no_output_of_prior_pics_flag;
  o["long_term_reference_flag"] = h.long_term_reference_flag;
  o["cabac_init_idc"] = h.cabac_init_idc;
  o["slice_qp_delta"] = h.slice_qp_delta;
  o["disable_deblocking_filter_idc"] = h.disable_deblocking_filter_idc;
  o["slice_alpha_c0_offset_div2"] = h.slice_alpha_c0_offset_div2;
  o["slice_beta_offset_div2"] = h.slice_beta_offset_div2;
  return o;
}

// Reads the state that the SEI parser leaves in the store, so it has to be called right after the
// unit is parsed, before another one can change it.
std::map<std::string, int64_t> SeiValues(const SeiState &s) {
  std::map<std::string, int64_t> o;
  o["recovery_frame_cnt"] = s.recovery_frame_cnt;
  o["exact_match_flag"] = s.exact_match_flag;
  o["broken_link_flag"] = s.broken_link_flag;
  o["changing_slice_group_idc"] = s.changing_slice_group_idc;
  o["cpb_removal_delay"] = s.cpb_removal_delay;
  o["dpb_output_delay"] = s.dpb_output_delay;
  o["pic_struct"] = s.pic_struct;
  for (int i = 0; i < 3; ++i) o[Key("clock_timestamp_flag", i)] = s.clock_timestamp_flag[i];
  return o;
}

// Elements the records do not keep (their bits are still covered by the end
// position).
bool Ignored(const std::string &key) {
  static const char *const kNames[] = {
      "forbidden_zero_bit", "constraint_set4_flag", "constraint_set5_flag", "reserved_zero_2bits",
      "rbsp_stop_one_bit", "rbsp_alignment_zero_bit", "cabac_alignment_one_bit",
      "luma_weight_l0_flag", "chroma_weight_l0_flag", "luma_weight_l1_flag", "chroma_weight_l1_flag",
      "last_payload_type_byte", "last_payload_size_byte", "ff_byte", "uuid_iso_iec_11578",
      "user_data_payload_byte", "bit_equal_to_one", "bit_equal_to_zero"};
  // Cuts the indices off, so "chroma_weight_l0_flag[2]" matches its plain name. A key without a
  // bracket is kept whole, as find then returns npos.
  std::string name = key.substr(0, key.find('['));
  for (const char *n : kNames)
    if (name == n) return true;
  return false;
}

// Two sections are the same when their names and values agree in order; indices and positions are
// not compared. The kind and the element count are tested first, which also keeps the loop inside
// both vectors.
bool SameElements(const trace::Section &a, const trace::Section &b) {
  if (a.kind != b.kind || a.elements.size() != b.elements.size()) return false;
  for (size_t i = 0; i < a.elements.size(); ++i)
    if (a.elements[i].name != b.elements[i].name || a.elements[i].value != b.elements[i].value) return false;
  return true;
}

// Looks through all the sections before i, not just the previous one, because other sections may
// stand between a parameter set and its repeat.
bool IsRepeat(const std::vector<trace::Section> &sections, size_t i) {
  for (size_t j = 0; j < i; ++j)
    if (SameElements(sections[j], sections[i])) return true;
  return false;
}

// Totals over all streams, used at the end to show that the comparison really covered something.
struct Counts {
  int sps = 0, pps = 0, sei = 0, slices = 0, elements = 0;
};

// Splits one stream into units and walks them in step with the trace's sections, parsing each unit
// and comparing its end position and values. A failed ASSERT leaves only this function, so the
// caller has to look for failures itself.
void CheckStream(const std::string &name, Counts *counts) {
  SCOPED_TRACE(name);
  std::vector<unsigned char> bytes;
  std::string stream;
  // The trace's name does not tell the stream's extension, so they are tried in turn until one
  // file can be read.
  for (const char *ext : {".264", ".jsv", ".h264"}) {
    stream = testdata::SharedPath("conformance/streams/" + name + ext);
    if (testdata::ReadFile(stream, &bytes)) break;
  }
  ASSERT_FALSE(bytes.empty());
  std::string text, error;
  ASSERT_TRUE(testdata::ReadGzipText(testdata::SharedPath("conformance/headers/" + name + ".txt.gz"), &text));
  std::vector<trace::Section> sections;
  ASSERT_TRUE(trace::Parse(text, &sections, &error)) << error;

  NaluPositionList list{};
  NaluPositionList::Init(&list);
  // A start code takes at least three bytes, so a stream cannot hold more units than a third of
  // its size; 300 bytes reserve 102 places.
  ASSERT_EQ(NaluPositionList::Reserve(&list, int32_t(bytes.size() / 3 + 2)), kNoErr);
  // The list works on the vector's own memory, so bytes must not be resized while the list is in
  // use.
  list.data = bytes.data();
  list.dataSize = int32_t(bytes.size());
  ASSERT_EQ(PositionRBSPsFromNALUs(&list, 1), kNoErr);

  // One store lives for the whole stream: picture parameter sets and slice headers are parsed
  // against the sets that earlier units left in it.
  StorePtr store = NewStore();
  size_t next = 0;
  for (int32_t u = 0; u < list.count; ++u) {
    const uint8_t *unit = list.starts[u];
    const uint32_t size = uint32_t(list.sizes[u]);
    // The low five bits of the first byte are the unit type. Types not handled below are skipped
    // without using up a trace section.
    const int type = unit[0] & 31;
    trace::Kind kind;
    if (type == 7) kind = trace::Kind::kSPS;
    else if (type == 8) kind = trace::Kind::kPPS;
    else if (type == 6) kind = trace::Kind::kSEI;
    else if (type == 1 || type == 5) kind = trace::Kind::kSlice;
    else continue;
    // The tracing parser reads the first parameter sets twice; a section that
    // repeats one already matched is passed over.
    while (next < sections.size() && sections[next].kind != kind && IsRepeat(sections, next)) ++next;
    // A section is passed over only if its kind also differs from the unit's, so parameter sets
    // that the stream itself repeats are still compared.
    ASSERT_LT(next, sections.size()) << "unit " << u;
    const trace::Section &section = sections[next++];
    ASSERT_EQ(int(section.kind), int(kind)) << "unit " << u;
    SCOPED_TRACE("unit " + std::to_string(u) + " type " + std::to_string(type));

    Bitstream bs;
    // The reader starts at the NAL header byte, so the end positions compared below count from
    // there.
    Bitstream::Init(unit, size, &bs);
    std::map<std::string, int64_t> ours;
    uint64_t endPos = 0, traceEnd = 0;
    if (kind == trace::Kind::kSPS) {
      SeqParamSet sps;
      // The set is parsed twice: here into a local record, for its values and end position, and
      // then by DecodeSeqParamSet into the store, where later units need it.
      ASSERT_EQ(PullParamSetSPS(&bs, &sps), kNoErr);
      endPos = BitstreamBitPosition(&bs);
      ASSERT_EQ(DecodeSeqParamSet(unit, size, store.get(), nullptr), kNoErr);
      ours = SpsValues(sps);
      traceEnd = trace::EndPosition(section, {});
      ++counts->sps;
    } else if (kind == trace::Kind::kPPS) {
      PicParamSet pps;
      // Parsed against the store, so the sequence parameter set has to be there already. The
      // decode that follows then enters this set for the slices.
      ASSERT_EQ(PullParamSetPPS(&bs, store.get(), &pps), kNoErr);
      endPos = BitstreamBitPosition(&bs);
      ASSERT_EQ(DecodePicParamSet(unit, size, store.get(), nullptr), kNoErr);
      ours = PpsValues(pps);
      traceEnd = trace::EndPosition(section, {});
      ++counts->pps;
    } else if (kind == trace::Kind::kSEI) {
      ASSERT_EQ(Pull_SEI_Messages(&bs, store.get()), kNoErr);
      endPos = BitstreamBitPosition(&bs);
      ours = SeiValues(store->sei);
      // The trace stops after the stop bit of the last message's unit; a
      // unit cut short of its alignment bits ends where our reader ends.
      traceEnd = trace::EndPosition(section, {});
      // Rounds up to a whole byte: 45 becomes 48, and 48 stays.
      if (traceEnd % 8) traceEnd += 8 - traceEnd % 8;
      ++counts->sei;
    } else {
      SliceHeader sh;
      ASSERT_EQ(PullSliceHeader(&bs, store.get(), &sh, 0, nullptr, 0, nullptr, 0, nullptr), kNoErr);
      endPos = BitstreamBitPosition(&bs);
      ours = SliceValues(sh);
      // The alignment bits lie between the header and the CABAC slice data, where the header
      // parser has already stopped, so they are named to EndPosition.
      traceEnd = trace::EndPosition(section, {"cabac_alignment_one_bit"});
      ++counts->slices;
    }
    if (kind != trace::Kind::kSlice) {
      // The other records do not hold the NAL header fields, so they are taken from the first
      // byte: 0x67 gives nal_ref_idc 3 and type 7.
      ours["nal_ref_idc"] = (unit[0] >> 5) & 3;
      ours["nal_unit_type"] = type;
    }
    // This also covers the elements that Ignored leaves out: a wrong number of bits read for one
    // of them shifts the end.
    EXPECT_EQ(endPos, traceEnd);
    for (const auto &[key, value] : Collect(section)) {
      if (Ignored(key)) continue;
      auto it = ours.find(key);
      if (it == ours.end()) {
        // An unknown element is a failure and not skipped, so a new one in the traces must be
        // added to a values function or to Ignored.
        ADD_FAILURE() << "element " << key << " not kept";
        continue;
      }
      ++counts->elements;
      EXPECT_EQ(it->second, value) << key;
    }
    // Later units are parsed with what this one left in the store, so going on after a mismatch
    // would only add failures that follow from it.
    if (::testing::Test::HasFailure()) return;
  }
  // Sections that remain show that the stream gave fewer units than the trace, which the loop over
  // the units cannot notice.
  EXPECT_EQ(next, sections.size()) << "trace sections left over";
  NaluPositionList::Free(&list);
}

TEST(ConformanceHeaders, EveryHeaderMatchesTheTrace) {
  JVT_REQUIRE_SHARED();
  // The traces decide which streams are tested; a stream without a trace is not visited.
  const std::vector<std::string> traces = testdata::ListDir(testdata::SharedPath("conformance/headers"), ".txt.gz");
  ASSERT_FALSE(traces.empty());
  Counts counts;
  for (const std::string &file : traces) {
    // Stops at the first failing stream, since an ASSERT inside CheckStream does not end this
    // test.
    if (::testing::Test::HasFailure()) break;
    std::string name = file.substr(0, file.size() - std::string(".txt.gz").size());
    // Drops any directory part. Without a slash find_last_of returns npos, and npos + 1 is 0, so
    // the name stays whole.
    name = name.substr(name.find_last_of('/') + 1);
    CheckStream(name, &counts);
  }
  RecordProperty("elements", counts.elements);
  // Without these two checks, traces with no slice or SEI sections could pass while comparing
  // little.
  EXPECT_GT(counts.slices, 0);
  EXPECT_GT(counts.sei, 0);
}

}  // namespace
