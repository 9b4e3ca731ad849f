// The mode-decision options against the configuration without them: in a
// configuration where an option's condition holds the stream changes and
// still decodes (ffmpeg and h264dec) to the encoder's reconstruction; where
// the option has no effect by design the stream stays byte for byte the
// same.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/core/os_services.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;
using encodetest::JoinClips;
using encodetest::MakeCutClip;
using encodetest::MakeSyntheticClip;

namespace {

// The synthetic clip with its upper half replaced by a plane of mid grey
// with a faint dither: macroblocks there are flat (every 8x8 activity
// below 4), yet the dither costs bits that a 4x4 intra search weighs
// differently from an Intra16x16 one.
Clip MakeHalfFlatClip(int width, int height, int frames) {
  Clip clip = MakeSyntheticClip(width, height, frames);
  uint32_t seed = 12345;
  for (int f = 0; f < frames; ++f) {
    uint8_t *y = clip.i420.data() + clip.PictureBytes() * size_t(f);
    for (int r = 0; r < height / 2; ++r)
      for (int x = 0; x < width; ++x) {
        seed = seed * 1103515245u + 12345u;
        y[size_t(r) * width + x] = uint8_t(128 + int((seed >> 16) % 3) - 1);
      }
  }
  return clip;
}

// The synthetic clip held still on its first picture for `still` pictures
// before it moves: the motion rises where the still part ends.
Clip MakeStillThenMovingClip(int width, int height, int frames, int still) {
  const Clip moving = MakeSyntheticClip(width, height, frames - still);
  Clip held{width, height, still, {}};
  for (int f = 0; f < still; ++f)
    held.i420.insert(held.i420.end(), moving.i420.begin(), moving.i420.begin() + ptrdiff_t(moving.PictureBytes()));
  return JoinClips(held, moving);
}

// The synthetic clip with a grid of isolated black samples, each inside a
// white ring: the only samples that the least blur (strength 10) moves.
Clip MakeSpikeClip(int width, int height, int frames) {
  Clip clip = MakeSyntheticClip(width, height, frames);
  for (int f = 0; f < frames; ++f) {
    uint8_t *y = clip.i420.data() + clip.PictureBytes() * size_t(f);
    for (int r = 4; r + 1 < height; r += 8)
      for (int x = 4; x + 1 < width; x += 8)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) y[size_t(r + dy) * width + x + dx] = dx == 0 && dy == 0 ? 0 : 255;
  }
  return clip;
}

enum class ClipKind { kSynthetic, kHalfFlat, kStillThenMoving, kCut, kSpike };

Clip MakeClip(ClipKind kind, int frames) {
  switch (kind) {
    case ClipKind::kHalfFlat: return MakeHalfFlatClip(176, 144, frames);
    case ClipKind::kStillThenMoving: return MakeStillThenMovingClip(176, 144, frames, frames / 3);
    case ClipKind::kCut: return MakeCutClip(176, 144, frames);
    case ClipKind::kSpike: return MakeSpikeClip(176, 144, frames);
    case ClipKind::kSynthetic: break;
  }
  return MakeSyntheticClip(176, 144, frames);
}

// Option codes: -119 the QP step by hierarchical-B layer, -62 the frame QP
// masking, -118 hierarchical-B layers, -92 the VUI, -20 the bit rate, -15 2
// the full search and -26 its refinement window, -46 -66 -71 the
// precompressor's look-ahead, motion analysis and motion masking, -101 s the
// single-pass usage, -110 its automatic data rate's quality; -14 the intra
// decision (2 the fast rate-distortion one),
// -91 flat macroblocks coded as Intra16x16, -132 the skip cost's
// distortion weighted by the lambda, -06 B pictures between references,
// -37 1 CABAC, -153 100 -152 1 the 8x8 transform, -08 the QP, -22 the I
// interval; -160 the faster path (-130 without SSE2) and -123 its motion
// field, -65 the look-behind, -121 the low decode complexity and -122 its
// rate, -38 the capture quality with -31 (an infinite GOP for -30 1), -72 the
// buffer and -90 its model, -40 the intra refresh and -34 the slices.
struct EffectCase {
  const char *name;
  ClipKind clip;
  int frames;
  std::vector<std::string> base;
  std::vector<std::string> option;
  bool changes;  // false: the option has no effect in this configuration
};

