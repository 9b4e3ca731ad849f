// CABAC residual: every block kind round-trips through a test-side
// binariser (clauses 9.3.2.3 and 9.3.3.1.3 of H.264), and the macroblock
// residual places, counts, flags and weights its blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/mb/cabac_residual.h"
#include "codec/mb/cabac_tables.h"
#include "codec/mb/neighbours.h"
#include "tests/mb/support/cabac_test_binariser.h"

using namespace entropytest;

namespace {

struct Cat {
  uint32_t kind, ctxBlockCat, maxNumCoeff;
};
const Cat kCats[] = {{kCabacLumaDc16x16, 0, 16}, {kCabacLumaAc16x16, 1, 15}, {kCabacLuma4x4, 2, 16},
                     {kCabacChromaDc, 3, 4},     {kCabacChromaAc, 4, 15},    {kCabacLuma8x8, 5, 64}};

// Significance map and levels of one block (no coded_block_flag).
void WriteBlock(CabacTestSlice *s, const Cat &c, uint32_t field, const int *levels) {
  const uint32_t n = c.maxNumCoeff;
  int last = -1;
  for (uint32_t i = 0; i < n; ++i)
    if (levels[i]) last = int(i);
  const uint32_t sigBase = kSigCoeffFlagCtxBase[field][c.ctxBlockCat];
  const uint32_t lastBase = kLastCoeffFlagCtxBase[field][c.ctxBlockCat];
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint32_t sigInc = c.ctxBlockCat == 5 ? kSigCoeffFlagInc8x8[field][i] : c.ctxBlockCat == 3 ? (i < 2 ? i : 2) : i;
    uint32_t lastInc = c.ctxBlockCat == 5 ? kLastCoeffFlagInc8x8[i] : sigInc;
    s->Bin(sigBase + sigInc, levels[i] != 0);
    if (levels[i]) {
      s->Bin(lastBase + lastInc, int(i) == last);
      if (int(i) == last) break;
    }
  }
  const uint32_t absBase = kCoeffAbsLevelCtxBase[c.ctxBlockCat];
  uint32_t numEq1 = 0, numGt1 = 0;
  for (int i = last; i >= 0; --i) {
    if (!levels[i]) continue;
    uint32_t a = uint32_t(std::abs(levels[i])) - 1;
    uint32_t inc0 = numGt1 ? 0 : (1 + numEq1 < 4 ? 1 + numEq1 : 4);
    uint32_t cap = 4 - (c.ctxBlockCat == 3 ? 1 : 0);
    uint32_t incRest = 5 + (numGt1 < cap ? numGt1 : cap);
    s->Bin(absBase + inc0, a > 0);
    if (a > 0) {
      uint32_t prefix = a < 14 ? a : 14;
      for (uint32_t j = 1; j < prefix; ++j) s->Bin(absBase + incRest, 1);
      if (a < 14) s->Bin(absBase + incRest, 0);
      if (a >= 14) WriteExpGolombBypass(s, 0, a - 14);
    }
    s->Bypass(levels[i] < 0);
    if (a == 0) ++numEq1;
    if (a > 0) ++numGt1;
  }
}

struct Dec {
  std::vector<uint8_t> bytes;
  Bitstream bs;
  CabacDecInfo dec{};
  Dec(std::vector<uint8_t> data, uint32_t sliceType, int qp) : bytes(std::move(data)) {
    bs = MakeBitstream(bytes);
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, sliceType, 0, int8_t(qp));
  }
  void ExpectEnd(const CabacTestSlice &s) {
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
    for (int k = 0; k < kNumCabacContexts; ++k) {
      ASSERT_EQ(dec.contexts[k].pStateIdx, s.ctx[k].pStateIdx) << "ctxIdx " << k;
      ASSERT_EQ(dec.contexts[k].valMPS, s.ctx[k].valMPS) << "ctxIdx " << k;
    }
  }
};

