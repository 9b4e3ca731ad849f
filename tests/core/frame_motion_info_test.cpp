// Frame motion records: initial states, the decision flags, the neighbour
// lookups, percentages, averages and the candidate record operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "codec/core/frame_motion_info.h"

namespace {

// Owns a FrameMotionInfo for one test: set up for a picture of w x h pixels, released on scope
// exit. A failed Init is recorded but does not stop the test, since a fatal gtest assertion cannot
// be used in a constructor.
struct Records {
  FrameMotionInfo f{};
  Records(uint32_t w, uint32_t h) { EXPECT_EQ(f.Init(w, h), 0); }
  ~Records() { f.Release(); }
};

// Only the third field, read back as cost, varies; the other values are fixed filler.
RdCost Cost(uint32_t j) { return RdCost{1, 2, j, 0, 0.5}; }

}  // namespace

TEST(FrameMotionInfo, InitialStateAndOneMacroblockPicture) {
  Records r(16, 16);
  EXPECT_EQ(r.f.numMbs, 1u);
  uint8_t ref[2];
  uint32_t mv[2], cost[6], mode;
  r.f.GetMbMotion(0, ref, mv, cost, &mode);
  EXPECT_EQ(ref[0], 0x20);
  EXPECT_EQ(ref[1], 0x20);
  // Both 16-bit halves of the packed vector start as 0x7FFF.
  EXPECT_EQ(mv[0], 0x7FFF7FFFu);
  EXPECT_EQ(mode, 0u);
  for (uint32_t c : cost) EXPECT_EQ(c, 0xFFFFFFFFu);
  MbMotionInfo *n[4];
  // The single macroblock has no left, upper or diagonal neighbour, so all four slots must be
  // written as null.
  r.f.GetNeighbourMbMotionInfos(0, 0, 1, 0, 0, n);
  for (auto *p : n) EXPECT_EQ(p, nullptr);
  r.f.GetNeighbourMbMotionInfosAtDistance2(0, 0, 1, 0, 0, n);
  for (auto *p : n) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(r.f.costSum, 0xFFFFFFFFu);
  EXPECT_EQ(r.f.costAverage, 0xFFFF);
  r.f.Release();
  r.f.Release();  // a second release does nothing
}

TEST(MbDecisionInfo, FlagsByTableAndIndex) {
  // Each row gives a table and an index, then the eight expected flags in the order declared here.
  // Table 4 behaves like table 2 with the skip flag added, and table 5 like table 3: compare 3/22
  // with 5/22.
  struct Case {
    uint8_t table, index;
    uint8_t intra, i16, nxn, inter, sub, skip, l0, l1;
  } cases[] = {
      {0, 0, 1, 0, 1, 0, 0, 0, 0, 0},   {0, 5, 1, 1, 0, 0, 0, 0, 0, 0},   {0, 25, 1, 0, 0, 0, 0, 0, 0, 0},
      {1, 0, 1, 0, 0, 0, 0, 0, 0, 0},   {2, 0, 0, 0, 0, 1, 0, 0, 1, 0},   {2, 3, 0, 0, 0, 1, 1, 0, 1, 0},
      {2, 4, 0, 0, 0, 1, 1, 0, 1, 0},   {4, 0, 0, 0, 0, 1, 0, 1, 1, 0},   {3, 0, 0, 0, 0, 1, 0, 0, 1, 1},
      {3, 1, 0, 0, 0, 1, 0, 0, 1, 0},   {3, 2, 0, 0, 0, 1, 0, 0, 0, 1},   {3, 6, 0, 0, 0, 1, 0, 0, 0, 1},
      {3, 5, 0, 0, 0, 1, 0, 0, 1, 0},   {3, 22, 0, 0, 0, 1, 1, 0, 1, 1},  {5, 0, 0, 0, 0, 1, 0, 1, 1, 1},
      {5, 22, 0, 0, 0, 1, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    MbDecisionInfo d{};
    // The two costs differ so that a swap of intra and inter would show.
    d.Set(c.table, c.index, Cost(5), Cost(9));
    EXPECT_EQ(d.isIntra, c.intra) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.isIntra16x16, c.i16) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.isIntraNxN, c.nxn) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.isInter, c.inter) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.hasSubMbPartitions, c.sub) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.isSkipped, c.skip) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.usesList0, c.l0) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.usesList1, c.l1) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(d.intraCost.cost, 5u);
    EXPECT_EQ(d.interCost.cost, 9u);
  }
}

