// CAVLC residual: the block decoder against the test-side writer, the nC
// derivation, and the placement and weighting of a macroblock's residual.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "codec/core/status.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/mb/neighbours.h"
#include "codec/mb/scaling_lists.h"
#include "codec/syntax/param_sets.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"
#include "tests/mb/support/cavlc_test_writer.h"

using namespace entropytest;

namespace {

constexpr uint32_t kBad = kInvalidValueUsedInErrHandling;

struct Decoded {
  uint32_t totalCoeff;
  int16_t coefs[17];
  uint64_t bits;
};

Decoded DecodeBlock(const BitSink &sink, uint32_t cls, uint32_t maxNumCoeff) {
  std::vector<uint8_t> bytes = sink.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  Decoded d{};
  d.totalCoeff = S_PullMbLayerTransformCoefCAVLC(cls, &bs, d.coefs, maxNumCoeff);
  d.bits = BitstreamBitPosition(&bs);
  return d;
}

void RandomLevels(std::mt19937 &rng, int maxNumCoeff, int density, int magnitude, int *levels) {
  for (int p = 0; p < maxNumCoeff; ++p) {
    levels[p] = 0;
    if (int(rng() % 100) < density) {
      int v = 1 + int(rng() % uint32_t(magnitude));
      if (rng() % 3 == 0) v = 1;
      levels[p] = rng() & 1 ? -v : v;
    }
  }
}

TEST(CavlcBlock, RoundTripsRandomBlocksOfEveryClassAndSize) {
  std::mt19937 rng(99);
  struct Kind {
    int writerClass;
    uint32_t decoderClass, maxNumCoeff;
  } kinds[] = {{0, 0, 16}, {1, 1, 16}, {2, 2, 16}, {3, 3, 16}, {0, 0, 15}, {3, 3, 15}, {4, 0, 4}};
  for (const Kind &k : kinds) {
    for (int trial = 0; trial < 3000; ++trial) {
      int levels[16];
      int density = int(rng() % 101);
      int magnitude = (trial % 10 == 0) ? 5000 : (trial % 3 == 0) ? 60 : 3;
      RandomLevels(rng, int(k.maxNumCoeff), density, magnitude, levels);
      BitSink sink;
      CavlcBlockInfo info = WriteCavlcBlock(&sink, k.writerClass, levels, int(k.maxNumCoeff));
      Decoded d = DecodeBlock(sink, k.decoderClass, k.maxNumCoeff);
      ASSERT_EQ(d.totalCoeff, uint32_t(info.totalCoeff)) << "class " << k.writerClass << " trial " << trial;
      ASSERT_EQ(d.bits, sink.BitCount());
      for (uint32_t p = 0; p < k.maxNumCoeff; ++p) ASSERT_EQ(d.coefs[p], levels[p]) << "position " << p;
    }
  }
}

TEST(CavlcBlock, LevelPrefixesFourteenToTwentyFour) {
  // Single large levels at suffixLength 0 and bigger ones later in the block
  // reach every escape form of level_prefix.
  struct Case {
    int levels[4];
    int wantPrefix;
  } cases[] = {
      // A lone level is the first after fewer than three trailing ones: its
      // levelCode is 2 * level - 4.
      {{9, 0, 0, 0}, 14},      // levelCode 14 at suffixLength 0: 4-bit suffix
      {{16, 0, 0, 0}, 14},     // levelCode 28
      {{17, 0, 0, 0}, 15},     // levelCode 30: 12-bit suffix plus 15
      {{2064, 0, 0, 0}, 15},   // the largest prefix-15 level at suffixLength 0
      {{2065, 0, 0, 0}, 16},
      {{-6000, 0, 0, 0}, 16},
      {{10000, 0, 0, 0}, 17},
      {{30000, 0, 0, 0}, 18},
      {{-60000, 0, 0, 0}, 19},
  };
  for (const Case &c : cases) {
    int levels[16] = {};
    std::memcpy(levels, c.levels, sizeof(c.levels));
    BitSink sink;
    CavlcBlockInfo info = WriteCavlcBlock(&sink, 0, levels, 16);
    EXPECT_EQ(info.maxLevelPrefix, c.wantPrefix) << c.levels[0];
    Decoded d = DecodeBlock(sink, 0, 16);
    EXPECT_EQ(d.totalCoeff, 1u);
    EXPECT_EQ(d.coefs[0], int16_t(c.levels[0]));
  }
  // Prefixes 20 to 24 are accepted; their levels exceed 16 bits, so only the
  // code length is compared.
  for (int prefix = 20; prefix <= 24; ++prefix) {
    BitSink sink;
    sink.PutCode(CoeffTokenCode(0, 2, 0));
    sink.Put(0, 16);  // first level: prefix 16 at suffixLength 0
    sink.PutBit(1);
    sink.Put(0, 13);
    sink.Put(0, prefix);
    sink.PutBit(1);
    sink.Put(0, prefix - 3);
    sink.PutCode(TotalZerosCode(false, 2, 0));
    Decoded d = DecodeBlock(sink, 0, 16);
    EXPECT_EQ(d.totalCoeff, 2u) << prefix;
    EXPECT_EQ(d.bits, sink.BitCount()) << prefix;
  }
  BitSink tooLong;
  tooLong.PutCode(CoeffTokenCode(0, 1, 0));
  tooLong.Put(0, 25);
  tooLong.PutBit(1);
  tooLong.Put(0, 22);
  EXPECT_EQ(DecodeBlock(tooLong, 0, 16).totalCoeff, kBad);
}

TEST(CavlcBlock, EdgeCasesOfTheCodeAndThePlacement) {
  // TotalCoeff 0 consumes 1, 2, 4 or 6 bits (classes 0..3), 2 for chroma DC.
  const uint64_t zeroBits[5] = {1, 2, 4, 6, 2};
  for (int cls = 0; cls < 5; ++cls) {
    BitSink sink;
    sink.PutCode(CoeffTokenCode(cls, 0, 0));
    sink.Put(0x3FF, 10);
    Decoded d = DecodeBlock(sink, cls == 4 ? 0 : uint32_t(cls), cls == 4 ? 4 : 16);
    EXPECT_EQ(d.totalCoeff, 0u);
    EXPECT_EQ(d.bits, zeroBits[cls]);
  }
  // Class 3: 000000 is one coefficient with no trailing ones; 111111 sixteen
  // with three; 000010 and 000111 are no codes.
  {
    BitSink s;
    s.Put(0, 6);
    s.PutBit(1);  // level_prefix 0 at suffixLength 0: levelCode 0 + 2 -> 2
    s.PutCode(TotalZerosCode(false, 1, 0));
    Decoded d = DecodeBlock(s, 3, 16);
    EXPECT_EQ(d.totalCoeff, 1u);
    EXPECT_EQ(d.coefs[0], 2);  // the first non-trailing level cannot be +-1
  }
  for (uint32_t bad : {0x02u, 0x07u}) {
    BitSink s;
    s.Put(bad, 6);
    s.Put(0xFFFF, 16);
    EXPECT_EQ(DecodeBlock(s, 3, 16).totalCoeff, kBad);
  }
  {
    int levels[16];
    for (int &v : levels) v = 1;
    BitSink s;
    WriteCavlcBlock(&s, 3, levels, 16);
    EXPECT_EQ(DecodeBlock(s, 3, 16).totalCoeff, 16u);
    // The same sixteen levels in a 15-coefficient block are refused.
    EXPECT_EQ(DecodeBlock(s, 3, 15).totalCoeff, kBad);
  }
  {
    // One level with total_zeros 15 lands at position 15: beyond a 15-block.
    BitSink s;
    s.PutCode(CoeffTokenCode(0, 1, 1));
    s.PutBit(0);
    s.PutCode(TotalZerosCode(false, 1, 15));
    EXPECT_EQ(DecodeBlock(s, 0, 16).totalCoeff, 1u);
    EXPECT_EQ(DecodeBlock(s, 0, 16).coefs[15], 1);
    EXPECT_EQ(DecodeBlock(s, 0, 15).totalCoeff, kBad);
  }
  {
    // The unused total_zeros string of TotalCoeff 1 and run_before's unused
    // string for more than six zeros are refused.
    BitSink s;
    s.PutCode(CoeffTokenCode(0, 1, 1));
    s.PutBit(0);
    s.Put(0, 9);
    s.Put(0, 12);
    EXPECT_EQ(DecodeBlock(s, 0, 16).totalCoeff, kBad);
    BitSink r;
    r.PutCode(CoeffTokenCode(0, 2, 2));
    r.Put(0, 2);
    r.PutCode(TotalZerosCode(false, 2, 10));
    r.Put(0, 11);
    r.Put(0, 8);
    EXPECT_EQ(DecodeBlock(r, 0, 16).totalCoeff, kBad);
  }
  {
    // Chroma DC needs class 0.
    BitSink s;
    s.PutCode(CoeffTokenCode(4, 0, 0));
    EXPECT_EQ(DecodeBlock(s, 1, 4).totalCoeff, kBad);
  }
}

TEST(CavlcBlock, SuffixLengthStartsAtOneForManyCoefficients) {
  // TotalCoeff 11: with no trailing ones suffixLength starts at 1, with three
  // at 0; the writer follows the same rule, so both round-trip bit-exactly.
  for (int t1 : {0, 3}) {
    int levels[16] = {};
    for (int p = 0; p < 11; ++p) levels[p] = 5 + p;
    for (int p = 0; p < t1; ++p) levels[10 - p] = 1;
    BitSink s;
    CavlcBlockInfo info = WriteCavlcBlock(&s, 1, levels, 16);
    EXPECT_EQ(info.trailingOnes, t1);
    Decoded d = DecodeBlock(s, 1, 16);
    EXPECT_EQ(d.bits, s.BitCount());
    for (int p = 0; p < 16; ++p) EXPECT_EQ(d.coefs[p], levels[p]);
  }
}

TEST(CavlcNC, NeighbourCountsChooseTheClass) {
  uint8_t cur[24] = {}, a[24] = {}, b[24] = {};
  // Block 0: left is A's block 5, above B's block 10.
  a[5] = 3;
  b[10] = 4;
  EXPECT_EQ(GetCavlcNC_Luma(0, cur, a, b, nullptr), 2u);  // (3 + 4 + 1) >> 1 = 4
  b[10] = 8;
  EXPECT_EQ(GetCavlcNC_Luma(0, cur, nullptr, b, nullptr), 3u);
  EXPECT_EQ(GetCavlcNC_Luma(0, cur, nullptr, nullptr, nullptr), 0u);
  a[5] = 16;  // an I_PCM neighbour
  EXPECT_EQ(GetCavlcNC_Luma(0, cur, a, nullptr, nullptr), 3u);
  // Block 3 has both neighbours inside the macroblock: blocks 2 and 1.
  cur[2] = 2;
  cur[1] = 1;
  EXPECT_EQ(GetCavlcNC_Luma(3, cur, nullptr, nullptr, nullptr), 1u);  // (2 + 1 + 1) >> 1
  // Block 10: left is A's block 15, above block 8 inside.
  a[15] = 7;
  cur[8] = 0;
  EXPECT_EQ(GetCavlcNC_Luma(10, cur, a, b, nullptr), 2u);  // (7 + 0 + 1) >> 1 = 4
  // Chroma: block 0 takes A's block 1 and B's block 2.
  uint8_t ca[4] = {0, 9, 0, 0}, cb[4] = {0, 0, 9, 0}, cc[4] = {};
  EXPECT_EQ(GetCavlcNC_Chroma(0, cc, ca, cb, nullptr, nullptr), 3u);
  EXPECT_EQ(GetCavlcNC_Chroma(3, cc, ca, cb, nullptr, nullptr), 0u);
  EXPECT_EQ(CavlcClassOfNC(1), 0u);
  EXPECT_EQ(CavlcClassOfNC(2), 1u);
  EXPECT_EQ(CavlcClassOfNC(7), 2u);
  EXPECT_EQ(CavlcClassOfNC(16), 3u);
}

// Every block of a frame macroblock against its geometric neighbours; the
// second left pair of a frame macroblock is never read.
TEST(CavlcNC, FrameBlocksTakeTheirGeometricNeighbours) {
  auto ctx = std::make_unique<MacroBlockCtx>();
  auto left = std::make_unique<MbInfo>(), left2 = std::make_unique<MbInfo>();
  *ctx = {};
  *left = {};
  *left2 = {};
  ctx->mbA = left.get();
  ctx->mbA2 = left2.get();
  for (int i = 0; i < 24; ++i) left2->nonZeroCount[i] = 16;
  uint8_t cur[24] = {}, a[24] = {}, b[24] = {};
  auto idx = [](uint32_t x, uint32_t y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); };
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      cur[idx(x, y)] = uint8_t(2 * x + y);
      a[idx(x, y)] = uint8_t(x == 3 ? 9 + y : 0);
      b[idx(x, y)] = uint8_t(y == 3 ? 1 + 3 * x : 0);
    }
  for (const MacroBlockCtx *c : {static_cast<const MacroBlockCtx *>(nullptr), static_cast<const MacroBlockCtx *>(ctx.get())})
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t nA = x ? cur[idx(x - 1, y)] : a[idx(3, y)];
        const uint32_t nB = y ? cur[idx(x, y - 1)] : b[idx(x, 3)];
        EXPECT_EQ(CavlcClassOfNC((nA + nB + 1) >> 1), GetCavlcNC_Luma(idx(x, y), cur, a, b, c))
            << "block (" << x << ", " << y << ") ctx " << (c != nullptr);
      }
}

