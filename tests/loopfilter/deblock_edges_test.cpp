#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/loopfilter/deblock_edges.h"
#include "tests/common/twin.h"
#include "tests/loopfilter/support/lf_model.h"

namespace {

using twin::Rng;

int Clip51(int v) { return v < 0 ? 0 : v > 51 ? 51 : v; }

// One line across an edge, for random samples near the thresholds.
TEST(DeblockLine, LumaAndChromaLinesEqualTheFilterEquations) {
  twin::ForEachCase(4000, [](Rng &rng, twin::Pattern pattern, int) {
    const int indexA = rng.Range(0, 51), indexB = rng.Range(0, 51), bS = rng.Range(1, 4);
    const bool chroma = rng.Bit();
    // Small steps around a base make the threshold tests go both ways.
    int base = rng.Range(0, 255), spread = rng.Range(0, 40);
    uint8_t line[8];
    for (int i = 0; i < 8; i++) {
      int v = base + rng.Range(-spread, spread);
      if (pattern == twin::Pattern::kMin) v = rng.Range(0, 3);
      if (pattern == twin::Pattern::kMax) v = rng.Range(252, 255);
      line[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    int p[4] = {line[3], line[2], line[1], line[0]}, q[4] = {line[4], line[5], line[6], line[7]};
    lfmodel::FilterLine(p, q, bS, indexA, indexB, chroma);
    const int alpha = kAlphaTable[indexA], beta = kBetaTable[indexB], tc0 = bS < 4 ? kTc0Table[indexA][bS] : 0;
    if (chroma)
      S_FilterChromaLine(line + 4, 1, bS, alpha, beta, tc0);
    else
      S_FilterLumaLine(line + 4, 1, bS, alpha, beta, tc0);
    for (int i = 0; i < 4; i++) {
      ASSERT_EQ(line[3 - i], p[i]) << "p" << i << " bS " << bS << (chroma ? " chroma" : " luma");
      ASSERT_EQ(line[4 + i], q[i]) << "q" << i << " bS " << bS << (chroma ? " chroma" : " luma");
    }
  });
}

// A byte plane whose data is 16-byte aligned, also in its copies.
class Plane {
 public:
  Plane() = default;
  Plane(const Plane &other) { *this = other; }
  Plane &operator=(const Plane &other) {
    assign(other.size_, 0);
    std::memcpy(data(), other.data(), size_);
    return *this;
  }
  void assign(size_t n, uint8_t value) {
    storage_.assign(n + 16, value);
    size_ = n;
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(storage_.data()) + 15) & ~uintptr_t(15)); }
  const uint8_t *data() const { return const_cast<Plane *>(this)->data(); }
  size_t size() const { return size_; }
  uint8_t *begin() { return data(); }
  uint8_t *end() { return data() + size_; }

 private:
  std::vector<uint8_t> storage_;
  size_t size_ = 0;
};

// A small frame picture of 3 x 3 macroblocks with its loop-filter state.
class DeblockPicture : public ::testing::Test {
 protected:
  static constexpr int kMbs = 3;
  static constexpr int kLumaStride = 16 * kMbs + 32;
  static constexpr int kChromaStride = 16 * kMbs + 32;
  LoopFilterInfo lfi{};
  Plane luma, chroma;

  void SetUp() override {
    ASSERT_EQ(LoopFilter_Init(&lfi, kMbs, kMbs), 0);
    luma.assign(kLumaStride * 16 * (kMbs + 2), 0);
    chroma.assign(kChromaStride * 8 * (kMbs + 2), 0);
  }
  void TearDown() override { LoopFilter_Dispose(&lfi); }

  // Sample (x, y); the planes keep a margin of one macroblock row above.
  uint8_t *Luma(int x, int y) { return luma.data() + (y + 16) * kLumaStride + x + 16; }
  uint8_t *Chroma(int x, int y) { return chroma.data() + (y + 8) * kChromaStride + x + 16; }
  uint8_t *Bs(int mbx, int mby) { return lfi.mbBs + kLfBsRecordBytes * (mby * kMbs + mbx); }

