// The encoder handle with its analysis stage: creation that runs out of
// memory anywhere gives -108 and leaves nothing behind, a precompressor-only
// run drains without coding, and the fast intra decision drops intra
// records by the macroblock classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/core/memory.h"
#include "codec/encoder/decision/intra_candidates.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/mb/mb_context.h"
#include "codec/ratecontrol/mb_class_map.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "jvtlib/status.h"
#include "tests/encoder/support/encode_support.h"

namespace {

jvtLibParams ParamsOf(std::vector<std::string> options) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  options.insert(options.end(), {"64", "48"});
  std::vector<const char *> argv;
  for (const std::string &o : options) argv.push_back(o.c_str());
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &params), 0);
  return params;
}

// Every allocation of the creation fails in turn: the class map, the
// precompressor's window, histories, pipe and filter planes included.
TEST(EncoderAnalysisSetup, EveryFailedAllocationGivesOutOfMemoryAndLeavesNothing) {
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-124", "2", "-127", "300", "1", "-46", "3", "-66", "1", "-126", "3", "-35", "2"},
        std::vector<std::string>{"-118", "3", "-73", "1", "0", "-66", "1", "-46", "2", "-35", "2"}}) {
    const long baseline = MemoryTestHook_LiveBlocks();
    bool created = false;
    for (long k = 0; k < 2000 && !created; ++k) {
      jvtLibParams params = ParamsOf(options);
      params.intraDecision = 1;  // the fast intra decision (the option text refuses it)
      JVTLibCompHandle *h = nullptr;
      MemoryTestHook_FailAfter(k);
      const int status = JVTLibCompNew(4, &params, &h);
      MemoryTestHook_FailAfter(-1);
      if (status == 0) created = true;
      else EXPECT_EQ(status, kMemFullErr) << "allocation " << k;
      JVTLibCompDispose(h);
      EXPECT_EQ(MemoryTestHook_LiveBlocks(), baseline) << "allocation " << k;
    }
    EXPECT_TRUE(created);
  }
}

// -45: only the precompressor runs. Nothing is coded, and the drain ends.
TEST(EncoderAnalysisSetup, PrecompressorOnlyCodesNothingAndDrains) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(64, 48, 9);
  for (bool knownLength : {true, false}) {
    const encodetest::EncodeResult r = encodetest::Encode(clip, {"-45", "-06", "2", "-46", "2", "-66", "1"}, knownLength);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pictures, 0);
  }
}

// Every frame comes from a pool of 255: a pipe deeper than what the window
// leaves of it is made shallower (it changes no byte), a window that needs
// more is refused at creation rather than failing at frame 255.
TEST(EncoderAnalysisSetup, APipeTooDeepForTheFramePoolCodesEveryFrame) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(32, 32, 300);
  const encodetest::EncodeResult deep = encodetest::Encode(clip, {"-126", "255", "-46", "30", "-66", "1", "-35", "1"});
  ASSERT_EQ(deep.status, 0);
  EXPECT_EQ(deep.pictures, clip.frames);
  const encodetest::EncodeResult one = encodetest::Encode(clip, {"-126", "1", "-46", "30", "-66", "1", "-35", "1"});
  EXPECT_TRUE(deep.stream == one.stream);
  jvtLibParams params = ParamsOf({"-46", "250", "-66", "1"});
  JVTLibCompHandle *h = nullptr;
  EXPECT_EQ(JVTLibCompNew(0, &params, &h), kParamErr);
  JVTLibCompDispose(h);
}

// Places 0..3 hold the Intra16x16 modes (vertical, horizontal, DC, plane),
// place 4 the I_NxN record, place 5 the Intra 4x4 record beside Intra 8x8.
TEST(MbClassPruning, EachClassKeepsItsRecords) {
  struct Case {
    int intraDecision;
    uint8_t mbClass;
    const char *validIn;   // places 0..5
    const char *validOut;
  } cases[] = {
      {1, 0, "111111", "001001"},   // flat: DC only
      {1, 1, "111111", "010001"},   // horizontal only
      {1, 1, "101111", "101111"},   // ... unless horizontal is not available
      {1, 2, "111111", "100001"},   // vertical only
      {1, 2, "011111", "011111"},
      {1, 3, "111111", "000111"},   // quiet with texture: plane and I_NxN
      {1, 3, "011011", "000011"},
      {1, 3, "011001", "011001"},
      {1, 5, "111111", "111101"},   // quiet: no I_NxN
      {1, 15, "111111", "000011"},  // active: I_NxN only
      {1, 15, "111101", "111101"},
      {1, 50, "111111", "111111"},  // the high-qp active class prunes nothing
      {2, 0, "111111", "111111"},   // fast RD opt ignores the classes
  };
  MbClassMap *map = MbClassMapNew(2, 1);
  ASSERT_NE(map, nullptr);
  std::vector<MbModeCandidate> records(kIntraCandidatePlaces);
  auto mb = std::make_unique<MacroBlockCtx>();
  mb->CurrMbAddr = 1;
  for (const Case &c : cases) {
    ModeDecisionState s{};
    s.intraDecision = c.intraDecision;
    s.intraCandidates = records.data();
    s.intraCount = kIntraCandidatePlaces;
    for (int i = 0; i < kIntraCandidatePlaces; ++i) records[size_t(i)].valid = c.validIn[i] == '1';
    map->buffer[0] = 0;
    map->buffer[kMbClassEntryBytes] = c.mbClass;
    PruneIntraCandidatesByMbClass(&s, mb.get(), map);
    std::string out;
    for (int i = 0; i < kIntraCandidatePlaces; ++i) out += records[size_t(i)].valid ? '1' : '0';
    EXPECT_EQ(out, c.validOut) << "class " << int(c.mbClass) << ", in " << c.validIn;
  }
  // A macroblock outside the map is left alone.
  ModeDecisionState s{};
  s.intraDecision = 1;
  s.intraCandidates = records.data();
  s.intraCount = kIntraCandidatePlaces;
  for (MbModeCandidate &r : records) r.valid = 1;
  mb->CurrMbAddr = 2;
  PruneIntraCandidatesByMbClass(&s, mb.get(), map);
  for (const MbModeCandidate &r : records) EXPECT_EQ(r.valid, 1u);
  MbClassMapDispose(map);
}

}  // namespace
