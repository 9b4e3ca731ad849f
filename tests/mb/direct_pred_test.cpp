// Direct-mode prediction: colocated selection and vertical scaling against a
// test-side form of the H.264 colocated tables (every current / colocated
// structure and field-mode row), temporal scaling cases, and spatial direct
// against the test-side predictor.
#include "codec/mb/direct_pred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_pred.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_motion_world.h"

namespace {

// The numeric values matter: the structure test casts random numbers 0 to 2 to this type and uses
// them as indices into its row counters.
enum Struct { FLD, FRM, AFRM };

// A picture with a motion field of `slots` macroblocks held in test storage.
struct TestPic {
  // Heap storage keeps the Frame address fixed. Init makes the frame point back at `field`, and
  // the slots point into `entries`, so a TestPic must stay where it was built once Init has run.
  std::unique_ptr<Frame> frame{new Frame()};
  PicMotionField field{};
  std::vector<MbPartEntry *> slots;
  std::vector<std::array<MbPartEntry, 16>> entries;

  // Each slot starts at the default entry of mode 0, which counts as intra until RandomMb replaces
  // it. Both vectors get their final size here, because a later reallocation would leave
  // field.mbParts or the slot pointers dangling.
  void Init(int count) {
    PicMotionFieldSetDefaults(&field);
    slots.assign(count, field.defaultEntryPtrs[0]);
    entries.assign(count, {});
    field.mbParts = slots.data();
    field.numMbSlots = count;
    frame->motionField = &field;
  }
  // Random inter or intra macroblock with the given stored field mode.
  void RandomMb(twin::Rng &rng, int addr, uint8_t mode) {
    if (rng.Range(0, 4) == 0) {
      slots[addr] = field.defaultEntryPtrs[mode];
      return;
    }
    auto &e = entries[addr];
    int layout;
    // Layouts 256 to 258 are drawn one at a time so that they turn up often. The fourth case
    // spreads over the 256 remaining values, and the partition count then comes from
    // PartitionRects.
    switch (rng.Range(0, 3)) {
      case 0: layout = 256; break;
      case 1: layout = 257; break;
      case 2: layout = 258; break;
      default: layout = rng.Range(0, 255);
    }
    const int np = static_cast<int>(oracle::PartitionRects(layout).size());
    for (int i = 0; i < np; ++i) {
      e[i] = MbPartEntry{};
      const int m = rng.Range(kPredMode_Pred_L0, kPredMode_BiPred);
      e[i].mbPartPredMode = static_cast<uint8_t>(m);
      e[i].refIdxL0 = m != kPredMode_Pred_L1 ? static_cast<uint8_t>(rng.Range(0, 1)) : kRefIdxNone;
      e[i].refIdxL1 = m != kPredMode_Pred_L0 ? static_cast<uint8_t>(rng.Range(0, 1)) : kRefIdxNone;
      // Any used reference gets picture id 7, whatever its index, so the structure test can
      // resolve them all by mapping that single id.
      e[i].picIdL0 = e[i].refIdxL0 != kRefIdxNone ? 7 : 0;
      e[i].picIdL1 = e[i].refIdxL1 != kRefIdxNone ? 7 : 0;
      for (int c = 0; c < 2; ++c) {
        // The range includes odd and negative values, so halving a vertical component exposes its
        // rounding: -9 must become -4, not -5.
        if (e[i].refIdxL0 != kRefIdxNone) e[i].mvL0[c] = static_cast<int16_t>(rng.Range(-9, 9));
        if (e[i].refIdxL1 != kRefIdxNone) e[i].mvL1[c] = static_cast<int16_t>(rng.Range(-9, 9));
      }
    }
    // The layout and field mode live in entry 0 for the whole macroblock. They are written after
    // the loop because the loop resets each entry, which would wipe them.
    e[0].u.map4x4ToPartIdx = static_cast<uint16_t>(layout);
    e[0].fieldFlag = mode;
    slots[addr] = e.data();
  }
  bool IsIntra(int addr) const { return field.IsDefaultEntry(slots[addr]); }
};

// The colocated tables of the standard, in its own terms.
struct ColExpect {
  int picIndex;  // 0 frame / top field, 1 bottom field
  int mbAddrCol;
  int yM;
  int vertMvScale;  // 0 one to one, 1 frame to field, 2 field to frame
};

// Computes the expected colocated position from addresses alone, without touching the motion
// fields. `w` is the picture width in macroblocks, the two distances are absolute POC differences
// to the current picture, and fieldOfPairForFld is used just when both pictures are fields, where
// the reference list has already chosen the field.
ColExpect ExpectedColocated(Struct cur, Struct col, int currMbAddr, int w, int fieldMb, int bottomFieldFlag,
                            int luma4x4BlkIdx, int topAbsDiff, int bottomAbsDiff, const std::vector<int> &colFieldMb,
                            int fieldOfPairForFld) {
  const int yCol = kBlockScanY[luma4x4BlkIdx];
  ColExpect r{0, currMbAddr, yCol, 0};
  if (cur == FLD) {
    r.picIndex = col == FLD ? fieldOfPairForFld : 0;
    if (col == FLD) return r;
    // One field macroblock covers two frame macroblock rows. With w = 3, address 4 (row 1, column
    // 1) and yCol 8, the address is 6 + 1 + 3 = 10, in frame row 3, and yM is 16 % 16 = 0.
    if (col == FRM) return {0, 2 * w * (currMbAddr / w) + currMbAddr % w + w * (yCol / 8), (2 * yCol) % 16, 1};
    // In an MBAFF picture, pair number currMbAddr starts at address 2 * currMbAddr. A frame pair
    // is split by yCol into its upper and lower macroblock; a field pair gives the macroblock of
    // the current field's parity, with the row unchanged.
    if (colFieldMb[2 * currMbAddr] == 0) return {0, 2 * currMbAddr + yCol / 8, (2 * yCol) % 16, 1};
    return {0, 2 * currMbAddr + bottomFieldFlag, yCol, 0};
  }
  if (col == FLD) {
    // Table 8-6: a frame macroblock takes the field of smaller POC distance,
    // a field macroblock the field of its own parity.
    r.picIndex = fieldMb ? (currMbAddr & 1) : (topAbsDiff < bottomAbsDiff ? 0 : 1);
    // The reverse mapping: two frame rows fold into one field row. With w = 3, address 10 (row 3,
    // column 1) and yCol 8, the field address is 3 * 1 + 1 = 4 and yM is 8 + 4 = 12.
    if (cur == FRM) return {r.picIndex, w * (currMbAddr / (2 * w)) + currMbAddr % w, 8 * ((currMbAddr / w) % 2) + 4 * (yCol / 8), 2};
    // MBAFF addresses count within pairs, so halving one gives the field macroblock address. The
    // top macroblock of a pair maps to the upper half of that field macroblock and the bottom one
    // to the lower half.
    if (!fieldMb) return {r.picIndex, currMbAddr / 2, 8 * (currMbAddr % 2) + 4 * (yCol / 8), 2};
    return {r.picIndex, currMbAddr / 2, yCol, 0};
  }
  if (cur == FRM) return r;
  // Both macroblocks of a pair hold the same flag, so the current address can index it directly.
  const int x = colFieldMb[currMbAddr];
  if (!fieldMb && !x) return r;
  // With address 5, yCol 8 and distances 3 (top) and 2 (bottom), the bottom field macroblock is
  // chosen: address 4 + 1 = 5, row 8 + 4 = 12. Equal distances also choose the bottom.
  if (!fieldMb && x) return {0, 2 * (currMbAddr / 2) + (topAbsDiff < bottomAbsDiff ? 0 : 1), 8 * (currMbAddr % 2) + 4 * (yCol / 8), 2};
  // With address 5 and yCol 12, the result is address 4 + 1 = 5 and row 24 % 16 = 8.
  if (fieldMb && !x) return {0, 2 * (currMbAddr / 2) + yCol / 8, (2 * yCol) % 16, 1};
  return r;
}

// Turns a luma position into a 4x4 block index that counts 8x8 quadrants first, then blocks within
// the quadrant. For x = 4, y = 12 this gives 8 + 0 + 2 + 1 = 11.
int ScanIndex(int x, int y) { return 8 * (y / 8) + 4 * (x / 8) + 2 * ((y % 8) / 4) + (x % 8) / 4; }

// Owns the objects that ctx points to. Some of those pointers refer to members of the fixture
// itself, so it must not be moved after construction.
struct DirectFixture {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  MbHeader header{};
  MbInfo current{};
  MbPartEntry store[16];
  MacroBlockCtx ctx{};
  std::unique_ptr<Frame> currPic{new Frame()};
  // Both lists start out null. A test has to fill the entries it uses and set the matching
  // reference counts in ctx.
  Frame *list0[kRefPicListSlots] = {};
  Frame *list1[kRefPicListSlots] = {};

