// CAVLC prediction syntax: intra modes, te(v) reference indices and mvd of
// the generic and the specialised parsers.
#include <gtest/gtest.h>

#include <memory>

#include "codec/mb/cavlc_syntax.h"
#include "tests/mb/support/entropy_test_coder.h"

using namespace entropytest;

namespace {

// A cleared MbPredInfo with the fields the parsers take as input already set. The modes fill
// interMbParts.uu from entry 0 upwards, and entries past the list stay zero. n0 and n1 are the
// largest usable ref_idx of each list, so 0 means a single reference.
struct Pred {
  std::unique_ptr<MbPredInfo> p = std::make_unique<MbPredInfo>();
  Pred(uint32_t mode, uint32_t numParts, std::initializer_list<uint8_t> modes, uint8_t n0 = 0, uint8_t n1 = 0) {
    *p = {};
    p->mbPredMode = mode;
    p->numMbPart = numParts;
    // With a chroma format of 1 the intra cases carry a chroma mode; the monochrome variant
    // further down overwrites this with 0.
    p->chroma_format_idc = 1;
    p->num_ref_idx_l0_active_minus1 = n0;
    p->num_ref_idx_l1_active_minus1 = n1;
    int i = 0;
    for (uint8_t m : modes) p->interMbParts.uu[i++].mbPartPredMode = m;
  }
};

// Turns the written bits into a stream for the parser. bs is made from the member bytes, not from
// the temporary that Bytes() returns, so the buffer lasts as long as the reader.
struct Reader {
  std::vector<uint8_t> bytes;
  Bitstream bs;
  explicit Reader(const BitSink &s) : bytes(s.Bytes()) { bs = MakeBitstream(bytes); }
};

TEST(CavlcPredSyntax, RefIdxTeOfOneInvertedBitAndOfUe) {
  // With a range of 1, te(v) is one inverted bit: 1 gives index 0 and 0 gives index 1. The last
  // two rows reach that range from a single reference, because field mode 2 doubles the count: 2 *
  // (0 + 1) - 1 = 1.
  struct Case {
    uint8_t n0;
    uint32_t mbFieldMode;
    uint32_t bit;
    uint8_t want;
  } cases[] = {{1, 0, 1, 0}, {1, 0, 0, 1}, {0, 2, 1, 0}, {0, 2, 0, 1}};
  for (const Case &c : cases) {
    Pred pred(kPredMode_Pred_L0, 1, {kPredMode_Pred_L0}, c.n0);
    BitSink s;
    s.PutBit(c.bit);
    // The mvd pair follows the index directly, so a ref_idx of the wrong length would shift both
    // values as well as the final position.
    s.Se(5);
    s.Se(-7);
    Reader r(s);
    ASSERT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, c.mbFieldMode, 0, pred.p.get()), 0);
    EXPECT_EQ(pred.p->interMbParts.uu[0].refIdxL0, c.want);
    EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[0], 5);
    EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[1], -7);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
  }
  // Range above 1: ue(v); a value beyond the range fails.
  for (uint32_t v : {3u, 4u}) {
    // n0 = 3 allows indices 0 to 3, so 3 parses and 4 has to return -1.
    Pred pred(kPredMode_Pred_L0, 1, {kPredMode_Pred_L0}, 3);
    BitSink s;
    s.Ue(v);
    s.Se(0);
    s.Se(0);
    Reader r(s);
    EXPECT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 0, 0, pred.p.get()), v <= 3 ? 0 : -1);
  }
  // A field macroblock of an MBAFF frame with 16 references may use 31.
  Pred pred(kPredMode_Pred_L0, 1, {kPredMode_Pred_L0}, 15);
  BitSink s;
  // The doubled range is 2 * (15 + 1) - 1 = 31, so this is the largest index that still passes.
  s.Ue(31);
  s.Se(0);
  s.Se(0);
  Reader r(s);
  EXPECT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 2, 0, pred.p.get()), 0);
  EXPECT_EQ(pred.p->interMbParts.uu[0].refIdxL0, 31);
}

