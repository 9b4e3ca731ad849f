// The precompressor gives the same pixels, statistics and decisions for
// every pipe depth and with one or many threads.
#include <gtest/gtest.h>

#include <vector>

#include "codec/core/os_services.h"
#include "tests/ratecontrol/support/precomp_run.h"

namespace {

using namespace analysistest;

// Each set of parameters is run eight times, at four pipe depths with one and four threads. The
// first run, depth 1 on one thread, becomes the reference, and the other seven must match it frame
// by frame.
TEST(PrecompressorThreads, SameOutcomeForEveryDepthAndThreadCount) {
  DetectSimdLevel();
  struct Config {
    const char *name;
    jvtLibParams params;
  };
  jvtLibParams fixed = WithNonRef(AnalysisParams(), 2);
  fixed.precompLookAhead = 2;
  fixed.precompMotion = 1;
  fixed.precompMotionMasking = 1;
  fixed.maxShiftOfIdrAndI = 2;
  fixed.diffusionFilter = 2;
  fixed.blurFilterIterations = 2;
  fixed.blurFilterStrength = 300;
  jvtLibParams variable = fixed;
  variable.precompFrameTypeSelection = 1;
  // Three layers go with groups of 2^(3-1) = 4 pictures, so the two non-reference pictures of the
  // base set become three.
  jvtLibParams hierarchical = fixed;
  hierarchical.dhbfLayers = 3;
  hierarchical.numBframes = hierarchical.numNonRefFrames = 3;
  const Config configs[] = {{"fixed", fixed}, {"variable", variable}, {"hierarchical", hierarchical}};
  for (const Config &c : configs) {
    SCOPED_TRACE(c.name);
    PrecompRun reference;
    bool first = true;
    for (uint8_t depth : {1, 2, 3, 8}) {
      for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "depth " << int(depth) << ", " << threads << " threads");
        jvtLibParams p = c.params;
        p.precompPipeDepth = depth;
        // The clip is built anew for each run, so no run starts from frames that an earlier one
        // has handled.
        SourceClip clip(96, 64, 14, 8);
        const PrecompRun run = RunPrecompressor(p, clip, threads);
        // This has to stop the test on failure, because the loop below and the checks at the end
        // index the outcomes by frame number.
        ASSERT_EQ(run.outcomes.size(), 14u);
        if (first) {
          reference = run;
          first = false;
          continue;
        }
        EXPECT_EQ(run.Order(), reference.Order());
        for (size_t i = 0; i < run.outcomes.size(); ++i) {
          const FrameOutcome &a = run.outcomes[i], &b = reference.outcomes[i];
          EXPECT_TRUE(a == b) << "frame " << i << ": code " << a.code << "/" << b.code << ", motion cost "
                              << a.frameMotionCost << "/" << b.frameMotionCost << ", similarity "
                              << a.planeSimilarity << "/" << b.planeSimilarity << ", luma " << a.lumaHash << "/"
                              << b.lumaHash << ", complexity " << a.complexity << "/" << b.complexity;
        }
      }
    }
    // The content was analysed: a cut at 8 and motion costs measured.
    EXPECT_EQ(reference.outcomes[8].sceneChange, 1u);
    // Frame 3 lies well before the cut. Its value comes from the reference run, which the other
    // runs were compared with.
    EXPECT_NE(reference.outcomes[3].frameMotionCost, 0);
    EXPECT_EQ(reference.Order().size(), 14u);
  }
}

}  // namespace
