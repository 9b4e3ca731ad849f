/*
 * Checks WriteSliceHeader bit for bit. A test takes zeroed parameter sets and a header with a few
 * fields set, switches on the feature it is about, writes into a Unit and compares the written
 * bits with a string put together code by code in syntax order. Some tests also look at the header
 * afterwards, because the writer fills in nal_ref_idc and, without an override, the active
 * reference counts. The table of refused headers compares the status alone.
 */
#include "codec/syntax/slice_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/status.h"
#include "tests/syntax/support/header_gen.h"

namespace {

using headergen::Bits;
using headergen::Unit;
using headergen::WrittenBits;

// Progressive SPS with 4-bit frame_num and 4-bit pic_order_cnt_lsb.
SeqParamSet Sps() {
  SeqParamSet sps;
  // The zeros matter: minus4 widths of 0 mean 4 bits, and with pic_order_cnt_type 0 the slice
  // header carries pic_order_cnt_lsb.
  std::memset(&sps, 0, sizeof sps);
  sps.profile_idc = 77;
  sps.chroma_format_idc = 1;
  sps.frame_mbs_only_flag = 1;
  sps.pic_width_in_mbs_minus1 = 10;
  sps.pic_height_in_map_units_minus1 = 8;
  return sps;
}

// Zero flags leave out CABAC, deblocking control and weights until a test turns them on. The
// counts 3 and 1 differ from the zeros in Header, so a copy into the slice header can be seen.
PicParamSet Pps() {
  PicParamSet pps;
  std::memset(&pps, 0, sizeof pps);
  pps.num_ref_idx_l0_active_minus1 = 3;
  pps.num_ref_idx_l1_active_minus1 = 1;
  return pps;
}

SliceHeader Header(int32_t slice_type) {
  SliceHeader sh;
  std::memset(&sh, 0, sizeof sh);
  sh.slice_type = slice_type;
  sh.first_mb_in_slice = 5;
  sh.frame_num = 3;
  sh.pic_order_cnt_lsb = 6;
  sh.slice_qp_delta = -2;
  return sh;
}

TEST(SliceWriterTest, NonReferenceBSliceWritesNoMarking) {
  const SeqParamSet sps = Sps();
  const PicParamSet pps = Pps();
  SliceHeader sh = Header(1);
  sh.direct_spatial_mv_pred_flag = 1;
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 0, &unit.writer), kNoErr);
  Bits b;
  // Bits takes the value first and the width second: u(3, 4) is frame_num 3 in 4 bits. The NAL
  // byte 0x01 is nal_ref_idc 0 with type 1, which is why no marking follows.
  b.u(0x01, 8).ue(5).ue(1).ue(0).u(3, 4).u(6, 4);
  b.u(1, 1).u(0, 1).u(0, 1).u(0, 1).se(-2);  // direct, no override, no reordering l0, l1
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
  EXPECT_EQ(sh.nal_ref_idc, 0);
  // Without an override the record takes the PPS's active counts.
  EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 3);
  EXPECT_EQ(sh.num_ref_idx_l1_active_minus1, 1);
}

TEST(SliceWriterTest, IdrSliceWritesIdrPicIdAndIdrMarking) {
  const SeqParamSet sps = Sps();
  const PicParamSet pps = Pps();
  // An auxiliary slice (19) is IDR-coded when its primary picture is.
  for (uint32_t nalType : {5u, 19u}) {
    SliceHeader sh = Header(7);
    // ue codes 9001, a 14-bit number, after 13 zeros: 27 bits in all.
    sh.idr_pic_id = 9000;  // a code of more than 25 bits
    sh.no_output_of_prior_pics_flag = 1;
    sh.auxOfIdrPicture = nalType == 19 ? 1 : 0;
    Unit unit;
    ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, nalType, 1, &unit.writer), kNoErr);
    Bits b;
    b.u(0x20 | nalType, 8).ue(5).ue(7).ue(0).u(3, 4).ue(9000).u(6, 4);
    // The two IDR marking flags, no_output_of_prior_pics_flag 1 and long_term_reference_flag 0,
    // stand where other reference slices have the adaptive flag.
    b.u(1, 1).u(0, 1).se(-2);
    EXPECT_EQ(WrittenBits(unit.writer), b.str()) << nalType;
    EXPECT_EQ(sh.nal_ref_idc, 1);
  }
}