TEST(CabacResidual, EveryBlockKindRoundTrips) {
  std::mt19937 rng(7);
  for (const Cat &c : kCats)
    for (uint32_t field : {0u, 1u}) {
      CabacTestSlice s(0, 0, 29);
      std::vector<std::vector<int>> blocks;
      for (int t = 0; t < 300; ++t) {
        std::vector<int> levels(c.maxNumCoeff, 0);
        int density = int(rng() % 100) + 1;
        for (uint32_t i = 0; i < c.maxNumCoeff; ++i)
          if (int(rng() % 100) < density) {
            int mag = rng() % 10 == 0 ? int(rng() % 3000) + 1 : int(rng() % 4) + 1;
            levels[i] = rng() & 1 ? -mag : mag;
          }
        if (t % 7 == 0) {  // only the last position significant
          std::fill(levels.begin(), levels.end(), 0);
          levels[c.maxNumCoeff - 1] = -2;
        }
        bool any = false;
        for (int v : levels) any |= v != 0;
        if (!any) levels[0] = 1;
        WriteBlock(&s, c, field, levels.data());
        blocks.push_back(levels);
      }
      Dec d(s.Finish(), 0, 29);
      for (const auto &levels : blocks) {
        int16_t block[64] = {};
        uint32_t count = c.kind == kCabacLuma8x8 ? SignificanceMap8x8_AE_Pull(&d.dec, field, block)
                                                 : SignificanceMap_AE_Pull(&d.dec, c.kind, field, block);
        uint32_t want = 0;
        for (int v : levels) want += v != 0;
        ASSERT_EQ(count, want) << "kind " << c.kind;
        int status = c.kind == kCabacLuma8x8 ? CoeffLevels8x8_AE_Pull(&d.dec, block)
                                             : CoeffLevels_AE_Pull(&d.dec, c.kind, block);
        ASSERT_EQ(status, 0);
        for (uint32_t i = 0; i < c.maxNumCoeff; ++i) ASSERT_EQ(block[i], levels[i]) << "kind " << c.kind << " pos " << i;
      }
      d.ExpectEnd(s);
    }
}

TEST(CabacResidual, FourteenPrefixOnesAndASuffixOfZeroGiveFifteen) {
  CabacTestSlice s(0, 0, 26);
  int levels[16] = {15};
  WriteBlock(&s, kCats[2], 0, levels);
  Dec d(s.Finish(), 0, 26);
  int16_t block[16] = {};
  EXPECT_EQ(SignificanceMap_AE_Pull(&d.dec, kCabacLuma4x4, 0, block), 1u);
  ASSERT_EQ(CoeffLevels_AE_Pull(&d.dec, kCabacLuma4x4, block), 0);
  EXPECT_EQ(block[0], 15);
  d.ExpectEnd(s);
}

TEST(CabacResidual, ChromaDcLevelsAboveOneKeepToTheirOwnContexts) {
  // Four chroma DC levels above 1: the fourth uses 257 + 5 + 3, never 266.
  CabacTestSlice s(0, 0, 26);
  int levels[4] = {5, -6, 7, 8};
  WriteBlock(&s, kCats[3], 0, levels);
  Dec d(s.Finish(), 0, 26);
  int16_t block[4] = {};
  SignificanceMap_AE_Pull(&d.dec, kCabacChromaDc, 0, block);
  ASSERT_EQ(CoeffLevels_AE_Pull(&d.dec, kCabacChromaDc, block), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], levels[i]);
  d.ExpectEnd(s);
}

TEST(CabacResidual, DamagedLevelSuffixFailsTheBlock) {
  CabacTestSlice s(0, 0, 26);
  s.Bin(kSigCoeffFlagCtxBase[0][2], 1);
  s.Bin(kLastCoeffFlagCtxBase[0][2], 1);
  s.Bin(kCoeffAbsLevelCtxBase[2] + 1, 1);
  for (int j = 0; j < 13; ++j) s.Bin(kCoeffAbsLevelCtxBase[2] + 5, 1);
  for (int j = 0; j < 40; ++j) s.Bypass(1);
  Dec d(s.Finish(), 0, 26);
  int16_t block[16] = {};
  SignificanceMap_AE_Pull(&d.dec, kCabacLuma4x4, 0, block);
  EXPECT_EQ(CoeffLevels_AE_Pull(&d.dec, kCabacLuma4x4, block), -1);
}

// CoeffAbsLevelMinus1_AE_Pull on its own: bin strings of coeff_abs_level_minus1
// after its first bin, "prefix|suffix" with the prefix bins on the one context
// and the suffix bins bypass, against the value they add. Each string is
// followed by marker bins, which must decode as written: the routine reads
// exactly its bins.
struct AbsRestRow {
  std::string bins;
  int status;
  uint32_t value;
};

std::string Ones(int n) { return std::string(size_t(n), '1'); }

