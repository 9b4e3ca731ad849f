// The usage setters' overrides: what each writes into the parsed record from
// the instance's settings, and the encoder initialisation around them.
#include "component/usage_setters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "component/comp_init.h"
#include "component/media_keys.h"
#include "jvtlib/encoder.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// An instance as open leaves it, for a picture of the given size.
JVTCompGlob OpenedGlob(int32_t width, int32_t height) {
  // Value initialisation zeroes the fields not set below, among them the target rate, the data
  // rate limit, usage and the non-reference frame count. A case therefore names only the settings
  // it changes.
  JVTCompGlob g{};
  g.width = width;
  g.height = height;
  g.allowTemporalCompression = 1;
  g.allowFrameReordering = 1;
  g.profile = 2;
  g.quality = 768;
  g.colourPrimaries = g.transferCharacteristics = g.matrixCoefficients = 2;
  g.videoFormat = 5;
  g.maxFrameDelayCount = -1;
  g.compressedDataFormat = 5;
  return g;
}

enum class Setter { DefaultSinglePass, Venku, Broadcasting, Capture, Zint, Brevant, Caldra, MultiPass };

// Gives the setters one call shape so that a table can choose among them. The multipass setter
// needs this most: it takes the parameters before the frame rate and has no machine argument.
int32_t RunSetter(Setter s, JVTCompGlob *g, FrameRateRecord *rate, jvtLibParams *p) {
  // This descriptor is performance class 1, the first row of the performance class test below.
  MachineDescriptor m{1, 1, 0};
  switch (s) {
    case Setter::DefaultSinglePass: return SetCompParametersForDefaultSinglePass(g, rate, p, &m, 1);
    case Setter::Venku: return SetCompParametersForVenku(g, rate, p, &m, 1);
    case Setter::Broadcasting: return SetCompParametersForBroadcasting(g, rate, p, &m, 1);
    case Setter::Capture: return SetCompParametersForCapture(g, rate, p, &m, 1);
    case Setter::Zint: return SetCompParametersFor_Zint(g, rate, p, &m, 1);
    case Setter::Brevant: return SetCompParametersFor_BrevantSP(g, rate, p, &m, 1);
    case Setter::Caldra: return SetCompParametersFor_CaldraSP(g, rate, p, &m, 1);
    case Setter::MultiPass: return SetCompParametersForMultiPass(g, p, rate);
  }
  // Reached only by a value outside the enumeration, as each enumerator returns from the switch.
  return 0;
}

// One table row: settings edits a freshly opened instance, the setter runs, and expect checks the
// outcome. Expect also receives the instance, because setters write corrected values back into it.
struct OverrideCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char *name;
  Setter setter;
  int32_t width, height;
  std::function<void(JVTCompGlob &)> settings;
  std::function<void(const JVTCompGlob &, const jvtLibParams &, const FrameRateRecord &)> expect;
};