// The auxiliary slice of a picture that is not IDR: no idr_pic_id, and the
// marking of a non-IDR reference picture.
TEST(SliceWriterTest, AuxiliarySliceOfANonIdrPictureWritesTheNonIdrForm) {
  const SeqParamSet sps = Sps();
  const PicParamSet pps = Pps();
  SliceHeader sh = Header(7);
  // Set although this slice must not code it: auxOfIdrPicture stays 0, so a writer going by type
  // 19 alone would put it in the bits.
  sh.idr_pic_id = 9000;
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 19, 1, &unit.writer), kNoErr);
  Bits b;
  b.u(0x20 | 19, 8).ue(5).ue(7).ue(0).u(3, 4).u(6, 4);
  b.u(0, 1).se(-2);
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
}

TEST(SliceWriterTest, CabacPSliceCarriesCabacInitIdcZero) {
  const SeqParamSet sps = Sps();
  PicParamSet pps = Pps();
  pps.entropy_coding_mode_flag = 1;
  pps.deblocking_filter_control_present_flag = 1;
  SliceHeader sh = Header(0);
  sh.num_ref_idx_active_override_flag = 1;
  // An override of one reference against the PPS default of four; the header must keep its own 0
  // rather than take the PPS's 3.
  sh.num_ref_idx_l0_active_minus1 = 0;
  sh.disable_deblocking_filter_idc = 2;
  sh.slice_alpha_c0_offset_div2 = -3;
  sh.slice_beta_offset_div2 = 6;
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 1, &unit.writer), kNoErr);
  Bits b;
  b.u(0x21, 8).ue(5).ue(0).ue(0).u(3, 4).u(6, 4);
  b.u(1, 1).ue(0).u(0, 1).u(0, 1);  // override to one reference, no reordering, no adaptive marking
  b.ue(0).se(-2).ue(2).se(-3).se(6);
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
  EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 0);
}

TEST(SliceWriterTest, DisabledDeblockingWritesNoOffsets) {
  const SeqParamSet sps = Sps();
  PicParamSet pps = Pps();
  pps.deblocking_filter_control_present_flag = 1;
  SliceHeader sh = Header(2);
  sh.disable_deblocking_filter_idc = 1;
  // Must not show up: the expected bits end with the code for idc 1.
  sh.slice_alpha_c0_offset_div2 = 5;
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 0, &unit.writer), kNoErr);
  EXPECT_EQ(WrittenBits(unit.writer), Bits().u(0x01, 8).ue(5).ue(2).ue(0).u(3, 4).u(6, 4).se(-2).ue(1).str());
}

TEST(SliceWriterTest, ExplicitWeightsAreWrittenForEveryReference) {
  const SeqParamSet sps = Sps();
  PicParamSet pps = Pps();
  pps.weighted_bipred_idc = 1;
  SliceHeader sh = Header(1);
  sh.num_ref_idx_active_override_flag = 1;
  sh.num_ref_idx_l0_active_minus1 = 1;
  sh.num_ref_idx_l1_active_minus1 = 0;
  sh.luma_log2_weight_denom = 5;
  sh.chroma_log2_weight_denom = 2;
  for (int list = 0; list < 2; list++) {
    for (int i = 0; i < 2; i++) {
      for (int c = 0; c < 3; c++) {
        // Gives a different value to each list, reference and component: list 1, reference 0,
        // component 2 is 12 with offset -12. An index mixed up by the writer changes the bits.
        sh.predWeight[list][i][c] = 10 * list + 3 * i + c;
        sh.predOffset[list][i][c] = -(10 * list + 3 * i + c);
      }
    }
  }
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 0, &unit.writer), kNoErr);
  Bits b;
  b.u(0x01, 8).ue(5).ue(1).ue(0).u(3, 4).u(6, 4);
  b.u(0, 1).u(1, 1).ue(1).ue(0).u(0, 1).u(0, 1);
  b.ue(5).ue(2);
  for (int list = 0; list < 2; list++) {
    // List 1 has one active reference, so its second filled entry stays out of the table. Both
    // flags are 1 for each reference written, whatever its weights.
    for (int i = 0; i < (list == 0 ? 2 : 1); i++) {
      b.u(1, 1).se(sh.predWeight[list][i][0]).se(sh.predOffset[list][i][0]).u(1, 1);
      for (int c = 1; c < 3; c++) b.se(sh.predWeight[list][i][c]).se(sh.predOffset[list][i][c]);
    }
  }
  b.se(-2);
  EXPECT_EQ(WrittenBits(unit.writer), b.str());

  // Implicit weights (weighted_bipred_idc 2) send no table.
  pps.weighted_bipred_idc = 2;
  Unit implicit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 0, &implicit.writer), kNoErr);
  Bits bi;
  bi.u(0x01, 8).ue(5).ue(1).ue(0).u(3, 4).u(6, 4).u(0, 1).u(1, 1).ue(1).ue(0).u(0, 1).u(0, 1).se(-2);
  EXPECT_EQ(WrittenBits(implicit.writer), bi.str());
}