std::vector<AbsRestRow> AbsRestRows() {
  const std::string p13 = Ones(13) + "|";
  return {
      // Prefix ended by a 0 bin: the number of 1 bins before it.
      {"0", 0, 0},
      {"10", 0, 1},
      {"110", 0, 2},
      {Ones(7) + "0", 0, 7},
      {Ones(12) + "0", 0, 12},
      // Thirteen ones end the prefix (14 bins with the first): no 0 bin on the
      // context, the order-0 Exp-Golomb suffix follows at once.
      {p13 + "0", 0, 13},
      {p13 + "100", 0, 14},
      {p13 + "101", 0, 15},
      {p13 + "11000", 0, 16},
      {p13 + "11011", 0, 19},
      {p13 + "1110000", 0, 20},
      {p13 + "1110111", 0, 27},
      // Values past 16 bits are returned whole (the level wraps later).
      {p13 + Ones(15) + "0" + std::string(15, '1'), 0, 13 + 65534},
      {p13 + Ones(16) + "0" + std::string(16, '0'), 0, 13 + 65535},
      // The longest suffix accepted: 24 prefix ones, then 24 bins.
      {p13 + Ones(24) + "0" + std::string(24, '0'), 0, 13 + (1u << 24) - 1},
      {p13 + Ones(24) + "0" + Ones(24), 0, 13 + (1u << 25) - 2},
      // A 25th prefix one of the suffix is beyond any legal value.
      {p13 + Ones(25), -1, 0},
      {p13 + Ones(40), -1, 0},
  };
}

void WriteAbsRest(CabacTestSlice *s, uint32_t ctxIdx, const std::string &bins) {
  bool bypass = false;
  for (char c : bins) {
    if (c == '|') {
      bypass = true;
      continue;
    }
    if (bypass)
      s->Bypass(c == '1');
    else
      s->Bin(ctxIdx, c == '1');
  }
}

TEST(CoeffAbsLevelMinus1, BinStringsGiveTheirValues) {
  // The contexts of the bins after the first (absBase + 5 ..) of a luma and a
  // chroma DC block, in states from several slice QPs and tables.
  const uint32_t ctxs[] = {uint32_t(kCoeffAbsLevelCtxBase[2] + 5), uint32_t(kCoeffAbsLevelCtxBase[3] + 8),
                          uint32_t(kCoeffAbsLevelCtxBase[5] + 9)};
  const struct {
    uint32_t sliceType, idc;
    int qp;
  } inits[] = {{2, 0, 0}, {0, 0, 26}, {1, 2, 51}, {0, 1, 12}};
  int checked = 0;
  for (const auto &init : inits)
    for (uint32_t ctxIdx : ctxs)
      for (const AbsRestRow &row : AbsRestRows())
        for (bool onCopy : {false, true}) {
          SCOPED_TRACE(::testing::Message() << row.bins << " ctx " << ctxIdx << " qp " << init.qp);
          CabacTestSlice s(init.sliceType, init.idc, init.qp);
          WriteAbsRest(&s, ctxIdx, row.bins);
          if (row.status == 0) {
            // Markers: a 1 and a 0 on the same context, then two bypass bins.
            s.Bin(ctxIdx, 1);
            s.Bin(ctxIdx, 0);
            s.Bypass(1);
            s.Bypass(0);
          }
          Dec d(s.Finish(), init.sliceType, init.qp);
          if (init.idc) InitCabacContextsForSlice(&d.dec, init.sliceType, init.idc, int8_t(init.qp));
          uint32_t value = 0xDEADBEEF;
          CabacContext *ctx = &d.dec.contexts[ctxIdx];
          // The form on the engine record, and the form the level loop runs
          // on a register copy of it.
          int status;
          if (onCopy)
            status = WithCabacLocalEngine(&d.dec,
                                          [&](CabacLocalEngine *e) { return CoeffAbsLevelMinus1_AE_Pull(e, ctx, &value); });
          else
            status = CoeffAbsLevelMinus1_AE_Pull(&d.dec, ctx, &value);
          ASSERT_EQ(status, row.status);
          if (row.status != 0) {
            EXPECT_EQ(value, 0xDEADBEEFu);  // left as it was
            continue;
          }
          EXPECT_EQ(value, row.value);
          EXPECT_EQ(CabacDecodeDecision(&d.dec, ctx), 1u);
          EXPECT_EQ(CabacDecodeDecision(&d.dec, ctx), 0u);
          EXPECT_EQ(CabacDecodeBypass(&d.dec), 1u);
          EXPECT_EQ(CabacDecodeBypass(&d.dec), 0u);
          d.ExpectEnd(s);
          ++checked;
        }
  EXPECT_EQ(checked, 4 * 3 * 16 * 2);
}

