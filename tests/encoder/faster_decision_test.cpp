// The faster decision's skip test on quantised levels, the candidate arrays
// of its state, a motion-vector cost table that cannot be allocated, the
// intra pruning by neighbour motion and the 8x8-transform gain of the inter
// winner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/mb/mb_types.h"
#include "codec/transform/satd.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
#include "tests/common/twin.h"
#include "tests/encoder/support/encode_support.h"
#include "tests/inter/support/test_frame.h"

namespace {

// One luma skip-test case. The 256 levels are sixteen 4x4 blocks of 16 each, so position 22 is
// position 6 of block 1. Positions not listed stay 0.
struct LevelCase {
  const char *name;
  std::vector<std::pair<int, int>> levels;  // (position in the 16 x 16 levels, value)
  uint32_t skipAdjust;
  int skipOk, noIntra;  // afterwards, from 1 and (skipAdjust != 0)
};

// The costs add up over the blocks and depend on the zero run before each level: a 1 costs 3 at
// run 0 and 2 at run 1. So 3 + 2 = 5 still passes, while 3 + 3 = 6 refuses the skip. With the
// adjustment on, a refusal can still keep the no-intra hint: two ones cost 6 and keep it, seven
// ones cost 21, above 20, and clear it.
TEST(FasterSkipTest, LumaLevels) {
  const LevelCase cases[] = {
      {"no level", {}, 0, 1, 0},
      {"one 1 at run 0 in each of two blocks: cost 6", {{0, 1}, {16, -1}}, 0, 0, 0},
      {"run 0 then run 1: cost 5", {{0, 1}, {2, 1}}, 0, 1, 0},
      {"ones at runs of 6 or more cost nothing", {{6, 1}, {13, -1}, {22, 1}, {38, 1}, {54, -1}, {255, 1}}, 0, 1, 0},
      {"a level of 2", {{200, 2}}, 0, 0, 0},
      {"adjusted: a level of 3 refuses but keeps no-intra", {{5, 3}}, 9, 0, 1},
      {"adjusted: a level of 5 clears no-intra", {{5, 5}}, 9, 0, 0},
      {"adjusted: cost 6 refuses, below 20 keeps no-intra", {{0, 1}, {16, 1}}, 9, 0, 1},
      {"adjusted: cost above 20 clears no-intra", {{0, 1}, {16, 1}, {32, 1}, {48, 1}, {64, 1}, {80, 1}, {96, 1}},
       9, 0, 0},
  };
  for (const LevelCase &c : cases) {
    int16_t levels[256] = {};
    for (auto [at, v] : c.levels) levels[at] = int16_t(v);
    // The hint starts at 1 just in the adjusted cases, because those are the ones where clearing
    // it can be seen. In the others it starts at 0, and the expected 0 shows that the test does
    // not raise it.
    int ok = 1, noIntra = c.skipAdjust ? 1 : 0;
    TestSkipLumaLevels(levels, &ok, &noIntra, c.skipAdjust);
    EXPECT_EQ(ok, c.skipOk) << c.name;
    EXPECT_EQ(noIntra, c.noIntra) << c.name;
  }
}

// DC and AC levels are judged apart: a single DC level of 1 refuses the skip, whereas two AC ones
// in the same component still pass and a third tips the result. In the adjusted cases the DC limit
// for the no-intra hint lies between 3 and 4.
TEST(FasterSkipTest, ChromaLevels) {
  struct ChromaCase {
    const char *name;
    int dc;                                    // DC level of Cb block 0
    std::vector<std::pair<int, int>> cbAc;     // (position in the 64 AC levels, value)
    uint32_t skipAdjust;
    int skipOk, noIntra;
  };
  const ChromaCase cases[] = {
      {"nothing", 0, {}, 0, 1, 0},
      {"a DC level of 1", 1, {}, 0, 0, 0},
      {"AC cost 6 in one component", 0, {{1, 1}, {17, 1}}, 0, 1, 0},
      {"AC cost 8 in one component", 0, {{1, 1}, {17, 1}, {33, 1}}, 0, 0, 0},
      {"position 0 of an AC block is not read", 0, {{0, 5}}, 0, 1, 0},
      {"adjusted: a DC level of 3 keeps no-intra", 3, {}, 9, 0, 1},
      {"adjusted: a DC level of 4 clears no-intra", 4, {}, 9, 0, 0},
  };
  for (const ChromaCase &c : cases) {
    // Cr stays all zero, so each result comes from Cb alone. The DC levels travel in their own
    // array, which is why position 0 of an AC block carries nothing and a 5 placed there must go
    // unnoticed.
    int16_t cb[64] = {}, cr[64] = {}, dc[8] = {};
    dc[0] = int16_t(c.dc);
    for (auto [at, v] : c.cbAc) cb[at] = int16_t(v);
    int ok = 1, noIntra = c.skipAdjust ? 1 : 0;
    TestSkipChromaLevels(cb, cr, dc, &ok, &noIntra, c.skipAdjust);
    EXPECT_EQ(ok, c.skipOk) << c.name;
    EXPECT_EQ(noIntra, c.noIntra) << c.name;
  }
}

// The part of a candidate that names its macroblock type: the table and the index within it. An
// index means nothing without its table, as index 0 occurs in several of them.
struct Types {
  uint8_t table, index;
};

// Keeps the candidates' order, so comparing the result with an expected list checks count, order
// and types at once.
std::vector<Types> TypesOf(const MbModeCandidate *c, int n) {
  std::vector<Types> out;
  for (int i = 0; i < n; ++i) out.push_back({c[i].mbHeader.mb_type_table, c[i].mbHeader.mb_type});
  return out;
}

// Needed by the vector comparisons in the candidate test, which compare element by element through
// it.
bool operator==(const Types &a, const Types &b) { return a.table == b.table && a.index == b.index; }

// Each case changes the default parameters, builds the state and compares the candidate lists
// together with the indices that point into them. The two belong together: dropping a candidate
// moves the ones behind it, and an index left as it was would then select another type.
TEST(FasterState, CandidateArrays) {
  struct StateCase {
    const char *name;
    void (*set)(jvtLibParams *);
    std::vector<Types> p, b;
    int pSkip, p8x8, bSkip, direct, first16x16B;
  };
  // Within the P table, index 0 is 16x16, 1 is 16x8, 2 is 8x16 and 3 is 8x8. The expected array
  // order differs from this numbering: 8x8 comes ahead of 16x8 and 8x16, so its array index is 2
  // while its type is 3.
  const Types pSkip{kMBType_P_Skip, 0}, p16{kMBType_P_SP, 0}, p8{kMBType_P_SP, 3}, p168{kMBType_P_SP, 1},
      p816{kMBType_P_SP, 2}, bDirect{kMBType_B, 0}, bSkip{kMBType_B_Skip, 0};
  // The full B list has 24 entries: direct at 0, skip at 1, then the 22 types of the table, which
  // puts the first 16x16 type at index 2. Without direct and skip that index becomes 0, as the
  // last case expects.
  std::vector<Types> bAll = {bDirect, bSkip};
  for (int i = 0; i < 22; ++i) bAll.push_back({kMBType_B, uint8_t(kFasterBCandidateTypes[i])});
  const int kNo = kNoCandidateIndex;
  const StateCase cases[] = {
      {"defaults", [](jvtLibParams *) {}, {pSkip, p16, p8, p168, p816}, bAll, 0, 2, 1, 0, 2},
      {"forced intra", [](jvtLibParams *p) { p->forceIntraInPB = 1; }, {}, {}, kNo, kNo, kNo, kNo, kNo},
      {"P 16x16 only", [](jvtLibParams *p) { p->interP16x16Only = 1; }, {pSkip, p16}, bAll, 0, kNo, 1, 0, 2},
      {"no direct, no B skip, B 16x16 only",
       [](jvtLibParams *p) { p->tryDirectMode = 0, p->tryBSkippedMode = 0, p->interB16x16Only = 1; },
       {pSkip, p16, p8, p168, p816},
       {{kMBType_B, 1}, {kMBType_B, 2}, {kMBType_B, 3}},
       0, 2, kNo, kNo, 0},
  };
  for (const StateCase &c : cases) {
    // Set up afresh for each case, since the case's function changes it and a setting must not
    // carry over into the next one.
    jvtLibParams params;
    ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    c.set(&params);
    ModeDecisionState s;
    ASSERT_EQ(InitModeDecision_FasterSP(&s, 11, 9, &params), 0) << c.name;
    // The intra candidates do not depend on these settings: there are six even where the P and B
    // lists are empty.
    EXPECT_EQ(s.intraCount, 6) << c.name;
    EXPECT_TRUE(TypesOf(s.pCandidates, s.pCount) == c.p) << c.name;
    EXPECT_TRUE(TypesOf(s.bCandidates, s.bCount) == c.b) << c.name;
    EXPECT_EQ(s.pSkipIndex, c.pSkip) << c.name;
    EXPECT_EQ(s.pSub8x8Index, c.p8x8) << c.name;
    EXPECT_EQ(s.bSkipIndex, c.bSkip) << c.name;
    EXPECT_EQ(s.directIndex, c.direct) << c.name;
    EXPECT_EQ(s.b16x16Index, c.first16x16B) << c.name;
    ASSERT_NE(FasterWorkOf(&s), nullptr);
    EXPECT_EQ(FasterWorkOf(&s)->hexIterations, params.option193Value) << c.name;
    DisposeModeDecision(&s);
  }
}

// Contradictory intra size settings must still leave a size to try. Asking for 8x8 only and 4x4
// only together rules out both, so the state ends up with 16x16 only and the other two
// restrictions cleared.
TEST(FasterState, IntraSizeSettings) {
  jvtLibParams params;
  ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
  params.intra8x8Only = params.intra4x4Only = 1;
  params.transform_8x8_mode_flag = 1;
  ModeDecisionState s;
  ASSERT_EQ(InitModeDecision_FasterSP(&s, 11, 9, &params), 0);
  EXPECT_EQ(s.intra16x16Only, 1);
  EXPECT_EQ(s.intra8x8Only + s.intra4x4Only, 0);
  // With the 8x8 transform enabled, candidate 4 is the one that uses it and candidate 5 stays with
  // the 4x4 transform.
  EXPECT_EQ(s.intraCandidates[4].mbHeader.transform_size_8x8_flag, 1);
  EXPECT_EQ(s.intraCandidates[5].mbHeader.transform_size_8x8_flag, 0);
  DisposeModeDecision(&s);
  // Without the 8x8 transform an 8x8-only setting would leave no intra size.
  params.intra4x4Only = 0;
  params.transform_8x8_mode_flag = 0;
  ASSERT_EQ(InitModeDecision_FasterSP(&s, 11, 9, &params), 0);
  EXPECT_EQ(s.intra8x8Only, 0);
  DisposeModeDecision(&s);
}

// The first P picture needs the cost table of its lambda, built on first
// use: when that allocation fails the encode reports out of memory instead
// of coding the picture's macroblocks as intra.
TEST(FasterMvCostTable, AFailedAllocationFailsTheEncode) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(64, 48, 4);
  int status = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, {"-160", "-06", "0", "-08", "30", "-35", "1"}, clip.frames,
                                              &status);
  ASSERT_NE(h, nullptr) << status;
  int pictures = 0;
  // The callback arms the failure after the first picture, so that one is coded normally and the
  // second meets the failing allocation. The counter keeps later calls from arming it again.
  const encodetest::EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *) {
    // Every allocation from the second picture on fails.
    if (++pictures == 1) MemoryTestHook_FailAfter(0);
  });
  // Taken back before the checks, so that the forced failure does not reach allocations made after
  // this encode.
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(r.status, kMemFullErr);
  // The first picture still counts as delivered; the one that ran out of memory does not.
  EXPECT_EQ(r.pictures, 1);
}

