// The h264dec tool as a program: md5 lines on standard output, the I420
// file, a non-zero exit with a message for input it cannot use, and the
// usage on standard output when asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/test_data.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string out;
};

ToolRun RunTool(const std::string &args) {
  const std::string command = std::string(H264DEC_PATH) + " " + args + " 2>/dev/null";
  ToolRun r{-1, ""};
  FILE *p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(DecoderTool, PrintsOneMd5LinePerPictureAndWritesI420) {
  JVT_REQUIRE_SHARED();
  const std::string stream = testdata::SharedPath("conformance/streams/CI_MW_D.264");
  std::vector<unsigned char> expected;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/md5/CI_MW_D.md5"), &expected));
  const std::string yuv = ::testing::TempDir() + "ci_mw_d.yuv";
  const ToolRun r = RunTool("--md5 --threads 2 " + stream + " " + yuv);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
  std::vector<unsigned char> pictures;
  ASSERT_TRUE(testdata::ReadFile(yuv, &pictures));
  EXPECT_EQ(pictures.size(), size_t(100) * 176 * 144 * 3 / 2);
  std::remove(yuv.c_str());
  // The portable kernels give the same lines.
  EXPECT_EQ(RunTool("--md5 --no-sse2 " + stream).out, r.out);
}

TEST(DecoderTool, RefusesInputItCannotUse) {
  const std::string junk = ::testing::TempDir() + "not_h264.bin";
  FILE *f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("no start codes in here", f);
  std::fclose(f);
  struct Case {
    std::string args;
    int exitCode;
  } cases[] = {
      {"/nonexistent/stream.264", 1},
      {junk, 1},
      {"--threads 0 " + junk, 1},
      {"--framing mp4 " + junk, 1},
      {"--bogus " + junk, 1},
      {"", 1},
  };
  for (const Case &c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  std::remove(junk.c_str());
}

TEST(DecoderTool, HelpIsAnAnswerNotAFailure) {
  for (const char *flag : {"--help", "-h"}) {
    const ToolRun r = RunTool(flag);
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: h264dec", 0), 0u) << flag;
  }
}

}  // namespace
