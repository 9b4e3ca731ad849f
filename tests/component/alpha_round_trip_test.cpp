// The alpha round trip through the stand-in host: a compression session
// with an alpha channel (an alpha plane made from luma) gives samples that
// hold each primary picture and its auxiliary picture, and an 'avcC' whose
// SPS entry carries the SPS extension. ffmpeg decodes the primary pictures
// to the video encoder's reconstruction and h264dec's alpha decoding gives
// the alpha encoder's; through the decompressor's 32-bit path the A channel
// is the alpha reconstruction and R, G, B are the video's pictures packed
// by the library's rule. The host program does the same from files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "component/comp_encode.h"
#include "component/deco_glob.h"
#include "tests/component/component_fixture.h"
#include "tests/component/support/deco_pictures.h"
#include "tests/encoder/support/encode_support.h"
#include "tools/hostrun/host/compress_session.h"
#include "tools/hostrun/host/deco_session.h"

namespace {

// The records the component made its two encoders with.
struct RecordsCapture {
  bool seen = false;
  jvtLibParams video{}, alpha{};
};

void CaptureRecords(void *context, const JVTCompGlob *glob, size_t) {
  auto *c = static_cast<RecordsCapture *>(context);
  if (c->seen || glob == nullptr || glob->encoder == nullptr || glob->alphaEncoder == nullptr) return;
  c->video = glob->encoder->savedParams;
  c->alpha = glob->alphaEncoder->savedParams;
  c->seen = true;
}

// The NAL unit types of a sample of 4-byte length-prefixed units.
std::vector<int> UnitTypes(const std::vector<uint8_t> &sample) {
  std::vector<int> types;
  for (size_t at = 0; at + 4 < sample.size();) {
    const uint32_t n = uint32_t(sample[at]) << 24 | uint32_t(sample[at + 1]) << 16 | uint32_t(sample[at + 2]) << 8 |
                       sample[at + 3];
    types.push_back(sample[at + 4] & 0x1F);
    at += 4 + size_t(n);
  }
  return types;
}

// A, R, G, B pixels of every picture as the decompressor packs them: the
// video picture as '2vuy' with the alpha plane behind it.
std::vector<uint8_t> ExpectedArgb(const encodetest::Clip &clip, const std::vector<uint8_t> &recon,
                                  const std::vector<uint8_t> &alphaRecon) {
  const uint32_t w = uint32_t(clip.width), h = uint32_t(clip.height);
  std::vector<uint8_t> all;
  for (int p = 0; p < clip.frames; ++p) {
    std::vector<uint8_t> source = I420To2vuy(recon.data() + clip.PictureBytes() * size_t(p), w, h);
    const auto alpha = alphaRecon.begin() + std::ptrdiff_t(size_t(w) * h * size_t(p));
    source.insert(source.end(), alpha, alpha + std::ptrdiff_t(size_t(w) * h));
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    JVTDecoPackVideoAndAlpha32(w, h, source.data(), int32_t(2 * w), argb.data(), int32_t(4 * w),
                               kDecoCoefficientsBT601);
    all.insert(all.end(), argb.begin(), argb.end());
  }
  return all;
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ComponentThroughHost, AlphaRoundTripsThroughThe32BitPath) {
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 6);
  const size_t plane = size_t(clip.width) * clip.height;
  CompressSettings settings;
  settings.width = clip.width;
  settings.height = clip.height;
  settings.frames = clip.frames;
  settings.alpha = true;
  RecordsCapture capture;
  CompressOutcome outcome;
  RunCompressSession(host_, control_, settings, clip.i420.data(), &outcome, &CaptureRecords, &capture);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.lockedPixelBuffers, 0u);
  ASSERT_EQ(outcome.samples.size(), size_t(clip.frames));
  ASSERT_TRUE(capture.seen);
  for (size_t i = 0; i < outcome.samples.size(); ++i) {
    const std::vector<int> types = UnitTypes(outcome.samples[i].data);
    // SEI and the primary picture's slices first, then the auxiliary
    // picture's slices.
    const auto slice = std::find_if(types.begin(), types.end(), [](int t) { return t == 1 || t == 5; });
    ASSERT_NE(slice, types.end()) << "sample " << i;
    EXPECT_TRUE(std::all_of(types.begin(), slice, [](int t) { return t == 6; })) << "sample " << i;
    const auto aux = std::find(slice, types.end(), 19);
    EXPECT_NE(aux, types.end()) << "sample " << i;
    EXPECT_TRUE(std::all_of(aux, types.end(), [](int t) { return t == 19; })) << "sample " << i;
    const bool idr = *slice == 5;
    EXPECT_EQ((outcome.samples[i].flags & kSampleFlagNotSync) == 0, idr) << "sample " << i;
  }

  // The library coding the clip and its luma as alpha with the component's
  // two records (the last frame marked as the component marks it).
  int status = 0;
  JVTLibCompHandle *video = encodetest::NewEncoderWithParams(capture.video, clip.frames, &status);
  ASSERT_NE(video, nullptr) << status;
  JVTLibCompHandle *alpha = encodetest::NewEncoderWithParams(capture.alpha, clip.frames, &status);
  ASSERT_NE(alpha, nullptr) << status;
  std::vector<uint8_t> luma;
  for (int f = 0; f < clip.frames; ++f) {
    const auto y = clip.i420.begin() + std::ptrdiff_t(clip.PictureBytes() * size_t(f));
    luma.insert(luma.end(), y, y + std::ptrdiff_t(plane));
  }
  std::vector<encodetest::FrameRequest> requests(size_t(clip.frames));
  requests.back().request = 1;
  const encodetest::AlphaEncodeResult library =
      encodetest::EncodeWithAlphaHandles(video, alpha, clip, luma, requests);
  ASSERT_EQ(library.status, 0);
  ASSERT_EQ(library.alphaPictures, clip.frames);

  encodetest::EncodeResult primary;
  primary.stream = CompressedStreamAsAnnexB(outcome);
  ASSERT_FALSE(primary.stream.empty());
  EXPECT_TRUE(primary.stream == library.stream) << "the session's stream differs from the library's";
  primary.recon = library.recon;
  primary.pictures = library.pictures;
  encodetest::CheckDecoders(clip, primary, "alpha_session");
  std::vector<uint8_t> planes;
  EXPECT_EQ(encodetest::DecodeAlphaWithH264dec(primary.stream, 3, "alpha_session", &planes), 0);
  EXPECT_TRUE(planes == library.alphaRecon) << "h264dec's alpha differs from the reconstruction";

  // The decompressor's 32-bit path, sample by sample.
  const std::vector<uint8_t> expected = ExpectedArgb(clip, library.recon, library.alphaRecon);
  DecoSession session(host_);
  ASSERT_EQ(session.Open(), "");
  ASSERT_EQ(session.Preflight(outcome.avcC, true), "");
  std::vector<uint8_t> argb;
  for (size_t i = 0; i < outcome.samples.size(); ++i) {
    std::vector<uint8_t> sample = outcome.samples[i].data;
    bool drawn = false;
    ASSERT_EQ(session.Decode(uint32_t(i + 1), sample, &drawn), "") << "sample " << i;
    ASSERT_TRUE(drawn) << "sample " << i;
    const std::vector<uint8_t> picture = session.CroppedPicture();
    ASSERT_EQ(picture.size(), plane * 4) << "sample " << i;
    argb.insert(argb.end(), picture.begin(), picture.end());
  }
  session.Close();
  ASSERT_EQ(argb.size(), expected.size());
  for (size_t p = 0; p < size_t(clip.frames); ++p)
    for (size_t i = 0; i < plane; ++i) {
      const size_t at = (p * plane + i) * 4;
      ASSERT_EQ(argb[at], library.alphaRecon[p * plane + i]) << "picture " << p << " pixel " << i << ": A";
      ASSERT_TRUE(std::equal(argb.begin() + std::ptrdiff_t(at + 1), argb.begin() + std::ptrdiff_t(at + 4),
                             expected.begin() + std::ptrdiff_t(at + 1)))
          << "picture " << p << " pixel " << i << ": R, G, B";
    }

  // The host program from files: compress --alpha, then decompress --argb.
  const std::string base = ::testing::TempDir() + "alpha_round_trip_" + std::to_string(getpid());
  {
    std::ofstream file(base + ".yuv", std::ios::binary);
    file.write(reinterpret_cast<const char *>(clip.i420.data()), std::streamsize(clip.i420.size()));
  }
  const std::string compress = std::string(HOSTRUN_PATH) + " compress --alpha " + base + ".yuv " +
                               std::to_string(clip.width) + " " + std::to_string(clip.height) + " " + base + ".264";
  ASSERT_EQ(std::system(compress.c_str()), 0) << compress;
  EXPECT_TRUE(ReadAll(base + ".264") == primary.stream) << "hostrun compress --alpha wrote another stream";
  const std::string decompress = std::string(HOSTRUN_PATH) + " decompress --argb " + base + ".264 " + base + ".argb";
  ASSERT_EQ(std::system(decompress.c_str()), 0) << decompress;
  EXPECT_TRUE(ReadAll(base + ".argb") == argb) << "hostrun decompress --argb wrote other pixels";
  for (const char *ext : {".yuv", ".264", ".argb"}) std::remove((base + ext).c_str());
}

}  // namespace
