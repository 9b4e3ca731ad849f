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

// level_idc of the first SPS of an Annex B stream, or -1.
int SpsLevelIdc(const std::string &path) {
  std::vector<unsigned char> d;
  if (!testdata::ReadFile(path, &d)) return -1;
  for (size_t i = 0; i + 6 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == 7) return d[i + 6];
  return -1;
}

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
  // A frame count above the input's codes the frames the input holds,
  // without a read past its end.
  const ToolRun nine = RunTarvix(in + " " + out + " 176 144 9");
  EXPECT_EQ(nine.exitCode, 0) << nine.err;
  EXPECT_NE(nine.err.find("5 frames (I 1, P 2, B 2)"), std::string::npos) << nine.err;
  EXPECT_EQ(nine.err.find("failed"), std::string::npos) << nine.err;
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
      // Refused by the encoder handle, not by the option parser, while the
      // first frames are being read.
      {good + " " + out + " 176 144 -46 255", 2, "the encoder refused the settings"},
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

// Option values a user may try: each one that cannot be coded right is
// refused before any output is written, with a message that names the
// option and what it takes; the ones that can be coded give a stream.
TEST(TarvixTool, OptionValuesAreCodedOrRefusedWithAMessage) {
  const std::string in = WriteFile("tarvix_values.yuv", 3 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_values.264";
  const std::string files = in + " " + out + " 176 144 ";
  struct Case {
    const char *options;
    int exitCode;
    const char *message;  // a part of stderr; for a success, of the summary
    int levelIdc = 0;     // for a success, the SPS level_idc when not 0
  } cases[] = {
      {"-152 2 -153 100", 2, "Invalid parameter value 2 for -152 (a whole number 0 .. 1)"},
      {"-156 2 -153 100", 2, "Invalid parameter value 2 for -156 (a whole number 0 .. 1)"},
      {"-153 42", 2, "Invalid parameter value 42 for -153 (66, 77, 88 or 100)"},
      {"-08 abc", 2, "Invalid parameter value abc for -08 (a whole number 0 .. 51)"},
      {"-34 4x", 2, "Invalid parameter value 4x for -34"},
      {"-35 1000", 2, "Invalid parameter value 1000 for -35 (a whole number 0 .. 255)"},
      {"-06 100", 2, "Invalid parameter value 100 for -06 (a whole number 0 .. 16)"},
      {"-21 fast", 2, "Invalid parameter value fast for -21"},
      {"-30 32 -20 500000", 2, "rcType 32 requires a buffer"},
      {"-151 1", 2, "-151 1 (alpha coding) needs an alpha plane"},
      {"-152 1 -153 100", 0, "3 frames"},
      {"-118 2 -153 66", 0, "3 frames (I 1, P 2, B 0)"},
      {"-10 2 -08 51", 0, "3 frames"},
      {"-06 16", 0, "3 frames"},
      // Without rate control the buffer is not steered, but the level is
      // chosen to hold its rate and its size.
      {"-30 0", 0, "3 frames", 12},
      {"-30 0 -72 1.0 1000000 0 0 0", 0, "3 frames", 20},
      {"-30 0 -72 4.0 1000000 0 0 0", 0, "3 frames", 21},
  };
  for (const Case &c : cases) {
    std::remove(out.c_str());
    const ToolRun r = RunTarvix(files + c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.options << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << "\n" << r.err;
    EXPECT_EQ(Exists(out), c.exitCode == 0) << c.options;
    if (c.levelIdc != 0) EXPECT_EQ(SpsLevelIdc(out), c.levelIdc) << c.options;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
