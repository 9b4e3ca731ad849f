// SPS, VUI, PPS, SPS extension and the parameter-set store on crafted units.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The store comes from calloc, so it has to go back through free; the default deleter of
// unique_ptr would call delete on it.
struct StoreDeleter {
  void operator()(ParamSetStore *s) const { std::free(s); }
};
using StorePtr = std::unique_ptr<ParamSetStore, StoreDeleter>;
// Zeroed memory is an empty store: numSPS and numPPS start at 0.
StorePtr NewStore() { return StorePtr(static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)))); }

// Parses a private copy of the unit. If asked, it hands back the reader's final state, of which
// bitOffset can still be used; the pointers are cleared because the copy dies on return.
int ParseSps(const Bytes &unit, SeqParamSet *sps, Bitstream *after = nullptr) {
  Bytes copy = unit;
  Bitstream bs;
  Bitstream::Init(copy.data(), uint32_t(copy.size()), &bs);
  int r = PullParamSetSPS(&bs, sps);
  if (after) {
    *after = bs;
    after->start = after->current = nullptr;  // the copy is gone
  }
  return r;
}

// A scaling list whose deltas are all +1, then the rest of the unit.
void AllListsPresent(BitBuilder &w, int n) {
  // Lists 0 to 5 have 16 entries and the later ones 64. The first delta is 0 and the others are 1,
  // so a list runs 8, 9, 10 and so on, up to 23 or 71.
  for (int i = 0; i < n; ++i) {
    w.flag(1);
    for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.se(j == 0 ? 0 : 1);
  }
}