TEST(SliceWriterTest, ReorderingAndMemoryManagementCommands) {
  const SeqParamSet sps = Sps();
  const PicParamSet pps = Pps();
  SliceHeader sh = Header(5);
  sh.ref_pic_list_reordering_flag_l0 = 1;
  // Idc 0 and 1 take their operand from abs_diff_pic_num_minus1, idc 2 from long_term_pic_num,
  // each at the command's own index; 3 has none and ends the list.
  const int32_t idc[] = {0, 2, 1, 3};
  for (int i = 0; i < 4; i++) sh.reordering_of_pic_nums_idc[0][i] = idc[i];
  sh.abs_diff_pic_num_minus1[0][0] = 4;
  sh.long_term_pic_num[0][1] = 2;
  sh.abs_diff_pic_num_minus1[0][2] = 10000;
  sh.adaptive_ref_pic_marking_mode_flag = 1;
  // Eight operations: the closing 0 is written although the array is full.
  const int32_t ops[8] = {1, 2, 3, 4, 5, 6, 1, 1};
  for (int i = 0; i < 8; i++) {
    sh.memory_management_control_operation[i] = ops[i];
    // Each array gets its own range, from 0, 20, 30 and 40 upwards, so the bits tell which one an
    // operand came from. The writer codes them as given, even an index such as 32 that the parser
    // would refuse.
    sh.difference_of_pic_nums_minus1[i] = i;
    sh.mmco_long_term_pic_num[i] = 20 + i;
    sh.long_term_frame_idx[i] = 30 + i;
    sh.max_long_term_frame_idx_plus1[i] = 40 + i;
  }
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 1, &unit.writer), kNoErr);
  Bits b;
  b.u(0x21, 8).ue(5).ue(5).ue(0).u(3, 4).u(6, 4).u(0, 1);
  b.u(1, 1).ue(0).ue(4).ue(2).ue(2).ue(1).ue(10000).ue(3);
  b.u(1, 1);
  // Operation 1 writes the difference, 2 the long-term number (21), 3 the difference and the index
  // (2, 32), 4 the maximum (43), 5 nothing and 6 the index (35).
  b.ue(1).ue(0).ue(2).ue(21).ue(3).ue(2).ue(32).ue(4).ue(43).ue(5).ue(6).ue(35).ue(1).ue(6).ue(1).ue(7).ue(0);
  b.se(-2);
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
}

TEST(SliceWriterTest, FieldAndFramePocFields) {
  SeqParamSet sps = Sps();
  // With this off, field_pic_flag is coded; pic_order_present_flag below adds
  // delta_pic_order_cnt_bottom, but only for frames.
  sps.frame_mbs_only_flag = 0;
  PicParamSet pps = Pps();
  pps.pic_order_present_flag = 1;
  SliceHeader frame = Header(2);
  frame.delta_pic_order_cnt_bottom = -1;
  Unit f;
  ASSERT_EQ(WriteSliceHeader(&frame, &sps, &pps, 1, 0, &f.writer), kNoErr);
  EXPECT_EQ(WrittenBits(f.writer), Bits().u(0x01, 8).ue(5).ue(2).ue(0).u(3, 4).u(0, 1).u(6, 4).se(-1).se(-2).str());

  SliceHeader field = Header(2);
  field.field_pic_flag = 1;
  field.bottom_field_flag = 1;
  field.delta_pic_order_cnt_bottom = -1;  // not coded for a field
  Unit g;
  ASSERT_EQ(WriteSliceHeader(&field, &sps, &pps, 1, 0, &g.writer), kNoErr);
  EXPECT_EQ(WrittenBits(g.writer), Bits().u(0x01, 8).ue(5).ue(2).ue(0).u(3, 4).u(1, 1).u(1, 1).u(6, 4).se(-2).str());
}