  DirectFixture() {
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    current.mbParts = store;
    ctx.currPic = currPic.get();
    ctx.refPicList0 = list0;
    ctx.refPicList1 = list1;
    header.mb_type_table = kMBType_B_Skip;
  }
};

// Builds random current and colocated pictures, then checks SelectColocated against
// ExpectedColocated for each partition. The selected partition goes on to DecodeTemporalDirectMvs,
// which shows the vertical scaling that belongs to the same table row.
TEST(DirectColocated, EveryStructureRowMatchesTables) {
  twin::Rng rng(404);
  int rows[3][3][2][2] = {};  // [cur][col][fieldMb][colFieldMb]
  for (int iter = 0; iter < 3000; ++iter) {
    const Struct cur = static_cast<Struct>(rng.Range(0, 2));
    Struct col = static_cast<Struct>(rng.Range(0, 2));
    // MBAFF is enabled per sequence, so a plain frame and an MBAFF frame do not meet as current
    // and colocated picture. Such draws become a field pair instead.
    if ((cur == FRM && col == AFRM) || (cur == AFRM && col == FRM)) col = FLD;
    // The height is even so that a frame divides into two equal fields and into whole macroblock
    // pairs.
    const int w = rng.Range(1, 3), h = 2 * rng.Range(1, 2);  // frame rows
    const int frameMbs = w * h;

    // Colocated pictures: a field pair, or one frame.
    TestPic colTop, colBottom;
    std::vector<int> colFieldMb(frameMbs, 0);
    if (col == FLD) {
      colTop.Init(frameMbs / 2);
      colBottom.Init(frameMbs / 2);
      for (int a = 0; a < frameMbs / 2; ++a) {
        colTop.RandomMb(rng, a, 0);
        colBottom.RandomMb(rng, a, 0);
      }
      for (TestPic *p : {&colTop, &colBottom}) p->frame->pixels.heightsAreField = 1;
      // The fields are linked both ways because the expected field can differ from the one handed
      // over in ctx.colPic, for example for an MBAFF field macroblock, which needs its own parity.
      colTop.frame->pairedField = colBottom.frame.get();
      colBottom.frame->pairedField = colTop.frame.get();
      colBottom.frame->pixels.fieldParity = 1;
      colBottom.frame->pixels.isBottomField = 1;
    } else {
      colTop.Init(frameMbs);
      for (int p = 0; p < frameMbs / 2; ++p) {
        // One draw serves both macroblocks of a pair. The stored mode is 1 for a frame pair and 2
        // for a field pair in MBAFF, and 0 in other pictures.
        const int f = col == AFRM ? rng.Bit() : 0;
        for (int b = 0; b < 2; ++b) {
          colFieldMb[2 * p + b] = f;
          colTop.RandomMb(rng, 2 * p + b, static_cast<uint8_t>(col == AFRM ? 1 + f : 0));
        }
      }
    }
    colTop.frame->TopFieldOrderCnt = rng.Range(-20, 20);
    colTop.frame->BottomFieldOrderCnt = rng.Range(-20, 20);
    // Both fields carry the same two order counts, so the POC distances come out the same
    // whichever field ctx.colPic refers to.
    colBottom.frame->TopFieldOrderCnt = colTop.frame->TopFieldOrderCnt;
    colBottom.frame->BottomFieldOrderCnt = colTop.frame->BottomFieldOrderCnt;

    DirectFixture f;
    MacroBlockCtx &ctx = f.ctx;
    ctx.PicWidthInMbs = w;
    ctx.currPicPOC = rng.Range(-20, 20);
    const int topAbs = std::abs(colTop.frame->TopFieldOrderCnt - ctx.currPicPOC);
    const int bottomAbs = std::abs(colTop.frame->BottomFieldOrderCnt - ctx.currPicPOC);
    int currMbAddr, fieldMb = 0, bottomFieldFlag = 0, fieldOfPair = 0;
    if (cur == FLD) {
      currMbAddr = rng.Range(0, frameMbs / 2 - 1);
      ctx.field_pic_flag = 1;
      bottomFieldFlag = rng.Bit();
      ctx.bottom_field_flag = static_cast<uint8_t>(bottomFieldFlag);
      f.currPic->pixels.isBottomField = static_cast<uint8_t>(bottomFieldFlag);
      f.currPic->isFieldPicture = 1;
      ctx.mby = currMbAddr / w;
      fieldOfPair = rng.Bit();
      ctx.colPic = col == FLD ? (fieldOfPair ? colBottom : colTop).frame.get() : colTop.frame.get();
      // The value is 0 when both pictures have the same kind of structure, 1 for a field on a
      // frame and, in the other branch, 2 for a frame on a field pair.
      ctx.colocatedStructure = col == FLD ? 0 : 1;
    } else {
      currMbAddr = rng.Range(0, frameMbs - 1);
      ctx.MbaffFrameFlag = cur == AFRM;
      fieldMb = cur == AFRM ? rng.Bit() : 0;
      ctx.mbFieldMode = static_cast<uint8_t>(cur == AFRM ? 1 + fieldMb : 0);
      // In MBAFF the row comes from the pair. With w = 2 and address 7, the pair is 3 in pair row
      // 1, so a frame macroblock gets row 3 and a field macroblock gets row 2, the top of the
      // pair.
      ctx.mby = cur == AFRM ? 2 * ((currMbAddr / 2) / w) + (fieldMb ? 0 : currMbAddr & 1) : currMbAddr / w;
      ctx.colocatedStructure = col == FLD ? 2 : 0;
      // Reference list set-up hands over the field of smaller POC distance.
      ctx.colPic = col == FLD ? (topAbs < bottomAbs ? colTop : colBottom).frame.get() : colTop.frame.get();
    }
    ctx.CurrMbAddr = currMbAddr;
    f.predInfo->direct_8x8_inference_flag = static_cast<uint8_t>(rng.Bit());
    // The inference flag has to be set before this call, and the loop below takes its partition
    // count from numMbPart afterwards.
    ASSERT_EQ(0, SetDirect16x16B_MbParts(f.predInfo.get()));

    for (uint32_t p = 0; p < f.predInfo->numMbPart; ++p) {
      ColocatedInfo got;
      SelectColocated(&ctx, p, &got);
      // With 8x8 inference, each quadrant uses the motion of its outer corner block, so partitions
      // 0 to 3 stand for blocks 0, 5, 10 and 15. Without it, a partition is one 4x4 block.
      const int blk = f.predInfo->direct_8x8_inference_flag ? 5 * p : p;
      const ColExpect want = ExpectedColocated(cur, col, currMbAddr, w, fieldMb, bottomFieldFlag, blk, topAbs, bottomAbs,
                                               colFieldMb, fieldOfPair);
      const Frame *wantPic = want.picIndex ? colBottom.frame.get() : colTop.frame.get();
      const std::string where = "iter " + std::to_string(iter) + " cur " + std::to_string(cur) + " col " +
                                std::to_string(col) + " mb " + std::to_string(currMbAddr) + " field " +
                                std::to_string(fieldMb) + " blk " + std::to_string(blk);
      ASSERT_EQ(wantPic, got.colPic) << where;
      ASSERT_EQ(want.mbAddrCol, static_cast<int>(got.mbAddrCol)) << where;
      ASSERT_EQ(ScanIndex(kBlockScanX[blk], want.yM), static_cast<int>(got.colBlock)) << where;
      const TestPic &tp = want.picIndex ? colBottom : colTop;
      ASSERT_EQ(tp.slots[want.mbAddrCol], got.colMbParts) << where;
      EXPECT_EQ(got.colMbParts, ctx.colocatedMbParts);

      // Vertical scaling: every reference maps to list-0 index 0 with pic0 =
      // pic1, so the temporal vectors are mvCol after the scaling.
      if (got.colPart->refIdxL0 == kRefIdxNone && got.colPart->refIdxL1 == kRefIdxNone) continue;
      std::unique_ptr<Frame> ref(new Frame());
      f.list0[0] = f.list1[0] = ref.get();
      ctx.numRefIdxL0 = ctx.numRefIdxL1 = 1;
      ctx.picIdToFrame[7] = ref.get();
      // Which of the three id maps is read can depend on the picture structures, so id 7 leads to
      // index 0 in all of them.
      ctx.picIdToRefIdxL0[7] = 0;
      ctx.pairIdToRefIdxL0Frame[7] = 0;
      ctx.pairIdToRefIdxL0Field[7] = 0;
      int16_t mv[4];
      DecodeTemporalDirectMvs(&ctx, p, &got, mv);
      const int16_t colY = got.colPart->refIdxL0 != kRefIdxNone ? got.colPart->mvL0[1] : got.colPart->mvL1[1];
      const int16_t colX = got.colPart->refIdxL0 != kRefIdxNone ? got.colPart->mvL0[0] : got.colPart->mvL1[0];
      // Integer division rounds towards zero, so a frame vector of -9 is expected as -4 in field
      // units. The opposite case doubles it to -18.
      const int wantY = want.vertMvScale == 1 ? colY / 2 : (want.vertMvScale == 2 ? colY * 2 : colY);
      EXPECT_EQ(colX, mv[0]) << where;
      EXPECT_EQ(wantY, mv[1]) << where;
      EXPECT_EQ(0, mv[2]) << where;
      EXPECT_EQ(kPredMode_BiPred, f.predInfo->interMbParts.uu[p].mbPartPredMode);
      // A field picture always counts as field here. For an MBAFF picture the flag comes from the
      // pair, which starts at twice the address when the current picture is a field.
      const int colFieldX = col == FLD || (col == AFRM && colFieldMb[cur == FLD ? 2 * currMbAddr : currMbAddr]);
      ++rows[cur][col][fieldMb][colFieldX];
    }
  }
  // Every row of the colocated table was reached.
  const int seen[][4] = {{FLD, FLD, 0, 1},  {FLD, FRM, 0, 0},  {FLD, AFRM, 0, 0}, {FLD, AFRM, 0, 1},
                         {FRM, FLD, 0, 1},  {FRM, FRM, 0, 0},  {AFRM, FLD, 0, 1}, {AFRM, FLD, 1, 1},
                         {AFRM, AFRM, 0, 0}, {AFRM, AFRM, 0, 1}, {AFRM, AFRM, 1, 0}, {AFRM, AFRM, 1, 1}};
  for (const auto &s : seen) EXPECT_GT(rows[s[0]][s[1]][s[2]][s[3]], 0) << s[0] << s[1] << s[2] << s[3];
}

// Runs fixed vectors through the temporal scaling and compares both output vectors, the reference
// indices and the picture ids with hand-worked values.
TEST(TemporalDirect, ScalingCases) {
  struct Case {
    int poc, poc0, poc1, longTerm;
    int16_t colX, colY;
    int16_t l0x, l0y, l1x, l1y;
  } cases[] = {
      {1, 0, 1, 0, 8, -6, 8, -6, 0, 0},      // tb = td = 1: DistScaleFactor 256
      {1, 0, 2, 0, 7, -5, 4, -2, -3, 3},     // td 2, tb 1: (mvCol + 1) >> 1
      {5, 5, 5, 0, 9, 3, 9, 3, 0, 0},        // td 0
      {2, 0, 4, 1, 9, 3, 9, 3, 0, 0},        // long-term pic0
      {300, 0, 1, 0, 4, 4, 16, 16, 12, 12},  // tb clipped to 127, DistScaleFactor clipped to 1023
  };
  for (const Case &c : cases) {
    DirectFixture f;
    std::unique_ptr<Frame> pic0(new Frame()), pic1(new Frame());
    pic0->PicOrderCnt = c.poc0;
    pic0->isLongTerm = static_cast<uint8_t>(c.longTerm);
    pic1->PicOrderCnt = c.poc1;
    f.list0[0] = pic0.get();
    f.list1[0] = pic1.get();
    f.ctx.numRefIdxL0 = f.ctx.numRefIdxL1 = 1;
    f.ctx.currPicPOC = c.poc;
    f.ctx.picIdToFrame[3] = pic0.get();
    f.ctx.picIdToRefIdxL0[3] = 0;
    f.ctx.refIdxToPicId[0] = 3;
    // List-1 picture ids start at offset 33 of the same table, so this is the id of list-1 index
    // 0.
    f.ctx.refIdxToPicId[33] = 4;
    MbPartEntry colEntry{};
    colEntry.refIdxL0 = 0;
    colEntry.refIdxL1 = kRefIdxNone;
    colEntry.picIdL0 = 3;
    colEntry.mvL0[0] = c.colX;
    colEntry.mvL0[1] = c.colY;
    ColocatedInfo col{pic1.get(), 0, 0, &colEntry, &colEntry, 0};
    SetDirect16x16B_MbParts(f.predInfo.get());
    int16_t mv[4];
    EXPECT_EQ(DecodeTemporalDirectMvs(&f.ctx, 0, &col, mv), 0) << c.poc << "/" << c.poc1;
    EXPECT_EQ(c.l0x, mv[0]) << c.poc << "/" << c.poc1;
    EXPECT_EQ(c.l0y, mv[1]) << c.poc << "/" << c.poc1;
    EXPECT_EQ(c.l1x, mv[2]) << c.poc << "/" << c.poc1;
    EXPECT_EQ(c.l1y, mv[3]) << c.poc << "/" << c.poc1;
    const MbPartEntry &e = f.predInfo->interMbParts.uu[0];
    EXPECT_EQ(0, e.refIdxL0);
    EXPECT_EQ(0, e.refIdxL1);
    EXPECT_EQ(3, e.picIdL0);
    EXPECT_EQ(4, e.picIdL1);
  }
}

TEST(TemporalDirect, IntraAndMissingReferences) {
  DirectFixture f;
  std::unique_ptr<Frame> pic0(new Frame()), pic1(new Frame());
  pic0->PicOrderCnt = 0;
  pic1->PicOrderCnt = 4;
  f.ctx.currPicPOC = 2;
  f.list0[0] = pic0.get();
  f.list1[0] = pic1.get();
  f.ctx.numRefIdxL0 = f.ctx.numRefIdxL1 = 1;
  SetDirect16x16B_MbParts(f.predInfo.get());
  // Intra colocated: zero vectors, index 0.
  MbPartEntry intra{};
  intra.refIdxL0 = intra.refIdxL1 = kRefIdxNone;
  ColocatedInfo col{pic1.get(), 0, 0, &intra, &intra, 0};
  // Starting from ones makes the zero check below prove that the call writes all four components.
  int16_t mv[4] = {1, 1, 1, 1};
  EXPECT_EQ(kNoErr, DecodeTemporalDirectMvs(&f.ctx, 0, &col, mv));
  for (int16_t v : mv) EXPECT_EQ(0, v);
  // A colocated reference that the current list 0 lacks, with a picture id
  // beyond 40: index 0 and zero motion, never index 32.
  MbPartEntry moving{};
  moving.refIdxL0 = 1;
  moving.refIdxL1 = kRefIdxNone;
  moving.picIdL0 = 200;
  // A non-zero vector makes the zero check meaningful: if the colocated motion were carried
  // through, it would show in mv.
  moving.mvL0[0] = 40;
  col.colPart = &moving;
  EXPECT_EQ(kErrBadInput, DecodeTemporalDirectMvs(&f.ctx, 0, &col, mv));
  for (int16_t v : mv) EXPECT_EQ(0, v);
  EXPECT_EQ(0, f.predInfo->interMbParts.uu[0].refIdxL0);
  // bigCanonicalToRef finds ids above 40 in the list itself.
  f.ctx.refIdxToPicId[0] = 200;
  EXPECT_EQ(0u, bigCanonicalToRef(&f.ctx, 200));
  EXPECT_EQ(kRefIdxNone, bigCanonicalToRef(&f.ctx, 201));
}

// Compares random frame cases with the scaling formula written out here, covering repeated list
// entries, long-term pictures, references missing from list 0 and order counts far enough apart to
// be clipped.
TEST(TemporalDirect, FramesMatchOracle) {
  twin::Rng rng(1212);
  int scaled = 0, direct = 0;
  for (int iter = 0; iter < 2000; ++iter) {
    DirectFixture f;
    // Up to four distinct reference pictures; list 0 may repeat one of them.
    std::unique_ptr<Frame> pics[4];
    for (int i = 0; i < 4; ++i) {
      pics[i].reset(new Frame());
      pics[i]->PicOrderCnt = rng.Range(-300, 300);
      pics[i]->isLongTerm = static_cast<uint8_t>(rng.Range(0, 5) == 0);
    }
    const int n0 = rng.Range(1, 5);
    int listPic[5];
    for (int i = 0; i < n0; ++i) {
      listPic[i] = rng.Range(0, 3);
      f.list0[i] = pics[listPic[i]].get();
      // Ids 10 and 30 lie below the limit of 40 and ids 50 and 70 above it, so both ways of
      // finding the list index are used.
      f.ctx.refIdxToPicId[i] = static_cast<uint8_t>(10 + listPic[i] * 20);  // ids 10, 30, 50, 70
    }
    f.list1[0] = pics[rng.Range(0, 3)].get();
    f.ctx.numRefIdxL0 = n0;
    f.ctx.numRefIdxL1 = 1;
    f.ctx.refIdxToPicId[33] = 99;
    for (int p = 0; p < 4; ++p) {
      const uint8_t id = static_cast<uint8_t>(10 + p * 20);
      f.ctx.picIdToFrame[id] = pics[p].get();
      f.ctx.picIdToRefIdxL0[id] = kRefIdxNone;
      // Walking down lets the lowest index be written last and win. If listPic is {2, 0, 2}, id 50
      // first gets 2 and then 0.
      for (int i = n0 - 1; i >= 0; --i)
        if (listPic[i] == p) f.ctx.picIdToRefIdxL0[id] = static_cast<uint8_t>(i);
    }
    f.ctx.currPicPOC = rng.Range(-300, 300);
    // Colocated motion towards one of the pictures (or intra).
    MbPartEntry colEntry{};
    const int target = rng.Range(-1, 3);
    const bool useL1 = rng.Bit();
    colEntry.refIdxL0 = colEntry.refIdxL1 = kRefIdxNone;
    if (target >= 0) {
      const int16_t x = static_cast<int16_t>(rng.Range(-500, 500)), y = static_cast<int16_t>(rng.Range(-500, 500));
      if (useL1) {
        colEntry.refIdxL1 = 0;
        colEntry.picIdL1 = static_cast<uint8_t>(10 + target * 20);
        colEntry.mvL1[0] = x;
        colEntry.mvL1[1] = y;
      } else {
        // The stored index is 1 here and 0 in the list-1 case, independent of where the picture
        // sits in the current list 0. The picture id has to decide the mapping.
        colEntry.refIdxL0 = 1;
        colEntry.picIdL0 = static_cast<uint8_t>(10 + target * 20);
        colEntry.mvL0[0] = x;
        colEntry.mvL0[1] = y;
      }
    }
    ColocatedInfo col{f.list1[0], 0, 0, &colEntry, &colEntry, 0};
    SetDirect16x16B_MbParts(f.predInfo.get());
    int16_t mv[4];
    const int status = DecodeTemporalDirectMvs(&f.ctx, 0, &col, mv);

    // 8.4.1.2.3 for frames: MapColToList0 is the lowest list-0 index of the
    // colocated reference; a picture missing from list 0 gives zero motion.
    int refIdx = 0;
    int mvCol[2] = {0, 0};
    bool missing = false;
    if (target >= 0) {
      refIdx = -1;
      for (int i = 0; i < n0 && refIdx < 0; ++i)
        if (listPic[i] == target) refIdx = i;
      missing = refIdx < 0;
      mvCol[0] = useL1 ? colEntry.mvL1[0] : colEntry.mvL0[0];
      mvCol[1] = useL1 ? colEntry.mvL1[1] : colEntry.mvL0[1];
    }
    // A missing reference is reported: an encoder must not code the block
    // as direct.
    ASSERT_EQ(missing ? kErrBadInput : kNoErr, status);
    int want[4] = {0, 0, 0, 0};
    if (!missing) {
      const Frame *pic0 = f.list0[refIdx], *pic1 = f.list1[0];
      const int diff10 = pic1->PicOrderCnt - pic0->PicOrderCnt;
      // Without scaling, the list-0 vector is the colocated one and the list-1 vector stays zero.
      // Taking this branch for a zero difference also keeps td non-zero for the division below.
      if (pic0->isLongTerm || diff10 == 0) {
        want[0] = mvCol[0];
        want[1] = mvCol[1];
        ++direct;
      } else {
        const int tb = std::clamp(f.ctx.currPicPOC - pic0->PicOrderCnt, -128, 127);
        const int td = std::clamp(diff10, -128, 127);
        // For tb = 1 and td = 3, tx is 16385 / 3 = 5461 and dsf is 5493 >> 6 = 85. A component of
        // 30 becomes (2550 + 128) >> 8 = 10 in list 0 and 10 - 30 = -20 in list 1.
        const int tx = (16384 + std::abs(td / 2)) / td;
        const int dsf = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
        for (int c = 0; c < 2; ++c) {
          want[c] = (dsf * mvCol[c] + 128) >> 8;
          want[2 + c] = want[c] - mvCol[c];
        }
        ++scaled;
      }
    } else {
      // The entry is still filled in for a missing reference, with index 0 and that index's
      // picture id, so the checks below apply to it too.
      refIdx = 0;
    }
    for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<int16_t>(want[c]), mv[c]) << iter << " c " << c;
    const MbPartEntry &e = f.predInfo->interMbParts.uu[0];
    EXPECT_EQ(refIdx, e.refIdxL0) << iter;
    EXPECT_EQ(f.ctx.refIdxToPicId[refIdx], e.picIdL0) << iter;
    EXPECT_EQ(99, e.picIdL1);
    if (HasFailure()) return;
  }
  // These minimums make sure the random draws really reached both the scaled and the unscaled
  // branch.
  EXPECT_GT(scaled, 500);
  EXPECT_GT(direct, 100);
}