const OverrideCase kOverrideCases[] = {
    {"quality_without_target", Setter::DefaultSinglePass, 640, 480, [](JVTCompGlob &) {},
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) {
       // The 640x480 text carries -30 2 and -20 1500000, yet the record ends with control type 0
       // and no target. With no target rate on the instance, the setter replaces what the text
       // asked for and works from quality.
       EXPECT_EQ(p.rcType, 0);
       // Quality 768 gives 19 in the general value and in the three per-picture-type ones. The
       // capture case turns 1023 into 12, so a higher quality means a lower number here.
       EXPECT_EQ(p.qp, 19);
       EXPECT_EQ(p.iq, 19);
       EXPECT_EQ(p.pq, 19);
       EXPECT_EQ(p.bq, 19);
       EXPECT_EQ(p.spatialQuality, 768);
       EXPECT_EQ(p.targetBitsPerSec, 0u);
       EXPECT_EQ(p.width, 640);
       EXPECT_EQ(p.pictureHeight, 480);
       EXPECT_EQ(p.useFasterSP, 1);  // the text's -160
       EXPECT_EQ(p.option191Value, 0);
     }},
    {"buffered_single_pass", Setter::DefaultSinglePass, 640, 480,
     [](JVTCompGlob &g) {
       // A target, a frame rate and a data rate limit together lead to control type 32; the
       // broadcasting case shows that the same three do not do so for every setter.
       g.targetBitsPerSec = 1000000;
       // Frame rates on the instance are 16.16 fixed point, so 30 << 16 is read back as 30.0
       // frames per second.
       g.expectedFrameRate = 30 << 16;
       g.dataRateLimit = {100000, 1.0f};
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &r) {
       EXPECT_EQ(p.rcType, 32);
       EXPECT_EQ(p.qp, 26);
       // The limit works out at 800000 bits per second, below the target, but this setter leaves
       // the target alone. The multipass setter lowers it in the same situation.
       EXPECT_EQ(p.targetBitsPerSec, 1000000u);
       // Despite its name, this field of the rate record carries the target bit rate; it follows
       // the record's target in the Venku and multipass cases too.
       EXPECT_EQ(r.presentationTime, 1000000u);
       EXPECT_FLOAT_EQ(r.framesPerSec, 30.0f);
     }},
    {"broadcasting_is_never_buffered", Setter::Broadcasting, 640, 480,
     [](JVTCompGlob &g) {
       // The same three values as in the buffered case, so the control type of 1 comes from the
       // setter and not from the settings.
       g.targetBitsPerSec = 1000000;
       g.expectedFrameRate = 30 << 16;
       g.dataRateLimit = {100000, 1.0f};
       g.usage = 2;
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) { EXPECT_EQ(p.rcType, 1); }},
    {"non_reference_count_clamped", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) { g.numberOfNonReferenceFrames = 7; },
     [](const JVTCompGlob &g, const jvtLibParams &p, const FrameRateRecord &) {
       // The clamp from 7 to 5 is written back to the instance, so later readers of that field see
       // the number the encoder was really given.
       EXPECT_EQ(g.numberOfNonReferenceFrames, 5);
       EXPECT_EQ(p.numBframes, 5);
       EXPECT_EQ(p.numNonRefFrames, 5);
       EXPECT_EQ(p.dhbfLayers, 0);
     }},
    {"count_of_256_is_not_0", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) { g.numberOfNonReferenceFrames = 256; },
     [](const JVTCompGlob &g, const jvtLibParams &p, const FrameRateRecord &) {
       // 256 has a zero low byte. Narrowing the count to 8 bits before clamping would turn it into
       // 0 and switch these frames off, so the clamp has to come first.
       EXPECT_EQ(g.numberOfNonReferenceFrames, 5);
       EXPECT_EQ(p.numBframes, 5);
     }},
    {"no_reordering", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) {
       g.allowFrameReordering = 0;
       g.numberOfNonReferenceFrames = 3;
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) {
       // Forbidding reordering wins over the requested count of 3.
       EXPECT_EQ(p.numBframes, 0);
       EXPECT_EQ(p.numNonRefFrames, 0);
       EXPECT_EQ(p.dhbfLayers, 0);
     }},
    {"look_ahead_from_delay", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) {
       // The allowed delay is shared: of 4 frames, 1 goes to the non-reference frame and the
       // remaining 3 become look-ahead.
       g.maxFrameDelayCount = 4;
       g.numberOfNonReferenceFrames = 1;
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) { EXPECT_EQ(p.precompLookAhead, 3); }},
    {"delay_used_up_by_non_reference_frames", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) {
       // Here 4 - 4 leaves nothing, the lower end of the same subtraction.
       g.maxFrameDelayCount = 4;
       g.numberOfNonReferenceFrames = 4;
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) { EXPECT_EQ(p.precompLookAhead, 0); }},
    {"key_frames_and_frame_count", Setter::DefaultSinglePass, 320, 240,
     [](JVTCompGlob &g) {
       g.maxKeyFrameInterval = 30;
       g.numberOfFramesToEncode = 90;
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) {
       EXPECT_EQ(p.idrIntervalInPictures, 30u);
       // With an explicit key-frame interval, key frames may not drift from their positions, so
       // the permitted shift is 0.
       EXPECT_EQ(p.maxShiftOfIdrAndI, 0);
       EXPECT_EQ(p.numberOfFramesToEncode, 90);
       // The rate-control interval follows the key-frame interval.
       EXPECT_EQ(p.numFrmsInRcInterval, 30);
     }},
    {"venku_keeps_the_text_rate", Setter::Venku, 320, 240, [](JVTCompGlob &g) { g.usage = 1; },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &r) {
       // No target is set on the instance, as in the first case, but this setter keeps the text's
       // 800000 and passes it on to the rate record instead of falling back to quality.
       EXPECT_EQ(p.targetBitsPerSec, 800000u);
       EXPECT_EQ(r.presentationTime, 800000u);
       EXPECT_EQ(p.rcType, 1);
       for (int32_t flag : p.rcRealTimeSettings) EXPECT_EQ(flag, 1);
     }},
    {"capture_anchors", Setter::Capture, 640, 480, [](JVTCompGlob &g) { g.quality = 1023; },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) {
       EXPECT_EQ(p.rcType, 0);
       EXPECT_EQ(p.qp, 12);
     }},
    {"multipass_limited_gop", Setter::MultiPass, 640, 480,
     [](JVTCompGlob &g) {
       g.multiPass = 1;
       g.limitGopSizeInBufferControl = 1;
       // 29.97 * 65536 is 1964113.92, cut to 1964113, so the stored rate lies just under 29.97.
       g.expectedFrameRate = int32_t(29.97 * 65536.0);
     },
     [](const JVTCompGlob &, const jvtLibParams &p, const FrameRateRecord &) {
       EXPECT_EQ(p.limitGopSize, 1);
       // The interval is one second of whole frames, rounded down: 29, not 30. The I-picture
       // interval is half of that, again rounded down, 29 / 2 = 14.
       EXPECT_EQ(p.idrIntervalInPictures, 29u);
       EXPECT_EQ(p.ipixIntervalInPictures, 14u);
       EXPECT_EQ(p.maxShiftOfIdrAndI, 0);
     }},
    {"multipass_target_above_the_limit", Setter::MultiPass, 640, 480,
     [](JVTCompGlob &g) {
       g.multiPass = 1;
       g.targetBitsPerSec = 2000000;
       g.expectedFrameRate = 30 << 16;
       g.dataRateLimit = {250000, 2.0f};
     },
     [](const JVTCompGlob &g, const jvtLibParams &p, const FrameRateRecord &r) {
       // 250000 bytes over 2 seconds is 250000 * 8 / 2 = 1000000 bits per second. The target of
       // 2000000 is cut to that, and the instance, the parameters and the rate record must agree
       // on it.
       EXPECT_EQ(g.targetBitsPerSec, 1000000);
       EXPECT_EQ(p.targetBitsPerSec, 1000000u);
       EXPECT_EQ(r.presentationTime, 1000000u);
       EXPECT_EQ(p.rcType, 2);  // the multipass text's -30 2 stays
       EXPECT_EQ(p.cpbMaxSustainableTransmissionBandWidthInBitPerSec, 1000000u);
       // The buffer length in seconds is the duration of the limit, while the bandwidth above is
       // its peak rate.
       EXPECT_DOUBLE_EQ(p.cpbSizeInSecOfPlaybackTime, 2.0);
     }},
    {"limit_without_duration_is_none", Setter::MultiPass, 640, 480,
     [](JVTCompGlob &g) {
       g.multiPass = 1;
       g.targetBitsPerSec = 2000000;
       g.expectedFrameRate = 30 << 16;
       // A duration of 0 makes the peak 0, which stands for no limit. Were it taken as a real
       // ceiling, the target would be cut to nothing.
       g.dataRateLimit = {250000, 0.0f};
     },
     [](const JVTCompGlob &g, const jvtLibParams &p, const FrameRateRecord &) {
       EXPECT_EQ(g.targetBitsPerSec, 2000000);
       EXPECT_EQ(p.targetBitsPerSec, 2000000u);
     }},
};

