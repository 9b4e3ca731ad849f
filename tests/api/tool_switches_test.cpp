// The switches that the three programs answer without doing any work:
// --version (the project's version and the SIMD level the library finds on
// this processor) and --help (the usage), each on standard output with exit
// status 0 and nothing on standard error. tarvix takes --version before its
// option parser, whatever else the command line holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/core/os_services.h"
#include "tests/common/test_data.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string out, err;
};

ToolRun RunCommand(const std::string &command) {
  const std::string base = ::testing::TempDir() + "tool_switches_";
  const std::string outFile = base + "stdout.txt", errFile = base + "stderr.txt";
  const int status = std::system((command + " >" + outFile + " 2>" + errFile).c_str());
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
  std::vector<unsigned char> bytes;
  if (testdata::ReadFile(outFile, &bytes)) r.out.assign(bytes.begin(), bytes.end());
  bytes.clear();
  if (testdata::ReadFile(errFile, &bytes)) r.err.assign(bytes.begin(), bytes.end());
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return r;
}

TEST(ToolSwitches, VersionAndHelpAnswerOnStandardOutput) {
  DetectSimdLevel();
  const std::string simd = "\nSIMD level " + std::to_string(SimdLevel.load()) + ": ";
  const std::string tarvix = TARVIX_PATH, h264dec = H264DEC_PATH, hostrun = HOSTRUN_PATH;
  struct Case {
    std::string command;
    std::string start;                  // how standard output begins
    std::vector<std::string> contains;  // what else it holds
  } cases[] = {
      {tarvix + " --version", std::string("tarvix ") + JVT_PROJECT_VERSION + simd, {}},
      {tarvix + " clip.yuv clip.264 352 288 -08 30 --version", std::string("tarvix ") + JVT_PROJECT_VERSION + simd, {}},
      {h264dec + " --version", std::string("h264dec ") + JVT_PROJECT_VERSION + simd, {}},
      {hostrun + " --version", std::string("hostrun ") + JVT_PROJECT_VERSION + simd, {}},
      {tarvix + " --help", "\n\nStandalone JVT Encoder usage:\n", {"--settings", "--version"}},
      {tarvix + " -h", "\n\nStandalone JVT Encoder usage:\n", {"--settings", "--version"}},
      {h264dec + " --help", "usage: h264dec ", {"--version", "exit status: 0 "}},
      {h264dec + " -h", "usage: h264dec ", {"--version", "exit status: 0 "}},
      {hostrun + " --help", "usage: hostrun ", {"usage: hostrun compress ", "usage: hostrun decompress ", "--version"}},
      {hostrun + " -h", "usage: hostrun ", {"usage: hostrun compress ", "usage: hostrun decompress ", "--version"}},
      {hostrun + " decompress --help", "usage: hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy\n",
       {"exit status: 0 every picture drawn whole; 1 ", "; 2 bad arguments; 3 "}},
      {hostrun + " decompress in.264 -h", "usage: hostrun decompress ", {}},
      {hostrun + " compress --help", "usage: hostrun compress ",
       {"default, venku, broadcast, capture, zint, brevant, caldra, multipass;",
        "exit status: 0 the stream is written; 1 ", "; 2 bad arguments; 3 ", "; 4 "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun r = RunCommand(c.command);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    for (const std::string &part : c.contains) EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
