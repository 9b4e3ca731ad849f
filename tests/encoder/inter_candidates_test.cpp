// The motion shortlist's trim, the sub-macroblock vector-span limit, the
// high-lambda skip cost of the inter candidates, and the reconstruction
// their trial costs are priced from; the inter records that -95 leaves.
#include "codec/encoder/decision/inter_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codec/config/profile_level.h"
#include "codec/decoder/mb_recon.h"
#include "codec/encoder/decision/md_routines.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/mb/mb_types.h"
#include "jvtlib/params.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_record.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(AdjustSkipCostForHighLambda, WeighsTheDistortionAboveLambda50) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lambda;
    uint32_t rate, distortion, cost, expected;
  } cases[] = {
      {200.0, 1, 1000, 1200, 2200},         // 1000 x sqrt(4) + 200
      {50.0, 1, 1000, 1050, 1050},          // not above 50: unchanged
      {50.5, 2, 100, 201, 201},             // trunc(100 x 1.00499 + 101) = 201
      {112.5, 2, 10, 235, 240},             // 10 x 1.5 + 225
      {nan, 1, 1000, 1234, 1234},           // a lambda that does not compare
      {1e6, 5000, 4000000000u, 0xFFFFFFF0u, 0xFFFFFFFEu},  // beyond 32 bits: the largest cost
  };
  for (const Case &c : cases) {
    RdCost r{c.rate, c.distortion, c.cost, 0, c.lambda};
    AdjustSkipCostForHighLambda(&r);
    EXPECT_EQ(r.cost, c.expected) << c.lambda;
    EXPECT_EQ(r.distortion, c.distortion) << c.lambda;
    EXPECT_EQ(r.rate, c.rate) << c.lambda;
  }
}

