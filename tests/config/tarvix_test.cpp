// The tarvix command line, run as a program: the usage text on -h, a
// non-zero exit and the usage text on a refused option text, the settings
// report otherwise (before the input is read).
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
    EXPECT_EQ(run.output.find("refused"), std::string::npos) << help << "\n" << run.output;
  }
}

TEST_F(Tarvix, RefusedOptionTextsExitNonZeroWithMessageAndUsage) {
  const struct {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"in.yuv out.264 351 288", "frame width & height must be even"},
      {"in.yuv out.264 352 288 -20", "'-20' needs a value"},
      {"in.yuv out.264 352 288 -190 2", "This encoder threading method has not been implemented!!"},
      {"in.yuv out.264 352 288 10 11", "Unrecognized parameter 6: 11"},
      {"in.yuv out.264 352", "expected infile outfile width height"},
      {"", ""},
  };
  for (const auto &c : cases) {
    RunResult run = RunTarvix(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find("Standalone JVT Encoder usage:"), std::string::npos) << c.arguments;
  }
}

TEST_F(Tarvix, ReportsTheSettingsOfAGoodOptionText) {
  // The report comes before the input is opened; this input does not
  // exist, so the run then stops with the input's exit status.
  RunResult run = RunTarvix("/nonexistent/in.yuv out.264 1280 720 300 -20 3000000 -37 1 -101 b");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot open the input"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("/nonexistent/in.yuv -> out.264, 1280 x 720"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nnumberOfFramesToEncode = 300\n"), std::string::npos);
  EXPECT_NE(run.output.find("\ntargetBitsPerSec = 3000000\n"), std::string::npos);
  EXPECT_NE(run.output.find("\nslices = 9\n"), std::string::npos);
  EXPECT_NE(run.output.find("\nlevel_idc = 31\n"), std::string::npos);
}

}  // namespace
