// hostrun decompress end to end: streams made by x264 and by tarvix come out
// of the decompressor, through the stand-in host, as the '2vuy' pictures of
// ffmpeg's decoding turned into '2vuy' by the library's rule, in decoding
// order (ffmpeg's pictures are put in that order by their coded picture
// numbers); every failure ends with a message, a failed sample after the
// pictures drawn before it, any other failure with no output; and a failed
// run never removes a device, a pipe or the input (in hostrun compress too,
// which writes its stream through the same routine).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/stream_damage.h"
#include "tests/common/test_data.h"
#include "tests/component/support/deco_pictures.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string err;
};

std::string Scratch(const std::string &name) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char &c : test)
    if (c == '/') c = '_';
  return ::testing::TempDir() + "hostrun_" + test + "_" + name;
}

ToolRun RunCommand(const std::string &command, const std::string &outFile = "/dev/null") {
  const std::string errFile = Scratch("stderr.txt");
  const int status = std::system((command + " >" + outFile + " 2>" + errFile).c_str());
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
  std::vector<unsigned char> err;
  if (testdata::ReadFile(errFile, &err)) r.err.assign(err.begin(), err.end());
  std::remove(errFile.c_str());
  return r;
}

ToolRun Hostrun(const std::string &args) { return RunCommand(std::string(HOSTRUN_PATH) + " decompress " + args); }

bool Have(const char *tool) { return std::system((std::string(tool) + " -version >/dev/null 2>&1").c_str()) == 0; }
bool HaveX264() { return std::system("x264 --version >/dev/null 2>&1") == 0; }

bool Exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The stream's pictures, I420 in display order, each turned into '2vuy' by
// `to2vuy` and put into decoding order by the coded picture numbers that
// ffprobe gives; empty when the numbers do not fit the pictures.
std::vector<std::vector<uint8_t>> InDecodingOrder(const std::vector<unsigned char> &i420, const std::string &stream,
                                                  int width, int height,
                                                  std::vector<uint8_t> (*to2vuy)(const uint8_t *, uint32_t, uint32_t)) {
  const std::string numbers = Scratch("numbers.txt");
  RunCommand("ffprobe -v error -show_frames -show_entries frame=coded_picture_number -of csv=p=0 " + stream, numbers);
  std::vector<unsigned char> text;
  testdata::ReadFile(numbers, &text);
  std::remove(numbers.c_str());
  std::istringstream in(std::string(text.begin(), text.end()));
  // One line a picture, its number first (side data may follow it).
  std::vector<size_t> order;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) order.push_back(std::stoul(line));
  const size_t pictureBytes = size_t(width) * height * 3 / 2;
  std::vector<std::vector<uint8_t>> pictures;
  if (order.size() != i420.size() / pictureBytes) return pictures;
  pictures.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] >= pictures.size()) return {};
    pictures[order[i]] = to2vuy(i420.data() + i * pictureBytes, uint32_t(width), uint32_t(height));
  }
  return pictures;
}

// ffmpeg's pictures of the stream in decoding order, each as '2vuy'.
std::vector<std::vector<uint8_t>> FfmpegPicturesInDecodingOrder(const std::string &stream, int width, int height) {
  const std::string yuv = Scratch("ffmpeg.yuv");
  if (RunCommand("ffmpeg -nostdin -v error -i " + stream + " -f rawvideo -pix_fmt yuv420p -y " + yuv).exitCode != 0)
    return {};
  std::vector<unsigned char> decoded;
  testdata::ReadFile(yuv, &decoded);
  std::remove(yuv.c_str());
  return InDecodingOrder(decoded, stream, width, height, I420To2vuy);
}

struct StreamCase {
  const char *name;
  const char *encoder;  // "x264" or "tarvix"
  const char *options;
  int width, height, frames;
};