  // Random samples, QPs, slice offsets and boundary-strength records of the
  // shapes the strength derivation produces.
  void Randomise(Rng &rng, bool smooth) {
    for (auto *plane : {&luma, &chroma}) {
      int v = rng.Range(0, 255);
      for (auto &s : *plane) {
        v += smooth ? rng.Range(-6, 6) : rng.Range(-60, 60);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        s = static_cast<uint8_t>(v);
      }
    }
    SliceLoopFilterParams slice = {};
    slice.filterOffsetA = static_cast<int8_t>(2 * rng.Range(-6, 6));
    slice.filterOffsetB = static_cast<int8_t>(2 * rng.Range(-6, 6));
    ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, 0, &slice), 0);
    for (int i = 0; i < kMbs * kMbs; i++) {
      lfi.mbSliceIndex[i] = 0;
      lfi.mbQpY[i] = static_cast<uint8_t>(rng.Range(0, 51));
      lfi.mbQpCb[i] = static_cast<uint8_t>(Clip51(lfi.mbQpY[i] + rng.Range(-12, 12)));
      lfi.mbQpCr[i] = static_cast<uint8_t>(Clip51(lfi.mbQpY[i] + rng.Range(-12, 12)));
      uint8_t *bs = lfi.mbBs + kLfBsRecordBytes * i;
      std::memset(bs, 0, kLfBsRecordBytes);
      const bool t8x8 = rng.Range(0, 3) == 0;
      for (int e = 0; e < 8; e++) {
        uint8_t *edge = bs + 4 * e;
        const int kind = rng.Range(0, 5);
        const bool odd8x8 = t8x8 && (e & 1);
        if (kind == 0 || odd8x8) {
          edge[0] = 0x20;
        } else if (kind == 1) {
          edge[0] = edge[1] = edge[2] = edge[3] = 4;
        } else {
          for (int k = 0; k < 4; k++) edge[k] = static_cast<uint8_t>(rng.Range(0, 3));
        }
      }
      if (rng.Range(0, 7) == 0) bs[0] |= 0x40;
      if (rng.Range(0, 7) == 0) bs[16] |= 0x40;
    }
  }
};

// A plain walk over the edges of one macroblock in the standard's order:
// vertical edges left to right, then horizontal edges top to bottom.
void ModelFilterMacroblock(LoopFilterInfo *lfi, uint8_t *origin, int stride, int mbx, int mby, const uint8_t *bs,
                           bool chroma) {
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int m = mby * cols + mbx;
  const SliceLoopFilterParams &slice = lfi->sliceParams[lfi->mbSliceIndex[m]];
  const int size = chroma ? 8 : 16;
  for (int dir = 0; dir < 2; dir++) {
    const uint8_t *edges = bs + 16 * dir;
    if (edges[0] >= 64) continue;
    for (int e = 0; e < 4; e++) {
      const int pos = chroma ? 2 * e : 4 * e;  // chroma edges sit at luma edges 0 and 2
      if (chroma && (e & 1)) continue;
      if (edges[4 * e] >= 32) continue;
      const bool mbEdge = e == 0;
      if (mbEdge && (dir == 0 ? mbx : mby) == 0) continue;
      const int n = dir == 0 ? m - 1 : m - cols;
      for (int comp = 0; comp < (chroma ? 2 : 1); comp++) {
        const uint8_t *qps = !chroma ? lfi->mbQpY : comp == 0 ? lfi->mbQpCb : lfi->mbQpCr;
        const int qp = mbEdge ? (qps[n] + qps[m] + 1) >> 1 : qps[m];
        const int indexA = Clip51(qp + slice.filterOffsetA), indexB = Clip51(qp + slice.filterOffsetB);
        // Lines along the edge: luma samples, chroma rows (vertical edges) or
        // chroma bytes of one component (horizontal edges).
        const int lines = chroma && dir == 1 ? 16 : size;
        for (int i = 0; i < lines; i++) {
          if (chroma && dir == 1 && (i & 1) != comp) continue;
          const int segment = chroma ? (dir == 0 ? i >> 1 : i >> 2) : i >> 2;
          const int bS = edges[4 * e] == 4 && (!mbEdge || dir == 1) ? 4 : edges[4 * e + segment];
          const int step = dir == 0 ? (chroma ? 2 : 1) : stride;
          uint8_t *q0 = dir == 0 ? origin + i * stride + (chroma ? 2 * pos + comp : pos) : origin + pos * stride + i;
          int p[4], q[4];
          for (int k = 0; k < 4; k++) {
            const int kk = chroma && k > 1 ? 1 : k;  // chroma reads only p1..q1
            p[k] = q0[-(kk + 1) * step];
            q[k] = q0[kk * step];
          }
          lfmodel::FilterLine(p, q, bS, indexA, indexB, chroma);
          for (int k = 0; k < (chroma ? 2 : 3); k++) {
            q0[-(k + 1) * step] = static_cast<uint8_t>(p[k]);
            q0[k * step] = static_cast<uint8_t>(q[k]);
          }
        }
      }
    }
  }
}

