// Slice header, its weighted-prediction table, reordering commands and
// memory-management operations.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"

namespace {

constexpr int32_t kBufMgtDecoMaxNumberOfRefPics_is32 = 32;
constexpr uint32_t kMaxLog2WeightDenom_is7 = 7;
constexpr int32_t kMaxSliceQp_is51 = 51;

// Slice types 5..9 name the same types as 0..4, so each of these helpers accepts a value and that
// value plus 5.
bool S_IsB(int32_t t) { return t == 1 || t == 6; }
bool S_IsP(int32_t t) { return t == 0 || t == 5; }
bool S_IsI(int32_t t) { return t == 2 || t == 7; }
bool S_IsSP(int32_t t) { return t == 3 || t == 8; }
bool S_IsSI(int32_t t) { return t == 4 || t == 9; }
bool S_InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// One list's ref_pic_list_reordering commands; 0 or -1. numActiveMinus1 is
// at most 31, so the commands and the closing 3 fit the 33 entries.
int S_PullReorderingCommands(Bitstream *bs, SliceHeader *sh, int list, int32_t numActiveMinus1,
                             uint32_t maxPicNum) {
  for (int i = 0; i < kMaxNumReorderCmds_is33; ++i) {
    uint32_t idc = BitstreamReadUe(bs);
    if (idc > 3) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: unknown value of reordering_of_pic_nums_idc, will bail ... \n");
      return kErrBadInput;
    }
    // The closing 3 is stored as well, so whoever walks the array can find the end of the
    // commands.
    sh->reordering_of_pic_nums_idc[list][i] = int32_t(idc);
    if (idc == 3) return kNoErr;
    uint32_t value = BitstreamReadUe(bs);
    // abs_diff_pic_num_minus1 < MaxPicNum; long_term_pic_num names one of at
    // most 16 long-term frames (32 fields).
    if ((idc < 2 && value >= maxPicNum) || (idc == 2 && value >= uint32_t(kBufMgtDecoMaxNumberOfRefPics_is32))) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: reordering operand out of range, will bail ... \n");
      return kErrBadInput;
    }
    if (idc == 2)
      sh->long_term_pic_num[list][i] = int32_t(value);
    else
      sh->abs_diff_pic_num_minus1[list][i] = int32_t(value);
    // With numActiveMinus1 0, entry 0 may hold a command and entry 1 must be the closing 3. At the
    // most, 31, commands fill entries 0..31 and entry 32 takes the 3, so the loop ends through one
    // of the returns inside it.
    if (i > numActiveMinus1) {
      DebugFprintf(stderr, list == 0 ? "{PullSliceHeader} ERROR: i > thiss->num_ref_idx_l0_active_minus1, will bail ... \n"
                                     : "{PullSliceHeader} ERROR: i > thiss->num_ref_idx_l1_active_minus1, will bail ... \n");
      return kErrBadInput;
    }
  }
  return kErrBadInput;
}

// The dec_ref_pic_marking operation loop; 0 or -8969.
int S_PullMemoryManagementOperations(Bitstream *bs, SliceHeader *sh, uint32_t maxPicNum) {
  // The loop has no bound of its own: it ends at operation 0, at an error, or when a ninth
  // operation turns up.
  for (int i = 0;; ++i) {
    uint32_t op = BitstreamReadUe(bs);
    if (op == 0) {
      // After eight operations the closing 0 has no entry left, so a user of the array has to stop
      // at a 0 or after kMaxNumMMCOs_is8 entries.
      if (i < kMaxNumMMCOs_is8) sh->memory_management_control_operation[i] = 0;
      return kNoErr;
    }
    if (op > 6 || BitstreamOverrun(bs)) {
      DebugFprintf(stderr, "unknown MMCO received\n");
      return kErrBadStream;
    }
    if (i >= kMaxNumMMCOs_is8) {
      DebugFprintf(stderr, "too many MMCOs received\n");
      return kErrBadStream;
    }
    sh->memory_management_control_operation[i] = int32_t(op);
    bool ok = true;
    // These blocks follow the coded order. Operation 3 has two operands, the picture number
    // difference and then the frame index, so it enters two of them; operation 5 has none and
    // passes through.
    if (op == 1 || op == 3) {
      uint32_t v = BitstreamReadUe(bs);
      ok = ok && v < maxPicNum;
      sh->difference_of_pic_nums_minus1[i] = int32_t(v);
    }
    if (op == 2) {
      uint32_t v = BitstreamReadUe(bs);
      ok = ok && v < uint32_t(kBufMgtDecoMaxNumberOfRefPics_is32);
      sh->mmco_long_term_pic_num[i] = int32_t(v);
    }
    if (op == 3 || op == 6) {
      uint32_t v = BitstreamReadUe(bs);
      ok = ok && v < 16;
      sh->long_term_frame_idx[i] = int32_t(v);
    }
    if (op == 4) {
      uint32_t v = BitstreamReadUe(bs);
      // This is a count, not an index: 0 is valid and means no long-term frames, and 16 is allowed
      // although the index above stops at 15.
      ok = ok && v <= 16;
      sh->max_long_term_frame_idx_plus1[i] = int32_t(v);
    }
    if (!ok) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: MMCO operand out of range, will bail ... \n");
      return kErrBadStream;
    }
  }
}