const StreamCase kStreams[] = {
    {"x264_ippp_cavlc", "x264", "--bframes 0 --no-cabac --keyint 5", 176, 144, 8},
    {"x264_bpyramid_cabac", "x264", "--bframes 3 --b-pyramid normal --ref 3", 176, 144, 12},
    {"x264_cropped_8x8", "x264", "--bframes 2 --8x8dct --slices 3", 200, 90, 6},
    {"tarvix_ibp", "tarvix", "", 176, 144, 7},
    {"tarvix_cabac_cropped", "tarvix", "-37 1", 90, 70, 5},
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class HostrunDecompress : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HostrunDecompress, PicturesEqualFfmpegsInDecodingOrder) {
  const StreamCase &c = GetParam();
  const bool x264 = std::string(c.encoder) == "x264";
  if (!Have("ffmpeg") || !Have("ffprobe") || (x264 && !HaveX264())) GTEST_SKIP() << "needs ffmpeg and x264";
  const std::string source = Scratch("source.yuv"), stream = Scratch("stream.264"), out = Scratch("out.2vuy");
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                std::to_string(c.frames) + " -pix_fmt yuv420p -f rawvideo -y " + source)
                .exitCode,
            0);
  const ToolRun encode =
      x264 ? RunCommand("x264 --quiet --input-res " + size + " " + c.options + " -o " + stream + " " + source)
           : RunCommand(std::string(TARVIX_PATH) + " " + c.options + " " + source + " " + stream + " " +
                 std::to_string(c.width) + " " + std::to_string(c.height));
  ASSERT_EQ(encode.exitCode, 0) << encode.err;

  const ToolRun r = Hostrun(stream + " " + out);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(std::to_string(c.frames) + " pictures"), std::string::npos) << r.err;
  std::vector<unsigned char> mine;
  ASSERT_TRUE(testdata::ReadFile(out, &mine));
  const std::vector<std::vector<uint8_t>> reference = FfmpegPicturesInDecodingOrder(stream, c.width, c.height);
  ASSERT_EQ(reference.size(), size_t(c.frames));
  const size_t pictureBytes = size_t(c.width) * c.height * 2;
  ASSERT_EQ(mine.size(), reference.size() * pictureBytes);
  for (size_t i = 0; i < reference.size(); ++i)
    EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), mine.begin() + i * pictureBytes))
        << "picture " << i << " in decoding order";
  for (const std::string &f : {source, stream, out}) std::remove(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Streams, HostrunDecompress, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// Each failure exits non-zero with a message that says what failed, and
// leaves no output behind.
TEST(HostrunDecompressFailures, ExitWithAMessageAndNoOutput) {
  const std::string text = Scratch("text.264"), out = Scratch("out.2vuy"), stream = Scratch("small.264");
  FILE *f = std::fopen(text.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a video\n", f);
  std::fclose(f);
  std::vector<unsigned char> small;
  const bool haveStream = testdata::ReadFile(testdata::SharedPath("conformance/streams/BA_MW_D.264"), &small);
  if (haveStream) {
    f = std::fopen(stream.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(small.data(), 1, small.size(), f);
    std::fclose(f);
  }
  struct Case {
    std::string args;
    int exitCode;
    const char *message;
    bool needsStream;
  };
  const Case cases[] = {
      {"", 2, "usage", false},
      {"--frobnicate " + text + " " + out, 2, "unknown option", false},
      {text + " " + out + " extra", 2, "too many arguments", false},
      {Scratch("missing.264") + " " + out, 1, "cannot read", false},
      {text + " " + out, 1, "no H.264 stream", false},
      {"--argb " + stream + " " + out, 1, "no alpha channel", true},
      {stream + " /nonexistent-folder/out.2vuy", 1, "cannot create", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    if (c.needsStream && !haveStream) continue;
    const ToolRun r = Hostrun(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out));
  }
  std::remove(text.c_str());
  std::remove(stream.c_str());
}

std::vector<unsigned char> Contents(const std::string &path) {
  std::vector<unsigned char> bytes;
  testdata::ReadFile(path, &bytes);
  return bytes;
}

void WriteContents(const std::string &path, const std::vector<unsigned char> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// hostrun decompress of `bytes` as the stream into a fresh output, which
// must hold `pictures` 176 x 144 pictures afterwards, whatever the run's end.
ToolRun HostrunOnStream(const std::string &stream, const std::string &out, const std::vector<unsigned char> &bytes,
                        size_t pictures) {
  WriteContents(stream, bytes);
  std::remove(out.c_str());
  ToolRun r = Hostrun(stream + " " + out);
  EXPECT_EQ(Contents(out).size(), pictures * 176 * 144 * 2) << r.err;
  return r;
}

// A stream one byte short: its last sample cannot be decoded. The run
// fails there, names the sample and why, and keeps every picture drawn
// before it, also when the output is a device; an output that is the input
// is refused.
TEST(HostrunDecompressFailures, AFailedSampleKeepsThePicturesBeforeIt) {
  JVT_REQUIRE_SHARED();
  const std::vector<unsigned char> whole = Contents(testdata::SharedPath("conformance/streams/high_mbaff_tff.264"));
  ASSERT_FALSE(whole.empty());
  const std::string stream = Scratch("whole.264"), cut = Scratch("cut.264"), all = Scratch("all.2vuy"),
                    part = Scratch("part.2vuy");
  WriteContents(stream, whole);
  WriteContents(cut, std::vector<unsigned char>(whole.begin(), whole.end() - 1));
  ASSERT_EQ(Hostrun(stream + " " + all).exitCode, 0);
  const std::vector<unsigned char> pictures = Contents(all);
  const size_t pictureBytes = size_t(352) * 288 * 2;
  ASSERT_EQ(pictures.size(), 20 * pictureBytes);

  std::remove(part.c_str());
  const ToolRun r = Hostrun(cut + " " + part);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("sample 20 gave no picture: the decoder could not decode it"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("JVTLIB_LOG=1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the 19 pictures before it are written to " + part), std::string::npos) << r.err;
  EXPECT_EQ(Contents(part), std::vector<unsigned char>(pictures.begin(), pictures.begin() + 19 * pictureBytes));

  // The same failure into a null device, and a failed write into a full
  // one: the nodes stay.
  const std::string null = Scratch("null"), full = Scratch("full");
  std::remove(null.c_str());
  std::remove(full.c_str());
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    EXPECT_EQ(Hostrun(cut + " " + null).exitCode, 1);
    const ToolRun f = Hostrun(stream + " " + full);
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_NE(f.err.find("cannot write " + full + ": No space left on device"), std::string::npos) << f.err;
    for (const auto &[node, minor] : {std::pair{null, 3u}, std::pair{full, 7u}}) {
      struct stat st;
      EXPECT_TRUE(lstat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && ::minor(st.st_rdev) == minor) << node;
    }
  }
  const ToolRun same = Hostrun(stream + " " + stream);
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_NE(same.err.find("is the input"), std::string::npos) << same.err;
  EXPECT_EQ(Contents(stream), whole);
  for (const std::string &p : {stream, cut, all, part, null, full}) std::remove(p.c_str());
}

// Failures before any picture: an output that was there before keeps its
// bytes; and the statuses the decompressor answers are explained.
TEST(HostrunDecompressFailures, ReasonsAndWhatIsLeftOfAnOldOutput) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  const std::string source = Scratch("source.yuv"), fields = Scratch("fields.264"), out = Scratch("out.2vuy");
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 -pix_fmt "
                       "yuv420p -f rawvideo -y " + source)
                .exitCode,
            0);
  ASSERT_EQ(RunCommand(std::string(TARVIX_PATH) + " " + source + " " + fields + " 176 144 -150 1").exitCode, 0);
  struct Case {
    std::string args;
    const char *message;
  } cases[] = {
      {"--argb " + fields + " " + out, "no alpha channel"},
  };
  for (const Case &c : cases) {
    WriteContents(out, {1, 2, 3});
    const ToolRun r = Hostrun(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Contents(out), std::vector<unsigned char>({1, 2, 3})) << c.args;
  }
  for (const std::string &p : {source, fields, out}) std::remove(p.c_str());
}

