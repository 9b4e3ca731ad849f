/*
 * Serialises one H.264 slice header, from the NAL header byte to the deblocking fields, in the
 * order a decoder parses it. WriteSliceHeader takes the picture-level choices from the SPS and PPS
 * and the rest from the slice record, and hands reordering commands, weights and marking
 * operations to helpers that append to the same BitWriter. Which elements are present depends on
 * the slice type, IDR status and parameter sets, so a changed condition must still match what a
 * decoder infers. Failures leave through S_Fail, which logs the condition and hands its status
 * back.
 */
#include "codec/syntax/slice_writer.h"

#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

constexpr uint32_t kNalUnitTypeIdr = 5;
constexpr uint32_t kNalUnitTypeAuxiliary = 19;

// slice_type 0..9; 5..9 repeat 0..4 for pictures with one slice type.
bool S_IsP(int32_t t) { return t == 0 || t == 5; }
bool S_IsB(int32_t t) { return t == 1 || t == 6; }
bool S_IsI(int32_t t) { return t == 2 || t == 7; }
bool S_IsSP(int32_t t) { return t == 3 || t == 8; }
bool S_IsSI(int32_t t) { return t == 4 || t == 9; }

int S_Fail(int status, const char *condition) {
  DebugFprintf(stderr, "{WriteSliceHeader} ERROR: %s, will bail ...\n", condition);
  return status;
}

// ref_pic_list_reordering of one list: the commands up to and including the
// closing 3.
int S_WriteReorderingCommands(BitWriter *w, const SliceHeader *sh, int list) {
  // Each command is its idc followed by one operand. Commands {0, 3} with a difference of 4 give
  // the codes 0, 4, 3. A list that fills all 33 entries without a 3 is refused, because a decoder
  // would read on into the next element.
  for (int i = 0; i < kMaxNumReorderCmds_is33; i++) {
    const int32_t idc = sh->reordering_of_pic_nums_idc[list][i];
    // Checked before writing, since the cast to unsigned would turn a negative idc into a huge
    // code.
    if (idc < 0 || idc > 3) return S_Fail(kParamErr, "reordering_of_pic_nums_idc > 3");
    WriteUE(w, static_cast<uint32_t>(idc));
    if (idc == 3) return kNoErr;
    if (idc == 2) {
      WriteUE(w, static_cast<uint32_t>(sh->long_term_pic_num[list][i]));
    } else {
      WriteUE(w, static_cast<uint32_t>(sh->abs_diff_pic_num_minus1[list][i]));
    }
  }
  return S_Fail(kParamErr, "no closing reordering_of_pic_nums_idc 3");
}

// dec_ref_pic_marking of a non-IDR reference slice with adaptive marking: the
// operations up to the closing 0; after eight operations the closing 0 is
// written without being stored.
int S_WriteMemoryManagementOperations(BitWriter *w, const SliceHeader *sh) {
  for (int i = 0; i < kMaxNumMMCOs_is8; i++) {
    const int32_t op = sh->memory_management_control_operation[i];
    if (op < 0 || op > 6) return S_Fail(kParamErr, "memory_management_control_operation > 6");
    WriteUE(w, static_cast<uint32_t>(op));
    if (op == 0) return kNoErr;
    // Operands go out in syntax order: 3 sends the picture difference and then the frame index,
    // while 5 has no operand. Operation 1 with a difference of 2, then 0, gives the codes 1, 2, 0.
    if (op == 1 || op == 3) WriteUE(w, static_cast<uint32_t>(sh->difference_of_pic_nums_minus1[i]));
    if (op == 2) WriteUE(w, static_cast<uint32_t>(sh->mmco_long_term_pic_num[i]));
    if (op == 3 || op == 6) WriteUE(w, static_cast<uint32_t>(sh->long_term_frame_idx[i]));
    if (op == 4) WriteUE(w, static_cast<uint32_t>(sh->max_long_term_frame_idx_plus1[i]));
  }
  // Reached only when all eight stored operations are non-zero. Without this 0 a decoder would
  // take the following bits as a ninth operation.
  WriteUE(w, 0);
  return kNoErr;
}

