// The precompressor end to end on real source frames: the order and groups
// in which frames come back, their picture types and layers, retyping where
// a later reference is missing, forced IDR pictures, the look-ahead delay,
// scene cuts, and the set-up's failures.
#include <gtest/gtest.h>

#include <vector>

#include "codec/core/memory.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
#include "tests/ratecontrol/support/precomp_run.h"

namespace {

using namespace analysistest;
using Batches = std::vector<std::vector<uint32_t>>;

jvtLibParams Layers(uint8_t n) {
  jvtLibParams p = AnalysisParams();
  p.dhbfLayers = n;
  p.numBframes = p.numNonRefFrames = uint8_t((1u << (n - 1)) - 1);
  return p;
}

TEST(Precompressor, FramesComeBackGroupByGroup) {
  struct Case {
    const char *name;
    jvtLibParams params;
    uint32_t frames;
    Batches batches;  // the pushes while frames come in, then the drain
    std::vector<int> codes;
  };
  jvtLibParams lookAhead2 = AnalysisParams();
  lookAhead2.precompLookAhead = 2;
  const Case cases[] = {
      {"P pictures come back at once", AnalysisParams(), 3, {{0}, {1}, {2}}, {0, 4, 4}},
      // The I picture leaves alone once it is the oldest of its group.
      {"I B B P", WithNonRef(AnalysisParams(), 2), 7, {{}, {}, {0}, {1, 2, 3}, {}, {}, {4, 5, 6}}, {0, 11, 11, 4, 11, 11, 4}},
      {"three layers", Layers(3), 5, {{}, {}, {}, {0}, {1, 2, 3, 4}}, {0, 11, 9, 11, 4}},
      {"two frames of look-ahead", lookAhead2, 3, {{}, {}, {0}, {1}, {2}}, {0, 4, 4}},
      {"the last B pictures become P at the end", WithNonRef(AnalysisParams(), 2), 6,
       {{}, {}, {0}, {1, 2, 3}, {}, {}, {4}, {5}}, {0, 11, 11, 4, 6, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SourceClip clip(64, 48, c.frames);
    const PrecompRun run = RunPrecompressor(c.params, clip, 1);
    EXPECT_EQ(run.batches, c.batches);
    EXPECT_EQ(run.Codes(), c.codes);
  }
}

TEST(Precompressor, LayersSurviveRetyping) {
  SourceClip clip(64, 48, 7);
  const PrecompRun run = RunPrecompressor(Layers(3), clip, 1);
  // 0 IDR; 1..4 a whole group; 6 waits for a reference the input never
  // brings and becomes a P picture with its layer, 5 keeps 6 as its later
  // reference. Both leave together.
  EXPECT_EQ(run.Codes(), (std::vector<int>{0, 11, 9, 11, 4, 11, 4}));
  std::vector<int> layers;
  for (auto &o : run.outcomes) layers.push_back(o.layerByte & 15);
  EXPECT_EQ(layers, (std::vector<int>{0, 2, 1, 2, 0, 2, 1}));
  EXPECT_EQ(run.Order(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Precompressor, ForcedIdrAndReferenceRequests) {
  {
    SCOPED_TRACE("forced IDR after a B picture");
    SourceClip clip(64, 48, 7);
    const PrecompRun run = RunPrecompressor(WithNonRef(AnalysisParams(), 2), clip, 1, {5});
    EXPECT_EQ(run.Codes(), (std::vector<int>{0, 11, 11, 4, 4, 0, 6}));
    EXPECT_EQ(run.Order(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(run.outcomes[5].distanceToIdr, 0u);
  }
  {
    SCOPED_TRACE("a reference request");
    SourceClip clip(64, 48, 7);
    const PrecompRun run = RunPrecompressor(WithNonRef(AnalysisParams(), 2), clip, 1, {}, {1});
    EXPECT_EQ(run.Codes(), (std::vector<int>{0, 4, 11, 11, 4, 6, 6}));
  }
}

TEST(Precompressor, SceneCutsOfTwoJoinedClips) {
  jvtLibParams p = WithNonRef(AnalysisParams(), 1);
  p.precompLookAhead = 2;
  p.precompMotion = 1;
  p.maxShiftOfIdrAndI = 2;
  SourceClip clip(64, 48, 10, 6);
  const PrecompRun run = RunPrecompressor(p, clip, 1);
  std::vector<uint32_t> cuts;
  for (uint32_t i = 0; i < run.outcomes.size(); ++i)
    if (run.outcomes[i].sceneChange) cuts.push_back(i);
  EXPECT_EQ(cuts, (std::vector<uint32_t>{0, 6}));
  EXPECT_EQ(run.outcomes[6].code, 0);
  // The B picture before the cut lost its later reference: a non-reference P.
  EXPECT_EQ(run.outcomes[5].code, 6);
  EXPECT_GT(run.outcomes[3].planeSimilarity, 0.5f);
  EXPECT_LT(run.outcomes[6].planeSimilarity, 0.45f);
}

// Whatever the pattern and window sizes, every frame comes back exactly
// once, in display order, and nothing stays held.
TEST(Precompressor, EveryFrameComesBackOnceInOrder) {
  struct Config {
    const char *name;
    jvtLibParams params;
  };
  std::vector<Config> configs;
  auto add = [&](const char *name, jvtLibParams p) { configs.push_back({name, p}); };
  jvtLibParams p = WithNonRef(AnalysisParams(), 1);
  p.fieldEncode = 1;
  p.numNonRefFrames = 2;
  add("field pairs", p);
  p = Layers(5);
  p.precompLookAhead = 3;
  p.precompExtraLookBehind = 200;
  add("five layers, long look-behind", p);
  p = Layers(3);
  p.useNonRefP = 2;
  p.idrIntervalInPictures = 5;
  add("hierarchical non-reference P, IDR every 5", p);
  p = Layers(4);
  p.ipixIntervalInPictures = 3;
  add("four layers, I every 3", p);
  p = WithNonRef(AnalysisParams(), 3);
  p.precompFrameTypeSelection = 1;
  p.precompLookAhead = 4;
  p.precompMotion = 1;
  p.idrIntervalInPictures = 7;
  add("variable pattern", p);
  p = WithNonRef(AnalysisParams(), 2);
  p.precompLookAhead = 5;
  p.precompPipeDepth = 4;
  add("deep pipe and look-ahead", p);
  p = WithNonRef(AnalysisParams(), 255);  // a group of 256 pictures
  add("255 non-reference pictures", p);
  for (const Config &c : configs) {
    for (uint32_t frames : {1u, 2u, 9u, 23u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << frames << " frames");
      SourceClip clip(64, 48, frames);
      const PrecompRun run = RunPrecompressor(c.params, clip, 2, {frames / 2}, {frames / 3});
      std::vector<uint32_t> expect;
      for (uint32_t i = 0; i < frames; ++i) expect.push_back(i);
      EXPECT_EQ(run.Order(), expect);
      EXPECT_EQ(run.outcomes[0].code, 0);
      for (const Frame *f : clip.frames) EXPECT_LE(GetPixTypeClass(uint32_t(run.outcomes[f->displayIndex].code)), 4);
    }
  }
}

// The video-chat usage keeps the precompressor's delay low: its frames are
// never analysed for the frame-type decision's motion, even when the
// motion analysis and the variable pattern are asked for. The usage codes
// no B pictures, the only thing that analysis decides, so the stream is the
// same either way; the analysis itself is what the setting leaves out.
TEST(Precompressor, LowDelaySkipsTheMotionAnalysis) {
  jvtLibParams venku{};
  JVTLibCompSetDefaultParams(&venku);
  const char *argv[] = {"-101", "i", "-30", "0", "-46", "2", "-66", "1", "-73", "1", "0", "64", "48"};
  ASSERT_EQ(JVTLibCompParseArgs(0, 0, 0, int(sizeof(argv) / sizeof(argv[0])), argv, &venku), 0);
  ASSERT_EQ(venku.precompLowDelay, 1);
  for (uint8_t lowDelay : {1, 0}) {
    jvtLibParams p = venku;
    p.precompLowDelay = lowDelay;
    SourceClip clip(64, 48, 6);
    uint32_t analysed = 0;
    RunPrecompressor(p, clip, 1, {}, {}, nullptr, [&](const Precompressor &pre) {
      const FrameMotionInfo *m = pre.decider.motionInfo;
      ASSERT_NE(m, nullptr);
      if (m->costSum != 0xFFFFFFFFu) ++analysed;
    });
    if (lowDelay) EXPECT_EQ(analysed, 0u);
    else EXPECT_GT(analysed, 0u);
  }
}

TEST(Precompressor, AutoBlurStrength) {
  const std::pair<uint32_t, uint16_t> cases[] = {{363, 0}, {364, 0}, {399, 408}, {400, 427}, {2048, 2048}};
  for (auto [x, s] : cases) EXPECT_EQ(AutoBlurStrength(x), s) << x;
}

TEST(Precompressor, SetUpFailuresLeaveNothing) {
  jvtLibParams p = WithNonRef(AnalysisParams(), 2);
  p.precompFrameTypeSelection = 1;
  p.precompLookAhead = 2;
  p.diffusionFilter = 1;
  SourceClip clip(64, 48, 1);
  const long before = MemoryTestHook_LiveBlocks();
  int failures = 0;
  for (long k = 0; k < 40; ++k) {
    MemoryTestHook_FailAfter(k);
    Precompressor *pre = nullptr;
    const int status = PrecompressorNew(3, &p, &pre, nullptr, &clip.frames[0]->pixels);
    MemoryTestHook_FailAfter(-1);
    if (status == 0) {
      PrecompressorDispose(pre);
      break;
    }
    ++failures;
    EXPECT_EQ(pre, nullptr);
    EXPECT_EQ(status, kMemFullErr) << k;
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), before) << k;
  }
  EXPECT_GT(failures, 5);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), before);
}

}  // namespace
