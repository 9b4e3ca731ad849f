// tarvix as a program: a clip encoded to a stream that decodes to as many
// pictures, the progress and summary lines, and the refused inputs with
// their exit codes and no output left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/test_data.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string err;
};

ToolRun RunTarvix(const std::string &args) {
  const std::string errFile =
      ::testing::TempDir() + "tarvix_stderr_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  const std::string command = std::string(TARVIX_PATH) + " " + args + " >/dev/null 2>" + errFile;
  const int status = std::system(command.c_str());
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
  std::vector<unsigned char> err;
  if (testdata::ReadFile(errFile, &err)) r.err.assign(err.begin(), err.end());
  std::remove(errFile.c_str());
  return r;
}

std::string WriteFile(const std::string &name, size_t bytes) {
  const std::string path = ::testing::TempDir() + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>((i * 7 + i / 97) & 0xFF);
  if (f) {
    if (bytes > 0) std::fwrite(data.data(), 1, bytes, f);
    std::fclose(f);
  }
  return path;
}

bool Exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

constexpr size_t kQcifFrame = 176 * 144 * 3 / 2;

TEST(TarvixTool, EncodesAClipThatDecodesToAsManyPictures) {
  const std::string in = WriteFile("tarvix_in.yuv", 5 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_out.264";
  const ToolRun r = RunTarvix(in + " " + out + " 176 144");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("5/5 frames"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("5 frames (I 1, P 2, B 2)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PSNR Y"), std::string::npos) << r.err;
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
    const std::string yuv = ::testing::TempDir() + "tarvix_out.yuv";
    const std::string cmd = "ffmpeg -nostdin -v error -i " + out + " -f rawvideo -pix_fmt yuv420p -y " + yuv;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<unsigned char> decoded;
    ASSERT_TRUE(testdata::ReadFile(yuv, &decoded));
    EXPECT_EQ(decoded.size(), 5 * kQcifFrame);
    std::remove(yuv.c_str());
  }
  // A frame count below the input's codes only that many.
  const ToolRun three = RunTarvix(in + " " + out + " 176 144 3");
  EXPECT_EQ(three.exitCode, 0) << three.err;
  EXPECT_NE(three.err.find("3 frames (I 1, P 1, B 1)"), std::string::npos) << three.err;
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(TarvixTool, RefusesWhatItCannotEncodeAndLeavesNoOutput) {
  const std::string good = WriteFile("tarvix_good.yuv", 2 * kQcifFrame);
  const std::string shortInput = WriteFile("tarvix_short.yuv", kQcifFrame - 1);
  const std::string ragged = WriteFile("tarvix_ragged.yuv", 2 * kQcifFrame + 10);
  const std::string empty = WriteFile("tarvix_empty.yuv", 0);
  const std::string out = ::testing::TempDir() + "tarvix_refused.264";
  struct Case {
    std::string args;
    int exitCode;
    const char *message;
  } cases[] = {
      {"/nonexistent/in.yuv " + out + " 176 144", 1, "cannot open the input"},
      {empty + " " + out + " 176 144", 1, "less than one"},
      {shortInput + " " + out + " 176 144", 1, "less than one"},
      {ragged + " " + out + " 176 144", 1, "not a whole number"},
      {good + " /nonexistent/dir/out.264 176 144", 3, "cannot write the output"},
      {good + " " + out + " 175 144", 2, "refused"},
      {good + " " + out + " 176", 2, "refused"},
      {good + " " + out + " 176 144 2 -05x", 2, "refused"},
  };
  for (const Case &c : cases) {
    std::remove(out.c_str());
    const ToolRun r = RunTarvix(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_FALSE(Exists(out)) << c.args;
  }
  for (const std::string &p : {good, shortInput, ragged, empty}) std::remove(p.c_str());
}

}  // namespace
