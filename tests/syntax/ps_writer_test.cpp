/*
 * Checks how SPS, PPS and SPS-extension records and scaling lists are coded, by comparing the
 * output with bit strings put together by hand. A typical test takes a zeroed baseline record,
 * changes the fields it is about, runs a writer function into a fresh Unit and compares
 * WrittenBits with a Bits chain that lists the syntax elements in coding order. A field that is
 * moved, added or dropped therefore shows up as a different string. For refused records the tests
 * check the status and how many bits are left in the writer.
 */
#include "codec/syntax/ps_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "codec/core/status.h"
#include "tests/common/test_data.h"
#include "tests/syntax/support/header_gen.h"

namespace {

using headergen::Bits;
using headergen::Unit;
using headergen::WrittenBits;

// A Main-profile 176x144 progressive SPS without VUI.
SeqParamSet MainSps() {
  SeqParamSet sps;
  // The tests count on every field not set below being zero: cropping, scaling matrix and VUI then
  // read as absent, and each expected chain codes them as single 0 flags.
  std::memset(&sps, 0, sizeof sps);
  sps.profile_idc = 77;
  sps.level_idc = 30;
  sps.constraint_set1_flag = 1;
  sps.seq_parameter_set_id = 3;
  sps.chroma_format_idc = 1;
  sps.log2_max_frame_num_minus4 = 2;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps.num_ref_frames = 2;
  // Sizes are stored minus one in units of 16 samples: (10 + 1) * 16 = 176 wide and (8 + 1) * 16 =
  // 144 high.
  sps.pic_width_in_mbs_minus1 = 10;
  sps.pic_height_in_map_units_minus1 = 8;
  sps.frame_mbs_only_flag = 1;
  sps.direct_8x8_inference_flag = 1;
  return sps;
}

// The bits of MainSps() up to and including vui_parameters_present_flag.
Bits MainSpsBits(int vuiFlag) {
  Bits b;
  // 0x27 is the NAL header, nal_ref_idc 1 and type 7. In 0b0100 the second flag is
  // constraint_set1_flag; the four zero bits after it fill up the byte.
  b.u(0x27, 8).u(77, 8).u(0b0100, 4).u(0, 4).u(30, 8).ue(3);
  b.ue(2).ue(0).ue(4);
  // The chain stops without trailing bits, so a caller can append VUI fields, close it with
  // trailing(), or compare it as it stands with a write that was broken off.
  b.ue(2).u(0, 1).ue(10).ue(8).u(1, 1).u(1, 1).u(0, 1).u(vuiFlag, 1);
  return b;
}

// The record holds chroma_format_idc 1, but profile 77 has no such field, so the value must not
// reach the output. A final bitPos of 0 shows that the stop bit and its padding ended on a byte
// boundary.
TEST(ParamSetWriterTest, MainProfileSpsHasNoHighProfileFields) {
  const SeqParamSet sps = MainSps();
  Unit unit;
  ASSERT_EQ(WriteParamSetSPS(&sps, &unit.writer), kNoErr);
  EXPECT_EQ(WrittenBits(unit.writer), MainSpsBits(0).trailing().str());
  EXPECT_EQ(unit.writer.bitPos, 0);
}

// Only profile_idc differs from the baseline, so the five extra elements after the id depend on
// the profile alone and appear even though the depths and flags are zero.
TEST(ParamSetWriterTest, HighProfileSpsAlwaysCarriesChromaFormatAndBitDepths) {
  SeqParamSet sps = MainSps();
  sps.profile_idc = 100;
  Unit unit;
  ASSERT_EQ(WriteParamSetSPS(&sps, &unit.writer), kNoErr);
  Bits b;
  b.u(0x27, 8).u(100, 8).u(0b0100, 4).u(0, 4).u(30, 8).ue(3);
  b.ue(1).ue(0).ue(0).u(0, 1).u(0, 1);  // chroma_format_idc, depths, bypass, no matrix
  b.ue(2).ue(0).ue(4).ue(2).u(0, 1).ue(10).ue(8).u(1, 1).u(1, 1).u(0, 1).u(0, 1).trailing();
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
}

// Type 2 has no fields of its own, type 1 has a flag, two offsets and a counted list. The record
// still holds log2_max_pic_order_cnt_lsb_minus4 = 4, which belongs to type 0 and must be left out
// in both cases.
TEST(ParamSetWriterTest, PocTypesWriteTheirOwnFields) {
  SeqParamSet sps = MainSps();
  sps.pic_order_cnt_type = 2;
  Unit two;
  ASSERT_EQ(WriteParamSetSPS(&sps, &two.writer), kNoErr);
  Bits b2;
  b2.u(0x27, 8).u(77, 8).u(0b0100, 4).u(0, 4).u(30, 8).ue(3).ue(2).ue(2);
  b2.ue(2).u(0, 1).ue(10).ue(8).u(1, 1).u(1, 1).u(0, 1).u(0, 1).trailing();
  EXPECT_EQ(WrittenBits(two.writer), b2.str());

  sps.pic_order_cnt_type = 1;
  sps.delta_pic_order_always_zero_flag = 1;
  sps.offset_for_non_ref_pic = -5;
  sps.offset_for_top_to_bottom_field = 100000;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps.offset_for_ref_frame[0] = 7;
  // A negative v is coded as number -2v, so -2147483647 becomes 4294967294, which still fits in 32
  // bits. One step lower would need 4294967296 and overflow an unsigned 32-bit code number.
  sps.offset_for_ref_frame[1] = -2147483647;
  Unit one;
  ASSERT_EQ(WriteParamSetSPS(&sps, &one.writer), kNoErr);
  Bits b1;
  b1.u(0x27, 8).u(77, 8).u(0b0100, 4).u(0, 4).u(30, 8).ue(3).ue(2).ue(1);
  b1.u(1, 1).se(-5).se(100000).ue(2).se(7).se(-2147483647);
  b1.ue(2).u(0, 1).ue(10).ue(8).u(1, 1).u(1, 1).u(0, 1).u(0, 1).trailing();
  EXPECT_EQ(WrittenBits(one.writer), b1.str());
}

// The zero bit count matters as much as the status: the record has to be checked before the NAL
// header goes out, or a caller would be left with the start of a broken unit.
TEST(ParamSetWriterTest, SpsRecordsWithoutACodingAreRefusedBeforeAnyBit) {
  const struct {
    const char *name;
    void (*change)(SeqParamSet *);
    int status;
  } cases[] = {
      {"poc type 3", [](SeqParamSet *s) { s->pic_order_cnt_type = 3; }, kErrUnsupported},
      {"poc cycle of 256",
       [](SeqParamSet *s) {
         s->pic_order_cnt_type = 1;
         // The standard allows 0 to 255 entries, so 256 is the first count out of range.
         s->num_ref_frames_in_pic_order_cnt_cycle = 256;
       },
       kParamErr},
      {"scaling list entry 0",
       [](SeqParamSet *s) {
         s->profile_idc = 100;
         s->seq_scaling_matrix_present_flag = 1;
         // Flag 7 belongs to ScalingList8x8[1], because the six 4x4 lists take flags 0 to 5.
         s->seq_scaling_list_present_flag[7] = 1;
         std::memset(s->ScalingList8x8[1], 16, 64);
         // In the coded form a next scale of 0 means that the list ends and the last value
         // repeats, so a zero entry cannot be expressed. It sits in the last place, so a check
         // that stops early would miss it.
         s->ScalingList8x8[1][63] = 0;
       },
       kErrUnsupported},
  };
  for (const auto &c : cases) {
    SeqParamSet sps = MainSps();
    c.change(&sps);
    Unit unit;
    EXPECT_EQ(WriteParamSetSPS(&sps, &unit.writer), c.status) << c.name;
    EXPECT_EQ(BitWriterBitsWritten(&unit.writer), 0u) << c.name;
  }
}

// Each VUI part that the writer does not code is refused; the flag that asks
// for it is in the buffer, but the writer stays after the SPS's VUI flag.
TEST(ParamSetWriterTest, UnwritableVuiPartsAreRefused) {
  const struct {
    const char *name;
    void (*change)(VuiParams *);
  } cases[] = {
      {"overscan", [](VuiParams *v) { v->overscan_info_present_flag = 1; }},
      {"timing", [](VuiParams *v) { v->timing_info_present_flag = 1; }},
      {"vcl hrd", [](VuiParams *v) { v->vcl_hrd_parameters_present_flag = 1; }},
      {"bitstream restriction", [](VuiParams *v) { v->bitstream_restriction_flag = 1; }},
      {"two cpbs",
       [](VuiParams *v) {
         v->nal_hrd_parameters_present_flag = 1;
         v->hrd.cpb_cnt_minus1 = 1;
       }},
  };
  for (const auto &c : cases) {
    SeqParamSet sps = MainSps();
    sps.vui_parameters_present_flag = 1;
    c.change(&sps.vui);
    Unit unit;
    EXPECT_EQ(WriteParamSetSPS(&sps, &unit.writer), kErrUnsupported) << c.name;
    // Unlike the refusals above, this one comes after bits have been written. The expected string
    // has no trailing bits, so what is in the buffer is not a complete unit and the status has to
    // be heeded.
    EXPECT_EQ(WrittenBits(unit.writer), MainSpsBits(1).str()) << c.name;
  }
}

TEST(ParamSetWriterTest, VuiWithHrdIsWrittenInOrder) {
  SeqParamSet sps = MainSps();
  sps.vui_parameters_present_flag = 1;
  VuiParams &v = sps.vui;
  v.aspect_ratio_info_present_flag = 1;
  // 255 is Extended_SAR, the one value after which the width and height are coded as 16-bit
  // fields.
  v.aspect_ratio_idc = 255;
  v.sar_width = 40;
  v.sar_height = 33;
  v.video_signal_type_present_flag = 1;
  v.video_format = 5;
  v.video_full_range_flag = 0;
  v.colour_description_present_flag = 1;
  v.colour_primaries = 1;
  v.transfer_characteristics = 6;
  v.matrix_coefficients = 7;
  v.chroma_loc_info_present_flag = 1;
  v.chroma_sample_loc_type_top_field = 2;
  v.chroma_sample_loc_type_bottom_field = 3;
  v.nal_hrd_parameters_present_flag = 1;
  v.hrd.bit_rate_scale = 4;
  v.hrd.cpb_size_scale = 5;
  v.hrd.bit_rate_value_minus1[0] = 0xFFFFFFFEu;  // a 65-bit code
  v.hrd.cpb_size_value_minus1[0] = 9000;
  v.hrd.cbr_flag[0] = 1;
  v.hrd.initial_cpb_removal_delay_length_minus1 = 23;
  v.hrd.cpb_removal_delay_length_minus1 = 22;
  v.hrd.dpb_output_delay_length_minus1 = 21;
  v.hrd.time_offset_length = 24;
  v.low_delay_hrd_flag = 1;
  v.pic_struct_present_flag = 1;
  Unit unit;
  ASSERT_EQ(WriteParamSetSPS(&sps, &unit.writer), kNoErr);
  Bits b = MainSpsBits(1);
  // From here the chain follows the VUI order; the lone 0 flags stand for overscan, timing, VCL
  // HRD and bitstream restriction.
  b.u(1, 1).u(255, 8).u(40, 16).u(33, 16);
  b.u(0, 1);
  b.u(1, 1).u(5, 3).u(0, 1).u(1, 1).u(1, 8).u(6, 8).u(7, 8);
  b.u(1, 1).ue(2).ue(3);
  b.u(0, 1);
  // ue(0) is cpb_cnt_minus1, left at zero by the memset, so one rate, size and cbr_flag triple
  // follows. The four lengths take 5 bits each.
  b.u(1, 1).ue(0).u(4, 4).u(5, 4).ue(0xFFFFFFFEu).ue(9000).u(1, 1).u(23, 5).u(22, 5).u(21, 5).u(24, 5);
  // low_delay_hrd_flag, the second bit, is coded only when at least one HRD is present; here the
  // NAL HRD brings it in.
  b.u(0, 1).u(1, 1).u(1, 1).u(0, 1).trailing();
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
}

TEST(ParamSetWriterTest, FlatEightByEightListIsOneDeltaOfEightThenZeros) {
  uint8_t flat[64];
  std::memset(flat, 16, sizeof flat);
  Unit unit;
  WriteScalingList(&unit.writer, flat, 64);
  Bits b;
  // The predictor starts at 8, so the first entry of 16 gives 16 - 8 = 8 and the other 63 entries
  // repeat it with delta 0.
  b.se(8);
  for (int j = 1; j < 64; j++) b.se(0);
  EXPECT_EQ(WrittenBits(unit.writer), b.str());
}

// delta_scale is read modulo 256: a step of +200 goes out as -56.
TEST(ParamSetWriterTest, LargeScalingStepsWrapAround) {
  const uint8_t list[4] = {208, 1, 255, 2};
  Unit unit;
  WriteScalingList(&unit.writer, list, 4);
  // The raw steps are 208 - 8 = 200, 1 - 208 = -207, 255 - 1 = 254 and 2 - 255 = -253. Adding or
  // subtracting 256 brings them into -128..127: -56, 49, -2 and 3.
  EXPECT_EQ(WrittenBits(unit.writer), Bits().se(-56).se(49).se(-2).se(3).str());
}

TEST(ParamSetWriterTest, EightByEightListsAreReorderedToZigzag) {
  JVT_REQUIRE_SHARED();
  std::vector<unsigned char> text;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("h264-tables/scan_tables.txt"), &text));
  std::istringstream in(std::string(text.begin(), text.end()));
  int zigzagToRaster[64];
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string tag;
    int idx, i, j, raster;
    // Only rows of the form "S8 idx i j raster" are used; rows with another tag or with missing
    // numbers are passed over.
    if (!(row >> tag) || tag != "S8" || !(row >> idx >> i >> j >> raster)) continue;
    ASSERT_LT(idx, 64);
    zigzagToRaster[idx] = raster;
    found++;
  }
  // zigzagToRaster starts uninitialised, so a file with too few rows has to stop the test here,
  // before the entries are compared.
  ASSERT_EQ(found, 64);
  uint8_t raster[64];
  // Each cell holds its own raster position, so an output entry directly names the cell it was
  // taken from.
  for (int k = 0; k < 64; k++) raster[k] = static_cast<uint8_t>(k);
  for (int listIndex : {6, 7}) {
    uint8_t out[64];
    ReorderScalingList8x8ToZigzag(raster, out, listIndex);
    for (int idx = 0; idx < 64; idx++) EXPECT_EQ(out[idx], zigzagToRaster[idx]) << "zig-zag index " << idx;
  }
}