// One list of a 16x16 motion result: vector (quarter samples), cost and
// reference index (0x20: list not used).
struct ListMotion {
  int16_t x, y;
  uint32_t cost;
  uint8_t ref;
};
constexpr ListMotion kListUnused{0, 0, 0, 0x20};

// Builds a record from its two lists. The prediction mode is passed separately and not derived
// from the references, so a case can give a record plausible motion and still mark it with mode 0
// as having no result.
Mb16x16MotionResult ResultOf(const ListMotion &l0, const ListMotion &l1, uint8_t predMode) {
  Mb16x16MotionResult r{};
  r.mvL0 = PackMv(l0.x, l0.y);
  r.mvL1 = PackMv(l1.x, l1.y);
  r.refIdxL0 = l0.ref, r.refIdxL1 = l1.ref;
  r.costL0 = l0.cost, r.costL1 = l1.cost;
  r.predMode = predMode;
  return r;
}

// Macroblock 5 of a picture 4 macroblocks wide: neighbours A 4, B 1, C 2,
// D 0, all present and inter unless a case says otherwise.
struct NeighbourMotionScene {
  Frame picture;
  MbInfo neighbours[4]{};
  MacroBlockCtx mb{};
  Mb16x16MotionResult records[8];
  MbDecisionInfo decisions[8]{};
  uint32_t activity[32];
  // The default scene has no usable motion: each record has mode 0 and unused lists, so a
  // neighbour can match just where a test fills in its record. The context and the picture point
  // at arrays inside the scene itself, so a scene must be used where it was built and not copied.
  NeighbourMotionScene() {
    std::memset(static_cast<void *>(&picture), 0, sizeof(picture));
    mb.currPic = &picture;
    mb.CurrMbAddr = 5;
    mb.PicWidthInMbs = 4;
    mb.mbA = &neighbours[0], mb.mbB = &neighbours[1], mb.mbC = &neighbours[2], mb.mbD = &neighbours[3];
    for (Mb16x16MotionResult &r : records) r = ResultOf(kListUnused, kListUnused, 0);
    for (MbDecisionInfo &d : decisions) d.isInter = 1;
    picture.motionInfo.mbDecision = decisions;
    picture.motionInfo.numMbs = 8;
    // Four activities for each of the 8 macroblocks, all far above the limit of 3, so the activity
    // check stays quiet until a test lowers one.
    for (uint32_t &a : activity) a = 50;
    picture.textureStats.blockActivity = activity;
    picture.textureStats.numMbs = 8;
  }
  bool Ask(bool checkActivity, bool isP) {
    return ShouldTryIntraByNeighbourMotion(&mb, records, 8, checkActivity, isP);
  }
};