TEST(SeqParamSet, AcceptedAndRejected) {
  struct Case {
    const char *what;
    std::function<void(SpsSpec &)> edit;
    int result;
  };
  // Limits are tried from both sides. 256 x 144 macroblocks is exactly the 36864 allowed, 145 rows
  // are too many, and 73 interlaced map units count as 146 rows. A width of 544 fails on its own
  // although the frame is one row high, and a width of 2^32 - 2 would be -2 as an int32_t. Crop
  // units are two luma samples wide, so 88 of them remove 176 columns; in field units they are
  // four lines high, so 72 remove 288 lines.
  const Case cases[] = {
      {"baseline", [](SpsSpec &) {}, 0},
      {"forbidden bit", [](SpsSpec &s) { s.nal_header = 0xE7; }, -8969},
      {"nal_ref_idc 0", [](SpsSpec &s) { s.nal_header = 0x07; }, -8969},
      {"wrong type", [](SpsSpec &s) { s.nal_header = 0x68; }, -8969},
      {"high monochrome", [](SpsSpec &s) { s.profile_idc = 100; s.chroma_format_idc = 0; }, 0},
      {"high 4:2:2", [](SpsSpec &s) { s.profile_idc = 100; s.chroma_format_idc = 2; }, -8969},
      {"high 10-bit luma", [](SpsSpec &s) { s.profile_idc = 110; s.bit_depth_luma_minus8 = 2; }, -8969},
      {"high 10-bit chroma", [](SpsSpec &s) { s.profile_idc = 122; s.bit_depth_chroma_minus8 = 2; }, -8969},
      {"lossless", [](SpsSpec &s) { s.profile_idc = 144; s.qpprime_y_zero_transform_bypass_flag = 1; }, -8969},
      {"id 31", [](SpsSpec &s) { s.seq_parameter_set_id = 31; }, 0},
      {"id 32", [](SpsSpec &s) { s.seq_parameter_set_id = 32; }, -8969},
      {"high id 32 after the high fields", [](SpsSpec &s) { s.profile_idc = 100; s.seq_parameter_set_id = 32; }, -8969},
      {"255 cycle offsets", [](SpsSpec &s) { s.pic_order_cnt_type = 1; s.offset_for_ref_frame.assign(255, -3); }, 0},
      {"256 cycle offsets", [](SpsSpec &s) { s.pic_order_cnt_type = 1; s.offset_for_ref_frame.clear(); s.num_ref_frames_in_pic_order_cnt_cycle_override = 256; }, -8969},
      {"POC type 2", [](SpsSpec &s) { s.pic_order_cnt_type = 2; }, 0},
      {"POC type 3", [](SpsSpec &s) { s.pic_order_cnt_type = 3; }, -8969},
      {"log2_max_frame_num_minus4 12", [](SpsSpec &s) { s.log2_max_frame_num_minus4 = 12; }, 0},
      {"log2_max_frame_num_minus4 13", [](SpsSpec &s) { s.log2_max_frame_num_minus4 = 13; }, -8969},
      {"log2_max_poc_lsb_minus4 13", [](SpsSpec &s) { s.log2_max_pic_order_cnt_lsb_minus4 = 13; }, -8969},
      {"num_ref_frames 16", [](SpsSpec &s) { s.num_ref_frames = 16; }, 0},
      {"num_ref_frames 17", [](SpsSpec &s) { s.num_ref_frames = 17; }, -8969},
      {"1920x1088", [](SpsSpec &s) { s.pic_width_in_mbs_minus1 = 119; s.pic_height_in_map_units_minus1 = 67; }, 0},
      {"4096x2304 (largest frame)", [](SpsSpec &s) { s.pic_width_in_mbs_minus1 = 255; s.pic_height_in_map_units_minus1 = 143; }, 0},
      {"frame above level 5.1", [](SpsSpec &s) { s.pic_width_in_mbs_minus1 = 255; s.pic_height_in_map_units_minus1 = 144; }, -8969},
      {"width 544 MBs", [](SpsSpec &s) { s.pic_width_in_mbs_minus1 = 543; s.pic_height_in_map_units_minus1 = 0; }, -8969},
      {"width 2^32 - 2 MBs", [](SpsSpec &s) { s.pic_width_in_mbs_minus1 = 0xFFFFFFFDull; }, -8969},
      {"interlaced height doubles", [](SpsSpec &s) { s.frame_mbs_only_flag = 0; s.pic_width_in_mbs_minus1 = 255; s.pic_height_in_map_units_minus1 = 72; }, -8969},
      {"crop inside", [](SpsSpec &s) { s.cropping = true; s.crop[0] = 1; s.crop[1] = 1; s.crop[2] = 0; s.crop[3] = 4; }, 0},
      {"crop takes the whole width", [](SpsSpec &s) { s.cropping = true; s.crop[0] = 88; }, -8969},
      {"crop beyond the height", [](SpsSpec &s) { s.cropping = true; s.crop[2] = 0xFFFFFFFEull; }, -8969},
      {"crop, field units", [](SpsSpec &s) { s.frame_mbs_only_flag = 0; s.cropping = true; s.crop[3] = 72; }, -8969},
  };
  // Each case starts from a fresh default set, so an edit never carries over to the next one.
  for (const Case &c : cases) {
    SpsSpec fields;
    c.edit(fields);
    SeqParamSet sps;
    EXPECT_EQ(ParseSps(BuildSps(fields), &sps), c.result) << c.what;
  }
  // Every cut of a unit short of its stop bit is refused.
  SpsSpec fields;
  // Four absent groups, timing of 1 and 50, then five zero flags. With a VUI in the unit the cuts
  // below also fall inside its 32-bit fields.
  fields.vui = [](BitBuilder &w) { w.flag(0).flag(0).flag(0).flag(0).flag(1).u(32, 1).u(32, 50).flag(0).flag(0).flag(0).flag(0).flag(0); };
  Bytes full = BuildSps(fields);
  SeqParamSet sps;
  ASSERT_EQ(ParseSps(full, &sps), 0);
  // The last byte holds the stop bit, so even the longest cut, one byte short, lacks it. Cut 0 is
  // an empty unit.
  for (size_t cut = 0; cut < full.size(); ++cut)
    EXPECT_EQ(ParseSps(Bytes(full.begin(), full.begin() + cut), &sps), -8969) << "cut at " << cut;
}