TEST(ParamSetWriterTest, FourByFourListsAreCopiedUnchanged) {
  uint8_t list[16];
  for (int k = 0; k < 16; k++) list[k] = static_cast<uint8_t>(100 + k);
  uint8_t out[64];
  std::memset(out, 0, sizeof out);
  // Index 3 is a 4x4 list, so 16 bytes are copied in their given order. The zeroed byte at out[16]
  // shows that the copy does not run on as it would for an 8x8 list.
  ReorderScalingList8x8ToZigzag(list, out, 3);
  EXPECT_TRUE(twin::SameBytes(out, list, 16));
  EXPECT_EQ(out[16], 0);
}

PicParamSet SimplePps() {
  PicParamSet pps;
  std::memset(&pps, 0, sizeof pps);
  pps.pic_parameter_set_id = 1;
  pps.seq_parameter_set_id = 3;
  pps.entropy_coding_mode_flag = 1;
  pps.num_ref_idx_l0_active_minus1 = 2;
  pps.weighted_bipred_idc = 2;
  pps.pic_init_qp_minus26 = -3;
  pps.chroma_qp_index_offset = -2;
  pps.deblocking_filter_control_present_flag = 1;
  // Set although Main profile cannot carry it, so that the Main case below proves the field is
  // dropped because of the profile and not because it is zero.
  pps.transform_8x8_mode_flag = 1;
  pps.second_chroma_qp_index_offset = 4;
  return pps;
}

