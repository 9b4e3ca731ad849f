// The encoder's own check: a clip is coded through the library interface,
// then an independent decoder (ffmpeg) and the project's h264dec decode the
// stream without a message, to as many pictures as went in, each equal byte
// for byte to the encoder's reconstruction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::MakeSyntheticClip;
using encodetest::CheckDecoders;
using encodetest::DecodeSharedClip;
using encodetest::HaveFfmpeg;
using encodetest::LumaPsnr;

namespace {

// Options are given by their numeric codes: -22 IDR interval in pictures,
// -08 QP of every picture type, -37 1 CABAC, -06 B pictures between
// reference pictures, -44 0 temporal direct, -152 1 the 8x8 transform,
// -156 1 scaling matrices (both need -153 100, the High profile), -118
// dyadic hierarchical B layers, -34 slices per picture, -32 reference
// pictures, -23 I interval in pictures, -40 intra refresh, -48 forced
// intra, -49 forced inter, -51 no P_Skip, -41 and -42 Intra16x16 or Intra
// 4x4 only, -14 and -15 the intra and inter decisions, -16 to -19 the
// pruning options, -63 the chroma QP offset, -24 the deblocking mode.
using encodetest::Configuration;

class EncodeCheck : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheck, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  encodetest::EncodeAndCheck(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheck,
    ::testing::Values(
        Configuration{"baseline_intra", 176, 144, 3, {"-22", "1", "-08", "28"}},
        Configuration{"baseline_ippp", 176, 144, 8, {"-06", "0", "-08", "26"}},
        Configuration{"ibp", 176, 144, 9, {"-06", "1"}},
        Configuration{"ibbbp", 176, 144, 10, {"-06", "3", "-08", "30"}},
        Configuration{"ibbp_temporal_direct", 176, 144, 8, {"-06", "2", "-44", "0"}},
        Configuration{"ibbp_no_direct_no_skip", 176, 144, 7, {"-06", "2", "-53", "-52"}},
        Configuration{"ibp_idr_every_4", 176, 144, 11, {"-06", "1", "-22", "4"}},
        Configuration{"dyadic_b_2_layers", 176, 144, 10, {"-118", "2"}},
        Configuration{"dyadic_b_3_layers", 176, 144, 13, {"-118", "3"}},
        Configuration{"dyadic_b_3_layers_cabac", 176, 144, 11, {"-118", "3", "-37", "1", "-32", "2"}},
        Configuration{"dyadic_b_4_layers_cut_short", 176, 144, 13, {"-118", "4"}},
        Configuration{"dyadic_b_5_layers", 96, 64, 20, {"-118", "5"}},
        Configuration{"dyadic_b_3_layers_temporal_direct", 176, 144, 13, {"-118", "3", "-44", "0", "-08", "30"}},
        Configuration{"dyadic_b_3_layers_temporal_direct_cabac", 176, 144, 11,
                      {"-118", "3", "-44", "0", "-37", "1", "-08", "38"}},
        Configuration{"dyadic_b_4_layers_temporal_direct", 176, 144, 17, {"-118", "4", "-44", "0", "-08", "38"}},
        Configuration{"dyadic_b_4_layers_temporal_direct_cabac", 176, 144, 17,
                      {"-118", "4", "-44", "0", "-37", "1", "-08", "30"}},
        Configuration{"dyadic_b_5_layers_temporal_direct", 96, 64, 20, {"-118", "5", "-44", "0", "-08", "30"}},
        Configuration{"dyadic_b_5_layers_temporal_direct_cabac", 96, 64, 20,
                      {"-118", "5", "-44", "0", "-37", "1", "-08", "38"}},
        Configuration{"dyadic_b_5_layers_cabac_one_picture_past_a_group", 96, 64, 33,
                      {"-118", "5", "-37", "1", "-08", "38"}},
        Configuration{"dyadic_b_5_layers_two_pictures_past_a_group", 96, 64, 18, {"-118", "5", "-08", "38"}},
        Configuration{"dyadic_b_5_layers_fields_cabac", 96, 64, 17, {"-118", "5", "-150", "1", "-37", "1"}},
        Configuration{"dyadic_b_3_layers_two_pictures", 96, 64, 2, {"-118", "3"}},
        Configuration{"cabac_intra", 176, 144, 3, {"-37", "1", "-22", "1"}},
        Configuration{"cabac_ippp", 176, 144, 6, {"-37", "1", "-06", "0"}},
        Configuration{"cabac_ibbp", 176, 144, 8, {"-37", "1", "-06", "2"}},
        Configuration{"cabac_temporal_direct", 176, 144, 7, {"-37", "1", "-06", "1", "-44", "0"}},
        Configuration{"cabac_slices_low_qp", 176, 144, 4, {"-37", "1", "-34", "3", "-08", "10"}},
        Configuration{"cabac_high_qp", 176, 144, 4, {"-37", "1", "-08", "45"}},
        Configuration{"scaling_matrices", 176, 144, 4, {"-153", "100", "-156", "1"}},
        Configuration{"high_8x8_cavlc", 176, 144, 7, {"-153", "100", "-152", "1", "-06", "1"}},
        Configuration{"high_8x8_cabac", 176, 144, 7, {"-153", "100", "-152", "1", "-37", "1", "-06", "1"}},
        Configuration{"high_8x8_low_qp", 176, 144, 4, {"-153", "100", "-152", "1", "-08", "4", "-06", "0"}},
        Configuration{"high_8x8_intra", 176, 144, 3, {"-153", "100", "-152", "1", "-22", "1", "-37", "1"}},
        Configuration{"high_8x8_scaling_cavlc", 176, 144, 7, {"-153", "100", "-152", "1", "-156", "1", "-06", "1"}},
        Configuration{"high_8x8_scaling_cabac", 176, 144, 7,
                      {"-153", "100", "-152", "1", "-156", "1", "-37", "1", "-06", "2", "-08", "20"}},
        Configuration{"high_8x8_scaling_intra", 176, 144, 3, {"-153", "100", "-152", "1", "-156", "1", "-22", "1"}},
        Configuration{"ippp_low_qp", 176, 144, 4, {"-08", "8"}},
        Configuration{"ippp_high_qp", 176, 144, 4, {"-08", "46"}},
        Configuration{"four_slices", 176, 144, 5, {"-34", "4"}},
        Configuration{"four_references", 176, 144, 7, {"-32", "4"}},
        Configuration{"periodic_idr_and_i", 176, 144, 9, {"-22", "4", "-23", "3"}},
        Configuration{"intra_refresh_per_frame", 176, 144, 6, {"-40", "1"}},
        Configuration{"intra_refresh_per_slice", 176, 144, 6, {"-40", "2", "-34", "2"}},
        Configuration{"forced_intra", 176, 144, 4, {"-48"}},
        Configuration{"forced_inter", 176, 144, 4, {"-49"}},
        Configuration{"no_p_skip", 176, 144, 4, {"-51"}},
        Configuration{"p16x16_only", 176, 144, 4, {"-57", "-06", "0"}},
        Configuration{"intra16x16_only", 176, 144, 3, {"-41"}},
        Configuration{"intra4x4_only", 176, 144, 3, {"-42"}},
        Configuration{"intra_fast_rd", 176, 144, 3, {"-14", "2"}},
        Configuration{"intra_fast_rd_cabac_ibp", 176, 144, 5, {"-14", "2", "-37", "1", "-06", "1"}},
        Configuration{"intra_fast_rd_8x8", 176, 144, 5, {"-14", "2", "-153", "100", "-152", "1", "-06", "1"}},
        Configuration{"intra_fast_rd_8x8_cabac", 176, 144, 4,
                      {"-14", "2", "-153", "100", "-152", "1", "-37", "1", "-22", "1"}},
        Configuration{"intra_fast_rd_flat_as_16x16", 176, 144, 4, {"-14", "2", "-91", "-08", "14"}},
        Configuration{"intra_fast_rd_slices_refresh", 176, 144, 5, {"-14", "2", "-34", "2", "-40", "1"}},
        Configuration{"skip_cost_adjusted_ippp", 176, 144, 6, {"-132", "1", "-06", "0", "-08", "36"}},
        Configuration{"skip_cost_adjusted_cabac_ibbp", 176, 144, 8, {"-132", "1", "-06", "2", "-37", "1", "-08", "34"}},
        Configuration{"inter_fast_rd", 176, 144, 4, {"-15", "2"}},
        Configuration{"pruning", 176, 144, 4, {"-16", "2", "-17", "2", "-18", "2", "-19", "1"}},
        Configuration{"chroma_qp_offset", 176, 144, 4, {"-63", "-5"}},
        Configuration{"deblocking_off", 176, 144, 3, {"-24", "1"}},
        Configuration{"deblocking_offsets", 176, 144, 3, {"-24", "3", "2", "-2"}},
        Configuration{"cropped_176x120", 176, 120, 4, {}},
        Configuration{"odd_size_90x70", 90, 70, 4, {}},
        Configuration{"cropped_1366x768", 1366, 768, 3, {"-06", "1", "-34", "2"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

TEST(EncodeCheckClips, RealClipsDecodeToTheReconstruction) {
  JVT_REQUIRE_SHARED();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Source {
    const char *stream;
    int width, height, frames;
    std::vector<std::string> options;
  } sources[] = {
      {"main_cabac_b.264", 352, 288, 6, {}},
      {"main_cabac_b.264", 352, 288, 4, {"-34", "3", "-08", "32"}},
      {"hd720_high.264", 1280, 720, 3, {"-08", "30"}},
      {"main_cabac_b.264", 352, 288, 7, {"-37", "1", "-06", "2"}},
  };
  for (const Source &src : sources) {
    const Clip clip = DecodeSharedClip(src.stream, src.width, src.height, src.frames);
    ASSERT_FALSE(clip.i420.empty()) << src.stream;
    const EncodeResult r = Encode(clip, src.options);
    ASSERT_EQ(r.status, 0) << src.stream;
    ASSERT_EQ(r.pictures, src.frames) << src.stream;
    CheckDecoders(clip, r, std::string("clip_") + std::to_string(src.width) + "_" + std::to_string(src.frames));
  }
}

// Two pictures that alternate: with two references each P picture finds its
// twin two pictures back, and the stream shrinks.
TEST(EncodeCheckReferences, ASecondReferenceIsSearched) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip source = MakeSyntheticClip(176, 144, 8);
  Clip clip = source;
  for (int f = 2; f < clip.frames; ++f)
    std::copy(source.i420.begin() + long(clip.PictureBytes()) * (f % 2),
              source.i420.begin() + long(clip.PictureBytes()) * (f % 2 + 1),
              clip.i420.begin() + long(clip.PictureBytes()) * f);
  const EncodeResult one = Encode(clip, {"-06", "0", "-32", "1"});
  const EncodeResult two = Encode(clip, {"-06", "0", "-32", "2"});
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(two.status, 0);
  EXPECT_LT(two.stream.size() * 4, one.stream.size() * 3) << one.stream.size() << " vs " << two.stream.size();
  CheckDecoders(clip, two, "two_references");
}

TEST(EncodeCheckDrain, HierarchicalGroupsOfAnInputOfUnknownLength) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (int frames : {6, 9, 11}) {
    const Clip clip = MakeSyntheticClip(96, 64, frames);
    const EncodeResult r = Encode(clip, {"-118", "4"}, false);
    ASSERT_EQ(r.status, 0) << frames;
    ASSERT_EQ(r.pictures, frames) << frames;
    CheckDecoders(clip, r, "drain_dyadic_" + std::to_string(frames));
  }
}

TEST(EncodeCheckDrain, MoreThanFiveHierarchicalLayersAreRefused) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  // The option check refuses them, and so does the encoder given a record
  // that holds them anyway.
  const char *argv[] = {"-118", "6", "96", "64"};
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, 4, argv, &params), kParamErr);
  JVTLibCompSetDefaultParams(&params);
  const char *size[] = {"96", "64"};
  ASSERT_EQ(JVTLibCompParseArgs(0, 0, 0, 2, size, &params), 0);
  params.dhbfLayers = 6;
  JVTLibCompHandle *h = nullptr;
  EXPECT_EQ(JVTLibCompNew(10, &params, &h), kParamErr);
  JVTLibCompDispose(h);
}

