// The faster mode decision on several slice threads gives the stream and the
// reconstruction of one thread, byte for byte: each slice reads only the
// motion records of its own macroblocks and of finished pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

TEST(EncodeFasterThreads, SliceThreadsGiveTheStreamOfOneThread) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 7);
  const std::vector<std::vector<std::string>> settings = {
      {"-37", "0", "-06", "2"},
      {"-37", "1", "-06", "1", "-44", "0"},
      {"-153", "100", "-152", "1", "-06", "2", "-56", "-55", "-16", "3"},
  };
  for (const auto &s : settings) {
    std::vector<std::string> base = {"-160", "-34", "4"};
    base.insert(base.end(), s.begin(), s.end());
    std::vector<std::string> single = base;
    single.insert(single.end(), {"-35", "1"});
    const encodetest::EncodeResult one = encodetest::Encode(clip, single);
    ASSERT_EQ(one.status, 0);
    for (const char *threads : {"2", "4"}) {
      std::vector<std::string> many = base;
      many.insert(many.end(), {"-35", threads});
      const encodetest::EncodeResult r = encodetest::Encode(clip, many);
      ASSERT_EQ(r.status, 0) << threads;
      EXPECT_TRUE(r.stream == one.stream) << threads << " threads, " << s[1] << " " << s[3];
      EXPECT_TRUE(r.recon == one.recon) << threads << " threads, " << s[1] << " " << s[3];
    }
  }
}

}  // namespace
