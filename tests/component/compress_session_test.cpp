// End to end through the stand-in host: a session of every usage preset
// compresses a clip; the samples with their avcC decode in ffmpeg and
// h264dec to the encoder's own reconstruction, sync flags stand exactly on
// the IDR samples, every pixel buffer ends unlocked and nothing of the
// host's is left alive; the host program writes the same stream. Sources of
// 32-bit pixels code the pictures of their conversion.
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
#include "host/processor_fixed_routines.h"
#include "jvtlib/stream_support.h"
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

// The frame index the library gave each emitted picture, as the last coded
// picture's record holds it after a request that emitted exactly one; -1
// for a picture emitted with others in one request.
struct FrameIndexCapture {
  ParamsCapture params;
  std::vector<int64_t> indices;
};

void CaptureFrameIndices(void *context, const JVTCompGlob *glob, size_t emittedSoFar) {
  auto *c = static_cast<FrameIndexCapture *>(context);
  CaptureParams(&c->params, glob, emittedSoFar);
  const size_t before = c->indices.size();
  if (emittedSoFar == before + 1 && glob->encoder != nullptr)
    c->indices.push_back(int64_t(glob->encoder->output.info.frameIndex));
  while (c->indices.size() < emittedSoFar) c->indices.push_back(-1);
}

// Frames the compressor cannot read, handed over first and before the last
// frame, are refused and left out, in a session whose host gives the frame
// count and in a multipass one whose counting pass counts the frames (and
// refuses those too): the frames it codes keep the indices of their places
// among the coded frames, the last of them is the one marked last (coded as
// an IDR picture), and the stream is the library's of exactly those frames
// with the last one marked.
TEST_F(FrameOptionsSession, AFrameThatCannotBeReadIsNotCounted) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 8);
  for (const char *usage : {"venku", "multipass"}) {
    SCOPED_TRACE(usage);
    const bool multipass = std::string(usage) == "multipass";
    CompressSettings settings;
    settings.width = clip.width;
    settings.height = clip.height;
    settings.frames = clip.frames;
    settings.usage = usage;
    settings.unreadableBefore = {0, 7};
    FrameIndexCapture capture;
    CompressOutcome outcome;
    RunCompressSession(host_, control_, settings, clip.i420.data(), &outcome, &CaptureFrameIndices, &capture);
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(outcome.lockedPixelBuffers, 0u) << "the refused frames' buffers too are unlocked";
    EXPECT_EQ(outcome.dropped, 0u);
    ASSERT_EQ(outcome.samples.size(), size_t(clip.frames));
    const CompressedSample *last = nullptr;
    for (const CompressedSample &sample : outcome.samples)
      if (last == nullptr || sample.displayTimeStamp > last->displayTimeStamp) last = &sample;
    EXPECT_EQ(last->displayTimeStamp, int64_t(clip.frames - 1) * 1001);
    EXPECT_TRUE(HoldsIdrSlice(last->data)) << "the last frame is not marked last";
    ASSERT_TRUE(capture.params.seen);
    encodetest::EncodeResult result;
    result.stream = CompressedStreamAsAnnexB(outcome);
    if (multipass) {
      // The output pass replays stored pictures: the library gives them no
      // indices of their own to capture.
      int status = 0;
      result.recon = MultipassReconstruction(clip, capture.params.params, &status);
      ASSERT_EQ(status, 0);
      result.pictures = clip.frames;
    } else {
      for (size_t i = 0; i < outcome.samples.size(); i++)
        EXPECT_EQ(outcome.samples[i].displayTimeStamp, int64_t(i) * 1001) << "sample " << i;
      std::vector<int64_t> indices(size_t(clip.frames));
      for (size_t i = 0; i < indices.size(); i++) indices[i] = int64_t(i);
      EXPECT_EQ(capture.indices, indices);
      std::vector<encodetest::FrameRequest> requests(size_t(clip.frames));
      requests.back().request = 1;
      const encodetest::EncodeResult library =
          encodetest::EncodeWithParams(clip, capture.params.params, true, requests);
      ASSERT_EQ(library.status, 0);
      result.recon = library.recon;
      result.pictures = library.pictures;
    }
    encodetest::CheckDecoders(clip, result, std::string("session_unreadable_frames_") + usage);
  }
}

// Pictures of 32-bit pixels (alpha, R, G, B): colour ramps that pan, a
// bright block that moves, and alpha bytes of their own, which the
// compressor does not code.
std::vector<uint8_t> MakeArgbClip(int width, int height, int frames) {
  std::vector<uint8_t> argb(size_t(frames) * width * height * 4);
  for (int f = 0; f < frames; f++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        uint8_t *p = &argb[((size_t(f) * height + y) * width + x) * 4];
        const bool block = x >= 8 + 3 * f && x < 28 + 3 * f && y >= 10 && y < 30;
        p[0] = uint8_t(x * 37 + y * 11 + f);
        p[1] = block ? 250 : uint8_t(4 * (x + 2 * f));
        p[2] = block ? 240 : uint8_t(3 * y + x / 2);
        p[3] = uint8_t(255 - 2 * x - y + 5 * f);
      }
  return argb;
}