// Without a frame count the B pictures at the end of the input lose their
// future reference when the caller drains: the last becomes a P picture.
TEST(EncodeCheckDrain, TrailingBPicturesOfAnInputOfUnknownLength) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (int frames : {5, 6, 7}) {
    const Clip clip = MakeSyntheticClip(176, 144, frames);
    const EncodeResult r = Encode(clip, {"-06", "3"}, false);
    ASSERT_EQ(r.status, 0) << frames;
    ASSERT_EQ(r.pictures, frames) << frames;
    CheckDecoders(clip, r, "drain_" + std::to_string(frames));
  }
}

// Every picture that goes in is coded, at every length of the input: the
// last group of hierarchical B pictures, whole or cut short, and an input
// of two pictures, which has no room for B pictures.
TEST(EncodeCheckDrain, EveryPictureOfHierarchicalGroupsIsCoded) {
  struct Case {
    const char *layers;
    const char *cabac;
    const char *fields;
  };
  const Case cases[] = {
      {"3", "0", "0"}, {"3", "1", "0"}, {"4", "0", "0"}, {"4", "1", "0"}, {"5", "0", "0"}, {"5", "1", "0"},
      {"3", "0", "1"}, {"4", "1", "1"}, {"5", "0", "1"}, {"5", "1", "1"},
  };
  for (const Case &c : cases) {
    for (int frames = 1; frames <= 40; ++frames) {
      const Clip clip = MakeSyntheticClip(32, 32, frames);
      const EncodeResult r = Encode(clip, {"-118", c.layers, "-37", c.cabac, "-150", c.fields, "-08", "38"});
      EXPECT_EQ(r.status, 0) << c.layers << " layers, cabac " << c.cabac << ", fields " << c.fields << ", " << frames;
      EXPECT_EQ(r.pictures, frames) << c.layers << " layers, cabac " << c.cabac << ", fields " << c.fields;
    }
  }
}

}  // namespace

namespace {

// The mode decision costs each 8x8 block with its own reconstruction; when
// that differs from what the stream decodes to (levels kept in another
// layout, for one), the stream still decodes but far from the source.
TEST(EncodeCheckQuality, EachIntraBlockSizeStaysNearTheOthers) {
  const Clip clip = MakeSyntheticClip(176, 144, 2);
  const std::vector<std::string> common = {"-153", "100", "-152", "1", "-22", "1", "-08", "30"};
  double psnr[3] = {};
  const char *only[3] = {"-41", "-42", "-93"};  // Intra 16x16, 4x4, 8x8
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> options = common;
    options.push_back(only[i]);
    const EncodeResult r = Encode(clip, options);
    ASSERT_EQ(r.status, 0) << only[i];
    psnr[i] = LumaPsnr(clip, r.recon);
  }
  EXPECT_GT(psnr[2], psnr[1] - 3.0) << "8x8 " << psnr[2] << " dB against 4x4 " << psnr[1] << " dB";
  EXPECT_GT(psnr[2], psnr[0] - 3.0) << "8x8 " << psnr[2] << " dB against 16x16 " << psnr[0] << " dB";
}

}  // namespace