TEST(CavlcNC, MbaffLeftNeighboursFollowThePairModes) {
  auto ctx = std::make_unique<MacroBlockCtx>();
  auto left = std::make_unique<MbInfo>(), left2 = std::make_unique<MbInfo>();
  *ctx = {};
  *left = {};
  *left2 = {};
  ctx->MbaffFrameFlag = 1;
  ctx->mbA = left.get();
  ctx->mbA2 = left2.get();
  for (int i = 0; i < 24; ++i) {
    left->nonZeroCount[i] = uint8_t(i % 16);  // block k counts k
    left2->nonZeroCount[i] = uint8_t(16);
  }
  uint8_t cur[24] = {};
  // Block 0 has no upper neighbour here; blocks 2, 8 and 10 have one inside
  // the macroblock, with count 0.
  auto want = [](uint32_t blk, uint32_t nA) { return CavlcClassOfNC(blk == 0 ? nA : (nA + 1) >> 1); };
  const uint32_t edge[4] = {0, 2, 8, 10};
  // Field macroblock beside a frame pair: blocks 0, 2 from A 5, 13; 8, 10
  // from the second macroblock of the pair (count 16).
  left->cabacSEInfo.mb_field_decoding_flag = 0;
  ctx->mbFieldMode = 2;
  const uint32_t wantField[4] = {5, 13, 16, 16};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(GetCavlcNC_Luma(edge[i], cur, left->nonZeroCount, nullptr, ctx.get()), want(edge[i], wantField[i]));
  // Frame macroblock beside a field pair: top uses rows 0, 0, 1, 1; bottom
  // rows 2, 2, 3, 3.
  left->cabacSEInfo.mb_field_decoding_flag = 1;
  ctx->mbFieldMode = 1;
  ctx->CurrMbAddr = 6;
  const uint32_t wantTop[4] = {5, 5, 7, 7}, wantBottom[4] = {13, 13, 15, 15};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(GetCavlcNC_Luma(edge[i], cur, left->nonZeroCount, nullptr, ctx.get()), want(edge[i], wantTop[i]));
  ctx->CurrMbAddr = 7;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(GetCavlcNC_Luma(edge[i], cur, left->nonZeroCount, nullptr, ctx.get()), want(edge[i], wantBottom[i]));
}

