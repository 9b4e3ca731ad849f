// The intra searches of the normal mode decision: the flatness test of the
// fast decisions, the 4x4 search that prices each mode with its real bits
// (it leaves the slice's writer, CABAC engine and picture as they were, and
// the block counts as the chosen modes code them), and the estimated 4x4
// search's stop once its running cost passes the best so far.
#include "codec/encoder/decision/intra_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/encoder/context/slice_context.h"
#include "codec/encoder/context/rd_cost.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/motion/mb_routines.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "jvtlib/params.h"
#include "tests/common/twin.h"
#include "tests/encoder/support/intra_neighbours.h"
#include "tests/inter/support/test_frame.h"

namespace {

TEST(IsFlatMb, AllFourBlockActivitiesBelow4) {
  struct Case {
    uint32_t activity[4];
    bool flat;
  } cases[] = {
      {{3, 3, 3, 3}, true},
      {{0, 0, 0, 0}, true},
      {{3, 3, 3, 4}, false},
      {{4, 0, 0, 0}, false},
  };
  Frame picture;
  std::memset(static_cast<void *>(&picture), 0, sizeof(picture));
  MacroBlockCtx mb{};
  mb.currPic = &picture;
  mb.CurrMbAddr = 1;
  for (const Case &c : cases) {
    uint32_t activity[8] = {50, 50, 50, 50};
    std::memcpy(activity + 4, c.activity, sizeof(c.activity));
    picture.textureStats.blockActivity = activity;
    picture.textureStats.numMbs = 2;
    EXPECT_EQ(IsFlatMb(&mb), c.flat) << c.activity[0] << " " << c.activity[3];
  }
  // Without texture statistics, or outside them, nothing is flat.
  uint32_t zero[4] = {};
  picture.textureStats.blockActivity = zero;
  picture.textureStats.numMbs = 1;
  EXPECT_FALSE(IsFlatMb(&mb));
  picture.textureStats.blockActivity = nullptr;
  picture.textureStats.numMbs = 2;
  EXPECT_FALSE(IsFlatMb(&mb));
}

// The mode decision's lambda of a QP, 0.85 x 2^((QP - 12) / 3), below QP 12
// as well.
double TrialLambda(int qp) { return std::ldexp(0.85, (qp - 12) / 3); }

// Macroblock (1, 1) of a random 64x64 picture in an I slice, its four
// neighbours coded as Intra 4x4 with DC modes and a few coefficients, the
// intra records prepared and the coder snapshot taken.
struct SearchScene : encodetest::IntraNeighbours {
  intertest::TestFrame picture{64, 64, 0, false};
  MacroBlockCtx mb{};
  ModeDecisionState s{};
  std::vector<uint8_t> out = std::vector<uint8_t>(1 << 16);
  BitWriter writer{};
  CabacEncoder engine{};

