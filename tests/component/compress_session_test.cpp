// End to end through the stand-in host: a session of every usage preset
// compresses a clip; the samples with their avcC decode in ffmpeg and
// h264dec to the encoder's own reconstruction, sync flags stand exactly on
// the IDR samples, every pixel buffer ends unlocked and nothing of the
// host's is left alive; the host program writes the same stream.
#include "tools/hostrun/host/compress_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/api/enc_handle.h"
#include "component/comp_encode.h"
#include "tests/component/component_fixture.h"
#include "tests/encoder/support/encode_support.h"

namespace {

// The parameter record the component made its encoder with: the library
// given the same record and the same clip reconstructs the same pictures.
struct ParamsCapture {
  bool seen = false;
  jvtLibParams params{};
};

void CaptureParams(void *context, const JVTCompGlob *glob, size_t) {
  auto *c = static_cast<ParamsCapture *>(context);
  if (c->seen || glob == nullptr || glob->encoder == nullptr) return;
  c->params = glob->encoder->savedParams;
  c->seen = true;
}

// Whether a sample of 4-byte length-prefixed units holds an IDR slice.
bool HoldsIdrSlice(const std::vector<uint8_t> &sample) {
  for (size_t at = 0; at + 4 < sample.size();) {
    const uint32_t n = uint32_t(sample[at]) << 24 | uint32_t(sample[at + 1]) << 16 | uint32_t(sample[at + 2]) << 8 |
                       sample[at + 3];
    if ((sample[at + 4] & 0x1F) == 5) return true;
    at += 4 + size_t(n);
  }
  return false;
}

// The library run through the passes the component ran with the same
// record: every pass codes the clip again (the last frame marked), a picture
// a pass keeps has its reconstruction from the pass before, by its place in
// coding order; the stream of the last coding pass is the one replayed.
std::vector<uint8_t> MultipassReconstruction(const encodetest::Clip &clip, jvtLibParams params, int *status) {
  params.multipassCacheInLibrary = 1;
  JVTLibCompHandle *h = encodetest::NewEncoderWithParams(params, clip.frames, status);
  if (h == nullptr) return {};
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h)), picture;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> recon;
  uint8_t first = 0;
  JVTLibCompGetPassType(h, &first);
  uint32_t type = first;
  for (int pass = 0; *status == 0 && pass < 16 && type != kJVTLibPassType_MultiPass_NoFurtherPass; pass++) {
    *status = JVTLibCompBeginPass(h, 0, type);
    uint32_t pending = 1, at = 0;
    for (int f = 0; *status == 0 && (f < clip.frames || (pending && f < 2 * clip.frames + 600)); ++f) {
      PixelData pd = encodetest::SourcePicture(clip, f);
      const bool drain = f >= clip.frames;
      if (f == clip.frames - 1) pd.requestByte = 1;
      uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
      uint8_t info[kJVTLibCompFrameInfoBytes];
      *status = JVTLibCompEncodeFrame(h, nullptr, drain ? nullptr : &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                      &bytes, out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
      if (*status != 0) break;
      if (skipped != 0) {
        at++;
      } else if (bytes > 0) {
        JVTLibMultipassCachePerFrameData(h, at, int32_t(bytes), out.data(), 0, info);
        encodetest::CopyReconstruction(h, clip, &picture);
        int32_t poc = 0;
        JVTLibCompGetEncodedFrameInfo(info, 0, &poc);
        if (at < recon.size()) recon[at] = {poc, picture};
        else recon.emplace_back(poc, picture);
        at++;
      }
    }
    if (*status == 0) *status = JVTLibCompBetweenPass(clip.frames, h, &type);
  }
  JVTLibCompDispose(h);
  std::stable_sort(recon.begin(), recon.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<uint8_t> all;
  for (const auto &p : recon) all.insert(all.end(), p.second.begin(), p.second.end());
  return all;
}

struct SessionCase {
  const char *usage;
  int width, height, frames;
};

const SessionCase kSessionCases[] = {
    {"default", 176, 144, 10}, {"venku", 176, 144, 10}, {"broadcast", 176, 144, 10}, {"capture", 176, 144, 10},
    {"zint", 176, 144, 10},    {"brevant", 176, 144, 10}, {"caldra", 176, 144, 10}, {"default", 90, 70, 7},
    {"multipass", 176, 144, 10},
};

class CompressSession : public ComponentThroughHost, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(CompressSession, DecodesToTheReconstructionWithSyncOnIdr) {
  const SessionCase &c = GetParam();
  const std::string name = std::string("session_") + c.usage + "_" + std::to_string(c.width);
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(c.width, c.height, c.frames);
  CompressSettings settings;
  settings.width = c.width;
  settings.height = c.height;
  settings.frames = c.frames;
  settings.usage = c.usage;
  ParamsCapture capture;
  CompressOutcome outcome;
  RunCompressSession(host_, control_, settings, clip.i420.data(), &outcome, &CaptureParams, &capture);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.lockedPixelBuffers, 0u);
  EXPECT_EQ(outcome.dropped, 0u);
  ASSERT_EQ(outcome.samples.size(), size_t(c.frames));
  ASSERT_TRUE(capture.seen);
  int idrSamples = 0;
  for (size_t i = 0; i < outcome.samples.size(); i++) {
    const CompressedSample &s = outcome.samples[i];
    const bool idr = HoldsIdrSlice(s.data);
    idrSamples += idr;
    EXPECT_EQ((s.flags & kSampleFlagNotSync) == 0, idr) << "sample " << i << " flags " << std::hex << s.flags;
    EXPECT_TRUE(s.frameType == 'I' || s.frameType == 'P' || s.frameType == 'B') << "sample " << i;
    if (idr) {
      EXPECT_EQ(s.frameType, uint32_t('I'));
    }
  }
  EXPECT_GE(idrSamples, 1);

  encodetest::EncodeResult result;
  result.stream = CompressedStreamAsAnnexB(outcome);
  ASSERT_FALSE(result.stream.empty());
  // The component marks the last frame of a known count in the source
  // record's request byte.
  if (std::string(c.usage) == "multipass") {
    int status = 0;
    result.recon = MultipassReconstruction(clip, capture.params, &status);
    ASSERT_EQ(status, 0);
    result.pictures = c.frames;
  } else {
    std::vector<encodetest::FrameRequest> requests(size_t(c.frames));
    requests.back().request = 1;
    const encodetest::EncodeResult library = encodetest::EncodeWithParams(clip, capture.params, true, requests);
    ASSERT_EQ(library.status, 0);
    result.recon = library.recon;
    result.pictures = library.pictures;
  }
  encodetest::CheckDecoders(clip, result, name);

  // The host program, given the same clip, writes the same stream.
  const std::string input = "/tmp/" + name + "_" + std::to_string(getpid()) + ".yuv";
  const std::string output = "/tmp/" + name + "_" + std::to_string(getpid()) + ".264";
  {
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char *>(clip.i420.data()), std::streamsize(clip.i420.size()));
  }
  const std::string command = std::string(HOSTRUN_PATH) + " compress --usage " + c.usage + " " + input + " " +
                              std::to_string(c.width) + " " + std::to_string(c.height) + " " + output;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream written(output, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes == result.stream) << "hostrun wrote " << bytes.size() << " bytes, the session "
                                      << result.stream.size();
  std::remove(input.c_str());
  std::remove(output.c_str());
}

