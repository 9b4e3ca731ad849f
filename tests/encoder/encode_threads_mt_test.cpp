// Slices coded on several threads give the same stream, byte for byte, and
// the same reconstruction as one thread.
#include <gtest/gtest.h>

#include "tests/encoder/support/encode_support.h"

namespace {

TEST(EncodeThreads, SliceThreadsGiveTheStreamOfOneThread) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 4);
  for (const char *cabac : {"0", "1"}) {
    const encodetest::EncodeResult one = encodetest::Encode(clip, {"-37", cabac, "-34", "4", "-35", "1"});
    ASSERT_EQ(one.status, 0);
    for (const char *threads : {"2", "4"}) {
      const encodetest::EncodeResult many = encodetest::Encode(clip, {"-37", cabac, "-34", "4", "-35", threads});
      ASSERT_EQ(many.status, 0) << threads;
      EXPECT_TRUE(many.stream == one.stream) << threads << " threads, CABAC " << cabac;
      EXPECT_TRUE(many.recon == one.recon) << threads << " threads, CABAC " << cabac;
    }
  }
}

}  // namespace