  explicit SearchScene(bool cabac, uint8_t qp, bool high = false) {
    twin::Rng rng(11);
    picture.pic->FillRandom(rng);
    jvtLibParams params;
    EXPECT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    if (high) {
      params.profile_idc = 100;
      params.transform_8x8_mode_flag = 1;
    }
    EXPECT_EQ(InitModeDecision(&s, 4, 4, &params), 0);
    for (MbInfo *n : {&left, &above, &aboveLeft, &aboveRight}) {
      for (int i = 0; i < 24; ++i) n->nonZeroCount[i] = uint8_t(i % 5);
      n->cabacSEInfo.CodedBlockPatternLuma = 15;
      n->cabacSEInfo.cb_flag_bits[0] = 0x5A5A5A5Au;
    }
    Place(&mb, picture.frame.get(), cabac);
    BitWriter::Init(out.data(), out.size(), &writer);
    PutBits(&writer, 0x2B, 7);  // a slice header's worth of bits already written
    if (cabac) {
      InitCabacEncoderContexts(&engine, 2, 0, qp);
      CabacEncoderInit(&engine, &writer);
      s.cabacEngine = &engine;
    }
    BeginMbTrialCoding(&writer, &mb, &s);
    PrepareIntraCandidates(nullptr, &s, &mb, qp, 0, TrialLambda(qp));
  }
  ~SearchScene() { DisposeModeDecision(&s); }
  MbModeCandidate *Intra4x4() { return &s.intraCandidates[s.intraCount - 1]; }
  std::vector<uint8_t> Luma() const {
    std::vector<uint8_t> v(256);
    const FramePixels &fp = picture.frame->pixels;
    for (int y = 0; y < 16; ++y) std::memcpy(&v[16 * y], fp.yOrigin + (16 + y) * fp.yRowBytes + 16, 16);
    return v;
  }
};

TEST(IntraNxNModeSearch4x4_RdOpt, PricesModesWithoutTouchingTheSlicesCoder) {
  for (const bool cabac : {false, true}) {
    for (const uint8_t qp : {uint8_t(16), uint8_t(30)}) {
      SearchScene scene(cabac, qp);
      MbModeCandidate *c = scene.Intra4x4();
      ASSERT_EQ(c->mbHeader.mb_type, kMBTypeIndex_I_NxN);
      const std::vector<uint8_t> source = scene.Luma();
      const CabacEncoder engineBefore = scene.engine;
      const BitWriterSnapshot writerBefore = BitWriterSave(&scene.writer);
      const CABACSEInfo infoBefore = c->mbInfo.cabacSEInfo;
      ASSERT_TRUE(IntraNxNModeSearch4x4_RdOpt(&scene.mb, &scene.s, c, UINT64_MAX));
      EXPECT_EQ(std::memcmp(&scene.engine, &engineBefore, sizeof(CabacEncoder)), 0) << cabac << " " << int(qp);
      EXPECT_EQ(scene.writer.current, writerBefore.current);
      EXPECT_EQ(scene.writer.bitPos, writerBefore.bitPos);
      EXPECT_EQ(scene.writer.cache, writerBefore.cache);
      EXPECT_EQ(std::memcmp(&c->mbInfo.cabacSEInfo, &infoBefore, sizeof(CABACSEInfo)), 0);
      EXPECT_EQ(scene.Luma(), source) << "the picture holds the source again";
      uint8_t cbp = 0;
      for (int k = 0; k < 16; ++k) {
        const int16_t *levels = c->levels + kCoefLuma + 16 * k;
        uint32_t count = 0;
        for (int i = 0; i < 16; ++i) count += levels[i] != 0;
        if (!cabac) {
          EXPECT_EQ(c->mbInfo.nonZeroCount[k], count) << "block " << k;
        }
        EXPECT_LT(c->mbInfo.intraPredModes[k], 9) << "block " << k;
        if (count) cbp |= uint8_t(1u << (k >> 2));
      }
      EXPECT_EQ(c->mbHeader.CodedBlockPatternLuma, cbp);
    }
  }
}

// On a flat picture every mode predicts the same block, and the modes that
// share a prediction share its transform: each keeps its own mode syntax, so
// the predicted mode (the neighbours' mode), cheapest to signal, wins every
// block, with either coder.
TEST(IntraNxNModeSearch4x4_RdOpt, ModesOfEqualPredictionsKeepTheirOwnSyntax) {
  for (const bool cabac : {false, true}) {
    for (const uint8_t neighbourMode : {uint8_t(0), uint8_t(2), uint8_t(5), uint8_t(8)}) {
      SearchScene scene(cabac, 26);
      const FramePixels &fp = scene.picture.frame->pixels;
      for (int y = 0; y < 64; ++y) std::memset(fp.yOrigin + y * fp.yRowBytes, 140, 64);
      for (MbInfo *n : {&scene.left, &scene.above, &scene.aboveLeft, &scene.aboveRight})
        std::memset(n->intraPredModes, neighbourMode, sizeof(n->intraPredModes));
      BeginMbTrialCoding(&scene.writer, &scene.mb, &scene.s);
      MbModeCandidate *c = scene.Intra4x4();
      ASSERT_TRUE(IntraNxNModeSearch4x4_RdOpt(&scene.mb, &scene.s, c, UINT64_MAX));
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(c->mbInfo.intraPredModes[k], neighbourMode) << cabac << " block " << k;
        EXPECT_EQ(c->mbPredInfo.prev_intra4x4_pred_mode_flag[k], 1) << cabac << " block " << k;
      }
      EXPECT_EQ(c->mbHeader.CodedBlockPatternLuma, 0);
    }
  }
}

