// The h264dec tool as a program: md5 lines on standard output, the I420
// file, a non-zero exit with a message for input it cannot use or a command
// line it cannot run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access_units.h"
#include "stream_damage.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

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

// A command line that cannot be run is named in one line, with one more that
// points at the usage, and nothing is decoded.
TEST(DecoderTool, BadArgumentsAreNamed) {
  JVT_REQUIRE_SHARED();
  const std::string stream = testdata::SharedPath("conformance/streams/CI_MW_D.264");
  const std::string out = ::testing::TempDir() + "bad_arguments.yuv";
  struct Case {
    std::string args;
    std::string problem;
  } cases[] = {
      {stream + " --threads", "--threads needs a value"},
      {"--alpha", "--alpha needs a value"},
      {stream + " --framing", "--framing needs a value"},
      {"--threads 0 " + stream, "--threads takes a number from 1 to 64, not \"0\""},
      {"--threads 2x " + stream, "--threads takes a number from 1 to 64, not \"2x\""},
      {"--alpha-mode 2 " + stream, "--alpha-mode takes 1 or 3, not \"2\""},
      {"--framing mp4 " + stream, "--framing takes annexb, len1, len2, len4 or atom, not \"mp4\""},
      {"--bogus " + stream, "unknown option --bogus"},
      {stream + " " + out + " extra.yuv",
       "one argument too many: extra.yuv (the input and the output are " + stream + " and " + out + ")"},
      {"--md5", "no input file given"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(out.c_str());
    EXPECT_TRUE(RunTool(c.args).out.empty());
    const ToolRun r = RunTool(c.args, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "h264dec: " + c.problem + "\nh264dec: run h264dec --help for the usage\n");
    FILE *f = std::fopen(out.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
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
    std::remove(yuv.c_str());
    const ToolRun r = RunTool(c.stream + " " + yuv, true);
    EXPECT_EQ(r.exitCode, 2) << c.stream;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(yuv).size(), c.pictures * size_t(352 * 288 * 3 / 2)) << c.stream;
  }
  for (const std::string &f : {cut, noIdr, yuv}) std::remove(f.c_str());
}

// Where the slice units of a stream start, in file order.
std::vector<size_t> SliceOffsets(const std::string &stream) {
  std::vector<NalUnitRef> units;
  std::string error;
  SplitNalUnits(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), StreamFraming::kAnnexB, &units,
                &error);
  std::vector<size_t> offsets;
  for (const NalUnitRef &u : units)
    if ((u.unit[0] & 31) == 1 || (u.unit[0] & 31) == 5) offsets.push_back(u.whole.offset);
  return offsets;
}

// A stream cut inside a slice decodes with the rest of its picture filled
// in: the tool names that picture by its output number with the
// macroblocks filled in, counts it in the summary and exits 2, the pictures
// written all the same. Whole streams say nothing of it and exit 0.
TEST(DecoderTool, ConcealedPicturesAreNamedAndCounted) {
  JVT_REQUIRE_SHARED();
  const std::string dir = ::testing::TempDir();
  const std::string base = ReadAll(testdata::SharedPath("conformance/streams/BA_MW_D.264"));
  ASSERT_FALSE(base.empty());
  // One slice a picture, P pictures only after the first: access unit k is
  // output picture k.
  const std::vector<size_t> baseSlices = SliceOffsets(base);
  ASSERT_GT(baseSlices.size(), 6u);
  // Frames coded as two field pictures, one slice each, 176x128: 88
  // macroblocks a frame.
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 128, 4);
  const encodetest::EncodeResult fields = encodetest::Encode(clip, {"-150", "1", "-06", "0", "-08", "26"});
  ASSERT_EQ(fields.status, 0);
  const std::string fieldStream(fields.stream.begin(), fields.stream.end());
  const std::vector<size_t> fieldSlices = SliceOffsets(fieldStream);
  ASSERT_EQ(fieldSlices.size(), 8u);
  struct Case {
    const char *name;
    std::string bytes;
    size_t pictures;  // pictures written
    size_t pictureBytes;
    const char *concealedLine;  // null for a whole stream
    const char *summary;
    unsigned maxFilled;  // macroblocks the loss can cover at most
  } cases[] = {
      {"parameter sets and 77 bytes of the first slice", base.substr(0, 100), 1, 176 * 144 * 3 / 2,
       "output picture 1 is concealed: ", "1 pictures output, 1 of them concealed", 99},
      {"inside the first slice", base.substr(0, (baseSlices[0] + baseSlices[1]) / 2), 1, 176 * 144 * 3 / 2,
       "output picture 1 is concealed: ", "1 pictures output, 1 of them concealed", 99},
      {"inside the fifth picture", base.substr(0, baseSlices[4] + 150), 5, 176 * 144 * 3 / 2,
       "output picture 5 is concealed: ", "5 pictures output, 1 of them concealed", 99},
      // The picture is the pair: the loss of the second field counts
      // against the frame's macroblocks.
      {"inside the second field of the third frame", fieldStream.substr(0, (fieldSlices[5] + fieldSlices[6]) / 2), 3,
       176 * 128 * 3 / 2, "output picture 3 is concealed: ", "3 pictures output, 1 of them concealed", 44},
      {"whole", base, baseSlices.size(), 176 * 144 * 3 / 2, nullptr, nullptr, 0},
      {"whole, field pictures", fieldStream, 4, 176 * 128 * 3 / 2, nullptr, nullptr, 0},
  };
  const std::string stream = dir + "h264dec_concealed.264", yuv = dir + "h264dec_concealed.yuv";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(stream, c.bytes);
    const ToolRun r = RunTool(stream + " " + yuv, true);
    EXPECT_EQ(ReadAll(yuv).size(), c.pictures * c.pictureBytes);
    if (!c.concealedLine) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.out;
    // One line names the picture, and only that picture.
    const std::string line = "h264dec: " + stream + ": " + c.concealedLine;
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" is concealed", at + line.size()), std::string::npos) << r.out;
    unsigned filled = 0, total = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + line.size(), "%u of its %u macroblocks filled in", &filled, &total), 2)
        << r.out;
    EXPECT_EQ(total, c.pictureBytes * 2 / 3 / 256);
    EXPECT_GT(filled, 0u);
    EXPECT_LE(filled, c.maxFilled);
    EXPECT_NE(r.out.find("h264dec: " + stream + ": " + c.summary + "\n"), std::string::npos) << r.out;
  }
  for (const std::string &f : {stream, yuv}) std::remove(f.c_str());
}

