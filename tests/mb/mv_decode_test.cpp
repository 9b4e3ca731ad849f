// Motion-vector decoding: vectors equal prediction plus difference against
// the test-side predictor, the generic, SSE2 and P-slice forms agree,
// inference, clean-up, coalescing and the rejected inputs.
#include "codec/mb/mv_decode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/direct_pred.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_motion_world.h"
#include "tests/mb/support/mb_record.h"

namespace {

struct Mb : mbtest::MbRecord {
  std::unique_ptr<Frame> l0{new Frame()}, l1{new Frame()};

  Mb() {
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    current.mbParts = store;
    ctx.refPicList0 = list0;
    ctx.refPicList1 = list1;
    list0[0] = l0.get();
    list1[0] = l1.get();
    ctx.numRefIdxL0 = ctx.numRefIdxL1 = 1;
    for (int i = 0; i < 66; ++i) ctx.refIdxToPicId[i] = static_cast<uint8_t>(i + 1);
    ctx.refIdxToPicId[32] = ctx.refIdxToPicId[65] = 0;
  }
};

// A random coded P or B macroblock (no direct partitions) with mvd values.
void RandomCodedMb(twin::Rng &rng, Mb &m, bool bSlice, int refs) {
  MbHeader &h = m.header;
  h.mb_type_table = bSlice ? kMBType_B : kMBType_P_SP;
  h.mb_type = static_cast<uint8_t>(bSlice ? rng.Range(1, 22) : rng.Range(0, 4));
  for (int i = 0; i < 4; ++i)
    h.sub_mb_type[i] = static_cast<uint32_t>(bSlice ? rng.Range(1, 12) : rng.Range(0, 3));
  m.predInfo->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(refs - 1);
  m.predInfo->num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(refs - 1);
  ASSERT_EQ(0, SetPredInfo(1, 1, &h, m.predInfo.get()));
  const int maxRef = (m.ctx.mbFieldMode == 2 ? 2 : 1) * refs - 1;
  for (uint32_t i = 0; i < m.predInfo->numMbPart; ++i) {
    MbPartEntry &e = m.predInfo->interMbParts.uu[i];
    const uint8_t mode = e.mbPartPredMode;
    e.refIdxL0 = (mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred) ? static_cast<uint8_t>(rng.Range(0, maxRef)) : kRefIdxNone;
    e.refIdxL1 = (mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred) ? static_cast<uint8_t>(rng.Range(0, maxRef)) : kRefIdxNone;
    for (int c = 0; c < 2; ++c) {
      e.mvL0[c] = static_cast<int16_t>(rng.Range(-20, 20));
      e.mvL1[c] = static_cast<int16_t>(rng.Range(-20, 20));
    }
  }
}

TEST(DecodeMotionVector, VectorsArePredictionPlusDifference) {
  twin::Rng rng(606);
  int checked = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    const bool mbaff = rng.Bit();
    oracle::MotionWorld world;
    world.Randomise(rng, mbaff, 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    Mb m;
    m.current.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(world.pic.fieldFlag[n]);
    world.Attach(n, &m.ctx, &m.current);
    m.current.mbParts = m.store;
    const bool bSlice = rng.Bit();
    RandomCodedMb(rng, m, bSlice, rng.Range(1, 2));
    if (HasFatalFailure()) return;
    // Expected: partitions in order, each predicted from the final vectors of
    // the earlier ones.
    MbPartEntry expect[16];
    memcpy(expect, m.predInfo->interMbParts.uu, sizeof(expect));
    if (!bSlice && m.header.mb_type == kMBTypeIndex_P_8x8ref0)
      for (MbPartEntry &e : expect) e.refIdxL0 = 0;  // no ref_idx in the stream
    const int layout = expect[0].u.map4x4ToPartIdx;
    const auto rects = oracle::PartitionRects(layout);
    const bool directional = rects.size() == 2;
    for (size_t p = 0; p < rects.size(); ++p) {
      int mvp[2][2];
      world.Mvp(n, expect, layout, static_cast<int>(p), rects[p].w, directional, mvp);
      expect[p].mvL0[0] = static_cast<int16_t>(expect[p].mvL0[0] + mvp[0][0]);
      expect[p].mvL0[1] = static_cast<int16_t>(expect[p].mvL0[1] + mvp[0][1]);
      expect[p].mvL1[0] = static_cast<int16_t>(expect[p].mvL1[0] + mvp[1][0]);
      expect[p].mvL1[1] = static_cast<int16_t>(expect[p].mvL1[1] + mvp[1][1]);
    }
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx)) << iter;
    for (size_t p = 0; p < rects.size(); ++p) {
      const MbPartEntry &got = m.store[p];
      const uint8_t mode = bSlice ? expect[p].mbPartPredMode : static_cast<uint8_t>(kPredMode_Pred_L0);
      EXPECT_EQ(mode, got.mbPartPredMode);
      if (mode != kPredMode_Pred_L1) {
        EXPECT_EQ(expect[p].mvL0[0], got.mvL0[0]) << iter << " p " << p;
        EXPECT_EQ(expect[p].mvL0[1], got.mvL0[1]) << iter << " p " << p << " layout " << layout << " mbaff " << mbaff << " n " << n << " b " << bSlice << " t " << int(m.header.mb_type);
        const uint32_t idx = mbaff && world.pic.fieldFlag[n] ? got.refIdxL0 >> 1 : got.refIdxL0;
        EXPECT_EQ(idx + 1, got.picIdL0);
      } else {
        EXPECT_EQ(kRefIdxNone, got.refIdxL0);
        EXPECT_EQ(0, got.picIdL0);
        EXPECT_EQ(0, got.mvL0[0]);
      }
      if (mode != kPredMode_Pred_L0) {
        EXPECT_EQ(expect[p].mvL1[0], got.mvL1[0]) << iter << " p " << p;
        EXPECT_EQ(expect[p].mvL1[1], got.mvL1[1]) << iter << " p " << p;
      } else {
        EXPECT_EQ(kRefIdxNone, got.refIdxL1);
        EXPECT_EQ(0, got.picIdL1);
        EXPECT_EQ(0, got.mvL1[1]);
      }
      ++checked;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(DecodeMotionVector, FormsAgreeOnFrameMacroblocks) {
  twin::Rng rng(707);
  for (int iter = 0; iter < 1500; ++iter) {
    oracle::MotionWorld world;
    world.Randomise(rng, false, 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    const int kind = rng.Range(0, 3);  // coded P, coded B, P_Skip, direct B
    Mb a;
    world.Attach(n, &a.ctx, &a.current);
    a.current.mbParts = a.store;
    if (kind < 2) {
      RandomCodedMb(rng, a, kind == 1, rng.Range(1, 3));
    } else if (kind == 2) {
      a.header.mb_type_table = kMBType_P_Skip;
      SetSkippedP_MbParts(nullptr, a.predInfo.get());
    } else {
      a.header.mb_type_table = rng.Bit() ? kMBType_B_Skip : kMBType_B;
      a.header.mb_type = 0;
      a.predInfo->direct_8x8_inference_flag = static_cast<uint8_t>(rng.Bit());
      a.predInfo->direct_spatial_mv_pred_flag = 1;
      SetDirect16x16B_MbParts(a.predInfo.get());
      a.ctx.colPic = nullptr;  // an intra colocated picture
    }
    if (HasFatalFailure()) return;
    Mb b;
    memcpy(b.predInfo.get(), a.predInfo.get(), sizeof(MbPredInfo));
    b.header = a.header;
    world.Attach(n, &b.ctx, &b.current);
    b.current.mbParts = b.store;
    // Every other macroblock goes through the forms that also copy the
    // final motion into a second record, which must then hold the entries
    // and count and nothing else of the first.
    const bool withCopy = iter & 1;
    std::unique_ptr<MbPredInfo> copyA(new MbPredInfo()), copyB(new MbPredInfo());
    const int ra = withCopy ? DecodeMotionVectorDecoderOnlyWithCopy(&a.ctx, copyA.get())
                            : DecodeMotionVectorDecoderOnly(&a.ctx);
    const int rb = withCopy ? DecodeMotionVectorDecoderOnlyWithCopy_SSE2(&b.ctx, copyB.get())
                            : DecodeMotionVectorDecoderOnly_SSE2(&b.ctx);
    ASSERT_EQ(ra, rb) << iter;
    ASSERT_TRUE(twin::SameBytes(a.predInfo.get(), b.predInfo.get(), sizeof(MbPredInfo))) << iter;
    ASSERT_TRUE(twin::SameBytes(a.store, b.store, sizeof(a.store))) << iter;
    if (withCopy) {
      ASSERT_TRUE(twin::SameBytes(copyA.get(), copyB.get(), sizeof(MbPredInfo))) << iter;
      if (ra == 0) {
        ASSERT_EQ(copyA->numMbPart, a.predInfo->numMbPart) << iter;
        ASSERT_TRUE(twin::SameBytes(&copyA->interMbParts, &a.predInfo->interMbParts, sizeof(InterMbParts))) << iter;
        ASSERT_EQ(copyA->mbPredMode, 0u) << iter;
      }
    }
  }
}

TEST(DecodeMotionVector, PSliceFormsMatchGeneric) {
  twin::Rng rng(808);
  for (int iter = 0; iter < 800; ++iter) {
    oracle::MotionWorld world;
    world.Randomise(rng, false, 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    Mb parsed;
    if (rng.Bit()) {
      RandomCodedMb(rng, parsed, false, rng.Range(1, 3));
    } else {
      parsed.header.mb_type_table = kMBType_P_Skip;
      SetSkippedP_MbParts(nullptr, parsed.predInfo.get());
    }
    if (HasFatalFailure()) return;
    Mb forms[3];
    int (*fn[3])(MacroBlockCtx *) = {DecodeMotionVectorDecoderOnly, DecodeMotionVectorDecoderOnly_Frame_PredSlice,
                                     DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2};
    int status[3];
    for (int i = 0; i < 3; ++i) {
      memcpy(forms[i].predInfo.get(), parsed.predInfo.get(), sizeof(MbPredInfo));
      forms[i].header = parsed.header;
      world.Attach(n, &forms[i].ctx, &forms[i].current);
      forms[i].current.mbParts = forms[i].store;
      status[i] = fn[i](&forms[i].ctx);
    }
    for (int i = 1; i < 3; ++i) {
      ASSERT_EQ(status[0], status[i]);
      ASSERT_TRUE(twin::SameBytes(forms[0].store, forms[i].store, sizeof(forms[0].store))) << iter << " form " << i;
    }
  }
}

TEST(DecodeMotionVector, InferenceCleanupAndRejection) {
  // P_8x8ref0 with several active references still gets index 0 everywhere.
  {
    Mb m;
    m.header.mb_type_table = kMBType_P_SP;
    m.header.mb_type = kMBTypeIndex_P_8x8ref0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    m.predInfo->num_ref_idx_l0_active_minus1 = 3;
    for (int i = 0; i < 4; ++i) m.predInfo->interMbParts.uu[i].refIdxL0 = 9;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, m.store[i].refIdxL0);
  }
  // One active reference but a field macroblock: the parsed index stays.
  {
    Mb m;
    m.ctx.mbFieldMode = 2;
    m.header.mb_type_table = kMBType_P_SP;
    m.header.mb_type = 0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    m.predInfo->interMbParts.uu[0].refIdxL0 = 1;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    EXPECT_EQ(1, m.store[0].refIdxL0);
    EXPECT_EQ(1, m.store[0].picIdL0);  // index 1 of a field macroblock is frame entry 0
  }
  // mvd + mvp wraps at 16 bits.
  {
    Mb m;
    m.header.mb_type_table = kMBType_P_SP;
    m.header.mb_type = 0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    MbPartEntry left[16] = {};
    left[0].u.map4x4ToPartIdx = kLayout16x16;
    left[0].refIdxL0 = 0;
    left[0].refIdxL1 = kRefIdxNone;
    left[0].mvL0[0] = 1;
    MbInfo a{};
    a.mbParts = left;
    a.cabacSEInfo.numMbPart = 1;
    m.ctx.mbA = &a;
    m.predInfo->interMbParts.uu[0].mvL0[0] = 32767;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    EXPECT_EQ(-32768, m.store[0].mvL0[0]);
  }
  // A parsed index beyond the active list, and a non-P macroblock in the P
  // forms, are rejected.
  {
    Mb m;
    m.header.mb_type_table = kMBType_B;
    m.header.mb_type = 3;  // B_Bi_16x16
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    m.predInfo->num_ref_idx_l0_active_minus1 = 1;
    m.predInfo->num_ref_idx_l1_active_minus1 = 1;
    m.predInfo->interMbParts.uu[0].refIdxL1 = 2;
    EXPECT_EQ(-1, DecodeMotionVectorDecoderOnly(&m.ctx));
    m.predInfo->interMbParts.uu[0].refIdxL1 = 1;
    EXPECT_EQ(-1, DecodeMotionVectorDecoderOnly_Frame_PredSlice(&m.ctx));
    EXPECT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    m.header.mb_type_table = kMBType_P_SP;
    m.header.mb_type = 0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    m.predInfo->interMbParts.uu[0].refIdxL0 = 200;
    EXPECT_EQ(-1, DecodeMotionVectorDecoderOnly(&m.ctx));
    m.current.mbParts = nullptr;
    m.predInfo->interMbParts.uu[0].refIdxL0 = 0;
    EXPECT_EQ(-1, DecodeMotionVectorDecoderOnly(&m.ctx));
  }
}

// SetPartitionRefPicIds on its own: picture ids of one entry from a table of
// field modes and reference indices.
TEST(SetPartitionRefPicIds, PictureIdsOfOneEntry) {
  struct Row {
    uint8_t fieldMode, refIdxL0, refIdxL1, picIdL0, picIdL1;
  };
  // List 0 entry i holds 10 + i, list 1 entry i 60 + i; entry 32 of each
  // half is 0 (no reference).
  const Row rows[] = {
      // Frame macroblocks (no MBAFF, and a frame macroblock of a pair): the
      // indices address the lists as they are.
      {0, 0, 32, 10, 0},
      {0, 5, 7, 15, 67},
      {0, 31, 31, 41, 91},
      {0, 32, 32, 0, 0},
      {0, 32, 3, 0, 63},
      {1, 5, 7, 15, 67},
      {1, 1, 1, 11, 61},
      // A field macroblock of a pair: both fields of frame entry i, indices
      // 2i and 2i + 1, give entry i; 32 is not halved (it would give 16).
      {2, 0, 1, 10, 60},
      {2, 5, 7, 12, 63},
      {2, 31, 30, 25, 75},
      {2, 63, 62, 41, 91},
      {2, 32, 32, 0, 0},
      {2, 32, 9, 0, 64},
      {2, 64, 65, 0, 0},  // halved to 32
      // Indices beyond the lists (refused before by the decoder) give 0
      // instead of reading the other half or past the array.
      {0, 33, 40, 0, 0},
      {1, 200, 255, 0, 0},
      {2, 66, 255, 0, 0},
  };
  Mb m;
  for (int i = 0; i < 66; ++i) m.ctx.refIdxToPicId[i] = static_cast<uint8_t>(i < 33 ? 10 + i : 60 + (i - 33));
  m.ctx.refIdxToPicId[32] = m.ctx.refIdxToPicId[65] = 0;
  for (const Row &r : rows) {
    for (uint32_t part : {0u, 3u, 15u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << int(r.fieldMode) << " refs " << int(r.refIdxL0) << ","
                                        << int(r.refIdxL1) << " part " << part);
      m.ctx.mbFieldMode = r.fieldMode;
      MbPartEntry *e = m.predInfo->interMbParts.uu;
      for (int k = 0; k < 16; ++k) {
        e[k] = MbPartEntry{};
        e[k].picIdL0 = e[k].picIdL1 = 0xEE;
      }
      e[part].refIdxL0 = r.refIdxL0;
      e[part].refIdxL1 = r.refIdxL1;
      e[part].mvL0[0] = 7;
      e[part].mvL1[1] = -3;
      e[part].mbPartPredMode = kPredMode_BiPred;
      const MbPartEntry before = e[part];
      ASSERT_EQ(SetPartitionRefPicIds(&m.ctx, part), 0);
      EXPECT_EQ(e[part].picIdL0, r.picIdL0);
      EXPECT_EQ(e[part].picIdL1, r.picIdL1);
      // Nothing else of the entry, and no other entry, changes.
      MbPartEntry after = e[part];
      after.picIdL0 = before.picIdL0;
      after.picIdL1 = before.picIdL1;
      EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
      for (uint32_t k = 0; k < 16; ++k) {
        if (k == part) continue;
        EXPECT_EQ(e[k].picIdL0, 0xEE) << k;
        EXPECT_EQ(e[k].picIdL1, 0xEE) << k;
      }
    }
  }
  // An entry index beyond the 16 entries addresses entry 0.
  m.ctx.mbFieldMode = 0;
  MbPartEntry *e = m.predInfo->interMbParts.uu;
  e[0].refIdxL0 = 4;
  e[0].refIdxL1 = 2;
  ASSERT_EQ(SetPartitionRefPicIds(&m.ctx, 16), 0);
  EXPECT_EQ(e[0].picIdL0, 14);
  EXPECT_EQ(e[0].picIdL1, 62);
}

// With one active reference in a list the stream carries no ref_idx for it,
// and every parsed entry holds index 0 there, also the entries of
// sub-macroblocks that do not use that list. A later partition must still
// see such a neighbour as not using the list (index 32, zero vector): here
// only C (sub-macroblock 1) predicts from the list, so sub-macroblock 2
// takes C's vector instead of the median with the unused list of
// sub-macroblock 0 above it.
TEST(DecodeMotionVector, ListNotUsedByAnEarlierSubMacroblockIsUnavailable) {
  for (int used = 0; used < 2; ++used) {
    Mb m;
    m.header.mb_type_table = kMBType_B;
    m.header.mb_type = kMBTypeIndex_B_8x8;
    const uint32_t usedType = used ? 2 : 1;   // B_L1_8x8 : B_L0_8x8
    const uint32_t otherType = used ? 1 : 2;  // the other list only
    m.header.sub_mb_type[0] = otherType;
    for (int i = 1; i < 4; ++i) m.header.sub_mb_type[i] = usedType;
    m.predInfo->num_ref_idx_l0_active_minus1 = 0;
    m.predInfo->num_ref_idx_l1_active_minus1 = 0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    ASSERT_EQ(4u, m.predInfo->numMbPart);
    MbPartEntry *e = m.predInfo->interMbParts.uu;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, used ? e[i].refIdxL1 : e[i].refIdxL0) << i;
    int16_t *mvd1 = used ? e[1].mvL1 : e[1].mvL0;
    mvd1[0] = 6;
    mvd1[1] = -2;
    int16_t *mvd0 = used ? e[0].mvL0 : e[0].mvL1;  // sub-macroblock 0's own list
    mvd0[0] = 3;
    mvd0[1] = 5;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    const int16_t *mv1 = used ? m.store[1].mvL1 : m.store[1].mvL0;
    const int16_t *mv2 = used ? m.store[2].mvL1 : m.store[2].mvL0;
    const int16_t *mv3 = used ? m.store[3].mvL1 : m.store[3].mvL0;
    // Sub-macroblock 1: only A (sub-macroblock 0) is available, and it does
    // not use the list: prediction (0, 0).
    EXPECT_EQ(6, mv1[0]) << used;
    EXPECT_EQ(-2, mv1[1]) << used;
    // Sub-macroblock 2: A outside the picture, B (0) not using the list, C
    // (1) the one neighbour with index 0.
    EXPECT_EQ(6, mv2[0]) << used;
    EXPECT_EQ(-2, mv2[1]) << used;
    // Sub-macroblock 3: A (2) and B (1) use the list, D in C's place (0)
    // does not: the median of (6, -2), (6, -2) and (0, 0).
    EXPECT_EQ(6, mv3[0]) << used;
    EXPECT_EQ(-2, mv3[1]) << used;
    EXPECT_EQ(kRefIdxNone, used ? m.store[0].refIdxL1 : m.store[0].refIdxL0) << used;
  }
}

// Every sub-macroblock is checked, in the lists it uses: an index beyond the
// active list is rejected wherever it stands; an unused list's index, or a
// list of one active reference (no index in the stream), is not.
TEST(DecodeMotionVector, ParsedIndicesCheckedInEverySubMacroblock) {
  struct Case {
    int sub;       // sub-macroblock holding the index
    int list;      // 0 or 1
    uint8_t refs;  // active references of that list
    uint8_t idx;   // parsed index
    int status;
  } const cases[] = {
      {0, 0, 2, 2, -1}, {0, 1, 2, 7, 0},  {1, 1, 2, 2, -1}, {1, 0, 2, 9, 0},  {2, 0, 2, 3, -1},
      {2, 1, 2, 2, -1}, {3, 1, 2, 2, -1}, {3, 0, 2, 1, 0},  {3, 1, 1, 5, 0},  {2, 0, 1, 4, 0},
  };
  for (const Case &c : cases) {
    Mb m;
    m.header.mb_type_table = kMBType_B;
    m.header.mb_type = kMBTypeIndex_B_8x8;
    const uint32_t types[4] = {1, 2, 3, 3};  // B_L0_8x8, B_L1_8x8, B_Bi_8x8, B_Bi_8x8
    for (int i = 0; i < 4; ++i) m.header.sub_mb_type[i] = types[i];
    m.predInfo->num_ref_idx_l0_active_minus1 = c.list == 0 ? uint8_t(c.refs - 1) : 1;
    m.predInfo->num_ref_idx_l1_active_minus1 = c.list == 1 ? uint8_t(c.refs - 1) : 1;
    ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    ASSERT_EQ(4u, m.predInfo->numMbPart);
    MbPartEntry *e = m.predInfo->interMbParts.uu;
    for (int i = 0; i < 4; ++i) e[i].refIdxL0 = e[i].refIdxL1 = 0;
    (c.list == 0 ? e[c.sub].refIdxL0 : e[c.sub].refIdxL1) = c.idx;
    EXPECT_EQ(c.status, DecodeMotionVectorDecoderOnly(&m.ctx)) << c.sub << " " << c.list << " " << int(c.idx);
    EXPECT_EQ(c.status, DecodeMotionVectorDecoderOnly_SSE2(&m.ctx)) << c.sub << " " << c.list << " " << int(c.idx);
    if (c.status == 0) {
      const bool uses = types[c.sub] == 3 || int(types[c.sub]) == c.list + 1;
      const uint8_t stored = c.list == 0 ? m.store[c.sub].refIdxL0 : m.store[c.sub].refIdxL1;
      EXPECT_EQ(uses ? (c.refs == 1 ? 0 : c.idx) : kRefIdxNone, stored) << c.sub << " " << c.list;
    }
  }
}

TEST(DecodeMotionVector, CoalescesEqualDirectMotionOnly) {
  for (int table : {kMBType_B_Skip, kMBType_B}) {
    Mb m;
    m.header.mb_type_table = static_cast<uint8_t>(table);
    m.header.mb_type = table == kMBType_B ? kMBTypeIndex_B_8x8 : 0;
    m.predInfo->direct_spatial_mv_pred_flag = 1;
    m.predInfo->direct_8x8_inference_flag = 1;
    if (table == kMBType_B) {
      for (int i = 0; i < 4; ++i) m.header.sub_mb_type[i] = 0;
      ASSERT_EQ(0, SetPredInfo(1, 1, &m.header, m.predInfo.get()));
    } else {
      SetDirect16x16B_MbParts(m.predInfo.get());
    }
    m.current.cabacSEInfo.numMbPart = 4;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&m.ctx));
    if (table == kMBType_B_Skip) {
      EXPECT_EQ(1u, m.predInfo->numMbPart);
      EXPECT_EQ(kLayout16x16, m.store[0].u.map4x4ToPartIdx);
      EXPECT_EQ(1, m.current.cabacSEInfo.numMbPart);
    } else {
      EXPECT_EQ(4u, m.predInfo->numMbPart);  // B_8x8 with four direct sub-macroblocks stays split
    }
    EXPECT_EQ(kPredMode_BiPred, m.store[0].mbPartPredMode);
  }
  MbPartEntry e[16] = {};
  for (auto &x : e) {
    x.mbPartPredMode = kPredMode_Pred_L0;
    x.refIdxL1 = 5;  // not compared for list 0 partitions
  }
  e[3].refIdxL1 = 6;
  EXPECT_EQ(1, S_CanCoalesce__cd(&e[0].mbPartPredMode, 4, e));
  e[15].mvL0[1] = 1;
  EXPECT_EQ(1, S_CanCoalesce__cd(&e[0].mbPartPredMode, 4, e));
  EXPECT_EQ(0, S_CanCoalesce__cd(&e[0].mbPartPredMode, 16, e));
  e[2].mbPartPredMode = kPredMode_BiPred;
  EXPECT_EQ(0, S_CanCoalesce__cd(&e[0].mbPartPredMode, 4, e));