TEST(CoeffAbsLevelMinus1, RowsBackToBackOnOneEngine) {
  // Every accepted row in one slice, on one context whose state carries
  // from row to row.
  const uint32_t ctxIdx = uint32_t(kCoeffAbsLevelCtxBase[4] + 6);
  CabacTestSlice s(0, 0, 30);
  std::vector<AbsRestRow> rows;
  for (int rep = 0; rep < 3; ++rep)
    for (const AbsRestRow &row : AbsRestRows())
      if (row.status == 0) {
        WriteAbsRest(&s, ctxIdx, row.bins);
        rows.push_back(row);
      }
  Dec d(s.Finish(), 0, 30);
  for (const AbsRestRow &row : rows) {
    uint32_t value;
    ASSERT_EQ(CoeffAbsLevelMinus1_AE_Pull(&d.dec, &d.dec.contexts[ctxIdx], &value), 0) << row.bins;
    ASSERT_EQ(value, row.value) << row.bins;
  }
  d.ExpectEnd(s);
}

TEST(CoeffAbsLevelMinus1, MalformedAndOverlongInputEndsInsideTheUnit) {
  // Arbitrary bytes, all ones and all zeros, decoded again and again on one
  // engine far past the end of the unit: every call ends (with 0 or -1), a
  // value is at most the longest legal one, and the reader stays within its
  // slack. The unit is sized exactly, so a read beyond it is caught by the
  // sanitizers.
  std::mt19937 rng(55);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> bytes(rng() % 48);
    const int pattern = trial % 3;
    for (auto &b : bytes) b = pattern == 0 ? uint8_t(rng()) : pattern == 1 ? 0xFF : 0x00;
    Bitstream bs = MakeBitstream(bytes);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, rng() % 3, 0, int8_t(rng() % 52));
    CabacContext *ctx = &dec.contexts[kCoeffAbsLevelCtxBase[rng() % 6] + 5 + rng() % 5];
    for (int call = 0; call < 64; ++call) {
      uint32_t value = 0;
      const int status = CoeffAbsLevelMinus1_AE_Pull(&dec, ctx, &value);
      ASSERT_TRUE(status == 0 || status == -1) << status;
      if (status == 0) {
        ASSERT_LE(value, 13 + (1u << 25) - 2);
      }
      ASSERT_LE(BitstreamBitPosition(&bs), (bytes.size() + kBitstreamOverrunSlack) * 8);
      ASSERT_LE(ctx->pStateIdx, 62u);
      ASSERT_LE(ctx->valMPS, 1u);
    }
  }
}

// The macroblock residual with its coded_block_flag contexts.
struct MbSetup {
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  MbHeader header{};
  CABACSEInfo a{}, b{}, cur{};
  uint8_t counts[24] = {};
  int16_t coefs[kMbCoefLevelsCount] = {};
  MbSetup(uint8_t table, uint8_t type, uint8_t cbpLuma, uint8_t cbpChroma) {
    *ctx = {};
    ctx->mbHeaderPtr = &header;
    header.mb_type_table = table;
    header.mb_type = type;
    for (auto &l : ctx->MbScalingLists.ScalingList4x4) std::memset(l, 16, 16);
    for (auto &l : ctx->MbScalingLists.ScalingList8x8) std::memset(l, 16, 64);
    for (auto &l : ctx->MbScalingLists.ScalingList4x4Field) std::memset(l, 16, 16);
    for (auto &l : ctx->MbScalingLists.ScalingList8x8Field) std::memset(l, 16, 64);
    ResetCabacSEInfo(&a);
    ResetCabacSEInfo(&b);
    ResetCabacSEInfo(&cur);
    cur.mb_type_table = table;
    cur.mb_type = type;
    cur.CodedBlockPatternLuma = cbpLuma;
    cur.CodedBlockPatternChroma = cbpChroma;
  }
};

