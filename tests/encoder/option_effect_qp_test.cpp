// The QP and analysis settings change the stream where their condition
// holds: adaptive quantisation of the macroblock QP (-64), the masking of
// the picture QP by its complexity (-62, with the layer step -119), and the
// fast inter decision (interDecision 1, which the option text refuses and a
// parameter record still carries). Each row codes a small clip with and
// without the setting; the two streams must differ, or be equal where the
// setting cannot act, and the stream with it must still decode in ffmpeg and
// h264dec to the reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

struct EffectCase {
  const char *name;
  std::vector<std::string> base;     // options by numeric code: where the setting's condition holds
  std::vector<std::string> setting;  // added to base; empty when edit sets it
  void (*edit)(jvtLibParams *);      // a setting the option text cannot give, or null
  bool changes;                      // false: the setting has nothing to act on here
  enum { kScene, kPattern, kFlat } clip = kScene;  // a synthetic scene, ffmpeg's test pattern, one grey
};

void PrintTo(const EffectCase &c, std::ostream *os) { *os << c.name; }

void FastInterDecision(jvtLibParams *p) { p->interDecision = 1; }

// ffmpeg's moving test pattern: flat colour bars beside fine detail, so
// that adaptive quantisation takes neighbouring macroblocks far apart. An
// empty clip without ffmpeg.
Clip TestPatternClip(int width, int height, int frames) {
  Clip c{width, height, frames, {}};
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) +
                              " -pix_fmt yuv420p -f rawvideo -";
  c.i420.resize(c.PictureBytes() * size_t(frames));
  FILE *p = popen(command.c_str(), "r");
  const size_t got = p ? std::fread(c.i420.data(), 1, c.i420.size(), p) : 0;
  if (p) pclose(p);
  if (got != c.i420.size()) c.i420.clear();
  return c;
}

class OptionEffectQp : public ::testing::TestWithParam<EffectCase> {};

TEST_P(OptionEffectQp, StreamChangesAndDecodesToTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const EffectCase &c = GetParam();
  Clip clip = c.clip == EffectCase::kPattern ? TestPatternClip(176, 144, 6) : MakeSyntheticClip(176, 144, 6);
  if (c.clip == EffectCase::kFlat) std::fill(clip.i420.begin(), clip.i420.end(), uint8_t(100));
  ASSERT_FALSE(clip.i420.empty());
  const EncodeResult without = EncodeWithEditedParams(clip, c.base, nullptr);
  ASSERT_EQ(without.status, 0);
  std::vector<std::string> options = c.base;
  options.insert(options.end(), c.setting.begin(), c.setting.end());
  const EncodeResult with = EncodeWithEditedParams(clip, options, c.edit);
  ASSERT_EQ(with.status, 0);
  ASSERT_EQ(with.pictures, clip.frames);
  if (c.changes)
    EXPECT_NE(with.stream, without.stream) << "the setting left the stream as it was";
  else
    EXPECT_EQ(with.stream, without.stream) << "the setting acted where it has nothing to act on";
  CheckDecoders(clip, with, std::string("effect_qp_") + c.name);
}

// Codes: -37 1 CABAC, -160 the faster mode decision, -150 1 field pictures,
// -34 slices per picture, -190 1 deblocking inside the slice jobs, -152 1
// the 8x8 transform (High profile, -153 100), -06 B-frames, -30 a rate
// controller (-20 bits per second), -118 hierarchical-B layers, -08 the QP,
// -103 the picture-size guard (multiples of the average picture's bits),
// -32 references.
INSTANTIATE_TEST_SUITE_P(
    Settings, OptionEffectQp,
    ::testing::Values(
        EffectCase{"aq_cavlc", {}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_cabac", {"-37", "1"}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_faster", {"-160"}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_faster_cabac", {"-160", "-37", "1"}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_fields", {"-150", "1", "-37", "1"}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_slices_slice_deblocking", {"-34", "3", "-190", "1"}, {"-64", "1"}, nullptr, true},
        EffectCase{"aq_8x8_transform", {"-152", "1", "-153", "100"}, {"-64", "1"}, nullptr, true},
        // The guard doubles the QP of a detailed macroblock right after a flat
        // one: its mb_qp_delta must stay within the syntax.
        EffectCase{"aq_size_guard", {"-30", "2", "-20", "400000", "-103", "1"}, {"-64", "1"}, nullptr, true,
                   EffectCase::kPattern},
        // A picture without texture has every macroblock at the average.
        EffectCase{"aq_flat_picture", {}, {"-64", "1"}, nullptr, false, EffectCase::kFlat},
        EffectCase{"masking", {}, {"-62", "800"}, nullptr, true},
        EffectCase{"masking_flat_reference", {}, {"-62", "50"}, nullptr, true},
        EffectCase{"masking_layers", {"-118", "2", "-62", "800"}, {"-119", "2"}, nullptr, true},
        // A rate controller chooses the picture QP itself.
        EffectCase{"masking_under_rate_control", {"-30", "2", "-20", "300000"}, {"-62", "800"}, nullptr, false},
        EffectCase{"fast_inter", {"-32", "3"}, {}, FastInterDecision, true},
        EffectCase{"fast_inter_cabac_b", {"-32", "3", "-37", "1", "-06", "2"}, {}, FastInterDecision, true}),
    [](const ::testing::TestParamInfo<EffectCase> &info) { return std::string(info.param.name); });

// Without a multipass table the masking moves each picture's QP by the
// picture's complexity against the level: up by at most a quarter for a
// level below every picture's complexity, down for a level far above it.
TEST(PictureQpMasking, MovesTheQpTowardsThePicturesComplexity) {
  const Clip clip = MakeSyntheticClip(176, 144, 6);
  struct Row {
    const char *level;
    int lowest, highest;  // of the picture QPs, the nominal QP being 28
  } rows[] = {{"1", 35, 35}, {"30000", 7, 27}, {"-1", 28, 28}};
  for (const Row &row : rows) {
    const EncodeResult r = EncodeWithEditedParams(clip, {"-08", "28", "-62", row.level}, nullptr);
    ASSERT_EQ(r.status, 0) << row.level;
    ASSERT_EQ(r.frameInfo.size(), size_t(clip.frames)) << row.level;
    for (size_t k = 0; k < r.frameInfo.size(); ++k) {
      const int qp = int8_t(r.frameInfo[k][8]);
      EXPECT_GE(qp, row.lowest) << "level " << row.level << ", picture " << k;
      EXPECT_LE(qp, row.highest) << "level " << row.level << ", picture " << k;
    }
  }
}

}  // namespace
