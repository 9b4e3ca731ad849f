// Neighbour links against the test-side neighbour oracle, per-macroblock
// stores, coefficient masks and the Intra16x16 DC table class.
#include "codec/loopfilter/mb_store.h"
#include "codec/mb/neighbours.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/motion_storage.h"
#include "codec/loopfilter/loop_filter.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_neighbour_oracle.h"

namespace {

// Address 57005 lies far above those in these small pictures, so a link to an entry that should
// not be used shows up as an address mismatch.
constexpr uint32_t kStale = 0xDEAD;

// Maps a null link to -1, the value the oracle gives for an unavailable neighbour, so both sides
// compare as plain integers.
int AddrOf(const MbInfo *p) { return p == nullptr ? -1 : static_cast<int>(p->mbAddr); }

MbInfo Record(uint32_t addr, int fieldFlag) {
  MbInfo m{};
  m.mbAddr = addr;
  m.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(fieldFlag);
  // A non-zero filler, so that the zero count expected in the current record later proves that the
  // setter cleared it.
  memset(m.nonZeroCount, 7, sizeof(m.nonZeroCount));
  return m;
}

// Frame pictures and field pictures follow the same rule. The field form
// also takes each linked neighbour's partitions from the picture's motion
// field; the records start without any.
TEST(SetNeighbourMbPtrs, FramesAndFieldsMatchOracle) {
  twin::Rng rng(11);
  constexpr int kMaxMbs = 6 * 4;
  std::vector<MbPartEntry> stored(kMaxMbs);
  std::vector<MbPartEntry *> storedPtrs(kMaxMbs);
  // The table keeps pointers into stored, which must not be resized from here on. Entry i belongs
  // to macroblock address i, so a pointer alone tells whose partitions were linked.
  for (int i = 0; i < kMaxMbs; ++i) storedPtrs[i] = &stored[i];
  PicMotionField motion{};
  motion.mbParts = storedPtrs.data();
  motion.numMbSlots = kMaxMbs;
  auto picture = std::make_unique<Frame>();
  picture->motionField = &motion;
  for (int iter = 0; iter < 600; ++iter) {
    const bool fieldPic = iter % 2 == 1;
    oracle::NeighbourPicture pic;
    pic.widthMbs = rng.Range(1, 6);
    const int h = rng.Range(1, 4);
    // The slice may begin anywhere, also in the middle of a row, so neighbours inside the picture
    // can still be unavailable because they precede the slice.
    pic.firstMbAddress = rng.Range(0, pic.widthMbs * h - 1);
    const int w = pic.widthMbs;
    for (int n = pic.firstMbAddress; n < w * h; ++n) {
      const int x = n % w, y = n / w;
      // Row arrays hold every earlier record, from this slice or an earlier
      // one; entries not decoded yet in this row are stale.
      std::vector<MbInfo> above(w + 1, Record(kStale, 0)), cur(w + 1, Record(kStale, 0));
      for (int i = 0; i < w; ++i) {
        // Entry w is left stale on purpose. For the last column the position above right has index
        // w, and the link C must come out null instead of pointing there.
        if (y > 0) above[i] = Record((y - 1) * w + i, 0);
        if (i < x) cur[i] = Record(y * w + i, 0);
      }
      MbInfo current = Record(kStale, 0);
      // Gives the current record a value to lose: together with the filled counts it lets the
      // checks below show that the setter resets it.
      current.cabacSEInfo.mb_type = 3;
      MacroBlockCtx ctx{};
      ctx.mbx = x;
      ctx.CurrMbAddr = n;
      ctx.PicWidthInMbs = w;
      ctx.currMbInfo = &current;
      ctx.isCABAC = 1;
      ctx.currPic = picture.get();
      if (fieldPic)
        SetNeighbourMbPtrs_FieldPic(pic.firstMbAddress, above.data(), cur.data(), &ctx);
      else
        SetNeighbourMbPtrs_Frame(pic.firstMbAddress, above.data(), cur.data(), &ctx);
      // In the frame form the links must keep the null partitions they started with; in the field
      // form they must point at the entry of their own address.
      for (const MbInfo *link : {ctx.mbA, ctx.mbB, ctx.mbC, ctx.mbD}) {
        if (link != nullptr) {
          EXPECT_EQ(link->mbParts, fieldPic ? &stored[link->mbAddr] : nullptr) << "n " << n << " w " << w;
        }
      }
      int xw, yw;
      // The four probes are the samples just outside the macroblock: left, above, above right and
      // above left. xw and yw are required outputs that the test does not use.
      EXPECT_EQ(pic.Locate(n, -1, 0, &xw, &yw), AddrOf(ctx.mbA)) << "n " << n << " w " << w;
      EXPECT_EQ(pic.Locate(n, 0, -1, &xw, &yw), AddrOf(ctx.mbB)) << "n " << n << " w " << w;
      EXPECT_EQ(pic.Locate(n, 16, -1, &xw, &yw), AddrOf(ctx.mbC)) << "n " << n << " w " << w;
      EXPECT_EQ(pic.Locate(n, -1, -1, &xw, &yw), AddrOf(ctx.mbD)) << "n " << n << " w " << w;
      EXPECT_EQ(nullptr, ctx.mbA2);
      // The previous macroblock follows decoding order, not geometry. With w = 4 and a slice
      // starting at 0, macroblock 4 has no left neighbour, yet mbPrev is macroblock 3.
      EXPECT_EQ(n > pic.firstMbAddress ? n - 1 : -1, AddrOf(ctx.mbPrev)) << "n " << n;
      EXPECT_EQ(0, current.nonZeroCount[23]);
      EXPECT_EQ(kIntraModeUnavailable, current.intraPredModes[31]);
      EXPECT_EQ(255, current.cabacSEInfo.mb_type);
      if (HasFailure()) return;
    }
  }
}

struct MbaffCase {
  bool knownFieldMode;  // false: the pair's flag is not known yet (inferred)
};

class MbaffNeighbours : public ::testing::TestWithParam<MbaffCase> {};

// Compares the MBAFF links with the oracle for random pair layouts, and counts the frame and field
// combinations met so that the end of the test can demand all of them.
TEST_P(MbaffNeighbours, EveryPairCombinationMatchesOracle) {
  const bool allKnown = GetParam().knownFieldMode;
  twin::Rng rng(allKnown ? 21 : 22);
  int combos[2][2][2][2] = {};  // [currField][top][leftField][aboveField] seen with both neighbours present
  for (int iter = 0; iter < 400; ++iter) {
    oracle::NeighbourPicture pic;
    pic.mbaff = true;
    pic.widthMbs = rng.Range(1, 5);
    const int pairRows = rng.Range(1, 3);
    const int pairs = pic.widthMbs * pairRows;
    // A slice of an MBAFF frame starts with a whole pair, hence the even address.
    pic.firstMbAddress = 2 * rng.Range(0, pairs - 1);
    std::vector<int> pairField(pairs);
    for (int &f : pairField) f = rng.Bit();
    const int w = pic.widthMbs;
    // The context lives across the macroblock loop, unlike in the test above, because the bottom
    // macroblock relies on the field mode left by its top one.
    MacroBlockCtx ctx{};
    bool known = true;
    for (int n = pic.firstMbAddress; n < 2 * pairs; ++n) {
      const int p = n / 2, px = p % w, py = p / w;
      const bool top = n % 2 == 0;
      // Mode 0 means not known, 1 frame and 2 field. Resetting only at the top macroblock lets the
      // bottom one keep the mode of the pair.
      if (top) ctx.mbFieldMode = 0;
      // A skipped top macroblock leaves the pair's flag unknown: half the
      // pairs of the second variant.
      if (top) known = allKnown || rng.Bit();
      // Without a known flag the pair takes the inferred one: from the left
      // pair, else the pair above, else frame.
      int flag = pairField[p];
      if (!known) {
        const int left = pic.Address(n, 'A'), upper = pic.Address(n, 'B');
        flag = left >= 0 ? pairField[left / 2] : (upper >= 0 ? pairField[upper / 2] : 0);
        // Written back so that later pairs infer from this result, and so that the oracle flags
        // and records built below agree with it. The bottom macroblock repeats the inference and
        // gets the same flag.
        pairField[p] = flag;
      }
      pic.fieldFlag.assign(2 * pairs, 0);
      for (int i = 0; i < 2 * pairs; ++i) pic.fieldFlag[i] = pairField[i / 2];

      std::vector<MbInfo> above(2 * (w + 1), Record(kStale, 0)), cur(2 * (w + 1), Record(kStale, 0));
      for (int i = 0; i < w; ++i) {
        for (int b = 0; b < 2; ++b) {
          // Each pair takes two adjacent entries, top then bottom. With w = 3, pair row 1, column
          // 2 and b = 1, the entry at index 5 of its row holds address 2 * (3 + 2) + 1 = 11.
          if (py > 0) above[2 * i + b] = Record(2 * ((py - 1) * w + i) + b, pairField[(py - 1) * w + i]);
          // When the bottom macroblock is current, its own top macroblock is already decoded and
          // must be present, as it can be a neighbour.
          if (i < px || (i == px && b == 0 && !top)) cur[2 * i + b] = Record(2 * (py * w + i) + b, pairField[py * w + i]);
        }
      }
      MbInfo current = Record(kStale, flag);
      ctx.mbx = px;
      ctx.CurrMbAddr = n;
      ctx.PicWidthInMbs = w;
      ctx.currMbInfo = &current;
      if (known) ctx.mbFieldMode = static_cast<uint8_t>(1 + flag);
      // Index of the current macroblock within the row arrays, which hold two entries per pair.
      const uint32_t r = 2 * px + (top ? 0 : 1);
      SetNeighbourMbPtrs_Mbaff(pic.firstMbAddress, above.data(), cur.data(), &ctx, r);
      if (!known) {
        EXPECT_EQ(1 + flag, ctx.inferredMbFieldMode) << "n " << n;
      } else if (top) {
        EXPECT_EQ(0, ctx.inferredMbFieldMode);
      }
      // Set for the lower macroblock of a field pair only, as that one carries the bottom field.
      EXPECT_EQ(!top && flag == 1, ctx.bottom_field_flag != 0) << "n " << n;

      int xw, yw;
      const std::string where = "n " + std::to_string(n) + " w " + std::to_string(w) + " first " +
                                std::to_string(pic.firstMbAddress) + " field " + std::to_string(flag);
      EXPECT_EQ(pic.Locate(n, -1, 0, &xw, &yw), AddrOf(ctx.mbA)) << where;
      EXPECT_EQ(pic.Locate(n, 0, -1, &xw, &yw), AddrOf(ctx.mbB)) << where;
      EXPECT_EQ(pic.Locate(n, 16, -1, &xw, &yw), AddrOf(ctx.mbC)) << where;
      EXPECT_EQ(pic.Locate(n, -1, -1, &xw, &yw), AddrOf(ctx.mbD)) << where;
      // Collects the macroblocks met along the 16 rows of the left edge. Equal modes give one
      // address. Different modes give two: a top frame macroblock beside a field pair alternates
      // between the two left macroblocks row by row.
      std::set<int> left;
      for (int yN = 0; yN < 16; ++yN) left.insert(pic.Locate(n, -1, yN, &xw, &yw));
      if (left.size() == 2) {
        // Removing A must leave exactly one address, the one that the second left link has to
        // carry.
        left.erase(AddrOf(ctx.mbA));
        ASSERT_EQ(1u, left.size()) << where;
        EXPECT_EQ(*left.begin(), AddrOf(ctx.mbA2)) << where;
      } else if (top) {
        // With a single macroblock along the edge, a top macroblock still gets the lower half of
        // the left pair as its second link, or null without a left pair.
        EXPECT_EQ(ctx.mbA ? AddrOf(ctx.mbA) + 1 : -1, AddrOf(ctx.mbA2)) << where;
      } else {
        EXPECT_EQ(nullptr, ctx.mbA2) << where;
      }
      EXPECT_EQ(n > pic.firstMbAddress ? n - 1 : -1, AddrOf(ctx.mbPrev)) << where;
      if (HasFailure()) return;
      // Dividing a macroblock address by two gives its pair, which is how the flags are indexed.
      // Only macroblocks with both neighbours count, since a missing pair has no mode.
      const int leftAddr = pic.Address(n, 'A'), upAddr = pic.Address(n, 'B');
      if (leftAddr >= 0 && upAddr >= 0) {
        ++combos[flag][top][pairField[leftAddr / 2]][pairField[upAddr / 2]];
      }
    }
  }
  // All sixteen combinations must have occurred, otherwise a wrong case could go unnoticed simply
  // because it was not drawn.
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      for (int c = 0; c < 2; ++c) {
        for (int d = 0; d < 2; ++d) EXPECT_GT(combos[a][b][c][d], 0) << a << b << c << d;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FieldModes, MbaffNeighbours, ::testing::Values(MbaffCase{true}, MbaffCase{false}));

TEST(SetNeighbourMbPtrs, EncoderRollingRow) {
  const int w = 4;
  // Starts 5 and 6 fall in the middle of the second row. With first = 6, macroblock 9 loses B,
  // address 5, but keeps C, address 6.
  for (int first : {0, 5, 6}) {
    for (int n = first; n < 12; ++n) {
      const int x = n % w;
      std::vector<MbInfo> row(w + 1);
      // Rolling row: entries left of x belong to this row, the others to the
      // row above; entry w stands for the above-left macroblock.
      for (int i = 0; i < w; ++i) row[i] = Record(i < x ? n - x + i : n - x - w + i, 0);
      row[w] = Record(n - w - 1, 0);
      MbInfo current = Record(kStale, 0);
      MacroBlockCtx ctx{};
      ctx.mbx = x;
      ctx.CurrMbAddr = n;
      ctx.PicWidthInMbs = w;
      ctx.currMbInfo = &current;
      SetNeighbourMbPtrs_Comp(first, row.data(), &ctx);
      oracle::NeighbourPicture pic;
      pic.widthMbs = w;
      pic.firstMbAddress = first;
      int xw, yw;
      EXPECT_EQ(pic.Locate(n, -1, 0, &xw, &yw), AddrOf(ctx.mbA)) << n;
      EXPECT_EQ(pic.Locate(n, 0, -1, &xw, &yw), AddrOf(ctx.mbB)) << n;
      EXPECT_EQ(pic.Locate(n, 16, -1, &xw, &yw), AddrOf(ctx.mbC)) << n;
      EXPECT_EQ(pic.Locate(n, -1, -1, &xw, &yw), AddrOf(ctx.mbD)) << n;
    }
  }
}

TEST(SetTopPairCabacSEInfo, AbovePairOnlyInsideTheSlice) {
  std::vector<MbInfo> above(10), cur(10);
  MacroBlockCtx ctx{};
  ctx.PicWidthInMbs = 4;
  // The second pointer starts out non-null, so the null expected below must have been stored by
  // the call.
  CABACSEInfo *out[2] = {nullptr, reinterpret_cast<CABACSEInfo *>(1)};
  // Macroblock 9 is in pair 4, column 0 of the second pair row. The pair above holds addresses 0
  // and 1, both before the slice start at 2.
  ctx.CurrMbAddr = 9;
  SetTopPairCabacSEInfo(2, above.data(), cur.data(), &ctx, 3, out);
  EXPECT_EQ(nullptr, out[1]);
  // Macroblock 10 opens pair 5. The pair above holds addresses 2 and 3, so it belongs to the
  // slice.
  ctx.CurrMbAddr = 10;
  SetTopPairCabacSEInfo(2, above.data(), cur.data(), &ctx, 2, out);
  EXPECT_EQ(&above[2].cabacSEInfo, out[1]);
}

TEST(PartitionStores, ResetClearAndStore) {
  CABACSEInfo se;
  // A filler that differs from the defaults checked below, so a skipped field is visible.
  memset(&se, 0x11, sizeof(se));
  ResetCabacSEInfo(&se);
  EXPECT_EQ(0, se.mb_skip_flag);
  EXPECT_EQ(255, se.CodedBlockPatternChroma);
  EXPECT_EQ(kRefIdxNone, se.ref_idx_l1[15]);
  EXPECT_EQ(0, se.mvd_l0[7][1]);
  EXPECT_EQ(0, se.mb_qp_delta);

  InterMbParts parts;
  memset(&parts, 0x33, sizeof(parts));
  parts.uu[0].u.map4x4ToPartIdx = 258;
  // Clears entries 0 to 2 but must keep the layout word in entry 0, which describes the whole
  // macroblock. Entry 3 keeps its filler.
  ClearInterMbParts(&parts, 0, 3);
  EXPECT_EQ(258, parts.uu[0].u.map4x4ToPartIdx);
  EXPECT_EQ(kRefIdxNone, parts.uu[2].refIdxL0);
  EXPECT_EQ(0, parts.uu[2].mvL1[1]);
  EXPECT_EQ(0x33, parts.uu[3].refIdxL0);

  // Store with picture ids; a field macroblock halves its indices.
  MbPartEntry store[16] = {};
  MbInfo info{};
  info.mbParts = store;
  MacroBlockCtx ctx{};
  ctx.currMbInfo = &info;
  // The table holds two lists of 33 entries, list 1 starting at 33. The values reach 165 and still
  // fit a byte; the last entry of each list, 32 and 65, is then set to zero for no picture.
  for (int i = 0; i < 66; ++i) ctx.refIdxToPicId[i] = static_cast<uint8_t>(100 + i);
  ctx.refIdxToPicId[32] = ctx.refIdxToPicId[65] = 0;
  StorePartitionMotion(&ctx, PackMv(3, -4), PackMv(5, 6), kPredMode_BiPred, 2, 1, 1);
  EXPECT_EQ(102, store[1].picIdL0);
  EXPECT_EQ(100 + 33 + 1, store[1].picIdL1);
  EXPECT_EQ(-4, store[1].mvL0[1]);
  EXPECT_EQ(6, store[1].mvL1[1]);
  ctx.mbFieldMode = 2;
  // In field mode index 5 is halved to 2, giving picture id 102. The mode is list 0 only, so the
  // list 1 index and vector passed here must not be stored as a reference.
  StorePartitionMotion(&ctx, PackMv(1, 1), PackMv(9, 9), kPredMode_Pred_L0, 5, 0, 2);
  EXPECT_EQ(102, store[2].picIdL0);
  EXPECT_EQ(kRefIdxNone, store[2].refIdxL1);
  EXPECT_EQ(0, store[2].picIdL1);
  // Field mode is still on, but 200 halves to 100, which is past the 33 entries of a list.
  StorePartitionMotion(&ctx, PackMv(1, 1), PackMv(9, 9), kPredMode_Pred_L1, 0, 200, 3);
  EXPECT_EQ(0, store[3].picIdL1);  // an index beyond the lists has no picture
  EXPECT_EQ(kRefIdxNone, store[3].refIdxL0);
}

TEST(CoefficientMasks, BlockFiveAndTwins) {
  uint8_t counts[24] = {};
  counts[5] = 3;
  // One bit falls in the low 16 bits and one in the high 16, giving 0x00100800, the same mask as
  // in the table below.
  EXPECT_EQ(0x00u | (0x08u << 8) | (0x10u << 16), MbNonZeroCoefMask(counts));
  twin::ForEachCase(200, [](twin::Rng &rng, twin::Pattern p, int) {
    uint8_t c[24];
    twin::Fill(rng, p, c, 24, 0, 16);
    // A value drawn from 0 to 16 is zero only about once in 17, so half the counts are cleared to
    // get mixed masks.
    if (p == twin::Pattern::kRandom)
      for (uint8_t &v : c) v = rng.Bit() ? 0 : v;
    ASSERT_EQ(MbNonZeroCoefMask(c), MbNonZeroCoefMask_SSE2(c));
  });
  // Single blocks, worked out by hand from the byte layout: scan block ->
  // its column nibble bit and its row nibble bit.
  struct OneBlock {
    int block;
    uint32_t mask;
  };
  for (const OneBlock &k : {OneBlock{0, 0x00800080u}, OneBlock{5, 0x00100800u}, OneBlock{6, 0x00024000u},
                            OneBlock{10, 0x08000010u}, OneBlock{15, 0x01000100u}}) {
    uint8_t c[24] = {};
    c[k.block] = 2;
    EXPECT_EQ(k.mask, MbNonZeroCoefMask(c)) << k.block;
    EXPECT_EQ(k.mask, MbNonZeroCoefMask_SSE2(c)) << k.block;
  }
  // Each block alone sets exactly one column bit and one row bit.
  for (int b = 0; b < 16; ++b) {
    uint8_t c[24] = {};
    c[b] = 1;
    EXPECT_EQ(2, __builtin_popcount(MbNonZeroCoefMask(c))) << b;
    EXPECT_EQ(MbNonZeroCoefMask(c), MbNonZeroCoefMask_SSE2(c)) << b;
  }
  // Every set of coded blocks, so that no entry of a looked-up mask is left
  // untried.
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    uint8_t c[24] = {};
    // Coded blocks get counts of 1, 2 or 3 by position, because the mask must depend on whether a
    // count is zero and not on its size.
    for (int b = 0; b < 16; ++b) c[b] = uint8_t(((bits >> b) & 1) * (1 + b % 3));
    ASSERT_EQ(MbNonZeroCoefMask(c), MbNonZeroCoefMask_SSE2(c)) << std::hex << bits;
  }
  LoopFilterInfo lfi{};
  uint32_t masks[6] = {};
  lfi.mbCodedMask = masks;
  lfi.numberOfMbCols = 3;
  lfi.mbCapacity = 6;
  // The slot is row * columns + column: 1 * 3 + 2 = 5 here and 1 * 3 + 0 = 3 for the SSE2 call.
  StoreMbNonZeroCoefMask(&lfi, 2, 1, counts);
  EXPECT_EQ(MbNonZeroCoefMask(counts), masks[5]);
  StoreMbNonZeroCoefMask_SSE2(&lfi, 0, 1, counts);
  EXPECT_EQ(MbNonZeroCoefMask(counts), masks[3]);
  // Row 2 would be slot 6, one past the six masks, so a write there would leave the array.
  StoreMbNonZeroCoefMask(&lfi, 0, 2, counts);  // beyond the picture: ignored
}

// The classes follow the CAVLC count ranges 0 to 1, 2 to 3, 4 to 7, and 8 or more. With both
// neighbours the rounded mean decides: 1 and 2 give (1 + 2 + 1) >> 1 = 2, class 1. With one
// neighbour its count is used as it is.
TEST(GetCavlcNC_Intra16x16Dc, ClassesAndMbaffBlock) {
  MacroBlockCtx ctx{};
  uint8_t a[24] = {}, b[24] = {};
  struct Case {
    int nA, nB;
    bool hasA, hasB;
    uint32_t cls;
  } cases[] = {{0, 0, false, false, 0}, {3, 0, true, false, 1}, {0, 5, false, true, 2},
               {8, 9, true, true, 3},   {1, 2, true, true, 1},  {16, 16, true, true, 3}};
  for (const Case &c : cases) {
    // Block 5 is the top right block of the left macroblock and block 10 the bottom left block of
    // the upper one, the two that touch the first block of the current macroblock.
    a[5] = static_cast<uint8_t>(c.nA);
    b[10] = static_cast<uint8_t>(c.nB);
    EXPECT_EQ(c.cls, GetCavlcNC_Intra16x16Dc(c.hasA ? a : nullptr, c.hasB ? b : nullptr, &ctx)) << c.nA << "," << c.nB;
  }
  MbInfo left{};
  left.cabacSEInfo.mb_field_decoding_flag = 1;
  ctx.mbA = &left;
  ctx.mbFieldMode = 1;
  // An odd address is the bottom macroblock of a pair. In frame mode beside a field pair, its
  // first row maps to row (0 + 16) >> 1 = 8 of the left macroblock, which is in block 13 and not
  // block 5. Count 9 then gives class 3, where block 5 would give 0.
  ctx.CurrMbAddr = 7;
  a[5] = 0;
  a[13] = 9;
  EXPECT_EQ(3u, GetCavlcNC_Intra16x16Dc(a, nullptr, &ctx));
}

}  // namespace