  // One field of one later entry differs: only a field of a list the mode
  // uses keeps the partitions apart.
  enum Field { kMvL0X, kMvL0Y, kMvL1X, kMvL1Y, kRefL0, kRefL1 };
  struct ModeCase {
    uint8_t mode;
    bool usesL0, usesL1;
  };
  for (const ModeCase &mc : {ModeCase{kPredMode_Pred_L0, true, false}, ModeCase{kPredMode_Pred_L1, false, true},
                             ModeCase{kPredMode_BiPred, true, true}}) {
    for (int field = kMvL0X; field <= kRefL1; ++field) {
      for (uint32_t k = 1; k < 16; k += 7) {
        MbPartEntry f[16] = {};
        for (auto &x : f) {
          x.mbPartPredMode = mc.mode;
          x.mvL0[0] = 3, x.mvL0[1] = -2, x.mvL1[0] = 7, x.mvL1[1] = 1;
          x.refIdxL0 = 1, x.refIdxL1 = 2;
        }
        switch (field) {
          case kMvL0X: f[k].mvL0[0] = -3; break;
          case kMvL0Y: f[k].mvL0[1] = 2; break;
          case kMvL1X: f[k].mvL1[0] = 8; break;
          case kMvL1Y: f[k].mvL1[1] = -1; break;
          case kRefL0: f[k].refIdxL0 = 0; break;
          case kRefL1: f[k].refIdxL1 = 3; break;
        }
        const bool usedField = field == kMvL0X || field == kMvL0Y || field == kRefL0 ? mc.usesL0 : mc.usesL1;
        const uint32_t parts = k < 4 ? 4 : 16;
        EXPECT_EQ(usedField ? 0 : 1, S_CanCoalesce__cd(&f[0].mbPartPredMode, parts, f))
            << "mode " << int(mc.mode) << " field " << field << " entry " << k;
      }
    }
  }
}