TEST(CavlcPredSyntax, PartitionsReadOnlyTheListsTheyUseInPassOrder) {
  // 16x8 with Pred_L0 and Pred_L1: ref_idx_l0 of 0, ref_idx_l1 of 1, mvd_l0
  // of 0, mvd_l1 of 1.
  Pred pred(kPredMode_Pred_L0, 2, {kPredMode_Pred_L0, kPredMode_Pred_L1}, 2, 2);
  // Both ranges are 2, above the one-bit form, so the two indices are written as ue(v). The bits
  // go list by list, not partition by partition.
  BitSink s;
  s.Ue(2);
  s.Ue(1);
  s.Se(3);
  s.Se(-4);
  s.Se(100);
  s.Se(-200);
  Reader r(s);
  ASSERT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 0, 0, pred.p.get()), 0);
  const auto &e = pred.p->interMbParts.uu;
  EXPECT_EQ(e[0].refIdxL0, 2);
  // The list a partition does not use must be marked kRefIdxNone, which keeps it distinct from a
  // decoded index.
  EXPECT_EQ(e[0].refIdxL1, kRefIdxNone);
  EXPECT_EQ(e[1].refIdxL0, kRefIdxNone);
  EXPECT_EQ(e[1].refIdxL1, 1);
  EXPECT_EQ(e[0].mvL0[0], 3);
  EXPECT_EQ(e[0].mvL0[1], -4);
  EXPECT_EQ(e[1].mvL1[0], 100);
  EXPECT_EQ(e[1].mvL1[1], -200);
  EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
}

TEST(CavlcPredSyntax, LongMvdCodesDecodeExactly) {
  // 20 leading zeros: the bit-by-bit path of ue(v).
  Pred pred(kPredMode_Pred_L0, 1, {kPredMode_Pred_L0});
  BitSink s;
  // codeNum is 1060922, and codeNum + 1 lies between 2^20 and 2^21, hence the 20 leading zeros and
  // a code of 41 bits. The se value is -530461, which the 16-bit cast in the expectation wraps to
  // -6173.
  s.Ue((1u << 20) + 12346);  // even codeNum: se value -(k / 2)
  // A short code after the long one shows that the parser stopped at the right bit.
  s.Se(1);
  Reader r(s);
  ASSERT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 0, 0, pred.p.get()), 0);
  EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[0], int16_t(-int32_t(((1u << 20) + 12346) / 2)));
  EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[1], 1);
  EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
}

TEST(CavlcPredSyntax, IntraModesAndChromaMode) {
  {
    Pred pred(kPredMode_Intra_4x4, 0, {});
    BitSink s;
    // Odd blocks send just the flag 1; even blocks send the flag 0 and a 3-bit remainder, here 0,
    // 2, 4 or 6. With the 3-bit chroma mode that makes 8 + 8 * 4 + 3 = 43 bits.
    for (int i = 0; i < 16; ++i) {
      s.PutBit(i & 1);
      if (!(i & 1)) s.Put(uint32_t(i % 8), 3);
    }
    s.Ue(2);
    Reader r(s);
    ASSERT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 0, 0, pred.p.get()), 0);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(pred.p->prev_intra4x4_pred_mode_flag[i], i & 1);
      // No remainder is sent when the flag is 1, so there is no value to compare for those blocks.
      if (!(i & 1)) {
        EXPECT_EQ(pred.p->rem_intra4x4_pred_mode[i], i % 8);
      }
    }
    EXPECT_EQ(pred.p->intra_chroma_pred_mode, 2);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
  }
  {
    Pred pred(kPredMode_Intra_8x8, 0, {});
    BitSink s;
    for (int i = 0; i < 4; ++i) {
      s.PutBit(0);
      s.Put(uint32_t(7 - i), 3);
    }
    s.Ue(3);
    Reader r(s);
    // This case goes through the intra-slice parser, which takes the same inputs in a different
    // argument order.
    ASSERT_EQ(PullMbLayerMbPartitionDetails_IntraSlice(pred.p.get(), 0, 0, &r.bs), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pred.p->rem_intra8x8_pred_mode[i], 7 - i);
    EXPECT_EQ(pred.p->intra_chroma_pred_mode, 3);
  }
  // Intra16x16: only the chroma mode; nothing in monochrome or in an
  // auxiliary picture of the alpha passes.
  for (int variant = 0; variant < 3; ++variant) {
    // Variant 0 is the plain case, 1 is monochrome and 2 sets both auxiliary-picture arguments.
    // ue(1) is 010, so variant 0 consumes 3 bits and the other two must leave the stream
    // untouched.
    Pred pred(kPredMode_Intra_16x16, 0, {});
    if (variant == 1) pred.p->chroma_format_idc = 0;
    BitSink s;
    s.Ue(1);
    Reader r(s);
    ASSERT_EQ(PullMbLayerMbPartitionDetails(variant == 2 ? 1 : 0, &r.bs, 0, variant == 2 ? 1 : 0, pred.p.get()), 0);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), variant == 0 ? 3u : 0u);
  }
  // A chroma mode above 3 fails the macroblock.
  Pred pred(kPredMode_Intra_16x16, 0, {});
  BitSink s;
  s.Ue(4);
  Reader r(s);
  EXPECT_EQ(PullMbLayerMbPartitionDetails(0, &r.bs, 0, 0, pred.p.get()), -1);
  // An inter prediction mode handed to the intra-slice parser must be refused; no further bits are
  // written for it.
  Pred inter(kPredMode_Pred_L0, 1, {kPredMode_Pred_L0});
  EXPECT_EQ(PullMbLayerMbPartitionDetails_IntraSlice(inter.p.get(), 0, 0, &r.bs), -1);
}