// The host fixture already supplies the gtest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class UsageSetters : public HostRoutines, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(UsageSetters, OverrideTheParsedRecord) {
  const OverrideCase &c = GetParam();
  JVTCompGlob glob = OpenedGlob(c.width, c.height);
  c.settings(glob);
  jvtLibParams params{};
  FrameRateRecord rate{};
  // Both records need their defaults before the setter runs, since it overrides fields and the
  // cases look at just a few of them.
  ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
  ASSERT_EQ(JVTLibCompSetDefaultFrameRate(&rate), 0);
  RunSetter(c.setter, &glob, &rate, &params);
  c.expect(glob, params, rate);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageSetters, ::testing::ValuesIn(kOverrideCases),
                         [](const ::testing::TestParamInfo<OverrideCase> &info) { return info.param.name; });

TEST(UsageSetterRules, BufferFieldsOfAPeakRate) {
  jvtLibParams p{};
  ASSERT_EQ(JVTLibCompSetDefaultParams(&p), 0);
  SetCompParameters_BufferParams(1000000, 2.0, &p);
  // In H.264 the rate is (value + 1) * 2^(6 + scale), here 123 * 8192 = 1007616. The buffer size
  // is (value + 1) * 2^(4 + scale), here 123 * 16384 = 2015232 bits for 1000000 * 2.0. Using 122
  // would give 999424 and 1998848, both too small, so the coded values are rounded up and never
  // promise less than was asked.
  EXPECT_EQ(p.bit_rate_scale, 7);
  EXPECT_EQ(p.bit_rate_value_minus1, 122u);
  EXPECT_EQ(p.cpb_size_scale, 10);
  EXPECT_EQ(p.cpb_size_value_minus1, 122u);
  EXPECT_EQ(p.bufferModel, 0);
  // A zero rate makes a zero size, and subtracting one from that would wrap around in an unsigned
  // field; the result must be 0. Reusing the record also shows that the earlier 122 is
  // overwritten.
  SetCompParameters_BufferParams(0, 2.0, &p);
  EXPECT_EQ(p.cpb_size_value_minus1, 0u);
}

