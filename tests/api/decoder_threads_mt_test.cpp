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

}  // namespace