struct MbFixture {
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  MbHeader header{};
  MbInfo cur{};
  int16_t coefs[kMbCoefLevelsCount] = {};
  MbFixture() {
    *ctx = {};
    ctx->mbHeaderPtr = &header;
    ctx->currMbInfo = &cur;
    for (auto &l : ctx->MbScalingLists.ScalingList4x4) std::memset(l, 16, 16);
    for (auto &l : ctx->MbScalingLists.ScalingList8x8) std::memset(l, 16, 64);
    for (auto &l : ctx->MbScalingLists.ScalingList4x4Field) std::memset(l, 16, 16);
    for (auto &l : ctx->MbScalingLists.ScalingList8x8Field) std::memset(l, 16, 64);
  }
};

TEST(CavlcMbResidual, Intra16x16WithoutLumaPatternReadsTheDcBlockOnly) {
  MbFixture f;
  f.header.mb_type_table = kMBType_I;
  f.header.mb_type = 1;
  int dc[16] = {3, 0, -2};
  BitSink s;
  WriteCavlcBlock(&s, 0, dc, 16);
  s.Put(0xFFFFFF, 24);  // nothing more is read
  std::vector<uint8_t> bytes = s.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 1, 0, f.ctx.get(), f.cur.nonZeroCount, nullptr, 0, 0, 0, 0),
            0);
  EXPECT_EQ(f.coefs[0], 3);
  EXPECT_EQ(f.coefs[2], -2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.cur.nonZeroCount[i], 0);
  EXPECT_EQ(BitstreamBitPosition(&bs), s.BitCount() - 24);
  // The weighted path stores the same unweighted level.
  bs = MakeBitstream(bytes);
  f.ctx->MbScalingLists.useScalingPath = 1;
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 1, 0, f.ctx.get(), f.cur.nonZeroCount, nullptr, 0, 0, 0, 0),
            0);
  EXPECT_EQ(f.coefs[0], 3);
}