TEST(UsageSetterRules, DataRateLimitPeak) {
  EXPECT_EQ(DataRateLimitPeak({100000, 1.0f}), 800000u);
  EXPECT_EQ(DataRateLimitPeak({250000, 2.0f}), 1000000u);
  EXPECT_EQ(DataRateLimitPeak({100000, 0.0f}), 0u);
  EXPECT_EQ(DataRateLimitPeak({100000, -1.0f}), 0u);
  // Comparisons such as "<= 0" are false for NaN, so a check written that way would let it
  // through. The duration has to be tested for being greater than zero.
  EXPECT_EQ(DataRateLimitPeak({100000, __builtin_nanf("")}), 0u);
  EXPECT_EQ(DataRateLimitPeak({0, 1.0f}), 0u);
  // 2 GB in a millisecond saturates instead of overflowing.
  EXPECT_EQ(DataRateLimitPeak({INT32_MAX, 0.001f}), uint32_t(INT32_MAX));
}

TEST(UsageSetterRules, PerformanceClassAndProfiles) {
  // The third number of a descriptor is compared strictly: {2, 1, 351} is class 2 and {2, 1, 350}
  // is class 8. Class 8 is the fallback, met again when {9, 2, 1400} misses the bound that 1401
  // passes.
  const struct {
    MachineDescriptor m;
    int32_t perfClass;
  } classes[] = {{{1, 1, 0}, 1}, {{1, 2, 3000}, 8}, {{2, 1, 351}, 2}, {{2, 1, 350}, 8}, {{2, 2, 951}, 7},
                 {{9, 1, 1201}, 9}, {{9, 2, 1401}, 14}, {{9, 2, 1400}, 8}};
  for (const auto &c : classes) EXPECT_EQ(ComputePerformanceClass(&c.m), c.perfClass);
  EXPECT_EQ(ProfileIdcOfProfile(1), 66);
  EXPECT_EQ(ProfileIdcOfProfile(2), 77);
  EXPECT_EQ(ProfileIdcOfProfile(4), 88);
  EXPECT_EQ(ProfileIdcOfProfile(8), 100);
  // Known profiles are the single bits 1, 2, 4 and 8. A combination such as 3 gives 0, meaning
  // unknown, and is not resolved to one of its bits.
  EXPECT_EQ(ProfileIdcOfProfile(3), 0);
  EXPECT_EQ(ProfileIdcOfProfile(0), 0);
}

class EncoderInit : public HostRoutines {};

// The encoder made for the instance: profile and usability fields reach its
// SPS; usage 3 and 5 build what usage 0 builds; an alpha request that the
// usage rules out falls back to video alone.
TEST_F(EncoderInit, CreatesTheEncoderOfTheSettings) {
  // The unknown_profile row ties in with the lookup above: profile 3 has no profile_idc, yet the
  // encoder is still made, as Main (77).
  const struct {
    const char *name;
    int32_t usage, profile;
    int16_t encodeAlpha;
    int32_t allowFrameReordering;
    uint8_t profileIdc;
  } cases[] = {
      {"main", 0, 2, 0, 1, 77},        {"baseline", 0, 1, 0, 1, 66}, {"high", 0, 8, 0, 1, 100},
      {"unknown_profile", 0, 3, 0, 1, 77}, {"usage_3", 3, 2, 0, 1, 77}, {"usage_5", 5, 2, 0, 1, 77},
      {"alpha_with_reordering", 0, 2, 1, 1, 77},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    JVTCompGlob glob = OpenedGlob(176, 144);
    glob.usage = c.usage;
    glob.profile = c.profile;
    glob.encodeAlpha = c.encodeAlpha;
    glob.allowFrameReordering = c.allowFrameReordering;
    glob.createVUIandBufferPeriodSEI = 1;
    glob.colourPrimaries = 6;
    // The description has to exist before the initialisation, which attaches the avcC extension to
    // it.
    glob.imageDescription = host_->createImageDescription(176, 144);
    ASSERT_EQ(InitEncoder(&glob), 0);
    ASSERT_NE(glob.encoder, nullptr);
    EXPECT_EQ(glob.alphaEncoder, nullptr);
    // The refused alpha request is also cleared on the instance, so code that looks at the flag
    // later will not expect a second encoder.
    EXPECT_EQ(glob.encodeAlpha, 0);
    uint8_t sps[256];
    // Passed by pointer and set to the buffer's capacity before the call.
    uint32_t size = sizeof sps;
    ASSERT_EQ(JVTLibCompWriteSPS(glob.encoder, 1, &size, sps), 0);
    // Header byte, then profile_idc (Baseline may be raised by the library
    // only when a tool needs it).
    EXPECT_EQ(sps[1], c.profileIdc);
    EXPECT_EQ(host_->extensionCount(glob.imageDescription, FourCC("avcC")), 1u);
    // Each row makes its own encoder and image description, so both are released before the next
    // row starts.
    JVTLibCompDispose(glob.encoder);
    host_->disposeHandle(glob.imageDescription);
  }
}

