// The picture's frame motion is analysed on the thread pool before the
// picture is coded, and the slices coded in parallel then refine and read
// its records (each slice rewrites only its own macroblocks' records, and
// reads its neighbours' only inside the slice). Several threads must give
// the stream of one thread, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

TEST(EncodeFrameMotionThreads, AnalysisAndSlicesOnFourThreadsGiveTheStreamOfOne) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 5);
  // -15 the inter decision: 0 seeds the windows from the analysed motion
  // alone, 2 refines poor seeds and rewrites the records, 5 the search
  // object; -34 slices, -06 B pictures, -35 threads.
  const std::vector<std::vector<std::string>> settings = {
      {"-15", "0", "-34", "3", "-06", "1"},
      {"-15", "2", "-34", "4", "-06", "1"},
      {"-15", "5", "-34", "2", "-06", "0"},
  };
  for (const auto &s : settings) {
    std::vector<std::string> one = s, four = s;
    one.insert(one.end(), {"-35", "1"});
    four.insert(four.end(), {"-35", "4"});
    const encodetest::EncodeResult a = encodetest::Encode(clip, one);
    const encodetest::EncodeResult b = encodetest::Encode(clip, four);
    ASSERT_EQ(a.status, 0) << s[1];
    ASSERT_EQ(b.status, 0) << s[1];
    EXPECT_EQ(a.pictures, clip.frames) << s[1];
    EXPECT_TRUE(a.stream == b.stream) << "-15 " << s[1];
    EXPECT_TRUE(a.recon == b.recon) << "-15 " << s[1];
  }
}

}  // namespace