TEST_F(DeblockPicture, MacroblockFiltersEqualTheModel) {
  twin::ForEachCase(150, [&](Rng &rng, twin::Pattern pattern, int) {
    Randomise(rng, pattern != twin::Pattern::kRandom);
    Plane lumaModel = luma, chromaModel = chroma;
    for (int mby = 0; mby < kMbs; mby++) {
      for (int mbx = 0; mbx < kMbs; mbx++) {
        uint8_t bsCopy[kLfBsRecordBytes];
        std::memcpy(bsCopy, Bs(mbx, mby), sizeof bsCopy);
        uint8_t *lumaMb = Luma(16 * mbx, 16 * mby), *chromaMb = Chroma(16 * mbx, 8 * mby);
        S_FilterMacroblockLuma(&lfi, lumaMb, lumaMb, mbx, mby, kLumaStride, Bs(mbx, mby), 0, 0);
        S_FilterMacroblockChroma(&lfi, chromaMb, chromaMb, mbx, mby, kChromaStride, Bs(mbx, mby), 0, 0);
        const ptrdiff_t lumaOffset = lumaMb - luma.data(), chromaOffset = chromaMb - chroma.data();
        ModelFilterMacroblock(&lfi, lumaModel.data() + lumaOffset, kLumaStride, mbx, mby, bsCopy, false);
        ModelFilterMacroblock(&lfi, chromaModel.data() + chromaOffset, kChromaStride, mbx, mby, bsCopy, true);
      }
    }
    ASSERT_TRUE(twin::SameBytes(luma.data(), lumaModel.data(), luma.size())) << "luma";
    ASSERT_TRUE(twin::SameBytes(chroma.data(), chromaModel.data(), chroma.size())) << "chroma";
  });
}

}  // namespace

