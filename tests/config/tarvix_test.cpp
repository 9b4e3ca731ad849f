// The tarvix command line, run as a program: the usage text on -h and
// alone, a non-zero exit with the reason and a pointer at -h on a refused
// option text, the settings report otherwise (before the input is read).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// tarvix lands at the top of the build folder, two levels above this test.
std::string TarvixPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string dir(self);
  for (int up = 0; up < 3; up++) dir = dir.substr(0, dir.rfind('/'));
  return dir + "/tarvix";
}

struct RunResult {
  int status;
  std::string output;
};

RunResult RunTarvix(const std::string &arguments) {
  std::string command = TarvixPath() + " " + arguments + " 2>&1";
  RunResult run{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class Tarvix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TarvixPath().c_str(), X_OK) != 0) GTEST_SKIP() << "tarvix is not built at " << TarvixPath();
  }
};

TEST_F(Tarvix, HelpPrintsTheUsageText) {
  // By its code, and by the names the usage text and users give it.
  for (const char *help : {"-00", "-h", "--help", "in.yuv out.264 352 288 -h"}) {
    RunResult run = RunTarvix(help);
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_NE(run.output.find("Standalone JVT Encoder usage:"), std::string::npos) << help;
    EXPECT_NE(run.output.find("-bps <int>"), std::string::npos) << help;
    EXPECT_EQ(run.output.find("the option text was refused"), std::string::npos) << help << "\n" << run.output;
  }
}