// In the same order as the scene's neighbour pointers and the letters in the failure message. With
// 4 macroblocks in a row, A is 5 - 1, B is 5 - 4, C is 5 - 3 and D is 5 - 5.
constexpr uint32_t kNeighbourAddress[4] = {4, 1, 2, 0};  // A, B, C, D of macroblock 5

// One neighbour that moves alike is enough to skip the intra try. Alike means the same reference,
// each vector component at most 15 apart and a cost within 44 percent of the macroblock's own. Own
// vector (8, 4) and cost 99 against (23, -11) and 143 gives distances 15 and 15 and a cost
// difference of 44, just inside; a cost of 144 or 54 is 45 away and falls outside.
TEST(ShouldTryIntraByNeighbourMotion, OneNeighbourMovingAlikeSkipsTheIntraTry) {
  const ListMotion own0{8, 4, 99, 0}, own1{-20, 12, 300, 0};
  struct Case {
    const char *what;
    bool isP;
    ListMotion own1;  // list 1 of the macroblock (list 0 is own0)
    ListMotion nb0, nb1;
    uint8_t nbMode;  // 0: the neighbour has no result
    bool tryIntra;
  } cases[] = {
      {"alike within 15 and 44 percent", true, kListUnused, {23, -11, 143, 0}, kListUnused, kPredMode_Pred_L0, false},
      {"x 16 apart", true, kListUnused, {24, 4, 99, 0}, kListUnused, kPredMode_Pred_L0, true},
      {"y 16 apart", true, kListUnused, {8, -12, 99, 0}, kListUnused, kPredMode_Pred_L0, true},
      {"cost 45 percent above", true, kListUnused, {8, 4, 144, 0}, kListUnused, kPredMode_Pred_L0, true},
      {"cost 44 percent below", true, kListUnused, {8, 4, 55, 0}, kListUnused, kPredMode_Pred_L0, false},
      {"cost 45 percent below", true, kListUnused, {8, 4, 54, 0}, kListUnused, kPredMode_Pred_L0, true},
      {"neighbour on reference 1", true, kListUnused, {8, 4, 99, 1}, kListUnused, kPredMode_Pred_L0, true},
      {"neighbour without a result", true, kListUnused, {8, 4, 99, 0}, kListUnused, 0, true},
      {"B: list 1 alike", false, own1, {40, 4, 99, 0}, {-8, 27, 200, 0}, kPredMode_BiPred, false},
      {"P reads list 0 only", true, own1, {40, 4, 99, 0}, {-8, 27, 200, 0}, kPredMode_BiPred, true},
      {"B: list 1 unused by the macroblock", false, kListUnused, {40, 4, 99, 0}, {-20, 12, 300, 0},
       kPredMode_BiPred, true},
      {"B: list 1 unused by the neighbour", false, own1, {40, 4, 99, 0}, kListUnused, kPredMode_Pred_L0, true},
  };
  for (const Case &c : cases) {
    // Puts the tested neighbour at A, B, C and D in turn, in a new scene each time. The other
    // three have no result, so the answer rests on this one position.
    for (int k = 0; k < 4; ++k) {
      NeighbourMotionScene scene;
      // A list 1 reference of 0 makes the macroblock bi-predicted; the unused mark 0x20 leaves it
      // with list 0 alone.
      scene.records[5] = ResultOf(own0, c.own1, c.own1.ref == 0 ? kPredMode_BiPred : kPredMode_Pred_L0);
      scene.records[kNeighbourAddress[k]] = ResultOf(c.nb0, c.nb1, c.nbMode);
      EXPECT_EQ(scene.Ask(false, c.isP), c.tryIntra) << c.what << ", neighbour " << "ABCD"[k];
    }
  }
}

