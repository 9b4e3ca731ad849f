#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "codec/loopfilter/boundary_strength.h"
#include "tests/common/twin.h"
#include "tests/loopfilter/support/bs_picture.h"

namespace {

using twin::Rng;

// A random picture of W x H macroblocks: per-macroblock intra flag, slice,
// coded blocks and 8x8 transform, and per-block motion entries grouped into
// partitions the way the motion field stores them.
struct BsPicture : lftest::BsPictureBase {
  bool field;

  BsPicture(int w, int h) : BsPictureBase(w, h) {}

  MbPartEntry RandomMotion(Rng &rng) {
    MbPartEntry e = {};
    const int lists = pSlice ? 1 : rng.Range(1, 3);  // 1 L0, 2 L1, 3 both
    // Mostly small vectors, whose differences sit at the thresholds; now and
    // then the extremes a damaged stream can leave, whose differences do not
    // fit in 16 bits (16384 against -16384 differs by 32768).
    static const int16_t kExtremes[] = {-32768, 32767, 16384, -16384, 8191, -8192};
    auto component = [&]() -> int16_t {
      if (rng.Range(0, 7) == 0) return kExtremes[rng.Range(0, 5)];
      return static_cast<int16_t>(rng.Range(-6, 6));
    };
    auto vector = [&](int16_t *mv) {
      mv[0] = component();
      mv[1] = component();
    };
    e.refIdxL0 = e.refIdxL1 = kRefIdxNone;
    if (lists & 1) {
      e.refIdxL0 = static_cast<uint8_t>(rng.Range(0, 2));
      e.picIdL0 = static_cast<uint8_t>(rng.Range(1, 3));
      vector(e.mvL0);
    }
    if (lists & 2) {
      e.refIdxL1 = static_cast<uint8_t>(rng.Range(0, 2));
      e.picIdL1 = static_cast<uint8_t>(rng.Range(1, 3));
      vector(e.mvL1);
    }
    return e;
  }

