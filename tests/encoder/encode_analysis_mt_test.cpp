// The analysis stage runs several source frames at once on the thread pool,
// as deep as its pipe: the pipe depth and the thread count must not change
// the pictures, the picture types or a single byte of the stream.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

struct Setting {
  const char *name;
  std::vector<std::string> options;
};

TEST(EncodeAnalysisThreads, PipeDepthAndThreadsGiveTheStreamOfOneFrameAtATime) {
  const encodetest::Clip clip = encodetest::JoinClips(encodetest::MakeSyntheticClip(176, 144, 7),
                                                      encodetest::MakeOtherScene(176, 144, 6));
  // -126 the pipe depth, -35 the thread count. Without look-ahead a frame
  // can be ready to code before the frame after it has been analysed; with
  // it the motion analysis, the scene decisions and the variable pattern
  // read the analysed frames.
  const Setting settings[] = {
      {"filters_no_look_ahead", {"-06", "2", "-124", "2", "-127", "300", "1"}},
      {"faster_analysis_no_look_ahead", {"-06", "1", "-160"}},
      {"variable_types_scene_cuts",
       {"-06", "2", "-46", "3", "-66", "1", "-71", "1", "-73", "1", "2", "-124", "1", "-127", "200", "2"}},
      {"fixed_scene_cuts_dyadic", {"-118", "3", "-46", "2", "-66", "1", "-73", "0", "2"}},
  };
  // The mode decision's quicker inter decision (-15 2) keeps the run short
  // under the thread checker; the analysis is the same with any decision.
  for (const Setting &s : settings) {
    std::vector<std::string> base = s.options;
    base.insert(base.end(), {"-15", "2", "-126", "1", "-35", "1"});
    const encodetest::EncodeResult one = encodetest::Encode(clip, base, false);
    ASSERT_EQ(one.status, 0) << s.name;
    ASSERT_EQ(one.pictures, clip.frames) << s.name;
    // Against one frame at a time on one thread: deeper pipes on one thread,
    // and with several threads.
    const std::pair<const char *, const char *> runs[] = {{"2", "1"}, {"3", "4"}, {"8", "1"}, {"8", "4"}};
    for (const auto &[depth, threads] : runs) {
      std::vector<std::string> options = s.options;
      options.insert(options.end(), {"-15", "2", "-126", depth, "-35", threads});
      const encodetest::EncodeResult r = encodetest::Encode(clip, options, false);
      ASSERT_EQ(r.status, 0) << s.name;
      EXPECT_TRUE(r.stream == one.stream) << s.name << ": depth " << depth << ", " << threads << " threads";
      EXPECT_TRUE(r.recon == one.recon) << s.name << ": depth " << depth << ", " << threads << " threads";
      EXPECT_EQ(r.sliceTypes, one.sliceTypes) << s.name << ": depth " << depth << ", " << threads << " threads";
    }
  }
}

}  // namespace