TEST(TrimMotionShortlist, KeepsTheCandidatesCloseToTheBest) {
  struct Case {
    std::vector<uint32_t> cost;
    bool reference;
    size_t kept;
  } cases[] = {
      {{1000, 1150, 1300}, true, 2},   // 150 x 5 <= 1000, 300 x 5 > 1000
      {{1000, 1150, 1300}, false, 1},  // 150 x 10 > 1000
      {{1000, 1000, 1200, 1100}, true, 4},  // 200 x 5 is not above 1000
      {{1000, 1000, 1300, 1100}, true, 2},  // stops at the first one outside
      {{1000, kNone, kNone}, true, 3},      // nothing to compare: unchanged
      {{0, 0, 1}, false, 2},
  };
  for (const Case &k : cases) {
    std::vector<uint32_t> cost = k.cost, index(cost.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = uint32_t(i + 7);
    TrimMotionShortlist(cost.data(), index.data(), k.reference, uint32_t(cost.size()));
    for (size_t i = 0; i < cost.size(); ++i) {
      const bool kept = i < k.kept;
      EXPECT_EQ(cost[i], kept ? k.cost[i] : kNone) << k.cost[1] << " entry " << i;
      EXPECT_EQ(index[i], kept ? uint32_t(i + 7) : kNone) << k.cost[1] << " entry " << i;
    }
  }
}

// A P_8x8 macroblock whose first sub-macroblock has four 4x4 partitions
// with the given list-0 vectors (quarter samples); the others are 8x8.
struct SubMb : mbtest::MbRecord {
  explicit SubMb(const int16_t mv[4][2]) {
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    current.mbParts = store;
    header.mb_type_table = kMBType_P_SP;
    header.mb_type = 3;
    const uint8_t subTypes[4] = {3, 0, 0, 0};
    for (int k = 0; k < 4; ++k) header.sub_mb_type[k] = subTypes[k];
    SetPredInfo(0, 1, &header, predInfo.get());
    for (int q = 0; q < 4; ++q) {
      store[q].mvL0[0] = mv[q][0];
      store[q].mvL0[1] = mv[q][1];
    }
  }
};

TEST(CheckMaxSubMbRectSize, BaselineUpToLevel3LimitsTheSpanOfSubPartitionVectors) {
  const int16_t wide[4][2] = {{0, 0}, {80, 80}, {0, 0}, {0, 0}};      // 20 samples both ways: 26 x 26 = 676
  const int16_t flat[4][2] = {{0, 0}, {160, 0}, {0, 0}, {0, 0}};      // 40 samples across: 6 x 46 = 276
  struct Case {
    const int16_t (*mv)[2];
    int profile, level;
    uint32_t limit;
    bool allowed;
  } cases[] = {
      {wide, 66, 30, 576, false}, {flat, 66, 30, 576, true}, {wide, 88, 21, 576, false},
      {wide, 77, 30, 576, true},  {wide, 66, 31, 576, true}, {wide, 66, 30, 0, true},
      {wide, 66, 30, 676, true},
  };
  for (const Case &k : cases) {
    SubMb m(k.mv);
    ASSERT_EQ(m.predInfo->numMbPart, 7u);
    EXPECT_EQ(CheckMaxSubMbRectSize(&m.ctx, k.profile, k.level, k.limit), k.allowed)
        << k.profile << " level " << k.level << " limit " << k.limit;
  }
}

// A coded inter record is priced from its prediction plus the residual its
// transforms reconstructed: with flat scaling and unclamped levels that must
// be, sample for sample, the decoder's reconstruction from the record's
// levels, for both transform sizes, QPs that code everything, part of the
// blocks (small residuals the level elimination drops) or nothing.
TEST(TransformQuantInterMbResidual, ReconstructionIsTheDecodersFromTheLevels) {
  jvtLibParams params;
  ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
  params.profile_idc = 100;
  params.transform_8x8_mode_flag = 1;
  ModeDecisionState s{};
  ASSERT_EQ(InitModeDecision(&s, 4, 4, &params), 0);
  twin::Rng rng(23);
  for (const uint8_t t8 : {uint8_t(0), uint8_t(1)}) {
    for (const uint8_t qp : {uint8_t(0), uint8_t(20), uint8_t(32), uint8_t(51)}) {
      for (const int spread : {4, 60, 255}) {
        MbModeCandidate *c = &s.pCandidates[s.p16x16Index + t8];
        ASSERT_EQ(c->mbHeader.transform_size_8x8_flag, t8);
        SetCandidateQp(c, qp, 0, 10.0);
        alignas(16) int16_t luma[256], chroma[128];
        for (int i = 0; i < 256; ++i) {
          c->reconLuma[i] = uint8_t(rng.Range(0, 255));
          s.sourceLuma[i] = uint8_t(std::clamp(c->reconLuma[i] + rng.Range(-spread, spread), 0, 255));
          luma[i] = int16_t(s.sourceLuma[i] - c->reconLuma[i]);
        }
        for (int i = 0; i < 128; ++i) {
          c->reconChroma[i] = uint8_t(rng.Range(0, 255));
          s.sourceChroma[i] = uint8_t(std::clamp(c->reconChroma[i] + rng.Range(-spread, spread), 0, 255));
          chroma[i] = int16_t(s.sourceChroma[i] - c->reconChroma[i]);
        }
        MacroBlockCtx mb{};
        alignas(16) int16_t coefficients[640] = {};
        mb.mbCoefBuf = coefficients;
        mb.slice_type = 0;
        TransformQuantInterMbResidual(&mb, c, &s, luma, chroma);
        CopyMbCandidateToMbCtx(c, &mb);
        const int16_t *decodedLuma, *decodedChroma;
        CalculateInterResidual_Frame(&mb, &decodedLuma, &decodedChroma);
        const MbHeader &h = c->mbHeader;
        alignas(16) uint8_t ours[256], theirs[256];
        const uint32_t ssd = ReconstructBlock<256>(c->reconLuma, c->coefficientRecord.reconResidual,
                                                   h.CodedBlockPatternLuma != 0, s.sourceLuma, ours);
        EXPECT_EQ(ReconstructBlock<256>(c->reconLuma, decodedLuma, decodedLuma != nullptr, s.sourceLuma, theirs), ssd);
        EXPECT_EQ(std::memcmp(ours, theirs, 256), 0)
            << "luma t8 " << int(t8) << " qp " << int(qp) << " spread " << spread << " cbp " << int(h.CodedBlockPatternLuma);
        const uint32_t chromaSsd = ReconstructBlock<128>(c->reconChroma, c->coefficientRecord.chromaReconResidual,
                                                         h.CodedBlockPatternChroma != 0, s.sourceChroma, ours);
        EXPECT_EQ(ReconstructBlock<128>(c->reconChroma, decodedChroma, decodedChroma != nullptr, s.sourceChroma, theirs),
                  chromaSsd);
        EXPECT_EQ(std::memcmp(ours, theirs, 128), 0)
            << "chroma t8 " << int(t8) << " qp " << int(qp) << " spread " << spread << " cbp " << int(h.CodedBlockPatternChroma);
      }
    }
  }
  DisposeModeDecision(&s);
}

}  // namespace

