// Slice headers on crafted units: slice types, reference counts, reordering,
// weights, memory operations, deblocking and the range checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults describe a P slice of a reference picture that the parser accepts, so a test
// changes only the fields it is about. Unsigned codes are held in 64 bits so that values far out
// of range, such as 2^32 - 2, can be written too.
struct SliceFields {
  int nal_header = 0x41;  // nal_ref_idc 2, type 1
  uint64_t first_mb_in_slice = 0;
  uint64_t slice_type = 0;
  uint64_t pps_id = 0;
  uint64_t frame_num = 3;
  int field_pic_flag = -1, bottom_field_flag = 0;  // -1: not coded
  uint64_t idr_pic_id = 0;
  uint64_t pic_order_cnt_lsb = 6;
  bool override_refs = false;
  // Coded as minus1 values: l0 = 15 asks for 16 references. Written only when override_refs is
  // set.
  uint64_t l0 = 0, l1 = 0;
  std::function<void(BitBuilder &)> reorder;  // for each list, after its flag = 1
  // Writes the whole weight table. Build does not look at the PPS for it, so a test must set it
  // just when slice type and PPS make the parser read one; otherwise the later fields shift.
  std::function<void(BitBuilder &)> weights;
  std::function<void(BitBuilder &)> marking;  // after adaptive_ref_pic_marking_mode_flag = 1
  uint64_t cabac_init_idc = 0;
  int64_t slice_qp_delta = 0;
  uint64_t deblocking_idc = 0;
  int64_t alpha = 0, beta = 0;
};

class SliceHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // calloc gives a zeroed store without running a constructor, so the memory has to go back
    // through free, which Deleter does.
    store_.reset(static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore))));
    SetParamSets(SpsSpec{}, PpsSpec{});
  }
  // Keeps the specs as well as decoding them into the store: Build takes field widths and optional
  // fields from sps_ and pps_, which must match what the parser finds in the store. A failed
  // ASSERT leaves only this helper, so a test body that calls it runs on.
  void SetParamSets(SpsSpec sps, PpsSpec pps) {
    sps_ = sps;
    pps_ = pps;
    Bytes s = BuildSps(sps), p = BuildPps(pps);
    ASSERT_EQ(DecodeSeqParamSet(s.data(), uint32_t(s.size()), store_.get(), nullptr), 0);
    ASSERT_EQ(DecodePicParamSet(p.data(), uint32_t(p.size()), store_.get(), nullptr), 0);
  }
  // Writes the fields in syntax order and checks none of them, so a bad value reaches the parser
  // as coded. Which optional fields appear depends on the NAL type, the slice type and the specs
  // last given to SetParamSets.
  Bytes Build(const SliceFields &c) const {
    BitBuilder w;
    const int type = c.nal_header & 31;
    const uint64_t t = c.slice_type % 5;
    w.byte(uint8_t(c.nal_header)).ue(c.first_mb_in_slice).ue(c.slice_type).ue(c.pps_id);
    w.u(int(sps_.log2_max_frame_num_minus4 + 4), c.frame_num);
    if (!sps_.frame_mbs_only_flag) {
      w.flag(c.field_pic_flag == 1);
      if (c.field_pic_flag == 1) w.flag(c.bottom_field_flag);
    }
    if (type == 5) w.ue(c.idr_pic_id);
    w.u(int(sps_.log2_max_pic_order_cnt_lsb_minus4 + 4), c.pic_order_cnt_lsb);
    if (t == 1) w.flag(1);  // direct_spatial_mv_pred_flag
    if (t == 0 || t == 1 || t == 3) {
      w.flag(c.override_refs);
      if (c.override_refs) {
        w.ue(c.l0);
        if (t == 1) w.ue(c.l1);
      }
    }
    if (t != 2 && t != 4) {
      w.flag(bool(c.reorder));
      if (c.reorder) c.reorder(w);
      if (t == 1) {
        w.flag(bool(c.reorder));
        if (c.reorder) c.reorder(w);
      }
    }
    if (c.weights) c.weights(w);
    // Marking is coded only when nal_ref_idc is not 0. An IDR slice has two plain flags in place
    // of the adaptive commands, so c.marking is not used for it.
    if ((c.nal_header >> 5) & 3) {
      if (type == 5) {
        w.flag(0).flag(0);
      } else {
        w.flag(bool(c.marking));
        if (c.marking) c.marking(w);
      }
    }
    if (pps_.entropy_coding_mode_flag && t != 2 && t != 4) w.ue(c.cabac_init_idc);
    w.se(c.slice_qp_delta);
    if (pps_.deblocking_filter_control_present_flag) {
      w.ue(c.deblocking_idc);
      if (c.deblocking_idc != 1) w.se(c.alpha).se(c.beta);
    }
    // Parse looks for this pattern after a successful parse. Its alternating bits, 10101, give
    // away a position that is one bit off.
    w.u(5, 0x15);  // the first bits of slice data
    return w.take();
  }
  // Parses in mode 0 with null auxiliary outputs, as for a primary slice. The position is checked
  // only on success, since a refused header may stop anywhere; the check catches a field read with
  // the wrong width even if no test compares that field.
  int Parse(const SliceFields &c, SliceHeader *sh, uint8_t postProcessingOn = 0, Bitstream *after = nullptr) {
    Bytes unit = Build(c);
    Bitstream bs;
    Bitstream::Init(unit.data(), uint32_t(unit.size()), &bs);
    int r = PullSliceHeader(&bs, store_.get(), sh, 0, nullptr, 0, nullptr, postProcessingOn, nullptr);
    if (after) *after = bs;
    if (r == 0) {
      EXPECT_EQ(BitstreamReadBits(&bs, 5), 0x15u);  // stands on the slice data
    }
    return r;
  }
  struct Deleter {
    void operator()(ParamSetStore *s) const { std::free(s); }
  };
  std::unique_ptr<ParamSetStore, Deleter> store_;
  SpsSpec sps_;
  PpsSpec pps_;
};

