// The encoder when memory runs out in the middle of an encode: every
// configuration reports out of memory (or codes on when it needs no more
// memory), never another status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/encoder/encoder_core.h"
#include "jvtlib/encoder.h"
#include "jvtlib/status.h"
#include "tests/encoder/support/encode_support.h"

namespace {

struct MemoryCase {
  const char *name;
  std::vector<std::string> options;
  int failFromPicture;  // allocations fail once this many pictures are coded
};

void PrintTo(const MemoryCase &c, std::ostream *os) { *os << c.name; }

class EncodeOutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(EncodeOutOfMemory, ReportsOutOfMemory) {
  const MemoryCase &c = GetParam();
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(64, 48, 6);
  int status = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, c.options, clip.frames, &status);
  ASSERT_NE(h, nullptr) << status;
  int pictures = 0;
  if (c.failFromPicture == 0) MemoryTestHook_FailAfter(0);
  const encodetest::EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *) {
    if (++pictures == c.failFromPicture) MemoryTestHook_FailAfter(0);
  });
  MemoryTestHook_FailAfter(-1);
  EXPECT_TRUE(r.status == kMemFullErr || r.status == kNoErr) << "status " << r.status;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeOutOfMemory,
    ::testing::Values(MemoryCase{"ippp_from_start", {"-06", "0"}, 0}, MemoryCase{"ippp", {"-06", "0"}, 1},
                      MemoryCase{"ibbp", {"-06", "2"}, 1}, MemoryCase{"ibbp_cabac", {"-06", "2", "-37", "1"}, 2},
                      MemoryCase{"faster_ibp", {"-160", "-06", "1"}, 1},
                      MemoryCase{"faster_from_start", {"-160", "-06", "1"}, 0},
                      MemoryCase{"threads", {"-06", "1", "-35", "2", "-34", "2"}, 1},
                      MemoryCase{"fields", {"-150", "1", "-06", "1"}, 1},
                      MemoryCase{"rate_control", {"-06", "1", "-30", "1", "-20", "100000"}, 1},
                      MemoryCase{"single_pass_model", {"-06", "1", "-30", "2", "-20", "100000"}, 1},
                      MemoryCase{"dyadic", {"-118", "3"}, 1}, MemoryCase{"search_object", {"-15", "4"}, 1}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

// A source frame needs a frame of the pool; when every frame is in use the
// pool grows, and when that allocation fails the frame is refused as out of
// memory (a whole picture, or the first field of a pair).
TEST(EncodeOutOfMemory, APoolThatCannotGrowRefusesTheFrame) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(64, 48, 2);
  for (const bool field : {false, true}) {
    SCOPED_TRACE(field ? "field" : "frame");
    int status = 0;
    JVTLibCompHandle *h = encodetest::NewEncoder(clip, {"-06", "0"}, clip.frames, &status);
    ASSERT_NE(h, nullptr) << status;
    FramePool &pool = h->encoderCore->framePool;
    for (uint32_t i = 0; i < pool.numFrames; ++i)
      if (pool.allFrames[i]) pool.allFrames[i]->consumerHold = 1;
    const uint32_t free = pool.numFreeFrames;
    pool.numFreeFrames = 0;
    std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
    PixelData pd = encodetest::SourcePicture(clip, 0);
    if (field) pd.fieldFlag = 1;
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, pending = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    MemoryTestHook_FailAfter(0);
    status = JVTLibCompEncodeFrame(h, nullptr, &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode, &bytes,
                                   out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
    MemoryTestHook_FailAfter(-1);
    EXPECT_EQ(status, kMemFullErr);
    for (uint32_t i = 0; i < pool.numFrames; ++i)
      if (pool.allFrames[i]) pool.allFrames[i]->consumerHold = 0;
    pool.numFreeFrames = free;
    JVTLibCompDispose(h);
  }
}

}  // namespace