// With the fast intra decisions (intraDecision 1 and 2) the search that
// otherwise prices modes by their bits chooses every block by the estimate,
// one mode transformed at a time: the same modes, levels and accumulated cost
// as the estimated search that transforms modes in pairs, on scenes where
// all nine modes are tried in stages and on the picture's top edge, where the
// available modes are tried in ascending order. With intraDecision 0 it
// accumulates no estimate.
TEST(IntraNxNModeSearch4x4_RdOpt, FastIntraDecisionsChooseByTheEstimate) {
  struct Scene {
    const char *name;
    bool cabac;
    uint8_t qp;
    bool topEdge;
    int pattern;  // 0 random, 1 vertical stripes, 2 diagonal ramp, 3 flat
  } scenes[] = {
      {"random", false, 26, false, 0}, {"random cabac", true, 34, false, 0}, {"stripes", false, 20, false, 1},
      {"ramp", false, 30, false, 2},   {"flat", true, 26, false, 3},        {"top edge", false, 26, true, 0},
      {"top edge ramp", true, 12, true, 2},
  };
  for (const Scene &sc : scenes) {
    SearchScene scene(sc.cabac, sc.qp);
    const FramePixels &fp = scene.picture.frame->pixels;
    for (int y = 0; y < 64 && sc.pattern; ++y)
      for (int x = 0; x < 64; ++x)
        fp.yOrigin[y * fp.yRowBytes + x] =
            uint8_t(sc.pattern == 1 ? (x % 7) * 30 : sc.pattern == 2 ? (3 * x + 2 * y) % 256 : 140);
    if (sc.topEdge) scene.mb.mbB = scene.mb.mbC = scene.mb.mbD = nullptr;
    BeginMbTrialCoding(&scene.writer, &scene.mb, &scene.s);
    PrepareIntraCandidates(nullptr, &scene.s, &scene.mb, sc.qp, 0, TrialLambda(sc.qp));
    MbModeCandidate *c = scene.Intra4x4();
    const std::vector<uint8_t> source = scene.Luma();

    const RdCost worst{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0};
    IntraNxNModeSearch4x4_Rd(&worst, &scene.mb, &scene.s, c);
    const RdCost rd = c->rdCost;
    uint8_t modes[16];
    std::memcpy(modes, c->mbInfo.intraPredModes, 16);
    std::vector<int16_t> levels(c->levels + kCoefLuma, c->levels + kCoefLuma + 256);
    const uint8_t cbp = c->mbHeader.CodedBlockPatternLuma;

    for (const uint8_t decision : {uint8_t(1), uint8_t(2)}) {
      scene.s.intraDecision = decision;
      std::memset(c->mbInfo.intraPredModes, 0xEE, 16);
      ASSERT_TRUE(IntraNxNModeSearch4x4_RdOpt(&scene.mb, &scene.s, c, UINT64_MAX));
      EXPECT_EQ(std::memcmp(c->mbInfo.intraPredModes, modes, 16), 0) << sc.name << " " << int(decision);
      EXPECT_EQ(c->rdCost.rate, rd.rate) << sc.name;
      EXPECT_EQ(c->rdCost.distortion, rd.distortion) << sc.name;
      EXPECT_EQ(c->rdCost.cost, rd.cost) << sc.name;
      EXPECT_GT(c->rdCost.cost, 0u) << sc.name;
      EXPECT_TRUE(std::equal(levels.begin(), levels.end(), c->levels + kCoefLuma)) << sc.name;
      EXPECT_EQ(c->mbHeader.CodedBlockPatternLuma, cbp) << sc.name;
      EXPECT_EQ(scene.Luma(), source) << sc.name;
    }
    scene.s.intraDecision = 0;
    ASSERT_TRUE(IntraNxNModeSearch4x4_RdOpt(&scene.mb, &scene.s, c, UINT64_MAX));
    EXPECT_EQ(c->rdCost.cost, 0u) << sc.name << ": priced by bits, nothing estimated";
  }
}