TEST(CavlcMbResidual, EightByEightPartsInterleaveAndCountPerPart) {
  MbFixture f;
  f.header.mb_type_table = kMBType_P_SP;
  std::mt19937 rng(5);
  int parts[16][16];
  BitSink s;
  uint8_t counts[16] = {};
  // cbp luma 0b0101: quadrants 0 and 2. The writer tracks nC like the decoder.
  for (uint32_t b = 0; b < 16; ++b) {
    if (!((0x5 >> (b >> 2)) & 1)) continue;
    RandomLevels(rng, 16, 40, 20, parts[b]);
    uint32_t cls = GetCavlcNC_Luma(b, counts, nullptr, nullptr, nullptr);
    CavlcBlockInfo info = WriteCavlcBlock(&s, int(cls), parts[b], 16);
    counts[b] = uint8_t(info.totalCoeff);
  }
  std::vector<uint8_t> bytes = s.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  f.ctx->MbScalingLists.useScalingPath = 1;
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 0, 1, f.ctx.get(), f.cur.nonZeroCount, nullptr, 0x5, 0, 0, 0),
            0);
  for (uint32_t b8 : {0u, 2u})
    for (uint32_t k = 0; k < 16; ++k)
      for (uint32_t j = 0; j < 4; ++j)
        ASSERT_EQ(f.coefs[16 + 64 * b8 + 4 * k + j], parts[4 * b8 + j][k]);
  for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(f.cur.nonZeroCount[b], counts[b]);
  for (int i = 16 + 64; i < 16 + 128; ++i) EXPECT_EQ(f.coefs[i], 0);
}