TEST(SeqParamSet, DerivedFieldsAndDefaults) {
  SpsSpec fields;
  fields.pic_width_in_mbs_minus1 = 119;
  fields.pic_height_in_map_units_minus1 = 67;
  fields.log2_max_frame_num_minus4 = 5;
  fields.log2_max_pic_order_cnt_lsb_minus4 = 2;
  SeqParamSet sps;
  Bitstream after;
  ASSERT_EQ(ParseSps(BuildSps(fields), &sps, &after), 0);
  EXPECT_EQ(sps.chroma_format_idc, 1);
  EXPECT_EQ(sps.bit_depth_luma_minus8, 0);
  EXPECT_EQ(sps.seq_scaling_matrix_present_flag, 0);
  // 120 x 68 macroblocks, counted from 0. The two values below are 2^(5 + 4) and 2^(2 + 4).
  EXPECT_EQ(sps.MaxMBAddress, 8159);
  EXPECT_EQ(sps.MaxFrameNum, 512);
  EXPECT_EQ(sps.MaxPicOrderCntLsb, 64);
  EXPECT_EQ(after.bitOffset, 0);  // byte aligned after the stop bit
  EXPECT_EQ(sps.vui_parameters_present_flag, 0);
  // The set carries no VUI, so this is the default for an unspecified format.
  EXPECT_EQ(sps.vui.video_format, 5u);

  fields.frame_mbs_only_flag = 0;
  fields.pic_height_in_map_units_minus1 = 33;
  fields.pic_order_cnt_type = 2;
  Bytes interlaced = BuildSps(fields);
  ASSERT_EQ(ParseSps(interlaced, &sps), 0);
  // 120 x 34 - 1: the rows are map units, so the value covers one field and is not doubled to the
  // 68 rows of the frame.
  EXPECT_EQ(sps.MaxMBAddress, 4079);
  // POC type 2 codes no lsb length. The struct still held 64 from the parse before, so the parser
  // has to reset the field itself.
  EXPECT_EQ(sps.MaxPicOrderCntLsb, 0);
  EXPECT_EQ(sps.mb_adaptive_frame_field_flag, 0);
}

TEST(SeqParamSet, ScalingLists) {
  SpsSpec fields;
  fields.profile_idc = 100;
  fields.scaling = [](BitBuilder &w) {
    w.flag(1).se(-8);  // list 0: nextScale 0 at once: default, filled with 8
    w.flag(1);         // list 1: 16 deltas of +1 from 8
    for (int j = 0; j < 16; ++j) w.se(1);
    for (int i = 2; i < 8; ++i) w.flag(0);
  };
  SeqParamSet sps;
  ASSERT_EQ(ParseSps(BuildSps(fields), &sps), 0);
  EXPECT_EQ(sps.UseDefaultScalingMatrixFlag[0], 1);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps.ScalingList4x4[0][j], 8);
  EXPECT_EQ(sps.UseDefaultScalingMatrixFlag[1], 0);
  // The first delta already applies to the starting value 8, so the entries run from 9 to 24.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps.ScalingList4x4[1][j], 9 + j);
  EXPECT_EQ(sps.seq_scaling_list_present_flag[2], 0);

  // Deltas that wrap past 255 stay bytes.
  Bytes list;
  BitBuilder w;
  // The running value starts at 8: 8 + 127 = 135, then 135 + 127 = 262, which wraps to 6, then 6 -
  // 128 = -122, which wraps to 134.
  w.se(127).se(127).se(-128).trailing();
  Bitstream bs;
  Bitstream::Init(w.bytes().data(), uint32_t(w.bytes().size()), &bs);
  // The flag starts at 7 so that the 0 expected below must have been written by the call.
  uint8_t out[3], useDefault = 7;
  PullScalingList(&bs, out, 3, &useDefault);
  EXPECT_EQ(out[0], 135);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[2], 134);
  EXPECT_EQ(useDefault, 0);
}

