// Multipass encoding end to end: the passes run through the library's encoder
// handle as a caller runs them (begin a pass, submit every frame, drain, ask
// for the next pass), pictures a pass keeps come from the handle's frame
// cache, and the stream of the last pass decodes to the reconstruction. tarvix
// runs the same passes over a file and writes the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codec/api/enc_handle.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

namespace {

// Options by their numeric codes: -10 passes after the initial pass, -101 m
// the multipass usage, -20 the bit rate, -06 B pictures, -37 1 CABAC, -22
// the IDR interval, -08 the QP, -21 the frame rate.
struct MultipassRun {
  EncodeResult result;
  std::vector<uint32_t> passTypes;  // the type of every pass that ran
  std::vector<double> kbps;         // the bit rate of every pass
  uint32_t kept = 0;                // pictures the passes kept from the pass before
};

JVTLibCompHandle *MakeHandle(const Clip &clip, const std::vector<std::string> &options, int *status) {
  // The frame count is known when the options are read, as tarvix gives
  // it: the multipass usage takes its rate-control interval from it.
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  params.numberOfFramesToEncode = clip.frames;
  std::vector<std::string> args = options;
  for (int v : {clip.width, clip.height}) args.push_back(std::to_string(v));
  std::vector<const char *> argv;
  for (auto &a : args) argv.push_back(a.c_str());
  *status = JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &params);
  if (*status != 0) return nullptr;
  return encodetest::NewEncoderWithParams(params, clip.frames, status);
}

// One pass over the clip into r; a kept picture takes its bytes from the
// frame cache and its reconstruction from the pass before, by its place in
// coding order.
void RunPass(JVTLibCompHandle *h, const Clip &clip, std::vector<std::pair<int32_t, std::vector<uint8_t>>> *recon,
             MultipassRun *run) {
  EncodeResult &r = run->result;
  r.stream.clear();
  r.sliceTypes.clear();
  r.pictures = 0;
  r.status = encodetest::AppendParameterSets(h, &r.stream);
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
  std::vector<uint8_t> picture;
  uint32_t pending = 1;
  uint64_t bytesOfPass = 0;
  // Draining takes a call per picture and per stage of the analysis pipe,
  // whose depth follows the processor count.
  for (int f = 0; r.status == 0 && (f < clip.frames || (pending && f < clip.frames + 512)); ++f) {
    PixelData pd = encodetest::SourcePicture(clip, f);
    const bool drain = f >= clip.frames;
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    info[8] = 0xEE;
    r.status = JVTLibCompEncodeFrame(h, nullptr, drain ? nullptr : &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                     &bytes, out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
    if (r.status != 0) break;
    const size_t at = size_t(r.pictures);
    if (skipped) {
      // The library gives a kept picture the QP the controller holds for it.
      const int keptQp = int8_t(info[8]);
      EXPECT_TRUE(keptQp >= 0 && keptQp <= 51) << "picture " << r.pictures << ": QP " << keptQp;
      uint32_t recordSize = 0;
      bytes = uint32_t(out.size());
      ASSERT_EQ(JVTLibMultipassGetCachedPerFrameData(h, uint32_t(at), &bytes, out.data(), &recordSize, info), 1);
      ASSERT_EQ(recordSize, kJVTLibCompFrameInfoBytes);
      ASSERT_LT(at, recon->size());
      run->kept += 1;
    } else if (bytes > 0) {
      ASSERT_EQ(JVTLibMultipassCachePerFrameData(h, uint32_t(at), int32_t(bytes), out.data(), 0, info), 0);
      encodetest::CopyReconstruction(h, clip, &picture);
      int32_t poc = 0;
      JVTLibCompGetEncodedFrameInfo(info, 0, &poc);
      if (at < recon->size()) (*recon)[at] = {poc, picture};
      else recon->emplace_back(poc, picture);
    }
    if (bytes == 0) continue;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + bytes);
    bytesOfPass += bytes;
    int32_t sliceType = 0;
    JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
    r.sliceTypes.push_back(sliceType);
    r.pictures += 1;
  }
  run->kbps.push_back(clip.frames ? bytesOfPass * 8.0 * 30.0 / clip.frames / 1000.0 : 0.0);
}