  void Randomise(Rng &rng) {
    pSlice = rng.Bit();
    lfi.forceIntraBs = rng.Range(0, 9) == 0;
    SliceLoopFilterParams s0 = {}, s1 = {};
    s0.sliceType = s1.sliceType = pSlice ? 0 : 1;
    s0.filterMode = static_cast<uint8_t>(rng.Range(0, 4) == 0 ? 2 : 0);
    s1.filterMode = static_cast<uint8_t>(rng.Range(0, 2));
    StoreSliceLoopFilterParams(&lfi, 0, &s0);
    StoreSliceLoopFilterParams(&lfi, 1, &s1);
    const int sliceStart = rng.Range(1, W * H);
    for (int m = 0; m < W * H; m++) {
      lfi.mbSliceIndex[m] = m < sliceStart ? 0 : 1;
      intra[m] = rng.Range(0, 4) == 0;
      lfi.mbTransform8x8[m] = rng.Range(0, 3) == 0;
      coded[m] = rng.Bit() ? 0 : static_cast<uint16_t>(rng.Next() & rng.Next() & rng.Next());
      // The stored mask: columns in bytes 0 and 1, rows in bytes 2 and 3.
      uint8_t bytes[4] = {};
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
          if (coded[m] & (1 << (4 * r + c))) {
            bytes[c >> 1] |= static_cast<uint8_t>((8 >> r) << ((c & 1) ? 0 : 4));
            bytes[2 + (r >> 1)] |= static_cast<uint8_t>((8 >> c) << ((r & 1) ? 0 : 4));
          }
      std::memcpy(&lfi.mbCodedMask[m], bytes, 4);
      MbPartEntry *mb = &entries[16 * m];
      const int mbx = m % W, mby = m / W;
      if (intra[m]) {
        mb[0] = {};
        mb[0].refIdxL0 = mb[0].refIdxL1 = kRefIdxNone;
        mb[0].u.map4x4ToPartIdx = kLayoutIntraStored;
        mbEntries[m] = mb;
        continue;
      }
      // Partitions: 16x16, 8x16, 16x8, 4x4 blocks each with its own entry, or
      // 8x8 sub-macroblocks of any shapes (a copy of a neighbour's motion now
      // and then, so that equal motion in distinct entries occurs). A
      // partition's blocks point at the entry of its first block.
      const int shape = rng.Range(0, 4);
      const uint16_t subLayout = static_cast<uint16_t>(rng.Range(0, 255));
      const uint16_t layouts[5] = {kLayout16x16, kLayout8x16, kLayout16x8, 255, subLayout};
      int owner[16];
      for (int b = 0; b < 16; b++) {
        const int r = b / 4, c = b % 4;
        const int top = r & ~1, left = c & ~1;
        const int sub = (subLayout >> (2 * ((r / 2) * 2 + c / 2))) & 3;  // 0 8x8, 1 4x8, 2 8x4, 3 4x4
        const int subOwner = sub == 0 ? 4 * top + left : sub == 1 ? 4 * top + c : sub == 2 ? 4 * r + left : b;
        owner[b] = shape == 0 ? 0 : shape == 1 ? (c >= 2) : shape == 2 ? (r >= 2) : shape == 3 ? b : subOwner;
      }
      for (int i = 0; i < 16; i++) {
        mb[i] = i > 0 && rng.Range(0, 3) == 0 ? mb[i - 1] : RandomMotion(rng);
        mb[i].u.map4x4ToPartIdx = 0;
      }
      mb[0].u.map4x4ToPartIdx = layouts[shape];
      for (int b = 0; b < 16; b++)
        lfi.blockMotionGrid[(4 * mby + b / 4) * 4 * W + 4 * mbx + b % 4] = &mb[owner[b]];
      mbEntries[m] = mb;
    }
  }
};

// Boundary strength of one segment, in the terms of the standard's
// derivation: p and q are the blocks on either side.
int ModelBs(const BsPicture &pic, int mq, int mp, const MbPartEntry *q, const MbPartEntry *p, bool codedQ,
            bool codedP, bool mbEdge, bool vertical) {
  const bool anyIntra = pic.lfi.forceIntraBs || pic.intra[mq] || pic.intra[mp];
  if (anyIntra) {
    if (!mbEdge) return 3;
    return vertical || !pic.field ? 4 : 3;
  }
  if (codedQ || codedP) return 2;
  const int yLimit = pic.field ? 2 : 4;
  auto used = [&](const MbPartEntry *e, std::multiset<int> *ids, std::vector<std::pair<int, const int16_t *>> *mvs) {
    if (e->refIdxL0 != kRefIdxNone) {
      ids->insert(e->picIdL0);
      mvs->push_back({e->picIdL0, e->mvL0});
    }
    if (!pic.pSlice && e->refIdxL1 != kRefIdxNone) {
      ids->insert(e->picIdL1);
      mvs->push_back({e->picIdL1, e->mvL1});
    }
  };
  std::multiset<int> idsQ, idsP;
  std::vector<std::pair<int, const int16_t *>> mvQ, mvP;
  used(q, &idsQ, &mvQ);
  used(p, &idsP, &mvP);
  if (idsQ != idsP) return 1;  // other pictures, or another number of vectors
  auto far = [&](const int16_t *a, const int16_t *b) {
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= yLimit;
  };
  if (mvQ.size() == 1) return far(mvQ[0].second, mvP[0].second);
  if (mvQ[0].first != mvQ[1].first) {
    // Two pictures: compare the vectors that refer to the same picture.
    const int16_t *pFor0 = mvP[0].first == mvQ[0].first ? mvP[0].second : mvP[1].second;
    const int16_t *pFor1 = mvP[0].first == mvQ[0].first ? mvP[1].second : mvP[0].second;
    return far(mvQ[0].second, pFor0) || far(mvQ[1].second, pFor1);
  }
  // Both vectors refer to one picture: either pairing may match.
  const bool straight = far(mvQ[0].second, mvP[0].second) || far(mvQ[1].second, mvP[1].second);
  const bool crossed = far(mvQ[0].second, mvP[1].second) || far(mvQ[1].second, mvP[0].second);
  return straight && crossed;
}

// The strength the edge filters apply to segment k of edge e, read from the
// record with the filters' rules.
int FilterStrength(const uint8_t *bs, int dir, int e, int k) {
  if ((bs[0] & 0xC0) + (bs[16] & 0xC0) >= 0x80) return 0;
  const uint8_t *edges = bs + 16 * dir;
  if (edges[0] >= 64) return 0;
  if (edges[4 * e] >= 32) return 0;
  if (!(dir == 0 && e == 0) && edges[4 * e] == 4) return 4;
  return edges[4 * e + k];
}

void CheckPicture(BsPicture &pic, BsForm form) {
  BsMotion motion = {pic.mbEntries.data(), static_cast<uint32_t>(pic.mbEntries.size())};
  LoopFilter_ComputeBsRows(&pic.lfi, motion, pic.field, form, 0, pic.W, 0, pic.H);
  for (int mby = 0; mby < pic.H; mby++) {
    for (int mbx = 0; mbx < pic.W; mbx++) {
      const int m = mby * pic.W + mbx;
      const uint8_t *bs = pic.lfi.mbBs + kLfBsRecordBytes * m;
      const SliceLoopFilterParams &slice = pic.lfi.sliceParams[pic.lfi.mbSliceIndex[m]];
      const bool forcedSse2 = form == BsForm::kSse2 && !pic.field && pic.lfi.forceIntraBs;
      for (int dir = 0; dir < 2; dir++) {
        for (int e = 0; e < 4; e++) {
          for (int k = 0; k < 4; k++) {
            const bool mbEdge = e == 0;
            const int nx = dir == 0 ? mbx - (mbEdge ? 1 : 0) : mbx, ny = dir == 1 ? mby - (mbEdge ? 1 : 0) : mby;
            const int mp = ny * pic.W + nx;
            int expected;
            bool filtered = slice.filterMode != 1 || forcedSse2;
            if (mbEdge && (nx < 0 || ny < 0)) filtered = false;
            if (mbEdge && filtered && slice.filterMode == 2 && !forcedSse2 &&
                pic.lfi.mbSliceIndex[mp] != pic.lfi.mbSliceIndex[m])
              filtered = false;
            if (pic.lfi.mbTransform8x8[m] && (e & 1) && !forcedSse2) filtered = false;
            if (!filtered) {
              expected = 0;
            } else {
              const int qc = dir == 0 ? e : k, qr = dir == 0 ? k : e;
              const int pc = dir == 0 ? (mbEdge ? 3 : e - 1) : k, pr = dir == 1 ? (mbEdge ? 3 : e - 1) : k;
              expected = ModelBs(pic, m, mp, pic.Block(mbx, mby, qc, qr), pic.Block(nx, ny, pc, pr),
                                 pic.CodedBlock(m, qc, qr), pic.CodedBlock(mp, pc, pr), mbEdge, dir == 0);
              if (forcedSse2 && pic.lfi.mbTransform8x8[m] && (e & 1)) expected = 3;
            }
            ASSERT_EQ(FilterStrength(bs, dir, e, k), expected)
                << "mb (" << mbx << "," << mby << ") " << (dir ? "horizontal" : "vertical") << " edge " << e
                << " segment " << k << (pic.field ? " field" : " frame") << (pic.pSlice ? " P" : " B");
          }
        }
      }
    }
  }
}

TEST(BoundaryStrength, FrameAndFieldPicturesEqualTheStandardsDerivation) {
  for (BsForm form : {BsForm::kPortable, BsForm::kSse2, BsForm::kSse2ForcedAsPortable}) {
    twin::ForEachCase(200, [&](Rng &rng, twin::Pattern, int) {
      BsPicture pic(rng.Range(1, 4), rng.Range(1, 4));
      pic.field = rng.Bit();
      pic.Randomise(rng);
      CheckPicture(pic, form);
    });
  }
}

// The frame routines over a motion field: the second SSE2 form gives the
// portable form's records, forced intra strengths included, also when it
// computes a row in two column ranges; the first SSE2 form differs from
// them only where strengths are forced.
TEST(BoundaryStrength, SecondSse2FrameFormEqualsThePortableForm) {
  twin::ForEachCase(200, [&](Rng &rng, twin::Pattern, int) {
    BsPicture pic(rng.Range(1, 5), rng.Range(1, 4));
    pic.field = false;
    pic.Randomise(rng);
    PicMotionField motion = {};
    std::vector<MbPartEntry *> parts;
    for (const MbPartEntry *e : pic.mbEntries) parts.push_back(const_cast<MbPartEntry *>(e));
    motion.mbParts = parts.data();
    motion.numMbSlots = static_cast<uint32_t>(parts.size());
    const size_t bytes = size_t(kLfBsRecordBytes) * pic.W * pic.H;
    LoopFilter_ComputeBsMbRows(&pic.lfi, &motion, 0, pic.H);
    const std::vector<uint8_t> portable(pic.lfi.mbBs, pic.lfi.mbBs + bytes);
    // Bytes 32.. of a record belong to MBAFF frames.
    for (int m = 0; m < pic.W * pic.H; m++) std::memset(pic.lfi.mbBs + kLfBsRecordBytes * m, 0x5A, 32);
    const int split = rng.Range(0, pic.W);
    for (int y = 0; y < pic.H; y++) {
      LoopFilter_ComputeBsMbRows2_SSE2(&pic.lfi, &motion, 0, split, y, y + 1);
      LoopFilter_ComputeBsMbRows2_SSE2(&pic.lfi, &motion, split, pic.W, y, y + 1);
    }
    ASSERT_TRUE(twin::SameBytes(portable.data(), pic.lfi.mbBs, bytes)) << "forced " << int(pic.lfi.forceIntraBs);
    LoopFilter_ComputeBsMbRows_SSE2(&pic.lfi, &motion, 0, pic.W, 0, pic.H);
    if (!pic.lfi.forceIntraBs) {
      ASSERT_TRUE(twin::SameBytes(portable.data(), pic.lfi.mbBs, bytes));
    }
  });
}

// The widening of a mixed left edge's coded bits: each chosen bit becomes
// two segment bits of the top nibble.
TEST(BoundaryStrength, MixedLeftMaskWidening) {
  struct Case {
    uint32_t mask;
    int upperHalf;
    uint32_t kept, alone;  // LoopFilter_WidenMixedLeftMask, ..From16
  } cases[] = {
      {0x00000000u, 0, 0x00000000u, 0x00000000u}, {0x1ABCDEF0u, 0, 0x3ABCDEF0u, 0x00000000u},
      {0x2ABCDEF0u, 0, 0xCABCDEF0u, 0x00000000u}, {0x3FFFFFFFu, 0, 0xFFFFFFFFu, 0xF0000000u},
      {0x40000000u, 1, 0x30000000u, 0x00000000u}, {0x80010000u, 1, 0xC0010000u, 0x00000000u},
      {0xC0000000u, 1, 0xF0000000u, 0x00000000u}, {0xF0000000u, 0, 0xF0000000u, 0x00000000u},
      {0x00050000u, 0, 0x00050000u, 0x30000000u}, {0x00090000u, 1, 0x00090000u, 0xC0000000u},
      {0x000C0000u, 1, 0x000C0000u, 0xF0000000u}, {0x000C0000u, 0, 0x000C0000u, 0x00000000u},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LoopFilter_WidenMixedLeftMask(c.mask, c.upperHalf), c.kept) << std::hex << c.mask << " " << c.upperHalf;
    EXPECT_EQ(LoopFilter_WidenMixedLeftMaskFrom16(c.mask, c.upperHalf), c.alone)
        << std::hex << c.mask << " " << c.upperHalf;
  }
}