TEST(FrameMotionInfo, NeighboursInsideThePictureAndTheRange) {
  Records r(80, 48);  // 5 x 3 macroblocks
  MbMotionInfo *n[4];
  MbMotionInfo *m = r.f.mbMotion;
  // Address 7 is column 2 of row 1, as 7 = 1 * 5 + 2. The results come in the order left, above,
  // above right, above left.
  r.f.GetNeighbourMbMotionInfos(7, 0, 15, 2, 1, n);
  EXPECT_EQ(n[0], m + 6);
  EXPECT_EQ(n[1], m + 2);
  EXPECT_EQ(n[2], m + 3);
  EXPECT_EQ(n[3], m + 1);
  // Plain address arithmetic would give 9 - 5 + 1 = 5, which is the first macroblock of the same
  // row, so the column has to be checked as well.
  r.f.GetNeighbourMbMotionInfos(9, 0, 15, 4, 1, n);  // last column: no top-right
  EXPECT_EQ(n[2], nullptr);
  // Addresses 2 and 1 lie before the start of the range and become null, while 6 and 3 are still
  // inside it.
  r.f.GetNeighbourMbMotionInfos(7, 3, 15, 2, 1, n);  // range starts at 3
  EXPECT_EQ(n[0], m + 6);
  EXPECT_EQ(n[1], nullptr);
  EXPECT_EQ(n[2], m + 3);
  EXPECT_EQ(n[3], nullptr);
  // The same order with steps of two: 12 is column 2 of row 2, so above is 12 - 10 = 2 and above
  // right is 4.
  r.f.GetNeighbourMbMotionInfosAtDistance2(12, 0, 15, 2, 2, n);
  EXPECT_EQ(n[0], m + 10);
  EXPECT_EQ(n[1], m + 2);
  EXPECT_EQ(n[2], m + 4);
  EXPECT_EQ(n[3], m + 0);
  r.f.GetNeighbourMbMotionInfosAtDistance2(13, 0, 15, 3, 2, n);  // one of the last two columns
  EXPECT_EQ(n[2], nullptr);
  // Two columns to the left would leave the picture, so both left entries are null; straight up,
  // 11 - 10 = 1 still exists.
  r.f.GetNeighbourMbMotionInfosAtDistance2(11, 0, 15, 1, 2, n);  // column 1
  EXPECT_EQ(n[0], nullptr);
  EXPECT_EQ(n[3], nullptr);
  EXPECT_EQ(n[1], m + 1);
}

