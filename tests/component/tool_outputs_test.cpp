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

// A path of the running test's own: the tests may run side by side.
std::string Scratch(const std::string &name) {
  return ::testing::TempDir() + "tool_outputs_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + name;
}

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
  // Runs a command that fails writing to `out`, once onto a file of the
  // user's (a stream) that must keep its bytes and once onto a path where
  // nothing is, where nothing may appear.
  void ExpectFailureLeavesThePath(const std::string &command, int exitCode, const std::string &message,
                                  const std::string &out) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(existing ? "onto a file" : "onto nothing");
      std::remove(out.c_str());
      if (existing) Write(out, streamBytes_);
      const ShellRun r = RunShell(command);
      EXPECT_EQ(r.exitCode, exitCode) << r.err;
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      if (existing)
        EXPECT_EQ(Contents(out), streamBytes_);
      else
        EXPECT_FALSE(Exists(out));
    }
    std::remove(out.c_str());
  }
  static std::string Tarvix(const std::string &args) { return std::string(TARVIX_PATH) + " " + args; }
  static std::string H264dec(const std::string &args) { return std::string(H264DEC_PATH) + " " + args; }
  static std::string Hostrun(const std::string &args) { return std::string(HOSTRUN_PATH) + " " + args; }

  const std::string clip_ = Scratch("clip.yuv"), stream_ = Scratch("clip.264"),
                    parameterSets_ = Scratch("parameter_sets.264");
  std::vector<unsigned char> streamBytes_;
};

// Runs that fail before their first write, in each program.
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
    SCOPED_TRACE(c.name);
    ExpectFailureLeavesThePath(c.command, c.exitCode, c.message, out);
    EXPECT_FALSE(Exists(noFolder));
  }
}

// "-" is standard output for all three programs and standard input for
// h264dec, hostrun and tarvix in one pass: each run through a pipe gives
// the bytes of the same run between files, and standard output carries
// nothing else (tarvix's messages go to standard error).
TEST_F(ToolOutputs, StandardInputAndOutputCarryWhatAFileWould) {
  const std::string got = Scratch("got"), want = Scratch("want"), yuv = Scratch("decoded.yuv");
  struct Case {
    const char *name;
    std::string throughPipes;  // writes `got`
    std::string betweenFiles;  // writes `want`
  } cases[] = {
      {"tarvix into h264dec", Tarvix(clip_ + " - 176 144 3") + " | " + H264dec("- " + got),
       Tarvix(clip_ + " " + yuv + " 176 144 3") + " && " + H264dec(yuv + " " + want)},
      {"tarvix, the stream alone on its standard output", Tarvix(clip_ + " /dev/stdout 176 144") + " | cat >" + got,
       Tarvix(clip_ + " " + want + " 176 144")},
      {"tarvix, nothing on standard output with a file", Tarvix(clip_ + " " + yuv + " 176 144") + " >" + got,
       ": >" + want},
      {"tarvix from standard input", "cat " + clip_ + " | " + Tarvix("- " + got + " 176 144"),
       Tarvix(clip_ + " " + want + " 176 144")},
      {"tarvix from standard input, a count", "cat " + clip_ + " | " + Tarvix("- " + got + " 176 144 2"),
       Tarvix(clip_ + " " + want + " 176 144 2")},
      // The skipped frames of a pipe are read and thrown away.
      {"tarvix from standard input, frames skipped",
       "cat " + clip_ + " | " + Tarvix("- " + got + " 176 144 -11 1 -01 1 -37 1"),
       Tarvix(clip_ + " " + want + " 176 144 -11 1 -01 1 -37 1")},
      {"tarvix, multipass from standard input that is a file", Tarvix("- " + got + " 176 144 -10 2 <" + clip_),
       Tarvix(clip_ + " " + want + " 176 144 -10 2")},
      {"tarvix, multipass into standard output", Tarvix(clip_ + " - 176 144 -10 2 >" + got),
       Tarvix(clip_ + " " + want + " 176 144 -10 2")},
      {"h264dec", "cat " + stream_ + " | " + H264dec("- - >" + got), H264dec(stream_ + " " + want)},
      {"h264dec, md5 lines", "cat " + stream_ + " | " + H264dec("--md5 - >" + got),
       H264dec("--md5 " + stream_ + " >" + want)},
      {"hostrun decompress", "cat " + stream_ + " | " + Hostrun("decompress - - >" + got),
       Hostrun("decompress " + stream_ + " " + want)},
      {"hostrun compress", "cat " + clip_ + " | " + Hostrun("compress - 176 144 - >" + got),
       Hostrun("compress " + clip_ + " 176 144 " + want)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &p : {got, want, yuv}) std::remove(p.c_str());
    const ShellRun piped = RunShell(c.throughPipes);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    ASSERT_EQ(RunShell(c.betweenFiles).exitCode, 0);
    ASSERT_TRUE(Exists(want));
    EXPECT_EQ(Contents(got), Contents(want));
    EXPECT_FALSE(Exists("-"));
  }
  for (const std::string &p : {got, want, yuv}) std::remove(p.c_str());
}

// What standard input or output cannot do is refused with a message, and
// the output path is left as it was.
TEST_F(ToolOutputs, WhatStandardInputOrOutputCannotDoIsRefused) {
  const std::string out = Scratch("refused.264");
  std::vector<unsigned char> cut = Contents(clip_);
  cut.resize(cut.size() - 100);
  const std::string ragged = Scratch("ragged.yuv");
  Write(ragged, cut);
  struct Case {
    const char *name;
    std::string command;
    int exitCode;
    std::string message;
  } cases[] = {
      {"tarvix, multipass from a pipe", "cat " + clip_ + " | " + Tarvix("- " + out + " 176 144 -10 2"), 2,
       "multipass (-10 above 0, or -101 m) reads the input once per pass, and standard input can be read only once"},
      {"tarvix, the multipass usage from a pipe", "cat " + clip_ + " | " + Tarvix("- " + out + " 176 144 -101 m"), 2,
       "standard input can be read only once: give the input as a file"},
      {"tarvix, a pipe that ends inside a frame", "cat " + ragged + " | " + Tarvix("- " + out + " 176 144"), 1,
       "the input - is not a whole number of 176 x 144 I420 frames (" + std::to_string(cut.size()) + " bytes, " +
           std::to_string(kFrameBytes) + " per frame)"},
      {"tarvix, an empty pipe", ": | " + Tarvix("- " + out + " 176 144"), 1,
       "the input - holds less than one 176 x 144 I420 frame"},
      {"tarvix, a pipe whose frames are all skipped", "cat " + clip_ + " | " + Tarvix("- " + out + " 176 144 -11 3"),
       1, "the input - holds 3 frames, and -11 3 skips them all"},
      {"h264dec, md5 lines and pictures on standard output", H264dec("--md5 " + stream_ + " -"), 1,
       "the md5 lines and the pictures cannot both go to standard output"},
      {"h264dec, an empty pipe", ": | " + H264dec("- " + out), 1, "-: the file is empty: no H.264 data found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailureLeavesThePath(c.command, c.exitCode, c.message, out);
  }
  std::remove(ragged.c_str());
}

}  // namespace