MultipassRun EncodeMultipass(const Clip &clip, const std::vector<std::string> &options) {
  MultipassRun run;
  JVTLibCompHandle *h = MakeHandle(clip, options, &run.result.status);
  if (!h) return run;
  uint8_t first = 0;
  JVTLibCompGetPassType(h, &first);
  EXPECT_EQ(first, kJVTLibPassType_MultiPass_InitialPass);
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> recon;
  uint32_t type = kJVTLibPassType_MultiPass_InitialPass;
  // Passes are bounded: the controller ends the sequence by itself.
  for (int pass = 0; pass < 16 && run.result.status == 0; ++pass) {
    run.result.status = JVTLibCompBeginPass(h, 0, type);
    if (run.result.status != 0) break;
    run.passTypes.push_back(type);
    RunPass(h, clip, &recon, &run);
    if (run.result.status != 0 || ::testing::Test::HasFatalFailure()) break;
    run.result.status = JVTLibCompBetweenPass(run.result.pictures, h, &type);
    if (type == kJVTLibPassType_MultiPass_NoFurtherPass) break;
  }
  JVTLibCompProgressStatus progress{};
  EXPECT_EQ(JVTLibCompGetProgressStatus(h, &progress), 0);
  EXPECT_EQ(progress.isValid, 1u);
  EXPECT_EQ(progress.nPrepassLeft + progress.nNormalFastPassLeft + progress.nNormalSlowPassLeft, 0u);
  JVTLibCompDispose(h);
  std::stable_sort(recon.begin(), recon.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &p : recon) run.result.recon.insert(run.result.recon.end(), p.second.begin(), p.second.end());
  return run;
}

struct Configuration {
  const char *name;
  int frames;
  uint32_t targetBps;  // 0: no rate target
  std::vector<std::string> options;
  double tolerance;    // largest rate error of the last pass, in percent (0: not checked)
  bool keepsPictures;  // some pass codes only the reference pictures
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> WithRate(const Configuration &c) {
  std::vector<std::string> o = c.options;
  if (c.targetBps) {
    o.push_back("-20");
    o.push_back(std::to_string(c.targetBps));
  }
  return o;
}

class MultipassEncode : public ::testing::TestWithParam<Configuration> {};

TEST_P(MultipassEncode, LastPassDecodesToTheReconstructionNearTheTarget) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, cfg.frames);
  const MultipassRun run = EncodeMultipass(clip, WithRate(cfg));
  ASSERT_EQ(run.result.status, 0) << cfg.name;
  ASSERT_EQ(run.result.pictures, cfg.frames) << cfg.name;
  ASSERT_GE(run.passTypes.size(), 2u) << cfg.name;
  EXPECT_EQ(run.passTypes[0], kJVTLibPassType_MultiPass_InitialPass);
  CheckDecoders(clip, run.result, cfg.name);
  if (cfg.tolerance > 0) {
    const double achieved = run.kbps.back() * 1000.0;
    EXPECT_NEAR(achieved, double(cfg.targetBps), double(cfg.targetBps) * cfg.tolerance / 100.0) << cfg.name;
  }
  EXPECT_EQ(run.kept > 0, cfg.keepsPictures) << cfg.name;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MultipassEncode,
    ::testing::Values(
        Configuration{"usage_m", 30, 1000000, {"-101", "m"}, 10.0, false},
        Configuration{"usage_m_cabac_b", 30, 800000, {"-101", "m", "-37", "1", "-06", "2"}, 10.0, false},
        Configuration{"usage_m_ippp_idr_every_10", 30, 700000, {"-101", "m", "-06", "0", "-22", "10"}, 10.0, false},
        // IDR pictures inside the sequence: the initial pass's own pattern
        // differs from the types it records, and the record's groups must
        // still end on a reference picture.
        Configuration{"usage_m_idr_every_5", 20, 0, {"-101", "m", "-22", "5"}, 0, false},
        Configuration{"usage_m_b2_idr_every_7", 20, 0, {"-101", "m", "-06", "2", "-22", "7"}, 0, false},
        Configuration{"two_passes_constant_qp_first", 20, 1000000, {"-10", "2"}, 0, false},
        Configuration{"usage_m_automatic_rate", 12, 0, {"-101", "m"}, 0, false},
        // A QP at the top of the range: the pre-pass that only analysed the
        // pictures is followed by a pass that codes them.
        Configuration{"two_passes_qp_51", 10, 0, {"-10", "2", "-08", "51"}, 0, false},
        Configuration{"two_passes_qp_46_cabac", 10, 0, {"-10", "2", "-08", "46", "-37", "1"}, 0, false},
        // -104 1 lets a pass keep pictures, -112 1 codes only the reference
        // pictures in passes close to the target.
        Configuration{"reference_only_passes", 30, 1300000, {"-10", "4", "-104", "1", "-112", "1"}, 0, true},
        Configuration{"reference_only_passes_b2", 30, 1300000, {"-10", "4", "-104", "1", "-112", "1", "-06", "2"}, 0,
                      true}));