// A session of 176x144 pictures with per-frame options, and the library
// given the record the component made and the same requests (the last
// frame marked, as the component marks it).
class FrameOptionsSession : public ComponentThroughHost {
 protected:
  void Run(const CompressSettings &given, std::vector<encodetest::FrameRequest> requests, const std::string &name) {
    clip_ = encodetest::MakeSyntheticClip(176, 144, 8);
    CompressSettings settings = given;
    settings.width = clip_.width;
    settings.height = clip_.height;
    settings.frames = clip_.frames;
    ParamsCapture capture;
    RunCompressSession(host_, control_, settings, clip_.i420.data(), &outcome_, &CaptureParams, &capture);
    ASSERT_EQ(outcome_.status, 0) << outcome_.message;
    ASSERT_EQ(outcome_.samples.size(), size_t(clip_.frames));
    requests.resize(size_t(clip_.frames));
    requests.back().request = 1;
    library_ = encodetest::EncodeWithParams(clip_, capture.params, true, requests);
    ASSERT_EQ(library_.status, 0);
    encodetest::EncodeResult result;
    result.stream = CompressedStreamAsAnnexB(outcome_);
    result.recon = library_.recon;
    result.pictures = library_.pictures;
    encodetest::CheckDecoders(clip_, result, name);
  }
  encodetest::Clip clip_;
  CompressOutcome outcome_;
  encodetest::EncodeResult library_;
};

// A frame whose options ask for a key frame comes out as an IDR sample,
// marked sync, and the stream still decodes to the reconstruction.
TEST_F(FrameOptionsSession, AKeyFrameTheHostAsksForIsAnIdrSample) {
  CompressSettings settings;
  settings.keyFrames = {5};
  std::vector<encodetest::FrameRequest> requests(6);
  requests[5].forceKeyFrame = 1;
  Run(settings, requests, "session_key_frame");
  std::vector<CompressedSample> byTime = outcome_.samples;
  ASSERT_EQ(byTime.size(), 8u);
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const auto &a, const auto &b) { return a.displayTimeStamp < b.displayTimeStamp; });
  EXPECT_TRUE(HoldsIdrSlice(byTime[5].data));
  EXPECT_EQ(byTime[5].flags & kSampleFlagNotSync, 0u) << std::hex << byTime[5].flags;
  EXPECT_EQ(byTime[5].frameType, uint32_t('I'));
  EXPECT_FALSE(HoldsIdrSlice(byTime[4].data));
}

// A video-chat session whose frame options carry the far end's skipped
// slice: the component hands the list to the library, which codes that
// slice with skips only; the library given the same list reconstructs the
// same pictures.
TEST_F(FrameOptionsSession, TheFarEndsSliceMapsReachTheEncoder) {
  CompressSettings settings;
  settings.usage = "venku";
  settings.sliceMaps = {{4, FourCC("fmss"), {0}}};
  std::vector<encodetest::FrameRequest> requests(5);
  requests[4].skippedSlices = {0};
  Run(settings, requests, "session_slice_maps");
  // One picture (the one coded in the call that brought the list) is all
  // skips but for what the skip rule cannot take.
  EXPECT_EQ(std::count_if(library_.percentSkipped.begin(), library_.percentSkipped.end(), [](int p) { return p >= 90; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Usages, CompressSession, ::testing::ValuesIn(kSessionCases),
                         [](const ::testing::TestParamInfo<SessionCase> &info) {
                           return std::string(info.param.usage) + "_" + std::to_string(info.param.width);
                         });

}  // namespace