// Where the slice units of a stream start, in file order (the stream's
// start codes are 00 00 01, some with a zero before).
std::vector<size_t> SliceOffsets(const std::vector<unsigned char> &stream) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const int type = stream[i + 3] & 31;
    if (type == 1 || type == 5) offsets.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
  }
  return offsets;
}

// A stream cut inside a slice is drawn with the rest of its picture filled
// in: the run names that picture and its sample with the macroblocks
// filled in, counts it in the summary and exits 3 (a failed run exits 1),
// the pictures written all the same. A whole stream exits 0 without a
// word of it. A stream of parameter sets alone holds no picture.
TEST(HostrunDecompressConcealment, ConcealedPicturesAreNamedAndCounted) {
  JVT_REQUIRE_SHARED();
  const std::vector<unsigned char> base = Contents(testdata::SharedPath("conformance/streams/BA_MW_D.264"));
  ASSERT_FALSE(base.empty());
  // One slice a picture, P pictures only after the first: sample k draws
  // picture k.
  const std::vector<size_t> slices = SliceOffsets(base);
  ASSERT_GT(slices.size(), 6u);
  const auto head = [&](size_t n) { return std::vector<unsigned char>(base.begin(), base.begin() + long(n)); };
  const auto withParameterSets = [&](std::vector<unsigned char> bytes) {
    bytes.insert(bytes.end(), base.begin(), base.begin() + long(slices[0]));
    return bytes;
  };
  const std::string stream = Scratch("stream.264"), out = Scratch("out.2vuy");
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    int exitCode;
    size_t pictures;            // pictures written
    const char *concealedLine;  // null: no picture is concealed
    std::string message;        // the summary or the failure
  } cases[] = {
      {"parameter sets and 77 bytes of the first slice", head(100), 3, 1, "picture 1 (sample 1) is concealed: ",
       "hostrun decompress: 1 pictures, 1 of them concealed\n"},
      {"inside the first slice", head((slices[0] + slices[1]) / 2), 3, 1, "picture 1 (sample 1) is concealed: ",
       "hostrun decompress: 1 pictures, 1 of them concealed\n"},
      {"inside the fifth picture", head(slices[4] + 150), 3, 5, "picture 5 (sample 5) is concealed: ",
       "hostrun decompress: 5 pictures, 1 of them concealed\n"},
      {"whole", base, 0, slices.size(), nullptr, "hostrun decompress: 100 pictures\n"},
      {"parameter sets alone", head(slices[0]), 1, 0, nullptr, "the stream holds no picture (no slice)"},
      // A sample without a slice draws nothing and the run goes on.
      {"parameter sets after the last picture", withParameterSets(base), 0, slices.size(), nullptr,
       "hostrun decompress: 100 pictures\n"},
      {"parameter sets after a cut", withParameterSets(head(slices[4] + 150)), 3, 5,
       "picture 5 (sample 5) is concealed: ", "hostrun decompress: 5 pictures, 1 of them concealed\n"},
      // A failed run counts the concealed pictures it keeps.
      {"a cut, then a sample that is no H.264", [&] {
         std::vector<unsigned char> bytes = head(slices[4] + 150);
         for (unsigned char b : {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
         return bytes;
       }(), 1, 5, "picture 5 (sample 5) is concealed: ",
       "sample 6 gave no picture: the decoder could not decode it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = HostrunOnStream(stream, out, c.bytes, c.pictures);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (!c.concealedLine) {
      EXPECT_EQ(r.err.find("concealed"), std::string::npos) << r.err;
      continue;
    }
    // One line names the picture, and only that picture.
    const std::string line = std::string("hostrun decompress: ") + c.concealedLine;
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" is concealed", at + line.size()), std::string::npos) << r.err;
    unsigned filled = 0, total = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at + line.size(), "%u of its %u macroblocks filled in", &filled, &total), 2)
        << r.err;
    EXPECT_EQ(total, 99u);
    EXPECT_GT(filled, 0u);
    EXPECT_LE(filled, total);
  }
  for (const std::string &p : {stream, out}) std::remove(p.c_str());
}