TEST(ShouldTryIntraByNeighbourMotion, WhatIsNotAskedOrNotThere) {
  const ListMotion own0{8, 4, 99, 0};
  // Gives macroblock 5 and its left neighbour identical motion, for which the answer is to skip
  // the intra try. Each block below then disturbs one thing and sees whether the answer changes.
  auto alikeScene = [&](NeighbourMotionScene &scene) {
    scene.records[5] = ResultOf(own0, kListUnused, kPredMode_Pred_L0);
    scene.records[4] = ResultOf(own0, kListUnused, kPredMode_Pred_L0);
  };
  {
    NeighbourMotionScene scene;
    alikeScene(scene);
    EXPECT_FALSE(scene.Ask(false, true));
    EXPECT_FALSE(scene.Ask(true, true)) << "every activity at least 3";
    // Entry 23 is the last of macroblock 5's four activities (20 to 23). One block below 3 is
    // enough to ask for intra, even though the neighbour moves alike.
    scene.activity[4 * 5 + 3] = 2;
    EXPECT_TRUE(scene.Ask(true, true)) << "a block activity below 3";
    EXPECT_FALSE(scene.Ask(false, true)) << "activity not asked";
    scene.activity[4 * 5 + 3] = 3;
    scene.activity[4 * 4] = 0;  // the neighbour's activity does not count
    EXPECT_FALSE(scene.Ask(true, true));
  }
  {
    NeighbourMotionScene scene;
    alikeScene(scene);
    // The vectors and costs still match, but mode 0 says that they are not a result, so there is
    // nothing to compare with.
    scene.records[5].predMode = 0;
    EXPECT_TRUE(scene.Ask(false, false)) << "no result of the macroblock's own";
  }
  {
    NeighbourMotionScene scene;
    alikeScene(scene);
    scene.mb.mbA = nullptr;
    EXPECT_TRUE(scene.Ask(false, true)) << "the alike neighbour is not available";
  }
  {
    NeighbourMotionScene scene;
    alikeScene(scene);
    scene.decisions[4].isInter = 0;
    EXPECT_TRUE(scene.Ask(false, true)) << "the alike neighbour was decided intra";
    scene.picture.motionInfo.mbDecision = nullptr;
    EXPECT_FALSE(scene.Ask(false, true)) << "without decision records every neighbour counts as inter";
  }
  {
    NeighbourMotionScene scene;
    alikeScene(scene);
    EXPECT_TRUE(ShouldTryIntraByNeighbourMotion(&scene.mb, nullptr, 0, false, true)) << "no records";
    // A count of 5 covers addresses 0 to 4, so macroblock 5 lies just past the end and its record
    // must not be read.
    EXPECT_TRUE(ShouldTryIntraByNeighbourMotion(&scene.mb, scene.records, 5, false, true))
        << "the macroblock beyond the records";
  }
}

