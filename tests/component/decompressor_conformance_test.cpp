// Every conformance stream, wrapped as the host hands it over ('avcC' plus
// samples of NAL units after 4-byte lengths), decodes through the
// decompressor to the pictures the library's decoder gives for the stream,
// turned into '2vuy' by the library's rule. The decompressor draws each
// sample's picture as its sample is decoded; the reference comes in display
// order, so the two are compared as collections of pictures (the order is
// checked end to end against ffmpeg by the hostrun test).
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "tests/common/test_data.h"
#include "tests/component/decompressor_fixture.h"
#include "tools/h264dec/decode_session.h"

namespace {

std::vector<std::string> StreamNames() {
  std::vector<std::string> names;
  const std::string dir = testdata::SharedPath("conformance/streams");
  if (!dir.empty()) names = testdata::ListDir(dir);
  if (names.empty()) names.push_back("");  // one skipped case without the folder
  return names;
}

size_t PictureHash(const uint8_t *bytes, size_t size) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(bytes), size));
}

class DecompressorConformance : public DecompressorThroughHost,
                                public ::testing::WithParamInterface<std::string> {};

TEST_P(DecompressorConformance, SamePicturesAsTheLibrary) {
  JVT_REQUIRE_SHARED();
  if (GetParam().empty()) GTEST_SKIP() << "no conformance streams";
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + GetParam()), &bytes));

  std::vector<size_t> reference;
  DecodeOptions options;
  const DecodeResult result = DecodeStream(bytes.data(), bytes.size(), options,
                                           [&](const uint8_t *i420, size_t, uint32_t width, uint32_t height) {
                                             const std::vector<uint8_t> p = I420To2vuy(i420, width, height);
                                             reference.push_back(PictureHash(p.data(), p.size()));
                                           });
  ASSERT_TRUE(result.created) << result.message;

  DecoStream stream;
  std::string error;
  ASSERT_TRUE(MakeDecoStream(bytes.data(), bytes.size(), &stream, &error)) << error;
  DecoSession &session = Session();
  ASSERT_EQ(session.Open(), "");
  ASSERT_EQ(session.Preflight(stream.avcC, false), "");
  std::vector<size_t> drawn;
  for (size_t i = 0; i < stream.samples.size(); ++i) {
    bool wasDrawn = false;
    ASSERT_EQ(session.Decode(uint32_t(i + 1), stream.samples[i], &wasDrawn), "");
    ASSERT_TRUE(wasDrawn) << "sample " << i + 1;
    const std::vector<uint8_t> p = session.CroppedPicture();
    drawn.push_back(PictureHash(p.data(), p.size()));
  }
  session.Close();
  ASSERT_EQ(drawn.size(), reference.size());
  std::sort(drawn.begin(), drawn.end());
  std::sort(reference.begin(), reference.end());
  EXPECT_EQ(drawn, reference);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecompressorConformance, ::testing::ValuesIn(StreamNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param.empty() ? "none" : info.param;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
