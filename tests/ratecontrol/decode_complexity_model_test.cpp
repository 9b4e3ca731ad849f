// The decode-complexity model: sub-sample classes, the accumulation of
// macroblocks, the decode-time estimate and the restriction levels.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/decode_complexity.h"
#include "codec/mb/mb_context.h"

namespace {

// A macroblock context with its header, prediction and neighbour records.
struct MbFixture {
  MbHeader header{};
  MbPredInfo pred{};
  MbInfo info{};
  MacroBlockCtx ctx{};
  MbFixture(uint8_t table, uint8_t index) {
    header.mb_type_table = table;
    header.mb_type = index;
    header.QPY = 30;
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = &pred;
    ctx.currMbInfo = &info;
    info.mbParts = pred.interMbParts.uu;  // the stored motion, as after decoding
    pred.interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
    pred.numMbPart = 1;
  }
  void Part(int k, uint8_t mode, int16_t x0, int16_t y0, int16_t x1 = 0, int16_t y1 = 0) {
    MbPartEntry &e = pred.interMbParts.uu[k];
    e.mbPartPredMode = mode;
    e.mvL0[0] = x0;
    e.mvL0[1] = y0;
    e.mvL1[0] = x1;
    e.mvL1[1] = y1;
  }
};

}  // namespace

TEST(DecodeComplexity, SubPelClasses) {
  const struct {
    uint8_t x, y, c;
  } cases[] = {{0, 0, 0}, {0, 3, 1}, {1, 0, 1}, {2, 0, 1}, {1, 1, 2}, {3, 3, 2}, {1, 3, 2}, {2, 1, 3}, {3, 2, 3}, {2, 2, 3}};
  for (const auto &c : cases) EXPECT_EQ(ClassifySubPelPosition(c.x, c.y), c.c) << int(c.x) << "," << int(c.y);
}

TEST(DecodeComplexity, EstimatesOfTheWorkedExamples) {
  DecodeComplexityInfo info;
  info.Reset();
  info.AddFrameBits(1000);
  EXPECT_EQ(info.EstimateDecodeTimeInUsec(0), 105u);  // P
  EXPECT_EQ(info.EstimateDecodeTimeInUsec(5), 105u);  // P, all slices of the picture
  EXPECT_EQ(info.EstimateDecodeTimeInUsec(2), 73u);   // I
  EXPECT_EQ(info.EstimateDecodeTimeInUsec(9), 73u);   // SI
  // One 16x16 list-0 macroblock at a quarter position, 100 bits, in a P picture:
  // (1921 + 100 x 10 + 10 x 1000) x 1.05 cycles.
  MbFixture mb(kMBType_P_SP, 0);
  mb.Part(0, kPredMode_Pred_L0, 1, 0);
  info.AccumulateMb(mb.ctx, 100);
  const uint64_t cycles = (1921ull + 1000 + 10000) * 8808038ull;
  EXPECT_EQ(info.EstimateDecodeTimeInUsec(0), static_cast<uint32_t>((cycles / 100 + (1ull << 22)) >> 23));
}