TEST(CabacResidual, Intra16x16MacroblockWithFlagContextsAndWeights) {
  // Intra16x16 with cbp luma 15 and chroma 2, no neighbours (intra: cond 1).
  std::mt19937 rng(9);
  int dc[16] = {3, 0, 0, -1}, ac[16][15], cdc[2][4], cac[8][15];
  for (auto &blk : ac)
    for (int &v : blk) v = rng() % 4 == 0 ? int(rng() % 5) - 2 : 0;
  for (auto &blk : cdc)
    for (int &v : blk) v = int(rng() % 3) - 1;
  for (auto &blk : cac)
    for (int &v : blk) v = rng() % 6 == 0 ? 1 : 0;
  CabacTestSlice s(2, 0, 24);
  uint32_t bits = 0;  // the test's own coded_block_flag bits, as 27 flags
  auto bitOf = [&](uint32_t k) { return (bits >> k) & 1; };
  auto any = [](const int *v, int n) {
    for (int i = 0; i < n; ++i)
      if (v[i]) return true;
    return false;
  };
  // DC: both neighbours unavailable, intra -> 1 + 2.
  s.Bin(85 + 3, 1);
  WriteBlock(&s, kCats[0], 0, dc);
  for (uint32_t blk = 0; blk < 16; ++blk) {
    uint32_t y = ((blk >> 2) & 2) | ((blk >> 1) & 1), x = ((blk >> 1) & 2) | (blk & 1);
    uint32_t condA = x == 0 ? 1 : bitOf(1 + (x - 1) + 4 * y);
    uint32_t condB = y == 0 ? 1 : bitOf(1 + x + 4 * (y - 1));
    bool coded = any(ac[blk], 15);
    s.Bin(89 + condA + 2 * condB, coded);
    if (coded) {
      bits |= 1u << (1 + x + 4 * y);
      WriteBlock(&s, kCats[1], 0, ac[blk]);
    }
  }
  for (int c = 0; c < 2; ++c) {
    bool coded = any(cdc[c], 4);
    s.Bin(97 + 3, coded);
    if (coded) {
      bits |= 1u << (17 + c);
      WriteBlock(&s, kCats[3], 0, cdc[c]);
    }
  }
  for (int c = 0; c < 2; ++c)
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t x = k & 1, y = k >> 1;
      uint32_t condA = x == 0 ? 1 : bitOf(19 + 4 * c + (x - 1) + 2 * y);
      uint32_t condB = y == 0 ? 1 : bitOf(19 + 4 * c + x + 2 * (y - 1));
      bool coded = any(cac[4 * c + k], 15);
      s.Bin(101 + condA + 2 * condB, coded);
      if (coded) {
        bits |= 1u << (19 + 4 * c + x + 2 * y);
        WriteBlock(&s, kCats[4], 0, cac[4 * c + k]);
      }
    }
  Dec d(s.Finish(), 2, 24);
  MbSetup m(kMBType_I, 1 + 12 * 1 + 4 * 2, 15, 2);
  m.ctx->MbScalingLists.useScalingPath = 1;
  CABACSEInfo *ab[4] = {nullptr, nullptr, &m.cur, nullptr};
  ASSERT_EQ(Residual_AE_Pull(&d.dec, ab, 1, 0, m.counts, m.coefs, 0, m.ctx.get()), 0);
  // The levels stay unweighted on the scaling path: the dequantisers apply
  // the weights.
  EXPECT_EQ(m.coefs[0], 3);
  EXPECT_EQ(m.coefs[3], -1);
  for (uint32_t blk = 0; blk < 16; ++blk) {
    uint32_t n = 0;
    for (int i = 0; i < 15; ++i) {
      ASSERT_EQ(m.coefs[16 + 16 * blk + 1 + i], ac[blk][i]);
      n += ac[blk][i] != 0;
    }
    EXPECT_EQ(m.counts[blk], n);
    EXPECT_EQ(m.coefs[16 + 16 * blk], 0);
  }
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.coefs[400 + 4 * c + i], cdc[c][i]);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 15; ++i) ASSERT_EQ(m.coefs[272 + 64 * c + 16 * k + 1 + i], cac[4 * c + k][i]);
  EXPECT_EQ(m.cur.cb_flag_bits[0] & ~1u, bits & ~1u);
  EXPECT_EQ(m.cur.cb_flag_bits[0] & 1u, 1u);
  d.ExpectEnd(s);
}