// A P_L0_16x16 candidate of macroblock (1, 1) of a 64x64 picture with a
// whole-sample vector, so that its prediction is the reference's samples
// at the vector.
struct GainScene {
  intertest::TestFrame ref{64, 64, kStructure_Encoder, false}, cur{64, 64, kStructure_Encoder, false};
  Frame *list[kRefPicListSlots] = {};
  ModeDecisionState s{};
  MacroBlockCtx mb{};
  MbModeCandidate *c = nullptr;
  // Sets the High profile together with the 8x8 transform before the state is built, because the
  // candidates are made from these parameters.
  GainScene() {
    jvtLibParams params;
    EXPECT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    params.profile_idc = 100;
    params.transform_8x8_mode_flag = 1;
    EXPECT_EQ(InitModeDecision_FasterSP(&s, 4, 4, &params), 0);
    // Entry 0 of the default P list is the skip candidate, so the 16x16 one is entry 1. The gain
    // test asserts its type before relying on it.
    c = &s.pCandidates[1];
    list[0] = ref.frame.get();
    mb.currPic = cur.frame.get();
    mb.mbx = mb.mby = 1;
    // Has to agree with the position: row 1 times 4 macroblocks plus column 1 is 5.
    mb.CurrMbAddr = 5;
    mb.PicWidthInMbs = 4;
    mb.slice_type = 0;
    mb.refPicList0 = list;
    mb.numRefIdxL0 = 1;
  }
  ~GainScene() { DisposeModeDecision(&s); }
  // Takes whole samples and stores quarter samples: (2, -1) becomes (8, -4). A multiple of 4 needs
  // no interpolation, which lets the test copy the expected prediction straight from the
  // reference.
  void SetMotion(int x, int y) {
    c->mbPredInfo.interMbParts.uu[0].refIdxL0 = 0;
    c->motionParts[0].mvL0[0] = int16_t(4 * x);
    c->motionParts[0].mvL0[1] = int16_t(4 * y);
  }
};

