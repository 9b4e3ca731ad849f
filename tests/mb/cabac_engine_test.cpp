// The CABAC decoding engine against a test-side encoder, and the context
// initialisation against values computed from the H.264 tables.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "codec/mb/cabac_engine.h"
#include "tests/common/test_data.h"
#include "tests/mb/support/entropy_test_coder.h"

using entropytest::BitSink;
using entropytest::CabacTestEncoder;
using entropytest::MakeBitstream;

namespace {

enum class Op { kDecision, kBypass, kTerminate0 };

struct Step {
  Op op;
  int ctx;
  uint32_t bin;
};

std::vector<Step> RandomSteps(std::mt19937 &rng, int count, double skew) {
  std::vector<Step> steps;
  std::bernoulli_distribution skewed(skew);
  for (int i = 0; i < count; ++i) {
    int kind = int(rng() % 10);
    Step s{kind < 7 ? Op::kDecision : kind < 9 ? Op::kBypass : Op::kTerminate0, int(rng() % 24), 0};
    s.bin = s.op == Op::kTerminate0 ? 0 : uint32_t(skewed(rng));
    steps.push_back(s);
  }
  return steps;
}

void EncodeSteps(CabacTestEncoder *enc, CabacContext *ctx, const std::vector<Step> &steps) {
  for (const Step &s : steps) {
    if (s.op == Op::kDecision) enc->Decision(&ctx[s.ctx], s.bin);
    if (s.op == Op::kBypass) enc->Bypass(s.bin);
    if (s.op == Op::kTerminate0) enc->Terminate(0);
  }
}

void DecodeAndCheck(CabacDecInfo *dec, const std::vector<Step> &steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    uint32_t bin = s.op == Op::kDecision ? CabacDecodeDecision(dec, &dec->contexts[s.ctx])
                   : s.op == Op::kBypass ? CabacDecodeBypass(dec)
                                         : CabacDecodeTerminate(dec);
    ASSERT_EQ(bin, s.bin) << "step " << i;
    ASSERT_GE(dec->codIRange, 256u);
    ASSERT_LE(dec->codIRange, 510u);
  }
}

TEST(CabacEngine, RoundTripsRandomBinsAndEndsOnTheStopBit) {
  std::mt19937 rng(1234);
  for (double skew : {0.5, 0.05, 0.95}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<Step> steps = RandomSteps(rng, 50 + int(rng() % 2000), skew);
      uint32_t qp = rng() % 52;
      CabacContext encCtx[kNumCabacContexts] = {};
      InitCabacContexts(0, trial % 3, int32_t(qp), encCtx);
      BitSink sink;
      CabacTestEncoder enc(&sink);
      EncodeSteps(&enc, encCtx, steps);
      enc.Terminate(1);
      size_t codedBits = sink.BitCount();
      std::vector<uint8_t> bytes = sink.Bytes();

      Bitstream bs = MakeBitstream(bytes);
      CabacDecInfo dec{};
      InitCabacDecodingEngine(&dec, &bs);
      InitCabacContextsForSlice(&dec, 0, trial % 3, int8_t(qp));
      DecodeAndCheck(&dec, steps);
      ASSERT_EQ(CabacDecodeTerminate(&dec), 1u);
      // The flush ends with the stop bit; the engine has read exactly up to
      // and including it.
      EXPECT_EQ(BitstreamBitPosition(&bs), codedBits);
      for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(dec.contexts[k].pStateIdx, encCtx[k].pStateIdx);
        EXPECT_EQ(dec.contexts[k].valMPS, encCtx[k].valMPS);
      }
    }
  }
}