namespace {

// The SSE2 forms give the samples of the portable forms on frame
// macroblocks, whose records flag the picture edges.
TEST_F(DeblockPicture, Sse2FormsEqualThePortableForms) {
  twin::ForEachCase(150, [&](Rng &rng, twin::Pattern pattern, int) {
    Randomise(rng, pattern != twin::Pattern::kRandom);
    for (int mby = 0; mby < kMbs; mby++)
      for (int mbx = 0; mbx < kMbs; mbx++) {
        if (mbx == 0) Bs(mbx, mby)[0] |= 0x20;
        if (mby == 0) Bs(mbx, mby)[16] |= 0x20;
      }
    if (pattern == twin::Pattern::kOutlier) lfi.mbSliceIndex[4] = 1;  // offsets of another slice
    Plane lumaSse2 = luma, chromaSse2 = chroma;
    std::vector<uint8_t> bsPortable(lfi.mbBs, lfi.mbBs + kLfBsRecordBytes * kMbs * kMbs);
    std::vector<uint8_t> bsSse2 = bsPortable;
    LumaFilterScratch lumaScratch;
    ChromaFilterScratch chromaScratch;
    LoopFilter_ResetChromaCache(&chromaScratch);
    for (int mby = 0; mby < kMbs; mby++) {
      for (int mbx = 0; mbx < kMbs; mbx++) {
        const int m = mby * kMbs + mbx;
        uint8_t *lumaMb = Luma(16 * mbx, 16 * mby), *chromaMb = Chroma(16 * mbx, 8 * mby);
        const ptrdiff_t lo = lumaMb - luma.data(), co = chromaMb - chroma.data();
        S_FilterMacroblockLuma(&lfi, lumaMb, lumaMb, mbx, mby, kLumaStride, &bsPortable[kLfBsRecordBytes * m], 0, 0);
        S_FilterMacroblockChroma(&lfi, chromaMb, chromaMb, mbx, mby, kChromaStride, &bsPortable[kLfBsRecordBytes * m],
                                 0, 0);
        EXPECT_EQ(S_FilterMacroblockLuma_SSE2(&lfi, lumaSse2.data() + lo, lumaSse2.data() + lo, mbx, mby, kLumaStride,
                                              &bsSse2[kLfBsRecordBytes * m], &lumaScratch),
                  0);
        EXPECT_EQ(S_FilterMacroblockChroma_SSE2(&lfi, chromaSse2.data() + co, chromaSse2.data() + co, mbx, mby,
                                                kChromaStride, &bsSse2[kLfBsRecordBytes * m], &chromaScratch),
                  0);
      }
    }
    ASSERT_TRUE(twin::SameBytes(luma.data(), lumaSse2.data(), luma.size())) << "luma";
    ASSERT_TRUE(twin::SameBytes(chroma.data(), chromaSse2.data(), chroma.size())) << "chroma";
  });
}

// The SSE2 forms decide per edge which lines to filter from the record alone:
// edges whose first entry is 0 but whose other entries are not, skipped edges
// whose other entries hold leftovers, directions flagged off with strengths
// still in them, and QPs and offsets at the ends of their ranges, where the
// thresholds leave every line alone (index 0) or filter nearly every line
// (index 51), and QPs beyond 51 as a damaged record may hold them, which
// take the parameters of 51, up to the ends of the byte QPs and the signed
// byte offsets.
TEST_F(DeblockPicture, Sse2FormsEqualThePortableFormsAtTheExtremes) {
  struct Case {
    int qpLo, qpHi, offsetA, offsetB;
  };
  const Case kCases[] = {
      {0, 0, 0, 0},        {51, 51, 0, 0},   {51, 51, 12, 12}, {51, 51, -12, -12}, {0, 0, 12, 12},
      {0, 51, -12, 12},   {0, 51, 12, -12}, {40, 51, 12, 12}, {0, 15, -12, -12},  {20, 30, 6, -6},
      {52, 255, 0, 0},    {0, 255, -12, 12},
      {255, 255, 127, 127}, {0, 0, -128, -128}, {0, 255, -128, 127}, {0, 255, 127, -128},
  };
  for (const Case &c : kCases) {
    twin::ForEachCase(30, [&](Rng &rng, twin::Pattern pattern, int) {
      Randomise(rng, pattern != twin::Pattern::kRandom);
      SliceLoopFilterParams slice = {};
      slice.filterOffsetA = static_cast<int8_t>(c.offsetA);
      slice.filterOffsetB = static_cast<int8_t>(c.offsetB);
      ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, 0, &slice), 0);
      for (int i = 0; i < kMbs * kMbs; i++) {
        lfi.mbQpY[i] = static_cast<uint8_t>(rng.Range(c.qpLo, c.qpHi));
        lfi.mbQpCb[i] = static_cast<uint8_t>(rng.Range(c.qpLo, c.qpHi));
        lfi.mbQpCr[i] = static_cast<uint8_t>(rng.Range(c.qpLo, c.qpHi));
        uint8_t *bs = lfi.mbBs + kLfBsRecordBytes * i;
        for (int e = 0; e < 8; e++) {
          uint8_t *edge = bs + 4 * e;
          const int kind = rng.Range(0, 3);
          if (kind == 0 && edge[0] != 4) {
            edge[0] = 0;  // first segment unfiltered, the others may be
            for (int k = 1; k < 4; k++) edge[k] = static_cast<uint8_t>(rng.Range(0, 4) == 4 ? 3 : rng.Range(0, 3));
          } else if (kind == 1 && (edge[0] & 0x20)) {
            for (int k = 1; k < 4; k++) edge[k] = static_cast<uint8_t>(rng.Range(1, 4));  // leftovers
          }
        }
        // A direction flagged off whose entries still hold strengths.
        if (rng.Range(0, 5) == 0) bs[0] = static_cast<uint8_t>(0x40 | (bs[0] & 0x20) | 2);
        if (rng.Range(0, 5) == 0) bs[16] = static_cast<uint8_t>(0x40 | (bs[16] & 0x20) | 2);
        const int mbx = i % kMbs, mby = i / kMbs;
        if (mbx == 0) bs[0] |= 0x20;
        if (mby == 0) bs[16] |= 0x20;
      }
      Plane lumaSse2 = luma, chromaSse2 = chroma;
      std::vector<uint8_t> bsPortable(lfi.mbBs, lfi.mbBs + kLfBsRecordBytes * kMbs * kMbs);
      std::vector<uint8_t> bsSse2 = bsPortable;
      LumaFilterScratch lumaScratch;
      ChromaFilterScratch chromaScratch;
      LoopFilter_ResetChromaCache(&chromaScratch);
      for (int m = 0; m < kMbs * kMbs; m++) {
        const int mbx = m % kMbs, mby = m / kMbs;
        uint8_t *lumaMb = Luma(16 * mbx, 16 * mby), *chromaMb = Chroma(16 * mbx, 8 * mby);
        const ptrdiff_t lo = lumaMb - luma.data(), co = chromaMb - chroma.data();
        S_FilterMacroblockLuma(&lfi, lumaMb, lumaMb, mbx, mby, kLumaStride, &bsPortable[kLfBsRecordBytes * m], 0, 0);
        S_FilterMacroblockChroma(&lfi, chromaMb, chromaMb, mbx, mby, kChromaStride, &bsPortable[kLfBsRecordBytes * m],
                                 0, 0);
        S_FilterMacroblockLuma_SSE2(&lfi, lumaSse2.data() + lo, lumaSse2.data() + lo, mbx, mby, kLumaStride,
                                    &bsSse2[kLfBsRecordBytes * m], &lumaScratch);
        S_FilterMacroblockChroma_SSE2(&lfi, chromaSse2.data() + co, chromaSse2.data() + co, mbx, mby, kChromaStride,
                                      &bsSse2[kLfBsRecordBytes * m], &chromaScratch);
      }
      ASSERT_TRUE(twin::SameBytes(luma.data(), lumaSse2.data(), luma.size()))
          << "luma, QP " << c.qpLo << ".." << c.qpHi << " offsets " << c.offsetA << ", " << c.offsetB;
      ASSERT_TRUE(twin::SameBytes(chroma.data(), chromaSse2.data(), chroma.size()))
          << "chroma, QP " << c.qpLo << ".." << c.qpHi << " offsets " << c.offsetA << ", " << c.offsetB;
    });
  }
}