Bits SimplePpsBits() {
  Bits b;
  // 0x28 is nal_ref_idc 1 with type 8. The chain ends after the redundant picture flag, where a
  // Main PPS closes and a High one goes on.
  b.u(0x28, 8).ue(1).ue(3).u(1, 1).u(0, 1).ue(0);
  b.ue(2).ue(0).u(0, 1).u(2, 2).se(-3).se(0).se(-2).u(1, 1).u(0, 1).u(0, 1);
  return b;
}

TEST(ParamSetWriterTest, PpsHighProfileFieldsFollowTheProfile) {
  const PicParamSet pps = SimplePps();
  Unit main;
  ASSERT_EQ(WriteParamSetPPS(&pps, 1, 77, &main.writer), kNoErr);
  EXPECT_EQ(WrittenBits(main.writer), SimplePpsBits().trailing().str());

  for (int32_t profile : {100, 110, 122, 144}) {
    Unit high;
    ASSERT_EQ(WriteParamSetPPS(&pps, 1, profile, &high.writer), kNoErr);
    // The High fields are the 8x8 transform flag, a zero scaling matrix flag and the second chroma
    // offset.
    EXPECT_EQ(WrittenBits(high.writer), SimplePpsBits().u(1, 1).u(0, 1).se(4).trailing().str()) << profile;
  }
}

