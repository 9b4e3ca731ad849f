// The output paths of the three programs (tarvix, h264dec, hostrun): a run
// that fails before its first picture or its first coded bytes leaves what
// is at the output path as it was, byte for byte, and creates nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/test_data.h"

namespace {

constexpr int kWidth = 176, kHeight = 144;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

std::string Scratch(const std::string &name) { return ::testing::TempDir() + "tool_outputs_" + name; }

struct ShellRun {
  int exitCode;
  std::string err;
};

// Runs a shell command line, its standard error read through a pipe (a
// file-size limit set by the command does not reach it), its standard
// output thrown away.
ShellRun RunShell(const std::string &command) {
  ShellRun r{-1, ""};
  FILE *p = popen(("{ " + command + " ; } 2>&1 >/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.err.append(buffer, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<unsigned char> Contents(const std::string &path) {
  std::vector<unsigned char> bytes;
  testdata::ReadFile(path, &bytes);
  return bytes;
}

void Write(const std::string &path, const std::vector<unsigned char> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The stream up to its first slice: parameter sets and no picture.
std::vector<unsigned char> ParameterSetsOf(const std::vector<unsigned char> &stream) {
  for (size_t i = 0; i + 3 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && ((stream[i + 3] & 31) == 5 || (stream[i + 3] & 31) == 1))
      return std::vector<unsigned char>(stream.begin(), stream.begin() + long(i > 0 && stream[i - 1] == 0 ? i - 1 : i));
  return {};
}

// A clip, its stream from tarvix and the stream's parameter sets alone.
class ToolOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<unsigned char> frames(3 * kFrameBytes);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<unsigned char>((i * 7 + i / 177) & 0xFF);
    Write(clip_, frames);
    ASSERT_EQ(RunShell(Tarvix(clip_ + " " + stream_ + " 176 144")).exitCode, 0);
    streamBytes_ = Contents(stream_);
    ASSERT_FALSE(streamBytes_.empty());
    Write(parameterSets_, ParameterSetsOf(streamBytes_));
  }
  void TearDown() override {
    for (const std::string &p : {clip_, stream_, parameterSets_}) std::remove(p.c_str());
  }
  static std::string Tarvix(const std::string &args) { return std::string(TARVIX_PATH) + " " + args; }
  static std::string H264dec(const std::string &args) { return std::string(H264DEC_PATH) + " " + args; }
  static std::string Hostrun(const std::string &args) { return std::string(HOSTRUN_PATH) + " " + args; }

  const std::string clip_ = Scratch("clip.yuv"), stream_ = Scratch("clip.264"),
                    parameterSets_ = Scratch("parameter_sets.264");
  std::vector<unsigned char> streamBytes_;
};

// Each failing run, once onto a file of the user's (a stream) that must keep
// its bytes and once onto a path where nothing is, where nothing may appear.
TEST_F(ToolOutputs, AFailureBeforeTheFirstWriteLeavesTheOutputPathAsItWas) {
  const std::string out = Scratch("out"), noFolder = Scratch("no_folder/a.y");
  struct Case {
    const char *name;
    std::string command;  // writes to `out`
    int exitCode;
    std::string message;  // a part of stderr
  } cases[] = {
      {"h264dec, the arguments swapped", H264dec(clip_ + " " + out), 1, "no H.264 data found"},
      {"h264dec, parameter sets and no picture", H264dec(parameterSets_ + " " + out), 2,
       "the stream holds no picture (no slice)"},
      {"h264dec, an alpha output that cannot be made", H264dec("--alpha " + noFolder + " " + stream_ + " " + out), 1,
       "cannot create " + noFolder + ": No such file or directory"},
      {"hostrun decompress, the arguments swapped", Hostrun("decompress " + clip_ + " " + out), 1, "no H.264 stream"},
      {"hostrun decompress, parameter sets and no picture", Hostrun("decompress " + parameterSets_ + " " + out), 1,
       "the stream holds no picture (no slice)"},
      {"hostrun decompress, 32-bit pixels of a stream without alpha", Hostrun("decompress --argb " + stream_ + " " + out),
       1, "no alpha channel"},
      {"hostrun compress, the arguments swapped", Hostrun("compress " + stream_ + " 176 144 " + out), 1,
       "not a whole number of 176x144 I420 pictures"},
      {"tarvix, the arguments swapped", Tarvix(stream_ + " " + out + " 176 144"), 1, "less than one 176 x 144"},
      {"tarvix, settings the encoder refuses", Tarvix(clip_ + " " + out + " 176 144 -46 255"), 2,
       "the encoder refused the settings"},
      {"tarvix, no room under the file-size limit", "ulimit -f 0; " + Tarvix(clip_ + " " + out + " 176 144"), 3,
       "writing " + out + " failed: File too large"},
  };
  for (const Case &c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", onto a file" : ", onto nothing"));
      std::remove(out.c_str());
      if (existing) Write(out, streamBytes_);
      const ShellRun r = RunShell(c.command);
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (existing)
        EXPECT_EQ(Contents(out), streamBytes_);
      else
        EXPECT_FALSE(Exists(out));
      EXPECT_FALSE(Exists(noFolder));
    }
  }
  std::remove(out.c_str());
}

}  // namespace