// Multipass options against the same passes without them: where the option's
// condition holds the last pass's stream changes and decodes to the
// reconstruction; where it has no effect the stream stays the same. Codes:
// -10 the passes, -30 1 rate control, -20 the rate, -62 the frame QP
// masking, -72 the buffer (size in seconds, input rate, three switches),
// -137 strict rate adherence, -90 the buffer model, -180 leakage rates and
// -181 1 the buffer run with them, -112 reference-only passes, -104 kept
// pictures, -121 the low decode complexity, -125 the frame masking mode.
struct MultipassOptionCase {
  const char *name;
  bool cut;  // the cut clip (a tight buffer underflows after the cut), else the synthetic one
  int frames;
  std::vector<std::string> base;
  std::vector<std::string> option;
  bool changes;      // false: the option has no effect in this configuration
  bool keptWith;     // some pass keeps pictures from the pass before with the option
};

void PrintTo(const MultipassOptionCase &c, std::ostream *os) { *os << c.name; }

class MultipassOptionEffect : public ::testing::TestWithParam<MultipassOptionCase> {};

TEST_P(MultipassOptionEffect, LastPassChangesAndDecodes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const MultipassOptionCase &c = GetParam();
  const Clip clip = c.cut ? encodetest::MakeCutClip(176, 144, c.frames) : MakeSyntheticClip(176, 144, c.frames);
  const MultipassRun without = EncodeMultipass(clip, c.base);
  std::vector<std::string> options = c.base;
  options.insert(options.end(), c.option.begin(), c.option.end());
  const MultipassRun with = EncodeMultipass(clip, options);
  ASSERT_EQ(without.result.status, 0) << c.name;
  ASSERT_EQ(with.result.status, 0) << c.name;
  ASSERT_EQ(with.result.pictures, clip.frames) << c.name;
  ASSERT_GE(with.passTypes.size(), 2u) << c.name;
  if (c.changes)
    EXPECT_NE(with.result.stream, without.result.stream) << c.name << ": the option left the stream unchanged";
  else
    EXPECT_EQ(with.result.stream, without.result.stream) << c.name << ": an option without effect here changed it";
  EXPECT_EQ(with.kept > 0, c.keptWith) << c.name;
  CheckDecoders(clip, with.result, std::string("multipass_option_") + c.name);
}

const std::vector<std::string> kTightBuffer = {"-20", "150000", "-30", "1", "-10", "6", "-62", "800",
                                               "-72", "0.05", "150000", "0", "0", "0"};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Options, MultipassOptionEffect,
    ::testing::Values(
        MultipassOptionCase{"strict_rate_tight_buffer", true, 48, kTightBuffer, {"-137", "1"}, true, false},
        // Without -62 the multipass controller keeps no buffer control.
        MultipassOptionCase{"strict_rate_without_masking", true, 48,
                            {"-20", "150000", "-30", "1", "-10", "6", "-72", "0.05", "150000", "0", "0", "0"},
                            {"-137", "1"}, false, false},
        MultipassOptionCase{"cbr_tight_buffer", true, 48, kTightBuffer, {"-90", "1"}, true, false},
        MultipassOptionCase{"leakage_rates_run", true, 48, Plus(kTightBuffer, {"-181", "1"}),
                            {"-180", "1", "50000", "200"}, true, false},
        MultipassOptionCase{"leakage_rates_without_run", true, 48, kTightBuffer, {"-180", "1", "50000", "200"},
                            false, false},
        MultipassOptionCase{"reference_only_passes", false, 24, {"-20", "400000", "-30", "1", "-10", "4"},
                            {"-112", "1"}, true, false},
        // The pictures a reference-only pass keeps are coded again by the
        // pass after it: the pass is faster, the stream the same.
        MultipassOptionCase{"kept_pictures", false, 24, {"-20", "400000", "-30", "1", "-10", "4", "-112", "1"},
                            {"-104", "1"}, false, true},
        MultipassOptionCase{"low_decode_complexity_masking", false, 24,
                            {"-20", "400000", "-30", "1", "-10", "3", "-62", "800"}, {"-121", "1"}, true, false},
        MultipassOptionCase{"low_decode_complexity", false, 24, {"-20", "400000", "-30", "1", "-10", "3"},
                            {"-121", "1"}, true, false},
        MultipassOptionCase{"frame_masking_mode", false, 24, {"-20", "400000", "-30", "1", "-10", "4"},
                            {"-125", "1"}, false, false},
        // Without -30 the first pass only analyses, and the passes after it
        // still aim at -20; -10 1 is multipass too.
        MultipassOptionCase{"rate_without_rate_control", false, 24, {"-10", "4"}, {"-20", "400000"}, true, false},
        MultipassOptionCase{"rate_in_one_pass_after_the_first", false, 24, {"-10", "1"}, {"-20", "100000"}, true,
                            false}),
    [](const ::testing::TestParamInfo<MultipassOptionCase> &info) { return std::string(info.param.name); });

