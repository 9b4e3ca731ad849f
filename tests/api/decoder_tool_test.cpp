// The h264dec tool as a program: md5 lines on standard output, the I420
// file, a non-zero exit with a message for input it cannot use, and the
// usage on standard output when asked for.
#include <gtest/gtest.h>

#include <unistd.h>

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

std::string ReadAll(const std::string &path) {
  std::vector<unsigned char> bytes;
  testdata::ReadFile(path, &bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The stream without its units of one NAL type (Annex B, 3- or 4-byte start
// codes).
std::string WithoutUnits(const std::string &stream, int type) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  std::string kept;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    if ((stream[starts[k]] & 31) != type) kept += std::string("\0\0\0\x01", 4) + stream.substr(starts[k], end - starts[k]);
  }
  return kept;
}

// An access unit that fails is named with its status and what the status
// means; the pictures that decoded are written all the same.
TEST(DecoderTool, AFailedAccessUnitIsNamedWithWhatItsStatusMeans) {
  JVT_REQUIRE_SHARED();
  const std::string dir = ::testing::TempDir();
  const std::string cut = dir + "h264dec_cut.264", noIdr = dir + "h264dec_no_idr.264", yuv = dir + "h264dec_part.yuv";
  const std::string whole = ReadAll(testdata::SharedPath("conformance/streams/high_mbaff_tff.264"));
  ASSERT_FALSE(whole.empty());
  WriteBytes(cut, whole.substr(0, whole.size() - 1));
  WriteBytes(noIdr, WithoutUnits(ReadAll(testdata::SharedPath("conformance/streams/BA_MW_D.264")), 5));
  struct Case {
    std::string stream;
    const char *message;
    size_t pictures;  // 352 x 288 pictures written to the output
  } cases[] = {
      {cut,
       "1 access units failed to decode, 20 pictures output; the first failure, at access unit 20, has status -1: "
       "a slice whose macroblocks cannot be parsed",
       20},
      {noIdr,
       "0 pictures output; the first failure, at access unit 1, has status -100: decoding started at a picture "
       "that is not intra",
       0},
  };
  for (const Case &c : cases) {
    const ToolRun r = RunTool(c.stream + " " + yuv, true);
    EXPECT_EQ(r.exitCode, 2) << c.stream;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(yuv).size(), c.pictures * size_t(352 * 288 * 3 / 2)) << c.stream;
  }
  for (const std::string &f : {cut, noIdr, yuv}) std::remove(f.c_str());
}

// An output that names the input, under any name, is refused before the
// input is touched.
TEST(DecoderTool, RefusesToWriteOverItsInput) {
  JVT_REQUIRE_SHARED();
  const std::string stream = ::testing::TempDir() + "h264dec_own_input.264";
  const std::string bytes = ReadAll(testdata::SharedPath("conformance/streams/BA_MW_D.264"));
  WriteBytes(stream, bytes);
  const std::string link = stream + ".link";
  std::remove(link.c_str());
  ASSERT_EQ(symlink(stream.c_str(), link.c_str()), 0);
  for (const std::string &args : {stream + " " + stream, stream + " " + link, "--alpha " + link + " " + stream}) {
    const ToolRun r = RunTool(args, true);
    EXPECT_EQ(r.exitCode, 1) << args;
    EXPECT_NE(r.out.find("is the input " + stream + ": it would be overwritten"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(stream), bytes) << args;
  }
  std::remove(link.c_str());
  std::remove(stream.c_str());
}

}  // namespace