TEST(IntraNxNModeSearch4x4_Rd, StopsOnceTheRunningCostPassesTheBestSoFar) {
  SearchScene scene(false, 26);
  MbModeCandidate *c = scene.Intra4x4();
  const std::vector<uint8_t> source = scene.Luma();
  const RdCost worst{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0};
  IntraNxNModeSearch4x4_Rd(&worst, &scene.mb, &scene.s, c);
  const RdCost full = c->rdCost;
  EXPECT_GT(full.cost, 0u);
  EXPECT_EQ(scene.Luma(), source);
  // An equal best does not stop the search.
  IntraNxNModeSearch4x4_Rd(&full, &scene.mb, &scene.s, c);
  EXPECT_EQ(c->rdCost.cost, full.cost);
  EXPECT_EQ(c->rdCost.rate, full.rate);
  // A best of 1 stops it after the first block: fewer bits summed, and a
  // cost that is not below the best.
  const RdCost tiny{1, 0, 1, 0, 0.0};
  IntraNxNModeSearch4x4_Rd(&tiny, &scene.mb, &scene.s, c);
  EXPECT_LT(c->rdCost.rate, full.rate);
  EXPECT_FALSE(RdCostIsLower(c->rdCost, tiny));
  EXPECT_EQ(scene.Luma(), source);
}

// The estimated 8x8 block cost: R is, for each of the four 4x4 blocks
// interleaved in the 8x8 block's levels (levels k, k + 4, ..., k + 60), the
// block estimate plus one bit, and 3 bits more when the chosen mode is not
// the predicted one; J = D + (R x lambda16) >> 16 per block. The searches
// leave the chosen levels and mode flags in the record, from which the rate
// and the rate part of J follow. A flat macroblock between flat neighbours
// of the predicted mode codes no levels: 8 bits a block.
TEST(IntraNxNModeSearch8x8_Rd, RateIsEachInterleavedBlocksEstimatePlusOneAndThreeForAModeNotPredicted) {
  struct Scene {
    const char *name;
    uint8_t qp;
    bool flat;
  } scenes[] = {{"random qp 20", 20, false}, {"random qp 30", 30, false}, {"random qp 40", 40, false},
                {"flat", 26, true}};
  int predictedBlocks = 0, otherBlocks = 0;
  for (const Scene &sc : scenes) {
    SearchScene scene(false, sc.qp, true);
    if (sc.flat) {
      const FramePixels &fp = scene.picture.frame->pixels;
      for (int y = 0; y < 64; ++y) std::memset(fp.yOrigin + y * fp.yRowBytes, 140, 64);
      BeginMbTrialCoding(&scene.writer, &scene.mb, &scene.s);
      PrepareIntraCandidates(nullptr, &scene.s, &scene.mb, sc.qp, 0, TrialLambda(sc.qp));
    }
    MbModeCandidate *c = nullptr;
    for (int i = 0; i < scene.s.intraCount; ++i)
      if (scene.s.intraCandidates[i].mbHeader.mb_type == kMBTypeIndex_I_NxN &&
          scene.s.intraCandidates[i].mbHeader.transform_size_8x8_flag)
        c = &scene.s.intraCandidates[i];
    ASSERT_NE(c, nullptr);
    const RdCost worst{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0};
    IntraNxNModeSearch8x8_Rd(&worst, &scene.mb, &scene.s, c);
    const uint32_t lambda16 = uint32_t(RoundTo1024ths(c->lambda * 65536.0) + 0.5);
    uint32_t rate = 0, rateCost = 0;
    for (int k = 0; k < 4; ++k) {
      const int16_t *levels = c->levels + kCoefLuma + 64 * k;
      uint32_t r = c->mbPredInfo.prev_intra8x8_pred_mode_flag[k] ? 0 : 3;
      (c->mbPredInfo.prev_intra8x8_pred_mode_flag[k] ? predictedBlocks : otherBlocks) += 1;
      for (int part = 0; part < 4; ++part) {
        int16_t interleaved[16];
        for (int i = 0; i < 16; ++i) interleaved[i] = levels[4 * i + part];
        r += EstimateCAVLCBlockBits(interleaved, 16) + 1;
      }
      rate += r;
      rateCost += uint32_t((uint64_t(r) * lambda16) >> 16);
    }
    const std::string where = sc.name;
    EXPECT_EQ(c->rdCost.rate, rate) << where;
    EXPECT_EQ(c->rdCost.cost, c->rdCost.distortion + rateCost) << where;
    if (sc.flat) {
      EXPECT_EQ(c->mbHeader.CodedBlockPatternLuma, 0) << where;
      EXPECT_EQ(c->rdCost.rate, 4u * 8u) << where;
    }
  }
  EXPECT_GT(predictedBlocks, 0);
  EXPECT_GT(otherBlocks, 0) << "no scene chose a mode other than the predicted one";
}