// The documented record shapes that the row drivers rely on.
TEST(BoundaryStrength, RecordFlags) {
  BsPicture pic(2, 1);
  Rng rng(1);
  pic.field = false;
  pic.Randomise(rng);
  // Inter macroblock in the first column, one 16x16 partition, no
  // coefficients: the left edge is skipped and no vertical edge remains.
  pic.intra[0] = 0;
  pic.coded[0] = 0;
  pic.lfi.mbCodedMask[0] = 0;
  pic.lfi.mbTransform8x8[0] = 0;
  pic.lfi.forceIntraBs = 0;
  SliceLoopFilterParams s = {};
  StoreSliceLoopFilterParams(&pic.lfi, 0, &s);
  pic.lfi.mbSliceIndex[0] = 0;
  MbPartEntry *mb = &pic.entries[0];
  for (int i = 1; i < 16; i++) mb[i] = mb[0];
  mb[0].refIdxL0 = 0;
  mb[0].picIdL0 = 1;
  mb[0].u.map4x4ToPartIdx = kLayout16x16;
  for (int b = 0; b < 16; b++) pic.lfi.blockMotionGrid[(b / 4) * 8 + b % 4] = mb;
  BsMotion motion = {pic.mbEntries.data(), 2};
  LoopFilter_ComputeBsRows(&pic.lfi, motion, false, BsForm::kPortable, 0, 1, 0, 1);
  const uint8_t *bs = pic.lfi.mbBs;
  EXPECT_EQ(bs[0], 0x60);
  EXPECT_EQ(bs[4], 0x20);
  EXPECT_EQ(bs[8], 0x20);
  EXPECT_EQ(bs[12], 0x20);
  // A slice with filtering switched off marks the macroblock unfiltered.
  s.filterMode = 1;
  StoreSliceLoopFilterParams(&pic.lfi, 0, &s);
  LoopFilter_ComputeBsRows(&pic.lfi, motion, false, BsForm::kPortable, 0, 1, 0, 1);
  EXPECT_EQ(bs[0], 0x80);
}

}  // namespace