// One list of pred_weight_table; false when a weight or offset is outside
// -128..127.
bool S_PullWeights(Bitstream *bs, SliceHeader *sh, int list, int32_t numActiveMinus1) {
  // Each entry has luma at component 0 and chroma at 1 and 2. Without a coded weight it gets 1 <<
  // denominator, which stands for a factor of 1: with denominator 5 that is 32, and a coded 48
  // would scale by 1.5.
  for (int32_t i = 0; i <= numActiveMinus1; ++i) {
    if (BitstreamReadFlag(bs)) {
      sh->predWeight[list][i][0] = BitstreamReadSe(bs);
      sh->predOffset[list][i][0] = BitstreamReadSe(bs);
    } else {
      sh->predWeight[list][i][0] = 1 << sh->luma_log2_weight_denom;
      sh->predOffset[list][i][0] = 0;
    }
    const bool chromaCoded = BitstreamReadFlag(bs) != 0;
    for (int j = 0; j < 2; ++j) {
      if (chromaCoded) {
        sh->predWeight[list][i][1 + j] = BitstreamReadSe(bs);
        sh->predOffset[list][i][1 + j] = BitstreamReadSe(bs);
      } else {
        sh->predWeight[list][i][1 + j] = 1 << sh->chroma_log2_weight_denom;
        sh->predOffset[list][i][1 + j] = 0;
      }
    }
    for (int c = 0; c < 3; ++c) {
      if (!S_InRange(sh->predWeight[list][i][c], -128, 127) || !S_InRange(sh->predOffset[list][i][c], -128, 127)) {
        // A default luma weight of 2^7 = 128 only arises with denominator 7
        // and no weight coded, which H.264 allows.
        const bool defaultWeight = sh->predOffset[list][i][c] == 0 &&
                                   sh->predWeight[list][i][c] ==
                                       (1 << (c == 0 ? sh->luma_log2_weight_denom : sh->chroma_log2_weight_denom));
        if (!defaultWeight) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Needs slice_type and the active reference counts in the header first, because they decide how
// many entries are coded and whether list 1 is there. It works on a copy of the reader, stored
// back only when the whole table has passed.
int PullSliceHeaderPredWeightTable(Bitstream *bitstream, SliceHeader *sliceHeader, const PicParamSet *pps) {
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  SliceHeader *sh = sliceHeader;
  uint32_t lumaDenom = BitstreamReadUe(bs);
  uint32_t chromaDenom = BitstreamReadUe(bs);
  // S_PullWeights uses the denominators as shift counts, so they are limited before they are
  // stored; 7 gives the largest default weight, 128.
  if (lumaDenom > kMaxLog2WeightDenom_is7 || chromaDenom > kMaxLog2WeightDenom_is7) {
    DebugFprintf(stderr, "{PullSliceHeaderPredWeightTable} ERROR: log2_weight_denom > 7, will bail ... \n");
    return kErrBadInput;
  }
  sh->luma_log2_weight_denom = int32_t(lumaDenom);
  sh->chroma_log2_weight_denom = int32_t(chromaDenom);
  if (sh->num_ref_idx_l0_active_minus1 + 1 > kBufMgtDecoMaxNumberOfRefPics_is32 || sh->num_ref_idx_l0_active_minus1 < 0) {
    DebugFprintf(stderr,
                 "{PullSliceHeaderPredWeightTable} ERROR: (sliceHeaderPtr->num_ref_idx_l0_active_minus1+1) > "
                 "kBufMgtDecoMaxNumberOfRefPics_is32, will bail ... \n");
    DebugFprintf(stderr, "{PullSliceHeaderPredWeightTable} Will bail on err ... \n");
    return kErrBadInput;
  }
  if (!S_PullWeights(bs, sh, 0, sh->num_ref_idx_l0_active_minus1)) {
    DebugFprintf(stderr, "{PullSliceHeaderPredWeightTable} ERROR: weight or offset out of range, will bail ... \n");
    return kErrBadInput;
  }
  if (S_IsB(sh->slice_type) && pps->weighted_bipred_idc == 1) {
    if (sh->num_ref_idx_l1_active_minus1 + 1 > kBufMgtDecoMaxNumberOfRefPics_is32 ||
        sh->num_ref_idx_l1_active_minus1 < 0) {
      DebugFprintf(stderr, "{PullSliceHeaderPredWeightTable} Will bail on err ... \n");
      return kErrBadInput;
    }
    if (!S_PullWeights(bs, sh, 1, sh->num_ref_idx_l1_active_minus1)) {
      DebugFprintf(stderr, "{PullSliceHeaderPredWeightTable} ERROR: weight or offset out of range, will bail ... \n");
      return kErrBadInput;
    }
  }
  *bitstream = r;
  return kNoErr;
}

// Checks that the slice starts inside its picture, whose size depends on the sets the header names
// and on field_pic_flag. It finds both sets again by id, and passes lookup errors on unchanged.
int SliceHeaderSanityCheck(ParamSetStore *store, const SliceHeader *sliceHeader) {
  PicParamSet *pps = nullptr;
  SeqParamSet *sps = nullptr;
  int err = FindPPS_ByID(store, sliceHeader->pic_parameter_set_id, &pps);
  if (err != kNoErr) return err;
  err = FindSPS_ByID(store, pps->seq_parameter_set_id, &sps);
  if (err != kNoErr) return err;
  // The coded height is that of a field, or of a frame when only frames are allowed. With a width
  // of 120 and 34 map units, a field has 4080 macroblocks and a frame, doubled below, 8160. In an
  // MBAFF frame a first_mb_in_slice of 4080 gives address 8160 and is refused, though 4080 alone
  // would pass.
  int64_t heightInMbs = sps->pic_height_in_map_units_minus1 + 1;
  if (sps->frame_mbs_only_flag) {
    if (sliceHeader->field_pic_flag) {
      DebugFprintf(stderr, "{SliceHeaderSanityCheck} ERROR: field_pic_flag and frame_mbs_only_flag both set, will bail ... \n");
      return kErrBadStream;
    }
  } else if (!sliceHeader->field_pic_flag) {
    heightInMbs *= 2;
  }
  const int64_t picSizeInMbs = (sps->pic_width_in_mbs_minus1 + 1) * heightInMbs;
  // In an MBAFF frame the slice starts at macroblock 2 * first_mb_in_slice,
  // which must lie in the picture too.
  if (sliceHeader->first_mb_in_slice < 0 || sliceHeader->first_mb_in_slice >= picSizeInMbs ||
      sliceHeader->firstMbAddress < 0 || sliceHeader->firstMbAddress >= picSizeInMbs) {
    DebugFprintf(stderr, "{SliceHeaderSanityCheck} ERROR: first_mb_in_slice is not in the correct range, will bail ... \n");
    return kErrBadStream;
  }
  return kNoErr;
}

// Reads the header in coded order, each step relying on earlier ones: the PPS id leads to the SPS,
// the SPS gives the field widths, and the slice type and active counts decide which tables follow.
// Fields that are not coded keep the 0 from the memset. The header is filled while parsing, so
// after an error it is incomplete.
int PullSliceHeader(Bitstream *bitstream, ParamSetStore *store, SliceHeader *sliceHeader, int32_t decodeAlpha,
                    int32_t *isAuxPictureOut, int32_t keepAuxNalType, int32_t *primaryIsIdr,
                    uint8_t postProcessingOn, uint8_t *isCABACOut) {
  SliceHeader *sh = sliceHeader;
  memset(sh, 0, sizeof(*sh));
  Bitstream r = *bitstream;
  Bitstream *bs = &r;
  if (BitstreamReadFlag(bs)) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: Wrong forbidden_bit in Slice Data NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  sh->nal_ref_idc = int32_t(BitstreamReadBits(bs, 2));
  sh->nal_unit_type = int32_t(BitstreamReadBits(bs, 5));
  // Accepts non-IDR, IDR and auxiliary slices (1, 5 and 19); data partitions, types 2 to 4, are
  // refused.
  if (sh->nal_unit_type != 1 && sh->nal_unit_type != 5 && sh->nal_unit_type != 19) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: Wrong nal_unit_type in Slice Data NAL unit, will bail ...\n");
    return kErrBadStream;
  }
  uint32_t first_mb = BitstreamReadUe(bs);
  uint32_t slice_type = BitstreamReadUe(bs);
  if (slice_type > 9) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: thiss->slice_type < 0 || thiss->slice_type > 9, will bail ...\n");
    return kErrBadStream;
  }
  // Anything at or above the largest picture fails the sanity check below.
  sh->first_mb_in_slice = first_mb > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(first_mb);
  sh->slice_type = int32_t(slice_type);
  uint32_t ppsId = BitstreamReadUe(bs);
  if (ppsId > 255) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: pic_parameter_set_id > 255, will bail ...\n");
    return kErrBadStream;
  }
  sh->pic_parameter_set_id = int32_t(ppsId);
  PicParamSet *pps = nullptr;
  SeqParamSet *sps = nullptr;
  // Both parameter sets must be in the store before the slice arrives: the width of frame_num
  // comes from the SPS, so parsing cannot go on without them.
  int err = FindPPS_ByID(store, sh->pic_parameter_set_id, &pps);
  if (err != kNoErr) return err;
  err = FindSPS_ByID(store, pps->seq_parameter_set_id, &sps);
  if (err != kNoErr) return err;
  // Recorded as soon as both sets are found, so it stays in force even if a later check refuses
  // this slice.
  store->activeSPSId = pps->seq_parameter_set_id;
  store->activeSPSIdSet = 1;

  // In these modes a primary slice leaves its IDR state in primaryIsIdr, where the auxiliary slice
  // that belongs to it reads it. In other modes neither primaryIsIdr nor isAuxPictureOut is
  // touched.
  if (decodeAlpha == 1 || decodeAlpha == 3) {
    if (sh->nal_unit_type == 19) {
      // Auxiliary pictures are decoded as 8-bit alpha planes: the SPS must
      // announce them so (its extension with aux_format_idc 1 and 8-bit
      // samples); other auxiliary data, or none announced, is refused.
      if (sps->aux_format_idc != 1 || sps->bit_depth_aux_minus8 != 0) {
        DebugFprintf(stderr, "{PullSliceHeader} ERROR: auxiliary slice without an 8-bit alpha SPS extension, will bail ...\n");
        return kErrBadStream;
      }
      // An auxiliary slice is IDR-coded (idr_pic_id, the IDR form of the
      // marking) exactly when its primary picture is; mode 1 without the
      // primary's flag takes it as IDR. Kept as type 19 or not, it is read
      // with that syntax, and it never changes the primary's flag.
      sh->auxOfIdrPicture = (primaryIsIdr ? *primaryIsIdr != 0 : decodeAlpha == 1) ? 1 : 0;
      if (!keepAuxNalType) {
        sh->slice_type = 7;
        sh->nal_unit_type = sh->auxOfIdrPicture ? 5 : 1;
      }
      // An auxiliary slice that keeps type 19 reports 0 here; the caller then has to look at
      // nal_unit_type.
      if (isAuxPictureOut) *isAuxPictureOut = keepAuxNalType ? 0 : 1;
    } else {
      if (primaryIsIdr) *primaryIsIdr = sh->nal_unit_type == 5 ? 1 : 0;
      if (isAuxPictureOut) *isAuxPictureOut = 0;
    }
  }
  // Decides both whether idr_pic_id is coded and which form the reference marking takes, so the
  // two cannot disagree.
  const bool idrSyntax = sh->nal_unit_type == 5 || (sh->nal_unit_type == 19 && sh->auxOfIdrPicture);

  sh->frame_num = int32_t(BitstreamReadBits(bs, sps->log2_max_frame_num_minus4 + 4));
  if (!sps->frame_mbs_only_flag) {
    sh->field_pic_flag = int32_t(BitstreamReadFlag(bs));
    if (sh->field_pic_flag) sh->bottom_field_flag = int32_t(BitstreamReadFlag(bs));
  }
  const bool mbaffFrame = !sps->frame_mbs_only_flag && sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag;
  // MBAFF slices count macroblock pairs, so a first_mb_in_slice of 10 starts at macroblock 20. The
  // product is 64-bit because the value may have been clamped to 0x7FFFFFFF; the cap below then
  // leaves an address that the sanity check refuses.
  const int64_t firstMbAddress = mbaffFrame ? int64_t(sh->first_mb_in_slice) * 2 : sh->first_mb_in_slice;
  sh->firstMbAddress = firstMbAddress > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(firstMbAddress);
  if (idrSyntax) {
    uint32_t idr_pic_id = BitstreamReadUe(bs);
    if (idr_pic_id > 65535) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: idr_pic_id > 65535, will bail ...\n");
      return kErrBadStream;
    }
    sh->idr_pic_id = int32_t(idr_pic_id);
  }
  // Type 2 codes nothing here, as its order follows from frame_num. The second deltas belong to
  // frames only, because a field has just one order count.
  if (sps->pic_order_cnt_type == 0) {
    sh->pic_order_cnt_lsb = int32_t(BitstreamReadBits(bs, sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
    if (pps->pic_order_present_flag && !sh->field_pic_flag) sh->delta_pic_order_cnt_bottom = BitstreamReadSe(bs);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    sh->delta_pic_order_cnt[0] = BitstreamReadSe(bs);
    if (pps->pic_order_present_flag && !sh->field_pic_flag) sh->delta_pic_order_cnt[1] = BitstreamReadSe(bs);
  }
  if (pps->redundant_pic_cnt_present_flag) {
    uint32_t redundant_pic_cnt = BitstreamReadUe(bs);
    if (redundant_pic_cnt > 127) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: redundant_pic_cnt > 127, will bail ...\n");
      return kErrBadStream;
    }
    sh->redundant_pic_cnt = int32_t(redundant_pic_cnt);
  }
  if (S_IsB(sh->slice_type)) sh->direct_spatial_mv_pred_flag = int32_t(BitstreamReadFlag(bs));
  if (S_IsP(sh->slice_type) || S_IsSP(sh->slice_type) || S_IsB(sh->slice_type)) {
    sh->num_ref_idx_active_override_flag = int32_t(BitstreamReadFlag(bs));
    if (sh->num_ref_idx_active_override_flag) {
      uint32_t l0 = BitstreamReadUe(bs);
      uint32_t l1 = S_IsB(sh->slice_type) ? BitstreamReadUe(bs) : 0;
      if (l0 > 31 || l1 > 31) {
        DebugFprintf(stderr, "{PullSliceHeader} ERROR: num_ref_idx_active_minus1 > 31, will bail ...\n");
        return kErrBadStream;
      }
      sh->num_ref_idx_l0_active_minus1 = int32_t(l0);
      sh->num_ref_idx_l1_active_minus1 = int32_t(l1);
    } else {
      sh->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
      sh->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_active_minus1;
    }
    // A frame has at most 16 active references per list, a field 32; the
    // reference lists and the reordering arrays are sized for that.
    const int32_t limit = sh->field_pic_flag ? 31 : 15;
    // Holds for coded counts and for those taken from the PPS: a PPS value of 20 passes for a
    // field but not for a frame.
    if (sh->num_ref_idx_l0_active_minus1 > limit || sh->num_ref_idx_l1_active_minus1 > limit) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: num_ref_idx_active_minus1 out of range, will bail ...\n");
      return kErrBadStream;
    }
  }
  // MaxPicNum: MaxFrameNum for a frame, twice that for a field (at most 2^17).
  const uint32_t maxPicNum = (1u << (sps->log2_max_frame_num_minus4 + 4)) << (sh->field_pic_flag ? 1 : 0);
  if (!S_IsI(sh->slice_type) && !S_IsSI(sh->slice_type)) {
    sh->ref_pic_list_reordering_flag_l0 = int32_t(BitstreamReadFlag(bs));
    if (sh->ref_pic_list_reordering_flag_l0) {
      err = S_PullReorderingCommands(bs, sh, 0, sh->num_ref_idx_l0_active_minus1, maxPicNum);
      if (err != kNoErr) return err;
    }
  }
  if (S_IsB(sh->slice_type)) {
    sh->ref_pic_list_reordering_flag_l1 = int32_t(BitstreamReadFlag(bs));
    if (sh->ref_pic_list_reordering_flag_l1) {
      err = S_PullReorderingCommands(bs, sh, 1, sh->num_ref_idx_l1_active_minus1, maxPicNum);
      if (err != kNoErr) return err;
    }
  }
  // Only explicit weighting has a table. With weighted_bipred_idc 2 the weights are derived
  // without coded data, so nothing is read for it, although weightedPrediction below is set for
  // that mode too.
  if ((pps->weighted_pred_flag == 1 && S_IsP(sh->slice_type)) ||
      (pps->weighted_bipred_idc == 1 && S_IsB(sh->slice_type))) {
    if (BitstreamOverrun(bs)) {
      DebugFprintf(stderr, "{PullSliceHeader} Overflowing NALU size, will bail ...\n");
      return kErrBadStream;
    }
    err = PullSliceHeaderPredWeightTable(bs, sh, pps);
    if (err != kNoErr) return err;
  }
  // A picture not used for reference has no marking syntax, and its fields stay 0. IDR syntax has
  // just two flags; other reference pictures may carry a list of operations.
  if (sh->nal_ref_idc != 0) {
    if (idrSyntax) {
      sh->no_output_of_prior_pics_flag = int32_t(BitstreamReadFlag(bs));
      sh->long_term_reference_flag = int32_t(BitstreamReadFlag(bs));
    } else {
      sh->adaptive_ref_pic_marking_mode_flag = int32_t(BitstreamReadFlag(bs));
      if (sh->adaptive_ref_pic_marking_mode_flag) {
        err = S_PullMemoryManagementOperations(bs, sh, maxPicNum);
        if (err != kNoErr) return err;
      }
    }
  }
  sh->isCABAC = uint8_t(pps->entropy_coding_mode_flag);
  sh->numRefFrames = uint8_t(sps->num_ref_frames);
  sh->weightedPrediction =
      uint8_t((pps->weighted_pred_flag && S_IsP(sh->slice_type)) || (pps->weighted_bipred_idc != 0 && S_IsB(sh->slice_type)));
  if (isCABACOut) *isCABACOut = uint8_t(pps->entropy_coding_mode_flag == 1);
  if (pps->entropy_coding_mode_flag && !S_IsI(sh->slice_type) && !S_IsSI(sh->slice_type)) {
    uint32_t cabac_init_idc = BitstreamReadUe(bs);
    if (cabac_init_idc > 2) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: cabac_init_idc > 2, will bail ...\n");
      return kErrBadStream;
    }
    sh->cabac_init_idc = uint8_t(cabac_init_idc);
  }
  sh->slice_qp_delta = BitstreamReadSe(bs);
  // With pic_init_qp_minus26 at -6, a delta of 31 gives 51 and passes, while 32 gives 52 and
  // fails. The 64-bit sum keeps an extreme delta from wrapping into the range.
  if (!S_InRange(26 + int64_t(pps->pic_init_qp_minus26) + sh->slice_qp_delta, 0, kMaxSliceQp_is51)) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: SliceQPY outside 0..51, will bail ...\n");
    return kErrBadStream;
  }
  // SP and SI slices carry further fields at this point, which are not parsed here, so the header
  // cannot go on. They get kErrUnsupported only if the checks above have passed.
  if (S_IsSP(sh->slice_type) || S_IsSI(sh->slice_type)) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: SP and SI are not supported, will bail ... \n");
    return kErrUnsupported;
  }
  // Without this syntax the memset values stand: idc 0, which leaves the filter on, with both
  // offsets 0.
  if (pps->deblocking_filter_control_present_flag) {
    uint32_t idc = BitstreamReadUe(bs);
    if (idc > 2) {
      DebugFprintf(stderr, "{PullSliceHeader} ERROR: disable_deblocking_filter_idc > 2, will bail ...\n");
      return kErrBadStream;
    }
    sh->disable_deblocking_filter_idc = int32_t(idc);
    // The offsets are coded only for idc 0 and 2. They are halves, so -6..6 stands for -12..12.
    if (idc != 1) {
      sh->slice_alpha_c0_offset_div2 = BitstreamReadSe(bs);
      sh->slice_beta_offset_div2 = BitstreamReadSe(bs);
      if (!S_InRange(sh->slice_alpha_c0_offset_div2, -6, 6) || !S_InRange(sh->slice_beta_offset_div2, -6, 6)) {
        DebugFprintf(stderr, "{PullSliceHeader} ERROR: deblocking offsets outside -6..6, will bail ...\n");
        return kErrBadStream;
      }
    }
  }
  // Post-processing is accepted only when the slice switches its own filter off with idc 1, which
  // needs the PPS to carry the control syntax. The header then reports idc 0, with both offsets 0
  // because idc 1 codes none.
  if (postProcessingOn) {
    if (sh->disable_deblocking_filter_idc != 1) {
      DebugFprintf(stderr, "disable_deblocking_filter_idc = %d\n", sh->disable_deblocking_filter_idc);
      DebugFprintf(stderr,
                   "{PullSliceHeader} ERROR: postProcessingOn and thiss->disable_deblocking_filter_idc !=1 cannot work "
                   "together, will bail ... \n");
      return kErrBadStream;
    }
    sh->disable_deblocking_filter_idc = 0;
  }
  // Has to come after field_pic_flag and firstMbAddress are known. Whatever error it returns,
  // lookup failures included, leaves here as kErrBadStream.
  if (SliceHeaderSanityCheck(store, sh) != kNoErr) {
    DebugFprintf(stderr, "{PullSliceHeader} ERROR: did not pass sanity check, will bail ... \n");
    return kErrBadStream;
  }
  *bitstream = r;
  // The caller's reader has been advanced by now, so this is the one failure in the function that
  // moves it.
  if (BitstreamOverrun(bs)) {
    DebugFprintf(stderr, "{PullSliceHeader} Overflowing NALU size, will bail ...\n");
    return kErrBadStream;
  }
  return kNoErr;
}

// Parses a header from a byte range with a reader of its own. In modes 1 and 3 auxiliary slices
// keep type 19. A negative primaryIsIdr means the primary's state is not known: null is passed,
// and an auxiliary slice then counts as IDR in mode 1 and as non-IDR in mode 3. For other modes 0
// is passed on, which skips the alpha handling.
int DecodeSliceHeader(const uint8_t *data, uint32_t size, ParamSetStore *store, SliceHeader *sliceHeader,
                      int32_t decodeAlpha, uint8_t postProcessingOn, int32_t primaryIsIdr) {
  if (!data || size == 0) return kErrBadStream;
  Bitstream bs;
  Bitstream::Init(data, size, &bs);
  // The primary's flag is read by auxiliary slices only; primary slices
  // write the copy.
  int32_t primary = primaryIsIdr;
  if (decodeAlpha == 1 || decodeAlpha == 3)
    return PullSliceHeader(&bs, store, sliceHeader, decodeAlpha, nullptr, 1, primaryIsIdr >= 0 ? &primary : nullptr,
                           postProcessingOn, nullptr);
  return PullSliceHeader(&bs, store, sliceHeader, 0, nullptr, 0, nullptr, postProcessingOn, nullptr);
}