TEST(FrameMotionInfo, PercentagesAveragesAndClasses) {
  Records r(128, 16);  // 8 macroblocks
  // Three skipped macroblocks, then two intra, then three inter ones that use list 0 alone. List 0
  // therefore counts 3 + 3 of 8, which is 75 percent.
  for (uint32_t k = 0; k < 8; ++k) r.f.SetMbDecisionInfo(k, k < 3 ? 4 : (k < 5 ? 0 : 3), 1, Cost(1), Cost(2));
  EXPECT_EQ(r.f.GetPercentSkippedMbs(), 38u);  // (4 + 300) / 8
  EXPECT_EQ(r.f.GetPercentIntraMbs(), 25u);
  EXPECT_EQ(r.f.GetPercentList0Mbs(), 75u);  // P_Skip and B index 1
  EXPECT_EQ(r.f.GetPercentList1Mbs(), 0u);
  EXPECT_EQ(r.f.GetMbClass(0), 3u);
  EXPECT_EQ(r.f.GetMbClass(3), 1u);
  EXPECT_EQ(r.f.GetMbClass(7), 2u);
  // Costs of the chosen lists; macroblocks without motion are left out.
  const uint8_t modes[8] = {4, 5, 6, 0, 4, 0, 5, 6};
  for (uint32_t k = 0; k < 8; ++k) {
    r.f.mbMotion[k].predMode = modes[k];
    // Every cost entry gets its own value, so the sum tells which one was picked. Modes 4, 5 and 6
    // pick entries 0, 1 and 2: macroblock 1 has mode 5 and adds 20 + 1 = 21.
    for (int e = 0; e < 3; ++e) r.f.mbMotion[k].cost[e].sad = static_cast<uint16_t>(10 * (e + 1) + k);
  }
  r.f.ComputeAverageCost();
  const uint32_t sum = 10 + 21 + 32 + 14 + 26 + 37;
  EXPECT_EQ(r.f.costSum, sum);
  // Half the count is added before dividing, to round: six macroblocks count, the sum is 140, and
  // 143 / 6 gives 23.
  EXPECT_EQ(r.f.costAverage, (3 + sum) / 6);
  r.f.ComputeAverageCostSubsampled(0);  // columns 0, 2, 4, 6
  EXPECT_EQ(r.f.costSum, 10u + 32 + 14 + 26);
}

// A field pair's percentages are over the macroblocks of both fields, not
// the mean of the two fields' rounded percentages.
TEST(FrameMotionInfo, FieldPairPercentagesCountBothFields) {
  struct Case {
    uint32_t skippedFirst, intraFirst, skippedSecond, intraSecond;
    uint32_t skipped, intra;  // of the pair
  };
  const Case cases[] = {
      {1, 7, 0, 0, 6, 44},    // (8 + 100) / 16; the first field alone: 13 and 88
      {0, 0, 1, 3, 6, 19},    // the second field alone: 13 and 38
      {3, 2, 3, 2, 38, 25},   // equal fields give each field's own
      {8, 0, 8, 0, 100, 0},
      {0, 1, 0, 0, 0, 6},     // 6.25 down
      {0, 3, 0, 2, 0, 31},    // 31.25
      {0, 5, 0, 6, 0, 69},    // 68.75 up
  };
  for (const Case &c : cases) {
    Records first(128, 16), second(128, 16);  // 8 macroblocks each
    const struct {
      Records *r;
      uint32_t skipped, intra;
    } fields[2] = {{&first, c.skippedFirst, c.intraFirst}, {&second, c.skippedSecond, c.intraSecond}};
    for (const auto &f : fields)
      for (uint32_t k = 0; k < 8; ++k) {
        // P_Skip, then I_NxN, then P_L0_16x16.
        const uint8_t table = k < f.skipped ? 4 : (k < f.skipped + f.intra ? 0 : 2);
        f.r->f.SetMbDecisionInfo(k, table, 0, Cost(1), Cost(2));
      }
    EXPECT_EQ(first.f.GetPercentSkippedMbs(&second.f), c.skipped) << c.skippedFirst << "+" << c.skippedSecond;
    EXPECT_EQ(first.f.GetPercentIntraMbs(&second.f), c.intra) << c.intraFirst << "+" << c.intraSecond;
    // The result must not depend on which field of the pair is asked.
    EXPECT_EQ(second.f.GetPercentIntraMbs(&first.f), c.intra);
  }
}

