/*
 * Fills random MBAFF pictures, lets LoopFilter_ComputeBsRowsMbaff derive their boundary strengths
 * and checks each macroblock's record against a direct derivation. Randomise must run first, as it
 * sets up the arrays that both sides read. For each luma row or column, LeftNeighbour or
 * UpperNeighbours finds the macroblock across the outer edge and Model turns the two touching 4x4
 * blocks into a strength. The test then looks up the matching byte of the record, where the first
 * byte of an edge can also speak for the whole edge.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/loopfilter/boundary_strength.h"
#include "tests/common/twin.h"
#include "tests/loopfilter/support/bs_picture.h"

namespace {

using twin::Rng;

// A random MBAFF frame of W x H macroblocks (H even): pairs of frame or field
// macroblocks, each macroblock intra or inter with one motion entry per 4x4
// block.
struct MbaffPicture : lftest::BsPictureBase {
  MbaffPicture(int w, int h) : BsPictureBase(w, h) {}

  // 1 for a frame macroblock and 2 for a field macroblock; both macroblocks of a pair hold the
  // same value.
  int Kind(int x, int y) const { return lfi.mbPairKind[y * W + x]; }

  void Randomise(Rng &rng) {
    pSlice = rng.Bit();
    SliceLoopFilterParams s = {};
    s.sliceType = pSlice ? 0 : 1;
    StoreSliceLoopFilterParams(&lfi, 0, &s);
    for (int y = 0; y < H; y += 2)
      for (int x = 0; x < W; x++) {
        const uint8_t kind = static_cast<uint8_t>(rng.Range(1, 2));
        lfi.mbPairKind[y * W + x] = lfi.mbPairKind[(y + 1) * W + x] = kind;
      }
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        const int m = y * W + x;
        lfi.mbSliceIndex[m] = 0;
        intra[m] = rng.Range(0, 4) == 0;
        lfi.mbTransform8x8[m] = rng.Range(0, 3) == 0;
        // Half the macroblocks have no coded block, and the three ANDed words leave few bits in
        // the others. A coded block settles the strength at 2, so dense masks would hide the
        // motion comparison.
        coded[m] = rng.Bit() ? 0 : static_cast<uint16_t>(rng.Next() & rng.Next() & rng.Next());
        uint8_t bytes[4] = {};
        // Each byte holds two columns, the even one in the high nibble, with row 0 as the top bit
        // of its nibble. Row 2 of column 1 becomes 0x02 in byte 0, and row 0 of column 2 becomes
        // 0x80 in byte 1.
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++)
            if (coded[m] & (1 << (4 * r + c))) bytes[c >> 1] |= static_cast<uint8_t>((8 >> r) << ((c & 1) ? 0 : 4));
        std::memcpy(&lfi.mbCodedMask[m], bytes, 4);
        MbPartEntry *mb = &entries[16 * m];
        // Addresses count pair by pair, top macroblock first, while m is in raster order. With W =
        // 3, macroblock (1, 3) has address 6 + 2 + 1 = 9 but m = 10.
        const uint32_t addr = static_cast<uint32_t>((y / 2) * 2 * W + 2 * x + (y & 1));
        mbEntries[addr] = mb;
        // An intra macroblock gets one entry without references and no grid pointers; Model
        // returns for intra before it asks for a block's motion.
        if (intra[m]) {
          mb[0] = {};
          mb[0].refIdxL0 = mb[0].refIdxL1 = kRefIdxNone;
          mb[0].u.map4x4ToPartIdx = kLayoutIntraStored;
          continue;
        }
        for (int i = 0; i < 16; i++) {
          MbPartEntry e = {};
          // Bit 0 stands for list 0 and bit 1 for list 1. The range starts at 1, so an inter block
          // has at least one reference.
          const int lists = pSlice ? 1 : rng.Range(1, 3);
          e.refIdxL0 = e.refIdxL1 = kRefIdxNone;
          if (lists & 1) {
            e.refIdxL0 = static_cast<uint8_t>(rng.Range(0, 3));
            e.picIdL0 = static_cast<uint8_t>(rng.Range(1, 2));
            e.mvL0[0] = static_cast<int16_t>(rng.Range(-5, 5));
            e.mvL0[1] = static_cast<int16_t>(rng.Range(-5, 5));
          }
          if (lists & 2) {
            e.refIdxL1 = static_cast<uint8_t>(rng.Range(0, 3));
            e.picIdL1 = static_cast<uint8_t>(rng.Range(1, 2));
            e.mvL1[0] = static_cast<int16_t>(rng.Range(-5, 5));
            e.mvL1[1] = static_cast<int16_t>(rng.Range(-5, 5));
          }
          // Repeating the previous entry gives neighbouring blocks identical motion, which makes
          // strength 0 occur regularly.
          mb[i] = i > 0 && rng.Range(0, 3) == 0 ? mb[i - 1] : e;
        }
        mb[0].u.map4x4ToPartIdx = 255;
        for (int b = 0; b < 16; b++) lfi.blockMotionGrid[(4 * y + b / 4) * 4 * W + 4 * x + b % 4] = &mb[b];
      }
    }
  }
};

// The neighbouring macroblock row and luma row for luma row yN (-1 for the
// row above) of macroblock (x, y), after the standard's neighbour rules for
// MBAFF frames. Returns false when there is none.
bool LeftNeighbour(const MbaffPicture &pic, int x, int y, int yN, int *ny, int *yM) {
  if (x == 0) return false;
  const bool curFrame = pic.Kind(x, y) == 1, top = (y & 1) == 0, leftFrame = pic.Kind(x - 1, y) == 1;
  const int pairTop = y & ~1;
  if (curFrame) {
    if (top) {
      // Rows of a field pair alternate between its macroblocks: row 5 meets row 2 of the bottom
      // field macroblock.
      if (leftFrame) *ny = pairTop, *yM = yN;
      else *ny = pairTop + (yN & 1), *yM = yN >> 1;
    } else {
      // Row 5 here is row 21 of the pair, which is row 10 of the bottom field macroblock.
      if (leftFrame) *ny = pairTop + 1, *yM = yN;
      else *ny = pairTop + (yN & 1), *yM = (yN + 16) >> 1;
    }
  } else {
    // One field row covers every second row of the pair, so rows 0 to 7 meet the top frame
    // macroblock and the rest the bottom one. Row 10 of a bottom field macroblock is pair row 21,
    // which is row 5 of the lower macroblock.
    if (leftFrame) {
      *ny = pairTop + (yN < 8 ? 0 : 1);
      *yM = top ? (yN << 1) - (yN < 8 ? 0 : 16) : (yN << 1) + 1 - (yN < 8 ? 0 : 16);
    } else {
      *ny = y, *yM = yN;
    }
  }
  return true;
}

// Upper macroblock rows whose bottom rows meet the top edge: one, or two
// (first the top field macroblock) for a top frame macroblock under a field
// pair. Returns how many.
int UpperNeighbours(const MbaffPicture &pic, int x, int y, int ny[2]) {
  const bool curFrame = pic.Kind(x, y) == 1, top = (y & 1) == 0;
  // The upper neighbour is in the same pair, so this must precede the test for the first pair row.
  if (curFrame && !top) return ny[0] = y - 1, 1;
  if (y < 2) return 0;
  const bool aboveFrame = pic.Kind(x, y - 1) == 1;
  if (curFrame) {
    if (aboveFrame) return ny[0] = y - 1, 1;
    ny[0] = y - 2;
    ny[1] = y - 1;
    return 2;
  }
  // Under a frame pair the nearest rows belong to its bottom macroblock; under a field pair the
  // macroblock of the same parity is used.
  if (top) return ny[0] = aboveFrame ? y - 1 : y - 2, 1;
  return ny[0] = y - 2, 1;  // bottom field macroblock: the bottom macroblock of the pair above
}

// Block (qc, qr) belongs to macroblock (x, y) and block (pc, pr) to (nx, ny), column before row.
// The checks go from the strongest value down and the first match decides, so motion is compared
// only for uncoded inter blocks of the same kind.
int Model(const MbaffPicture &pic, int x, int y, int nx, int ny, int qc, int qr, int pc, int pr, bool mbEdge,
          bool vertical) {
  const int m = y * pic.W + x, n = ny * pic.W + nx;
  const bool mixed = mbEdge && pic.Kind(x, y) != pic.Kind(nx, ny);
  const bool fieldMb = pic.Kind(x, y) == 2;
  if (pic.intra[m] || pic.intra[n]) {
    if (!mbEdge) return 3;
    if (vertical) return 4;
    return !fieldMb && pic.Kind(nx, ny) == 1 ? 4 : 3;  // horizontal: 4 only between frame macroblocks
  }
  if (pic.CodedBlock(m, qc, qr) || pic.CodedBlock(n, pc, pr)) return 2;
  // Field and frame vectors have different vertical units, so they are not compared.
  if (mixed) return 1;
  const MbPartEntry *q = pic.Block(x, y, qc, qr), *p = pic.Block(nx, ny, pc, pr);
  // A field row step spans two frame rows, so a vertical difference of 2 in field units equals 4
  // in frame units.
  const int yLimit = fieldMb ? 2 : 4;
  // References: pictures, and for field macroblocks also the field parity.
  struct Ref {
    int id;
    const int16_t *mv;
  };
  // Unused lists are left out and the list number is not kept, so a list 0 reference can match a
  // list 1 reference to the same picture. Picture 2 with index 3 gets id 5 in a field macroblock
  // and 4 in a frame one.
  auto refs = [&](const MbPartEntry *e, std::vector<Ref> *out) {
    if (e->refIdxL0 != kRefIdxNone) out->push_back({e->picIdL0 * 2 + (fieldMb ? e->refIdxL0 & 1 : 0), e->mvL0});
    if (!pic.pSlice && e->refIdxL1 != kRefIdxNone)
      out->push_back({e->picIdL1 * 2 + (fieldMb ? e->refIdxL1 & 1 : 0), e->mvL1});
  };
  std::vector<Ref> rq, rp;
  refs(q, &rq);
  refs(p, &rp);
  if (rq.size() != rp.size()) return 1;
  auto far = [&](const int16_t *a, const int16_t *b) {
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= yLimit;
  };
  if (rq.size() == 1) return rq[0].id != rp[0].id || far(rq[0].mv, rp[0].mv);
  const bool sameSet = (rq[0].id == rp[0].id && rq[1].id == rp[1].id) || (rq[0].id == rp[1].id && rq[1].id == rp[0].id);
  if (!sameSet) return 1;
  // With two different references only one pairing matches them, so each vector is compared with
  // the one for the same picture.
  if (rq[0].id != rq[1].id) {
    const int16_t *p0 = rp[0].id == rq[0].id ? rp[0].mv : rp[1].mv, *p1 = rp[0].id == rq[0].id ? rp[1].mv : rp[0].mv;
    return far(rq[0].mv, p0) || far(rq[1].mv, p1);
  }
  // With both references equal, either pairing may match, and the strength is 1 only if both fail.
  // Vectors (0,0), (5,0) against (5,0), (0,0) fail directly but match crossed, giving 0.
  return (far(rq[0].mv, rp[0].mv) || far(rq[1].mv, rp[1].mv)) && (far(rq[0].mv, rp[1].mv) || far(rq[1].mv, rp[0].mv));
}

TEST(BoundaryStrengthMbaff, EveryPairCombinationEqualsTheStandardsDerivation) {
  twin::ForEachCase(300, [](Rng &rng, twin::Pattern, int) {
    MbaffPicture pic(rng.Range(1, 3), 2 * rng.Range(1, 3));
    pic.Randomise(rng);
    BsMotion motion = {pic.mbEntries.data(), static_cast<uint32_t>(pic.mbEntries.size())};
    LoopFilter_ComputeBsRowsMbaff(&pic.lfi, motion, 0, pic.H);
    for (int y = 0; y < pic.H; y++) {
      for (int x = 0; x < pic.W; x++) {
        const int m = y * pic.W + x;
        const uint8_t *bs = pic.lfi.mbBs + kLfBsRecordBytes * m;
        const bool t8 = pic.lfi.mbTransform8x8[m];
        const int cur = pic.Kind(x, y);
        SCOPED_TRACE(::testing::Message() << "mb (" << x << "," << y << ") kind " << cur << (pic.pSlice ? " P" : " B"));
        // Vertical edges, line by line.
        for (int r = 0; r < 16; r++) {
          int ny, yM;
          const bool has = LeftNeighbour(pic, x, y, r, &ny, &yM);
          int expected = 0;
          if (has) expected = Model(pic, x, y, x - 1, ny, 0, r >> 2, 3, yM >> 2, true, true);
          int entry;
          const int left = x > 0 ? pic.Kind(x - 1, y) : 0;
          // A mixed left edge has eight strengths, the second four at byte 32. A frame macroblock
          // beside a field pair splits them by row parity. A field macroblock beside a frame pair
          // uses one per two rows, four for each left macroblock: row 10 reads byte 33.
          if (cur == 1 && left == 2) entry = (r & 1) ? 32 + (r >> 2) : r >> 2;
          else if (cur == 2 && left == 1) entry = (r >> 1) < 4 ? r >> 1 : 32 + (r >> 1) - 4;
          else entry = r >> 2;
          const int got = bs[0] >= 32 ? 0 : bs[entry];
          ASSERT_EQ(got, expected) << "left edge row " << r;
          for (int e = 1; e < 4; e++) {
            // With the 8x8 transform, edges 1 and 3 lie inside a transform block and are not
            // filtered.
            const int want = t8 && (e & 1) ? 0 : Model(pic, x, y, x, y, e, r >> 2, e - 1, r >> 2, false, true);
            // A first byte of 64 or more in the record stands for no inner vertical edge at all,
            // and 32 or more at an edge's own first byte for zero strength along that edge.
            const int have = bs[0] >= 64 || bs[4 * e] >= 32 ? 0 : bs[4 * e] == 4 ? 4 : bs[4 * e + (r >> 2)];
            ASSERT_EQ(have, want) << "vertical edge " << e << " row " << r;
          }
        }
        // Horizontal edges, column by column.
        int ups[2];
        const int nUp = UpperNeighbours(pic, x, y, ups);
        for (int c = 0; c < 16; c++) {
          for (int pass = 0; pass < 2; pass++) {
            // The second pass exists only for a top frame macroblock under a field pair, whose two
            // fields are filtered separately; its strengths start at byte 36. The upper block is
            // always in the last block row.
            const int expected = pass < nUp ? Model(pic, x, y, x, ups[pass], c >> 2, 0, c >> 2, 3, true, false) : 0;
            const uint8_t *edge = pass == 0 ? bs + 16 : bs + 36;
            const int got = pass >= nUp || bs[16] >= 32 || edge[0] >= 32 ? 0 : edge[0] == 4 ? 4 : edge[c >> 2];
            ASSERT_EQ(got, expected) << "top edge pass " << pass << " column " << c;
          }
          for (int e = 1; e < 4; e++) {
            const int want = t8 && (e & 1) ? 0 : Model(pic, x, y, x, y, c >> 2, e, c >> 2, e - 1, false, false);
            // The horizontal edges follow the same coding from byte 16 on, so byte 16 can switch
            // off the inner edges as well as the top one.
            const int have = bs[16] >= 64 || bs[16 + 4 * e] >= 32 ? 0 : bs[16 + 4 * e] == 4 ? 4 : bs[16 + 4 * e + (c >> 2)];
            ASSERT_EQ(have, want) << "horizontal edge " << e << " column " << c;
          }
        }
      }
    }
  });
}

}  // namespace