TEST(CabacEngine, RestartsAfterPcmSamplesAndStartsAtTheNextByte) {
  std::mt19937 rng(77);
  std::vector<Step> before = RandomSteps(rng, 300, 0.3), after = RandomSteps(rng, 300, 0.7);
  CabacContext encCtx[kNumCabacContexts] = {};
  InitCabacContexts(1, 0, 30, encCtx);
  BitSink sink;
  sink.Put(0x5, 3);       // slice header bits ending mid-byte
  sink.Put(0x1F, 5);      // cabac_alignment_one_bit
  CabacTestEncoder enc(&sink);
  EncodeSteps(&enc, encCtx, before);
  enc.Terminate(1);       // the I_PCM bin
  sink.AlignZero();
  std::vector<uint8_t> samples(384);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(rng());
  for (uint8_t v : samples) sink.Put(v, 8);
  enc.Start();
  EncodeSteps(&enc, encCtx, after);
  enc.Terminate(1);
  std::vector<uint8_t> bytes = sink.Bytes();

  Bitstream bs = MakeBitstream(bytes);
  BitstreamSkipBits(&bs, 3);
  CabacDecInfo dec{};
  InitCabacDecodingEngine(&dec, &bs);
  InitCabacContextsForSlice(&dec, 7, 0, 30);
  DecodeAndCheck(&dec, before);
  uint32_t rangeBefore = dec.codIRange;
  uint64_t posBefore = BitstreamBitPosition(&bs);
  ASSERT_EQ(CabacDecodeTerminate(&dec), 1u);
  EXPECT_EQ(dec.codIRange, rangeBefore - 2);
  EXPECT_EQ(BitstreamBitPosition(&bs), posBefore);
  BitstreamByteAlign(&bs);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(BitstreamReadBits(&bs, 8), samples[i]) << i;
  InitCabacDecodingEngine(&dec, &bs);
  DecodeAndCheck(&dec, after);
  EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
}

TEST(CabacEngine, LpsAtStateZeroFlipsTheMostProbableSymbol) {
  // With state 0 and valMPS 0, a 1 bin is the LPS.
  BitSink sink;
  CabacTestEncoder enc(&sink);
  CabacContext encCtx{0, 0};
  enc.Decision(&encCtx, 1);
  enc.Terminate(1);
  EXPECT_EQ(encCtx.pStateIdx, 0);
  EXPECT_EQ(encCtx.valMPS, 1);
  std::vector<uint8_t> bytes = sink.Bytes();
  Bitstream bs = MakeBitstream(bytes);
  CabacDecInfo dec{};
  InitCabacDecodingEngine(&dec, &bs);
  CabacContext ctx{0, 0};
  EXPECT_EQ(CabacDecodeDecision(&dec, &ctx), 1u);
  EXPECT_EQ(ctx.pStateIdx, 0);
  EXPECT_EQ(ctx.valMPS, 1);
}

TEST(CabacEngine, DamagedDataPastTheEndStaysInsideTheUnit) {
  // A context trained to the most probable symbol keeps yielding it on the
  // zero bits past the end; the reader must stay pinned near the end.
  std::vector<uint8_t> bytes = {0x00, 0x00};
  Bitstream bs = MakeBitstream(bytes);
  CabacDecInfo dec{};
  InitCabacDecodingEngine(&dec, &bs);
  CabacContext ctx{62, 1};
  for (int i = 0; i < 100000; ++i) CabacDecodeDecision(&dec, &ctx);
  for (int i = 0; i < 1000; ++i) CabacDecodeBypass(&dec);
  EXPECT_TRUE(BitstreamOverrun(&bs));
  EXPECT_LE(BitstreamBitPosition(&bs), (bytes.size() + kBitstreamOverrunSlack) * 8);
}