TEST(DecodeComplexity, AccumulatesMacroblocks) {
  DecodeComplexityInfo info;
  info.Reset();
  // A 16x8 macroblock whose upper partition points 28 rows down, the lower
  // 27 rows up (only the first is long).
  MbFixture p16x8(kMBType_P_SP, 1);
  p16x8.pred.interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x8;
  p16x8.pred.numMbPart = 2;
  p16x8.Part(0, kPredMode_Pred_L0, 2, 112);
  p16x8.Part(1, kPredMode_Pred_L0, -5, -108);
  p16x8.header.CodedBlockPatternLuma = 0x7;
  p16x8.header.CodedBlockPatternChroma = 2;
  info.AccumulateMb(p16x8.ctx, 40);
  EXPECT_EQ(info.inter.longVerticalMvSamples, 128u);
  // Fractions (2, 0) and, of (-5, -108), (3, 0): one fractional component each.
  EXPECT_EQ(info.inter.subPelClass[1][1], 2u);
  EXPECT_EQ(info.inter.minMv[0], -5);
  EXPECT_EQ(info.inter.maxMv[1], 112);
  EXPECT_EQ(info.inter.lumaCbpBitCount[3], 1u);
  EXPECT_EQ(info.inter.chromaCbp[2], 1u);
  EXPECT_EQ(info.inter.numCodedLuma, 1u);
  EXPECT_EQ(info.inter.numMbs, 1u);
  EXPECT_EQ(info.inter.bits, 40u);
  // -112 counts as long as +112.
  MbFixture up(kMBType_P_SP, 0);
  up.Part(0, kPredMode_Pred_L0, 0, -112);
  info.AccumulateMb(up.ctx, 1);
  EXPECT_EQ(info.inter.longVerticalMvSamples, 128u + 256);
  // A B_8x8 with 16 partitions: bits and pattern only.
  MbFixture b8x8(kMBType_B, 22);
  b8x8.pred.numMbPart = 16;
  b8x8.Part(0, kPredMode_BiPred, 1000, 1000, 1000, 1000);
  info.AccumulateMb(b8x8.ctx, 7);
  EXPECT_EQ(info.inter.maxMv[0], 2);
  EXPECT_EQ(info.inter.subPelClass[3][0] + info.inter.subPelClass[3][1], 0u);
  EXPECT_EQ(info.inter.bits, 48u);
  EXPECT_EQ(info.inter.lumaCbpBitCount[0], 2u);
  // P_Skip: the skip row, luma and chroma pattern 0.
  MbFixture skip(kMBType_P_Skip, 0);
  skip.Part(0, kPredMode_Pred_L0, 4, 8);
  info.AccumulateMb(skip.ctx, 0);
  EXPECT_EQ(info.inter.skipSubPelClass[0], 1u);
  EXPECT_EQ(info.inter.chromaCbp[0], 3u);
  // A bi-predicted B_Bi_16x16 counts both vectors.
  MbFixture bi(kMBType_B, 3);
  bi.Part(0, kPredMode_BiPred, 1, 1, 2, 2);
  info.AccumulateMb(bi.ctx, 0);
  EXPECT_EQ(info.inter.subPelClass[0][2], 1u);
  EXPECT_EQ(info.inter.subPelClass[0][3], 1u);
  // Intra: an Intra16x16 plane macroblock (index 4, 8, ... give plane), and
  // I_NxN with its 16 modes in three classes.
  MbFixture plane(kMBType_I, 4);
  info.AccumulateMb(plane.ctx, 300);
  EXPECT_EQ(info.intra.intra16x16Mode[3], 1u);
  MbFixture nxn(kMBType_I, 0);
  const uint8_t modes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x22, 0, 0, 2, 2, 8, 8};
  std::memcpy(nxn.info.intraPredModes, modes, 16);
  info.AccumulateMb(nxn.ctx, 500);
  EXPECT_EQ(info.intra.intra4x4ModeClass[0], 4u);  // 0x22: not counted
  EXPECT_EQ(info.intra.intra4x4ModeClass[1], 5u);
  EXPECT_EQ(info.intra.intra4x4ModeClass[2], 6u);
  EXPECT_EQ(info.intra.bits, 800u);
  EXPECT_EQ(info.numLumaSamples, 7u * 256);
  EXPECT_EQ(info.qpSum, 7u * 30);

  // Slice records sum into the picture's.
  DecodeComplexityInfo picture;
  picture.Reset();
  picture.Add(info);
  picture.Add(info);
  EXPECT_EQ(picture.inter.bits, 2 * info.inter.bits);
  EXPECT_EQ(picture.intra.intra4x4ModeClass[2], 12u);
  EXPECT_EQ(picture.inter.minMv[0], info.inter.minMv[0]);
  EXPECT_EQ(picture.inter.maxMv[1], 112);
}