// Lines at the ends of the sample range through one internal horizontal edge
// of normal strength at the largest thresholds (alpha 255, beta 18): the
// filter's delta reaches its clipping bounds in both directions and the
// clipped sums reach 0 and 255, also for chroma.
TEST_F(DeblockPicture, Sse2NormalFilterEqualsThePortableFormAtTheSampleExtremes) {
  const int kEnds[] = {0, 1, 2, 17, 18, 127, 128, 237, 238, 253, 254, 255};
  twin::ForEachCase(300, [&](Rng &rng, twin::Pattern, int) {
    Randomise(rng, true);
    SliceLoopFilterParams slice = {};
    slice.filterOffsetA = static_cast<int8_t>(2 * rng.Range(0, 6));
    slice.filterOffsetB = static_cast<int8_t>(2 * rng.Range(0, 6));
    ASSERT_EQ(StoreSliceLoopFilterParams(&lfi, 0, &slice), 0);
    const int m = 4;  // macroblock (1, 1)
    lfi.mbQpY[m] = lfi.mbQpCb[m] = lfi.mbQpCr[m] = static_cast<uint8_t>(rng.Range(45, 51));
    uint8_t *bs = Bs(1, 1);
    std::memset(bs, 0, kLfBsRecordBytes);
    bs[0] = bs[16] = 0x20;
    for (int e = 1; e < 4; e++) bs[4 * e] = 0x20;
    for (int k = 0; k < 4; k++) bs[24 + k] = static_cast<uint8_t>(rng.Range(0, 3));
    bs[20] = bs[28] = 0x20;
    // Column by column: p0 and q0 from the ends, p1 (q1, p2, q2) within beta
    // of p0 (q0) or just beyond.
    auto near = [&](int v) {
      const int n = v + rng.Range(-19, 19);
      return n < 0 ? 0 : n > 255 ? 255 : n;
    };
    for (int x = 0; x < 16; x++) {
      const int p0 = kEnds[rng.Range(0, 11)], q0 = kEnds[rng.Range(0, 11)];
      const int rows[6] = {near(p0), near(p0), p0, q0, near(q0), near(q0)};  // p2 p1 p0 q0 q1 q2
      for (int r = 0; r < 6; r++) *Luma(16 + x, 16 + 5 + r) = static_cast<uint8_t>(rows[r]);
      const int chromaRows[4] = {rows[1], p0, q0, rows[4]};  // p1 p0 q0 q1 around chroma row 4
      for (int r = 0; r < 4; r++) *Chroma(16 + x, 8 + 2 + r) = static_cast<uint8_t>(chromaRows[r]);
    }
    Plane lumaSse2 = luma, chromaSse2 = chroma;
    uint8_t bsPortable[kLfBsRecordBytes], bsSse2[kLfBsRecordBytes];
    std::memcpy(bsPortable, bs, sizeof bsPortable);
    std::memcpy(bsSse2, bs, sizeof bsSse2);
    LumaFilterScratch ls;
    ChromaFilterScratch cs;
    LoopFilter_ResetChromaCache(&cs);
    const ptrdiff_t lo = Luma(16, 16) - luma.data(), co = Chroma(16, 8) - chroma.data();
    S_FilterMacroblockLuma(&lfi, Luma(16, 16), Luma(16, 16), 1, 1, kLumaStride, bsPortable, 0, 0);
    S_FilterMacroblockChroma(&lfi, Chroma(16, 8), Chroma(16, 8), 1, 1, kChromaStride, bsPortable, 0, 0);
    S_FilterMacroblockLuma_SSE2(&lfi, lumaSse2.data() + lo, lumaSse2.data() + lo, 1, 1, kLumaStride, bsSse2, &ls);
    S_FilterMacroblockChroma_SSE2(&lfi, chromaSse2.data() + co, chromaSse2.data() + co, 1, 1, kChromaStride, bsSse2,
                                  &cs);
    ASSERT_TRUE(twin::SameBytes(luma.data(), lumaSse2.data(), luma.size())) << "luma";
    ASSERT_TRUE(twin::SameBytes(chroma.data(), chromaSse2.data(), chroma.size())) << "chroma";
  });
}