TEST(ParamSetWriterTest, PpsWithSliceGroupsOrScalingListsIsRefused) {
  PicParamSet groups = SimplePps();
  groups.num_slice_groups_minus1 = 1;
  Unit a;
  EXPECT_EQ(WriteParamSetPPS(&groups, 1, 100, &a.writer), kErrUnsupported);

  PicParamSet lists = SimplePps();
  lists.pic_scaling_matrix_present_flag = 1;
  Unit b;
  // Profile 100 is passed because the scaling matrix flag is part of the syntax only for the High
  // profiles.
  EXPECT_EQ(WriteParamSetPPS(&lists, 1, 100, &b.writer), kErrUnsupported);
  EXPECT_EQ(BitWriterBitsWritten(&b.writer), 0u);
}

TEST(ParamSetWriterTest, SpsExtensionForEightBitAlphaIsFiveBytes) {
  SeqParamSet sps = MainSps();
  sps.seq_parameter_set_id = 0;
  sps.aux_format_idc = 1;
  sps.bit_depth_aux_minus8 = 0;
  sps.alpha_opaque_value = 255;
  sps.alpha_transparent_value = 0;
  Unit unit;
  ASSERT_EQ(WriteParamSetSPSExtension(&sps, &unit.writer), kNoErr);
  ASSERT_EQ(unit.bytes(), 5u);
  // After the 0x2D header come 1, 010, 1 and 0 for id, format, depth and alpha_incr_flag, then 255
  // and 0 in 9 bits each, a 0 flag and the stop bit. That makes 26 bits, padded to 32: A9 FE 00
  // 40.
  const uint8_t expected[5] = {0x2D, 0xA9, 0xFE, 0x00, 0x40};
  EXPECT_TRUE(twin::SameBytes(unit.buffer, expected, 5));
}