// The weights of one list, every flag 1.
void S_WriteListWeights(BitWriter *w, const SliceHeader *sh, int list, int32_t activeMinus1) {
  // The clamp keeps the loop inside the 32-entry arrays, and a count below one writes nothing. A
  // clamped table would be shorter than the count a decoder uses, so WriteSliceHeader refuses such
  // counts beforehand.
  const int32_t count = activeMinus1 + 1 < kMaxNumRefIdxActive_is32 ? activeMinus1 + 1 : kMaxNumRefIdxActive_is32;
  for (int32_t i = 0; i < count; i++) {
    PutBits(w, 1, 1);  // luma_weight_lX_flag
    WriteSE(w, sh->predWeight[list][i][0]);
    WriteSE(w, sh->predOffset[list][i][0]);
    PutBits(w, 1, 1);  // chroma_weight_lX_flag
    // Component 0 is luma; 1 and 2 are the chroma planes, which share the one flag above.
    for (int c = 1; c <= 2; c++) {
      WriteSE(w, sh->predWeight[list][i][c]);
      WriteSE(w, sh->predOffset[list][i][c]);
    }
  }
}

}  // namespace

void WriteSliceHeaderPredWeightTable(BitWriter *bitWriter, const SliceHeader *sliceHeader,
                                     const PicParamSet *pps) {
  WriteUE(bitWriter, static_cast<uint32_t>(sliceHeader->luma_log2_weight_denom));
  WriteUE(bitWriter, static_cast<uint32_t>(sliceHeader->chroma_log2_weight_denom));
  S_WriteListWeights(bitWriter, sliceHeader, 0, sliceHeader->num_ref_idx_l0_active_minus1);
  // weighted_bipred_idc 2 means implicit weights that the decoder derives itself, so only 1 sends
  // a second list.
  if (S_IsB(sliceHeader->slice_type) && pps->weighted_bipred_idc == 1) {
    S_WriteListWeights(bitWriter, sliceHeader, 1, sliceHeader->num_ref_idx_l1_active_minus1);
  }
}