TEST(FrameMbMotionCandidates, AveragesShapesAndCopies) {
  FrameMbMotionCandidates c{};
  ASSERT_EQ(c.Init(32, 16), 0);
  c.records[0].sad = 10;
  c.records[1].sad = 21;
  c.ComputeAverageCost();  // not analysed: unchanged
  EXPECT_EQ(c.costSum, 0xFFFFFFFFu);
  c.analysed = 1;
  c.ComputeAverageCost();
  EXPECT_EQ(c.costSum, 31u);
  // 31 over two records is 15.5, which rounds up to 16.
  EXPECT_EQ(c.costAverage, 16);
  MbMotionCandidates rec{};
  // 77 marks the positions, so that a shape that sets them can be told from one that leaves them
  // alone.
  for (int p = 0; p < 16; ++p) rec.partitions[p].x = rec.partitions[p].y = 77;
  SetShape(3, &rec);
  EXPECT_EQ(rec.numPartitions, 4u);
  EXPECT_EQ(rec.cost, kMotionCandidateCostNone);
  const uint32_t want[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(rec.partitions[p].size, 0x0808);
    EXPECT_EQ(rec.partitions[p].x, want[p][0]);
    EXPECT_EQ(rec.partitions[p].y, want[p][1]);
    EXPECT_EQ(rec.partitions[p].refIdxL0, kMotionRefIdxUnused);
  }
  SetShape(6, &rec);
  EXPECT_EQ(rec.numPartitions, 16u);
  EXPECT_EQ(rec.partitions[15].size, 0x0404);
  EXPECT_EQ(rec.partitions[15].x, 77u);  // positions kept for the sub-macroblock shapes
  rec.cost = 5;
  rec.mvCost = 3;
  rec.numPartitions = 2;
  rec.partitions[1].cost = 42;
  MbMotionCandidates dst{};
  dst.mvCost = 9;
  dst.partitions[2].cost = 1;
  // With true, the destination keeps its own mvCost. Only the first numPartitions entries are
  // copied, here two, so partition 2 keeps its cost of 1.
  CopyRecord(true, &rec, &dst);
  EXPECT_EQ(dst.cost, 5u);
  EXPECT_EQ(dst.mvCost, 9u);
  EXPECT_EQ(dst.partitions[1].cost, 42u);
  EXPECT_EQ(dst.partitions[2].cost, 1u);
  CopyRecord(false, &rec, &dst);
  EXPECT_EQ(dst.mvCost, 3u);
  c.Release();
  c.Release();
}

TEST(FrameMotionInfo, MvSpread) {
  Records r(32, 16);
  r.f.mbMotion[0].mvL0 = 3u | (4u << 16);
  // The casts through uint16_t stop sign extension: without them the low half of -3 would fill the
  // upper 16 bits and destroy the other component.
  r.f.mbMotion[1].mvL0 = static_cast<uint32_t>(static_cast<uint16_t>(-3)) | (static_cast<uint32_t>(static_cast<uint16_t>(-4)) << 16);
  r.f.ComputeMvSpread();
  // The spread joins both components as a root of the summed mean squares: sqrt(9 + 16) = 5.
  EXPECT_EQ(r.f.mvSpread, 5);  // means 0, mean squares 9 and 16
}

// The debug listing goes to the stream it is given: a header, five values to
// a line within each row.
TEST(FrameMotionInfo, DebugDumpSadListsToTheGivenStream) {
  Records r(112, 32);  // 7 x 2 macroblocks
  int32_t sads[14];
  for (int i = 0; i < 14; ++i) sads[i] = 10 * i;
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  r.f.DebugDumpSad(sads, 1, out);
  // A null stream must print nothing; the expected text below holds a single listing.
  r.f.DebugDumpSad(sads, 1, nullptr);
  // The text and size of a memory stream are only dependable after a flush or close, so the stream
  // is closed before the comparison. The buffer then belongs to the test, which frees it.
  std::fclose(out);
  EXPECT_STREQ(text,
               "{FrameMotionInfo::DebugDumpSad} Sad Array 7x2, analyzed=1\n"
               "     0    10    20    30    40\n    50    60\n"
               "    70    80    90   100   110\n   120   130\n");
  std::free(text);
}
