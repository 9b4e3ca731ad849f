// Whole streams through the decoder interface (JVTLibDecoNew, push, pull),
// every output picture's md5 compared in order with the md5 list of an
// independent decoder. Streams on the expected list must match exactly; the
// others must decode without a crash and are reported.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec/decoder/slice_decode.h"
#include "decode_session.h"
#include "md5.h"
#include "tests/common/test_data.h"

namespace {

// Streams decoded bit-exactly. CVFC1_Sony_C is left out on purpose: the
// reference list keeps the 26 columns of frame_crop_left_offset that the
// stream crops away, while this decoder applies the crop as the standard
// says (the picture samples themselves agree).
const std::set<std::string> kExpectedExact = {
    "BA1_Sony_D",        "BA2_Sony_F",     "BAMQ1_JVC_C",      "BANM_MW_D",
    "BASQP1_Sony_C",     "BA_MW_D",        "CABA2_SVA_B",      "CABA3_SVA_B",
    "CABAST3_Sony_E",    "CACQP3_Sony_D",  "CANL1_Sony_E",     "CAWP1_TOSHIBA_E",
    "CI_MW_D",           "CVBS3_Sony_C",   "CVPCMNL1_SVA_C",   "CVWP2_TOSHIBA_E",
    "Cisco_Men_whisper_640x320_CABAC_Bframe_9",
    "VID_1280x720_cavlc_temporal_direct",
    "LS_SVA_D",          "MIDR_MW_D",      "MPS_MW_A",         "MR1_BT_A",
    "MR2_MW_A",          "NL1_Sony_D",     "NRF_MW_E",         "QCIF_2P_I_allIPCM",
    "SVA_BA1_B",         "SVA_Base_B",     "SVA_CL1_E",        "SVA_FM1_E",
    "SVA_NL1_B",         "base_cavlc",     "hd720_high",       "high_8x8",
    "high_constrained",  "high_cqm",       "high_mbaff_tff",   "high_slicesize",
    "main_cabac_b",      "main_temporal",  "main_weightp",     "test_scalinglist_jm",
};

std::string StemOf(const std::string &file) {
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<unsigned char> bytes;
  std::vector<std::string> lines;
  if (!testdata::ReadFile(path, &bytes)) return lines;
  std::string cur;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      if (!cur.empty()) lines.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += char(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::vector<std::string> DecodeMd5s(const std::vector<unsigned char> &stream, const DecodeOptions &options,
                                    DecodeResult *result) {
  std::vector<std::string> md5s;
  *result = DecodeStream(stream.data(), stream.size(), options,
                         [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
                           md5s.push_back(Md5Hex(i420, size));
                         });
  return md5s;
}

std::vector<std::string> StreamFiles() {
  const std::string dir = testdata::SharedPath("conformance/streams");
  return dir.empty() ? std::vector<std::string>{} : testdata::ListDir(dir);
}

TEST(DecoderConformance, EveryStreamMatchesTheReferenceMd5s) {
  JVT_REQUIRE_SHARED();
  const std::vector<std::string> files = StreamFiles();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> exact, mismatched;
  for (const std::string &file : files) {
    const std::string stem = StemOf(file);
    std::vector<unsigned char> stream;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + file), &stream)) << file;
    const std::vector<std::string> expected = ReadLines(testdata::SharedPath("conformance/md5/" + stem + ".md5"));
    DecodeResult result;
    const std::vector<std::string> got = DecodeMd5s(stream, DecodeOptions{}, &result);
    const bool same = got == expected;
    // No conformance stream loses a picture: none has a frame_num gap told.
    EXPECT_TRUE(result.lost.empty()) << stem << ": frame_num jumps from " << result.lost[0].frameNumBefore << " to "
                                     << result.lost[0].frameNumAfter << " before output picture "
                                     << result.lost[0].picture;
    (same ? exact : mismatched).push_back(stem);
    if (kExpectedExact.count(stem)) {
      EXPECT_TRUE(result.created) << stem << ": " << result.message;
      EXPECT_EQ(result.failedPushes, 0u) << stem << " first status " << result.firstError;
      ASSERT_EQ(got.size(), expected.size()) << stem;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << stem << " picture " << i;
    }
  }
  std::string report;
  for (const std::string &s : mismatched) report += " " + s;
  std::printf("bit-exact %zu of %zu streams; not yet:%s\n", exact.size(), files.size(), report.c_str());
}

// Slices of one picture run as tasks on the pool and the SIMD level picks
// the kernels: neither may change a single sample.
TEST(DecoderConformance, ThreadCountAndSimdLevelDoNotChangeTheOutput) {
  JVT_REQUIRE_SHARED();
  const char *kStreams[] = {"high_slicesize.264", "SVA_BA1_B.264", "CABA3_SVA_B.264", "high_mbaff_tff.264",
                            "CVBS3_Sony_C.jsv", "main_weightp.264"};
  for (const char *file : kStreams) {
    std::vector<unsigned char> stream;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + file), &stream));
    DecodeResult base, threaded, portable;
    DecodeOptions one;
    const std::vector<std::string> a = DecodeMd5s(stream, one, &base);
    DecodeOptions four;
    four.threads = 4;
    const std::vector<std::string> b = DecodeMd5s(stream, four, &threaded);
    DecodeOptions noSimd;
    noSimd.noSse2 = true;
    const std::vector<std::string> c = DecodeMd5s(stream, noSimd, &portable);
    ASSERT_FALSE(a.empty()) << file;
    EXPECT_EQ(a, b) << file << ": 1 thread against 4";
    EXPECT_EQ(a, c) << file << ": SSE2 against portable";
  }
}

// The three frame CAVLC bodies exist for speed: the generic body must give
// the same pictures on the slices they take.
TEST(DecoderConformance, SpecialisedSliceBodiesMatchTheGenericBody) {
  JVT_REQUIRE_SHARED();
  const char *kStreams[] = {"BA_MW_D.264", "CVBS3_Sony_C.jsv", "MR1_BT_A.h264", "SVA_BA1_B.264", "NRF_MW_E.264",
                            "CI_MW_D.264"};
  for (const char *file : kStreams) {
    std::vector<unsigned char> stream;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + file), &stream));
    DecodeResult r;
    const std::vector<std::string> specialised = DecodeMd5s(stream, DecodeOptions{}, &r);
    SliceBodies_ForceGenericForTest(true);
    const std::vector<std::string> generic = DecodeMd5s(stream, DecodeOptions{}, &r);
    SliceBodies_ForceGenericForTest(false);
    ASSERT_FALSE(generic.empty()) << file;
    EXPECT_EQ(specialised, generic) << file;
  }
}

}  // namespace