// Works out the prediction, residual and both SATDs independently and compares them with what the
// function returns and leaves in its work record.
TEST(ComputeInter8x8TransformGain, FourEightByEightSatdsMinusTheFourByFourSatd) {
  struct Case {
    const char *what;
    int pattern;  // 0 source = reference, 1 random source, 2 a smooth ramp over the reference, 3 4x4 checkerboard
    int mvx, mvy;  // whole samples
  } cases[] = {
      {"prediction equals the source", 0, 0, 0},
      {"random source at a vector", 1, 2, -1},
      {"smooth residual", 2, -3, 2},
      {"residual changing sign every 4 samples", 3, 1, 1},
  };
  for (const int level : {0, 1}) {
    twin::SimdLevelScope simd(level);
    for (const Case &k : cases) {
      const std::string where = std::string(k.what) + ", level " + std::to_string(level);
      GainScene scene;
      ASSERT_EQ(scene.c->mbHeader.mb_type_table, kMBType_P_SP) << where;
      ASSERT_EQ(scene.c->mbHeader.mb_type, 0) << where;
      // The same seed for each case and level, so both SIMD levels are measured on identical
      // pictures.
      twin::Rng rng(31);
      scene.ref.pic->FillRandom(rng);
      scene.cur.pic->FillRandom(rng);
      alignas(16) uint8_t pred[256];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int p = scene.ref.pic->Luma(16 + x + k.mvx, 16 + y + k.mvy);
          pred[16 * y + x] = uint8_t(p);
          int v = p;
          if (k.pattern == 1) v = scene.cur.pic->Luma(16 + x, 16 + y);
          // The ramp adds -3 to 4 across the macroblock, since (x + y) / 4 runs from 0 to 7. The
          // checkerboard instead gives each 4x4 block a constant residual of 9 or -9 before
          // clipping.
          if (k.pattern == 2) v = p + (x + y) / 4 - 3;
          if (k.pattern == 3) v = p + ((((x >> 2) + (y >> 2)) & 1) ? 9 : -9);
          // Clipping can shrink the intended difference near 0 and 255. The residual below is
          // therefore taken from the stored samples and not from the pattern.
          scene.cur.pic->Luma(16 + x, 16 + y) = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      HalfPelPlanes_MarkPending(scene.ref.frame->pixels.halfPelPlanes);
      scene.SetMotion(k.mvx, k.mvy);
      const FramePixels &fp = scene.cur.frame->pixels;
      const uint8_t *src = fp.yOrigin + 16 * fp.yRowBytes + 16;
      alignas(16) int16_t residual[256];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) residual[16 * y + x] = int16_t(src[y * fp.yRowBytes + x] - pred[16 * y + x]);
      const uint32_t satd4 = Satd16x16(src, int32_t(fp.yRowBytes), pred, 16);
      // The four 8x8 quarters of the 16-wide residual start at 0, 8, 128 (8 rows down) and 136.
      const uint32_t satd8 = SatdResidual8x8(residual, 16) + SatdResidual8x8(residual + 8, 16) +
                             SatdResidual8x8(residual + 128, 16) + SatdResidual8x8(residual + 136, 16);

      Inter8x8GainWork work{};
      const int32_t gain = ComputeInter8x8TransformGain(&scene.mb, scene.c, &work);
      // The difference wraps in unsigned arithmetic and the cast restores its sign: 100 - 140
      // becomes -40. The gain is negative when the 8x8 transform gives the smaller SATD.
      EXPECT_EQ(gain, int32_t(satd8 - satd4)) << where;
      if (k.pattern == 0) { EXPECT_EQ(gain, 0) << where; }
      EXPECT_EQ(work.candidate, scene.c) << where;
      EXPECT_EQ(scene.mb.mbHeaderPtr, &scene.c->mbHeader) << where << ": the candidate is attached";
      // The work record must hold this prediction and residual exactly, because the transform step
      // reuses them instead of predicting again.
      EXPECT_EQ(std::memcmp(work.luma, pred, 256), 0) << where << ": the prediction kept for the transform";
      EXPECT_EQ(std::memcmp(work.lumaResidual, residual, sizeof(residual)), 0) << where;
    }
  }
}

// Without a prediction the gain is 0 (the 4x4 transform stays) and nothing
// is left for the transform to reuse.
TEST(ComputeInter8x8TransformGain, NoPredictionNoGain) {
  GainScene scene;
  twin::Rng rng(5);
  scene.ref.pic->FillRandom(rng);
  scene.cur.pic->FillRandom(rng);
  HalfPelPlanes_MarkPending(scene.ref.frame->pixels.halfPelPlanes);
  scene.SetMotion(0, 0);
  // The candidate still refers to index 0 of list 0, whose entry is now null, so no prediction can
  // be made.
  scene.list[0] = nullptr;
  Inter8x8GainWork work{};
  EXPECT_EQ(ComputeInter8x8TransformGain(&scene.mb, scene.c, &work), 0);
  // The candidate pointer marks the work record as filled. Were it set here, the transform could
  // take up luma and residual that were not computed.
  EXPECT_EQ(work.candidate, nullptr);
}

}  // namespace
