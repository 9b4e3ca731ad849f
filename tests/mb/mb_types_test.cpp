// Macroblock types, partitions and the partition layout table.
#include "codec/mb/mb_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/core/os_services.h"
#include "codec/mb/direct_pred.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_table_files.h"

namespace {

// Data lines of a table file, split into words.
using oracle::ReadTableRows;

// Turns a mode name from the table files into the enum value. A name outside the map gives -1, not
// kPredMode_NA, so a misspelt or unexpected name fails the comparison instead of passing as "not
// applicable".
int ModeOfName(const std::string &name) {
  static const std::map<std::string, int> modes = {{"na", kPredMode_NA},          {"Pred_L0", kPredMode_Pred_L0},
                                                   {"Pred_L1", kPredMode_Pred_L1}, {"BiPred", kPredMode_BiPred},
                                                   {"Direct", kPredMode_Direct}};
  auto it = modes.find(name);
  return it == modes.end() ? -1 : it->second;
}

TEST(MbTypeTables, PTypesMatchRecommendation) {
  JVT_REQUIRE_SHARED();
  auto rows = ReadTableRows("mb_type_p.txt");
  int checked = 0;
  for (const auto &r : rows) {
    // Inferred rows describe skipped macroblocks and carry no number in the first column, so
    // std::stoi would throw on them.
    if (r[0] == "inferred") continue;
    const int t = std::stoi(r[0]);
    // The index comes from a file, so it is bounded with an ASSERT before it is used on the
    // five-row table.
    ASSERT_LT(t, 5);
    const MbTypeRow &row = kMbTypeTableP[t];
    EXPECT_EQ(std::stoi(r[2]), row.numMbPart) << r[1];
    EXPECT_EQ(ModeOfName(r[3]), row.partPredMode[0]) << r[1];
    EXPECT_EQ(ModeOfName(r[4]), row.partPredMode[1]) << r[1];
    EXPECT_EQ(std::stoi(r[5]), row.width) << r[1];
    EXPECT_EQ(std::stoi(r[6]), row.height) << r[1];
    ++checked;
  }
  EXPECT_EQ(5, checked);
}

TEST(MbTypeTables, BTypesMatchRecommendation) {
  JVT_REQUIRE_SHARED();
  auto rows = ReadTableRows("mb_type_b.txt");
  int checked = 0;
  for (const auto &r : rows) {
    if (r[0] == "inferred") continue;
    const int t = std::stoi(r[0]);
    // B slices have 23 inter types, 0 to 22, and the same bound protects the table access below.
    ASSERT_LT(t, 23);
    const MbTypeRow &row = kMbTypeTableB[t];
    EXPECT_EQ(ModeOfName(r[3]), row.partPredMode[0]) << r[1];
    EXPECT_EQ(ModeOfName(r[4]), row.partPredMode[1]) << r[1];
    // The direct type has no partition count in the file. Only the count of 16 is checked for it,
    // and its width and height are left out of the comparison.
    if (r[2] == "na") {
      // B_Direct_16x16: our encoding counts sixteen 4x4 direct partitions.
      EXPECT_EQ(16, row.numMbPart);
    } else {
      EXPECT_EQ(std::stoi(r[2]), row.numMbPart) << r[1];
      EXPECT_EQ(std::stoi(r[5]), row.width) << r[1];
      EXPECT_EQ(std::stoi(r[6]), row.height) << r[1];
    }
    ++checked;
  }
  // All 23 rows must have been seen, which also catches a file that lost some of its lines.
  EXPECT_EQ(23, checked);
}

TEST(MbTypeTables, SubTypesMatchRecommendation) {
  JVT_REQUIRE_SHARED();
  // Pairs each file with its table and row count, so one loop can check both. The count serves as
  // the index bound and as the number of rows expected.
  struct File {
    const char *name;
    const SubMbTypeRow *table;
    int count;
  };
  for (const File &f : {File{"sub_mb_type_p.txt", kSubMbTypeTableP, 4}, File{"sub_mb_type_b.txt", kSubMbTypeTableB, 13}}) {
    int checked = 0;
    for (const auto &r : ReadTableRows(f.name)) {
      if (r[0] == "inferred") continue;
      const int t = std::stoi(r[0]);
      ASSERT_LT(t, f.count) << f.name;
      EXPECT_EQ(std::stoi(r[2]), f.table[t].numSubMbPart) << r[1];
      // Sub-macroblock rows have a single mode column, so width and height sit in columns 4 and 5,
      // one place earlier than in the macroblock files.
      EXPECT_EQ(ModeOfName(r[3]), f.table[t].subMbPredMode) << r[1];
      EXPECT_EQ(std::stoi(r[4]), f.table[t].width) << r[1];
      EXPECT_EQ(std::stoi(r[5]), f.table[t].height) << r[1];
      ++checked;
    }
    EXPECT_EQ(f.count, checked) << f.name;
  }
}

TEST(MbTypeTables, Intra16x16ModesAndPatternsMatchRecommendation) {
  JVT_REQUIRE_SHARED();
  int checked = 0;
  for (const auto &r : ReadTableRows("mb_type_i.txt")) {
    // Keeps just the Intra_16x16 rows; other intra types do not encode a prediction mode and block
    // pattern in their index.
    if (r[2] != "na" || r[3] != "Intra_16x16") continue;
    const uint32_t index = std::stoul(r[0]);
    EXPECT_EQ(std::stoul(r[4]), Intra16x16PredModeOfIndex(index)) << r[1];
    uint8_t chroma = 99, luma = 99;
    // For these types the pattern comes from the index, so the coded value 0x2F is a decoy. If it
    // were used, every row would give chroma 2 and luma 15.
    ASSERT_EQ(0, DecodeCodedBlockPatternChromaLuma(kMBType_I, index, 0x2F, &chroma, &luma, 0, 0));
    EXPECT_EQ(std::stoul(r[5]), chroma) << r[1];
    EXPECT_EQ(std::stoul(r[6]), luma) << r[1];
    ++checked;
  }
  // Four prediction modes, three chroma patterns and two luma patterns make 24 types.
  EXPECT_EQ(24, checked);
}

// Slice types 5 to 9 repeat 0 to 4, and values past a slice's own types continue into the intra
// table. In a P slice 30 becomes 30 - 5 = 25, in a B slice 48 becomes 48 - 23 = 25, and in an SI
// slice 1 becomes 0. Slice type 10 is refused.
TEST(DecodeMacroBlockType, SplitsByTable) {
  struct Case {
    uint32_t sliceType, mbType;
    int status;
    uint8_t table, index;
  } cases[] = {
      {2, 0, 0, kMBType_I, 0},     {7, 25, 0, kMBType_I, 25},   {0, 4, 0, kMBType_P_SP, 4},
      {0, 5, 0, kMBType_I, 0},     {5, 30, 0, kMBType_I, 25},   {3, 2, 0, kMBType_P_SP, 2},
      {1, 22, 0, kMBType_B, 22},   {1, 23, 0, kMBType_I, 0},    {6, 48, 0, kMBType_I, 25},
      {4, 0, 0, kMBType_SI, 0},    {9, 1, 0, kMBType_I, 0},     {10, 0, -1, 0, 0},
  };
  for (const Case &c : cases) {
    uint8_t table = 77, index = 77;
    EXPECT_EQ(c.status, DecodeMacroBlockType(c.sliceType, c.mbType, &table, &index)) << c.sliceType << "/" << c.mbType;
    // A refused slice type has no meaningful table or index, so the zeros in that case are fillers
    // and are not compared.
    if (c.status != 0) continue;
    EXPECT_EQ(c.table, table) << c.sliceType << "/" << c.mbType;
    EXPECT_EQ(c.index, index) << c.sliceType << "/" << c.mbType;
  }
}

// The coded value carries luma in its low four bits and chroma above them: 0x2A splits into luma
// 10 and chroma 2. Intra 16x16 types ignore it and use the index, so index 24 gives chroma 2 and
// luma 15 from a coded 0, and index 1 gives zeros despite 0x3F.
TEST(DecodeCodedBlockPattern, CodedValueAndAlphaPasses) {
  struct Case {
    uint32_t table, index, coded, decodeAlpha, aux;
    int status;
    uint8_t chroma, luma;  // 99: not written
  } cases[] = {
      {kMBType_I, 13, 0, 0, 0, 0, 0, 15},      {kMBType_I, 24, 0, 0, 0, 0, 2, 15},
      {kMBType_I, 1, 0x3F, 0, 0, 0, 0, 0},     {kMBType_P_SP, 0, 0x2A, 0, 0, 0, 2, 10},
      {kMBType_P_SP, 0, 0x3A, 0, 0, -1, 99, 99},  // chroma 3 in a video pass
      {kMBType_P_SP, 0, 0x3A, 1, 0, 0, 3, 10},     // accepted with decodeAlpha 1
      {kMBType_P_SP, 0, 0x3A, 1, 1, 0, 99, 10},    // auxiliary picture: no chroma stored
      {kMBType_P_SP, 0, 0x3A, 3, 0, -1, 99, 99},
      {kMBType_P_SP, 0, 0x3A, 3, 1, 0, 99, 10},
  };
  for (const Case &c : cases) {
    // Starting from 99 shows which outputs were written. A refused call must leave both alone, and
    // an auxiliary picture stores luma 10 while chroma stays at 99.
    uint8_t chroma = 99, luma = 99;
    EXPECT_EQ(c.status, DecodeCodedBlockPatternChromaLuma(c.table, c.index, c.coded, &chroma, &luma, c.decodeAlpha, c.aux));
    EXPECT_EQ(c.chroma, chroma) << c.coded << " alpha " << c.decodeAlpha;
    EXPECT_EQ(c.luma, luma) << c.coded << " alpha " << c.decodeAlpha;
  }
}

TEST(GetNumMbPart, CountsAndInvalidIndices) {
  // Each table is probed at its last valid index and one past it. Intra types have no inter
  // partitions and return 0, so 999 is what marks an index out of range.
  EXPECT_EQ(0u, Get_num_mb_part(kMBType_I, 25));
  EXPECT_EQ(999u, Get_num_mb_part(kMBType_I, 26));
  EXPECT_EQ(0u, Get_num_mb_part(kMBType_SI, 0));
  EXPECT_EQ(999u, Get_num_mb_part(kMBType_SI, 1));
  EXPECT_EQ(4u, Get_num_mb_part(kMBType_P_SP, 4));
  EXPECT_EQ(999u, Get_num_mb_part(kMBType_P_SP, 5));
  EXPECT_EQ(16u, Get_num_mb_part(kMBType_B, 0));
  EXPECT_EQ(999u, Get_num_mb_part(kMBType_B, 23));
  EXPECT_EQ(1u, Get_num_mb_part(kMBType_P_Skip, 0));
  // A skipped B macroblock counts like the direct type, as sixteen 4x4 partitions, whereas a
  // skipped P macroblock is one whole partition.
  EXPECT_EQ(16u, Get_num_mb_part(kMBType_B_Skip, 0));
  // Table value 6 gives 0 and not 999, so this result looks the same as that of an intra
  // macroblock.
  EXPECT_EQ(0u, Get_num_mb_part(6, 0));
}

TEST(PartitionLayoutTable, ExamplesAndRule) {
  const PartitionLayoutRecord &r256 = PartitionLayoutTable[256];
  for (int b = 0; b < 16; ++b) EXPECT_EQ(0, r256.partIdxOfBlock[b]);
  EXPECT_EQ(0, r256.firstBlockOfPart[0]);
  // 255 ends the list of partitions: layout 256 has one, so entry 1 is already unused and its size
  // is 0.
  EXPECT_EQ(255, r256.firstBlockOfPart[1]);
  EXPECT_EQ(16, r256.partSize[0][0]);
  EXPECT_EQ(0, r256.partSize[1][0]);
  EXPECT_EQ(0, memcmp(&PartitionLayoutTable[259], &r256, sizeof(r256)));

  // Indices follow the block scan, which finishes one 8x8 quarter before the next. With two 8x16
  // halves, blocks 0 to 3 and 8 to 11 are on the left and the others on the right, so the second
  // half starts at block 4.
  const uint8_t idx257[16] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(0, memcmp(idx257, PartitionLayoutTable[257].partIdxOfBlock, 16));
  EXPECT_EQ(4, PartitionLayoutTable[257].firstBlockOfPart[1]);
  EXPECT_EQ(8, PartitionLayoutTable[257].partSize[1][0]);
  EXPECT_EQ(16, PartitionLayoutTable[257].partSize[1][1]);
  // Layout 258 splits into upper and lower halves, and the lower one starts with the third
  // quarter, at block 8.
  EXPECT_EQ(8, PartitionLayoutTable[258].firstBlockOfPart[1]);
  EXPECT_EQ(1, PartitionLayoutTable[258].partIdxOfBlock[8]);
  for (int b = 0; b < 16; ++b) {
    // Codes below 256 hold two bits for each 8x8 quarter. Code 0 leaves all four whole, so the
    // partition is b / 4; 255 has every pair at 3 and splits everything into 4x4 blocks.
    EXPECT_EQ(b / 4, PartitionLayoutTable[0].partIdxOfBlock[b]);
    EXPECT_EQ(b, PartitionLayoutTable[255].partIdxOfBlock[b]);
  }

  // Every record: partitions tile the macroblock, each block's partition
  // covers its position, raster offsets agree with scan indices.
  for (int layout = 0; layout < kPartitionLayoutRecords; ++layout) {
    const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
    int area = 0, parts = 0;
    // The bound of 16 is tested first because a layout of sixteen 4x4 partitions fills the array
    // and leaves no 255 to stop at.
    for (; parts < 16 && rec.firstBlockOfPart[parts] != 255; ++parts) {
      const int fb = rec.firstBlockOfPart[parts];
      EXPECT_EQ(parts, rec.partIdxOfBlock[fb]) << layout;
      area += rec.partSize[parts][0] * rec.partSize[parts][1];
    }
    // The sizes must add up to 16 x 16 samples. Together with the containment checks below this
    // rules out gaps and overlaps: layout 258 gives 2 x (16 x 8) = 256.
    EXPECT_EQ(256, area) << layout;
    for (int b = 0; b < 16; ++b) {
      const int p = rec.partIdxOfBlock[b];
      // A partition number beyond the used ones would read 255 as a block number and run past the
      // scan tables, so the loop must stop here.
      ASSERT_LT(p, parts) << layout;
      const int px = kBlockScanX[rec.firstBlockOfPart[p]], py = kBlockScanY[rec.firstBlockOfPart[p]];
      EXPECT_GE(kBlockScanX[b], px) << layout;
      EXPECT_LT(kBlockScanX[b], px + rec.partSize[p][0]) << layout;
      EXPECT_GE(kBlockScanY[b], py) << layout;
      EXPECT_LT(kBlockScanY[b], py + rec.partSize[p][1]) << layout;
      // Converts the scan position from samples to a row-by-row block number. Scan block 4 lies at
      // x 8, y 0 and becomes raster block 2.
      const int raster = (kBlockScanY[b] / 4) * 4 + kBlockScanX[b] / 4;
      // The raster table stores partition number times 16 rather than the number itself, so
      // partition 3 appears as 48.
      EXPECT_EQ(p * 16, rec.entryOffsetRaster[raster]) << layout;
      EXPECT_EQ(static_cast<uint32_t>(p), MacroblockOrderIndexToPartition(layout, b));
    }
  }
}

// The header and the prediction info live through a whole test, so successive SetPredInfo calls
// run on what the previous one left, and each case has to set the header fields it depends on.
struct PredInfoFixture : ::testing::Test {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  MbHeader header{};
};

TEST_F(PredInfoFixture, EightByEightDirectWithAndWithoutInference) {
  header.mb_type_table = kMBType_B;
  header.mb_type = kMBTypeIndex_B_8x8;
  for (int i = 0; i < 4; ++i) header.sub_mb_type[i] = 0;
  // With the first argument at 1 each direct quarter stays one 8x8 partition, which gives four
  // partitions and layout code 0.
  ASSERT_EQ(0, SetPredInfo(1, 1, &header, predInfo.get()));
  EXPECT_EQ(4u, predInfo->numMbPart);
  EXPECT_EQ(0, predInfo->interMbParts.uu[0].u.map4x4ToPartIdx);
  EXPECT_EQ(kPredMode_Direct, predInfo->interMbParts.uu[3].mbPartPredMode);
  EXPECT_EQ(kRefIdxNone, predInfo->interMbParts.uu[2].refIdxL0);
  // The modes belong to the sub-macroblocks here, so the macroblock as a whole has none.
  EXPECT_EQ(kPredMode_NA, predInfo->mbPredMode);

  // With it at 0 every quarter splits into four 4x4 blocks. Each then has code 3, and 3 + 12 + 48
  // + 192 = 255. The call also writes the four counts back into the header.
  ASSERT_EQ(0, SetPredInfo(0, 1, &header, predInfo.get()));
  EXPECT_EQ(16u, predInfo->numMbPart);
  EXPECT_EQ(255, predInfo->interMbParts.uu[0].u.map4x4ToPartIdx);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(4u, header.numSubMbPart[i]);
}

TEST_F(PredInfoFixture, MixedSubMacroblocks) {
  header.mb_type_table = kMBType_P_SP;
  // Both 8x8 types of the P table must give the same partitions and, with no reference indices set
  // in the header, reference 0 throughout.
  for (uint8_t index : {uint8_t{3}, kMBTypeIndex_P_8x8ref0}) {
    header.mb_type = index;
    const uint32_t sub[4] = {0, 1, 2, 3};  // 8x8, 8x4, 4x8, 4x4
    memcpy(header.sub_mb_type, sub, sizeof(sub));
    ASSERT_EQ(0, SetPredInfo(1, 1, &header, predInfo.get()));
    EXPECT_EQ(1u + 2 + 2 + 4, predInfo->numMbPart);
    // Sub-type numbers and layout codes differ for the two halved shapes: 8x4 is sub-type 1 but
    // code 2, and 4x8 is sub-type 2 but code 1. The result is 0 + 8 + 16 + 192 = 216.
    EXPECT_EQ((0 << 0) | (2 << 2) | (1 << 4) | (3 << 6), predInfo->interMbParts.uu[0].u.map4x4ToPartIdx);
    for (uint32_t i = 0; i < predInfo->numMbPart; ++i) {
      EXPECT_EQ(kPredMode_Pred_L0, predInfo->interMbParts.uu[i].mbPartPredMode);
      EXPECT_EQ(0, predInfo->interMbParts.uu[i].refIdxL0);
    }
  }
  header.sub_mb_type[2] = 4;  // beyond the P sub-type table
  EXPECT_EQ(-1, SetPredInfo(1, 1, &header, predInfo.get()));
}

TEST_F(PredInfoFixture, TwoPartitionLayoutsAndIntra) {
  struct Case {
    uint8_t table, index;
    uint16_t layout;
    uint8_t mode0, mode1;
    uint32_t parts;
  } cases[] = {
      {kMBType_P_SP, 0, 256, kPredMode_Pred_L0, 0, 1}, {kMBType_P_SP, 1, 258, kPredMode_Pred_L0, kPredMode_Pred_L0, 2},
      {kMBType_P_SP, 2, 257, kPredMode_Pred_L0, kPredMode_Pred_L0, 2}, {kMBType_B, 3, 256, kPredMode_BiPred, 0, 1},
      {kMBType_B, 8, 258, kPredMode_Pred_L0, kPredMode_Pred_L1, 2}, {kMBType_B, 17, 257, kPredMode_BiPred, kPredMode_Pred_L0, 2},
  };
  for (const Case &c : cases) {
    header.mb_type_table = c.table;
    header.mb_type = c.index;
    ASSERT_EQ(0, SetPredInfo(1, 1, &header, predInfo.get()));
    EXPECT_EQ(c.layout, predInfo->interMbParts.uu[0].u.map4x4ToPartIdx);
    EXPECT_EQ(c.mode0, predInfo->interMbParts.uu[0].mbPartPredMode);
    // The macroblock-wide mode repeats that of the first partition, even where the second one
    // differs, as with B type 8.
    EXPECT_EQ(c.mode0, predInfo->mbPredMode);
    // In rows with one partition mode1 is a filler, so the second entry is not looked at.
    if (c.parts == 2) {
      EXPECT_EQ(c.mode1, predInfo->interMbParts.uu[1].mbPartPredMode);
    }
    EXPECT_EQ(c.parts, predInfo->numMbPart);
  }
  header.mb_type_table = kMBType_I;
  header.mb_type = 0;
  // For intra type 0 the transform flag selects Intra_8x8. It stays set for type 7 below, where it
  // must have no influence on the result.
  header.transform_size_8x8_flag = 1;
  ASSERT_EQ(0, SetPredInfo(1, 1, &header, predInfo.get()));
  EXPECT_EQ(kPredMode_Intra_8x8, predInfo->mbPredMode);
  EXPECT_EQ(0u, predInfo->numMbPart);
  header.mb_type = 7;
  ASSERT_EQ(0, SetPredInfo(1, 1, &header, predInfo.get()));
  EXPECT_EQ(kPredMode_Intra_16x16, predInfo->mbPredMode);
  // Intra indices end at 25 and a skipped macroblock has index 0 alone, so both calls are refused.
  header.mb_type = 26;
  EXPECT_EQ(-1, SetPredInfo(1, 1, &header, predInfo.get()));
  header.mb_type_table = kMBType_P_Skip;
  header.mb_type = 1;
  EXPECT_EQ(-1, SetPredInfo(1, 1, &header, predInfo.get()));
}

TEST(SetSubMbPredInfo, RejectsUnknownTablesAndRanges) {
  std::unique_ptr<MbPredInfo> p(new MbPredInfo());
  uint32_t sub[4] = {0, 0, 0, 0}, mode[4], count[4] = {0, 0, 0, 0};
  // Just tables with sub-macroblocks are accepted, and the last index is inclusive: 3 is the
  // highest of four, so 4 fails. The third call fails on a sub-type of 13, as the B table ends at
  // 12.
  EXPECT_EQ(-1, SetSubMbPredInfo(1, kMBType_I, sub, mode, count, p.get(), 0, 3));
  EXPECT_EQ(-1, SetSubMbPredInfo(1, kMBType_B, sub, mode, count, p.get(), 0, 4));
  sub[1] = 13;
  EXPECT_EQ(-1, SetSubMbPredInfo(1, kMBType_B, sub, mode, count, p.get(), 0, 3));
}

TEST(SkippedMacroblocks, PAndBSkipSetUp) {
  std::unique_ptr<MbPredInfo> p(new MbPredInfo());
  MbHeader h{};
  MbInfo info{};
  MacroBlockCtx ctx{};
  ctx.mbHeaderPtr = &h;
  ctx.mbPredInfoPtr = p.get();
  ctx.currMbInfo = &info;
  ctx.isCABAC = 1;
  // Set beforehand so that the check for 0 after the call proves that skipping clears it.
  h.transform_size_8x8_flag = 1;
  ctx.slice_type = 0;
  // Entries beyond the skip's one partition keep what an earlier macroblock
  // left; the record takes the indices of all sixteen, each list its own.
  for (uint8_t i = 0; i < 16; ++i) {
    p->interMbParts.uu[i].refIdxL0 = i;
    // Counting down from kRefIdxNone gives the two lists different values, so swapping them in the
    // record would be noticed.
    p->interMbParts.uu[i].refIdxL1 = uint8_t(kRefIdxNone - i);
  }
  ASSERT_EQ(0, DecodeSkippedMacroBlockLayer(&ctx));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p->interMbParts.uu[i].refIdxL0, info.cabacSEInfo.ref_idx_l0[i]) << i;
    EXPECT_EQ(p->interMbParts.uu[i].refIdxL1, info.cabacSEInfo.ref_idx_l1[i]) << i;
  }
  // Partition 5 is not part of the skip, so its old index 5 must reach the record unchanged.
  EXPECT_EQ(5, info.cabacSEInfo.ref_idx_l0[5]);
  EXPECT_EQ(kMBType_P_Skip, h.mb_type_table);
  EXPECT_EQ(0, h.transform_size_8x8_flag);
  EXPECT_EQ(1u, p->numMbPart);
  EXPECT_EQ(256, p->interMbParts.uu[0].u.map4x4ToPartIdx);
  EXPECT_EQ(kRefIdxNone, p->interMbParts.uu[0].refIdxL1);
  EXPECT_EQ(1, info.cabacSEInfo.mb_skip_flag);
  EXPECT_EQ(1, info.cabacSEInfo.numMbPart);
  EXPECT_EQ(0, info.cabacSEInfo.ref_idx_l0[0]);
  EXPECT_EQ(kPredMode_Pred_L0, p->mbPredMode);

  // Slice type 6 is a B slice, which sends the same entry point down the direct path. It runs at
  // SIMD levels 0 and 1, and both must give four direct partitions under 8x8 inference.
  for (int simd : {0, 1}) {
    twin::SimdLevelScope scope(simd);
    ctx.slice_type = 6;
    p->direct_8x8_inference_flag = 1;
    ASSERT_EQ(0, DecodeSkippedMacroBlockLayer(&ctx));
    EXPECT_EQ(kMBType_B_Skip, h.mb_type_table);
    EXPECT_EQ(4u, p->numMbPart);
    EXPECT_EQ(4, info.cabacSEInfo.numMbPart);
    EXPECT_EQ(kPredMode_Direct, p->mbPredMode);
    EXPECT_EQ(kRefIdxNone, info.cabacSEInfo.ref_idx_l1[3]);
  }
}