// The scaling state of a slice whose picture parameter set enables the 8x8
// transform and whose parameter sets send no scaling matrix.
void SetUpFlatListsWith8x8Transform(MacroBlockCtx *ctx) {
  std::unique_ptr<SeqParamSet> sps(new SeqParamSet());
  std::unique_ptr<PicParamSet> pps(new PicParamSet());
  std::unique_ptr<SliceHeader> sh(new SliceHeader());
  pps->transform_8x8_mode_flag = 1;
  ASSERT_EQ(SetUpScalingLists(sps.get(), pps.get(), sh.get(), ctx), 0);
}

TEST(CavlcMbResidual, LargeDcLevelsWithThe8x8TransformAndFlatListsGiveTheirResidual) {
  // An Intra16x16 DC level of -2404 at QP 5 (a flat macroblock 169 below its
  // DC prediction): dcY = (-2404 * 288 + 32) >> 6 = -10818 in every block and
  // a residual of (-10818 + 32) >> 6 = -169. Times the flat weight 16 the
  // level would not fit in 16 bits.
  MbFixture f;
  SetUpFlatListsWith8x8Transform(f.ctx.get());
  f.ctx->mbSampleBuf = f.coefs;
  f.header.mb_type_table = kMBType_I;
  f.header.mb_type = 7;
  f.header.QPY = 5;
  int dc[16] = {-2404};
  BitSink s;
  WriteCavlcBlock(&s, 0, dc, 16);
  std::vector<uint8_t> bytes = s.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 1, 0, f.ctx.get(), f.cur.nonZeroCount, nullptr, 0, 0, 0, 0),
            0);
  for (int simd : {0, 1}) {
    twin::SimdLevelScope scope(simd);
    alignas(16) int16_t residual[256];
    CalculateResidualLumaIntra16x16(f.ctx.get(), residual);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(residual[i], -169) << "sample " << i << " simd " << simd;
  }

  // An 8x8 DC level of 3000 at QP 0 (list 0, level 0 of the interleave):
  // d = (3000 * 320 + 32) >> 6 = 15000 and a residual of 234 in the block.
  MbFixture g;
  SetUpFlatListsWith8x8Transform(g.ctx.get());
  g.ctx->mbSampleBuf = g.coefs;
  g.header.mb_type_table = kMBType_I;
  g.header.transform_size_8x8_flag = 1;
  g.header.CodedBlockPatternLuma = 1;
  g.header.QPY = 0;
  BitSink s8;
  uint8_t counts[16] = {};
  for (uint32_t b = 0; b < 4; ++b) {
    int levels[16] = {b == 0 ? 3000 : 0};
    uint32_t cls = GetCavlcNC_Luma(b, counts, nullptr, nullptr, nullptr);
    counts[b] = uint8_t(WriteCavlcBlock(&s8, int(cls), levels, 16).totalCoeff);
  }
  bytes = s8.Bytes();
  bs = MakeBitstream(bytes);
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, g.coefs, &bs, 0, 1, g.ctx.get(), g.cur.nonZeroCount, nullptr, 1, 0, 0, 0),
            0);
  alignas(16) int16_t portable[256], sse2[256];
  CalculateResidualLuma8x8(g.ctx.get(), portable);
  CalculateResidualLuma8x8_SSE2(g.ctx.get(), sse2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int want = x < 8 && y < 8 ? 234 : 0;
      ASSERT_EQ(portable[16 * y + x], want) << "x " << x << " y " << y;
      ASSERT_EQ(sse2[16 * y + x], want) << "x " << x << " y " << y;
    }
}

