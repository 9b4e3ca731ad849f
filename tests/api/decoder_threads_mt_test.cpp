// Whole streams with several slices per picture decoded with four threads:
// the slices of a picture run as tasks on the decoder's pool, and every
// output picture must still match the md5 of an independent decoder. Small
// streams, so that the decode also runs under the thread sanitizer, which
// then also checks that no slice reads samples another slice is writing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decode_session.h"
#include "md5.h"
#include "tests/common/test_data.h"

namespace {

// The md5 lines of a reference list, one per picture.
std::vector<std::string> Md5Lines(const std::string &path) {
  std::vector<unsigned char> bytes;
  std::vector<std::string> lines;
  if (!testdata::ReadFile(path, &bytes)) return lines;
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  for (std::string line; text >> line;) lines.push_back(line);
  return lines;
}

TEST(DecoderThreads, MultiSliceStreamsWithFourThreadsMatchTheReferenceMd5s) {
  JVT_REQUIRE_SHARED();
  // Three CAVLC slices per QCIF picture; six or seven CABAC slices of a
  // High-profile 336x272 picture, B pictures among them; four CABAC slices
  // of mixed types (I, P and B in one picture); CAVLC slices of uneven
  // lengths over several reference pictures. The macroblocks beside a slice
  // boundary, above it and on its row, are decoded by another thread at the
  // same time.
  const char *kStreams[] = {"SVA_Base_B", "high_slicesize", "CABAST3_Sony_E", "MR1_BT_A"};
  const char *kSuffix[] = {".264", ".264", ".jsv", ".h264"};
  for (size_t i = 0; i < sizeof(kStreams) / sizeof(kStreams[0]); ++i) {
    const std::string stem = kStreams[i];
    SCOPED_TRACE(stem);
    std::vector<unsigned char> stream;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + stem + kSuffix[i]), &stream));
    const std::vector<std::string> expected = Md5Lines(testdata::SharedPath("conformance/md5/" + stem + ".md5"));
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got;
    DecodeOptions options;
    options.threads = 4;
    const DecodeResult result =
        DecodeStream(stream.data(), stream.size(), options, [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
          got.push_back(Md5Hex(i420, size));
        });
    EXPECT_TRUE(result.created) << result.message;
    EXPECT_EQ(result.failedPushes, 0u) << "first status " << result.firstError;
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "picture " << k;
  }
}

// A picture that is late lets the decoder leave the deblocking out of its
// non-reference slices whose average QP is low; that choice is made when a
// slice ends, so rows the slice hands to the loop filter while it decodes
// would be filtered anyway. Four CABAC slices per picture at QP 28, and a
// time record that makes the skip threshold 34: every non-reference picture
// must come out unfiltered (the md5s of an independent decoder told to skip
// the loop filter of non-reference pictures), with one thread and with four.
TEST(DecoderThreads, LateNonReferenceSlicesSkipDeblockingWithAnyThreadCount) {
  JVT_REQUIRE_SHARED();
  const char *kExpected[] = {
      "55ab5fb5e9e68b799a93132f582e3447",
      "856c79461a668f66e274a1db3c6007d5",
      "44f0eb8a72f5b9bac276c4426ebe9f82",
      "4e853ce58c09b5c78cebf585382d6d2e",
      "5f4bf79af98bb632193b75f32c15594c",
      "261d1b10fb25609f8a92d53d604b2d09",
      "c680f239d223479055bbbbf5b0476150",
      "49de9c754a70d9e55e0a82df721f6d44",
      "74850760d4cb00b012301c2e1bc11074",
      "62b7e8ecb385985c06ced144245b2368",
      "21acffecb217fc4565c2222fb456c692",
      "f69eb74f11e5f3de855cde7c73e4fab1",
      "fe1922c4d7c76be22328f7e323b2e79a",
      "c19722d3052a622be22943a55fbccf5e",
      "f79bc97f6d243991f3437929b20707e2",
      "1117e2bc58b0cfb643aab7107df6da07",
      "a0a53a1b546ce9b4ea7fbd58bae7d3e2",
      "4327ec1f3590dbfba50e353dd096c9b7",
      "df401c09b9209f67f9817a9504869ca9",
      "8363cf5f82eaef3db87c9d1a7e287f09",
      "c65cbf2a4f91adee3ceec9cd48fb427f",
      "f4c8d10e76c1807938f7341a7e66b04a",
      "116ba8da38086c98b5846c488d313eab",
      "1e175d5b747ba203f2a867842fd4f1f1",
      "c342c52898245ff7339dc78c3a37be2a",
  };
  std::vector<unsigned char> stream;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/CABAST3_Sony_E.jsv"), &stream));
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> got;
    DecodeOptions options;
    options.threads = threads;
    options.timing = JVTLibDecoTimeRecord{0, 0, 0x10000};
    const DecodeResult result =
        DecodeStream(stream.data(), stream.size(), options, [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
          got.push_back(Md5Hex(i420, size));
        });
    EXPECT_EQ(result.failedPushes, 0u) << "first status " << result.firstError;
    ASSERT_EQ(got.size(), std::size(kExpected));
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], kExpected[k]) << "picture " << k;
  }
}

}  // namespace