// Writes n commands, each with a coded difference of 0 and an idc alternating between 0 and 1,
// then the closing 3, which n does not count. Commands(w, 2) gives the codes 0 0 1 0 3.
void Commands(BitBuilder &w, int n) {
  for (int i = 0; i < n; ++i) w.ue(i % 2).ue(0);
  w.ue(3);
}

// Each case edits a default header and expects an exact status: -1 from the reordering commands,
// -666 for SP and SI slices, -8969 for the other refusals. Several cases come in pairs on either
// side of a limit, so a bound moved by one shows.
TEST_F(SliceHeaderTest, AcceptedAndRejected) {
  struct Case {
    const char *what;
    std::function<void(SliceFields &)> edit;
    int result;
  };
  // The picture has 99 macroblocks, so 98 is the last address. The QP base is 26: a delta of 25
  // gives 51, while 26 and -27 give 52 and -1. A list takes at most as many commands as it has
  // references, the closing 3 aside: one reference allows one, sixteen allow sixteen. frame_num
  // has 4 bits, so MaxPicNum is 16 for a frame, and the coded 16 means a difference of 17.
  const Case cases[] = {
      {"P slice", [](SliceFields &) {}, 0},
      {"I slice type 7", [](SliceFields &s) { s.slice_type = 7; }, 0},
      {"B slice", [](SliceFields &s) { s.slice_type = 1; }, 0},
      {"IDR", [](SliceFields &s) { s.nal_header = 0x65; s.slice_type = 2; s.idr_pic_id = 65535; }, 0},
      {"idr_pic_id 65536", [](SliceFields &s) { s.nal_header = 0x65; s.slice_type = 2; s.idr_pic_id = 65536; }, -8969},
      {"slice_type 10", [](SliceFields &s) { s.slice_type = 10; }, -8969},
      {"slice_type 2^32 - 2", [](SliceFields &s) { s.slice_type = 0xFFFFFFFEull; }, -8969},
      {"NAL type 20", [](SliceFields &s) { s.nal_header = 0x54; }, -8969},
      {"forbidden bit", [](SliceFields &s) { s.nal_header = 0xC1; }, -8969},
      {"PPS not stored", [](SliceFields &s) { s.pps_id = 1; }, -8969},
      {"PPS id 256", [](SliceFields &s) { s.pps_id = 256; }, -8969},
      {"SP slice", [](SliceFields &s) { s.slice_type = 3; }, -666},
      {"SI slice", [](SliceFields &s) { s.slice_type = 9; }, -666},
      {"16 frame references", [](SliceFields &s) { s.override_refs = true; s.l0 = 15; }, 0},
      {"17 frame references", [](SliceFields &s) { s.override_refs = true; s.l0 = 16; }, -8969},
      {"33 references", [](SliceFields &s) { s.override_refs = true; s.l0 = 32; }, -8969},
      {"B with 17 list-1 references", [](SliceFields &s) { s.slice_type = 1; s.override_refs = true; s.l1 = 16; }, -8969},
      {"one command, one reference", [](SliceFields &s) { s.reorder = [](BitBuilder &w) { Commands(w, 1); }; }, 0},
      {"two commands, one reference", [](SliceFields &s) { s.reorder = [](BitBuilder &w) { Commands(w, 2); }; }, -1},
      {"reordering idc 4", [](SliceFields &s) { s.reorder = [](BitBuilder &w) { w.ue(4); }; }, -1},
      {"abs_diff_pic_num beyond MaxPicNum", [](SliceFields &s) { s.reorder = [](BitBuilder &w) { w.ue(0).ue(16).ue(3); }; }, -1},
      {"long_term_pic_num 32", [](SliceFields &s) { s.reorder = [](BitBuilder &w) { w.ue(2).ue(32).ue(3); }; }, -1},
      {"16 references, 16 commands", [](SliceFields &s) { s.override_refs = true; s.l0 = 15; s.reorder = [](BitBuilder &w) { Commands(w, 16); }; }, 0},
      {"16 references, 17 commands", [](SliceFields &s) { s.override_refs = true; s.l0 = 15; s.reorder = [](BitBuilder &w) { Commands(w, 17); }; }, -1},
      {"commands without end", [](SliceFields &s) { s.override_refs = true; s.l0 = 15; s.reorder = [](BitBuilder &w) { for (int i = 0; i < 40; ++i) w.ue(0).ue(0); }; }, -1},
      {"eight MMCOs", [](SliceFields &s) { s.marking = [](BitBuilder &w) { for (int i = 0; i < 8; ++i) w.ue(5); w.ue(0); }; }, 0},
      {"nine MMCOs", [](SliceFields &s) { s.marking = [](BitBuilder &w) { for (int i = 0; i < 9; ++i) w.ue(5); w.ue(0); }; }, -8969},
      {"MMCO 7", [](SliceFields &s) { s.marking = [](BitBuilder &w) { w.ue(7).ue(0); }; }, -8969},
      {"long_term_frame_idx 16", [](SliceFields &s) { s.marking = [](BitBuilder &w) { w.ue(6).ue(16).ue(0); }; }, -8969},
      {"max_long_term_frame_idx_plus1 17", [](SliceFields &s) { s.marking = [](BitBuilder &w) { w.ue(4).ue(17).ue(0); }; }, -8969},
      {"SliceQPY 51", [](SliceFields &s) { s.slice_qp_delta = 25; }, 0},
      {"SliceQPY 52", [](SliceFields &s) { s.slice_qp_delta = 26; }, -8969},
      {"SliceQPY -1", [](SliceFields &s) { s.slice_qp_delta = -27; }, -8969},
      {"deblocking idc 2", [](SliceFields &s) { s.deblocking_idc = 2; s.alpha = -6; s.beta = 6; }, 0},
      {"deblocking idc 3", [](SliceFields &s) { s.deblocking_idc = 3; }, -8969},
      {"alpha offset 7", [](SliceFields &s) { s.alpha = 7; }, -8969},
      {"beta offset -7", [](SliceFields &s) { s.beta = -7; }, -8969},
      {"last macroblock", [](SliceFields &s) { s.first_mb_in_slice = 98; }, 0},
      {"past the last macroblock", [](SliceFields &s) { s.first_mb_in_slice = 99; }, -8969},
      {"first_mb_in_slice 2^32 - 2", [](SliceFields &s) { s.first_mb_in_slice = 0xFFFFFFFEull; }, -8969},
  };
  for (const Case &c : cases) {
    SliceFields fields;
    c.edit(fields);
    SliceHeader sh;
    EXPECT_EQ(Parse(fields, &sh), c.result) << c.what;
  }
}