// The trial-coding decision prices an intra record with the luma SSD its
// search leaves and one chroma SSD for all records, that of the chosen
// chroma's reconstruction: each must equal what
// the decoder's reconstruction of the record gives, at QPs where samples
// clip and where whole blocks go uncoded, for every record kind. The flat
// scene (a macroblock brighter than its flat neighbours) codes the
// Intra16x16 DC terms alone.
TEST(EvaluateIntraCandidatesByTrialCoding, SearchLumaSsdAndSharedChromaSsdAreTheDecoders) {
  for (const bool flat : {false, true}) {
    for (const bool cabac : {false, true}) {
      for (const uint8_t qp : {uint8_t(0), uint8_t(12), uint8_t(28), uint8_t(44)}) {
        SearchScene scene(cabac, qp, true);
        ModeDecisionState &s = scene.s;
        if (flat) {
          const FramePixels &fp = scene.picture.frame->pixels;
          for (int y = 0; y < 64; ++y) std::memset(fp.yOrigin + y * fp.yRowBytes, 140, 64);
          for (int y = 16; y < 32; ++y) std::memset(fp.yOrigin + y * fp.yRowBytes + 16, 171, 16);
          BeginMbTrialCoding(&scene.writer, &scene.mb, &s);
          PrepareIntraCandidates(nullptr, &s, &scene.mb, qp, 0, TrialLambda(qp));
        }
        alignas(16) int16_t coefficients[640] = {};  // the reconstruction's scratch, its zero area included
        scene.mb.mbCoefBuf = coefficients;
        EvaluateIntra16x16Candidates(&scene.mb, &s, false);
        int kinds = 0;
        uint32_t chromaSsd = 0;
        for (int i = 0; i < s.intraCount; ++i) {
          MbModeCandidate *c = &s.intraCandidates[i];
          if (!c->valid) continue;
          if (c->mbHeader.mb_type == kMBTypeIndex_I_NxN) {
            const bool open = c->mbHeader.transform_size_8x8_flag
                                  ? IntraNxNModeSearch8x8_RdOpt(&scene.mb, &s, c, UINT64_MAX)
                                  : IntraNxNModeSearch4x4_RdOpt(&scene.mb, &s, c, UINT64_MAX);
            ASSERT_TRUE(open);
          }
          CopyMbCandidateToMbCtx(c, &scene.mb);
          SetIntraPredModeSyntax(&scene.mb, &s);
          ASSERT_EQ(ReconstructAttachedMb(&scene.mb), 0) << i;
          alignas(16) uint8_t luma[256], chroma[128];
          LoadMbSamples(&scene.mb, luma, chroma);
          StoreMbSamples(&scene.mb, s.sourceLuma, s.sourceChroma);
          EXPECT_EQ(c->lumaSsd, ComputeSSD16xN(s.sourceLuma, luma, 16))
              << "record " << i << " flat " << flat << " cabac " << cabac << " qp " << int(qp);
          const uint32_t ssd = ComputeSSD16xN(s.sourceChroma, chroma, 8);
          if (kinds++ == 0) {
            // The chosen chroma's own reconstruction gives the same SSD.
            const ChromaWorkRecord &slot = s.chromaChoice.slot[s.chromaChoice.winner];
            alignas(16) uint8_t pixels[128];
            chromaSsd = ReconstructBlock<128>(&slot.prediction[0][0], &slot.recon[0][0],
                                              slot.codedBlockPatternChroma != 0, s.sourceChroma, pixels);
          }
          EXPECT_EQ(ssd, chromaSsd) << "record " << i << " flat " << flat << " qp " << int(qp);
        }
        EXPECT_EQ(kinds, 6) << "four Intra16x16 modes, Intra 8x8 and Intra 4x4";
      }
    }
  }
}