TEST(CavlcPredSyntax, SubMacroblocksWithRef0AndDirect) {
  // P_8x8ref0 with four 8x8 sub-macroblocks: no ref_idx, one mvd each.
  {
    // n0 = 3 would normally call for a ref_idx per sub-macroblock. The ref0 type suppresses it,
    // and a parser that read one anyway would take mvd bits for it.
    Pred pred(kPredMode_NA, 4, {kPredMode_Pred_L0, kPredMode_Pred_L0, kPredMode_Pred_L0, kPredMode_Pred_L0}, 3);
    const uint32_t sub[4] = {0, 0, 0, 0}, modes[4] = {kPredMode_Pred_L0, kPredMode_Pred_L0, kPredMode_Pred_L0,
                                                    kPredMode_Pred_L0}, num[4] = {1, 1, 1, 1};
    BitSink s;
    // Entry i receives the pair (2i - 3, 2i - 2), from (-3, -2) for entry 0 to (3, 4) for entry 3.
    for (int i = 0; i < 8; ++i) s.Se(i - 3);
    Reader r(s);
    ASSERT_EQ(PullMbLayerSubMbPartitionDetails(pred.p.get(), &r.bs, kMBType_P_SP, kMBTypeIndex_P_8x8ref0, sub, modes,
                                               num, 0),
              0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(pred.p->interMbParts.uu[i].mvL0[0], 2 * i - 3);
      EXPECT_EQ(pred.p->interMbParts.uu[i].mvL0[1], 2 * i - 2);
    }
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
  }
  // B_8x8: Direct, L1 8x8, Bi 8x4 (two entries), L0 4x4 (four entries);
  // two references per list.
  {
    Pred pred(kPredMode_NA, 8, {}, 1, 1);
    // The 77s make the zero checks below meaningful: the parser itself has to clear the vectors of
    // unused lists and of the Direct sub-macroblock.
    for (auto &e : pred.p->interMbParts.uu) e.mvL0[0] = e.mvL1[0] = 77;
    // num gives how many consecutive entries a sub-macroblock occupies: sub 0 has entry 0, sub 1
    // entry 1, sub 2 entries 2 and 3, and sub 3 entries 4 to 7.
    const uint32_t sub[4] = {0, 2, 4 + 0, 10}, modes[4] = {kPredMode_Direct, kPredMode_Pred_L1, kPredMode_BiPred,
                                                         kPredMode_Pred_L0},
                   num[4] = {1, 1, 2, 4};
    BitSink s;
    s.PutBit(0);  // ref_idx_l0 of sub 2: 1
    s.PutBit(1);  // ref_idx_l0 of sub 3: 0
    s.PutBit(1);  // ref_idx_l1 of sub 1: 0
    s.PutBit(0);  // ref_idx_l1 of sub 2: 1
    // Entries 2 to 7 get x values 10 to 15 in this pass, so entry 7 ends up with y = -15.
    for (int i = 0; i < 6; ++i) {  // mvd_l0: sub 2 (two), sub 3 (four)
      s.Se(10 + i);
      s.Se(-10 - i);
    }
    // Entry 1 gets 20 and entries 2 and 3 get 21 and 22, since the L1 pass skips sub 0 and sub 3.
    for (int i = 0; i < 3; ++i) {  // mvd_l1: sub 1, sub 2 (two)
      s.Se(20 + i);
      s.Se(-20 - i);
    }
    Reader r(s);
    ASSERT_EQ(PullMbLayerSubMbPartitionDetails(pred.p.get(), &r.bs, kMBType_B, kMBTypeIndex_B_8x8, sub, modes, num, 0),
              0);
    const auto &e = pred.p->interMbParts.uu;
    EXPECT_EQ(e[0].refIdxL0, kRefIdxNone);
    EXPECT_EQ(e[0].refIdxL1, kRefIdxNone);
    EXPECT_EQ(e[0].mvL0[0], 0);
    EXPECT_EQ(e[0].mvL1[0], 0);
    EXPECT_EQ(e[1].refIdxL0, kRefIdxNone);
    EXPECT_EQ(e[1].refIdxL1, 0);
    EXPECT_EQ(e[1].mvL0[0], 0);
    EXPECT_EQ(e[2].refIdxL0, 1);
    // One ref_idx is sent per sub-macroblock but stored in each of its entries, so entry 3 repeats
    // the indices of entry 2.
    EXPECT_EQ(e[3].refIdxL0, 1);
    EXPECT_EQ(e[3].refIdxL1, 1);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(e[k].refIdxL0, 0);
    EXPECT_EQ(e[2].mvL0[0], 10);
    EXPECT_EQ(e[7].mvL0[1], -15);
    EXPECT_EQ(e[1].mvL1[0], 20);
    EXPECT_EQ(e[3].mvL1[1], -22);
    EXPECT_EQ(e[4].mvL1[0], 0);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
  }
}