TEST(CabacResidual, ChromaFlagsOfEachComponentTakeThatComponentsNeighbourBits) {
  // An inter macroblock with chroma only, every chroma block coded with one
  // level. The neighbours carry the bits of one component where the other
  // has none: A holds the Cb DC bit and Cr's right AC column, B the Cr DC
  // bit and Cb's bottom AC row.
  CABACSEInfo a, b;
  for (CABACSEInfo *n : {&a, &b}) {
    ResetCabacSEInfo(n);
    n->mb_type_table = kMBType_P_SP;
    n->mb_type = 0;
  }
  SetCbfBit(&a, CbfBitChromaDc(0));
  SetCbfBit(&a, CbfBitChromaAc(1, 1, 0));
  SetCbfBit(&a, CbfBitChromaAc(1, 1, 1));
  SetCbfBit(&b, CbfBitChromaDc(1));
  SetCbfBit(&b, CbfBitChromaAc(0, 0, 1));
  SetCbfBit(&b, CbfBitChromaAc(0, 1, 1));
  const int one[15] = {1};
  CabacTestSlice s(0, 0, 26);
  s.Bin(97 + 1, 1);  // Cb DC: A's Cb bit
  WriteBlock(&s, kCats[3], 0, one);
  s.Bin(97 + 2, 1);  // Cr DC: B's Cr bit
  WriteBlock(&s, kCats[3], 0, one);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t x = k & 1, y = k >> 1;
      // Inside the macroblock the blocks to the left and above are coded.
      const uint32_t condA = x ? 1 : c == 1, condB = y ? 1 : c == 0;
      s.Bin(101 + condA + 2 * condB, 1);
      WriteBlock(&s, kCats[4], 0, one);
    }
  Dec d(s.Finish(), 0, 26);
  MbSetup m(kMBType_P_SP, 0, 0, 2);
  CABACSEInfo *ab[4] = {&a, &b, &m.cur, nullptr};
  ASSERT_EQ(Residual_AE_Pull(&d.dec, ab, 1, 0, m.counts, m.coefs, 0, m.ctx.get()), 0);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(m.coefs[400 + 4 * c], 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(m.coefs[272 + 64 * c + 16 * k + 1], 1);
      EXPECT_EQ(m.counts[16 + 4 * c + k], 1);
    }
  }
  EXPECT_EQ(m.cur.cb_flag_bits[0], 0xFFu << 19 | 3u << 17);
  d.ExpectEnd(s);
}

TEST(CabacResidual, EightByEightLumaCarriesNoFlagAndSetsAllSixteenBits) {
  std::mt19937 rng(13);
  int blocks[4][64];
  for (auto &blk : blocks)
    for (int &v : blk) v = rng() % 5 == 0 ? int(rng() % 9) - 4 : 0;
  for (auto &blk : blocks) blk[0] = 2;
  CabacTestSlice s(0, 0, 30);
  for (auto &blk : blocks) WriteBlock(&s, kCats[5], 0, blk);
  Dec d(s.Finish(), 0, 30);
  MbSetup m(kMBType_P_SP, 0, 15, 0);
  CABACSEInfo *ab[4] = {&m.a, &m.b, &m.cur, nullptr};
  ASSERT_EQ(Residual_AE_Pull(&d.dec, ab, 1, 0, m.counts, m.coefs, 1, m.ctx.get()), 0);
  for (int b8 = 0; b8 < 4; ++b8) {
    uint32_t n = 0;
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(m.coefs[16 + 64 * b8 + i], blocks[b8][i]);
      n += blocks[b8][i] != 0;
    }
    EXPECT_EQ(m.counts[4 * b8], n);
  }
  EXPECT_EQ(m.cur.cb_flag_bits[0], 0x1FFFEu);
  d.ExpectEnd(s);
}

