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

// With withErrors the tool's standard error is read as well, after its
// standard output.
ToolRun RunTool(const std::string &args, bool withErrors = false) {
  const std::string command = std::string(H264DEC_PATH) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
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

void WriteBytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(DecoderTool, RefusesInputItCannotUse) {
  const std::string dir = ::testing::TempDir();
  const std::string empty = dir + "empty.264", text = dir + "not_h264.bin", png = dir + "picture.png",
                    foreign = dir + "foreign_units.264", sliceOnly = dir + "slice_only.264";
  WriteBytes(empty, "");
  WriteBytes(text, "no start codes in here");
  WriteBytes(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29));
  // Start codes, but units of no H.264 kind (forbidden bit set, or types
  // that carry no picture).
  WriteBytes(foreign, std::string("\0\0\0\x01\xff\x12\x34\0\0\x01\x0c\xff\xff\0\0\x01\x09\xf0", 18));
  // An IDR slice and nothing before it.
  WriteBytes(sliceOnly, std::string("\0\0\0\x01\x65\x88\x84\x21\xa0", 9));
  struct Case {
    std::string args;
    int exitCode;
    const char *message;  // part of what the tool says
  } cases[] = {
      {"/nonexistent/stream.264", 1, "cannot read /nonexistent/stream.264: No such file or directory"},
      {empty, 1, "the file is empty: no H.264 data found"},
      {text, 1, "no H.264 data found"},
      {png, 1, "no H.264 data found"},
      {foreign, 1, "no H.264 data found"},
      {sliceOnly, 1, "no sequence parameter set before the first slice"},
      {"--threads 0 " + text, 1, "--threads takes 1 to 64"},
      {"--framing mp4 " + text, 1, "unknown framing mp4"},
      {"--bogus " + text, 1, "usage:"},
      {"", 1, "usage:"},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(RunTool(c.args).out.empty()) << c.args;
    const ToolRun r = RunTool(c.args, true);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  for (const std::string &f : {empty, text, png, foreign, sliceOnly}) std::remove(f.c_str());
}

TEST(DecoderTool, AFailedWriteSaysWhy) {
  JVT_REQUIRE_SHARED();
  const std::string stream = testdata::SharedPath("conformance/streams/CI_MW_D.264");
  const ToolRun r = RunTool(stream + " /dev/full", true);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("writing /dev/full failed: No space left on device"), std::string::npos) << r.out;
}

TEST(DecoderTool, HelpIsAnAnswerNotAFailure) {
  for (const char *flag : {"--help", "-h"}) {
    const ToolRun r = RunTool(flag);
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: h264dec", 0), 0u) << flag;
  }
}

}  // namespace
