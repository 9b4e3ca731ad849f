// Slice-header parsing. The first byte picks the parameter sets (frame,
// field or MBAFF sequence; POC type; CAVLC or CABAC; weighted prediction;
// deblocking control) and the alpha mode; the rest is the slice unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ParamSetStore *store = static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)));
  if (!store) return 0;
  SpsSpec sps;
  // The low two bits choose the picture structure: 0 is frames only, 2 is MBAFF, 1 and 3 allow
  // fields without MBAFF.
  sps.frame_mbs_only_flag = (mode & 3) == 0;
  sps.mb_adaptive_frame_field_flag = (mode & 3) == 2;
  // This takes all the bits from 2 up, so it moves with the choices below: mode 0x10 gives 4 % 3 =
  // 1, which is POC type 1 together with CABAC.
  sps.pic_order_cnt_type = (mode >> 2) % 3;
  sps.offset_for_ref_frame = {1, -2, 3};
  // Coded minus 4, so `frame_num` takes 16 bits in the slice header.
  sps.log2_max_frame_num_minus4 = 12;
  sps.num_ref_frames = 16;
  PpsSpec pps;
  pps.entropy_coding_mode_flag = (mode >> 4) & 1;
  // Bit 5 switches both kinds of weighted prediction and the redundant picture count together,
  // which adds their syntax to the header.
  pps.weighted_pred_flag = (mode >> 5) & 1;
  pps.weighted_bipred_idc = (mode >> 5) & 1;
  pps.redundant_pic_cnt_present_flag = (mode >> 5) & 1;
  pps.pic_order_present_flag = 1;
  pps.num_ref_idx_l0 = 31;
  pps.num_ref_idx_l1 = 31;
  std::vector<uint8_t> s = BuildSps(sps), p = BuildPps(pps);
  // The SPS goes in first because the PPS refers to it, and the slice header is read through both.
  DecodeSeqParamSet(s.data(), uint32_t(s.size()), store, nullptr);
  DecodePicParamSet(p.data(), uint32_t(p.size()), store, nullptr);
  std::unique_ptr<uint8_t[]> unit(new uint8_t[size]);
  std::memcpy(unit.get(), data + 1, size - 1);
  Bitstream bs;
  Bitstream::Init(unit.get(), uint32_t(size - 1), &bs);
  SliceHeader sh;
  int32_t isAux = 0, primaryIsIdr = (mode >> 7) & 1;
  uint8_t isCABAC = 0;
  const int32_t alpha = (mode >> 6) & 1 ? 3 : 0;
  if (PullSliceHeader(&bs, store, &sh, alpha, &isAux, 0, &primaryIsIdr, 0, &isCABAC) == 0) {
    // A frame slice can address 16 references and a field slice 32, so the highest index depends
    // on the parsed `field_pic_flag`.
    const int32_t limit = sh.field_pic_flag ? 31 : 15;
    // Checked only on an accepted header: the first macroblock address must be within 0..197, and
    // the reader must not have run past the unit's end.
    if (sh.num_ref_idx_l0_active_minus1 > limit || sh.num_ref_idx_l1_active_minus1 > limit ||
        sh.firstMbAddress < 0 || sh.firstMbAddress >= 2 * 99 || sh.cabac_init_idc > 2 ||
        sh.disable_deblocking_filter_idc > 2 || sh.luma_log2_weight_denom > 7 || BitstreamOverrun(&bs))
      __builtin_trap();
  }
  std::free(store);
  return 0;
}