TEST(CabacResidual, CodedBlockFlagNeighbourCases) {
  // Luma 4x4 block 0 of an inter macroblock with each kind of neighbour.
  struct Case {
    int a, b;  // -1 unavailable, 0 coded block without bit, 1 with bit, 2 I_PCM, 3 skip
    uint32_t isIntra;
    uint32_t inc;
  } cases[] = {{-1, -1, 0, 0}, {-1, -1, 1, 3}, {2, 2, 0, 3}, {3, 1, 1, 2}, {1, 0, 0, 1}, {0, -1, 1, 2}};
  CabacTestSlice s(0, 0, 26);
  for (const Case &c : cases) s.Bin(93 + c.inc, 0);
  Dec d(s.Finish(), 0, 26);
  for (const Case &c : cases) {
    CABACSEInfo n[2];
    int kinds[2] = {c.a, c.b};
    for (int i = 0; i < 2; ++i) {
      ResetCabacSEInfo(&n[i]);
      n[i].mb_type_table = kMBType_P_SP;
      n[i].mb_type = 0;
      if (kinds[i] == 1) SetCbfBit(&n[i], i == 0 ? CbfBitLuma(3, 0) : CbfBitLuma(0, 3));
      if (kinds[i] == 2) n[i].mb_type_table = kMBType_I, n[i].mb_type = kMBTypeIndex_I_PCM;
      if (kinds[i] == 3) n[i].mb_type_table = kMBType_P_Skip;
    }
    CABACSEInfo cur;
    ResetCabacSEInfo(&cur);
    CABACSEInfo *ab[4] = {c.a >= 0 ? &n[0] : nullptr, c.b >= 0 ? &n[1] : nullptr, &cur, nullptr};
    EXPECT_EQ(CodedBlockFlag_AE_Pull(&d.dec, ab, kCabacLuma4x4, 0, 0, 0, c.isIntra, 0), 0u);
  }
  d.ExpectEnd(s);
}

TEST(CabacResidual, FlagContextsOfEveryBlockFollowTheirNeighbourBlocks) {
  // Neighbours of the same kind with random flags, I_PCM or missing: the
  // edge conditions take A's right column and B's bottom row, and every
  // block's context the blocks to its left and above.
  std::mt19937 rng(7);
  struct Kind {
    uint32_t kind, component, w, h;
  } kinds[] = {{kCabacLuma4x4, 0, 4, 4}, {kCabacLumaAc16x16, 0, 4, 4}, {kCabacChromaAc, 0, 2, 2},
               {kCabacChromaAc, 1, 2, 2}};
  auto bitOf = [](const Kind &k, uint32_t x, uint32_t y) {
    return k.kind == kCabacChromaAc ? CbfBitChromaAc(k.component, x, y) : CbfBitLuma(x, y);
  };
  for (int trial = 0; trial < 200; ++trial) {
    const int aKind = trial % 3, bKind = (trial / 3) % 3;  // 0 flags, 1 I_PCM, 2 missing
    const uint32_t isIntra = (trial / 9) & 1;
    CABACSEInfo n[2], cur;
    for (CABACSEInfo *r : {&n[0], &n[1], &cur}) {
      ResetCabacSEInfo(r);
      r->mb_type_table = kMBType_P_SP;
      r->mb_type = 0;
      r->mb_field_decoding_flag = 0;
      r->cb_flag_bits[0] = rng() & 0x7FFFFFFu;
    }
    if (aKind == 1) n[0].mb_type_table = kMBType_I, n[0].mb_type = kMBTypeIndex_I_PCM;
    if (bKind == 1) n[1].mb_type_table = kMBType_I, n[1].mb_type = kMBTypeIndex_I_PCM;
    CABACSEInfo *ab[4] = {aKind == 2 ? nullptr : &n[0], bKind == 2 ? nullptr : &n[1], &cur, nullptr};
    for (const Kind &k : kinds) {
      const CbfEdges edges = CbfEdgesOf(ab, k.kind, k.component, isIntra, 0);
      auto edge = [&](int nKind, const CABACSEInfo &r, uint32_t bit) {
        return nKind == 2 ? isIntra : nKind == 1 ? 1u : (r.cb_flag_bits[0] >> bit) & 1;
      };
      for (uint32_t y = 0; y < k.h; ++y)
        ASSERT_EQ((edges.left >> y) & 1, edge(aKind, n[0], bitOf(k, k.w - 1, y))) << trial << " row " << y;
      for (uint32_t x = 0; x < k.w; ++x)
        ASSERT_EQ((edges.above >> x) & 1, edge(bKind, n[1], bitOf(k, x, k.h - 1))) << trial << " column " << x;
      const uint32_t base = kCodedBlockFlagCtxBase[CabacKindInfoOf(k.kind).ctxBlockCat];
      for (uint32_t y = 0; y < k.h; ++y) {
        for (uint32_t x = 0; x < k.w; ++x) {
          const uint32_t condA = x ? (cur.cb_flag_bits[0] >> bitOf(k, x - 1, y)) & 1 : (edges.left >> y) & 1;
          const uint32_t condB = y ? (cur.cb_flag_bits[0] >> bitOf(k, x, y - 1)) & 1 : (edges.above >> x) & 1;
          uint32_t bit = 99;
          ASSERT_EQ(CodedBlockFlagCtxIdx(&cur, edges, k.kind, k.component, x, y, &bit), base + condA + 2 * condB)
              << trial << " block " << x << "," << y;
          EXPECT_EQ(bit, bitOf(k, x, y));
        }
      }
    }
  }
}