// The register copy of the engine against the engine itself, bin for bin, on
// arbitrary data (every bit string decodes): units from empty to a few
// hundred bytes, starting anywhere in their first bytes, with op sequences
// that run past the end. At every hand-back the range, the offset and the
// reader (position and window) must be those of the bit-at-a-time engine,
// also after a terminating bin of 1.
TEST(CabacLocalEngine, MatchesTheEngineBinForBinUpToAndPastTheEnd) {
  std::mt19937 rng(4321);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t size = trial < 40 ? size_t(trial) : size_t(rng() % 300);
    std::vector<uint8_t> bytes(size);
    // Mostly random; some units of all ones or all zeros (long MPS and
    // LPS runs, the largest initial offset).
    const int fill = int(rng() % 4);
    for (auto &b : bytes) b = fill == 0 ? 0xFF : fill == 1 ? 0x00 : uint8_t(rng());
    Bitstream ref = MakeBitstream(bytes), loc = MakeBitstream(bytes);
    const uint32_t skip = rng() % 12;
    BitstreamSkipBits(&ref, skip);
    BitstreamSkipBits(&loc, skip);
    CabacDecInfo a{}, b{};
    InitCabacDecodingEngine(&a, &ref);
    InitCabacDecodingEngine(&b, &loc);
    InitCabacContextsForSlice(&a, 0, trial % 3, int8_t(rng() % 52));
    for (int k = 0; k < kNumCabacContexts; ++k) b.contexts[k] = a.contexts[k];
    ASSERT_LT(a.codIOffset, a.codIRange) << "trial " << trial;

    const int segments = 1 + int(rng() % 6);
    bool terminated = false;  // a terminating bin of 1 ends the slice data
    for (int seg = 0; seg < segments && !terminated; ++seg) {
      CabacLocalEngine e;
      CabacLocalBegin(&e, &b);
      const int ops = int(rng() % 400);
      for (int i = 0; i < ops && !terminated; ++i) {
        const uint32_t kind = rng() % 9, ctx = rng() % 32;
        uint32_t want, got;
        if (rng() % 50 == 0) {
          want = CabacDecodeTerminate(&a);
          got = CabacLocalTerminate(&e);
          terminated = want == 1;
        } else if (kind < 5) {
          want = CabacDecodeDecision(&a, &a.contexts[ctx]);
          got = CabacLocalDecision(&e, &b.contexts[ctx]);
        } else if (kind < 7) {
          want = CabacDecodeBypass(&a);
          got = CabacLocalBypass(&e);
        } else if (kind == 8) {
          // A level or mvd magnitude given the sign of a bypass bin.
          const int32_t magnitude = 1 + int32_t(rng() % 70000);
          want = uint32_t(CabacDecodeBypass(&a) ? -magnitude : magnitude);
          got = uint32_t(CabacLocalSignedUnchecked(&e, magnitude));
          CabacLocalReserve(&e, kCabacLocalMinBits);
        } else {
          const int n = 1 + int(rng() % 25);
          want = 0;
          for (int j = 0; j < n; ++j) want = (want << 1) | CabacDecodeBypass(&a);
          got = CabacLocalBypassBins(&e, n);
        }
        ASSERT_EQ(got, want) << "trial " << trial << " segment " << seg << " op " << i;
      }
      CabacLocalEnd(&e, &b);
      ASSERT_EQ(b.codIRange, a.codIRange) << "trial " << trial << " segment " << seg;
      ASSERT_EQ(b.codIOffset, a.codIOffset) << "trial " << trial << " segment " << seg;
      ASSERT_EQ(BitstreamBitPosition(&loc), BitstreamBitPosition(&ref)) << "trial " << trial << " segment " << seg;
      ASSERT_EQ(loc.window, ref.window) << "trial " << trial << " segment " << seg;
      // The plain reader sees the same bits next.
      ASSERT_EQ(BitstreamPeekBits(&loc, 25), BitstreamPeekBits(&ref, 25));
    }
    for (int k = 0; k < 32; ++k) {
      ASSERT_EQ(b.contexts[k].pStateIdx, a.contexts[k].pStateIdx);
      ASSERT_EQ(b.contexts[k].valMPS, a.contexts[k].valMPS);
    }
    EXPECT_LE(BitstreamBitPosition(&loc), (bytes.size() + kBitstreamOverrunSlack) * 8);
  }
}

TEST(CabacEngine, ForbiddenInitialOffsetsStayBelowTheRange) {
  // 510 and 511 cannot start a slice; the engine takes them as 509, so the
  // offset stays below the range however the damaged data goes on.
  for (uint8_t second : {0x00, 0x80}) {
    std::vector<uint8_t> bytes = {0xFF, second, 0xFF, 0xFF, 0x12, 0x34};
    Bitstream bs = MakeBitstream(bytes);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    EXPECT_EQ(dec.codIOffset, 509u);
    EXPECT_EQ(BitstreamBitPosition(&bs), 9u);
    CabacContext ctx{10, 0};
    for (int i = 0; i < 200; ++i) {
      CabacDecodeDecision(&dec, &ctx);
      ASSERT_LT(dec.codIOffset, dec.codIRange);
    }
  }
}

