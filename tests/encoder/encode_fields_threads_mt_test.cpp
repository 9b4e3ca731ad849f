// Field pictures coded in slices on several threads give the stream and the
// reconstruction of one thread.
#include <gtest/gtest.h>

#include "tests/encoder/support/encode_support.h"

namespace {

TEST(EncodeFieldsThreads, SliceThreadsGiveTheStreamOfOneThread) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 5);
  for (const char *cabac : {"0", "1"}) {
    const encodetest::EncodeResult one =
        encodetest::Encode(clip, {"-150", "1", "-06", "1", "-37", cabac, "-34", "4", "-35", "1"});
    ASSERT_EQ(one.status, 0);
    const encodetest::EncodeResult many =
        encodetest::Encode(clip, {"-150", "1", "-06", "1", "-37", cabac, "-34", "4", "-35", "4"});
    ASSERT_EQ(many.status, 0);
    EXPECT_TRUE(many.stream == one.stream) << "CABAC " << cabac;
    EXPECT_TRUE(many.recon == one.recon) << "CABAC " << cabac;
  }
}

}  // namespace