TEST_F(SliceHeaderTest, FieldsAndCopies) {
  SliceFields fields;
  SliceHeader sh;
  ASSERT_EQ(Parse(fields, &sh), 0);
  EXPECT_EQ(sh.frame_num, 3);
  EXPECT_EQ(sh.pic_order_cnt_lsb, 6);
  // No override is coded, so this count is the PPS default. numRefFrames and isCABAC below are not
  // in the slice header either and come from the parameter sets.
  EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 0);
  EXPECT_EQ(sh.numRefFrames, 1);
  EXPECT_EQ(sh.isCABAC, 0);
  EXPECT_EQ(store_->activeSPSId, 0);
  EXPECT_EQ(store_->activeSPSIdSet, 1u);

  fields.reorder = [](BitBuilder &w) { w.ue(2).ue(31).ue(3); };
  // Operation 3 has two operands, the picture number difference (2) and then the long-term index
  // (15, the highest accepted). The 0 ends the list and is stored too.
  fields.marking = [](BitBuilder &w) { w.ue(3).ue(2).ue(15).ue(0); };
  ASSERT_EQ(Parse(fields, &sh), 0);
  EXPECT_EQ(sh.reordering_of_pic_nums_idc[0][0], 2);
  EXPECT_EQ(sh.long_term_pic_num[0][0], 31);
  EXPECT_EQ(sh.reordering_of_pic_nums_idc[0][1], 3);
  EXPECT_EQ(sh.memory_management_control_operation[0], 3);
  EXPECT_EQ(sh.difference_of_pic_nums_minus1[0], 2);
  EXPECT_EQ(sh.long_term_frame_idx[0], 15);
  EXPECT_EQ(sh.memory_management_control_operation[1], 0);

  // An I slice leaves both counts 0 and reads no reordering flag.
  PpsSpec pps;
  pps.num_ref_idx_l0 = 3;
  pps.num_ref_idx_l1 = 2;
  SetParamSets(SpsSpec{}, pps);
  fields = SliceFields{};
  fields.slice_type = 2;
  ASSERT_EQ(Parse(fields, &sh), 0);
  EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 0);
  fields.slice_type = 1;
  ASSERT_EQ(Parse(fields, &sh), 0);
  EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, 3);
  EXPECT_EQ(sh.num_ref_idx_l1_active_minus1, 2);
  // A PPS default of 17 references is too many for a frame.
  pps.num_ref_idx_l0 = 16;
  // The PPS itself decodes, for the same default could serve field slices, which may have 32
  // references. The limit of 16 is applied when a frame slice uses it.
  SetParamSets(SpsSpec{}, pps);
  fields.slice_type = 0;
  EXPECT_EQ(Parse(fields, &sh), -8969);
}