int WriteSliceHeader(SliceHeader *sliceHeader, const SeqParamSet *sps, const PicParamSet *pps,
                     uint32_t nal_unit_type, int isReference, BitWriter *bitWriter) {
  SliceHeader *sh = sliceHeader;
  BitWriter *w = bitWriter;
  const int32_t type = sh->slice_type;
  // An auxiliary slice is IDR-coded exactly when its primary picture is.
  const bool isIdr = nal_unit_type == kNalUnitTypeIdr || (nal_unit_type == kNalUnitTypeAuxiliary && sh->auxOfIdrPicture);

  // Field widths come from the SPS; H.264 allows 4..16 bits.
  if (sps->log2_max_frame_num_minus4 < 0 || sps->log2_max_frame_num_minus4 > 12) {
    // Both width checks come before the first PutBits, so these two failures leave the writer
    // untouched.
    return S_Fail(kParamErr, "log2_max_frame_num_minus4 > 12");
  }
  if (sps->pic_order_cnt_type == 0 &&
      (sps->log2_max_pic_order_cnt_lsb_minus4 < 0 || sps->log2_max_pic_order_cnt_lsb_minus4 > 12)) {
    return S_Fail(kParamErr, "log2_max_pic_order_cnt_lsb_minus4 > 12");
  }

  sh->nal_ref_idc = isReference ? 1 : 0;
  // The forbidden bit stays 0 and the type fills the low five bits: a reference IDR slice gives (1
  // << 5) | 5 = 0x25.
  PutBits(w, (static_cast<uint32_t>(sh->nal_ref_idc) << 5) | (nal_unit_type & 31), 8);
  WriteUE(w, static_cast<uint32_t>(sh->first_mb_in_slice));
  WriteUE(w, static_cast<uint32_t>(type));
  WriteUE(w, static_cast<uint32_t>(sh->pic_parameter_set_id));
  PutBits(w, static_cast<uint32_t>(sh->frame_num), static_cast<unsigned>(sps->log2_max_frame_num_minus4 + 4));
  if (!sps->frame_mbs_only_flag) {
    PutBits(w, static_cast<uint32_t>(sh->field_pic_flag), 1);
    if (sh->field_pic_flag) PutBits(w, static_cast<uint32_t>(sh->bottom_field_flag), 1);
  }
  if (isIdr) WriteUE(w, static_cast<uint32_t>(sh->idr_pic_id));

  if (sps->pic_order_cnt_type == 0) {
    PutBits(w, static_cast<uint32_t>(sh->pic_order_cnt_lsb),
            static_cast<unsigned>(sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
    // Only a frame carries the bottom field's delta; a single field has its own pic_order_cnt_lsb.
    // Type 1 passes only when the SPS declares its deltas zero, and type 2 has nothing to send.
    if (pps->pic_order_present_flag && !sh->field_pic_flag) WriteSE(w, sh->delta_pic_order_cnt_bottom);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    return S_Fail(kErrUnsupported, "delta_pic_order_cnt not supported");
  }
  if (pps->redundant_pic_cnt_present_flag) return S_Fail(kErrUnsupported, "redundant_pic_cnt not supported");

  if (S_IsB(type)) PutBits(w, static_cast<uint32_t>(sh->direct_spatial_mv_pred_flag), 1);
  if (S_IsP(type) || S_IsSP(type) || S_IsB(type)) {
    PutBits(w, static_cast<uint32_t>(sh->num_ref_idx_active_override_flag), 1);
    if (sh->num_ref_idx_active_override_flag) {
      WriteUE(w, static_cast<uint32_t>(sh->num_ref_idx_l0_active_minus1));
      if (S_IsB(type)) WriteUE(w, static_cast<uint32_t>(sh->num_ref_idx_l1_active_minus1));
    } else {
      // A decoder falls back to the PPS counts here, so the record takes them too; the weight
      // table below loops over these fields and must see the same numbers.
      sh->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
      sh->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_active_minus1;
    }
  }

  if (!S_IsI(type) && !S_IsSI(type)) {
    PutBits(w, static_cast<uint32_t>(sh->ref_pic_list_reordering_flag_l0), 1);
    if (sh->ref_pic_list_reordering_flag_l0) {
      const int status = S_WriteReorderingCommands(w, sh, 0);
      if (status != kNoErr) return status;
    }
    if (S_IsB(type)) {
      PutBits(w, static_cast<uint32_t>(sh->ref_pic_list_reordering_flag_l1), 1);
      if (sh->ref_pic_list_reordering_flag_l1) {
        const int status = S_WriteReorderingCommands(w, sh, 1);
        if (status != kNoErr) return status;
      }
    }
  }

  if ((pps->weighted_bipred_idc == 1 && S_IsB(type)) || (pps->weighted_pred_flag == 1 && S_IsP(type))) {
    const bool l1 = S_IsB(type);
    // Tested only now because the counts may come from the record or from the PPS, and either
    // could run past the weight arrays.
    if (sh->num_ref_idx_l0_active_minus1 < 0 || sh->num_ref_idx_l0_active_minus1 >= kMaxNumRefIdxActive_is32 ||
        (l1 && (sh->num_ref_idx_l1_active_minus1 < 0 ||
                sh->num_ref_idx_l1_active_minus1 >= kMaxNumRefIdxActive_is32))) {
      return S_Fail(kParamErr, "more than 32 weighted references");
    }
    WriteSliceHeaderPredWeightTable(w, sh, pps);
  }

  // Marking syntax exists only when nal_ref_idc is non-zero, which is the isReference case.
  if (isReference) {
    if (isIdr) {
      PutBits(w, static_cast<uint32_t>(sh->no_output_of_prior_pics_flag), 1);
      PutBits(w, static_cast<uint32_t>(sh->long_term_reference_flag), 1);
    } else {
      PutBits(w, static_cast<uint32_t>(sh->adaptive_ref_pic_marking_mode_flag), 1);
      if (sh->adaptive_ref_pic_marking_mode_flag) {
        const int status = S_WriteMemoryManagementOperations(w, sh);
        if (status != kNoErr) return status;
      }
    }
  }

  // cabac_init_idc: the encoder always uses the first initialisation table.
  if (pps->entropy_coding_mode_flag && !S_IsI(type) && !S_IsSI(type)) WriteUE(w, 0);
  WriteSE(w, sh->slice_qp_delta);
  // The syntax of SP and SI slices has further elements right after slice_qp_delta, so writing
  // must stop at this point.
  if (S_IsSP(type) || S_IsSI(type)) return S_Fail(kErrUnsupported, "SP and SI slices not supported");

  if (pps->deblocking_filter_control_present_flag) {
    WriteUE(w, static_cast<uint32_t>(sh->disable_deblocking_filter_idc));
    // A value of 1 turns the filter off, and the two offsets are then absent from the syntax.
    if (sh->disable_deblocking_filter_idc != 1) {
      WriteSE(w, sh->slice_alpha_c0_offset_div2);
      WriteSE(w, sh->slice_beta_offset_div2);
    }
  }
  if (pps->num_slice_groups_minus1 > 0 && pps->mb_slice_group_map_type >= 3 && pps->mb_slice_group_map_type <= 5) {
    return S_Fail(kErrUnsupported, "slice_group_change_cycle not supported");
  }
  // The writes above are not checked one by one; the writer's overflow flag is tested once, after
  // the last element.
  if (w->overflow) return S_Fail(kParamErr, "output buffer too small");
  return kNoErr;
}