TEST(CavlcMbResidual, ChromaDcAndAcLandAtTheirEntries) {
  MbFixture f;
  f.header.mb_type_table = kMBType_I;
  int dcCb[4] = {1, 0, 0, -1}, dcCr[4] = {0, 7, 0, 0};
  int ac[8][16] = {};
  for (int k = 0; k < 8; ++k) ac[k][1 + k] = k + 1;  // position 1 + k of block k
  BitSink s;
  WriteCavlcBlock(&s, 4, dcCb, 4);
  WriteCavlcBlock(&s, 4, dcCr, 4);
  uint8_t counts[24] = {};
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) {
      uint32_t cls = GetCavlcNC_Chroma(uint32_t(k), counts + 16 + 4 * c, nullptr, nullptr, nullptr, nullptr);
      CavlcBlockInfo info = WriteCavlcBlock(&s, int(cls), ac[4 * c + k] + 1, 15);
      counts[16 + 4 * c + k] = uint8_t(info.totalCoeff);
    }
  std::vector<uint8_t> bytes = s.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 0, 0, f.ctx.get(), f.cur.nonZeroCount, nullptr, 0, 2, 0, 0),
            0);
  EXPECT_EQ(f.coefs[400], 1);
  EXPECT_EQ(f.coefs[403], -1);
  EXPECT_EQ(f.coefs[405], 7);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(f.coefs[272 + 16 * k + 1 + k], k + 1);
    EXPECT_EQ(f.coefs[336 + 16 * k + 1 + 4 + k], k + 5);
    EXPECT_EQ(f.cur.nonZeroCount[16 + k], 1);
    EXPECT_EQ(f.cur.nonZeroCount[20 + k], 1);
  }
  // An auxiliary picture in the alpha passes carries no chroma.
  MbFixture g;
  bs = MakeBitstream(bytes);
  ASSERT_EQ(PullMbLayerResidualCAVLC(nullptr, g.coefs, &bs, 0, 0, g.ctx.get(), g.cur.nonZeroCount, nullptr, 0, 2, 1, 1),
            0);
  EXPECT_EQ(BitstreamBitPosition(&bs), 0u);
}

TEST(CavlcMbResidual, DamagedDataFailsTheMacroblock) {
  MbFixture f;
  f.header.mb_type_table = kMBType_P_SP;
  std::vector<uint8_t> zeros(64, 0);  // class 0 has no all-zero code
  Bitstream bs = MakeBitstream(zeros);
  EXPECT_EQ(PullMbLayerResidualCAVLC(nullptr, f.coefs, &bs, 0, 0, f.ctx.get(), f.cur.nonZeroCount, nullptr, 15, 2, 0, 0),
            -1);
  // Random bytes: every outcome is a status, never a read beyond the unit.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> bytes(rng() % 40);
    for (auto &b : bytes) b = uint8_t(rng());
    MbFixture g;
    g.header.mb_type_table = kMBType_I;
    Bitstream r = MakeBitstream(bytes);
    int status = PullMbLayerResidualCAVLC(nullptr, g.coefs, &r, trial & 1, (trial >> 1) & 1, g.ctx.get(),
                                          g.cur.nonZeroCount, nullptr, 15, 2, 0, 0);
    EXPECT_TRUE(status == 0 || status == -1);
    EXPECT_LE(BitstreamBitPosition(&r), (bytes.size() + kBitstreamOverrunSlack) * 8);
  }
}

}  // namespace

