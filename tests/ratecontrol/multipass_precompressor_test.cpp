// The precompressor in multipass encoding: the initial pass records each
// frame's type, scene flag, complexity and automatic blur strength in the
// controller's metadata, later passes take them from there instead of
// deciding again.
#include <gtest/gtest.h>

#include <vector>

#include "codec/ratecontrol/frame_type_decision.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "tests/ratecontrol/support/precomp_run.h"

namespace {

using namespace analysistest;

struct Controller {
  MultiPassComp *mpc = nullptr;
  explicit Controller(uint32_t frames, const jvtLibParams &params) {
    jvtLibParams p = params;
    p.maxPasses = 2;
    EXPECT_EQ(MultiPassCompNew(frames, &p, &mpc), 0);
  }
  ~Controller() { MultiPassCompDispose(&mpc); }
};

jvtLibParams MaskedParams() {
  jvtLibParams p = WithNonRef(AnalysisParams(), 2);
  p.precompLookAhead = 3;
  p.precompMotion = 1;
  p.precompMotionMasking = 1;
  p.blurFilterIterations = 1;  // strength 0: chosen per frame from its motion
  return p;
}

TEST(MultipassPrecompressor, LaterPassesTakeTheRecordedDecisions) {
  const jvtLibParams params = MaskedParams();
  const uint32_t n = 14;
  Controller c(n, params);
  ASSERT_NE(c.mpc, nullptr);
  const MPMetaData &m = c.mpc->metaData;
  SourceClip first(64, 48, n, 8);
  const PrecompRun initial = RunPrecompressor(params, first, 1, {}, {}, c.mpc);
  bool anyComplexity = false;
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const FrameOutcome &o = initial.outcomes[i];
    EXPECT_EQ(m.pixTypeByDisplay[i], o.code);
    EXPECT_EQ(m.complexityByDisplay[i], o.complexity);
    EXPECT_EQ(m.preprocessSettings[i].blurStrength, AutoBlurStrength(o.motionMeasure));
    anyComplexity = anyComplexity || o.complexity > 0;
  }
  EXPECT_TRUE(anyComplexity);
  EXPECT_EQ(m.sceneFlagByDisplay[8], 1);

  // A later pass over the same source gives the same decisions; a type the
  // controller changed between the passes is followed.
  c.mpc->passType = kJVTLibPassType_MultiPass_FileSizePass;
  c.mpc->metaData.pixTypeByDisplay[6] = 2;  // the P picture becomes an I picture
  std::vector<int> expected = initial.Codes();
  expected[6] = 2;
  SourceClip again(64, 48, n, 8);
  const PrecompRun later = RunPrecompressor(params, again, 1, {}, {}, c.mpc);
  EXPECT_EQ(later.Codes(), expected);
  EXPECT_EQ(later.Order(), initial.Order());
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(later.outcomes[i].complexity, initial.outcomes[i].complexity);
    // The first frame keeps the flag it came with.
    EXPECT_EQ(later.outcomes[i].sceneChange, i == 0 ? 0u : initial.outcomes[i].sceneChange);
  }
}

TEST(MultipassPrecompressor, WithoutAControllerNothingIsRecorded) {
  const jvtLibParams params = MaskedParams();
  SourceClip a(64, 48, 9), b(64, 48, 9);
  const PrecompRun single = RunPrecompressor(params, a, 1);
  Controller c(9, params);
  ASSERT_NE(c.mpc, nullptr);
  // The initial pass decides as a single pass does.
  const PrecompRun initial = RunPrecompressor(params, b, 1, {}, {}, c.mpc);
  EXPECT_EQ(initial.outcomes, single.outcomes);
  EXPECT_EQ(initial.batches, single.batches);
}

// With variable frame types the initial pass keeps its decisions in the
// record, not in the frames: the frame-level motion analysis measures each
// new frame against the last frame that the record types as a reference.
TEST(MultipassPrecompressor, InitialPassMeasuresMotionAgainstRecordedReferences) {
  jvtLibParams params = MaskedParams();
  params.precompFrameTypeSelection = 1;
  const uint32_t n = 12;
  Controller c(n, params);
  ASSERT_NE(c.mpc, nullptr);
  const MPMetaData &m = c.mpc->metaData;
  SourceClip clip(64, 48, n);
  ThreadPool *pool = ThreadPoolNew(1);
  ASSERT_NE(pool, nullptr);
  Precompressor *p = nullptr;
  ASSERT_EQ(PrecompressorNew(1, &params, &p, pool, &clip.frames[0]->pixels), 0);
  std::vector<Frame *> out(PrecompGroupSize(&params));
  uint32_t referencesSeen = 0;
  auto push = [&](Frame *f) {
    uint32_t count = 0;
    EXPECT_EQ(p->PushFrame(c.mpc, &params, f, out.data(), uint32_t(out.size()), &count), 0);
    const Frame *ref = p->decider.motionReferenceFrame;
    if (!ref) return;
    ++referencesSeen;
    ASSERT_LT(ref->displayIndex, n);
    EXPECT_TRUE(PixTypeCountsAsReference(m.pixTypeByDisplay[ref->displayIndex]))
        << "frame " << ref->displayIndex << " recorded as " << int(m.pixTypeByDisplay[ref->displayIndex]);
  };
  for (Frame *f : clip.frames) push(f);
  for (int guard = 0; p->HeldFrames() > 0 && guard < 100; ++guard) push(nullptr);
  PrecompressorDispose(p);
  ThreadPoolDispose(pool);
  EXPECT_GT(referencesSeen, 0u);
  uint32_t nonReference = 0;
  for (uint32_t i = 0; i < n; ++i) nonReference += PixTypeCountsAsReference(m.pixTypeByDisplay[i]) ? 0 : 1;
  EXPECT_GT(nonReference, 0u);  // the record holds both kinds, so the choice is tested
}

}  // namespace