// Checks a field macroblock in an MBAFF frame. Its list-0 indices count fields: frame index i
// becomes 2i for the field of the macroblock's own parity and 2i + 1 for the opposite one.
TEST(TemporalDirect, MbaffFieldMacroblockIndicesAndFieldDistances) {
  struct Case {
    uint8_t colMode;       // stored mode of the colocated macroblock
    bool colFieldCoded;    // colocated picture coded as fields
    uint32_t refIdxCol;
    uint32_t refBottomFlag;  // bottom-field flag of the colocated reference
    uint32_t wantRefIdx;
  } cases[] = {
      {2, false, 1, 0, 3},  // field MB colocated: 2 * 1 + (refIdxCol & 1)
      {2, false, 2, 0, 2},
      {1, false, 1, 0, 2},  // frame MB colocated: 2 * 1
      {0, true, 0, 0, 3},   // field-coded colocated picture, reference of the other parity
      {0, true, 0, 1, 2},   // same parity
  };
  for (const Case &c : cases) {
    DirectFixture f;
    std::unique_ptr<Frame> a(new Frame()), b(new Frame()), col(new Frame());
    a->TopFieldOrderCnt = -4;
    a->BottomFieldOrderCnt = -3;
    b->TopFieldOrderCnt = -8;
    b->BottomFieldOrderCnt = -7;
    // The current macroblock is the bottom one of its pair. For a field-coded colocated picture, a
    // reference flag of 0 is therefore the other parity and gives index 3, while 1 matches and
    // gives index 2.
    b->pixels.fieldParity = static_cast<uint8_t>(c.refBottomFlag);
    f.currPic->TopFieldOrderCnt = 0;
    f.currPic->BottomFieldOrderCnt = 1;
    col->TopFieldOrderCnt = 4;
    col->BottomFieldOrderCnt = 5;
    col->pixels.heightsAreField = c.colFieldCoded;
    f.list0[0] = a.get();
    // The wanted picture sits at frame index 1, so the field indices must be 2 or 3. The picture
    // at index 0 has different order counts, and using it by mistake would change the distances.
    f.list0[1] = b.get();
    f.list1[0] = col.get();
    f.ctx.numRefIdxL0 = 2;
    f.ctx.numRefIdxL1 = 1;
    f.ctx.MbaffFrameFlag = 1;
    f.ctx.mbFieldMode = 2;
    f.ctx.CurrMbAddr = 5;  // bottom macroblock of its pair
    f.ctx.refIdxToPicId[0] = 11;
    f.ctx.refIdxToPicId[1] = 12;
    f.ctx.refIdxToPicId[33] = 13;
    f.ctx.picIdToRefIdxL0[12] = 1;
    f.ctx.picIdToFrame[12] = b.get();
    MbPartEntry colEntry{};
    colEntry.refIdxL0 = static_cast<uint8_t>(c.refIdxCol);
    colEntry.refIdxL1 = kRefIdxNone;
    colEntry.picIdL0 = 12;
    colEntry.mvL0[0] = 16;
    colEntry.mvL0[1] = -6;
    colEntry.fieldFlag = c.colMode;
    ColocatedInfo ci{col.get(), 5, 0, &colEntry, &colEntry, c.colMode};
    SetDirect16x16B_MbParts(f.predInfo.get());
    int16_t mv[4];
    DecodeTemporalDirectMvs(&f.ctx, 0, &ci, mv);
    const MbPartEntry &e = f.predInfo->interMbParts.uu[0];
    // The mode is converted to int because a uint8_t would be printed as a character.
    EXPECT_EQ(c.wantRefIdx, e.refIdxL0) << int(c.colMode) << c.colFieldCoded << c.refIdxCol;
    EXPECT_EQ(12, e.picIdL0);  // the frame entry of the halved index
    EXPECT_EQ(13, e.picIdL1);
    // Distances between fields: the current bottom field, the list-1 bottom
    // field and the list-0 field of the index's parity.
    const int parity = 1, q = (c.wantRefIdx & 1) ? 1 - parity : parity;
    const int poc0 = q ? b->BottomFieldOrderCnt : b->TopFieldOrderCnt;
    // The distances are at most 13, so no clipping to the -128 to 127 range is needed. For index
    // 3, poc0 is -8, tb is 9, td is 13, tx is 1260 and dsf is 177, which turns 16 into 11 and -6
    // into -4.
    int tb = 1 - poc0, td = 5 - poc0;
    const int tx = (16384 + std::abs(td / 2)) / td;
    int dsf = std::min(1023, std::max(-1024, (tb * tx + 32) >> 6));
    // A frame macroblock colocated in an MBAFF frame halves the vertical component.
    const int colY = c.colMode == 1 ? -3 : -6;
    EXPECT_EQ((dsf * 16 + 128) >> 8, mv[0]);
    EXPECT_EQ((dsf * colY + 128) >> 8, mv[1]);
    // The list-1 vector is the scaled vector minus the colocated one after its vertical
    // adjustment, so colY is subtracted here and not the stored -6.
    EXPECT_EQ(mv[1] - colY, mv[3]);
  }
}

