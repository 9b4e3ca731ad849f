// The encoder's check for field coding: every frame is coded as two field
// pictures (top or bottom field first), by the normal and by the faster mode
// decision (-160); ffmpeg and h264dec must decode the stream to one frame per
// field pair, each equal byte for byte to the encoder's reconstruction of
// both fields. Levels quantised in another scan order than the one they are
// written in still decode to the reconstruction, but far from the source: the
// reconstruction must also come as near the source as the same options give
// with frame pictures.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/core/os_services.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/slice_feedback.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;
using encodetest::LumaPsnr;
using encodetest::MakeSyntheticClip;

namespace {

// Options by their numeric codes (see encode_check_test.cpp): -150 field
// coding (1 top field first, 2 bottom field first), -06 B pictures between
// reference pictures, -08 QP, -37 1 CABAC, -32 reference pictures, -34
// slices, -152 1 with -153 100 the 8x8 transform, -44 0 temporal direct,
// -22 IDR interval, -118 hierarchical B layers, -40 intra refresh, -101 i
// the video-chat usage, -24 the deblocking mode.
using FieldConfiguration = encodetest::Configuration;

// A configuration, and whether the faster mode decision codes it.
class EncodeCheckFields : public ::testing::TestWithParam<std::tuple<FieldConfiguration, bool>> {};

TEST_P(EncodeCheckFields, DecodersGiveTheReconstructionNearTheSource) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto &[cfg, faster] = GetParam();
  const std::string name = std::string(cfg.name) + (faster ? "_faster" : "");
  const Clip clip = MakeSyntheticClip(cfg.width, cfg.height, cfg.frames);
  std::vector<std::string> fields, frames;
  if (faster) fields = frames = {"-160"};
  fields.insert(fields.end(), cfg.options.begin(), cfg.options.end());
  for (size_t i = 0; i < cfg.options.size(); ++i) {
    if (cfg.options[i] == "-150") ++i;  // and its value
    else frames.push_back(cfg.options[i]);
  }
  const EncodeResult r = Encode(clip, fields);
  ASSERT_EQ(r.status, 0) << name;
  ASSERT_EQ(r.pictures, cfg.frames) << name;
  CheckDecoders(clip, r, "fields_" + name);
  const EncodeResult f = Encode(clip, frames);
  ASSERT_EQ(f.status, 0) << name;
  const double fieldPsnr = LumaPsnr(clip, r.recon), framePsnr = LumaPsnr(clip, f.recon);
  EXPECT_GT(fieldPsnr, framePsnr - 3.0) << name << ": fields " << fieldPsnr << " dB, frames " << framePsnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckFields,
    ::testing::Combine(::testing::Values(
        FieldConfiguration{"tff_ippp", 176, 144, 6, {"-150", "1", "-06", "0", "-08", "26"}},
        FieldConfiguration{"bff_ippp", 176, 144, 6, {"-150", "2", "-06", "0", "-08", "26"}},
        FieldConfiguration{"tff_intra_only", 176, 144, 3, {"-150", "1", "-22", "1", "-08", "30"}},
        FieldConfiguration{"tff_ibp", 176, 144, 9, {"-150", "1", "-06", "1"}},
        FieldConfiguration{"bff_ibbp", 176, 144, 8, {"-150", "2", "-06", "2", "-08", "28"}},
        FieldConfiguration{"tff_ibbp_temporal_direct", 176, 144, 8, {"-150", "1", "-06", "2", "-44", "0"}},
        FieldConfiguration{"tff_cabac_ippp", 176, 144, 6, {"-150", "1", "-37", "1", "-06", "0"}},
        FieldConfiguration{"bff_cabac_ibbp", 176, 144, 8, {"-150", "2", "-37", "1", "-06", "2"}},
        FieldConfiguration{"tff_4_refs", 176, 144, 8, {"-150", "1", "-06", "0", "-32", "4"}},
        FieldConfiguration{"tff_intra_fast_rd_ibp", 176, 144, 7, {"-150", "1", "-14", "2", "-06", "1"}},
        FieldConfiguration{"bff_intra_fast_rd_cabac", 176, 144, 6, {"-150", "2", "-14", "2", "-37", "1", "-06", "0"}},
        FieldConfiguration{"bff_cabac_8_refs_ibp", 176, 144, 9, {"-150", "2", "-37", "1", "-06", "1", "-32", "8"}},
        FieldConfiguration{"tff_4_slices", 176, 144, 6, {"-150", "1", "-34", "4", "-06", "1"}},
        FieldConfiguration{"bff_cabac_3_slices", 176, 144, 6, {"-150", "2", "-37", "1", "-34", "3"}},
        FieldConfiguration{"tff_8x8_transform_cavlc", 176, 144, 7, {"-150", "1", "-153", "100", "-152", "1", "-06", "1"}},
        FieldConfiguration{"bff_8x8_transform_cabac", 176, 144, 7,
                           {"-150", "2", "-153", "100", "-152", "1", "-37", "1", "-06", "2"}},
        FieldConfiguration{"tff_scaling_matrices", 176, 144, 6, {"-150", "1", "-153", "100", "-156", "1", "-06", "1"}},
        FieldConfiguration{"bff_scaling_matrices_8x8_cabac", 176, 144, 6,
                           {"-150", "2", "-153", "100", "-156", "1", "-152", "1", "-37", "1", "-06", "1"}},
        FieldConfiguration{"tff_idr_every_4", 176, 144, 10, {"-150", "1", "-06", "1", "-22", "4"}},
        FieldConfiguration{"tff_dyadic_b_2_layers", 176, 144, 10, {"-150", "1", "-118", "2"}},
        FieldConfiguration{"bff_dyadic_b_3_layers_cabac", 176, 144, 11, {"-150", "2", "-118", "3", "-37", "1"}},
        FieldConfiguration{"tff_dyadic_b_4_layers_cut_short", 176, 144, 13, {"-150", "1", "-118", "4"}},
        FieldConfiguration{"tff_dyadic_b_3_layers_temporal_direct", 176, 144, 11,
                           {"-150", "1", "-118", "3", "-44", "0", "-08", "30"}},
        FieldConfiguration{"bff_dyadic_b_4_layers_temporal_direct_cabac", 176, 144, 13,
                           {"-150", "2", "-118", "4", "-44", "0", "-37", "1", "-08", "38"}},
        FieldConfiguration{"tff_dyadic_b_5_layers_temporal_direct_cabac", 96, 64, 20,
                           {"-150", "1", "-118", "5", "-44", "0", "-37", "1", "-08", "30"}},
        FieldConfiguration{"bff_ibbbp_cut_short", 176, 144, 7, {"-150", "2", "-06", "3"}},
        FieldConfiguration{"tff_intra_refresh", 176, 144, 6, {"-150", "1", "-06", "0", "-40", "1"}},
        FieldConfiguration{"bff_cropped_176x120", 176, 120, 6, {"-150", "2", "-06", "1"}},
        FieldConfiguration{"tff_cropped_cabac_90x68", 90, 68, 6, {"-150", "1", "-37", "1", "-06", "1"}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FieldConfiguration, bool>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_faster" : "");
    });

// A video-chat composite of two sub-pictures, coded in slices that start
// at the sub-pictures and without: the decoders agree with the
// reconstruction.
TEST(EncodeCheckComposite, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip clip = MakeSyntheticClip(176, 288, 6);
  const std::vector<std::vector<std::string>> cases = {
      {"-101", "i", "-34", "2", "-06", "0", "-08", "28"},
      {"-101", "i", "-34", "3", "-37", "1", "-08", "28"},
      {"-101", "i", "-06", "0", "-08", "28", "-24", "3", "1", "-1"},
  };
  int n = 0;
  for (const auto &options : cases) {
    const EncodeResult r = Encode(clip, options);
    EXPECT_EQ(r.status, 0);
    if (r.status == 0) CheckDecoders(clip, r, "composite_" + std::to_string(n++));
  }
}

// The frame record of a field pair counts the macroblocks of both fields:
// an intra frame's first field is all intra, its second field's skipped and
// intra macroblocks are those its slices coded.
TEST(EncodeCheckFieldPairRecord, PercentagesCoverBothFields) {
  const Clip clip = MakeSyntheticClip(176, 144, 6);
  for (const char *order : {"1", "2"}) {
    int status = 0;
    JVTLibCompHandle *h =
        encodetest::NewEncoder(clip, {"-150", order, "-06", "0", "-22", "1", "-34", "2"}, clip.frames, &status);
    ASSERT_NE(h, nullptr) << status;
    int intraFrames = 0, partlyInter = 0;
    const EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *handle) {
      const EncoderCore *core = handle->encoderCore;
      ASSERT_TRUE(core->currPic->isFieldPicture);
      // The record is the first field's; the core's picture the second.
      const EncodedFrameInfo &info = handle->output.info;
      if (info.sliceType % 5 != 2) return;
      ++intraFrames;
      uint32_t skipped = 0, intra = 0;
      for (uint32_t i = 0; i < core->numSlices; ++i) {
        const uint32_t *words = core->sliceJobs.jobs[i].statistics;
        skipped += words[kSliceStatPSkip] + words[kSliceStatBSkip];
        intra += words[kSliceStatIntra4x4] + words[kSliceStatIntra8x8] + words[kSliceStatIntra16x16];
      }
      const uint32_t fieldMbs = core->widthInMbs * core->heightInMbs, n = 2 * fieldMbs;
      partlyInter += intra < fieldMbs ? 1 : 0;
      EXPECT_EQ(info.percentIntra, (n / 2 + 100 * (fieldMbs + intra)) / n) << "field order " << order;
      EXPECT_EQ(info.percentSkipped, (n / 2 + 100 * skipped) / n) << "field order " << order;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(intraFrames, clip.frames) << "field order " << order;
    // Some second field predicts from its first: the two fields differ.
    EXPECT_GT(partlyInter, 0) << "field order " << order;
  }
}

// The portable kernels read field pictures as the SSE2 ones do.
TEST(EncodeCheckFieldsPortable, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int saved = SimdLevel.load();
  SimdLevel.store(0);
  const Clip clip = MakeSyntheticClip(176, 144, 7);
  const std::vector<std::vector<std::string>> cases = {
      {"-150", "1", "-06", "1", "-32", "4"},
      {"-150", "2", "-37", "1", "-06", "2", "-153", "100", "-152", "1"},
  };
  for (const auto &options : cases) {
    const EncodeResult r = Encode(clip, options);
    EXPECT_EQ(r.status, 0);
    if (r.status == 0) CheckDecoders(clip, r, "portable_" + options[1] + (options[2] == "-37" ? "_cabac" : ""));
  }
  SimdLevel.store(saved);
}

}  // namespace