// Whole macroblocks whose every block is written with the class that the
// per-block derivation gives, for random neighbour counts, absent neighbours
// and every MBAFF pairing: the macroblock decoder must choose the same class
// for each block (a wrong one desynchronises the parse) and store the counts.
TEST(CavlcMbResidual, NeighbourClassesMatchThePerBlockDerivation) {
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    MbFixture f;
    f.header.mb_type_table = kMBType_P_SP;
    auto left = std::make_unique<MbInfo>(), left2 = std::make_unique<MbInfo>(), above = std::make_unique<MbInfo>();
    *left = {};
    *left2 = {};
    *above = {};
    for (MbInfo *mb : {left.get(), left2.get(), above.get()})
      for (uint8_t &n : mb->nonZeroCount) n = uint8_t(rng() % 17);
    const bool haveA = rng() % 4 != 0, haveB = rng() % 4 != 0, haveA2 = haveA && rng() % 2;
    f.ctx->MbaffFrameFlag = rng() % 2;
    f.ctx->mbFieldMode = f.ctx->MbaffFrameFlag ? 1 + rng() % 2 : 0;
    f.ctx->CurrMbAddr = int32_t(rng() % 8);
    left->cabacSEInfo.mb_field_decoding_flag = uint8_t(rng() % 2);
    f.ctx->mbA = haveA ? left.get() : nullptr;
    f.ctx->mbA2 = haveA2 ? left2.get() : nullptr;
    f.ctx->mbB = haveB ? above.get() : nullptr;
    const uint8_t *countsA = haveA ? left->nonZeroCount : nullptr;
    const uint8_t *countsB = haveB ? above->nonZeroCount : nullptr;
    const uint8_t *countsA2 = haveA2 ? left2->nonZeroCount : nullptr;

    const uint32_t cbpLuma = rng() % 16;
    const uint32_t cbpChroma = rng() % 3;
    uint8_t counts[24] = {};
    BitSink s;
    int levels[16];
    for (uint32_t b = 0; b < 16; ++b) {
      if (!((cbpLuma >> (b >> 2)) & 1)) continue;
      RandomLevels(rng, 16, int(rng() % 90), 6, levels);
      const uint32_t cls = GetCavlcNC_Luma(b, counts, countsA, countsB, f.ctx.get());
      counts[b] = uint8_t(WriteCavlcBlock(&s, int(cls), levels, 16).totalCoeff);
    }
    if (cbpChroma) {
      for (int c = 0; c < 2; ++c) {
        RandomLevels(rng, 4, 50, 4, levels);
        WriteCavlcBlock(&s, 4, levels, 4);
      }
    }
    if (cbpChroma == 2) {
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t first = 16 + 4 * c;
          RandomLevels(rng, 15, int(rng() % 90), 6, levels);
          const uint32_t cls = GetCavlcNC_Chroma(k, counts + first, countsA ? countsA + first : nullptr,
                                                 countsB ? countsB + first : nullptr,
                                                 countsA2 ? countsA2 + first : nullptr, f.ctx.get());
          counts[first + k] = uint8_t(WriteCavlcBlock(&s, int(cls), levels, 15).totalCoeff);
        }
    }
    std::vector<uint8_t> bytes = s.Bytes();
    Bitstream bs = MakeBitstream(bytes);
    ASSERT_EQ(PullMbLayerResidualCAVLC(countsB, f.coefs, &bs, 0, 0, f.ctx.get(), f.cur.nonZeroCount, countsA, cbpLuma,
                                       cbpChroma, 0, 0),
              0);
    EXPECT_EQ(BitstreamBitPosition(&bs), s.BitCount());
    for (int i = 0; i < 24; ++i) ASSERT_EQ(f.cur.nonZeroCount[i], counts[i]) << "entry " << i;
  }
}