namespace {

// An array's records as "table.index.t8" words, in order.
std::string DescribeRecords(const MbModeCandidate *array, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const MbHeader &h = array[i].mbHeader;
    if (!out.empty()) out += ' ';
    out += std::to_string(h.mb_type_table) + "." + std::to_string(h.mb_type) + "." +
           std::to_string(h.transform_size_8x8_flag);
  }
  return out;
}

// The 18 B partition records with one transform size, in array order.
std::string BPartitions(int t8) {
  std::string out;
  for (const int index : {4, 6, 20, 8, 12, 10, 14, 16, 18, 5, 7, 21, 9, 13, 11, 15, 17, 19})
    out += (out.empty() ? "" : " ") + std::to_string(kMBType_B) + "." + std::to_string(index) + "." +
           std::to_string(t8);
  return out;
}

}  // namespace

// Inter macroblocks kept to the 8x8 transform: every inter record has the
// transform, there is no skip, direct or P 16x16 record, and a record
// without the transform gets it and the High profile (so that the
// parameter sets carry what the records code). Without the option the
// records stay as they are.
TEST(InitModeDecision, Inter8x8TransformOnlyKeepsEveryInterRecordToThe8x8Transform) {
  const std::string P = std::to_string(kMBType_P_SP) + ".", B = std::to_string(kMBType_B) + ".";
  const std::string PSkip = std::to_string(kMBType_P_Skip) + ".0.0", BSkip = std::to_string(kMBType_B_Skip) + ".0.0";
  const std::string p8Only = P + "1.1 " + P + "2.1 " + P + "3.1";
  const std::string b8Only = B + "1.1 " + B + "2.1 " + B + "3.1 " + BPartitions(1) + " " + B + "22.1";
  struct Case {
    const char *name;
    uint8_t profile, t8, only;
    const std::string pRecords, bRecords;
    int intraCount;
    uint8_t profileAfter, t8After;
  } cases[] = {
      {"plain", 77, 0, 0, PSkip + " " + P + "0.0 " + P + "1.0 " + P + "2.0 " + P + "3.0",
       B + "0.0 " + BSkip + " " + B + "1.0 " + B + "2.0 " + B + "3.0 " + BPartitions(0) + " " + B + "22.0", 5, 77, 0},
      {"-95 without the transform", 77, 0, 1, p8Only, b8Only, 6, 100, 1},
      {"-95 at Baseline", 66, 0, 1, p8Only, b8Only, 6, 100, 1},
      {"-95 with the transform", 100, 1, 1, p8Only, b8Only, 6, 100, 1},
  };
  for (const Case &c : cases) {
    jvtLibParams params;
    ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    params.profile_idc = c.profile;
    JVTLibCompDetermineProfileAndLevel(&params, &params.profileLevel);
    params.transform_8x8_mode_flag = c.t8;
    params.inter8x8TransformOnly = c.only;
    params.direct_8x8_inference_flag = 1;
    ModeDecisionState s{};
    ASSERT_EQ(InitModeDecision(&s, 4, 4, &params), 0) << c.name;
    EXPECT_EQ(DescribeRecords(s.pCandidates, s.pCount), c.pRecords) << c.name;
    EXPECT_EQ(DescribeRecords(s.bCandidates, s.bCount), c.bRecords) << c.name;
    EXPECT_EQ(s.intraCount, c.intraCount) << c.name;
    EXPECT_EQ(s.transform_8x8_mode_flag, c.t8After) << c.name;
    EXPECT_EQ(params.transform_8x8_mode_flag, c.t8After) << c.name;
    EXPECT_EQ(params.profile_idc, c.profileAfter) << c.name;
    if (c.profileAfter == 100) {
      EXPECT_EQ(params.profileLevel.profileCode, 'd') << c.name;
      EXPECT_EQ(params.profileLevel.constraint_set0_flag | params.profileLevel.constraint_set1_flag |
                    params.profileLevel.constraint_set2_flag,
                0)
          << c.name;
    }
    // The inter decision starts at the first record after the skip.
    EXPECT_EQ(s.p16x16Index, c.only ? 0 : 1) << c.name;
    EXPECT_EQ(s.b16x16Index, c.only ? 0 : 2) << c.name;
    if (c.only) {
      EXPECT_EQ(s.pSkipIndex, kNoCandidateIndex) << c.name;
      EXPECT_EQ(s.bSkipIndex, kNoCandidateIndex) << c.name;
      EXPECT_EQ(s.directIndex, kNoCandidateIndex) << c.name;
      EXPECT_EQ(s.onlySubMbIs8x8InP, 1) << c.name;
    }
    DisposeModeDecision(&s);
  }
}