TEST_F(SliceHeaderTest, FieldsAndMbaff) {
  SpsSpec sps;
  sps.frame_mbs_only_flag = 0;
  sps.mb_adaptive_frame_field_flag = 1;
  sps.pic_width_in_mbs_minus1 = 10;
  sps.pic_height_in_map_units_minus1 = 8;  // frames of 11 x 18 MBs
  SetParamSets(sps, PpsSpec{});
  struct Case {
    int field;
    uint64_t first;
    int result;
    int firstMbAddress;
  };
  // The frame has 11 x 18 = 198 macroblocks. In an MBAFF frame the coded number counts pairs, so
  // the address is doubled: 98 gives 196, and 99 gives 198, one past the last. A field holds 99
  // macroblocks and its number is used as it is.
  const Case cases[] = {
      {0, 10, 0, 20},    // MBAFF frame: pairs
      {0, 98, 0, 196},   // the last pair
      {0, 99, -8969, 0}, // its pair address lies past the frame
      {1, 98, 0, 98},    // a field of 11 x 9
      {1, 99, -8969, 0},
  };
  for (const Case &c : cases) {
    SliceFields fields;
    fields.field_pic_flag = c.field;
    fields.bottom_field_flag = 1;
    fields.first_mb_in_slice = c.first;
    SliceHeader sh;
    ASSERT_EQ(Parse(fields, &sh), c.result) << c.first;
    if (c.result == 0) {
      EXPECT_EQ(sh.firstMbAddress, c.firstMbAddress);
    }
  }
  // 32 references are allowed for fields, 16 for frames.
  SliceFields fields;
  fields.field_pic_flag = 1;
  fields.override_refs = true;
  fields.l0 = 31;
  SliceHeader sh;
  EXPECT_EQ(Parse(fields, &sh), 0);
  fields.field_pic_flag = 0;
  EXPECT_EQ(Parse(fields, &sh), -8969);
}