void PrintTo(const EffectCase &c, std::ostream *os) { *os << c.name; }

class OptionEffectModes : public ::testing::TestWithParam<EffectCase> {};

TEST_P(OptionEffectModes, StreamChangesAndDecodes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const EffectCase &c = GetParam();
  const Clip clip = MakeClip(c.clip, c.frames);
  const EncodeResult without = Encode(clip, c.base);
  std::vector<std::string> options = c.base;
  options.insert(options.end(), c.option.begin(), c.option.end());
  const EncodeResult with = Encode(clip, options);
  // -130 switches the SSE2 kernels off for the rest of the process.
  SimdLevel_ResetForTest();
  DetectSimdLevel();
  ASSERT_EQ(without.status, 0) << c.name;
  ASSERT_EQ(with.status, 0) << c.name;
  ASSERT_EQ(with.pictures, clip.frames) << c.name;
  if (c.changes)
    EXPECT_NE(with.stream, without.stream) << c.name << ": the option left the stream unchanged";
  else
    EXPECT_EQ(with.stream, without.stream) << c.name << ": an option without effect here changed the stream";
  CheckDecoders(clip, with, std::string("effect_modes_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionEffectModes,
    ::testing::Values(
        EffectCase{"fast_rd_intra", ClipKind::kSynthetic, 3, {"-22", "1"}, {"-14", "2"}, true},
        EffectCase{"fast_rd_ippp", ClipKind::kSynthetic, 4, {"-06", "0"}, {"-14", "2"}, true},
        EffectCase{"fast_rd_cabac_ibp", ClipKind::kSynthetic, 5, {"-06", "1", "-37", "1"}, {"-14", "2"}, true},
        EffectCase{"fast_rd_8x8", ClipKind::kSynthetic, 3, {"-153", "100", "-152", "1", "-22", "1"}, {"-14", "2"},
                   true},
        EffectCase{"flat_as_16x16_fast_rd", ClipKind::kHalfFlat, 3, {"-14", "2", "-22", "1", "-08", "12"}, {"-91"},
                   true},
        EffectCase{"flat_as_16x16_fast_rd_8x8", ClipKind::kHalfFlat, 3,
                   {"-14", "2", "-22", "1", "-08", "12", "-153", "100", "-152", "1"}, {"-91"}, true},
        // With Intra 4x4 alone a flat macroblock is left with no fast
        // candidate and takes the one every macroblock can be coded with:
        // the Intra 4x4 record, searched by the estimate as the fast
        // decision searches it, so the stream stays as it is.
        EffectCase{"flat_as_16x16_intra4x4_only", ClipKind::kHalfFlat, 3, {"-14", "2", "-42", "-22", "1", "-08", "12"},
                   {"-91"}, false},
        // The trial-coding intra decision ignores flatness.
        EffectCase{"flat_as_16x16_rd_opt", ClipKind::kHalfFlat, 3, {"-22", "1", "-08", "12"}, {"-91"}, false},
        EffectCase{"skip_cost_high_lambda_ippp", ClipKind::kSynthetic, 5, {"-06", "0", "-08", "36"}, {"-132", "1"},
                   true},
        EffectCase{"skip_cost_high_lambda_cabac_ibp", ClipKind::kSynthetic, 5, {"-06", "1", "-37", "1", "-08", "36"},
                   {"-132", "1"}, true},
        // Up to lambda 50 (QP 20 here) the skip keeps its trial cost.
        EffectCase{"skip_cost_low_lambda", ClipKind::kSynthetic, 5, {"-06", "0", "-08", "20"}, {"-132", "1"}, false},
        // An intra-only stream has no skipped macroblock.
        EffectCase{"skip_cost_intra_only", ClipKind::kSynthetic, 3, {"-22", "1", "-08", "36"}, {"-132", "1"},
                   false},
        // Options that act only with another setting: with it the stream
        // changes, without it the stream is the same (and the parse notes it).
        EffectCase{"layer_qp_step_with_masking", ClipKind::kSynthetic, 5, {"-62", "800", "-118", "3"}, {"-119", "2"},
                   true},
        EffectCase{"layer_qp_step_without_masking", ClipKind::kSynthetic, 5, {"-118", "3"}, {"-119", "2"}, false},
        EffectCase{"bit_rate_in_the_vui", ClipKind::kSynthetic, 3, {"-92"}, {"-20", "300000"}, true},
        EffectCase{"bit_rate_in_qp_mode", ClipKind::kSynthetic, 3, {}, {"-20", "300000"}, false},
        EffectCase{"refinement_with_full_search", ClipKind::kSynthetic, 4, {"-15", "2"}, {"-26", "8"}, true},
        EffectCase{"refinement_without_full_search", ClipKind::kSynthetic, 4, {}, {"-26", "8"}, false},
        EffectCase{"motion_masking_with_qp_masking", ClipKind::kSynthetic, 5, {"-62", "800", "-46", "4", "-66", "1"},
                   {"-71", "1"}, true},
        EffectCase{"precompressor_without_reader", ClipKind::kSynthetic, 5, {}, {"-46", "4", "-66", "1", "-71", "1"},
                   false},
        EffectCase{"spatial_quality_in_auto_rate", ClipKind::kSynthetic, 3, {"-101", "s"}, {"-110", "100"}, true},
        EffectCase{"spatial_quality_with_qp", ClipKind::kSynthetic, 3, {}, {"-110", "100"}, false},
        // Inter macroblocks with the 8x8 transform only: without the
        // transform -95 switches it on (and the profile to High); the
        // faster decision does not read it.
        EffectCase{"inter8x8_only_ibp", ClipKind::kSynthetic, 5, {"-06", "1"}, {"-95"}, true},
        EffectCase{"inter8x8_only_cabac_ibp", ClipKind::kSynthetic, 5, {"-06", "1", "-37", "1"}, {"-95"}, true},
        EffectCase{"inter8x8_only_with_the_transform", ClipKind::kSynthetic, 5, {"-153", "100", "-152", "1"},
                   {"-95"}, true},
        EffectCase{"inter8x8_only_faster", ClipKind::kSynthetic, 5, {"-160"}, {"-95"}, false},
        EffectCase{"inter8x8_only_faster_cabac", ClipKind::kSynthetic, 5, {"-160", "-37", "1"}, {"-95"}, false},
        // The faster path's motion analysis takes every macroblock or every
        // fourth; without -160 the full analysis ignores the switch.
        EffectCase{"dense_field_faster_path", ClipKind::kSynthetic, 8,
                   {"-160", "-46", "4", "-66", "1", "-71", "1", "-62", "1600"}, {"-123", "1"}, true},
        EffectCase{"dense_field_full_analysis", ClipKind::kSynthetic, 8,
                   {"-46", "4", "-66", "1", "-71", "1", "-62", "1600"}, {"-123", "1"}, false},
        // -62 alone reads the frame's texture, not its motion costs.
        EffectCase{"dense_field_without_motion_masking", ClipKind::kSynthetic, 8,
                   {"-160", "-46", "4", "-66", "1", "-62", "1600"}, {"-123", "1"}, false},
        EffectCase{"faster_path_without_sse2", ClipKind::kSynthetic, 4, {"-130"}, {"-160"}, false},
        // A longer look-behind lowers the motion estimate where the motion
        // rises: after the still start.
        EffectCase{"look_behind_rising_motion", ClipKind::kStillThenMoving, 15,
                   {"-46", "4", "-66", "1", "-71", "1", "-62", "400"}, {"-65", "7"}, true},
        EffectCase{"look_behind_within_the_b_pictures", ClipKind::kStillThenMoving, 15,
                   {"-46", "4", "-66", "1", "-71", "1", "-62", "400"}, {"-65", "1"}, false},
        EffectCase{"low_decode_complexity_motion_masking", ClipKind::kSynthetic, 8,
                   {"-46", "4", "-66", "1", "-71", "1", "-62", "400"}, {"-121", "1"}, true},
        EffectCase{"low_decode_complexity_alone", ClipKind::kSynthetic, 5, {}, {"-121", "1"}, false},
        EffectCase{"decode_rate_reference", ClipKind::kSynthetic, 8,
                   {"-121", "1", "-46", "4", "-66", "1", "-71", "1", "-62", "400"}, {"-122", "1000"}, false},
        // Poor capture lowers the QP of the I pictures after the first, at
        // a bit rate low enough that the lowered QP stays above the floor.
        EffectCase{"poor_capture_low_rate", ClipKind::kSynthetic, 24, {"-20", "25000", "-30", "1", "-31", "-22", "4"},
                   {"-38", "0"}, true},
        EffectCase{"good_capture_is_the_default", ClipKind::kSynthetic, 24,
                   {"-20", "25000", "-30", "1", "-31", "-22", "4"}, {"-38", "1"}, false},
        // The single-pass controller 2 keeps the buffer: its model follows
        // -90 where the buffer underflows after the cut.
        EffectCase{"cbr_tight_buffer_single_pass", ClipKind::kCut, 48,
                   {"-20", "150000", "-30", "2", "-72", "0.05", "150000", "0", "0", "0"}, {"-90", "1"}, true},
        // Field coding takes its I and IDR pictures from -22 alone.
        EffectCase{"i_interval_in_frames", ClipKind::kSynthetic, 10, {}, {"-23", "4"}, true},
        EffectCase{"i_interval_in_field_coding", ClipKind::kSynthetic, 10, {"-150", "1"}, {"-23", "4"}, false},
        EffectCase{"idr_seconds_in_frames", ClipKind::kSynthetic, 10, {}, {"-75", "0.2"}, true},
        EffectCase{"idr_seconds_in_field_coding", ClipKind::kSynthetic, 10, {"-150", "1"}, {"-75", "0.2"}, false},
        EffectCase{"refresh_per_slice", ClipKind::kSynthetic, 5, {"-34", "4", "-40", "1"}, {"-40", "2"}, true},
        EffectCase{"refresh_per_slice_one_slice", ClipKind::kSynthetic, 5, {"-40", "1"}, {"-40", "2"}, false},
        // The rate-control options act with the controllers that read them
        // (-30 1 the first generation, 32 the second with its buffer -72, 2
        // the single-pass one) and not in QP mode.
        EffectCase{"motion_hint_single_pass", ClipKind::kSynthetic, 10, {"-30", "2", "-20", "100000"}, {"-106", "1"},
                   false},
        EffectCase{"motion_hint_qp_mode", ClipKind::kSynthetic, 10, {}, {"-106", "1"}, false},
        // The scene changes the precompressor finds bring the extra care.
        EffectCase{"scene_care_first_generation", ClipKind::kCut, 24, {"-30", "1", "-20", "100000", "-46", "4"},
                   {"-109", "1"}, true},
        EffectCase{"scene_care_without_the_precompressor", ClipKind::kCut, 24, {"-30", "1", "-20", "100000"},
                   {"-109", "1"}, false},
        EffectCase{"regression_off_first_generation", ClipKind::kCut, 24, {"-30", "1", "-20", "100000"},
                   {"-108", "0"}, true},
        EffectCase{"regression_off_single_pass", ClipKind::kSynthetic, 12, {"-30", "2", "-20", "100000"},
                   {"-108", "0"}, false},
        EffectCase{"frame_size_limit_single_pass", ClipKind::kSynthetic, 10, {"-30", "2", "-20", "100000"},
                   {"-103", "2"}, true},
        EffectCase{"frame_size_limit_qp_mode", ClipKind::kSynthetic, 10, {}, {"-103", "2"}, false},
        EffectCase{"infinite_gop_first_generation", ClipKind::kSynthetic, 10, {"-30", "1", "-20", "100000"}, {"-31"},
                   true},
        EffectCase{"infinite_gop_single_pass", ClipKind::kSynthetic, 10, {"-30", "2", "-20", "100000"}, {"-31"},
                   false},
        EffectCase{"must_fit_single_pass_sets_it", ClipKind::kCut, 24,
                   {"-30", "2", "-20", "100000", "-72", "0.05", "100000", "0", "0", "0"}, {"-138", "1"}, false},
        EffectCase{"must_fit_first_generation_keeps_no_buffer", ClipKind::kCut, 24,
                   {"-30", "1", "-20", "100000", "-72", "0.05", "100000", "0", "0", "0"}, {"-138", "1"}, false},
        EffectCase{"faster_passes_without_rate", ClipKind::kSynthetic, 10, {"-10", "3", "-20", "0"}, {"-89"},
                   false},
        EffectCase{"skip_cost_8_is_0", ClipKind::kSynthetic, 5, {"-06", "0", "-08", "36"}, {"-132", "8"}, false},
        EffectCase{"no_deblocking_below_qp", ClipKind::kSynthetic, 5, {"-24", "2"}, {"-113", "30"}, true},
        EffectCase{"no_deblocking_below_qp_standard_filter", ClipKind::kSynthetic, 5, {}, {"-113", "30"}, false},
        // The least blur moves only an isolated sample far from all its
        // neighbours.
        EffectCase{"least_blur_isolated_samples", ClipKind::kSpike, 4, {"-08", "12"}, {"-127", "10", "1"}, true},
        EffectCase{"blur_below_least", ClipKind::kSpike, 4, {"-08", "12"}, {"-127", "9", "4"}, false}),
    [](const ::testing::TestParamInfo<EffectCase> &info) { return std::string(info.param.name); });

// The profile_idc byte of the stream's first SPS, or -1.
int SpsProfileIdc(const std::vector<uint8_t> &stream) {
  for (size_t i = 0; i + 4 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 7)
      return stream[i + 4];
  return -1;
}

// -95 at the Main profile and the Baseline profile: the stream is High (at
// Main coded as with the High profile and the transform given), and its P
// and B pictures hold inter
// macroblocks (all with the 8x8 transform: no other inter record exists)
// and no skipped one; both decoders give the reconstruction.
TEST(OptionEffectModes, Inter8x8TransformOnlySwitchesTheTransformAndTheProfileOn) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeSyntheticClip(176, 144, 5);
  struct Case {
    const char *name;
    std::vector<std::string> options, sameAs;
  } cases[] = {
      {"main", {"-06", "1", "-95"}, {"-06", "1", "-153", "100", "-152", "1", "-95"}},
      {"main_cabac", {"-06", "1", "-37", "1", "-95"}, {"-06", "1", "-37", "1", "-153", "100", "-152", "1", "-95"}},
      // Baseline has no B pictures: they stay dropped, as does the rest of
      // what the Baseline profile bends.
      {"baseline", {"-153", "66", "-95"}, {}},
  };
  for (const Case &c : cases) {
    const EncodeResult r = Encode(clip, c.options);
    ASSERT_EQ(r.status, 0) << c.name;
    ASSERT_EQ(r.pictures, clip.frames) << c.name;
    EXPECT_EQ(SpsProfileIdc(r.stream), 100) << c.name;
    if (!c.sameAs.empty()) {
      EXPECT_EQ(r.stream, Encode(clip, c.sameAs).stream) << c.name;
    }
    int interPictures = 0;
    for (size_t i = 0; i < r.sliceTypes.size(); ++i) {
      if (r.sliceTypes[i] % 5 == 2) continue;
      interPictures += r.percentIntra[i] < 100 ? 1 : 0;
      EXPECT_EQ(r.percentSkipped[i], 0) << c.name << " picture " << i;
    }
    EXPECT_EQ(interPictures, clip.frames - 1) << c.name;
    CheckDecoders(clip, r, std::string("effect_modes_inter8x8_only_") + c.name);
  }
}

// The option text refuses intraDecision 1; a parameter record the caller
// fills still holds it: the class map then prunes the intra records before
// the fast decision compares them.
TEST(OptionEffectModes, IntraDecisionOneThroughTheLibraryPrunesByClass) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeHalfFlatClip(176, 144, 4);
  int status = -1;
  jvtLibParams params = encodetest::ParamsFor(clip, {"-14", "2", "-06", "0"}, &status);
  ASSERT_EQ(status, 0);
  const EncodeResult two = encodetest::EncodeWithParams(clip, params);
  params.intraDecision = 1;
  const EncodeResult one = encodetest::EncodeWithParams(clip, params);
  ASSERT_EQ(two.status, 0);
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(one.pictures, clip.frames);
  EXPECT_NE(one.stream, two.stream);
  CheckDecoders(clip, one, "effect_modes_intra_decision_1");
}

}  // namespace