// Direct partitions that share a colocated partition (a colocated 16x16 or
// intra macroblock) reuse one derivation; the result must be what deriving
// every partition on its own gives, also when the colocated partitions
// differ from block to block.
TEST(DecodeMotionVector, DirectPartitionsMatchTheirOwnDerivation) {
  twin::Rng rng(2626);
  int reused = 0, distinct = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    Mb m;
    PicMotionField field{};
    PicMotionFieldSetDefaults(&field);
    MbPartEntry *slot = field.defaultEntryPtrs[0];
    field.mbParts = &slot;
    field.numMbSlots = 1;
    m.l1->motionField = &field;
    m.ctx.colPic = m.l1.get();
    m.ctx.PicWidthInMbs = 1;
    m.l0->PicOrderCnt = rng.Range(-20, 20);
    m.l1->PicOrderCnt = rng.Range(-20, 20);
    m.ctx.currPicPOC = rng.Range(-20, 20);
    m.ctx.picIdToFrame[1] = m.l0.get();
    m.ctx.picIdToRefIdxL0[1] = 0;
    alignas(16) MbPartEntry col[16] = {};
    if (rng.Range(0, 4) != 0) {
      const int layouts[4] = {256, 257, 258, rng.Range(0, 255)};
      const int layout = layouts[rng.Range(0, 3)];
      for (int i = 0; i < 16; ++i) {
        MbPartEntry &e = col[i];
        const bool l0 = rng.Bit();
        e.refIdxL0 = l0 ? static_cast<uint8_t>(rng.Range(0, 1)) : kRefIdxNone;
        e.refIdxL1 = l0 ? kRefIdxNone : 0;
        e.picIdL0 = l0 ? 1 : 0;
        e.picIdL1 = l0 ? 0 : 1;
        e.mbPartPredMode = l0 ? kPredMode_Pred_L0 : kPredMode_Pred_L1;
        int16_t *mv = l0 ? e.mvL0 : e.mvL1;
        mv[0] = static_cast<int16_t>(rng.Range(-3, 3));
        mv[1] = static_cast<int16_t>(rng.Range(-3, 3));
      }
      col[0].u.map4x4ToPartIdx = static_cast<uint16_t>(layout);
      slot = col;
    }
    // A left neighbour for spatial direct.
    alignas(16) MbPartEntry left[1] = {};
    left[0].refIdxL0 = 0;
    left[0].refIdxL1 = rng.Bit() ? 0 : kRefIdxNone;
    left[0].mvL0[0] = static_cast<int16_t>(rng.Range(-9, 9));
    left[0].mvL1[1] = static_cast<int16_t>(rng.Range(-9, 9));
    left[0].u.map4x4ToPartIdx = kLayout16x16;
    MbInfo leftInfo{};
    leftInfo.mbParts = left;
    leftInfo.cabacSEInfo.numMbPart = 1;
    m.ctx.mbA = &leftInfo;
    m.ctx.numRefIdxL0 = 1;
    m.predInfo->direct_spatial_mv_pred_flag = static_cast<uint8_t>(rng.Bit());
    m.predInfo->direct_8x8_inference_flag = static_cast<uint8_t>(rng.Bit());
    // B_8x8 with four direct sub-macroblocks: never merged, so every
    // partition's motion stays visible.
    m.header.mb_type_table = kMBType_B;
    m.header.mb_type = kMBTypeIndex_B_8x8;
    m.header.mb_type_coded = kMBTypeIndex_B_8x8;
    for (int i = 0; i < 4; ++i) m.header.sub_mb_type[i] = 0;
    ASSERT_EQ(0, SetPredInfo(m.predInfo->direct_8x8_inference_flag, 1, &m.header, m.predInfo.get()));
    const uint32_t n = m.predInfo->numMbPart;
    m.current.cabacSEInfo.numMbPart = static_cast<uint8_t>(n);

    // Each partition on its own, on a copy of the records.
    Mb ref;
    std::memcpy(ref.predInfo.get(), m.predInfo.get(), offsetof(MbPredInfo, predWeightTables));
    ref.header = m.header;
    std::memcpy(&ref.ctx, &m.ctx, sizeof(MacroBlockCtx));
    ref.ctx.mbHeaderPtr = &ref.header;
    ref.ctx.mbPredInfoPtr = ref.predInfo.get();
    SpatialDirectRefs spatial;
    GetSpatialDirectRefs(&ref.ctx, 0, &spatial);
    int16_t want[16][4];
    bool allSame = true;
    for (uint32_t p = 0; p < n; ++p) {
      ColocatedInfo info;
      SelectColocated(&ref.ctx, p, &info);
      if (m.predInfo->direct_spatial_mv_pred_flag)
        ASSERT_EQ(0, DeriveSpatialDirect(&ref.ctx, p, &spatial, info.colPart, want[p], false));
      else
        ASSERT_EQ(0, DecodeTemporalDirectMvs(&ref.ctx, p, &info, want[p]));
      if (std::memcmp(want[p], want[0], sizeof(want[0])) != 0) allSame = false;
    }

    const bool sse2 = rng.Bit();
    ASSERT_EQ(0, (sse2 ? DecodeMotionVectorDecoderOnly_SSE2 : DecodeMotionVectorDecoderOnly)(&m.ctx)) << iter;
    ASSERT_EQ(n, m.predInfo->numMbPart);
    for (uint32_t p = 0; p < n; ++p) {
      const MbPartEntry &got = m.store[p], &exp = ref.predInfo->interMbParts.uu[p];
      EXPECT_EQ(exp.refIdxL0, got.refIdxL0) << iter << " p " << p;
      EXPECT_EQ(exp.refIdxL1, got.refIdxL1) << iter << " p " << p;
      EXPECT_EQ(exp.mbPartPredMode, got.mbPartPredMode) << iter << " p " << p;
      const bool usesL0 = got.mbPartPredMode != kPredMode_Pred_L1, usesL1 = got.mbPartPredMode != kPredMode_Pred_L0;
      EXPECT_EQ(usesL0 ? want[p][0] : 0, got.mvL0[0]) << iter << " p " << p;
      EXPECT_EQ(usesL0 ? want[p][1] : 0, got.mvL0[1]) << iter << " p " << p;
      EXPECT_EQ(usesL1 ? want[p][2] : 0, got.mvL1[0]) << iter << " p " << p;
      EXPECT_EQ(usesL1 ? want[p][3] : 0, got.mvL1[1]) << iter << " p " << p;
    }
    if (HasFailure()) return;
    (allSame ? reused : distinct) += 1;
  }
  EXPECT_GT(reused, 100);
  EXPECT_GT(distinct, 100);
}

}  // namespace