TEST(DecodeComplexity, CountsTheStoredVectors) {
  DecodeComplexityInfo info;
  info.Reset();
  // While an encoder writes a macroblock its prediction record holds the
  // vector differences and its stored motion the vectors, without a mode:
  // the stored vectors count, with the record's mode.
  MbFixture written(kMBType_P_SP, 0);
  MbPartEntry stored[1] = {};
  stored[0].u.map4x4ToPartIdx = kLayout16x16;
  stored[0].mvL0[0] = -300;
  stored[0].mvL0[1] = 3;
  written.info.mbParts = stored;
  written.Part(0, kPredMode_Pred_L0, 2, 0);  // the difference
  info.AccumulateMb(written.ctx, 0);
  EXPECT_EQ(info.inter.minMv[0], -300);
  EXPECT_EQ(info.inter.maxMv[0], -300);
  EXPECT_EQ(info.inter.subPelClass[0][1], 1u);
  // No stored motion: the macroblock counts, its vectors do not.
  MbFixture unstored(kMBType_P_SP, 0);
  unstored.info.mbParts = nullptr;
  unstored.Part(0, kPredMode_Pred_L0, 3000, 3000);
  info.AccumulateMb(unstored.ctx, 0);
  EXPECT_EQ(info.inter.maxMv[1], 3);
  EXPECT_EQ(info.inter.numMbs, 2u);
}

TEST(DecodeComplexity, RestrictionLevels) {
  DecodeComplexityOptions o;
  o.Reset();
  o.SetNominalQp(30);
  o.SetTargetComplexity(5);
  EXPECT_EQ(o.Enable(0, 40), 30);
  EXPECT_EQ(o.targetComplexity, -1);
  EXPECT_EQ(o.enable, 1);
  EXPECT_EQ(o.Enable(3, 40), 33);
  EXPECT_EQ(o.Enable(4, 40), 41);
  EXPECT_EQ(o.Enable(8, 40), 30);
  EXPECT_EQ(o.preferIntPel, 1);
  EXPECT_EQ(o.weightIntPel, 0.95f);
  EXPECT_EQ(o.weightSubPelMediumHard, 1.15f);
  EXPECT_EQ(o.forceNo8x8, 1);
  EXPECT_EQ(o.forceIntPel, 0);
  EXPECT_EQ(o.Enable(14, 40), 34);
  EXPECT_EQ(o.forceNoMediumAndHardSubPel, 1);
  EXPECT_EQ(o.Enable(20, 40), 41);  // as level 15
  EXPECT_EQ(o.restrictionLevel, 15);
  EXPECT_EQ(o.force16x16, 1);
  EXPECT_EQ(o.Enable(15, 51), 51);  // 52 clamped
  o.SetNominalQp(250);              // 8-bit signed arithmetic: negative, clamped to 0
  EXPECT_EQ(o.Enable(1, 20), 0);

  uint8_t next = 99;
  EXPECT_FALSE(o.GetNextRestrictionLevel(100, 100, 0, &next));
  EXPECT_EQ(next, 99);
  EXPECT_TRUE(o.GetNextRestrictionLevel(101, 100, 0, &next));
  EXPECT_EQ(next, 2);
  EXPECT_TRUE(o.GetNextRestrictionLevel(101, 100, 7, &next));
  EXPECT_EQ(next, 4);
  o.Enable(15, 30);
  EXPECT_TRUE(o.GetNextRestrictionLevel(101, 100, 0, &next));
  EXPECT_EQ(next, 15);
  uint8_t level = 9;
  int32_t target = 9;
  GetDecodeComplexityRestriction(1000, 2000, &level, &target);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(target, -1);
  EXPECT_EQ(EstimateMbDecodeCost(77), 0u);
}