// Writes a VUI with most of its optional groups, in bitstream order. The caller chooses which HRD
// blocks are present and how many CPBs the NAL block claims.
void Vui(BitBuilder &w, bool nalHrd, uint64_t nalCpbCnt, bool vclHrd) {
  w.flag(1).u(8, 255).u(16, 4).u(16, 3);  // aspect ratio 255 with SAR
  w.flag(0);                               // overscan
  w.flag(1).u(3, 2).flag(1).flag(1).u(8, 1).u(8, 1).u(8, 1);
  w.flag(0);                                      // chroma loc
  // The tick count has its top bit set, so reading it through a signed or 31-bit value would show.
  w.flag(1).u(32, 0x80000001u).u(32, 60000).flag(1);  // timing
  auto hrd = [&w](uint64_t cnt, uint64_t base) {
    w.ue(cnt).u(4, 2).u(4, 3);
    // An HRD block has cnt + 1 entries. With a count of 32 or more none are written, since the
    // parser is expected to give up at the count. The sizes near 2^32 are codes with 31 leading
    // zeros, 63 bits long.
    for (uint64_t i = 0; i <= cnt && cnt < 32; ++i) w.ue(base + i).ue(0xFFFFFFFEull - i).flag(i & 1);
    w.u(5, 23).u(5, 21).u(5, 20).u(5, 24);
  };
  w.flag(nalHrd);
  if (nalHrd) hrd(nalCpbCnt, 1000);
  w.flag(vclHrd);
  if (vclHrd) hrd(0, 2000);
  // The low-delay flag is coded only when at least one HRD block is present; writing it without
  // one would shift the fields behind it.
  if (nalHrd || vclHrd) w.flag(1);
  w.flag(1);                                          // pic_struct_present_flag
  w.flag(1).flag(1).ue(2).ue(1).ue(16).ue(16).ue(20).ue(40);  // restriction, frame counts too large
}

TEST(VuiParams, FieldsAndHrd) {
  SpsSpec fields;
  fields.vui = [](BitBuilder &w) { Vui(w, true, 1, true); };
  SeqParamSet sps;
  ASSERT_EQ(ParseSps(BuildSps(fields), &sps), 0);
  const VuiParams &v = sps.vui;
  EXPECT_EQ(v.sar_width, 4u);
  EXPECT_EQ(v.sar_height, 3u);
  EXPECT_EQ(v.video_format, 2u);
  EXPECT_EQ(v.num_units_in_tick, 0x80000001u);
  EXPECT_EQ(v.time_scale, 60000u);
  // NAL HRD with two CPBs, then VCL HRD with one: the VCL values replace
  // entry 0 and the count, entry 1 keeps the NAL values.
  EXPECT_EQ(v.hrd.cpb_cnt_minus1, 0u);
  EXPECT_EQ(v.hrd.bit_rate_value_minus1[0], 2000u);
  EXPECT_EQ(v.hrd.bit_rate_value_minus1[1], 1001u);
  EXPECT_EQ(v.hrd.cpb_size_value_minus1[0], 0xFFFFFFFEu);  // 30+ leading zeros, exact
  EXPECT_EQ(v.hrd.cpb_size_value_minus1[1], 0xFFFFFFFDu);
  // The last length field also comes from the VCL block, which writes the same values as the NAL
  // block did.
  EXPECT_EQ(v.hrd.time_offset_length, 24u);
  EXPECT_EQ(v.pic_struct_present_flag, 1u);
  // Frame counts beyond a 16-frame buffer are held to it.
  EXPECT_EQ(v.max_dec_frame_buffering, 16u);
  EXPECT_EQ(v.num_reorder_frames, 16u);
}