// Later passes keep the first pass's choice not to deblock non-reference
// pictures; the stream must tell decoders so.
TEST(MultipassEncodeOptions, UndeblockedNonReferencePicturesAreSignalled) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeSyntheticClip(176, 144, 7);
  const EncodeResult r = encodetest::Encode(clip, {"-43", "-06", "2", "-08", "30"});
  ASSERT_EQ(r.status, 0);
  CheckDecoders(clip, r, "no_loop_filter_b");
}

// A low rate with a buffer a fraction of a second long (-62: buffer control
// comes with the masking of QPs by luma): the passes include a
// buffer-control pass, and the last pass's stream never underflows the
// buffer by the independent calculation.
TEST(MultipassBufferControl, TheLastPassFitsTheBuffer) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = encodetest::DecodeSharedClip("main_cabac_b.264", 352, 288, 30);
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip is not available";
  const uint32_t rate = 150000;
  const double seconds = 0.3;
  const MultipassRun run =
      EncodeMultipass(clip, {"-10", "4", "-62", "800", "-20", std::to_string(rate), "-21", "30", "-72",
                             std::to_string(seconds), std::to_string(rate), "0", "0", "0", "-90", "1", "-138", "1"});
  ASSERT_EQ(run.result.status, 0);
  ASSERT_EQ(run.result.pictures, clip.frames);
  EXPECT_NE(std::find(run.passTypes.begin(), run.passTypes.end(), uint32_t(kJVTLibPassType_MultiPass_LastCpbControlPass)),
            run.passTypes.end());
  CheckDecoders(clip, run.result, "multipass_buffer_control");
  const encodetest::BufferRun buffer =
      encodetest::CheckBuffer(encodetest::AccessUnitBits(run.result.stream), rate, seconds, 30.0);
  EXPECT_FALSE(buffer.underflow) << "worst fullness " << buffer.worstFullness;
}