TEST_F(SliceHeaderTest, SanityCheckRefusesAFieldOfAFrameOnlySequence) {
  SliceFields fields;
  SliceHeader sh;
  ASSERT_EQ(Parse(fields, &sh), 0);
  EXPECT_EQ(SliceHeaderSanityCheck(store_.get(), &sh), 0);
  // Such a header cannot be coded, as slices of a frame-only sequence have no field_pic_flag, so
  // the flag is set by hand after parsing.
  sh.field_pic_flag = 1;
  EXPECT_EQ(SliceHeaderSanityCheck(store_.get(), &sh), -8969);
}

TEST_F(SliceHeaderTest, WeightTable) {
  PpsSpec pps;
  // weighted_pred_flag makes P slices carry a table, weighted_bipred_idc 1 does so for B slices.
  // The slices built from here on must therefore supply weights.
  pps.weighted_pred_flag = 1;
  pps.weighted_bipred_idc = 1;
  SetParamSets(SpsSpec{}, pps);
  struct Case {
    const char *what;
    uint64_t lumaDenom, chromaDenom;
    int64_t lumaWeight, chromaOffset;
    int result;
  };
  const Case cases[] = {
      {"in range", 5, 6, -45, 14, 0},
      {"denominators 7", 7, 7, 127, -128, 0},
      {"luma denominator 8", 8, 0, 1, 0, -1},
      {"chroma denominator 8", 0, 8, 1, 0, -1},
      {"luma weight 128", 7, 7, 128, 0, -1},
      {"chroma offset -129", 7, 7, 1, -129, -1},
  };
  for (const Case &c : cases) {
    SliceFields fields;
    // One reference: luma flag, weight and offset 3, then the chroma flag with weight and offset
    // for Cb and for Cr. Cb takes the tested offset and Cr gets 57, so swapped components show.
    fields.weights = [&c](BitBuilder &w) {
      w.ue(c.lumaDenom).ue(c.chromaDenom);
      w.flag(1).se(c.lumaWeight).se(3);
      w.flag(1).se(64).se(c.chromaOffset).se(64).se(57);
    };
    SliceHeader sh;
    ASSERT_EQ(Parse(fields, &sh), c.result) << c.what;
    if (c.result) continue;
    EXPECT_EQ(sh.predWeight[0][0][0], c.lumaWeight);
    EXPECT_EQ(sh.predOffset[0][0][0], 3);
    EXPECT_EQ(sh.predOffset[0][0][1], c.chromaOffset);
    EXPECT_EQ(sh.predOffset[0][0][2], 57);
    EXPECT_EQ(sh.weightedPrediction, 1);
  }
  // Flags 0: weights 2^denominator, offsets 0, for both lists of a B slice.
  SliceFields fields;
  fields.slice_type = 1;
  fields.override_refs = true;
  fields.l0 = 1;
  fields.l1 = 0;
  fields.weights = [](BitBuilder &w) {
    w.ue(7).ue(2);
    for (int i = 0; i < 3; ++i) w.flag(0).flag(0);
  };
  SliceHeader sh;
  ASSERT_EQ(Parse(fields, &sh), 0);
  for (int l = 0; l < 2; ++l) {
    // 2^7 = 128 for luma and 2^2 = 4 for chroma. A derived weight may be 128 although a coded 128
    // is refused above.
    EXPECT_EQ(sh.predWeight[l][0][0], 128);
    EXPECT_EQ(sh.predWeight[l][0][2], 4);
    EXPECT_EQ(sh.predOffset[l][0][1], 0);
  }
  EXPECT_EQ(sh.predWeight[0][1][0], 128);
}