TEST_F(Tarvix, RefusedOptionTextsExitNonZeroWithTheReasonAndAPointerAtHelp) {
  const struct {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"in.yuv out.264 351 288", "frame width & height must be even"},
      {"in.yuv out.264 352 288 -20", "'-20' needs a value"},
      {"in.yuv out.264 352 288 -190 2",
       "-190 2 (-encThreading): This encoder threading method has not been implemented!! -190 takes 0 (slice-level) "
       "or 1 (picture-level threading)"},
      {"in.yuv out.264 352 288 -15 1", "-fast options are no longer supported. Given: -15 1 (-interDecision)"},
      {"in.yuv out.264 351 288", "frame height must be a multiple of 4: 351 x 288 given"},
      {"in.yuv out.264 352 288 10 11", "Unrecognized parameter 6: 11"},
      {"in.yuv out.264 352", "expected infile outfile width height"},
      {"-08 30", "expected infile outfile width height"},
      {"in.yuv out.264 100000 288", "frame width & height must be whole numbers from 2 to 8688: 100000"},
      {"in.yuv out.264 9000 288", "at most 8688 samples on a side and 36864 macroblocks"},
      {"in.yuv out.264 352 288 -118 16", "-dhbfLayers 16: at most 5 layers (-118 takes 0 .. 5)"},
  };
  for (const auto &c : cases) {
    RunResult run = RunTarvix(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    // The reason first, then the one line that points at the usage.
    const size_t reason = run.output.find(c.message);
    const size_t pointer = run.output.find("tarvix: the option text was refused (status -50); tarvix -h shows the usage\n");
    EXPECT_NE(reason, std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_NE(pointer, std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_LT(reason, pointer) << c.arguments << "\n" << run.output;
    EXPECT_EQ(run.output.find("Standalone JVT Encoder usage:"), std::string::npos) << c.arguments;
  }
  // With no arguments at all: the usage, and nothing else.
  RunResult bare = RunTarvix("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.output.find("Standalone JVT Encoder usage:"), std::string::npos) << bare.output;
  EXPECT_EQ(bare.output.find("the option text was refused"), std::string::npos) << bare.output;
}

TEST_F(Tarvix, TheUsageTextAndTheRefusalAgreeOnTheLayerLimit) {
  RunResult usage = RunTarvix("-h");
  EXPECT_NE(usage.output.find("at most 5 layers [0]"), std::string::npos)
      << usage.output;
  EXPECT_EQ(RunTarvix("/nonexistent/in.yuv out.264 352 288 -118 5").status, 1);
  EXPECT_EQ(RunTarvix("/nonexistent/in.yuv out.264 352 288 -118 6").status, 2);
}

TEST_F(Tarvix, ReportsTheSettingsOfAGoodOptionText) {
  // The report comes before the input is opened; this input does not
  // exist, so the run then stops with the input's exit status.
  const std::string options = "/nonexistent/in.yuv out.264 1280 720 300 -20 3000000 -37 1 -101 b";
  RunResult run = RunTarvix(options);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot open the input"), std::string::npos) << run.output;
  const char *lines[] = {
      "tarvix: /nonexistent/in.yuv -> out.264, 1280 x 720 at 30 fps\n",
      "\n  Main profile, level 3.1, CABAC\n",
      "\n  frames; an IDR picture every 90 pictures; 1 B picture between reference pictures\n",
      "\n  rate control 1 to 3000000 b/s\n",
      "threads (from the processor count), 9 slices a picture\n",
  };
  for (const char *line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  // The whole record only when the tool's own switch asks for it, wherever
  // it stands.
  EXPECT_EQ(run.output.find("\nnumberOfFramesToEncode = "), std::string::npos) << run.output;
  for (const std::string &full : {options + " --settings", "--settings " + options}) {
    RunResult whole = RunTarvix(full);
    EXPECT_EQ(whole.status, 1) << whole.output;
    EXPECT_NE(whole.output.find(lines[1]), std::string::npos) << whole.output;
    EXPECT_NE(whole.output.find("\nnumberOfFramesToEncode = 300\n"), std::string::npos) << whole.output;
    EXPECT_NE(whole.output.find("\ntargetBitsPerSec = 3000000\n"), std::string::npos);
    EXPECT_NE(whole.output.find("\nslices = 9\n"), std::string::npos);
    EXPECT_NE(whole.output.find("\nlevel_idc = 31\n"), std::string::npos);
  }
}

// The report's lines follow the settings that change them.
TEST_F(Tarvix, TheShortReportFollowsTheSettings) {
  const struct {
    const char *options;
    const char *line;
  } cases[] = {
      {"-153 66", "\n  Baseline profile, level 1.3, CAVLC\n"},
      {"-153 100 -152 1", "\n  High profile, level 1.3, CAVLC, 8x8 transform\n"},
      {"-06 0 -22 12", "\n  frames; an IDR picture every 12 pictures; no B pictures\n"},
      {"-118 3", "hierarchical B pictures in 3 layers, 3 between reference pictures\n"},
      {"-150 1", "\n  fields, top field first; an IDR picture every 62 frames (124 fields); 2 B frames between "
                 "reference frames (pairs of B fields)\n"},
      {"-150 2 -06 2 -22 7", "\n  fields, bottom field first; an IDR picture every 6 frames (12 fields); 4 B frames "
                             "between reference frames (pairs of B fields)\n"},
      {"-150 1 -118 3", "; hierarchical B pictures in 3 layers, 3 between reference frames\n"},
      {"-08 30 -29 34", "\n  QP 30 (I 30, P 30, B 34)\n"},
      {"-10 2", "\n  QP 26 (I 26, P 26, B 26) only as a start; multipass: a first pass that analyses the frames, "
                "then up to 2 passes that aim at 200000 b/s (-20)\n"},
      {"-10 2 -20 0", "\n  QP 26 (I 26, P 26, B 26); multipass: a first pass that analyses the frames, then up to 2 "
                      "passes at these QPs\n"},
      {"-10 3 -30 1 -20 500000", "\n  rate control 1 to 500000 b/s; multipass: the first pass and up to 3 more\n"},
      {"-35 3 -34 2", "\n  3 threads, 2 slices a picture\n"},
      {"-35 1", "\n  1 thread, 1 slice a picture\n"},
  };
  for (const auto &c : cases) {
    RunResult run = RunTarvix(std::string("/nonexistent/in.yuv out.264 352 288 ") + c.options);
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.options << "\n" << run.output;
  }
}

// In field coding the report counts what the stream codes: frames of two
// fields, twice -06 B frames between reference frames, and the IDR
// interval in frames; the summary's picture types agree.
TEST_F(Tarvix, FieldCodingReportsThePatternTheStreamHas) {
  const std::string in = ::testing::TempDir() + "tarvix_fields_in.yuv";
  const std::string out = ::testing::TempDir() + "tarvix_fields_out.264";
  {
    FILE *f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const size_t bytes = 10 * 176 * 144 * 3 / 2;
    for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>((i * 7 + i / 97) & 0xFF), f);
    std::fclose(f);
  }
  const struct {
    const char *options;
    const char *settings;
    const char *summary;
  } cases[] = {
      // I B B P B B P B B P
      {"-150 1", "an IDR picture every 62 frames (124 fields); 2 B frames between reference frames",
       "10 frames (I 1, P 3, B 6)"},
      // I B B P P P | I B B P: the IDR interval of 7 becomes 6 frames, and the
      // frames before an IDR frame are P frames.
      {"-150 1 -22 7", "an IDR picture every 6 frames (12 fields); 2 B frames between reference frames",
       "10 frames (I 2, P 4, B 4)"},
  };
  for (const auto &c : cases) {
    RunResult run = RunTarvix(in + " " + out + " 176 144 10 " + c.options);
    EXPECT_EQ(run.status, 0) << c.options << "\n" << run.output;
    EXPECT_NE(run.output.find(c.settings), std::string::npos) << c.options << "\n" << run.output;
    EXPECT_NE(run.output.find(c.summary), std::string::npos) << c.options << "\n" << run.output;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
