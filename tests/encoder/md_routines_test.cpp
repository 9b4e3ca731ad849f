// The small routines of the mode decisions: record setters, accessors,
// Exp-Golomb lengths, packed-vector bounds, the Intra16x16 type index, the
// duplicate-slice mark and the faster intra search's entries.
#include "codec/encoder/decision/md_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame_motion_info.h"
#include "codec/core/os_services.h"
#include "codec/core/texture_stats.h"
#include "codec/encoder/decision/faster_intra_wrappers.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/encoder/slice_feedback.h"
#include "codec/mb/mb_types.h"
#include "codec/transform/satd.h"
#include "jvtlib/params.h"

namespace {

PackedMv Pack(int16_t x, int16_t y) { return PackedMv(uint16_t(x)) | (PackedMv(uint16_t(y)) << 16); }

TEST(MdRoutines, ValuesOfTheSmallHelpers) {
  uint8_t modes[17];
  std::memset(modes, 7, sizeof(modes));
  SetIntraModesUnavailable(modes);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(modes[i], 0x22);
  EXPECT_EQ(modes[16], 7);

  // PackedQp: (qp mod 6) in the top three bits, qp / 6 in the low five.
  struct QpCase {
    uint8_t qp, packed;
  };
  for (const QpCase &c : {QpCase{0, 0x00}, QpCase{5, 0xA0}, QpCase{6, 0x01}, QpCase{26, 0x44}, QpCase{51, 0x68}})
    EXPECT_EQ(PackQp(c.qp), c.packed) << int(c.qp);

  EXPECT_FALSE(IsRefIdxUsed(0x20));
  EXPECT_TRUE(IsRefIdxUsed(0));
  EXPECT_TRUE(IsRefIdxUsed(31));
  EXPECT_EQ(IsRefListUsed(0x20), 0u);
  EXPECT_EQ(IsRefListUsed(1), 1u);

  // ue(v): 2 x floor(log2(v + 1)) + 1, the long form for any 32-bit v.
  struct UeCase {
    uint32_t v, bits;
  };
  for (const UeCase &c : {UeCase{0, 1}, UeCase{1, 3}, UeCase{2, 3}, UeCase{3, 5}, UeCase{254, 15}})
    EXPECT_EQ(UeBits(c.v), c.bits) << c.v;
  for (const UeCase &c : {UeCase{0, 1}, UeCase{254, 15}, UeCase{255, 17}, UeCase{65534, 31}, UeCase{65535, 33},
                          UeCase{0x00FFFFFE, 47}, UeCase{0x7FFFFFFE, 61}, UeCase{0xFFFFFFFE, 63}})
    EXPECT_EQ(UeBitsLong(c.v), c.bits) << c.v;

  EXPECT_EQ(ShapeListIndex(0, 0, 0), 0u);
  EXPECT_EQ(ShapeListIndex(0, 1, 1), 5u);
  EXPECT_EQ(ShapeListIndex(0, 2, 0), 6u);
  EXPECT_EQ(ShapeListIndex(1, 3, 3), 23u);
  uint32_t words[48];
  for (uint32_t i = 0; i < 48; ++i) words[i] = 100 + i;
  uint32_t w = 0;
  GetShapeListWord(words, 1, 2, 1, &w);
  EXPECT_EQ(w, 119u);
  GetShapeListWordPlus2(words, 1, 2, 1, &w);
  EXPECT_EQ(w, 143u);

  // Components compare as signed 16-bit values, each on its own.
  EXPECT_EQ(PackedMvMin(Pack(-3, 7), Pack(2, -9)), Pack(-3, -9));
  EXPECT_EQ(PackedMvMax(Pack(-3, 7), Pack(2, -9)), Pack(2, 7));
  EXPECT_EQ(PackedMvMin(Pack(-32768, 32767), Pack(32767, -32768)), Pack(-32768, -32768));
  EXPECT_EQ(PackedMvMax(Pack(-1, -1), Pack(0, 0)), Pack(0, 0));

  EXPECT_TRUE(IsIntraNxNPredMode(kPredMode_Intra_4x4));
  EXPECT_TRUE(IsIntraNxNPredMode(kPredMode_Intra_8x8));
  EXPECT_FALSE(IsIntraNxNPredMode(kPredMode_Intra_16x16));
  EXPECT_FALSE(IsIntraNxNPredMode(kPredMode_Pred_L0));

  // The intra 4x4 mode list of a block's neighbours {left, top, top-right,
  // top-left}: the allowed modes ascending, then the empty place 66.
  struct ModeListCase {
    uint8_t availability[4];
    std::vector<uint8_t> modes;
  } lists[] = {
      {{0, 0, 0, 0}, {2}},
      {{0, 0, 1, 1}, {2}},
      {{1, 0, 0, 0}, {1, 2, 8}},
      {{0, 1, 0, 0}, {0, 2, 3, 7}},
      {{1, 1, 1, 0}, {0, 1, 2, 3, 7, 8}},
      {{1, 1, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const ModeListCase &c : lists) {
    uint8_t list[10];
    std::memset(list, 0xEE, sizeof(list));
    uint32_t mask = 0, want = 0;
    ASSERT_EQ(FillIntra4x4ModeList(c.availability, list, &mask), c.modes.size());
    for (size_t k = 0; k < c.modes.size(); ++k) {
      EXPECT_EQ(list[k], c.modes[k]) << k;
      want |= 1u << c.modes[k];
    }
    EXPECT_EQ(list[c.modes.size()], 66);
    EXPECT_EQ(mask, want);
  }
}

TEST(MdRoutines, CandidateSetters) {
  auto c = std::make_unique<MbModeCandidate>();
  jvtLibParams p{};
  ASSERT_EQ(JVTLibCompSetDefaultParams(&p), 0);

  // Validity: I_NxN always; an Intra16x16 mode when its neighbours are there.
  struct ValidityCase {
    uint8_t index, mode;
    bool top, left, topLeft;
    uint32_t valid;
  };
  const ValidityCase validity[] = {{0, 0, false, false, false, 1}, {1, 0, true, false, false, 1},
                                   {1, 0, false, true, true, 0},   {1, 1, false, true, false, 1},
                                   {1, 2, false, false, false, 1}, {1, 3, true, true, false, 0},
                                   {1, 3, true, true, true, 1}};
  for (const ValidityCase &v : validity) {
    c->mbHeader.mb_type = v.index;
    c->mbPredInfo.Intra16x16PredMode = v.mode;
    SetIntraCandidateValidity(c.get(), v.top, v.left, v.topLeft);
    EXPECT_EQ(c->valid, v.valid) << int(v.index) << " " << int(v.mode);
  }

  // Type: table I with the index and transform flag, motion pointer back to
  // the record's own partitions; a non-zero index is also the 16x16 mode.
  c->mbInfo.mbParts = nullptr;
  SetIntraCandidateType(c.get(), 3, 0, &p);
  EXPECT_EQ(c->mbHeader.mb_type_table, kMBType_I);
  EXPECT_EQ(c->mbHeader.mb_type, 3);
  EXPECT_EQ(c->mbPredInfo.Intra16x16PredMode, 3);
  EXPECT_EQ(c->mbInfo.mbParts, c->motionParts);
  EXPECT_EQ(c->mbPredInfo.chroma_format_idc, 1);
  SetIntraCandidateType(c.get(), kMBTypeIndex_I_NxN, 1, &p);
  EXPECT_EQ(c->mbHeader.mb_type, kMBTypeIndex_I_NxN);
  EXPECT_EQ(c->mbHeader.transform_size_8x8_flag, 1);
  EXPECT_EQ(c->mbPredInfo.mbPredMode, kPredMode_Intra_8x8);
  p.alphaOrMonoEncode = 1;
  SetIntraCandidateType(c.get(), 1, 0, &p);
  EXPECT_EQ(c->mbPredInfo.chroma_format_idc, 0);

  // QP setters: an intra record is reset, its modes taken from the words.
  std::memset(&c->mbInfo, 0x11, sizeof(c->mbInfo));
  c->mbInfo.mbParts = c->motionParts;
  uint32_t modes[16];
  for (uint32_t i = 0; i < 16; ++i) modes[i] = 0xAB00 + i % 9;
  SetIntraCandidateQp(c.get(), 30, -2, 12.5, 0.25, true, 3, modes);
  EXPECT_EQ(c->mbHeader.QPY, 30);
  EXPECT_EQ(c->mbHeader.mb_qp_delta, -2);
  EXPECT_EQ(c->lambda, 12.5);
  EXPECT_EQ(c->decodeCostWeight, 0.25);
  EXPECT_EQ(c->mbPredInfo.intra_chroma_pred_mode, 3);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c->mbInfo.intraPredModes[i], i % 9);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(c->mbInfo.nonZeroCount[i], 0);
  EXPECT_EQ(c->mbInfo.cabacSEInfo.mb_type_table, 255);
  EXPECT_EQ(c->mbInfo.cabacSEInfo.mbPartsEnc, c->motionParts);
  SetIntraCandidateQp(c.get(), 31, 1, 1.0, 0.0, false, 0, nullptr);
  EXPECT_EQ(c->mbInfo.intraPredModes[0], 0x22);

  c->mbInfo.mbParts = nullptr;
  SetCandidateQp(c.get(), 40, 3, 99.0);
  EXPECT_EQ(c->mbHeader.QPY, 40);
  EXPECT_EQ(c->mbHeader.mb_qp_delta, 3);
  EXPECT_EQ(c->lambda, 99.0);
  EXPECT_EQ(c->mbInfo.mbParts, c->motionParts);
}

TEST(MdRoutines, RecordAccessors) {
  MbDecisionInfo d{};
  d.interCost.rate = 17;
  d.interCost.cost = 1234;
  const RdCost got = GetDecisionInterCost(&d);
  EXPECT_EQ(got.rate, 17u);
  EXPECT_EQ(got.cost, 1234u);

  uint32_t activity[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TextureStats t{};
  t.blockActivity = activity;
  EXPECT_EQ(GetBlockActivity(&t, 0), 1u);
  EXPECT_EQ(GetBlockActivity(&t, 6), 7u);
}

// The Intra16x16 index: 1 + mode + 4 x chroma pattern, + 12 with all luma.
TEST(MdRoutines, Intra16x16TypeIndex) {
  MbHeader h{};
  MbPredInfo pred{};
  MacroBlockCtx mb{};
  mb.mbHeaderPtr = &h;
  mb.mbPredInfoPtr = &pred;
  struct Case {
    uint8_t index, mode, cbpLuma, cbpChroma, want;
  };
  const Case cases[] = {{0, 2, 15, 2, 0}, {1, 0, 0, 0, 1}, {1, 3, 0, 0, 4},
                        {5, 2, 0, 1, 7},  {1, 1, 15, 2, 22}, {24, 3, 15, 2, 24}};
  for (const Case &c : cases) {
    h.mb_type = c.index;
    pred.Intra16x16PredMode = c.mode;
    h.CodedBlockPatternLuma = c.cbpLuma;
    h.CodedBlockPatternChroma = c.cbpChroma;
    SetIntra16x16MbTypeIndex(&mb);
    EXPECT_EQ(h.mb_type, c.want) << int(c.mode) << " " << int(c.cbpLuma) << " " << int(c.cbpChroma);
  }
}

// Entry i of the duplicate list counts only while the list is on and holds
// one to seven entries.
TEST(MdRoutines, DuplicateSliceMark) {
  SliceFeedback f{};
  f.duplicate.setting = 1;
  f.duplicate.count = 3;
  f.duplicateMarks[1] = 1;
  f.duplicateMarks[4] = 1;
  EXPECT_EQ(GetDuplicateSliceMark(f, 0), 0u);
  EXPECT_EQ(GetDuplicateSliceMark(f, 1), 1u);
  EXPECT_EQ(GetDuplicateSliceMark(f, 4), 0u);
  f.duplicate.count = kMaxNumSlicesForVenku;
  EXPECT_EQ(GetDuplicateSliceMark(f, 1), 0u);
  f.duplicate.count = 3;
  f.duplicate.setting = 0;
  EXPECT_EQ(GetDuplicateSliceMark(f, 1), 0u);
}

// The pair entries give the kernels' results with SSE2 and fall back as
// their comments say without it.
TEST(MdRoutines, FasterIntraEntriesFollowTheSimdLevel) {
  alignas(16) int16_t residual[32];
  for (int i = 0; i < 32; ++i) residual[i] = int16_t((i * 37) % 61 - 30);
  uint32_t a = 0, b = 0, wantA = 0, wantB = 0;
  SatdResidual4x4Pair(residual, &wantA, &wantB);
  const int level = SimdLevel;
  for (int l : {1, 0}) {
    SimdLevel = l;
    SatdOfResidualPair(residual, &a, &b);
    EXPECT_EQ(a, wantA);
    EXPECT_EQ(b, wantB);
  }
  alignas(16) uint8_t predA[16], predB[16];
  alignas(16) int16_t source[32], out[32], want[32];
  for (int i = 0; i < 16; ++i) predA[i] = uint8_t(i * 13), predB[i] = uint8_t(255 - i * 7);
  for (int i = 0; i < 32; ++i) source[i] = int16_t((i * 29) % 256);
  SimdLevel = 0;
  EXPECT_EQ(MyGet4x4ResidualOfTwoModesInPairs(predA, predB, source, out), nullptr);
  SimdLevel = 1;
  // Row y of mode A in columns 0..3, of mode B in columns 4..7.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      want[8 * y + x] = int16_t(source[8 * y + x] - (x < 4 ? predA[4 * y + x] : predB[4 * y + x - 4]));
  ASSERT_NE(MyGet4x4ResidualOfTwoModesInPairs(predA, predB, source, out), nullptr);
  EXPECT_EQ(std::memcmp(out, want, sizeof(out)), 0);
  SimdLevel = level;
}

}  // namespace