TEST_F(SliceHeaderTest, PostProcessingNeedsDeblockingOff) {
  SliceFields fields;
  SliceHeader sh;
  fields.deblocking_idc = 1;
  ASSERT_EQ(Parse(fields, &sh, 1), 0);
  // The coded 1 is accepted but recorded as 0. Idc 0 and 2, which parse without post-processing,
  // are refused with it.
  EXPECT_EQ(sh.disable_deblocking_filter_idc, 0);
  fields.deblocking_idc = 0;
  EXPECT_EQ(Parse(fields, &sh, 1), -8969);
  fields.deblocking_idc = 2;
  EXPECT_EQ(Parse(fields, &sh, 1), -8969);
}

TEST_F(SliceHeaderTest, AuxiliarySlices) {
  SliceFields fields;
  fields.nal_header = 0x53;  // type 19, nal_ref_idc 2
  fields.slice_type = 0;
  Bytes unit;
  SliceHeader sh;
  // Refused unless the SPS's extension announces 8-bit alpha.
  SeqParamSet &sps = store_->sps[0];
  for (const auto &[idc, depth] : {std::pair{0, 0}, std::pair{2, 0}, std::pair{1, 1}}) {
    sps.aux_format_idc = uint8_t(idc);
    sps.bit_depth_aux_minus8 = uint8_t(depth);
    Bytes bytes = Build(fields);
    for (int32_t mode : {1, 3})
      EXPECT_EQ(DecodeSliceHeader(bytes.data(), uint32_t(bytes.size()), store_.get(), &sh, mode, 0, 0), -8969)
          << idc << " " << depth << " mode " << mode;
    // Outside the alpha modes the unit is no slice at all.
    EXPECT_EQ(DecodeSliceHeader(bytes.data(), uint32_t(bytes.size()), store_.get(), &sh, 0, 0), 0);
  }
  sps.aux_format_idc = 1;
  sps.bit_depth_aux_minus8 = 0;
  int32_t isAux = -1, primaryIsIdr = 1;
  // Mode 1 after an IDR primary: read as an IDR intra slice (so idr_pic_id
  // is read); so too without the primary's flag.
  for (int32_t *flag : {&primaryIsIdr, static_cast<int32_t *>(nullptr)}) {
    // Written as the parser will read it: IDR fields, I slice.
    SliceFields idr = fields;
    // Build must see type 5 here to write idr_pic_id and the IDR marking flags. Only then is the
    // first byte replaced by 0x53, which leaves the IDR syntax behind it.
    idr.nal_header = 0x65;
    idr.slice_type = 2;
    Bytes bytes = Build(idr);
    bytes[0] = 0x53;
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    ASSERT_EQ(PullSliceHeader(&bs, store_.get(), &sh, 1, &isAux, 0, flag, 0, nullptr), 0);
    EXPECT_EQ(sh.slice_type, 7);
    EXPECT_EQ(sh.nal_unit_type, 5);
    EXPECT_EQ(isAux, 1);
  }
  // Modes 3 and 1: a non-IDR primary makes the auxiliary slice type 1.
  for (int32_t mode : {3, 1}) {
    SliceFields primary;
    Bytes bytes = Build(primary);
    Bitstream bs;
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    // Neither 0 nor 1, so the 0 expected below must have been written by the parse of the primary
    // slice. The auxiliary parse then takes the flag as input, so the two calls must come in this
    // order.
    primaryIsIdr = 7;
    ASSERT_EQ(PullSliceHeader(&bs, store_.get(), &sh, mode, &isAux, 0, &primaryIsIdr, 0, nullptr), 0);
    EXPECT_EQ(primaryIsIdr, 0);
    EXPECT_EQ(isAux, 0);
    SliceFields aux = fields;
    aux.slice_type = 2;
    bytes = Build(aux);
    Bitstream::Init(bytes.data(), uint32_t(bytes.size()), &bs);
    ASSERT_EQ(PullSliceHeader(&bs, store_.get(), &sh, mode, &isAux, 0, &primaryIsIdr, 0, nullptr), 0);
    EXPECT_EQ(sh.nal_unit_type, 1);
    EXPECT_EQ(sh.slice_type, 7);
  }
  // Kept as they are when keepAuxNalType is set (the scan's parse), read
  // with the syntax the primary picture's flag gives.
  Bytes bytes = Build(fields);
  // The last argument tells whether the primary picture is IDR. Here it is 0, so no idr_pic_id is
  // read; further down it is 1 and the type 19 unit has to carry one.
  ASSERT_EQ(DecodeSliceHeader(bytes.data(), uint32_t(bytes.size()), store_.get(), &sh, 1, 0, 0), 0);
  EXPECT_EQ(sh.nal_unit_type, 19);
  EXPECT_EQ(sh.slice_type, 0);
  SliceFields idr = fields;
  idr.nal_header = 0x65;
  idr.idr_pic_id = 3;
  bytes = Build(idr);
  bytes[0] = 0x53;
  for (int32_t mode : {1, 3}) {
    ASSERT_EQ(DecodeSliceHeader(bytes.data(), uint32_t(bytes.size()), store_.get(), &sh, mode, 0, 1), 0) << mode;
    EXPECT_EQ(sh.nal_unit_type, 19);
    EXPECT_EQ(sh.idr_pic_id, 3);
  }
}