// Field pictures come one field a sample. The decompressor asks the host to
// skip the sample of each first field and draws the frame, both fields, with
// the sample after it: the run goes on and writes every frame, in decoding
// order, as h264dec decodes it; a frame stream of the same clip is the
// control. The first frame follows the decompressor's rule for a frame with
// nothing drawn before it: its second field fills the rows of both. A stream
// that ends on a first field keeps the frames before it and names that
// sample.
TEST(HostrunDecompressFields, EveryFrameAsH264decDecodesIt) {
  if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "needs ffmpeg";
  constexpr int kWidth = 176, kHeight = 144, kFrames = 10;
  const size_t pictureBytes = size_t(kWidth) * kHeight * 2;
  const std::string source = Scratch("source.yuv"), stream = Scratch("stream.264"), yuv = Scratch("h264dec.yuv"),
                    out = Scratch("out.2vuy"), cut = Scratch("cut.264");
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                       std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo -y " + source)
                .exitCode,
            0);
  struct Case {
    const char *name;
    const char *options;
    int secondParity;  // the rows of the second field (1: odd rows), -1 for frames
  } cases[] = {
      {"frames", "", -1},
      {"top field first", "-150 1", 1},
      {"bottom field first", "-150 2", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunCommand(std::string(TARVIX_PATH) + " " + source + " " + stream + " 176 144 " + c.options).exitCode, 0);
    ASSERT_EQ(RunCommand(std::string(H264DEC_PATH) + " " + stream + " " + yuv).exitCode, 0);
    std::vector<std::vector<uint8_t>> reference =
        InDecodingOrder(Contents(yuv), stream, kWidth, kHeight, c.secondParity < 0 ? I420To2vuy : I420FieldsTo2vuy);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    if (c.secondParity >= 0) {
      std::vector<uint8_t> &first = reference[0];
      const size_t rowBytes = 2 * size_t(kWidth);
      for (size_t y = 0; y + 1 < size_t(kHeight); y += 2)
        std::memcpy(first.data() + (y + 1 - c.secondParity) * rowBytes, first.data() + (y + c.secondParity) * rowBytes,
                    rowBytes);
    }
    std::remove(out.c_str());
    const ToolRun r = Hostrun(stream + " " + out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "hostrun decompress: " + std::to_string(kFrames) + " pictures\n");
    const std::vector<unsigned char> mine = Contents(out);
    ASSERT_EQ(mine.size(), reference.size() * pictureBytes);
    for (size_t i = 0; i < reference.size(); ++i)
      EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), mine.begin() + long(i * pictureBytes)))
          << "picture " << i << " in decoding order";
    if (c.secondParity < 0) continue;

    // Without the last field.
    const std::vector<unsigned char> whole = Contents(stream);
    const std::vector<size_t> slices = SliceOffsets(whole);
    ASSERT_EQ(slices.size(), 2 * size_t(kFrames));
    WriteContents(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + long(slices.back())));
    std::remove(out.c_str());
    const ToolRun cutRun = Hostrun(cut + " " + out);
    EXPECT_EQ(cutRun.exitCode, 1) << cutRun.err;
    EXPECT_NE(cutRun.err.find("sample 19 gave no picture: it holds a first field, and the stream ends before the "
                              "sample that would draw its frame; the 9 pictures before it are written"),
              std::string::npos)
        << cutRun.err;
    EXPECT_EQ(Contents(out), std::vector<unsigned char>(mine.begin(), mine.end() - long(pictureBytes)));
  }
  for (const std::string &p : {source, stream, yuv, out, cut}) std::remove(p.c_str());
}

