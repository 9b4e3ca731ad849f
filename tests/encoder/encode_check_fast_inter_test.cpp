// The fast inter decision (interDecision 1): the option text refuses it, a
// parameter record made by the library's user still carries it. The frame
// search before each picture finds one 16x16 motion per macroblock and the
// largest reference index worth keeping; the slices code only the references
// up to it. Every stream passes the encoder's proof.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jvtlib/encoder.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::EncodeResult;
using encodetest::EncodeWithEditedParams;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

void FastInter(jvtLibParams *p) { p->interDecision = 1; }
void RdOpt(jvtLibParams *p) { p->interDecision = 0; }

EncodeResult EncodeFastInter(const Clip &clip, const std::vector<std::string> &options, bool fast = true) {
  return EncodeWithEditedParams(clip, options, fast ? FastInter : RdOpt);
}

struct Case {
  const char *name;
  std::vector<std::string> options;  // by numeric code, besides interDecision 1
  int width = 176, height = 144, frames = 8;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class EncodeCheckFastInter : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeCheckFastInter, DecodesToTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Case &c = GetParam();
  const Clip clip = MakeSyntheticClip(c.width, c.height, c.frames);
  const EncodeResult r = EncodeFastInter(clip, c.options);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, c.frames);
  CheckDecoders(clip, r, std::string("fast_inter_") + c.name);
}

// Codes: -06 B-frames, -32 references, -37 1 CABAC, -150 1 fields, -34
// slices, -190 1 deblocking inside the slice jobs, -35 threads, -152 1 the
// 8x8 transform (High profile, -153 100), -64 1 adaptive quantisation, -08
// the QP.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckFastInter,
    ::testing::Values(Case{"ippp_one_ref", {"-06", "0"}}, Case{"ipbp_three_refs", {"-32", "3"}},
                      Case{"cabac_two_b_four_refs", {"-37", "1", "-06", "2", "-32", "4"}},
                      Case{"fields_cabac", {"-150", "1", "-37", "1", "-32", "3"}},
                      Case{"fields_bottom_first", {"-150", "2", "-06", "0", "-32", "2"}},
                      Case{"slices_threads", {"-34", "3", "-190", "1", "-35", "3", "-32", "2"}},
                      Case{"high_8x8", {"-152", "1", "-153", "100", "-32", "3"}},
                      Case{"adaptive_qp_low_qp", {"-64", "1", "-08", "18", "-32", "3", "-37", "1"}},
                      Case{"larger_picture", {"-32", "2"}, 352, 288, 5}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The active list-0 length of every P slice, in coding order, as ffmpeg's
// header trace reads the stream.
std::vector<int> ActiveL0OfPSlices(const EncodeResult &r, const std::string &name) {
  std::vector<int> out;
  const std::string file = ::testing::TempDir() + "fast_inter_refs_" + name + ".264";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return out;
  std::fwrite(r.stream.data(), 1, r.stream.size(), f);
  std::fclose(f);
  const std::string command = "ffmpeg -nostdin -v info -i " + file + " -c copy -bsf:v trace_headers -f null - 2>&1";
  FILE *p = popen(command.c_str(), "r");
  int defaultL0 = 1;
  bool pSlice = false;
  char line[512];
  // The value ends each trace line: "... = 2".
  const auto value = [](const std::string &l) { return std::atoi(l.substr(l.rfind('=') + 1).c_str()); };
  while (p && std::fgets(line, sizeof line, p)) {
    const std::string l = line;
    if (l.find(" num_ref_idx_l0_default_active_minus1 ") != std::string::npos) defaultL0 = value(l) + 1;
    if (l.find(" slice_type ") != std::string::npos) {
      pSlice = value(l) % 5 == 0;
      if (pSlice) out.push_back(defaultL0);
    }
    if (pSlice && l.find(" num_ref_idx_l0_active_minus1 ") != std::string::npos) out.back() = value(l) + 1;
  }
  if (p) pclose(p);
  std::remove(file.c_str());
  return out;
}

// One picture growing brighter by 4 in each: the picture before is always
// the best reference. With `alternate`, every odd picture has a brighter
// block besides, which an even picture finds unchanged two pictures back.
Clip RampClip(bool alternate) {
  Clip c = MakeSyntheticClip(176, 144, 8);
  const size_t bytes = c.PictureBytes(), luma = 176 * 144;
  const std::vector<uint8_t> first(c.i420.begin(), c.i420.begin() + bytes);
  for (int f = 0; f < c.frames; ++f) {
    uint8_t *y = c.i420.data() + bytes * size_t(f);
    std::copy(first.begin(), first.end(), y);
    for (size_t i = 0; i < luma; ++i) y[i] = uint8_t(first[i] / 2 + 32 + 4 * f);
    if (!alternate || f % 2 == 0) continue;
    for (int r = 32; r < 112; ++r)
      for (int x = 48; x < 128; ++x) y[size_t(r) * 176 + x] = uint8_t(std::min(255, y[size_t(r) * 176 + x] + 40));
  }
  return c;
}

TEST(FastInterDecision, SlicesKeepTheReferencesTheFrameSearchChose) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<std::string> options = {"-06", "0", "-32", "3"};
  struct Row {
    const char *name;
    bool alternate;
    bool fast;  // interDecision 1, else 0
    int atLeast, atMost;  // the active list-0 length of the P slices once the list holds P pictures alone
  } rows[] = {
      {"ramp", false, true, 1, 1},          // the picture before is the best
      {"alternating", true, true, 2, 3},    // two pictures back matches better
      {"alternating_rdopt", true, false, 3, 3},  // other inter decisions keep every reference
  };
  for (const Row &row : rows) {
    const Clip clip = RampClip(row.alternate);
    const EncodeResult r = EncodeFastInter(clip, options, row.fast);
    ASSERT_EQ(r.status, 0) << row.name;
    ASSERT_EQ(r.pictures, clip.frames) << row.name;
    const std::vector<int> active = ActiveL0OfPSlices(r, row.name);
    ASSERT_EQ(active.size(), size_t(clip.frames - 1)) << row.name;
    // The IDR picture's finer reconstruction is in the list up to the third
    // P picture.
    for (size_t k = 3; k < active.size(); ++k) {
      EXPECT_GE(active[k], row.atLeast) << row.name << ", P picture " << k;
      EXPECT_LE(active[k], row.atMost) << row.name << ", P picture " << k;
    }
    CheckDecoders(clip, r, std::string("fast_inter_refs_") + row.name);
  }
}

// The macroblock decision takes the frame motion of the precompressor's
// analysis or, without one, of the encoder's own: P and B pictures keep
// their inter macroblocks.
TEST(FastInterDecision, PicturesWithoutPrecompressorMotionStayInter) {
  const Clip clip = RampClip(false);
  // -46 look-ahead and -66 1 the precompressor's motion analysis.
  const std::vector<std::vector<std::string>> rows = {{}, {"-46", "2", "-66", "1"}, {"-150", "1"}};
  for (const std::vector<std::string> &options : rows) {
    const EncodeResult r = EncodeFastInter(clip, options);
    ASSERT_EQ(r.status, 0);
    int sum = 0, count = 0;
    for (size_t k = 0; k < r.sliceTypes.size(); ++k)
      if (r.sliceTypes[k] % 5 != 2) sum += r.percentIntra[k], count += 1;
    ASSERT_GT(count, 0);
    EXPECT_LT(sum / count, 40) << "intra macroblocks, percent, with " << options.size() << " options";
  }
}

}  // namespace
