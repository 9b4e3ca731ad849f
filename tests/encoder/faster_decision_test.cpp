// The faster decision's skip test on quantised levels, the candidate arrays
// of its state, and a motion-vector cost table that cannot be allocated.
#include <gtest/gtest.h>

#include <vector>

#include "codec/core/memory.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/mb/mb_types.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
#include "tests/common/twin.h"
#include "tests/encoder/support/encode_support.h"

namespace {

struct LevelCase {
  const char *name;
  std::vector<std::pair<int, int>> levels;  // (position in the 16 x 16 levels, value)
  uint32_t skipAdjust;
  int skipOk, noIntra;  // afterwards, from 1 and (skipAdjust != 0)
};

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
    int ok = 1, noIntra = c.skipAdjust ? 1 : 0;
    TestSkipLumaLevels(levels, &ok, &noIntra, c.skipAdjust);
    EXPECT_EQ(ok, c.skipOk) << c.name;
    EXPECT_EQ(noIntra, c.noIntra) << c.name;
  }
}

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
    int16_t cb[64] = {}, cr[64] = {}, dc[8] = {};
    dc[0] = int16_t(c.dc);
    for (auto [at, v] : c.cbAc) cb[at] = int16_t(v);
    int ok = 1, noIntra = c.skipAdjust ? 1 : 0;
    TestSkipChromaLevels(cb, cr, dc, &ok, &noIntra, c.skipAdjust);
    EXPECT_EQ(ok, c.skipOk) << c.name;
    EXPECT_EQ(noIntra, c.noIntra) << c.name;
  }
}

struct Types {
  uint8_t table, index;
};

std::vector<Types> TypesOf(const MbModeCandidate *c, int n) {
  std::vector<Types> out;
  for (int i = 0; i < n; ++i) out.push_back({c[i].mbHeader.mb_type_table, c[i].mbHeader.mb_type});
  return out;
}

bool operator==(const Types &a, const Types &b) { return a.table == b.table && a.index == b.index; }

TEST(FasterState, CandidateArrays) {
  struct StateCase {
    const char *name;
    void (*set)(jvtLibParams *);
    std::vector<Types> p, b;
    int pSkip, p8x8, bSkip, direct, first16x16B;
  };
  const Types pSkip{kMBType_P_Skip, 0}, p16{kMBType_P_SP, 0}, p8{kMBType_P_SP, 3}, p168{kMBType_P_SP, 1},
      p816{kMBType_P_SP, 2}, bDirect{kMBType_B, 0}, bSkip{kMBType_B_Skip, 0};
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
    jvtLibParams params;
    ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    c.set(&params);
    ModeDecisionState s;
    ASSERT_EQ(InitModeDecision_FasterSP(&s, 11, 9, &params), 0) << c.name;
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

TEST(FasterState, IntraSizeSettings) {
  jvtLibParams params;
  ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
  params.intra8x8Only = params.intra4x4Only = 1;
  params.transform_8x8_mode_flag = 1;
  ModeDecisionState s;
  ASSERT_EQ(InitModeDecision_FasterSP(&s, 11, 9, &params), 0);
  EXPECT_EQ(s.intra16x16Only, 1);
  EXPECT_EQ(s.intra8x8Only + s.intra4x4Only, 0);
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
  const encodetest::EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *) {
    // Every allocation from the second picture on fails.
    if (++pictures == 1) MemoryTestHook_FailAfter(0);
  });
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(r.status, kMemFullErr);
  EXPECT_EQ(r.pictures, 1);
}

}  // namespace