// A stream that loses whole reference pictures: the run names each gap in
// frame_num by the picture and sample after it, counts the lost pictures in
// the summary and exits 3, every picture written. The same loss in a stream
// whose SPS allows gaps says nothing of it and exits 0.
TEST(HostrunDecompressConcealment, LostReferencePicturesAreNamedAndCounted) {
  JVT_REQUIRE_SHARED();
  const std::vector<unsigned char> base = Contents(testdata::SharedPath("conformance/streams/BA_MW_D.264"));
  const std::vector<NalUnitRef> units = AnnexBUnits(base);
  const std::vector<unsigned char> allowing = AllowingFrameNumGaps(base);
  ASSERT_FALSE(allowing.empty());
  // One slice a picture: losing slice 4, frame_num 4, leaves 99 pictures.
  const std::vector<bool> lostP = DroppingSlices(units, {4});
  const std::string stream = Scratch("stream.264"), out = Scratch("out.2vuy");
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    int exitCode;
    size_t pictures;
    const char *line;  // the first gap told; null for none
    size_t lines;      // gaps told
    const char *summary;
  } cases[] = {
      {"every 7th unit dropped", JoinUnits(units, KeptUnits(EveryKthUnitFromFirstSlice(units, 7))), 3, 86,
       "frame_num jumps from 5 to 7 before picture 7 (sample 7): 1 reference picture lost\n", 14,
       "hostrun decompress: 86 pictures, 14 reference pictures lost before them\n"},
      {"one P picture dropped", JoinUnits(units, KeptUnits(lostP)), 3, 99,
       "frame_num jumps from 3 to 5 before picture 5 (sample 5): 1 reference picture lost\n", 1,
       "hostrun decompress: 99 pictures, 1 reference picture lost before them\n"},
      {"one P picture dropped, gaps allowed", JoinUnits(AnnexBUnits(allowing), KeptUnits(lostP)), 0, 99, nullptr, 0,
       "hostrun decompress: 99 pictures\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = HostrunOnStream(stream, out, c.bytes, c.pictures);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("concealed"), std::string::npos) << r.err;
    size_t told = 0;
    for (size_t at = r.err.find("frame_num jumps"); at != std::string::npos; at = r.err.find("frame_num jumps", at + 1))
      ++told;
    EXPECT_EQ(told, c.lines) << r.err;
    if (c.line) {
      const std::string line = std::string("hostrun decompress: ") + c.line;
      EXPECT_EQ(r.err.find("hostrun decompress: frame_num jumps"), r.err.find(line)) << r.err;
    }
  }
  for (const std::string &p : {stream, out}) std::remove(p.c_str());
}

TEST(HostrunCompressOutput, AFailedWriteLeavesTheDeviceAndTheInputIsRefused) {
  const std::string source = Scratch("source.yuv"), full = Scratch("full");
  const std::vector<unsigned char> frames(2 * 176 * 144 * 3 / 2, 128);
  WriteContents(source, frames);
  const std::string compress = std::string(HOSTRUN_PATH) + " compress " + source + " 176 144 ";
  std::remove(full.c_str());
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    const ToolRun r = RunCommand(compress + full);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("cannot write " + full + ": No space left on device"), std::string::npos) << r.err;
    struct stat st;
    EXPECT_TRUE(lstat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  const ToolRun same = RunCommand(compress + source);
  EXPECT_EQ(same.exitCode, 3) << same.err;
  EXPECT_NE(same.err.find("is the input"), std::string::npos) << same.err;
  EXPECT_EQ(Contents(source), frames);
  for (const std::string &p : {source, full}) std::remove(p.c_str());
}

}  // namespace