// Filtering from a source into a separate destination copies the macroblock
// first and leaves the source alone.
TEST_F(DeblockPicture, SeparateDestinationReceivesTheFilteredMacroblock) {
  Rng rng(7);
  Randomise(rng, true);
  Plane lumaOut = luma, chromaOut = chroma, lumaSrc = luma, chromaSrc = chroma;
  uint8_t bs1[kLfBsRecordBytes], bs2[kLfBsRecordBytes];
  std::memcpy(bs1, Bs(1, 1), sizeof bs1);
  std::memcpy(bs2, Bs(1, 1), sizeof bs2);
  const ptrdiff_t lo = Luma(16, 16) - luma.data(), co = Chroma(16, 8) - chroma.data();
  S_FilterMacroblockLuma(&lfi, Luma(16, 16), Luma(16, 16), 1, 1, kLumaStride, bs1, 0, 0);
  S_FilterMacroblockChroma(&lfi, Chroma(16, 8), Chroma(16, 8), 1, 1, kChromaStride, bs1, 0, 0);
  LumaFilterScratch ls;
  ChromaFilterScratch cs;
  LoopFilter_ResetChromaCache(&cs);
  S_FilterMacroblockLuma_SSE2(&lfi, lumaSrc.data() + lo, lumaOut.data() + lo, 1, 1, kLumaStride, bs2, &ls);
  S_FilterMacroblockChroma_SSE2(&lfi, chromaSrc.data() + co, chromaOut.data() + co, 1, 1, kChromaStride, bs2, &cs);
  EXPECT_TRUE(twin::SameBytes(luma.data(), lumaOut.data(), luma.size()));
  EXPECT_TRUE(twin::SameBytes(chroma.data(), chromaOut.data(), chroma.size()));
}

// A picture may have a slice per macroblock: slice indices past the SSE2
// parameter cache's key are filtered as the portable form filters them.
TEST_F(DeblockPicture, Sse2ChromaFiltersSliceIndicesBeyondItsKey) {
  for (const uint32_t slice : {16383u, 16384u, 36863u}) {
    Rng rng(3);
    Randomise(rng, true);
    ChromaFilterScratch cs;
    LoopFilter_ResetChromaCache(&cs);
    Plane portable = chroma;
    uint8_t bs1[kLfBsRecordBytes], bs2[kLfBsRecordBytes];
    std::memcpy(bs1, Bs(1, 1), sizeof bs1);
    std::memcpy(bs2, Bs(1, 1), sizeof bs2);
    lfi.mbSliceIndex[4] = slice;
    const ptrdiff_t co = Chroma(16, 8) - chroma.data();
    S_FilterMacroblockChroma(&lfi, portable.data() + co, portable.data() + co, 1, 1, kChromaStride, bs1, 0, 0);
    EXPECT_EQ(S_FilterMacroblockChroma_SSE2(&lfi, Chroma(16, 8), Chroma(16, 8), 1, 1, kChromaStride, bs2, &cs), 0);
    EXPECT_TRUE(twin::SameBytes(portable.data(), chroma.data(), chroma.size())) << "slice " << slice;
  }
}

}  // namespace