TEST(SetDirect16x16B_MbParts, TwinsAgreeAndRejectMisalignment) {
  // The 16 spare bytes leave room for the shifted pointer used at the end and form a border behind
  // the structure. The alignment is a precondition of both functions.
  alignas(16) static unsigned char bufA[sizeof(MbPredInfo) + 16], bufB[sizeof(MbPredInfo) + 16];
  for (int inference : {0, 1}) {
    memset(bufA, 0x5A, sizeof(bufA));
    memset(bufB, 0x5A, sizeof(bufB));
    auto *a = reinterpret_cast<MbPredInfo *>(bufA);
    auto *b = reinterpret_cast<MbPredInfo *>(bufB);
    // The flag is an input to both calls and must be written after the fill, which would overwrite
    // it.
    a->direct_8x8_inference_flag = b->direct_8x8_inference_flag = static_cast<uint8_t>(inference);
    ASSERT_EQ(0, SetDirect16x16B_MbParts(a));
    ASSERT_EQ(0, SetDirect16x16B_MbParts_SSE2(b));
    // Comparing the whole buffers includes bytes that neither function should touch, so a stray
    // write by one of them shows up against the 0x5A fill.
    EXPECT_TRUE(twin::SameBytes(bufA, bufB, sizeof(bufA)));
    const int n = inference ? 4 : 16;
    EXPECT_EQ(static_cast<uint32_t>(n), a->numMbPart);
    EXPECT_EQ(inference ? 0 : 255, a->interMbParts.uu[0].u.map4x4ToPartIdx);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(kRefIdxNone, a->interMbParts.uu[i].refIdxL0);
      EXPECT_EQ(kRefIdxNone, a->interMbParts.uu[i].refIdxL1);
      EXPECT_EQ(kPredMode_Direct, a->interMbParts.uu[i].mbPartPredMode);
      EXPECT_EQ(0, a->interMbParts.uu[i].mvL0[0]);
    }
  }
  // Moving the pointer by 4 bytes breaks the 16-byte alignment, which both versions must refuse
  // with -1.
  auto *mis = reinterpret_cast<MbPredInfo *>(bufA + 4);
  EXPECT_EQ(-1, SetDirect16x16B_MbParts(mis));
  EXPECT_EQ(-1, SetDirect16x16B_MbParts_SSE2(mis));
}

}  // namespace
