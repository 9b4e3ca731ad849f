// tarvix as a program: a clip encoded to a stream that decodes to as many
// pictures, the progress and summary lines, the refused inputs with their
// exit codes and no output left behind, what a failed run leaves of its
// output (never a device, a pipe or the input), and the input frames the
// skip options leave out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_data.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string err;
};

// `environment` goes before the command (VAR=value ...).
ToolRun RunTarvix(const std::string &args, const std::string &environment = "") {
  const std::string errFile =
      ::testing::TempDir() + "tarvix_stderr_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  const std::string command = environment + " " + std::string(TARVIX_PATH) + " " + args + " >/dev/null 2>" + errFile;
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
      {good + " /nonexistent/dir/out.264 176 144", 3, "cannot create /nonexistent/dir/out.264"},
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
    if (c.levelIdc != 0) {
      EXPECT_EQ(SpsLevelIdc(out), c.levelIdc) << c.options;
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

std::vector<unsigned char> Contents(const std::string &path) {
  std::vector<unsigned char> bytes;
  testdata::ReadFile(path, &bytes);
  return bytes;
}

// A folder of the test's own for device nodes and pipes.
std::string ScratchFolder(const std::string &name) {
  const std::string dir = ::testing::TempDir() + "tarvix_" + name;
  std::system(("rm -rf " + dir).c_str());
  mkdir(dir.c_str(), 0755);
  return dir + "/";
}

// Whether the path is still the character device it was made as.
bool IsCharDevice(const std::string &path, unsigned minor) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 && S_ISCHR(s.st_mode) && ::minor(s.st_rdev) == minor;
}

// Reads a FIFO on a thread of its own while a run writes into it; Take()
// returns what came through once the run has ended.
class FifoReader {
 public:
  explicit FifoReader(const std::string &path) : path_(path) {
    thread_ = std::thread([this] {
      FILE *f = std::fopen(path_.c_str(), "rb");
      if (!f) return;
      unsigned char buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
      std::fclose(f);
    });
  }
  std::vector<unsigned char> Take() {
    // A run that never opened the pipe leaves the reader waiting for a
    // writer: this one lets it see the end at once.
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    return bytes_;
  }

 private:
  std::string path_;
  std::vector<unsigned char> bytes_;
  std::thread thread_;
};

// A failed run never removes what it did not create: a device stays a
// device, a pipe a pipe, and an output that names the input (however
// named) is refused before anything is written. Writing to a null device
// and to a pipe works, in one pass and in multipass.
TEST(TarvixTool, AFailedRunLeavesDevicesPipesAndTheInputAlone) {
  const std::string dir = ScratchFolder("nodes");
  const std::string null = dir + "null", full = dir + "full", fifo = dir + "fifo";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string in = WriteFile("tarvix_nodes_in.yuv", 3 * kQcifFrame);
  const std::vector<unsigned char> original = Contents(in);

  // The device that refuses every write: the run fails, the node stays.
  ToolRun r = RunTarvix(in + " " + full + " 176 144");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("writing " + full + " failed: No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(IsCharDevice(full, 7));

  // The null device, also in multipass (which rewrites the stream at each
  // pass, and used to fail and take the node with it).
  for (const char *options : {"", " -10 2"}) {
    r = RunTarvix(in + " " + null + " 176 144" + options);
    EXPECT_EQ(r.exitCode, 0) << options << "\n" << r.err;
    EXPECT_TRUE(IsCharDevice(null, 3)) << options;
  }

  // A pipe carries the same stream as a file; in multipass the last pass's.
  const std::string file = ::testing::TempDir() + "tarvix_nodes_file.264";
  for (const char *options : {"", " -10 2"}) {
    ASSERT_EQ(RunTarvix(in + " " + file + " 176 144" + options).exitCode, 0) << options;
    FifoReader reader(fifo);
    r = RunTarvix(in + " " + fifo + " 176 144" + options);
    EXPECT_EQ(r.exitCode, 0) << options << "\n" << r.err;
    EXPECT_EQ(reader.Take(), Contents(file)) << options;
  }
  struct stat s;
  EXPECT_TRUE(lstat(fifo.c_str(), &s) == 0 && S_ISFIFO(s.st_mode));
  // A device as the input has no frames to count.
  r = RunTarvix(null + " " + file + " 176 144");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the input " + null + " is a device or a pipe, not a file of I420 frames"), std::string::npos)
      << r.err;

  // The input under its own name, another spelling of it, a hard link and a
  // symbolic link to it.
  const std::string hard = dir + "hard.yuv", soft = dir + "soft.yuv";
  ASSERT_EQ(link(in.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(in.c_str(), soft.c_str()), 0);
  const std::string slash = in.substr(0, in.rfind('/')) + "/./" + in.substr(in.rfind('/') + 1);
  for (const std::string &out : {in, slash, hard, soft}) {
    r = RunTarvix(in + " " + out + " 176 144");
    EXPECT_EQ(r.exitCode, 3) << out << "\n" << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(Contents(in), original) << out;
  }
  std::remove(in.c_str());
  std::remove(file.c_str());
  std::system(("rm -rf " + dir).c_str());
}

// -11 N skips N input frames before the first coded frame and -01 M skips
// M frames between coded frames: the stream is the stream of the input with
// those frames taken out, and the frame count counts coded frames.
TEST(TarvixTool, SkippedInputFramesAreLeftOutOfTheStream) {
  const size_t frames = 10;
  const std::string in = WriteFile("tarvix_skip_in.yuv", frames * kQcifFrame);
  const std::vector<unsigned char> all = Contents(in);
  ASSERT_EQ(all.size(), frames * kQcifFrame);
  const std::string kept = ::testing::TempDir() + "tarvix_skip_kept.yuv";
  const std::string skipped = ::testing::TempDir() + "tarvix_skip_options.264";
  const std::string reference = ::testing::TempDir() + "tarvix_skip_reference.264";
  struct Case {
    const char *options;                // after the sizes: [frames] and the options
    const char *referenceOptions;       // for the input with the frames taken out
    std::vector<size_t> codedFrames;  // which input frames are coded
  } cases[] = {
      {"-11 3", "", {3, 4, 5, 6, 7, 8, 9}},
      {"-01 2", "", {0, 3, 6, 9}},
      {"-11 1 -01 1", "", {1, 3, 5, 7, 9}},
      {"3 -11 2 -01 2", "", {2, 5, 8}},
      {"-11 4 -01 1 -37 1 -10 2", "-37 1 -10 2", {4, 6, 8}},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> selected;
    for (size_t k : c.codedFrames)
      selected.insert(selected.end(), all.begin() + k * kQcifFrame, all.begin() + (k + 1) * kQcifFrame);
    FILE *f = std::fopen(kept.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(selected.data(), 1, selected.size(), f);
    std::fclose(f);
    const ToolRun r = RunTarvix(in + " " + skipped + " 176 144 " + c.options);
    ASSERT_EQ(r.exitCode, 0) << c.options << "\n" << r.err;
    EXPECT_NE(r.err.find(std::to_string(c.codedFrames.size()) + " frames (I 1"), std::string::npos) << r.err;
    ASSERT_EQ(RunTarvix(kept + " " + reference + " 176 144 " + c.referenceOptions).exitCode, 0) << c.options;
    EXPECT_EQ(Contents(skipped), Contents(reference)) << c.options;
  }
  // Skipping every frame leaves nothing to code.
  const ToolRun none = RunTarvix(in + " " + skipped + " 176 144 -11 10");
  EXPECT_EQ(none.exitCode, 1) << none.err;
  EXPECT_NE(none.err.find("holds 10 frames, and -11 10 skips them all"), std::string::npos) << none.err;
  for (const std::string &p : {in, kept, skipped, reference}) std::remove(p.c_str());
}

// What tarvix says of options whose outcome a user could not see, and of
// inputs it cannot read; and what the library's log says when the encoder
// refuses the settings.
TEST(TarvixTool, SaysWhatItDidAndWhyItRefused) {
  const std::string in = WriteFile("tarvix_says_in.yuv", 3 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_says.264";
  const std::string folder = ScratchFolder("folder_input");
  struct Case {
    std::string args;
    std::string environment;
    int exitCode;
    const char *message;
    bool output;  // whether an output stays
  } cases[] = {
      {in + " " + out + " 176 144 -114 " + out + ".trace", "", 2,
       ".trace (encoder trace file): the encoder writes no trace, so the option is refused", false},
      {in + " " + out + " 176 144 -45", "", 0,
       "no picture was coded: -45 runs the precompressor alone; it took 3 frames", true},
      {in + " " + out + " 176 144 -151 2", "", 0, "no chroma PSNR: -151 2 codes no chroma", true},
      {folder + " " + out + " 176 144", "", 1, "is a folder, not a file of I420 frames", false},
      {in + " " + out + " 176 144 -10 2 -27 51", "JVTLIB_LOG=1", 2,
       "{MultiPassComp::Init} ERROR: multipass takes one QP for all picture types, not qp 26, iq 51, pq 26, bq 26",
       false},
      {in + " " + out + " 176 144 -10 2 -09 control.txt", "", 2,
       "-09 control.txt (-mrc, multipass control file): control files are not supported, so the option is refused",
       false},
      {in + " " + out + " 176 144 -09 control.txt", "", 2, "control files are not supported, so the option is refused",
       false},
  };
  for (const Case &c : cases) {
    std::remove(out.c_str());
    const ToolRun r = RunTarvix(c.args, c.environment);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find("999"), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(Exists(out), c.output) << c.args;
  }
  EXPECT_FALSE(Exists(out + ".trace"));
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::system(("rm -rf " + folder).c_str());
}

// Options the encoder does not carry out are refused before any output is
// written, with a message that names the option, its value and why; the
// options that change nothing are taken with one line that says so, and
// the stream is the one without them. Arguments that fit nowhere are named
// with what the argument before them takes.
TEST(TarvixTool, OptionsThatWouldChangeNothingAreRefusedOrNoted) {
  const std::string in = WriteFile("tarvix_nothing_in.yuv", 3 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_nothing.264";
  const std::string plain = ::testing::TempDir() + "tarvix_nothing_plain.264";
  ASSERT_EQ(RunTarvix(in + " " + plain + " 176 144").exitCode, 0);
  struct Case {
    const char *options;
    int exitCode;
    const char *message;  // a part of stderr
  } cases[] = {
      {"-36 3 -34 4", 2, "-36 3 (-drop, drop one slice in every N): the encoder drops no slices, so the option is "
                         "refused"},
      {"-171 1 -172 1 -173 1 -174 1", 2, "-171 1 (-neloTemporalFilter, temporal filter): the encoder has no temporal "
                                         "filter, so the option is refused"},
      {"-174 2", 2, "-174 2 (-neloTFInputDiffusion, temporal filter input diffusion): the encoder has no temporal "
                    "filter"},
      {"-101 z", 2, "Invalid parameter value z for -101 (its first letter: i Venku, b broadcasting, c capture, s single "
                    "pass, m multipass)"},
      {"-101 zi", 2, "Invalid parameter value zi for -101 (its first letter"},
      {"-101", 2, "'-101' needs a value (its first letter: i Venku"},
      {"-5", 2, "Unrecognized parameter 5: -5: no option has this code, and as the frame count after the height it "
                "is not a whole number 0 .. 2147483647"},
      {"-186 1 2 3", 2, "Unrecognized parameter 7: 2: no option has this code, and -186 before it takes <int> [<int> "
                        "<int> after 255]"},
      {"-24 3 x y", 2, "Invalid parameter value for -24 3: offsets x y (the alpha and beta offsets, whole numbers -6 "
                       ".. 6)"},
      {"-39", 0, "tarvix: -39 (-force_scalar) has no effect here: every kernel gives the same stream"},
      {"-170 1", 0, "tarvix: -170 1 (-threadedInput) has no effect here: the encoder takes its frames from its "
                    "caller"},
  };
  for (const Case &c : cases) {
    std::remove(out.c_str());
    const ToolRun r = RunTarvix(in + " " + out + " 176 144 " + c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.options << "\n" << r.err;
    const size_t at = r.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << c.options << "\n" << r.err;
    EXPECT_EQ(Exists(out), c.exitCode == 0) << c.options;
    if (c.exitCode != 0) continue;
    // One line, once, and the stream of the run without the option.
    EXPECT_EQ(r.err.find(c.message, at + 1), std::string::npos) << c.options << "\n" << r.err;
    EXPECT_NE(r.err.find("3 frames (I 1"), std::string::npos) << c.options << "\n" << r.err;
    EXPECT_EQ(Contents(out), Contents(plain)) << c.options;
  }
  // Neither note without its option.
  const ToolRun quiet = RunTarvix(in + " " + out + " 176 144");
  EXPECT_EQ(quiet.err.find("has no effect here"), std::string::npos) << quiet.err;
  for (const std::string &p : {in, out, plain}) std::remove(p.c_str());
}

// The default thread count follows the processors the process may run on:
// under a CPU set of one processor, the processor count is 1 (one thread
// with the fast RD intra decision, one more with the default decisions).
TEST(TarvixTool, TheDefaultThreadCountFollowsTheProcessCpuSet) {
  if (std::system("taskset -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "taskset is not installed";
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &own)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const std::string in = WriteFile("tarvix_cpus_in.yuv", 2 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_cpus.264";
  const std::string settings = ::testing::TempDir() + "tarvix_cpus_settings.txt";
  const std::string taskset = "taskset -c " + std::to_string(first) + " ";
  struct Case {
    const char *options;
    const char *line;
  } cases[] = {
      {"-14 2", "  1 thread (from the processor count)"},
      {"", "  2 threads (from the processor count)"},
  };
  for (const Case &c : cases) {
    const std::string command = taskset + TARVIX_PATH + " " + in + " " + out + " 176 144 " + c.options + " 2>" +
                                settings + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<unsigned char> text = Contents(settings);
    const std::string report(text.begin(), text.end());
    EXPECT_NE(report.find(c.line), std::string::npos) << c.options << "\n" << report;
  }
  for (const std::string &p : {in, out, settings}) std::remove(p.c_str());
}

// The progress line is printed again only when its count has moved.
TEST(TarvixTool, TheProgressLineIsPrintedWhenItMoves) {
  const std::string in = WriteFile("tarvix_progress_in.yuv", 6 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_progress.264";
  for (const char *options : {"-06 2 -46 2", "-10 2"}) {
    const ToolRun r = RunTarvix(in + " " + out + " 176 144 " + options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each line starts with a carriage return; what comes before " frames"
    // ("tarvix: 3/6", "tarvix: pass 2: 3/6") is its count.
    std::vector<std::string> counts;
    size_t at = 0;
    while ((at = r.err.find('\r', at)) != std::string::npos) {
      const size_t next = r.err.find_first_of("\r\n", at + 1);
      const std::string line = r.err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      if (line.find("/6 frames") != std::string::npos) counts.push_back(line.substr(0, line.find(" frames")));
      at = next;
    }
    ASSERT_FALSE(counts.empty()) << r.err;
    for (size_t k = 1; k < counts.size(); ++k) EXPECT_NE(counts[k], counts[k - 1]) << options << "\n" << r.err;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// Multipass says why a pass coded no frame and why the passes ended, from
// the controller's reason.
TEST(TarvixTool, TheMultipassLinesSayWhyAPassCodedNothingAndWhyThePassesEnded) {
  const std::string in = WriteFile("tarvix_passes_in.yuv", 5 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_passes.264";
  const struct {
    const char *options;
    std::vector<const char *> lines;
  } cases[] = {
      {"-20 0 -10 2",
       {"pass 1 (type 1): 0 frames, 0.00 kb/s, ",
        " s; no frame is coded: without rate control (-30) the first pass only analyses the frames\n",
        "tarvix: multipass ends after pass 2: without a bit-rate target (-20 0) the passes keep the QPs given, and a "
        "pass at full quality has coded them\n"}},
      // Without -30 the passes after the first aim at the -20 rate, here one
      // no QP of the controller's range reaches.
      {"-20 8000 -10 2",
       {"tarvix: multipass ends after pass 2 at ", "over its target of 8 kb/s: the controller's QP has reached ",
        " and its range ends at 45, so no further pass would come closer\n"}},
      // With rate control the first pass codes the frames.
      {"-20 8000 -30 1 -10 2", {"tarvix: multipass ends after pass 1 at ", "its range ends at 45"}},
  };
  for (const auto &c : cases) {
    const ToolRun r = RunTarvix(in + " " + out + " 176 144 " + c.options);
    EXPECT_EQ(r.exitCode, 0) << c.options << "\n" << r.err;
    for (const char *line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // A pass that codes frames has no remark, and single pass no end line.
  const ToolRun single = RunTarvix(in + " " + out + " 176 144");
  EXPECT_EQ(single.err.find("multipass ends"), std::string::npos) << single.err;
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// The summary's byte count is the stream's, parameter sets included; where
// PSNR is off the summary says what turned it off.
TEST(TarvixTool, TheSummaryCountsTheFilesBytesAndSaysWhenPsnrIsOff) {
  const std::string in = WriteFile("tarvix_summary_in.yuv", 4 * kQcifFrame);
  const std::string out = ::testing::TempDir() + "tarvix_summary.264";
  const struct {
    const char *options;
    const char *psnr;
  } cases[] = {
      {"", "tarvix: PSNR Y "},
      {"-10 1", "tarvix: PSNR Y "},
      {"-13", "tarvix: no PSNR: -13 (timing display) turns it off; -61 1 after the other options computes it\n"},
      {"-61 0", "tarvix: no PSNR: -61 0 turns it off; -61 1 after the other options computes it\n"},
      {"-101 s", "tarvix: no PSNR: the usage settings (-101) turn it off; -61 1 after the other options computes it\n"},
      {"-101 s -61 1", "tarvix: PSNR Y "},
  };
  for (const auto &c : cases) {
    const ToolRun r = RunTarvix(in + " " + out + " 176 144 " + c.options);
    ASSERT_EQ(r.exitCode, 0) << c.options << "\n" << r.err;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0) << c.options;
    const std::string bytes = ", " + std::to_string(st.st_size) + " bytes, ";
    EXPECT_NE(r.err.find(bytes), std::string::npos) << c.options << ": " << bytes << "\n" << r.err;
    EXPECT_NE(r.err.find(c.psnr), std::string::npos) << c.options << "\n" << r.err;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