// The I420 pictures the conversion gives for a source gamma level: each
// picture into planar 4:2:0 of its size rounded up to whole macroblocks,
// through tables of that gamma, then cropped.
encodetest::Clip ConvertedClip(const std::vector<uint8_t> &argb, int width, int height, int frames, int32_t level) {
  ColorConversionTables *tables = nullptr;
  EXPECT_EQ(NewColorConversionTables(&tables), 0);
  EXPECT_EQ(SetUpGammaTables(level, tables->gamma8, tables->gammaSum), 0);
  encodetest::Clip clip{width, height, frames, {}};
  const int aw = (width + 15) & ~15, ah = (height + 15) & ~15;
  std::vector<uint8_t> planar(size_t(aw) * ah * 3 / 2);
  uint8_t *y = planar.data(), *cb = y + size_t(aw) * ah, *cr = cb + size_t(aw) * ah / 4;
  for (int f = 0; f < frames; f++) {
    Convert32ARGBToPlanar420(&argb[size_t(f) * width * height * 4], y, cb, cr, &width, &height, aw, ah, 4 * width,
                             tables);
    for (int r = 0; r < height; r++) clip.i420.insert(clip.i420.end(), y + size_t(r) * aw, y + size_t(r) * aw + width);
    for (const uint8_t *plane : {cb, cr})
      for (int r = 0; r < height / 2; r++)
        clip.i420.insert(clip.i420.end(), plane + size_t(r) * (aw / 2), plane + size_t(r) * (aw / 2) + width / 2);
  }
  ReleaseGammaTables(tables);
  return clip;
}

// A session that hands the compressor 32-bit pixel buffers codes the
// pictures their conversion gives, through the gamma level the buffers
// carry (2.2 without one): its stream decodes in ffmpeg and h264dec to the
// library's reconstruction of exactly those pictures, and the host program
// given the same pixels and gamma writes the same stream.
TEST_F(ComponentThroughHost, ThirtyTwoBitSourcesCodeTheirConvertedPictures) {
  constexpr int kWidth = 88, kHeight = 72, kFrames = 6;
  const std::vector<uint8_t> argb = MakeArgbClip(kWidth, kHeight, kFrames);
  const struct {
    const char *name;
    double gamma;  // 0: no attachment
    int32_t level;
  } cases[] = {{"argb_no_gamma", 0.0, kIdentityGammaLevel},
               {"argb_gamma_2_2", 2.2, kIdentityGammaLevel},
               {"argb_gamma_1_8", 1.8, 0x1CCCD}};
  std::vector<std::vector<uint8_t>> streams, pictures;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gamma > 0.0) {
      EXPECT_EQ(HostDoubleToFixed(c.gamma), c.level) << "the level the host makes of the gamma";
    }
    const encodetest::Clip expected = ConvertedClip(argb, kWidth, kHeight, kFrames, c.level);
    CompressSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frames = kFrames;
    settings.argb = true;
    settings.gamma = c.gamma;
    ParamsCapture capture;
    CompressOutcome outcome;
    RunCompressSession(host_, control_, settings, argb.data(), &outcome, &CaptureParams, &capture);
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(outcome.lockedPixelBuffers, 0u);
    ASSERT_EQ(outcome.samples.size(), size_t(kFrames));
    ASSERT_TRUE(capture.seen);
    std::vector<encodetest::FrameRequest> requests(kFrames);
    requests.back().request = 1;
    const encodetest::EncodeResult library = encodetest::EncodeWithParams(expected, capture.params, true, requests);
    ASSERT_EQ(library.status, 0);
    encodetest::EncodeResult result;
    result.stream = CompressedStreamAsAnnexB(outcome);
    result.recon = library.recon;
    result.pictures = library.pictures;
    encodetest::CheckDecoders(expected, result, c.name);
    streams.push_back(result.stream);
    pictures.push_back(expected.i420);

    const std::string stem = "/tmp/" + std::string(c.name) + "_" + std::to_string(getpid());
    {
      std::ofstream file(stem + ".argb", std::ios::binary);
      file.write(reinterpret_cast<const char *>(argb.data()), std::streamsize(argb.size()));
    }
    const std::string gamma = c.gamma > 0.0 ? " --gamma " + std::to_string(c.gamma) : "";
    const std::string command = std::string(HOSTRUN_PATH) + " compress --argb" + gamma + " " + stem + ".argb " +
                                std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + stem + ".264";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream written(stem + ".264", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == result.stream) << "hostrun wrote " << bytes.size() << " bytes, the session "
                                        << result.stream.size();
    std::remove((stem + ".argb").c_str());
    std::remove((stem + ".264").c_str());
  }
  EXPECT_EQ(streams[0], streams[1]) << "2.2 is the gamma of a buffer without one";
  EXPECT_NE(pictures[2], pictures[0]) << "another gamma gives other pictures";
  EXPECT_NE(streams[2], streams[0]);
}

// The host program takes --gamma only with --argb, --argb not with --alpha,
// and a clip only of whole 32-bit pictures.
TEST(HostProgram, RefusesWhatThirtyTwoBitInputCannotTake) {
  const std::string stem = "/tmp/argb_refused_" + std::to_string(getpid());
  {
    std::ofstream file(stem + ".in", std::ios::binary);
    const std::vector<char> bytes(16 * 16 * 4 + 2, 0);
    file.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string tail = " " + stem + ".in 16 16 " + stem + ".264 2>/dev/null";
  for (const char *options : {" --gamma 1.8", " --argb --alpha", " --argb --gamma 0", " --argb --gamma x", " --argb"}) {
    const std::string command = std::string(HOSTRUN_PATH) + " compress" + options + tail;
    EXPECT_NE(std::system(command.c_str()), 0) << command;
    std::ifstream written(stem + ".264");
    EXPECT_FALSE(written.good()) << command;
  }
  std::remove((stem + ".in").c_str());
}

INSTANTIATE_TEST_SUITE_P(Usages, CompressSession, ::testing::ValuesIn(kSessionCases),
                         [](const ::testing::TestParamInfo<SessionCase> &info) {
                           return std::string(info.param.usage) + "_" + std::to_string(info.param.width);
                         });

}  // namespace