// Derives the reference indices and vectors from the neighbours in a random MotionWorld, then
// compares them with GetSpatialDirectRefs, called once per macroblock, and DeriveSpatialDirect,
// called for each partition with those shared references.
TEST(SpatialDirect, MatchesOracle) {
  twin::Rng rng(505);
  int zeroPred = 0, l1Only = 0, still = 0;
  for (int iter = 0; iter < 800; ++iter) {
    const bool mbaff = rng.Bit();
    oracle::MotionWorld world;
    world.Randomise(rng, mbaff, 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    DirectFixture f;
    f.current.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(world.pic.fieldFlag[n]);
    world.Attach(n, &f.ctx, &f.current);
    f.predInfo->direct_8x8_inference_flag = static_cast<uint8_t>(rng.Bit());
    f.predInfo->direct_spatial_mv_pred_flag = 1;
    SetDirect16x16B_MbParts(f.predInfo.get());
    std::unique_ptr<Frame> l1(new Frame());
    l1->isLongTerm = static_cast<uint8_t>(rng.Range(0, 3) == 0);
    f.list1[0] = l1.get();
    f.ctx.numRefIdxL1 = 1;
    // Colocated partition: sometimes still.
    MbPartEntry colPart{};
    colPart.refIdxL0 = static_cast<uint8_t>(rng.Bit() ? 0 : (rng.Bit() ? 1 : kRefIdxNone));
    colPart.refIdxL1 = static_cast<uint8_t>(rng.Range(0, 1));
    // Components from -2 to 2 fall on both sides of the limit of 1 that makes a colocated block
    // count as still.
    colPart.mvL0[0] = static_cast<int16_t>(rng.Range(-2, 2));
    colPart.mvL0[1] = static_cast<int16_t>(rng.Range(-2, 2));
    colPart.mvL1[0] = static_cast<int16_t>(rng.Range(-2, 2));
    colPart.mvL1[1] = static_cast<int16_t>(rng.Range(-2, 2));

    SpatialDirectRefs refs;
    GetSpatialDirectRefs(&f.ctx, 0, &refs);
    // Oracle: MinPositive of the whole-macroblock neighbours A, B, C (D).
    const MbPartEntry *own = f.predInfo->interMbParts.uu;
    oracle::Motion a = world.Neighbour(n, own, 256, 0, -1, 0);
    oracle::Motion b = world.Neighbour(n, own, 256, 0, 0, -1);
    oracle::Motion c = world.Neighbour(n, own, 256, 0, 16, -1);
    // The above-left neighbour D stands in when the above-right neighbour C is not available.
    if (!c.avail) c = world.Neighbour(n, own, 256, 0, -1, -1);
    int ref[2];
    for (int l = 0; l < 2; ++l) {
      // Picks the smaller index when both are valid, otherwise the valid one: (2, 0) gives 0, (-1,
      // 1) gives 1 and (-1, -1) stays -1.
      auto minPositive = [](int x, int y) { return (x >= 0 && y >= 0) ? std::min(x, y) : std::max(x, y); };
      ref[l] = minPositive(a.ref[l], minPositive(b.ref[l], c.ref[l]));
    }
    // When no neighbour uses either list, both references become 0 and both vectors are zero,
    // whatever the predictor says.
    const bool directZero = ref[0] < 0 && ref[1] < 0;
    if (directZero) ref[0] = ref[1] = 0;
    // The list-1 motion of the colocated partition counts just when it has no list-0 reference. A
    // long-term list-1 picture rules out the still case altogether.
    const bool colZero = !l1->isLongTerm &&
                         ((colPart.refIdxL0 == 0 && std::abs(colPart.mvL0[0]) <= 1 && std::abs(colPart.mvL0[1]) <= 1) ||
                          (colPart.refIdxL0 == kRefIdxNone && colPart.refIdxL1 == 0 && std::abs(colPart.mvL1[0]) <= 1 &&
                           std::abs(colPart.mvL1[1]) <= 1));
    for (uint32_t p = 0; p < f.predInfo->numMbPart; ++p) {
      int16_t mv[4];
      // The last argument alternates between partitions, and the expected result does not depend
      // on it.
      ASSERT_EQ(0, DeriveSpatialDirect(&f.ctx, p, &refs, &colPart, mv, p & 1));
      const MbPartEntry &e = f.predInfo->interMbParts.uu[p];
      EXPECT_EQ(ref[0] < 0 ? kRefIdxNone : ref[0], e.refIdxL0) << iter;
      EXPECT_EQ(ref[1] < 0 ? kRefIdxNone : ref[1], e.refIdxL1) << iter;
      int want[2][2] = {{0, 0}, {0, 0}};
      int pred[2][2];
      // The direct motion is stored in 4 or 16 partitions, but the predictor is that of the whole
      // macroblock. A copy with the 16x16 layout asks for it without changing the real entry.
      MbPartEntry probe = e;
      probe.u.map4x4ToPartIdx = kLayout16x16;
      world.Mvp(n, &probe, 256, 0, 16, false, pred);
      for (int l = 0; l < 2; ++l) {
        // Stillness is applied per list and needs reference index 0. With references {0, 1} and a
        // still colocated block, list 0 gets a zero vector while list 1 keeps its prediction.
        const bool zero = directZero || ref[l] < 0 || (ref[l] == 0 && colZero);
        if (!zero) {
          want[l][0] = pred[l][0];
          want[l][1] = pred[l][1];
        }
      }
      EXPECT_EQ(want[0][0], mv[0]) << iter;
      EXPECT_EQ(want[0][1], mv[1]) << iter;
      EXPECT_EQ(want[1][0], mv[2]) << iter;
      EXPECT_EQ(want[1][1], mv[3]) << iter;
      const uint8_t mode = ref[0] >= 0 && ref[1] >= 0 ? kPredMode_BiPred : (ref[0] >= 0 ? kPredMode_Pred_L0 : kPredMode_Pred_L1);
      EXPECT_EQ(mode, e.mbPartPredMode) << iter;
      if (HasFailure()) return;
    }
    zeroPred += directZero;
    // directZero has already raised both references to 0, so a negative list-0 reference here
    // means prediction from list 1 alone.
    l1Only += ref[0] < 0;
    still += colZero;
  }
  EXPECT_GT(zeroPred, 10);
  EXPECT_GT(l1Only, 10);
  EXPECT_GT(still, 10);
}

TEST(ColocatedIsStill, Cases) {
  DirectFixture f;
  std::unique_ptr<Frame> l1(new Frame());
  f.list1[0] = l1.get();
  f.ctx.numRefIdxL1 = 1;
  MbPartEntry p{};
  p.refIdxL0 = 0;
  p.refIdxL1 = kRefIdxNone;
  p.mvL0[0] = 1;
  p.mvL0[1] = -1;
  EXPECT_TRUE(ColocatedIsStill(&f.ctx, &p));
  p.mvL0[0] = 2;
  EXPECT_FALSE(ColocatedIsStill(&f.ctx, &p));
  // The vector goes back inside the limit, leaving the long-term flag as the sole reason for the
  // result to be false.
  p.mvL0[0] = 0;
  l1->isLongTerm = 1;
  EXPECT_FALSE(ColocatedIsStill(&f.ctx, &p));
}

}  // namespace