// tarvix runs the same passes over a file: its stream is the library's,
// byte for byte.
TEST(MultipassTarvix, WritesTheStreamOfTheLastPass) {
  const Clip clip = MakeSyntheticClip(176, 144, 20);
  const std::string in = ::testing::TempDir() + "multipass_in_" + std::to_string(getpid()) + ".yuv";
  const std::string out = ::testing::TempDir() + "multipass_out_" + std::to_string(getpid()) + ".264";
  FILE *f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(clip.i420.data(), 1, clip.i420.size(), f);
  std::fclose(f);
  for (const std::vector<std::string> &options :
       std::vector<std::vector<std::string>>{{"-101", "m", "-20", "900000"}, {"-10", "2", "-20", "900000"}}) {
    std::string command = std::string(TARVIX_PATH) + " " + in + " " + out + " 176 144 20";
    for (const auto &o : options) command += " " + o;
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    std::vector<unsigned char> written;
    ASSERT_TRUE(testdata::ReadFile(out, &written)) << command;
    const MultipassRun run = EncodeMultipass(clip, options);
    ASSERT_EQ(run.result.status, 0);
    EXPECT_GE(run.passTypes.size(), 2u);
    EXPECT_TRUE(written == std::vector<unsigned char>(run.result.stream.begin(), run.result.stream.end())) << command;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// The pass operations on handles with and without a controller, and their
// refusals.
TEST(MultipassHandle, PassOperationsAndTheirRefusals) {
  const Clip clip = MakeSyntheticClip(64, 48, 8);
  int status = 0;
  JVTLibCompHandle *single = MakeHandle(clip, {"-08", "30"}, &status);
  ASSERT_NE(single, nullptr);
  uint8_t type = 9, flag = 7;
  EXPECT_EQ(JVTLibCompGetPassType(single, &type), 0);
  EXPECT_EQ(type, 0);
  uint32_t next = 55;
  EXPECT_EQ(JVTLibCompBetweenPass(8, single, &next), 0);
  EXPECT_EQ(next, 55u);
  EXPECT_EQ(JVTLibCompBeginPass(single, 0, 0), 0);
  EXPECT_EQ(JVTLibCompGetMultiPassFlag(single, &flag), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(JVTLibCompGetNextFrameIndex(single), 0u);
  const uint8_t block[3] = {1, 2, 3};
  EXPECT_EQ(JVTLibMultipassCachePerFrameData(single, 0, 3, block, 0, nullptr), kErrMissingRecord);
  uint32_t size = 3, recordSize = 9;
  uint8_t got[3];
  EXPECT_EQ(JVTLibMultipassGetCachedPerFrameData(single, 0, &size, got, &recordSize, nullptr), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(recordSize, 0u);
  JVTLibCompProgressStatus progress{};
  EXPECT_EQ(JVTLibCompGetProgressStatus(single, nullptr), kParamErr);
  EXPECT_EQ(JVTLibCompEndPasses(nullptr), -1);
  EXPECT_EQ(JVTLibCompBeginPass(nullptr, 0, 1), kParamErr);
  EXPECT_EQ(JVTLibCompIsNonZero(-3), 1);
  EXPECT_EQ(JVTLibCompIsNonZero(0), 0);
  JVTLibCompDispose(single);

  JVTLibCompHandle *mp = MakeHandle(clip, {"-10", "2", "-20", "300000"}, &status);
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(JVTLibCompGetPassType(mp, &type), 0);
  EXPECT_EQ(type, kJVTLibPassType_MultiPass_InitialPass);
  EXPECT_EQ(JVTLibCompGetProgressStatus(mp, &progress), 0);
  EXPECT_EQ(progress.nPrepassLeft, 1u);
  EXPECT_EQ(progress.isValid, 1u);
  EXPECT_EQ(JVTLibCompGetNextFrameIndex(mp), 0u);
  // The cache: a slot beyond the frames is refused, a destination smaller
  // than the stored block gets nothing, a stored slot comes back with its
  // record.
  uint8_t record[kJVTLibCompFrameInfoBytes] = {};
  record[32] = 5;  // the frame's index
  EXPECT_EQ(JVTLibMultipassCachePerFrameData(mp, 8 + 2, 3, block, 0, record), kParamErr);
  EXPECT_EQ(JVTLibMultipassCachePerFrameData(mp, 1, 3, nullptr, 0, record), kParamErr);
  EXPECT_EQ(JVTLibMultipassCachePerFrameData(mp, 0, 3, block, 0, nullptr), 0);
  EXPECT_EQ(JVTLibMultipassCachePerFrameData(mp, 1, 3, block, 0, record), 0);
  size = 2;
  EXPECT_EQ(JVTLibMultipassGetCachedPerFrameData(mp, 1, &size, got, &recordSize, nullptr), 0);
  EXPECT_EQ(size, 0u);
  uint8_t back[kJVTLibCompFrameInfoBytes] = {};
  size = 3;
  EXPECT_EQ(JVTLibMultipassGetCachedPerFrameData(mp, 1, &size, got, &recordSize, back), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(recordSize, kJVTLibCompFrameInfoBytes);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(block, block + 3));
  EXPECT_EQ(back[32], 5);
  // Frames the coming pass keeps are passed over.
  ASSERT_EQ(mp->multiPass->frameTable.AllocateRecords(), 0);
  for (uint32_t i = 0; i < 3; ++i) mp->multiPass->frameTable.SetSkipEncoding(i);
  EXPECT_EQ(JVTLibCompGetNextFrameIndex(mp), 3u);
  mp->multiPass->frameTable.SetAllSkipEncoding();
  EXPECT_EQ(JVTLibCompGetNextFrameIndex(mp), 8u);
  flag = 1;
  EXPECT_EQ(JVTLibCompSetMultiPassFlag(mp, &flag), 0);
  flag = 0;
  EXPECT_EQ(JVTLibCompGetMultiPassFlag(mp, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(JVTLibCompEndPasses(mp), 0);
  EXPECT_EQ(JVTLibCompGetPassType(mp, &type), 0);
  EXPECT_EQ(type, kJVTLibPassType_MultiPass_NoFurtherPass);
  JVTLibCompDispose(mp);

  // Multipass needs the frame count and one QP for every picture type.
  for (const std::vector<std::string> &refused :
       std::vector<std::vector<std::string>>{{"-10", "2", "-27", "30", "-28", "32"}}) {
    EXPECT_EQ(MakeHandle(clip, refused, &status), nullptr);
    EXPECT_EQ(status, kParamErr);
  }
  Clip unknown = clip;
  unknown.frames = 0;
  EXPECT_EQ(MakeHandle(unknown, {"-10", "2"}, &status), nullptr);
  EXPECT_EQ(status, kParamErr);
}

}  // namespace