// Every cut of a long header fails without reading outside the unit.
TEST_F(SliceHeaderTest, TruncatedHeadersFail) {
  PpsSpec pps;
  pps.weighted_pred_flag = 1;
  SetParamSets(SpsSpec{}, pps);
  SliceFields fields;
  fields.override_refs = true;
  fields.l0 = 3;
  fields.reorder = [](BitBuilder &w) { Commands(w, 3); };
  fields.weights = [](BitBuilder &w) {
    w.ue(5).ue(5);
    for (int i = 0; i < 4; ++i) w.flag(1).se(-20).se(7).flag(1).se(30).se(-3).se(31).se(2);
  };
  fields.marking = [](BitBuilder &w) { w.ue(1).ue(3).ue(0); };
  Bytes full = Build(fields);
  // The cut that removes just the last byte is left out, since that byte may hold only bits after
  // the header, and such a cut could parse.
  for (size_t cut = 0; cut + 1 < full.size(); ++cut) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
    std::copy(full.begin(), full.begin() + cut, exact.get());
    Bitstream bs;
    Bitstream::Init(exact.get(), uint32_t(cut), &bs);
    SliceHeader sh;
    EXPECT_NE(PullSliceHeader(&bs, store_.get(), &sh, 0, nullptr, 0, nullptr, 0, nullptr), 0) << "cut " << cut;
  }
}

}  // namespace