// A client's extra option that the parser refuses leaves the record half
// derived: every setter reports the parser's status, and the encoder
// initialisation fails with it before any encoder is made.
TEST_F(EncoderInit, ARefusedOptionTextFailsTheInitialisation) {
  // The dataSize column separates the two zint rows: 0 means no limit, while 100000 bytes in one
  // second selects a limited rate. The bad option must be reported on both routes.
  const struct {
    const char *name;
    Setter setter;
    int32_t usage, multiPass, dataSize;
  } cases[] = {
      {"default", Setter::DefaultSinglePass, 0, 0, 0}, {"venku", Setter::Venku, 1, 0, 0},
      {"broadcasting", Setter::Broadcasting, 2, 0, 0}, {"capture", Setter::Capture, 4, 0, 0},
      {"zint", Setter::Zint, 6, 0, 0},                 {"zint_buffered", Setter::Zint, 6, 0, 100000},
      {"brevant", Setter::Brevant, 7, 0, 0},           {"caldra", Setter::Caldra, 8, 0, 0},
      {"multipass", Setter::MultiPass, 0, 1, 0},
  };
  // One extra has a word where -20 takes a number, the other gives -30 a value the parser does not
  // accept, so bad syntax and a bad value are both covered.
  for (const char *extra : {"-20 fast", "-30 9"}) {
    // The key is set without naming an instance, so it reaches the setters called in the loop
    // below and stays in force until it is set again.
    ASSERT_EQ(SetMediaKeyCString(kKeyExtraParams, extra), 0);
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + extra);
      JVTCompGlob glob = OpenedGlob(176, 144);
      glob.usage = c.usage;
      glob.multiPass = c.multiPass;
      glob.dataRateLimit = {c.dataSize, 1.0f};
      FrameRateRecord rate{};
      jvtLibParams params{};
      JVTLibCompSetDefaultFrameRate(&rate);
      JVTLibCompSetDefaultParams(&params);
      EXPECT_EQ(RunSetter(c.setter, &glob, &rate, &params), kComponentParamErr);

      // A second instance is opened because the setter may already have changed the first; the
      // initialisation must fail from an untouched start.
      JVTCompGlob init = OpenedGlob(176, 144);
      init.usage = c.usage;
      init.multiPass = c.multiPass;
      init.dataRateLimit = {c.dataSize, 1.0f};
      init.imageDescription = host_->createImageDescription(176, 144);
      EXPECT_EQ(InitEncoder(&init), kComponentParamErr);
      EXPECT_EQ(init.encoder, nullptr);
      // Runs only when the expectation above has failed, so that an encoder made by mistake is
      // still released.
      if (init.encoder != nullptr) JVTLibCompDispose(init.encoder);
      host_->disposeHandle(init.imageDescription);
    }
  }
  // The same instance with acceptable extra options is made as before.
  ASSERT_EQ(SetMediaKeyCString(kKeyExtraParams, "-61 0"), 0);
  JVTCompGlob glob = OpenedGlob(176, 144);
  glob.imageDescription = host_->createImageDescription(176, 144);
  ASSERT_EQ(InitEncoder(&glob), 0);
  EXPECT_NE(glob.encoder, nullptr);
  JVTLibCompDispose(glob.encoder);
  host_->disposeHandle(glob.imageDescription);
}

}  // namespace