TEST(ParamSetWriterTest, SpsExtensionVariants) {
  SeqParamSet sps = MainSps();
  sps.aux_format_idc = 0;
  sps.additional_extension_flag = 1;
  Unit none;
  ASSERT_EQ(WriteParamSetSPSExtension(&sps, &none.writer), kNoErr);
  // With aux_format_idc 0 the depth and alpha fields are absent, and the extension flag directly
  // follows the format.
  EXPECT_EQ(WrittenBits(none.writer), Bits().u(0x2D, 8).ue(3).ue(0).u(1, 1).trailing().str());

  sps.aux_format_idc = 2;
  sps.bit_depth_aux_minus8 = 4;
  sps.alpha_incr_flag = 1;
  sps.alpha_opaque_value = 4095;
  sps.alpha_transparent_value = 17;
  sps.additional_extension_flag = 0;
  Unit twelve;
  ASSERT_EQ(WriteParamSetSPSExtension(&sps, &twelve.writer), kNoErr);
  // Alpha values take bit_depth_aux_minus8 + 9 bits, so a depth of 12 gives 13-bit fields.
  EXPECT_EQ(WrittenBits(twelve.writer),
            Bits().u(0x2D, 8).ue(3).ue(2).ue(4).u(1, 1).u(4095, 13).u(17, 13).u(0, 1).trailing().str());

  // 4, a depth of 12, is the largest value allowed, so 5 is refused before the header is written.
  sps.bit_depth_aux_minus8 = 5;
  Unit refused;
  EXPECT_EQ(WriteParamSetSPSExtension(&sps, &refused.writer), kParamErr);
  EXPECT_EQ(BitWriterBitsWritten(&refused.writer), 0u);
}

}  // namespace