TEST(VuiParams, TooManyCpbsEndTheVuiButNotTheSps) {
  SpsSpec fields;
  fields.vui = [](BitBuilder &w) { Vui(w, true, 32, false); };
  SeqParamSet sps;
  // The VUI is the last part of an SPS, so giving it up leaves the fields read before it intact
  // and the set usable.
  ASSERT_EQ(ParseSps(BuildSps(fields), &sps), 0);
  // The refused count stays in the struct, so it does not prove that as many CPB entries were
  // read.
  EXPECT_EQ(sps.vui.hrd.cpb_cnt_minus1, 32u);
  EXPECT_EQ(sps.vui.pic_struct_present_flag, 0u);  // not reached
}

TEST(VuiParams, DefaultsFromTheLevel) {
  struct Case {
    int profile_idc, level_idc, set3;
    uint32_t frames;
    int maxBR, maxCPB;
  };
  // 720x576 progressive: 3037.5 KiB of DPB at level 3 hold exactly 5 frames.
  // Level 1b is 11 with constraint_set3_flag up to the Extended profile, 9
  // in the High profile (where 11 with the flag is 1.1).
  const Case cases[] = {{77, 30, 0, 5, 10000, 10000}, {77, 31, 0, 11, 14000, 14000}, {77, 11, 1, 0, 128, 350},
                        {77, 11, 0, 0, 192, 500},     {100, 9, 0, 0, 128, 350},     {100, 11, 1, 0, 192, 500}};
  for (const Case &c : cases) {
    SeqParamSet sps{};
    sps.profile_idc = c.profile_idc;
    sps.level_idc = c.level_idc;
    sps.constraint_set3_flag = c.set3;
    // 45 x 36 = 1620 macroblocks. Level 3.1 holds 18000, or 11 whole frames; levels 1b and 1.1
    // hold less than one, so their frame count is 0.
    sps.pic_width_in_mbs_minus1 = 44;
    sps.pic_height_in_map_units_minus1 = 35;
    sps.frame_mbs_only_flag = 1;
    VuiParams vui{};
    SetDefaultVUIParams(&sps, &vui);
    EXPECT_EQ(vui.max_dec_frame_buffering, c.frames) << c.level_idc;
    EXPECT_EQ(vui.num_reorder_frames, c.frames);
    // The rate is in units of 64 bits per second and stored minus 1: a maxBR of 10000 gives 156250
    // - 1 = 156249. Adding 0.5 before the cast rounds to the nearest integer.
    EXPECT_EQ(vui.hrd.bit_rate_value_minus1[0], uint32_t(c.maxBR * 1000.0 / 64 - 1 + 0.5)) << c.level_idc;
    EXPECT_EQ(vui.hrd.cpb_size_value_minus1[0], uint32_t(c.maxCPB * 200.0 / 16 - 1 + 0.5)) << c.level_idc;
    EXPECT_EQ(vui.hrd.cpb_removal_delay_length_minus1, 23u);
    EXPECT_EQ(vui.timing_info_present_flag, 0u);
    EXPECT_EQ(vui.nal_hrd_parameters_present_flag, 0u);
    EXPECT_EQ(vui.log2_max_mv_length_vertical, 16u);
  }
}

// Gives each test an empty store and sends crafted units through the decode entry points. The unit
// is a local that dies when a helper returns, so a stored set must not point into it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = NewStore(); }
  int AddSps(SpsSpec fields) {
    Bytes unit = BuildSps(fields);
    return DecodeSeqParamSet(unit.data(), uint32_t(unit.size()), store_.get(), nullptr);
  }
  int AddPps(const PpsSpec &fields) {
    Bytes unit = BuildPps(fields);
    return DecodePicParamSet(unit.data(), uint32_t(unit.size()), store_.get(), nullptr);
  }
  int AddSpsId(uint64_t id, int profile = 66) {
    SpsSpec fields;
    fields.seq_parameter_set_id = id;
    fields.profile_idc = profile;
    return AddSps(fields);
  }
  StorePtr store_;
};