TEST(CavlcPredSyntax, SpecialisedParsersCarryNoRefIdx) {
  {
    // Both lists have a single active reference, so the stream is nothing but mvds: (1, 2) for
    // entry 0 and (3, 4) for entry 1.
    Pred pred(kPredMode_Pred_L0, 2, {kPredMode_Pred_L0, kPredMode_Pred_L0});
    BitSink s;
    for (int i = 0; i < 4; ++i) s.Se(i + 1);
    Reader r(s);
    ASSERT_EQ(PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(0, &r.bs, pred.p.get(), 0), 0);
    EXPECT_EQ(pred.p->interMbParts.uu[1].mvL0[1], 4);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
    // The P-slice parser must refuse a partition that predicts from list 1, and likewise a Direct
    // macroblock.
    Pred bad(kPredMode_Pred_L0, 2, {kPredMode_Pred_L0, kPredMode_Pred_L1});
    EXPECT_EQ(PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(0, &r.bs, bad.p.get(), 0), -1);
    Pred direct(kPredMode_Direct, 16, {});
    EXPECT_EQ(PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(0, &r.bs, direct.p.get(), 0), -1);
  }
  {
    Pred pred(kPredMode_BiPred, 1, {kPredMode_BiPred});
    BitSink s;
    // The single entry takes its L0 pair first, (-1, -2), then its L1 pair, (-3, -4).
    for (int i = 0; i < 4; ++i) s.Se(-i - 1);
    Reader r(s);
    ASSERT_EQ(PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(0, &r.bs, pred.p.get(), 0), 0);
    EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[0], -1);
    EXPECT_EQ(pred.p->interMbParts.uu[0].mvL1[1], -4);
  }
  {
    const uint32_t modes[4] = {kPredMode_Pred_L0, kPredMode_Pred_L0, kPredMode_Pred_L0, kPredMode_Pred_L0};
    // The counts add up to 9 entries and so 18 mvd values. Entry k gets (2k, 2k + 1), which makes
    // the last one (16, 17).
    const uint32_t num[4] = {1, 2, 2, 4};
    Pred pred(kPredMode_NA, 9, {});
    BitSink s;
    for (int i = 0; i < 18; ++i) s.Se(i);
    Reader r(s);
    ASSERT_EQ(PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice(pred.p.get(), num, &r.bs, kMBType_P_SP,
                                                                            modes),
              0);
    EXPECT_EQ(pred.p->interMbParts.uu[8].mvL0[1], 17);
    // The same arguments with a B macroblock type must fail, as this parser serves P macroblocks.
    EXPECT_EQ(PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice(pred.p.get(), num, &r.bs, kMBType_B,
                                                                            modes),
              -1);
  }
  {
    // Direct sub-macroblocks send no bits here but still take up four entries each. Sub 1
    // therefore lands at entry 4 and sub 3 at entry 9, after 4 + 1 + 4 entries.
    const uint32_t sub[4] = {0, 1, 0, 3}, modes[4] = {kPredMode_Direct, kPredMode_Pred_L0, kPredMode_Direct,
                                                    kPredMode_BiPred},
                   num[4] = {4, 1, 4, 1};
    Pred pred(kPredMode_NA, 10, {});
    BitSink s;
    for (int i = 0; i < 6; ++i) s.Se(i + 1);  // L0 of subs 1, 3; L1 of sub 3
    Reader r(s);
    ASSERT_EQ(PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(modes, pred.p.get(), &r.bs, kMBType_B,
                                                                              sub, num),
              0);
    EXPECT_EQ(pred.p->interMbParts.uu[4].mvL0[0], 1);
    EXPECT_EQ(pred.p->interMbParts.uu[9].mvL0[0], 3);
    // Entry 9 holds (3, 4) from the L0 pass and (5, 6) from the L1 pass, so this is the last value
    // written.
    EXPECT_EQ(pred.p->interMbParts.uu[9].mvL1[1], 6);
    EXPECT_EQ(pred.p->interMbParts.uu[0].mvL0[0], 0);
    EXPECT_EQ(BitstreamBitPosition(&r.bs), s.BitCount());
  }
}

}  // namespace