namespace {

// Damaged records (random bytes in the macroblock's records and in the
// neighbours' stored motion) give a status, never a read outside the
// records; run under AddressSanitizer.
TEST(DecodeMotionVector, DamagedRecordsStayInBounds) {
  twin::Rng rng(1111);
  for (int iter = 0; iter < 3000; ++iter) {
    Mb m;
    auto *raw = reinterpret_cast<uint8_t *>(m.predInfo.get());
    for (size_t i = 0; i < offsetof(MbPredInfo, predWeightTables); ++i) raw[i] = static_cast<uint8_t>(rng.Next());
    m.predInfo->numMbPart = rng.Range(0, 20);
    m.predInfo->interMbParts.uu[0].u.map4x4ToPartIdx = static_cast<uint16_t>(rng.Bit() ? rng.Range(0, 259) : rng.Next());
    m.header.mb_type_table = static_cast<uint8_t>(rng.Range(0, 7));
    m.header.mb_type = static_cast<uint8_t>(rng.Next());
    m.ctx.mbFieldMode = static_cast<uint8_t>(rng.Range(0, 2));
    m.ctx.CurrMbAddr = rng.Range(0, 9);
    m.ctx.PicWidthInMbs = 3;
    // Neighbours with arbitrary stored entries; each keeps a layout word that
    // matches its entries, as the motion store guarantees.
    static MbPartEntry nb[4][16];
    MbInfo infos[4] = {};
    for (int k = 0; k < 4; ++k) {
      for (auto &e : nb[k])
        for (size_t b = 0; b < sizeof(e); ++b) reinterpret_cast<uint8_t *>(&e)[b] = static_cast<uint8_t>(rng.Next());
      nb[k][0].u.map4x4ToPartIdx = static_cast<uint16_t>(rng.Range(0, 259));
      infos[k].mbParts = rng.Range(0, 5) ? nb[k] : nullptr;
      infos[k].cabacSEInfo.numMbPart = static_cast<uint8_t>(rng.Next());
      infos[k].cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(rng.Bit());
    }
    m.ctx.mbA = rng.Bit() ? &infos[0] : nullptr;
    m.ctx.mbB = rng.Bit() ? &infos[1] : nullptr;
    m.ctx.mbC = rng.Bit() ? &infos[2] : nullptr;
    m.ctx.mbD = rng.Bit() ? &infos[3] : nullptr;
    m.ctx.mbA2 = rng.Bit() ? &infos[1] : nullptr;
    m.ctx.colPic = rng.Bit() ? m.l1.get() : nullptr;
    m.ctx.colocatedStructure = static_cast<uint8_t>(rng.Range(0, 2));
    m.ctx.field_pic_flag = static_cast<uint8_t>(rng.Bit());
    m.ctx.MbaffFrameFlag = static_cast<uint8_t>(rng.Bit());
    m.ctx.numRefIdxL0 = rng.Range(0, 40);
    for (uint8_t &id : m.ctx.refIdxToPicId) id = static_cast<uint8_t>(rng.Next());
    for (uint8_t &r : m.ctx.picIdToRefIdxL0) r = static_cast<uint8_t>(rng.Next());
    int (*forms[4])(MacroBlockCtx *) = {DecodeMotionVectorDecoderOnly, DecodeMotionVectorDecoderOnly_SSE2,
                                        DecodeMotionVectorDecoderOnly_Frame_PredSlice,
                                        DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2};
    const int status = forms[rng.Range(0, 3)](&m.ctx);
    ASSERT_TRUE(status == 0 || status == -1) << iter;
    if (status == 0) {
      for (uint32_t p = 0; p < m.predInfo->numMbPart; ++p) {
        const MbPartEntry &e = m.store[p];
        const uint32_t l0 = (m.predInfo->num_ref_idx_l0_active_minus1 + 1u) * (m.ctx.mbFieldMode == 2 ? 2 : 1);
        ASSERT_TRUE(e.refIdxL0 == kRefIdxNone || e.refIdxL0 < l0) << iter;
      }
    }
  }
}

}  // namespace