TEST(CabacResidual, MbaffFieldMacroblockReadsTheLowerLeftFromTheOtherMacroblock) {
  // Current field macroblock, left pair frame: block rows 2 and 3 take the
  // second macroblock's rows 0 and 2.
  CabacTestSlice s(0, 0, 26);
  s.Bin(93 + 1, 0);  // block 8 (row 2): other macroblock, row 0 -> bit set
  s.Bin(93 + 0, 0);  // block 10 (row 3): other macroblock, row 2 -> no bit
  Dec d(s.Finish(), 0, 26);
  CABACSEInfo a, a2, cur;
  for (CABACSEInfo *r : {&a, &a2, &cur}) {
    ResetCabacSEInfo(r);
    r->mb_type_table = kMBType_P_SP;
    r->mb_type = 0;
  }
  cur.mb_field_decoding_flag = 1;
  SetCbfBit(&a, CbfBitLuma(3, 2));   // would give cond 1 for block 10 if A were read
  SetCbfBit(&a2, CbfBitLuma(3, 0));
  // Inside blocks 2 and 8 (above 8 and 10) carry no bit.
  CABACSEInfo *ab[4] = {&a, nullptr, &cur, &a2};
  EXPECT_EQ(CodedBlockFlag_AE_Pull(&d.dec, ab, kCabacLuma4x4, 0, 0, 2, 0, 0), 0u);
  EXPECT_EQ(CodedBlockFlag_AE_Pull(&d.dec, ab, kCabacLuma4x4, 0, 0, 3, 0, 0), 0u);
  d.ExpectEnd(s);
}

}  // namespace

namespace {

TEST(CabacResidual, DamagedResidualsStayInsideTheUnit) {
  // Arbitrary data as the residual of every kind of macroblock, again and
  // again on one engine past the end of the unit: every call returns 0 or
  // -1 with counts inside their blocks, the engine state stays legal, and
  // the reader never runs further than its slack (a read beyond the unit
  // itself is caught by the sanitizers: the unit is sized exactly).
  std::mt19937 rng(2024);
  struct Kind {
    uint8_t table, type;
    uint32_t transform8x8;
  } kinds[] = {{kMBType_I, 1 + 12 + 8, 0}, {kMBType_P_SP, 0, 0}, {kMBType_P_SP, 0, 1}, {kMBType_I, 0, 1}};
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> bytes(rng() % 64);
    for (auto &b : bytes) b = uint8_t(rng());
    Bitstream bs = MakeBitstream(bytes);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, 0, 0, int8_t(rng() % 52));
    for (int call = 0; call < 20; ++call) {
      const Kind &k = kinds[rng() % 4];
      MbSetup m(k.table, k.type, 15, 2);
      m.ctx->MbaffFrameFlag = rng() % 2;
      m.ctx->CurrMbAddr = int32_t(rng() % 2);
      CABACSEInfo *ab[4] = {&m.a, rng() % 2 ? &m.b : nullptr, &m.cur, &m.a};
      const int status = Residual_AE_Pull(&dec, ab, rng() % 2, int32_t(rng() % 2), m.counts, m.coefs, k.transform8x8,
                                          m.ctx.get());
      ASSERT_TRUE(status == 0 || status == -1) << status;
      for (int i = 0; i < 24; ++i) ASSERT_LE(m.counts[i], k.transform8x8 && i < 16 ? 64 : 16) << i;
      ASSERT_GE(dec.codIRange, 256u);
      ASSERT_LE(dec.codIRange, 510u);
      ASSERT_LT(dec.codIOffset, dec.codIRange);
      ASSERT_LE(BitstreamBitPosition(&bs), (bytes.size() + kBitstreamOverrunSlack) * 8);
    }
  }
}

}  // namespace