// The trial-coding decision leaves out an I_NxN record once its luma
// distortion and the shared chroma distortion reach the best cost so far;
// its best record and cost must still be those of coding every record in
// full and keeping the first of the lowest cost (the cost that the
// decision records for the macroblock), in scenes where the I_NxN records
// win and where they lose.
TEST(EvaluateIntraCandidatesByTrialCoding, BestAndCostAreThoseOfCodingEveryRecord) {
  auto slice = std::make_unique<EncoderSliceContext>();
  int leftOut = 0, nxnWins = 0;
  // Random, flat, and a steep ramp with flat chroma that only the
  // Intra16x16 plane mode follows: there the I_NxN records' luma distortion
  // alone passes the plane mode's cost.
  for (const int pattern : {0, 1, 2}) {
    for (const bool cabac : {false, true}) {
      for (const uint8_t qp : {uint8_t(10), uint8_t(26), uint8_t(40)}) {
        SearchScene scene(cabac, qp, true);
        ModeDecisionState &s = scene.s;
        const FramePixels &fp = scene.picture.frame->pixels;
        for (int y = 15; y < 32 && pattern; ++y)
          for (int x = 15; x < 32; ++x)
            fp.yOrigin[y * fp.yRowBytes + x] = uint8_t(pattern == 1 ? 140 : 20 + 8 * (x - 16) + 6 * (y - 16));
        if (pattern == 2)
          for (int y = 0; y < 32; ++y) std::memset(fp.uvOrigin + y * fp.uvRowBytes, 128, 64);
        alignas(16) int16_t coefficients[640] = {};
        scene.mb.mbCoefBuf = coefficients;
        s.trialReconIsDecoders = 1;
        auto prepare = [&] {
          BeginMbTrialCoding(&scene.writer, &scene.mb, &s);
          PrepareIntraCandidates(nullptr, &s, &scene.mb, qp, 0, TrialLambda(qp));
        };
        // Every record searched and coded in full.
        prepare();
        EvaluateIntra16x16Candidates(&scene.mb, &s, false);
        int wantBest = -1;
        RdCost wantCost = RdCostWorst();
        for (int i = 0; i < s.intraCount; ++i) {
          MbModeCandidate *c = &s.intraCandidates[i];
          if (!c->valid) continue;
          if (c->mbHeader.mb_type == kMBTypeIndex_I_NxN) {
            if (c->mbHeader.transform_size_8x8_flag)
              IntraNxNModeSearch8x8_RdOpt(&scene.mb, &s, c, UINT64_MAX);
            else
              IntraNxNModeSearch4x4_RdOpt(&scene.mb, &s, c, UINT64_MAX);
          }
          CopyMbCandidateToMbCtx(c, &scene.mb);
          SetIntraPredModeSyntax(&scene.mb, &s);
          uint32_t bits = 0;
          TrialCodeMb(&scene.mb, &s, true, 0, &bits);
          const RdCost cost = CostAttachedCandidate(&scene.mb, &s, bits);
          if (wantBest < 0 || RdCostIsLower(cost, wantCost)) wantBest = i, wantCost = cost;
        }
        prepare();
        MbModeCandidate *best = nullptr;
        RdCost cost;
        EvaluateIntraCandidatesByTrialCoding(slice.get(), &s, &scene.mb, &best, &cost);
        ASSERT_NE(best, nullptr);
        const char *what = pattern == 0 ? "random" : pattern == 1 ? "flat" : "ramp";
        EXPECT_EQ(best - s.intraCandidates, wantBest) << what << " cabac " << cabac << " qp " << int(qp);
        EXPECT_EQ(cost.cost, wantCost.cost) << what << " cabac " << cabac << " qp " << int(qp);
        EXPECT_EQ(cost.rate, wantCost.rate) << what << " cabac " << cabac << " qp " << int(qp);
        EXPECT_EQ(cost.distortion, wantCost.distortion) << what << " cabac " << cabac << " qp " << int(qp);
        nxnWins += best->mbHeader.mb_type == kMBTypeIndex_I_NxN;
        for (int i = 0; i < s.intraCount; ++i)
          leftOut += s.intraCandidates[i].valid && s.intraCandidates[i].rdCost.cost == RdCostWorst().cost;
      }
    }
  }
  // The scenes have records left out and I_NxN winners.
  EXPECT_GT(leftOut, 0);
  EXPECT_GT(nxnWins, 0);
}

}  // namespace