TEST_F(StoreTest, SlotsInArrivalOrder) {
  SeqParamSet *found = nullptr;
  EXPECT_EQ(FindSPS_ByID(store_.get(), 0, &found), -8969);
  ASSERT_EQ(AddSpsId(5), 0);
  ASSERT_EQ(AddSpsId(0), 0);
  ASSERT_EQ(FindSPS_ByID(store_.get(), 0, &found), 0);
  // The result points into the store and follows arrival order, not the id. A later set with the
  // same id overwrites what the pointer shows.
  EXPECT_EQ(found, &store_->sps[1]);
  SpsSpec second;
  second.seq_parameter_set_id = 5;
  second.level_idc = 41;
  ASSERT_EQ(AddSps(second), 0);
  // The second set with id 5 took over slot 0 instead of adding a third.
  EXPECT_EQ(store_->numSPS, 2);
  EXPECT_EQ(store_->sps[0].level_idc, 41);
  found = nullptr;
  EXPECT_EQ(FindSPS_ByID(store_.get(), 7, &found), -8969);
  // A failed lookup leaves the caller's pointer untouched.
  EXPECT_EQ(found, nullptr);
  int32_t done = 0;
  // A null unit of size 0 is accepted: it reports done and stores nothing.
  EXPECT_EQ(DecodeSeqParamSet(nullptr, 0, store_.get(), &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(store_->numSPS, 2);
}

// The store has a slot for every id H.264 can code: 32 SPS and 256 PPS.
TEST_F(StoreTest, EveryIdHasASlot) {
  for (int id = 0; id < 32; ++id) ASSERT_EQ(AddSpsId(uint64_t(id)), 0);
  EXPECT_EQ(AddSpsId(31), 0);  // a known id is replaced in place
  EXPECT_EQ(store_->numSPS, 32);
  for (int id = 0; id < 256; ++id) {
    PpsSpec p;
    p.pic_parameter_set_id = uint64_t(id);
    ASSERT_EQ(AddPps(p), 0);
  }
  EXPECT_EQ(store_->numPPS, 256);
  PpsSpec p256;
  // Cut down to a byte, 256 would be id 0 and overwrite a stored set, so the range has to be
  // checked on the full value.
  p256.pic_parameter_set_id = 256;
  EXPECT_EQ(AddPps(p256), -8969);
  EXPECT_EQ(store_->numPPS, 256);
}

TEST_F(StoreTest, FailedParseKeepsTheOldVersion) {
  ASSERT_EQ(AddSpsId(3), 0);
  SpsSpec bad;
  bad.seq_parameter_set_id = 3;
  bad.num_ref_frames = 40;
  // Forty reference frames are above the limit of 16. The set has a known id, so a parse straight
  // into its slot would have damaged the stored version.
  EXPECT_EQ(AddSps(bad), -8969);
  EXPECT_EQ(store_->sps[0].num_ref_frames, 1);
}

TEST_F(StoreTest, PictureParameterSets) {
  PpsSpec pps;
  // A PPS is parsed with the help of the SPS it names, so it is refused while that SPS is not
  // stored.
  EXPECT_EQ(AddPps(pps), -8969);  // before its SPS
  ASSERT_EQ(AddSpsId(0, 77), 0);
  struct Case {
    const char *what;
    std::function<void(PpsSpec &)> edit;
    int result;
  };
  // Slice groups have a result of their own, apart from the one for bad values. The reference
  // counts are coded minus 1, so 31 is the largest allowed and 32 means 33 references. The QP
  // fields are offsets from 26: 25 gives 51, the top of the range, 26 gives 52 and -27 gives -1.
  const Case cases[] = {
      {"main", [](PpsSpec &) {}, 0},
      {"forbidden bit", [](PpsSpec &p) { p.nal_header = 0xE8; }, -8969},
      {"nal_ref_idc 0", [](PpsSpec &p) { p.nal_header = 0x08; }, -8969},
      {"wrong type", [](PpsSpec &p) { p.nal_header = 0x67; }, -8969},
      {"sps id 32", [](PpsSpec &p) { p.seq_parameter_set_id = 32; }, -8969},
      {"sps id not stored", [](PpsSpec &p) { p.seq_parameter_set_id = 4; }, -8969},
      {"slice groups", [](PpsSpec &p) { p.num_slice_groups_minus1 = 1; }, -666},
      {"31 references", [](PpsSpec &p) { p.num_ref_idx_l0 = 31; p.num_ref_idx_l1 = 31; }, 0},
      {"33 references", [](PpsSpec &p) { p.num_ref_idx_l0 = 32; }, -8969},
      {"bipred idc 3", [](PpsSpec &p) { p.weighted_bipred_idc = 3; }, -8969},
      {"init qp 51", [](PpsSpec &p) { p.pic_init_qp_minus26 = 25; }, 0},
      {"init qp 52", [](PpsSpec &p) { p.pic_init_qp_minus26 = 26; }, -8969},
      {"init qp -1", [](PpsSpec &p) { p.pic_init_qp_minus26 = -27; }, -8969},
      {"init qs 52", [](PpsSpec &p) { p.pic_init_qs_minus26 = 26; }, -8969},
      {"chroma offset -12", [](PpsSpec &p) { p.chroma_qp_index_offset = -12; }, 0},
      {"chroma offset 13", [](PpsSpec &p) { p.chroma_qp_index_offset = 13; }, -8969},
  };
  for (const Case &c : cases) {
    PpsSpec fields;
    fields.pic_parameter_set_id = 9;
    c.edit(fields);
    EXPECT_EQ(AddPps(fields), c.result) << c.what;
  }
  PicParamSet *found = nullptr;
  // The accepted cases were stored under id 9 and the rejected ones between them did not remove
  // it.
  ASSERT_EQ(FindPPS_ByID(store_.get(), 9, &found), 0);
  pps.chroma_qp_index_offset = -2;
  pps.high = [](BitBuilder &w) { w.flag(1).flag(0).se(5); };  // a main-profile SPS reads none of it
  Bytes unit = BuildPps(pps);
  Bitstream bs;
  Bitstream::Init(unit.data(), uint32_t(unit.size()), &bs);
  PicParamSet out;
  ASSERT_EQ(PullParamSetPPS(&bs, store_.get(), &out), 0);
  EXPECT_EQ(out.transform_8x8_mode_flag, 0);
  // The 5 in the unit is not read, so the second offset takes the value of the first.
  EXPECT_EQ(out.second_chroma_qp_index_offset, -2);
}

TEST_F(StoreTest, HighProfilePpsTrailingFields) {
  ASSERT_EQ(AddSpsId(0, 100), 0);
  struct Case {
    const char *what;
    std::function<void(BitBuilder &)> high;
    int result;
    int transform8x8, listsRead;
    int second;
  };
  // The number of lists depends on the 8x8 flag: six 4x4 lists, and two 8x8 lists more when it is
  // on. Without trailing fields the second chroma offset falls back to the first, -3.
  const Case cases[] = {
      // Ends after redundant_pic_cnt_present_flag: the stop bit is no flag.
      {"no trailing fields", nullptr, 0, 0, 0, -3},
      {"8x8 off, no matrix", [](BitBuilder &w) { w.flag(0).flag(0).se(4); }, 0, 0, 0, 4},
      {"8x8 off: six lists", [](BitBuilder &w) { w.flag(0).flag(1); AllListsPresent(w, 6); w.se(-5); }, 0, 0, 6, -5},
      {"8x8 on: eight lists", [](BitBuilder &w) { w.flag(1).flag(1); AllListsPresent(w, 8); w.se(12); }, 0, 1, 8, 12},
      {"second offset 13", [](BitBuilder &w) { w.flag(1).flag(0).se(13); }, -8969, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PpsSpec fields;
    fields.chroma_qp_index_offset = -3;
    fields.high = c.high;
    Bytes unit = BuildPps(fields);
    Bitstream bs;
    Bitstream::Init(unit.data(), uint32_t(unit.size()), &bs);
    PicParamSet pps;
    ASSERT_EQ(PullParamSetPPS(&bs, store_.get(), &pps), c.result) << c.what;
    // After a refusal the struct may be only partly filled, so its fields are not looked at.
    if (c.result) continue;
    EXPECT_EQ(pps.transform_8x8_mode_flag, c.transform8x8) << c.what;
    int lists = 0;
    for (int i = 0; i < 8; ++i) lists += pps.pic_scaling_list_present_flag[i];
    EXPECT_EQ(lists, c.listsRead) << c.what;
    EXPECT_EQ(pps.second_chroma_qp_index_offset, c.second) << c.what;
    EXPECT_EQ(bs.bitOffset, 0) << c.what;
    // The reader stands at the end of the unit on a byte boundary, so the trailing fields and the
    // stop bit were consumed exactly.
    EXPECT_EQ(uint32_t(bs.current - bs.start), bs.size) << c.what;
    if (c.listsRead) {
      // The sixth list starts at 8 and rises by 1, so its last entry is 23.
      EXPECT_EQ(pps.ScalingList4x4[5][15], 8 + 15);
    }
  }
}

// Builds an SPS extension unit. The alpha fields are coded only for a non-zero aux, and the two
// alpha values take depth + 9 bits each: 9 bits at depth 0, 13 at depth 4.
Bytes Extension(uint64_t id, uint64_t aux, uint64_t depth, int incr, uint64_t opaque, uint64_t transparent) {
  BitBuilder w;
  w.byte(0x6D).ue(id).ue(aux);
  if (aux) w.ue(depth).flag(incr).u(int(depth) + 9, opaque).u(int(depth) + 9, transparent);
  w.flag(0).trailing();
  return w.take();
}

TEST_F(StoreTest, SpsExtension) {
  // Id 4 goes to slot 0 and id 0 to slot 1, so a mix-up of id and slot would write to the wrong
  // set.
  ASSERT_EQ(AddSpsId(4), 0);
  ASSERT_EQ(AddSpsId(0), 0);
  struct Case {
    const char *what;
    Bytes unit;
    int result;
  };
  // Id 256 would become the stored id 0 if it were cut to a byte. The depth of 5 is above the
  // limit of 4.
  const Case cases[] = {
      {"alpha on the SPS of id 0 (slot 1)", Extension(0, 1, 0, 1, 255, 0), 0},
      {"aux_format_idc 0", Extension(4, 0, 0, 0, 0, 0), 0},
      {"aux_format_idc 4", Extension(0, 4, 0, 0, 0, 0), -1},
      {"depth 5 is refused before its values", Extension(0, 1, 5, 0, 0, 0), -1},
      {"id 256 is no id 0", Extension(256, 1, 0, 0, 1, 0), -1},
      {"id of no stored SPS", Extension(7, 1, 0, 0, 1, 0), -1},
      {"wrong type", Bytes{0x67, 0x80}, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DecodeSeqParamSetExtension(c.unit.data(), uint32_t(c.unit.size()), store_.get()), c.result) << c.what;
  // The refused units for id 0 came after the good one and left its values in place.
  EXPECT_EQ(store_->sps[1].aux_format_idc, 1);
  EXPECT_EQ(store_->sps[1].alpha_opaque_value, 255);
  EXPECT_EQ(store_->sps[1].alpha_incr_flag, 1);
  EXPECT_EQ(store_->sps[0].aux_format_idc, 0);
  Bytes cut = Extension(0, 1, 4, 0, 4095, 0);
  // After the header byte, id, aux, depth and the increment flag take 1 + 3 + 5 + 1 = 10 bits.
  // Three bytes leave only 6 of the 13 bits of the opaque value, so the cut falls inside it.
  cut.resize(3);
  Bitstream bs;
  Bitstream::Init(cut.data(), uint32_t(cut.size()), &bs);
  // The parser itself reports -8969, where DecodeSeqParamSetExtension returns -1 for the failures
  // above.
  EXPECT_EQ(PullParamSetSPSExtension(&bs, store_.get()), -8969);
}

}  // namespace