TEST(SliceWriterTest, UnwritableHeadersAreRefused) {
  // Each change spoils an otherwise writable P header. kErrUnsupported is expected for syntax the
  // writer does not produce, kParamErr for bad values or an unclosed list. A minus1 count of 32
  // means 33 references, and a minus4 width of 13 means 17 bits.
  const struct {
    const char *name;
    void (*change)(SeqParamSet *, PicParamSet *, SliceHeader *);
    int status;
  } cases[] = {
      {"poc type 1 with deltas",
       [](SeqParamSet *s, PicParamSet *, SliceHeader *) { s->pic_order_cnt_type = 1; }, kErrUnsupported},
      {"redundant_pic_cnt",
       [](SeqParamSet *, PicParamSet *p, SliceHeader *) { p->redundant_pic_cnt_present_flag = 1; }, kErrUnsupported},
      {"SP slice", [](SeqParamSet *, PicParamSet *, SliceHeader *h) { h->slice_type = 3; }, kErrUnsupported},
      {"SI slice", [](SeqParamSet *, PicParamSet *, SliceHeader *h) { h->slice_type = 9; }, kErrUnsupported},
      {"slice group change cycle",
       [](SeqParamSet *, PicParamSet *p, SliceHeader *) {
         p->num_slice_groups_minus1 = 1;
         p->mb_slice_group_map_type = 4;
       },
       kErrUnsupported},
      {"reordering idc 4",
       [](SeqParamSet *, PicParamSet *, SliceHeader *h) {
         h->ref_pic_list_reordering_flag_l0 = 1;
         h->reordering_of_pic_nums_idc[0][0] = 4;
       },
       kParamErr},
      {"no closing reordering command",
       [](SeqParamSet *, PicParamSet *, SliceHeader *h) { h->ref_pic_list_reordering_flag_l0 = 1; }, kParamErr},
      {"operation 7",
       [](SeqParamSet *, PicParamSet *, SliceHeader *h) {
         h->adaptive_ref_pic_marking_mode_flag = 1;
         h->memory_management_control_operation[0] = 7;
       },
       kParamErr},
      {"33 weighted references",
       [](SeqParamSet *, PicParamSet *p, SliceHeader *) {
         p->weighted_pred_flag = 1;
         p->num_ref_idx_l0_active_minus1 = 32;
       },
       kParamErr},
      {"17-bit frame_num", [](SeqParamSet *s, PicParamSet *, SliceHeader *) { s->log2_max_frame_num_minus4 = 13; },
       kParamErr},
  };
  for (const auto &c : cases) {
    SeqParamSet sps = Sps();
    PicParamSet pps = Pps();
    SliceHeader sh = Header(0);
    c.change(&sps, &pps, &sh);
    // The closing command is missing from every reordering slot.
    if (sh.ref_pic_list_reordering_flag_l0 && sh.reordering_of_pic_nums_idc[0][0] == 0) {
      for (int i = 0; i < kMaxNumReorderCmds_is33; i++) sh.reordering_of_pic_nums_idc[0][i] = 1;
    }
    Unit unit;
    EXPECT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 1, &unit.writer), c.status) << c.name;
  }
}

TEST(SliceWriterTest, SpSliceFailsAfterSliceQpDelta) {
  const SeqParamSet sps = Sps();
  const PicParamSet pps = Pps();
  SliceHeader sh = Header(3);
  Unit unit;
  ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, 1, 0, &unit.writer), kErrUnsupported);
  // The fields up to slice_qp_delta are already in the writer when the error comes back, so a
  // failed call does not mean an untouched writer.
  EXPECT_EQ(WrittenBits(unit.writer), Bits().u(0x01, 8).ue(5).ue(3).ue(0).u(3, 4).u(6, 4).u(0, 1).u(0, 1).se(-2).str());
}

}  // namespace