// A stream that loses whole reference pictures: the tool names each gap in
// frame_num by the output picture after it, counts the lost pictures in the
// summary and exits 2, the pictures written all the same. The same loss in
// a stream whose SPS allows gaps says nothing and exits 0.
TEST(DecoderTool, LostReferencePicturesAreNamedAndCounted) {
  JVT_REQUIRE_SHARED();
  std::vector<unsigned char> base;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/BA_MW_D.264"), &base));
  const std::vector<NalUnitRef> units = AnnexBUnits(base);
  const std::vector<unsigned char> allowing = AllowingFrameNumGaps(base);
  ASSERT_FALSE(allowing.empty());
  // One slice a picture: losing slice 4, frame_num 4, leaves 99 pictures.
  const std::vector<bool> lostP = DroppingSlices(units, {4});
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    size_t pictures;
    const char *line;     // the first gap told; null for none
    size_t lines;         // gaps told
    const char *summary;  // null for none
  } cases[] = {
      {"every 7th unit dropped", JoinUnits(units, KeptUnits(EveryKthUnitFromFirstSlice(units, 7))), 86,
       "frame_num jumps from 5 to 7 before output picture 7: 1 reference picture lost\n", 14,
       "86 pictures output, 14 reference pictures lost before them\n"},
      {"one P picture dropped", JoinUnits(units, KeptUnits(lostP)), 99,
       "frame_num jumps from 3 to 5 before output picture 5: 1 reference picture lost\n", 1,
       "99 pictures output, 1 reference picture lost before them\n"},
      {"one P picture dropped, gaps allowed", JoinUnits(AnnexBUnits(allowing), KeptUnits(lostP)), 99, nullptr, 0,
       nullptr},
  };
  const std::string stream = ::testing::TempDir() + "h264dec_lost.264", yuv = ::testing::TempDir() + "h264dec_lost.yuv";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(stream, std::string(c.bytes.begin(), c.bytes.end()));
    const ToolRun r = RunTool(stream + " " + yuv, true);
    EXPECT_EQ(ReadAll(yuv).size(), c.pictures * 176 * 144 * 3 / 2);
    if (!c.line) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.out;
    const std::string prefix = "h264dec: " + stream + ": ";
    EXPECT_EQ(r.out.find(prefix + "frame_num jumps from "), r.out.find(prefix + c.line)) << r.out;
    size_t told = 0;
    for (size_t at = r.out.find("frame_num jumps"); at != std::string::npos; at = r.out.find("frame_num jumps", at + 1))
      ++told;
    EXPECT_EQ(told, c.lines) << r.out;
    EXPECT_NE(r.out.find(prefix + c.summary), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("concealed"), std::string::npos) << r.out;
  }
  for (const std::string &f : {stream, yuv}) std::remove(f.c_str());
}

// Parameter sets and no slice: the tool says that the stream holds no
// picture.
TEST(DecoderTool, ParameterSetsAloneHoldNoPicture) {
  JVT_REQUIRE_SHARED();
  const std::string base = ReadAll(testdata::SharedPath("conformance/streams/BA_MW_D.264"));
  const std::vector<size_t> slices = SliceOffsets(base);
  ASSERT_FALSE(slices.empty());
  const std::string stream = ::testing::TempDir() + "h264dec_parameter_sets.264";
  WriteBytes(stream, base.substr(0, slices[0]));
  const ToolRun r = RunTool(stream, true);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("every access unit decoded, but no picture came out: the stream holds no picture (no slice)"),
            std::string::npos)
      << r.out;
  std::remove(stream.c_str());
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