TEST(CabacContextInit, ClipsThePreContextState) {
  struct Case {
    int m, n, qp;
    uint8_t state, mps;
  } cases[] = {
      {0, 0, 26, 62, 0},     // preCtxState 0 -> 1
      {0, -40, 26, 62, 0},
      {0, 127, 26, 62, 1},   // 127 -> 126
      {0, 64, 0, 0, 1},
      {0, 63, 51, 0, 0},
      {-28, 127, 0, 62, 1},  // QP 0: n alone
      {-28, 127, 51, 26, 0}, // (-28 * 51) >> 4 = -90 (rounded down): 37
  };
  for (const Case &c : cases) {
    CabacContext ctx{};
    InitCabacContext(c.m, c.n, c.qp, &ctx);
    EXPECT_EQ(ctx.pStateIdx, c.state) << c.m << " " << c.n << " " << c.qp;
    EXPECT_EQ(ctx.valMPS, c.mps);
  }
}

TEST(CabacContextInit, IntraSlicesLeaveThePredictedContextsAlone) {
  CabacDecInfo dec{};
  InitCabacContextsForSlice(&dec, 0, 2, 20);  // P slice
  CabacContext saved[49];
  for (int k = 0; k < 49; ++k) saved[k] = dec.contexts[11 + k];
  InitCabacContextsForSlice(&dec, 7, 2, 40);  // I slice
  for (int k = 0; k < 49; ++k) {
    EXPECT_EQ(dec.contexts[11 + k].pStateIdx, saved[k].pStateIdx);
    EXPECT_EQ(dec.contexts[11 + k].valMPS, saved[k].valMPS);
  }
}

// States computed here from the text table with the standard's equation.
TEST(CabacContextInit, MatchesTheTableAtQp0_26_51ForEveryColumn) {
  JVT_REQUIRE_SHARED();
  std::ifstream in(testdata::SharedPath("h264-tables/cabac_init_mn.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int mn[kNumCabacContexts][4][2] = {};
  bool present[kNumCabacContexts][4] = {};
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    int ctx;
    ss >> ctx;
    for (int col = 0; col < 4; ++col) {
      std::string m, n;
      ss >> m >> n;
      present[ctx][col] = m != "na";
      if (present[ctx][col]) {
        mn[ctx][col][0] = std::stoi(m);
        mn[ctx][col][1] = std::stoi(n);
      }
    }
    ++rows;
  }
  ASSERT_EQ(rows, kNumCabacContexts);
  for (int qp : {0, 26, 51}) {
    for (int column = 0; column < 4; ++column) {
      CabacDecInfo dec{};
      if (column == 0)
        InitCabacContextsForSlice(&dec, 2, 0, int8_t(qp));
      else
        InitCabacContextsForSlice(&dec, 1, uint32_t(column - 1), int8_t(qp));
      for (int ctx = 0; ctx < kNumCabacContexts; ++ctx) {
        if (!present[ctx][column]) continue;
        int pre = ((mn[ctx][column][0] * qp) >> 4) + mn[ctx][column][1];
        pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
        int state = pre <= 63 ? 63 - pre : pre - 64;
        int mps = pre <= 63 ? 0 : 1;
        ASSERT_EQ(dec.contexts[ctx].pStateIdx, state) << "ctx " << ctx << " col " << column << " qp " << qp;
        ASSERT_EQ(dec.contexts[ctx].valMPS, mps) << "ctx " << ctx;
      }
    }
  }
}

}  // namespace

namespace {

// Values the slice header refuses still give the states of the nearest legal
// ones, never a read outside the tables.
TEST(CabacContextInit, OutOfRangeQpAndInitIdcFallBackToLegalColumns) {
  struct Case {
    uint32_t idc;
    int qp;
    uint32_t wantIdc;
    int wantQp;
  } cases[] = {{0, -12, 0, 0}, {1, 60, 1, 51}, {3, 26, 0, 26}, {200, 30, 0, 30}};
  for (const Case &c : cases) {
    CabacContext got[kNumCabacContexts] = {}, want[kNumCabacContexts] = {};
    InitCabacContexts(0, c.idc, c.qp, got);
    InitCabacContexts(0, c.wantIdc, c.wantQp, want);
    for (int k = 0; k < kNumCabacContexts; ++k) {
      ASSERT_EQ(got[k].pStateIdx, want[k].pStateIdx) << k;
      ASSERT_EQ(got[k].valMPS, want[k].valMPS) << k;
    }
  }
}

}  // namespace
