// The stream is a function of the input and the options: in every usage and
// rate-control mode the same clip coded twice on several threads gives the
// same stream, and that of one thread at the same slice count. The
// frame-size limit (the video-chat usage's own, or -103 given) decides from
// the picture's running bit count, which slices on other threads are still
// adding to; the rows with a tight limit cross it in the picture's first
// slices, so that every later slice is coded coarser from its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/encoder/encoder_core.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

namespace {

struct UsageRow {
  std::string name;
  std::string options;  // by numeric code, without -35
};

void PrintTo(const UsageRow &r, std::ostream *os) { *os << r.name; }

std::vector<UsageRow> Rows() {
  std::vector<UsageRow> rows;
  const struct {
    const char *name, *options;
  } usages[] = {{"none", ""},        {"chat", "-101 i"},         {"broadcaster", "-101 b"},
                {"capture", "-101 c"}, {"single_pass", "-101 s"}, {"multipass", "-101 m -10 2"}};
  const struct {
    const char *name, *options;
  } modes[] = {{"rc0", "-30 0"},
               {"rc1", "-30 1 -20 100000"},
               {"rc2", "-30 2 -20 100000"},
               {"rc32", "-30 32 -20 100000 -72 1 100000 0 0 1"}};
  for (const auto &u : usages)
    for (const auto &m : modes)
      rows.push_back({std::string(u.name) + "_" + m.name, std::string(u.options) + " " + m.options});
  // The limit given, and tight enough to be crossed early, in both mode
  // decisions and with picture-level threading.
  rows.push_back({"tight_limit_rc1", "-30 1 -20 40000 -103 1"});
  rows.push_back({"tight_limit_rc2_cabac_b", "-30 2 -20 40000 -103 1 -37 1 -06 1"});
  rows.push_back({"tight_limit_rc32", "-30 32 -20 40000 -103 1 -72 1 40000 0 0 1"});
  rows.push_back({"tight_limit_faster", "-160 -30 1 -20 40000 -103 1"});
  rows.push_back({"limit_picture_threading", "-190 1 -30 1 -20 100000 -103 2"});
  rows.push_back({"chat_faster", "-101 i -160 -20 100000"});
  return rows;
}

class UsageThreads : public ::testing::TestWithParam<UsageRow> {
 protected:
  static void SetUpTestSuite() {
    clip_ = new encodetest::Clip(encodetest::MakeSyntheticClip(176, 144, 6));
    input_ = ::testing::TempDir() + "usage_threads_" + std::to_string(getpid()) + ".yuv";
    FILE *f = std::fopen(input_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(clip_->i420.data(), 1, clip_->i420.size(), f);
    std::fclose(f);
  }
  static void TearDownTestSuite() {
    std::remove(input_.c_str());
    delete clip_;
    clip_ = nullptr;
  }
  // The stream tarvix writes for the row's options in four slices.
  static std::vector<unsigned char> Stream(const UsageRow &row, const char *threads) {
    const std::string out =
        ::testing::TempDir() + "usage_threads_" + std::to_string(getpid()) + "_" + row.name + ".264";
    const std::string command = std::string(TARVIX_PATH) + " " + input_ + " " + out + " 176 144 6 " + row.options +
                                " -34 4 -35 " + threads + " >/dev/null 2>&1";
    std::vector<unsigned char> stream;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(testdata::ReadFile(out, &stream)) << command;
    std::remove(out.c_str());
    return stream;
  }
  static encodetest::Clip *clip_;
  static std::string input_;
};

encodetest::Clip *UsageThreads::clip_ = nullptr;
std::string UsageThreads::input_;

TEST_P(UsageThreads, GiveOneStreamWhateverTheThreads) {
  const UsageRow &row = GetParam();
  const std::vector<unsigned char> one = Stream(row, "1");
  ASSERT_FALSE(one.empty()) << row.name;
  EXPECT_TRUE(Stream(row, "4") == one) << row.name << ": four threads differ from one";
  EXPECT_TRUE(Stream(row, "4") == one) << row.name << ": four threads differ from one, second run";
}

INSTANTIATE_TEST_SUITE_P(Rows, UsageThreads, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<UsageRow> &info) { return info.param.name; });

// Slices whose first coding took no account of the bits before them are
// coded again after the others: one at a time while the picture is within
// its limit, every later slice together once it is past. The stream and
// the reconstruction are those of one thread, and the decoders give the
// reconstruction.
struct GuardRow {
  const char *name;
  std::vector<std::string> options;  // by numeric code, without -35
  bool crossesInASlice;              // some picture crosses its limit inside a slice after the first
  // The clip: the first pictures of a shared CIF stream (their refined
  // motion records show whether a slice coded again starts from what its
  // first coding found), else a synthetic QCIF clip.
  bool sharedClip = false;
};

void PrintTo(const GuardRow &r, std::ostream *os) { *os << r.name; }

class SlicesCodedAgain : public ::testing::TestWithParam<GuardRow> {};

TEST_P(SlicesCodedAgain, GiveTheStreamOfOneThread) {
  const GuardRow &row = GetParam();
  const encodetest::Clip clip = row.sharedClip ? encodetest::DecodeSharedClip("main_cabac_b.264", 352, 288, 4)
                                               : encodetest::MakeSyntheticClip(176, 144, 5);
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip or ffmpeg is not available";
  std::vector<std::string> options = row.options;
  options.insert(options.end(), {"-35", "4"});
  int status = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, options, clip.frames, &status);
  ASSERT_NE(h, nullptr) << status;
  // A slice coded again was told the bits before it; a first coding is told
  // none. The first slice coded again in a picture crossed the limit in its
  // own macroblocks, or found it crossed before its first one.
  int crossedInside = 0, crossedBefore = 0;
  const encodetest::EncodeResult many = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *handle) {
    const EncoderCore *core = handle->encoderCore;
    for (uint32_t i = 0; i < core->numSlices; ++i) {
      const uint64_t before = core->sliceJobs.jobs[i].sizeLimit.bitsBefore;
      if (before == 0) continue;
      (before <= uint64_t(core->rateControl.sizeLimitBits) ? crossedInside : crossedBefore) += 1;
      break;
    }
  });
  ASSERT_EQ(many.status, 0) << row.name;
  ASSERT_EQ(many.pictures, clip.frames) << row.name;
  EXPECT_GT(crossedInside + crossedBefore, 0) << row.name << ": no slice was coded again";
  if (row.crossesInASlice) {
    EXPECT_GT(crossedInside, 0) << row.name;
  }
  options.back() = "1";
  const encodetest::EncodeResult one = encodetest::Encode(clip, options);
  ASSERT_EQ(one.status, 0) << row.name;
  EXPECT_TRUE(many.stream == one.stream) << row.name;
  EXPECT_TRUE(many.recon == one.recon) << row.name;
  if (encodetest::HaveFfmpeg()) encodetest::CheckDecoders(clip, many, std::string("slices_coded_again_") + row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SlicesCodedAgain,
    ::testing::Values(
        // 96 kb/s at 30 pictures per second: a limit of 3,200 bits, which the
        // first picture passes in its first slice.
        GuardRow{"past_in_the_first_slice", {"-30", "1", "-20", "96000", "-21", "30", "-103", "1", "-34", "4"}, false},
        GuardRow{"past_in_a_later_slice_cabac_b",
                 {"-30", "1", "-20", "160000", "-21", "30", "-103", "2", "-34", "5", "-37", "1", "-06", "1"}, true},
        GuardRow{"faster", {"-160", "-30", "2", "-20", "96000", "-21", "30", "-103", "1", "-34", "4"}, false},
        GuardRow{"chat", {"-101", "i", "-20", "100000", "-34", "5"}, false},
        GuardRow{"chat_cif", {"-101", "i", "-20", "100000", "-103", "1"}, false, true}),
    [](const ::testing::TestParamInfo<GuardRow> &info) { return std::string(info.param.name); });

}  // namespace
